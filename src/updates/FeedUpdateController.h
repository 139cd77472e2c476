#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/updater/StandardUpdaterController.h"
#include "updates/TavrinFeedChannelDelegate.h"

namespace tavrin {

// The application's one update controller. It creates the updater only when the bundle's
// update settings are valid; otherwise it only knows why updates are unavailable.
class FeedUpdateController final {
  public:
    explicit FeedUpdateController(const foundation::Bundle& bundle = foundation::Bundle::main());

    FeedUpdateController(const FeedUpdateController&) = delete;
    FeedUpdateController& operator=(const FeedUpdateController&) = delete;

    bool isAvailable() const { return updater_ != nullptr; }
    // "Updates are not configured in this build." without an updater, else absent.
    const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }

    // Main actor only. The delegate's callback; empty (and not stored) without an updater.
    TavrinFeedChannelDelegate::OutcomeCallback onOutcome() const;
    void setOnOutcome(TavrinFeedChannelDelegate::OutcomeCallback callback);

    // The framework's user-initiated check; does nothing without an updater.
    void checkForUpdates();

    updater::StandardUpdaterController* updater() const { return updater_.get(); }
    const std::shared_ptr<TavrinFeedChannelDelegate>& channelDelegate() const {
        return channelDelegate_;
    }

  private:
    std::shared_ptr<TavrinFeedChannelDelegate> channelDelegate_;
    // Declared after the delegate so that it is destroyed, and its thread joined, first.
    std::unique_ptr<updater::StandardUpdaterController> updater_;
    std::optional<std::string> unavailableReason_;
};

}  // namespace tavrin
