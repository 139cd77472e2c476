#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tavrin::foundation {

// A random (version 4) universally unique identifier.
class UUID {
  public:
    UUID();

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    // The standard form: 8-4-4-4-12 upper-case hexadecimal digits.
    std::string uuidString() const;

    friend bool operator==(const UUID&, const UUID&) = default;

  private:
    std::array<std::uint8_t, 16> bytes_;
};

}  // namespace tavrin::foundation
