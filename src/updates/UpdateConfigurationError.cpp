/*
 * Builds the errors for invalid or missing update settings. Each factory passes a kind, and the
 * offending text where there is one, to the private constructor, which looks up the fixed message
 * through describe. Callers can thus tell cases apart by kind and read the text separately from
 * the message.
 */
#include "updates/UpdateConfigurationError.h"

#include "platform/updater/UpdaterError.h"

namespace tavrin {

namespace {

std::string describe(UpdateConfigurationError::Kind kind) {
    using Kind = UpdateConfigurationError::Kind;
    // Made a std::string so that + can join it with the literals below.
    const std::string framework = updater::FrameworkName;
    switch (kind) {
        case Kind::invalidFeedURL:
            return "The update feed URL must use HTTPS (or explicit localhost development mode).";
        case Kind::invalidChannel:
            return "The update channel must be stable or beta.";
        case Kind::invalidMarketingVersion:
            return "The marketing version must use major.minor.patch format.";
        case Kind::invalidBuildNumber:
            return "The build number must be a positive integer.";
        case Kind::missingFeedURL:
            return "No update feed is configured for this build.";
        case Kind::missingPublicKey:
            return "No " + framework + " update signing public key is configured for this build.";
        case Kind::invalidPublicKey:
            return "The " + framework + " update signing public key is invalid.";
    }
    // The switch covers every kind; this return serves only a value outside the enumeration.
    return {};
}

}  // namespace

// The message is stored rather than built on demand, because what() returns a pointer into it that
// must stay valid as long as the error does.
UpdateConfigurationError::UpdateConfigurationError(Kind kind, std::string value)
    : kind_(kind), value_(std::move(value)), description_(describe(kind)) {}

UpdateConfigurationError UpdateConfigurationError::invalidFeedURL(std::string feedText) {
    return {Kind::invalidFeedURL, std::move(feedText)};
}
UpdateConfigurationError UpdateConfigurationError::invalidChannel(std::string channel) {
    return {Kind::invalidChannel, std::move(channel)};
}
UpdateConfigurationError UpdateConfigurationError::invalidMarketingVersion(std::string version) {
    return {Kind::invalidMarketingVersion, std::move(version)};
}
UpdateConfigurationError UpdateConfigurationError::invalidBuildNumber(std::string buildNumber) {
    return {Kind::invalidBuildNumber, std::move(buildNumber)};
}
// With nothing configured there is no text to carry, so the value stays empty.
UpdateConfigurationError UpdateConfigurationError::missingFeedURL() {
    return {Kind::missingFeedURL, {}};
}
UpdateConfigurationError UpdateConfigurationError::missingPublicKey() {
    return {Kind::missingPublicKey, {}};
}
// Carries no text either: value() is empty, and the kind alone tells an invalid key from a missing
// one.
UpdateConfigurationError UpdateConfigurationError::invalidPublicKey() {
    return {Kind::invalidPublicKey, {}};
}

// Returns a copy, which may outlive the error, unlike the pointer from what().
std::string UpdateConfigurationError::errorDescription() const {
    return description_;
}

}  // namespace tavrin
