/*
 * Builds the ready-made updater and holds the process-wide factory for its standard user driver.
 * The constructor uses the caller's driver if there is one and asks the factory otherwise.
 */
#include "platform/updater/StandardUpdaterController.h"

namespace tavrin::updater {

namespace {

struct FactorySlot {
    std::mutex mutex;
    UserDriverFactory factory;
};

FactorySlot& factorySlot() {
    static FactorySlot slot;
    return slot;
}

}  // namespace

void setStandardUserDriverFactory(UserDriverFactory factory) {
    auto& slot = factorySlot();
    std::lock_guard lock(slot.mutex);
    slot.factory = std::move(factory);
}

std::shared_ptr<UserDriver> makeStandardUserDriver() {
    auto& slot = factorySlot();
    std::lock_guard lock(slot.mutex);
    // The factory runs while the slot is locked, so it must not call back into either of these two
    // functions. With no factory set, the result is null and the updater works without a user
    // driver.
    return slot.factory ? slot.factory() : nullptr;
}

StandardUpdaterController::StandardUpdaterController(bool startingUpdater,
                                                     std::weak_ptr<UpdaterDelegate> updaterDelegate,
                                                     std::shared_ptr<UserDriver> userDriver,
                                                     const foundation::Bundle& hostBundle,
                                                     UpdaterSettings settings)
    : updater_(hostBundle, std::move(updaterDelegate),
               userDriver ? std::move(userDriver) : makeStandardUserDriver(), std::move(settings)) {
    if (startingUpdater) updater_.start();
}

}  // namespace tavrin::updater
