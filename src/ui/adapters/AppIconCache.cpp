/*
 * Finds an application's icon through a chain of fallbacks and remembers the result under a stable
 * key. Only a miss in the map runs the search, and its result is stored whichever step it came
 * from, so a generic or empty image stays for that key too. The map is not locked.
 */
#include "ui/adapters/AppIconCache.h"

#include <unordered_map>

#include "platform/appkit/RunningApplication.h"
#include "platform/appkit/Workspace.h"

namespace tavrin::ui::AppIconCache {
namespace {

using Icon = std::shared_ptr<const appkit::Image>;

std::unordered_map<std::string, Icon>& cache() {
    static std::unordered_map<std::string, Icon> icons;
    return icons;
}

Icon lookUp(const std::optional<std::string>& bundleID,
            const std::optional<std::string>& parentBundleID, pid_t pid) {
    std::optional<std::string> location;
    // The parent comes first, so a helper process shows its application's icon. An installed
    // location ends the loop: the file icon of a parent that is not running is tried before a
    // running child's own icon.
    for (const auto* candidate : {&parentBundleID, &bundleID}) {
        if (!*candidate) continue;
        auto running =
            appkit::RunningApplication::runningApplicationsWithBundleIdentifier(**candidate);
        if (!running.empty() && running.front().icon) return running.front().icon;
        location = appkit::Workspace::urlForApplication(**candidate);
        if (location) break;
    }
    if (location) {
        if (auto fileIcon = appkit::Workspace::iconForFile(*location)) return fileIcon;
    }
    auto byPid = appkit::RunningApplication::runningApplicationWithProcessIdentifier(pid);
    if (byPid && byPid->icon) return byPid->icon;
    if (auto generic = appkit::Workspace::imageNamed(appkit::NSImageNameApplicationIcon)) {
        return generic;
    }
    return std::make_shared<const appkit::Image>();
}

}  // namespace

std::string key(const std::optional<std::string>& bundleID,
                const std::optional<std::string>& parentBundleID, pid_t pid) {
    // Same precedence as the search: helpers of one parent share an entry whatever their pids, and
    // pid 42 without identifiers becomes "pid:42".
    if (parentBundleID) return *parentBundleID;
    if (bundleID) return *bundleID;
    return "pid:" + std::to_string(pid);
}

Icon icon(const std::optional<std::string>& bundleID,
          const std::optional<std::string>& parentBundleID, pid_t pid) {
    auto& icons = cache();
    auto k = key(bundleID, parentBundleID, pid);
    if (auto found = icons.find(k); found != icons.end()) return found->second;
    auto result = lookUp(bundleID, parentBundleID, pid);
    icons.emplace(std::move(k), result);
    return result;
}

}  // namespace tavrin::ui::AppIconCache
