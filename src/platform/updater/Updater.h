#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "platform/foundation/Bundle.h"
#include "platform/updater/UpdaterDelegate.h"
#include "platform/updater/UserDriver.h"

namespace tavrin::updater {

// Runs update checks for the host bundle, one at a time, each on a thread of its own: fetch the
// feed named by FeedURLKey, pick the newest offered item above the bundle's "CFBundleVersion",
// and, when the user driver asks to install it, download the archive and verify its Ed25519
// signature against PublicKeyKey before handing it over.
class Updater {
  public:
    Updater(foundation::Bundle hostBundle, std::weak_ptr<UpdaterDelegate> delegate,
            std::shared_ptr<UserDriver> userDriver);
    // Ends a running check (without further callbacks) and waits for its thread.
    ~Updater();

    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Allows checks from now on.
    void start();
    bool isStarted() const;

    // Starts a user-initiated check; does nothing before start() or while a check runs.
    void checkForUpdates();
    bool sessionInProgress() const;

  private:
    struct Configuration;
    struct Reply;

    static std::variant<Configuration, foundation::Error> readConfiguration(
        const foundation::Bundle& bundle);
    void runSession();
    std::optional<foundation::Error> runCheck(const Configuration& configuration);
    std::optional<foundation::Error> install(const Configuration& configuration,
                                             const FeedItem& item);

    const foundation::Bundle bundle_;
    const std::weak_ptr<UpdaterDelegate> delegate_;
    const std::shared_ptr<UserDriver> userDriver_;

    mutable std::mutex mutex_;
    bool started_ = false;
    bool inProgress_ = false;
    std::shared_ptr<Reply> pendingReply_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
};

}  // namespace tavrin::updater
