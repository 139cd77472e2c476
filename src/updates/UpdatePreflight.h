#pragma once

#include <optional>
#include <string>
#include <vector>

#include "updates/UpdateConfigurationError.h"

namespace tavrin::UpdatePreflight {

// Every problem of the update settings at once, at most one per item, in the order version,
// build number, feed address, public key, channel; empty when all is valid.
std::vector<UpdateConfigurationError> validate(const std::optional<std::string>& marketingVersion,
                                               const std::optional<std::string>& buildNumber,
                                               const std::optional<std::string>& feedURL,
                                               const std::optional<std::string>& publicKey,
                                               const std::optional<std::string>& channel,
                                               bool allowInsecureLocalhost);

}  // namespace tavrin::UpdatePreflight
