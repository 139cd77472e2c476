#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

namespace tavrin::updater {

// Freshet, the application's own software-update framework.
inline constexpr const char* FrameworkName = "Freshet";

// Information-dictionary keys that the framework reads from the host bundle.
inline constexpr const char* FeedURLKey = "FreshetFeedURL";
inline constexpr const char* PublicKeyKey = "FreshetPublicKey";
// The host's development switch: an http feed on this machine ("localhost" or "127.0.0.1").
inline constexpr const char* AllowInsecureLocalhostKey = "AppUpdateAllowInsecureLocalhost";

inline constexpr const char* ErrorDomain = "FreshetErrorDomain";

enum class ErrorCode : std::int64_t {
    invalidConfiguration = 1000,
    noUpdateFound = 1001,
    feedDownloadFailed = 2001,
    feedTooLarge = 2002,
    malformedFeed = 2003,
    archiveDownloadFailed = 3001,
    invalidSignature = 3002,
    // The verified archive is unsafe or is not a complete installation of the offered version.
    archiveRefused = 4001,
    // The new installation could not be put in place or started; the running one stays.
    installationFailed = 4002,
    installationCancelled = 4007,
};

inline foundation::Error makeError(ErrorCode code, std::string description) {
    return foundation::Error(ErrorDomain, static_cast<std::int64_t>(code), std::move(description));
}

}  // namespace tavrin::updater
