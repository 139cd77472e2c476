#include "platform/updater/StandardUpdaterController.h"

namespace tavrin::updater {

StandardUpdaterController::StandardUpdaterController(bool startingUpdater,
                                                     std::weak_ptr<UpdaterDelegate> updaterDelegate,
                                                     std::shared_ptr<UserDriver> userDriver,
                                                     const foundation::Bundle& hostBundle)
    : updater_(hostBundle, std::move(updaterDelegate), std::move(userDriver)) {
    if (startingUpdater) updater_.start();
}

}  // namespace tavrin::updater
