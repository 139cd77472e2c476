/*
 * Checks a version and build number on construction, so an object starts out with valid text;
 * fromBundle turns a failed check into an absent value.
 */
#include "updates/AppReleaseMetadata.h"

#include <regex>

#include "updates/UpdateConfigurationError.h"

namespace tavrin {

AppReleaseMetadata::AppReleaseMetadata(std::string marketingVersion, std::string buildNumber)
    : marketingVersion(std::move(marketingVersion)), buildNumber(std::move(buildNumber)) {
    // The parameters share the members' names and have been moved from, so this-> is needed to
    // read the stored text.
    if (!isSemanticVersion(this->marketingVersion)) {
        throw UpdateConfigurationError::invalidMarketingVersion(this->marketingVersion);
    }
    if (!isBuildNumber(this->buildNumber)) {
        throw UpdateConfigurationError::invalidBuildNumber(this->buildNumber);
    }
}

std::optional<AppReleaseMetadata> AppReleaseMetadata::fromBundle(const foundation::Bundle& bundle) {
    auto version = bundle.string("CFBundleShortVersionString");
    auto build = bundle.string("CFBundleVersion");
    if (!version || !build) return std::nullopt;
    try {
        return AppReleaseMetadata(std::move(*version), std::move(*build));
    } catch (const UpdateConfigurationError&) {
        return std::nullopt;
    }
}

bool AppReleaseMetadata::isSemanticVersion(const std::string& text) {
    // "1.2.3" and "01.2.3" match; "1.2" and "1.2.3-beta" do not.
    static const std::regex pattern("^[0-9]+\\.[0-9]+\\.[0-9]+$");
    return std::regex_match(text, pattern);
}

bool AppReleaseMetadata::isBuildNumber(const std::string& text) {
    // "42" matches; "0" and "007" do not. The number of digits is not limited.
    static const std::regex pattern("^[1-9][0-9]*$");
    return std::regex_match(text, pattern);
}

}  // namespace tavrin
