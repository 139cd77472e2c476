/*
 * Carries the updater's calls, which may come from a thread of its own, to one UpdateWindow on the
 * main thread. The show methods copy their data into closures and queue them to the host, so they
 * return without waiting and the steps run in the order of the calls. The host owns the window and
 * is separate from the driver, because queued steps may still run after the driver is gone.
 * Answers travel back through the reply and cancel functions handed to the window.
 */
#include "ui/update/QtUserDriver.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace tavrin::ui {

// Queued steps run in the thread this object was made in, so the driver must be constructed on the
// main thread. The QPointer becomes null when the window is deleted, which makes the second delete
// in the destructor harmless.
struct QtUserDriver::Host final : QObject {
    explicit Host(std::function<void()> quit) : quitForRelaunch(std::move(quit)) {
        // A widget must not outlive the application object, which may end before the updater.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { delete window.data(); });
    }
    ~Host() override { delete window.data(); }

    QPointer<UpdateWindow> window;
    const std::function<void()> quitForRelaunch;
};

QtUserDriver::QtUserDriver(std::function<void()> quitForRelaunch)
    : host_(new Host(std::move(quitForRelaunch))) {}

QtUserDriver::~QtUserDriver() {
    // The updater's thread may hold the last reference: the window then ends on the main thread.
    auto* application = QCoreApplication::instance();
    // Without an application no event loop would deliver a queued deletion, so the host is deleted
    // here.
    if (!application || QThread::currentThread() == host_->thread()) {
        delete host_;
    } else {
        // Queued behind the steps already posted to the main thread, so those still find their
        // host. The pointer is copied because `this` no longer exists when the closure runs.
        QMetaObject::invokeMethod(
            application, [host = host_] { delete host; }, Qt::QueuedConnection);
    }
}

UpdateWindow* QtUserDriver::window() const {
    return host_->window;
}

void QtUserDriver::onMainThread(std::function<void(UpdateWindow&)> step) {
    // Queued even when called on the main thread, so that a step never overtakes an earlier one.
    QMetaObject::invokeMethod(
        host_,
        [host = host_, step = std::move(step)] {
            // Made only when a step needs it, and made again if the last window was deleted.
            if (!host->window) host->window = new UpdateWindow;
            step(*host->window);
        },
        Qt::QueuedConnection);
}

void QtUserDriver::showUpdateCheckStarted(std::function<void()> cancel) {
    onMainThread(
        [cancel = std::move(cancel)](UpdateWindow& window) { window.showChecking(cancel); });
}

void QtUserDriver::showUpdateNotFound(const std::string& hostVersion) {
    // The text is converted before the call returns, as the caller's string need not live until
    // the step runs.
    onMainThread([version = QString::fromStdString(hostVersion)](UpdateWindow& window) {
        window.showUpToDate(version);
    });
}

void QtUserDriver::offer(const updater::FeedItem& item, const std::string& hostVersion,
                         std::function<void(updater::UpdateChoice)> reply, Offer show) {
    // `show` is a pointer to a member of UpdateWindow, so found and skipped updates share this
    // path and differ only in the method called. The item's texts are copied out here for the
    // queued step.
    onMainThread([version = QString::fromStdString(item.displayVersion),
                  host = QString::fromStdString(hostVersion),
                  notes = QString::fromStdString(item.releaseNotes), reply = std::move(reply),
                  show](UpdateWindow& window) { (window.*show)(version, host, notes, reply); });
}

void QtUserDriver::showUpdateFound(const updater::FeedItem& item, const std::string& hostVersion,
                                   std::function<void(updater::UpdateChoice)> reply) {
    offer(item, hostVersion, std::move(reply), &UpdateWindow::showFound);
}

void QtUserDriver::showSkippedUpdate(const updater::FeedItem& item, const std::string& hostVersion,
                                     std::function<void(updater::UpdateChoice)> reply) {
    offer(item, hostVersion, std::move(reply), &UpdateWindow::showSkipped);
}

void QtUserDriver::showDownloadStarted(std::function<void()> cancel) {
    onMainThread(
        [cancel = std::move(cancel)](UpdateWindow& window) { window.showDownloading(cancel); });
}

void QtUserDriver::showDownloadProgress(std::size_t received, std::size_t expected) {
    onMainThread([received, expected](UpdateWindow& window) {
        window.setProgress(static_cast<qint64>(received), static_cast<qint64>(expected));
    });
}

void QtUserDriver::showReadyToInstall(std::function<void(updater::UpdateChoice)> reply) {
    onMainThread(
        [reply = std::move(reply)](UpdateWindow& window) { window.showReadyToInstall(reply); });
}

void QtUserDriver::showUpdateError(const foundation::Error& error) {
    onMainThread([description = QString::fromStdString(error.localizedDescription())](
                     UpdateWindow& window) { window.showError(description); });
}

void QtUserDriver::showUpdateInFocus() {
    QMetaObject::invokeMethod(
        host_,
        [host = host_] {
            // Does not go through onMainThread(), which would create a window; with none showing
            // there is nothing to bring forward.
            if (host->window && host->window->isVisible()) host->window->bringToFront();
        },
        Qt::QueuedConnection);
}

void QtUserDriver::terminateForRelaunch() {
    QMetaObject::invokeMethod(
        host_,
        [host = host_] {
            // Hidden before the quit begins, so the window does not stay on screen while the
            // application ends.
            if (host->window) host->window->hide();
            if (host->quitForRelaunch) host->quitForRelaunch();
        },
        Qt::QueuedConnection);
}

void QtUserDriver::closeWindow() {
    // Touches the window directly instead of queueing, as window() does, so both belong on the
    // main thread.
    if (host_->window) host_->window->close();
}

}  // namespace tavrin::ui
