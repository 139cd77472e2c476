#include "ui/update/QtUserDriver.h"

#include <QCoreApplication>

namespace tavrin::ui {

QtUserDriver::QtUserDriver(std::function<void()> quitForRelaunch)
    : quitForRelaunch_(std::move(quitForRelaunch)) {
    // A widget must not outlive the application object, which may end before the updater.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &context_,
                     [this] { delete window_.data(); });
}

QtUserDriver::~QtUserDriver() {
    delete window_.data();
}

void QtUserDriver::onMainThread(std::function<void(UpdateWindow&)> step) {
    QMetaObject::invokeMethod(
        &context_,
        [this, step = std::move(step)] {
            if (!window_) window_ = new UpdateWindow;
            step(*window_);
        },
        Qt::QueuedConnection);
}

void QtUserDriver::showUpdateCheckStarted(std::function<void()> cancel) {
    onMainThread(
        [cancel = std::move(cancel)](UpdateWindow& window) { window.showChecking(cancel); });
}

void QtUserDriver::showUpdateNotFound(const std::string& hostVersion) {
    onMainThread([version = QString::fromStdString(hostVersion)](UpdateWindow& window) {
        window.showUpToDate(version);
    });
}

void QtUserDriver::offer(const updater::FeedItem& item, const std::string& hostVersion,
                         std::function<void(updater::UpdateChoice)> reply, Offer show) {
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
        &context_,
        [this] {
            if (window_ && window_->isVisible()) window_->bringToFront();
        },
        Qt::QueuedConnection);
}

void QtUserDriver::terminateForRelaunch() {
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            if (window_) window_->hide();
            if (quitForRelaunch_) quitForRelaunch_();
        },
        Qt::QueuedConnection);
}

void QtUserDriver::closeWindow() {
    if (window_) window_->close();
}

}  // namespace tavrin::ui
