#pragma once
// The icon of each application, looked up once per stable key and kept for the process's life.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/Image.h"

namespace tavrin::ui::AppIconCache {

// Never null: without anything better, the generic application icon (or an empty image when the
// system has none). The same key always returns the very same image. Main thread only.
std::shared_ptr<const appkit::Image> icon(const std::optional<std::string>& bundleID,
                                          const std::optional<std::string>& parentBundleID,
                                          pid_t pid);

// The key an application's icon is stored under.
std::string key(const std::optional<std::string>& bundleID,
                const std::optional<std::string>& parentBundleID, pid_t pid);

}  // namespace tavrin::ui::AppIconCache
