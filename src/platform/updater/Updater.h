#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/updater/Installation.h"
#include "platform/updater/UpdaterDelegate.h"
#include "platform/updater/UserDriver.h"

namespace tavrin::updater {

// How long the framework waits and where it installs; tests make the deadlines short.
struct UpdaterSettings {
    // The feed download gives up after this long, before the host's 60-second watchdog.
    std::chrono::milliseconds feedDeadline{std::chrono::seconds(45)};
    // The archive download may take this long plus its size at the minimum average rate.
    std::chrono::milliseconds archiveDeadlineAllowance{std::chrono::seconds(30)};
    std::size_t minimumArchiveBytesPerSecond = 64 * 1024;
    // Default: the installation of the running executable.
    std::optional<Installation> installation;
    ExtractionLimits extractionLimits;
    // Where skipped builds are kept; default: the user's standard store.
    std::shared_ptr<foundation::UserDefaults> userDefaults;
};

// Runs update checks for the host bundle, one at a time, each on a thread of its own: fetch the
// feed named by FeedURLKey, pick the newest offered item above the bundle's "CFBundleVersion"
// (one that the user skipped is shown as skipped, or without a user driver not at all), and,
// when the user driver asks to install it, check that the installation can be updated, download
// the archive, verify its Ed25519 signature against PublicKeyKey, stage it beside the
// installation, swap it in and relaunch.
class Updater {
  public:
    Updater(foundation::Bundle hostBundle, std::weak_ptr<UpdaterDelegate> delegate,
            std::shared_ptr<UserDriver> userDriver, UpdaterSettings settings = {});
    // Ends a running check (without further callbacks) and waits for its thread. Released from
    // one of its own callbacks, it leaves the thread to end by itself: what the thread uses is
    // shared with it and lives until it returns, the user driver included.
    ~Updater();

    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Allows checks from now on.
    void start();
    bool isStarted() const;

    // Starts a user-initiated check; does nothing before start(). While a check runs, its window
    // is brought to the front instead.
    void checkForUpdates();
    bool sessionInProgress() const;

  private:
    struct Shared;

    const std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

}  // namespace tavrin::updater
