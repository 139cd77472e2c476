#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Bundle.h"

namespace tavrin {

// The bundle's marketing version and build number, both checked.
struct AppReleaseMetadata {
    // Throws UpdateConfigurationError: the version is checked before the build number.
    AppReleaseMetadata(std::string marketingVersion, std::string buildNumber);

    // From "CFBundleShortVersionString" and "CFBundleVersion"; absent when either is missing,
    // not a string or invalid.
    static std::optional<AppReleaseMetadata> fromBundle(
        const foundation::Bundle& bundle = foundation::Bundle::main());

    // Three dot-separated groups of ASCII digits.
    static bool isSemanticVersion(const std::string& text);
    // A positive integer in ASCII digits without leading zeros.
    static bool isBuildNumber(const std::string& text);

    std::string marketingVersion;
    std::string buildNumber;

    friend bool operator==(const AppReleaseMetadata&, const AppReleaseMetadata&) = default;
};

}  // namespace tavrin
