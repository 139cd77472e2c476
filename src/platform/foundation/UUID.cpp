/*
 * Draws sixteen bytes from libsodium's random generator, stamps the version and variant bits over
 * them, and prints them as hexadecimal text.
 */
#include "platform/foundation/UUID.h"

#include <sodium.h>

#include "platform/foundation/Sodium.h"

namespace tavrin::foundation {

UUID::UUID() {
    ensureSodiumInitialized();
    randombytes_buf(bytes_.data(), bytes_.size());
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);  // version 4
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

std::string UUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // A hyphen goes in before bytes 4, 6, 8 and 10; at two digits a byte that makes 32 digits
        // and 4 hyphens, the 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes_[i] >> 4]);
        text.push_back(digits[bytes_[i] & 0x0F]);
    }
    return text;
}

}  // namespace tavrin::foundation
