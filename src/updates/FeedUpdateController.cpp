/*
 * Creates the channel delegate and the updater together when the bundle's configuration is valid,
 * else leaves both null and records why; the other methods test those pointers.
 */
#include "updates/FeedUpdateController.h"

#include "updates/UpdateFeedConfiguration.h"

namespace tavrin {

FeedUpdateController::FeedUpdateController(const foundation::Bundle& bundle) {
    const auto configuration = UpdateFeedConfiguration::fromBundle(bundle);
    if (!configuration) {
        unavailableReason_ = "Updates are not configured in this build.";
        return;
    }
    // The delegate must exist before the updater, which takes it at construction. A beta build
    // passes {"beta"} and a stable build an empty set.
    channelDelegate_ =
        std::make_shared<TavrinFeedChannelDelegate>(feedAllowedChannels(configuration->channel));
    // The framework reads the feed address and key from the bundle itself.
    updater_ = std::make_unique<updater::StandardUpdaterController>(true, channelDelegate_, nullptr,
                                                                    bundle);
}

TavrinFeedChannelDelegate::OutcomeCallback FeedUpdateController::onOutcome() const {
    return channelDelegate_ ? channelDelegate_->onOutcome() : nullptr;
}

void FeedUpdateController::setOnOutcome(TavrinFeedChannelDelegate::OutcomeCallback callback) {
    if (channelDelegate_) channelDelegate_->setOnOutcome(std::move(callback));
}

void FeedUpdateController::checkForUpdates() {
    if (updater_) updater_->checkForUpdates();
}

}  // namespace tavrin
