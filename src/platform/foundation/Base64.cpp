/*
 * Converts between bytes and padded Base64 text with libsodium, sizing each buffer for the worst
 * case and then cutting it to the real length.
 */
#include "platform/foundation/Base64.h"

#include <sodium.h>

#include "platform/foundation/Sodium.h"

namespace tavrin::foundation {

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    ensureSodiumInitialized();
    // The division drops an incomplete group of four, which the extra 3 makes up for: 8 characters
    // get 9 bytes and need at most 6.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // No ignored characters and no end pointer: the whole text must be valid Base64.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    ensureSodiumInitialized();
    // The encoded length includes a terminating NUL: 3 bytes need 4 characters and so 5 here.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

}  // namespace tavrin::foundation
