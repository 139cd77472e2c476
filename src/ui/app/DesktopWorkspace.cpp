/*
 * Answers workspace requests from tables filled at run time, falling back to the desktop for URLs
 * without a registered scheme. One mutex guards the tables, so registration and lookup may come
 * from different threads.
 */
#include "ui/app/DesktopWorkspace.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tavrin::ui {

DesktopWorkspace::DesktopWorkspace(std::string genericIcon)
    : genericIcon_(std::make_shared<const appkit::Image>(appkit::Image{std::move(genericIcon)})) {}

void DesktopWorkspace::setSchemeHandler(const std::string& scheme,
                                        std::function<void(const foundation::URL&)> handler) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier handler for the scheme; an empty function hands the scheme back to the
    // desktop, since openURL tests it before calling.
    schemeHandlers_[scheme] = std::move(handler);
}

void DesktopWorkspace::setApplicationLocation(const std::string& bundleIdentifier,
                                              std::string path) {
    std::lock_guard lock(mutex_);
    applications_[bundleIdentifier] = std::move(path);
}

bool DesktopWorkspace::openURL(const foundation::URL& url) {
    // Copied under the lock and called after it is released: the mutex is not recursive, so a
    // handler that used this workspace again would otherwise deadlock.
    std::function<void(const foundation::URL&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (url.scheme()) {
            if (auto found = schemeHandlers_.find(*url.scheme()); found != schemeHandlers_.end()) {
                handler = found->second;
            }
        }
    }
    if (handler) {
        handler(url);
        return true;
    }
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url.absoluteString())));
}

std::optional<std::string> DesktopWorkspace::urlForApplication(
    const std::string& bundleIdentifier) {
    std::lock_guard lock(mutex_);
    auto found = applications_.find(bundleIdentifier);
    if (found == applications_.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<const appkit::Image> DesktopWorkspace::iconForFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A cached icon is returned even if its file has since gone. A missing file is not cached, so
    // it is found once it appears.
    if (auto found = fileIcons_.find(path); found != fileIcons_.end()) return found->second;
    if (!QFileInfo::exists(QString::fromStdString(path))) return nullptr;
    auto icon = std::make_shared<const appkit::Image>(appkit::Image{path});
    fileIcons_.emplace(path, icon);
    return icon;
}

std::shared_ptr<const appkit::Image> DesktopWorkspace::imageNamed(std::string_view name) {
    // Needs no lock, as the generic icon is set in the constructor and not changed afterwards.
    return name == appkit::NSImageNameApplicationIcon ? genericIcon_ : nullptr;
}

}  // namespace tavrin::ui
