#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/updater/UpdaterDelegate.h"
#include "updates/UpdateCheckOutcome.h"

namespace tavrin {

// Limits the channels the updater may offer and turns its callbacks into outcomes, delivered on
// the main actor. Create it with std::make_shared: each delivery task holds it.
class TavrinFeedChannelDelegate final
    : public updater::UpdaterDelegate,
      public std::enable_shared_from_this<TavrinFeedChannelDelegate> {
  public:
    using OutcomeCallback = std::function<void(const UpdateCheckOutcome&)>;

    explicit TavrinFeedChannelDelegate(std::set<std::string> allowed);

    const std::set<std::string>& allowed() const { return allowed_; }

    // Main actor only. Empty until a callback is installed; outcomes that find it empty are
    // dropped.
    const OutcomeCallback& onOutcome() const { return onOutcome_; }
    void setOnOutcome(OutcomeCallback callback) { onOutcome_ = std::move(callback); }

    // The outcome of a failed check: the framework's no-update and cancelled-installation codes,
    // then any cancellation, else a failure with the error's description.
    static UpdateCheckOutcome outcomeForAbort(const std::exception& error);

    // The updater's callbacks, on its own thread.
    std::set<std::string> channelsToOffer(const updater::Updater&) override;
    void foundUpdate(const updater::Updater&, const updater::FeedItem& item) override;
    void foundNoUpdate(const updater::Updater&) override;
    void abortedCheck(const updater::Updater&, const foundation::Error& error) override;
    void finishedCycle(const updater::Updater&, const foundation::Error* error) override;

  private:
    // Hands the outcome to the main actor in a task of its own and returns at once.
    void deliver(UpdateCheckOutcome outcome);

    const std::set<std::string> allowed_;
    OutcomeCallback onOutcome_;
};

}  // namespace tavrin
