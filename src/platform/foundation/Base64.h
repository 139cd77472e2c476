#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::foundation {

// Strict decoding: the standard alphabet with padding; any other character (a line break
// included) or a wrong length gives an absent result.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// The standard alphabet with padding.
std::string base64Encode(std::span<const std::uint8_t> bytes);

}  // namespace tavrin::foundation
