#pragma once

#include <set>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/updater/FeedItem.h"

namespace tavrin::updater {

class Updater;

// What the host learns of an update check. Every callback runs on the updater's own thread;
// each has a default that does nothing.
class UpdaterDelegate {
  public:
    virtual ~UpdaterDelegate() = default;

    // Channels besides the default channel whose items may be offered.
    virtual std::set<std::string> channelsToOffer(const Updater&) { return {}; }
    // A newer item was found (and, with a user driver, is being shown).
    virtual void foundUpdate(const Updater&, const FeedItem&) {}
    virtual void foundNoUpdate(const Updater&) {}
    // The check or the installation failed or was cancelled.
    virtual void abortedCheck(const Updater&, const foundation::Error&) {}
    // The check is over; `error` is absent when it succeeded, the no-update error when nothing
    // newer was found, else the error that ended it.
    virtual void finishedCycle(const Updater&, const foundation::Error* error) { (void)error; }
};

}  // namespace tavrin::updater
