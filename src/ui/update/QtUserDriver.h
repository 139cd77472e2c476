#pragma once

#include <QObject>
#include <functional>

#include "platform/updater/UserDriver.h"
#include "ui/update/UpdateWindow.h"

namespace tavrin::ui {

// The update framework's standard user driver in Qt Widgets. Create it on the Qt main thread;
// the framework calls it on its own thread, and every call hops to the main thread. It may be
// released on any thread: its window is then deleted on the main thread.
class QtUserDriver final : public updater::UserDriver {
  public:
    // `quitForRelaunch` runs on the main thread once the new version has started.
    explicit QtUserDriver(std::function<void()> quitForRelaunch);
    ~QtUserDriver() override;

    void showUpdateCheckStarted(std::function<void()> cancel) override;
    void showUpdateNotFound(const std::string& hostVersion) override;
    void showUpdateFound(const updater::FeedItem& item, const std::string& hostVersion,
                         std::function<void(updater::UpdateChoice)> reply) override;
    void showSkippedUpdate(const updater::FeedItem& item, const std::string& hostVersion,
                           std::function<void(updater::UpdateChoice)> reply) override;
    void showDownloadStarted(std::function<void()> cancel) override;
    void showDownloadProgress(std::size_t received, std::size_t expected) override;
    void showReadyToInstall(std::function<void(updater::UpdateChoice)> reply) override;
    void showUpdateError(const foundation::Error& error) override;
    void showUpdateInFocus() override;
    void terminateForRelaunch() override;

    // Main thread only. Closes the window; an open question is answered Later.
    void closeWindow();
    // Main thread only; absent until the first call has reached it.
    UpdateWindow* window() const;

  private:
    // What lives on the main thread: the window and the host's quit. Posted steps die with it.
    struct Host;

    // Runs `step` on the main thread with the window, made on first use.
    void onMainThread(std::function<void(UpdateWindow&)> step);
    // Shows `item` with `show`, one of the window's offers: found or skipped.
    using Offer = void (UpdateWindow::*)(const QString&, const QString&, const QString&,
                                         std::function<void(updater::UpdateChoice)>);
    void offer(const updater::FeedItem& item, const std::string& hostVersion,
               std::function<void(updater::UpdateChoice)> reply, Offer show);

    Host* const host_;
};

}  // namespace tavrin::ui
