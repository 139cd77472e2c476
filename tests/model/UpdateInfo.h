#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/updater/UpdaterError.h"

namespace tavrin::model {

// An information dictionary with valid update settings for a feed at `feedURL`.
inline nlohmann::json updateInfo(const std::string& feedURL) {
    return {{"CFBundleVersion", "42"},
            {updater::FeedURLKey, feedURL},
            {updater::PublicKeyKey, foundation::base64Encode(std::vector<std::uint8_t>(32, 9))},
            {updater::AllowInsecureLocalhostKey, true}};
}

}  // namespace tavrin::model
