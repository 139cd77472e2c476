/*
 * Translates the updater's callbacks into UpdateCheckOutcome values. Errors pass through
 * outcomeForAbort, and each outcome then goes through deliver, which moves it from the updater's
 * thread to the main executor, where the installed callback is read and called.
 */
#include "updates/TavrinFeedChannelDelegate.h"

#include "platform/concurrency/Runtime.h"
#include "platform/concurrency/Task.h"
#include "platform/updater/UpdaterError.h"
#include "updates/PlatformFailureClassification.h"

namespace tavrin {

TavrinFeedChannelDelegate::TavrinFeedChannelDelegate(std::set<std::string> allowed)
    : allowed_(std::move(allowed)) {}

UpdateCheckOutcome TavrinFeedChannelDelegate::outcomeForAbort(const std::exception& error) {
    const auto* platformError = dynamic_cast<const foundation::Error*>(&error);
    // The codes are compared only within the updater's own domain. Its other codes fall through to
    // the tests below.
    if (platformError && platformError->domain() == updater::ErrorDomain) {
        if (platformError->code() == static_cast<std::int64_t>(updater::ErrorCode::noUpdateFound)) {
            return UpdateCheckOutcome::upToDate();
        }
        if (platformError->code() ==
            static_cast<std::int64_t>(updater::ErrorCode::installationCancelled)) {
            return UpdateCheckOutcome::cancelled();
        }
    }
    // Tested before the failure case, so a cancelled request is not reported to the user as an
    // error.
    if (PlatformFailureClassification::isCancellation(error))
        return UpdateCheckOutcome::cancelled();
    return UpdateCheckOutcome::failed(platformError ? platformError->localizedDescription()
                                                    : std::string(error.what()));
}

std::set<std::string> TavrinFeedChannelDelegate::channelsToOffer(const updater::Updater&) {
    // Needs no lock on the updater's thread, because the set is const after construction.
    return allowed_;
}

void TavrinFeedChannelDelegate::foundUpdate(const updater::Updater&,
                                            const updater::FeedItem& item) {
    deliver(UpdateCheckOutcome::updateAvailable(item.displayVersion));
}

void TavrinFeedChannelDelegate::foundNoUpdate(const updater::Updater&) {
    deliver(UpdateCheckOutcome::upToDate());
}

void TavrinFeedChannelDelegate::abortedCheck(const updater::Updater&,
                                             const foundation::Error& error) {
    deliver(outcomeForAbort(error));
}

void TavrinFeedChannelDelegate::finishedCycle(const updater::Updater&,
                                              const foundation::Error* error) {
    // A null error delivers nothing. An error passed to both abortedCheck and this method is
    // delivered twice, so a callback must accept repeats.
    if (error) deliver(outcomeForAbort(*error));
}

void TavrinFeedChannelDelegate::deliver(UpdateCheckOutcome outcome) {
    concurrency::Task::start(
        concurrency::mainExecutor(),
        [self = shared_from_this(), outcome = std::move(outcome)]() -> concurrency::Async<void> {
            // Read at delivery: a callback installed meanwhile receives it.
            if (self->onOutcome_) self->onOutcome_(outcome);
            co_return;
        });
}

}  // namespace tavrin
