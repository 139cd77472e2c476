/*
 * Routes workspace calls to the backend held in one atomic pointer; with none installed, openURL
 * returns false and the lookups return null or an absent value.
 */
#include "platform/appkit/Workspace.h"

#include <atomic>

namespace tavrin::appkit::Workspace {
namespace {

std::atomic<WorkspaceBackend*> installed{nullptr};

WorkspaceBackend* backend() {
    return installed.load(std::memory_order_acquire);
}

}  // namespace

WorkspaceBackend* install(WorkspaceBackend* next) {
    // Release makes the new backend's construction visible to threads that load it with acquire;
    // deleting the returned one must wait until calls already running in it finish.
    return installed.exchange(next, std::memory_order_acq_rel);
}

bool openURL(const foundation::URL& url) {
    auto* workspace = backend();
    return workspace && workspace->openURL(url);
}

std::optional<std::string> urlForApplication(const std::string& bundleIdentifier) {
    auto* workspace = backend();
    if (!workspace) return std::nullopt;
    return workspace->urlForApplication(bundleIdentifier);
}

std::shared_ptr<const Image> iconForFile(const std::string& path) {
    auto* workspace = backend();
    return workspace ? workspace->iconForFile(path) : nullptr;
}

std::shared_ptr<const Image> imageNamed(std::string_view name) {
    auto* workspace = backend();
    return workspace ? workspace->imageNamed(name) : nullptr;
}

}  // namespace tavrin::appkit::Workspace
