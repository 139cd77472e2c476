#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/updater/FeedItem.h"

namespace tavrin::updater {

enum class UpdateChoice { install, later, skip };

// The framework's update interface. Every call but showUpdateInFocus() comes from the updater's
// own thread; a reply may be given once, from any thread.
class UserDriver {
  public:
    virtual ~UserDriver() = default;

    // A check has started; `cancel` ends it.
    virtual void showUpdateCheckStarted(std::function<void()> cancel) = 0;
    // Nothing newer than the running version `hostVersion`.
    virtual void showUpdateNotFound(const std::string& hostVersion) = 0;
    // `item` is newer than `hostVersion`; `reply` takes install, later or skip.
    virtual void showUpdateFound(const FeedItem& item, const std::string& hostVersion,
                                 std::function<void(UpdateChoice)> reply) = 0;
    // The newest item, `item`, is one that the user chose to skip; `reply` takes install (it is
    // offered again) or later (it stays skipped).
    virtual void showSkippedUpdate(const FeedItem& item, const std::string& hostVersion,
                                   std::function<void(UpdateChoice)> reply) = 0;
    // The archive download has started; `cancel` ends it with the installation-cancelled error.
    virtual void showDownloadStarted(std::function<void()> cancel) = 0;
    virtual void showDownloadProgress(std::size_t received, std::size_t expected) = 0;
    // The archive is verified and staged; `reply` takes install (install and relaunch) or later.
    virtual void showReadyToInstall(std::function<void(UpdateChoice)> reply) = 0;
    virtual void showUpdateError(const foundation::Error& error) = 0;
    // The user asked for a check while one runs: bring its window to the front. Called on the
    // thread that asked.
    virtual void showUpdateInFocus() = 0;
    // The new version is installed and started: the host should now quit.
    virtual void terminateForRelaunch() = 0;
};

// The standard user driver that a StandardUpdaterController uses when it is given none. The host
// installs its factory once at start-up, before it creates its controller; without one, found
// updates are reported to the delegate only.
using UserDriverFactory = std::function<std::shared_ptr<UserDriver>()>;
void setStandardUserDriverFactory(UserDriverFactory factory);
std::shared_ptr<UserDriver> makeStandardUserDriver();

}  // namespace tavrin::updater
