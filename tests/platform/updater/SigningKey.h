/*
 * Generates a throwaway Ed25519 key pair and signs archive bytes with it, so that a test can
 * publish the public key and a matching signature.
 */
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Sodium.h"

namespace tavrin::updater {

// A fresh Ed25519 key pair that signs test archives.
struct SigningKey {
    SigningKey() {
        // libsodium has to be initialised before it generates keys.
        foundation::ensureSodiumInitialized();
        crypto_sign_keypair(publicKey.data(), secretKey.data());
    }
    // Returns a detached signature, so the archive itself stays unchanged.
    std::vector<std::uint8_t> sign(const std::string& archive) const {
        std::vector<std::uint8_t> signature(crypto_sign_BYTES);
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size(),
                             secretKey.data());
        return signature;
    }
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey{};
};

}  // namespace tavrin::updater
