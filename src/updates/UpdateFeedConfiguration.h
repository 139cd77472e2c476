#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/URL.h"
#include "updates/UpdateChannel.h"
#include "updates/UpdateConfigurationError.h"

namespace tavrin {

// The validated update settings of the application bundle.
struct UpdateFeedConfiguration {
    // Checks, in order, the feed address, the public key and the channel; the first problem
    // throws UpdateConfigurationError.
    UpdateFeedConfiguration(const std::optional<std::string>& feedURL,
                            const std::optional<std::string>& publicKey,
                            const std::optional<std::string>& channel, bool allowInsecureLocalhost);

    // The settings in `bundle`'s information dictionary; absent when any is missing or invalid.
    static std::optional<UpdateFeedConfiguration> fromBundle(
        const foundation::Bundle& bundle = foundation::Bundle::main());

    foundation::URL feedURL;  // parsed from the trimmed text
    std::string publicKey;    // the trimmed Base64 text
    UpdateChannel channel;

    friend bool operator==(const UpdateFeedConfiguration&,
                           const UpdateFeedConfiguration&) = default;
};

// The single checks, shared with UpdatePreflight; each throws UpdateConfigurationError.
namespace UpdateFeedChecks {
foundation::URL feedURL(const std::optional<std::string>& text, bool allowInsecureLocalhost);
std::string publicKey(const std::optional<std::string>& text);
UpdateChannel channel(const std::optional<std::string>& text);
}  // namespace UpdateFeedChecks

}  // namespace tavrin
