#pragma once

#include <memory>

#include "platform/foundation/Bundle.h"
#include "platform/updater/Updater.h"

namespace tavrin::updater {

// The ready-made controller an application creates once: it owns the updater and offers the
// user-initiated check action.
class StandardUpdaterController {
  public:
    // Without a `userDriver`, the standard user driver serves (see setStandardUserDriverFactory).
    StandardUpdaterController(bool startingUpdater, std::weak_ptr<UpdaterDelegate> updaterDelegate,
                              std::shared_ptr<UserDriver> userDriver,
                              const foundation::Bundle& hostBundle = foundation::Bundle::main(),
                              UpdaterSettings settings = {});

    Updater& updater() { return updater_; }
    void startUpdater() { updater_.start(); }

    // The "Check for Updates…" action.
    void checkForUpdates() { updater_.checkForUpdates(); }

  private:
    Updater updater_;
};

}  // namespace tavrin::updater
