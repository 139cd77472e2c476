/*
 * Gathers the problems of all five release settings instead of stopping at the first. Version and
 * build number go through yes-or-no tests, while the other three reuse the throwing checks of the
 * feed configuration, with each exception turned into a list entry.
 */
#include "updates/UpdatePreflight.h"

#include "updates/AppReleaseMetadata.h"
#include "updates/UpdateFeedConfiguration.h"

namespace tavrin::UpdatePreflight {

std::vector<UpdateConfigurationError> validate(const std::optional<std::string>& marketingVersion,
                                               const std::optional<std::string>& buildNumber,
                                               const std::optional<std::string>& feedURL,
                                               const std::optional<std::string>& publicKey,
                                               const std::optional<std::string>& channel,
                                               bool allowInsecureLocalhost) {
    std::vector<UpdateConfigurationError> problems;
    // Absent and empty are judged alike, and both are reported as empty text.
    const auto version = marketingVersion.value_or("");
    if (!AppReleaseMetadata::isSemanticVersion(version)) {
        problems.push_back(UpdateConfigurationError::invalidMarketingVersion(version));
    }
    const auto build = buildNumber.value_or("");
    if (!AppReleaseMetadata::isBuildNumber(build)) {
        problems.push_back(UpdateConfigurationError::invalidBuildNumber(build));
    }
    // Each check gets its own try block, so a bad feed address doesn't hide a bad key. The values
    // the checks return are dropped.
    const auto collect = [&](auto check) {
        try {
            check();
        } catch (const UpdateConfigurationError& error) {
            problems.push_back(error);
        }
    };
    collect([&] { UpdateFeedChecks::feedURL(feedURL, allowInsecureLocalhost); });
    collect([&] { UpdateFeedChecks::publicKey(publicKey); });
    collect([&] { UpdateFeedChecks::channel(channel); });
    return problems;
}

}  // namespace tavrin::UpdatePreflight
