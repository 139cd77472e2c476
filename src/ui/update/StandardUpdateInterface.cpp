/*
 * Registers a factory that makes a new QtUserDriver each time it runs and notes it in a weak list,
 * through which closeUpdateWindows reaches the drivers still alive.
 */
#include "ui/update/StandardUpdateInterface.h"

#include <memory>

#include "platform/updater/UserDriver.h"
#include "ui/update/QtUserDriver.h"

namespace tavrin::ui {

namespace {

// Main thread only, like everything here; the updater owns the drivers.
std::vector<std::weak_ptr<QtUserDriver>>& drivers() {
    static std::vector<std::weak_ptr<QtUserDriver>> all;
    return all;
}

}  // namespace

void installStandardUpdateInterface(std::function<void()> quitForRelaunch) {
    updater::setStandardUserDriverFactory([quitForRelaunch = std::move(quitForRelaunch)] {
        auto driver = std::make_shared<QtUserDriver>(quitForRelaunch);
        // Forgets drivers already released, so the list does not grow with each new one.
        std::erase_if(drivers(), [](const auto& entry) { return entry.expired(); });
        drivers().push_back(driver);
        return driver;
    });
}

void closeUpdateWindows() {
    for (const auto& entry : drivers()) {
        // The lock keeps the driver alive while its window closes.
        if (const auto driver = entry.lock()) driver->closeWindow();
    }
}

}  // namespace tavrin::ui
