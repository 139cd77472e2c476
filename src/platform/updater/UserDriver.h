#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/updater/FeedItem.h"

namespace tavrin::updater {

enum class UpdateChoice { install, cancel };

// The update interface that the application supplies. Called on the updater's own thread.
class UserDriver {
  public:
    virtual ~UserDriver() = default;

    // Show the found update; call `reply` once, from any thread, with the user's choice.
    virtual void showUpdateFound(const FeedItem& item, std::function<void(UpdateChoice)> reply) = 0;

    // The downloaded archive, whose signature has been verified against the configured key.
    virtual void installVerifiedUpdate(const FeedItem& item,
                                       const std::vector<std::uint8_t>& archive) = 0;
};

}  // namespace tavrin::updater
