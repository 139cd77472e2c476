/*
 * Turns the raw, optional update settings of a bundle into typed values, or reports the first one
 * that is unusable. Each check trims its text, then returns a value or throws
 * UpdateConfigurationError. The constructor runs the checks as member initialisers, so no
 * configuration exists with an unchecked field. The bundle reader feeds it the dictionary's values
 * and turns that exception into an absent result.
 */
#include "updates/UpdateFeedConfiguration.h"

#include "platform/foundation/Base64.h"
#include "platform/foundation/Strings.h"
#include "platform/updater/HttpFetch.h"
#include "platform/updater/UpdaterError.h"

namespace tavrin {

namespace {

std::string trimmed(const std::string& text) {
    return foundation::trimmingCharacters(text, foundation::CharacterSet::whitespacesAndNewlines);
}

}  // namespace

namespace UpdateFeedChecks {

foundation::URL feedURL(const std::optional<std::string>& text, bool allowInsecureLocalhost) {
    const auto feedText = text ? trimmed(*text) : std::string();
    if (feedText.empty()) throw UpdateConfigurationError::missingFeedURL();
    const auto url = foundation::URL::parse(feedText);
    // The framework fetches under the same rule: https, or http to this machine when allowed.
    if (!url || !updater::isPermittedURL(*url, allowInsecureLocalhost)) {
        // An unparsable address and a forbidden one give the same error, which carries the trimmed
        // text.
        throw UpdateConfigurationError::invalidFeedURL(feedText);
    }
    return *url;
}

std::string publicKey(const std::optional<std::string>& text) {
    const auto keyText = text ? trimmed(*text) : std::string();
    if (keyText.empty()) throw UpdateConfigurationError::missingPublicKey();
    const auto key = foundation::base64Decode(keyText);
    // The length rule is on the decoded bytes: 32 bytes take 44 Base64 characters with padding.
    // The text itself is what gets returned, so callers decode it again.
    if (!key || key->size() != 32) throw UpdateConfigurationError::invalidPublicKey();
    return keyText;
}

UpdateChannel channel(const std::optional<std::string>& text) {
    // Only an absent setting selects stable; a blank one is looked up as empty text like any other
    // name.
    if (!text) return UpdateChannel::stable;
    // For example, " Beta\n" is looked up, and reported if unknown, as "beta".
    const auto normalised = foundation::lowercased(trimmed(*text));
    const auto channel = updateChannel(normalised);
    if (!channel) throw UpdateConfigurationError::invalidChannel(normalised);
    return *channel;
}

}  // namespace UpdateFeedChecks

// Members initialise in the order the header declares them, so moving a field there changes which
// error is thrown first.
UpdateFeedConfiguration::UpdateFeedConfiguration(const std::optional<std::string>& feedURL,
                                                 const std::optional<std::string>& publicKey,
                                                 const std::optional<std::string>& channel,
                                                 bool allowInsecureLocalhost)
    : feedURL(UpdateFeedChecks::feedURL(feedURL, allowInsecureLocalhost)),
      publicKey(UpdateFeedChecks::publicKey(publicKey)),
      channel(UpdateFeedChecks::channel(channel)) {}

std::optional<UpdateFeedConfiguration> UpdateFeedConfiguration::fromBundle(
    const foundation::Bundle& bundle) {
    const bool allowInsecureLocalhost =
        bundle.boolean(updater::AllowInsecureLocalhostKey).value_or(false);
    const auto feedURL = bundle.string(updater::FeedURLKey);
    const auto publicKey = bundle.string(updater::PublicKeyKey);
    const auto channel = bundle.string("AppUpdateChannel");
    // Only configuration errors become an absent result; other exceptions still reach the caller.
    try {
        return UpdateFeedConfiguration(feedURL, publicKey, channel, allowInsecureLocalhost);
    } catch (const UpdateConfigurationError&) {
        return std::nullopt;
    }
}

}  // namespace tavrin
