#pragma once
// The shared workspace: opening a URL, locating an installed application, the icon of a file, and
// the system's named images.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/appkit/Image.h"
#include "platform/foundation/URL.h"

namespace tavrin::appkit {

// The name of the generic application icon among the named images.
inline constexpr std::string_view NSImageNameApplicationIcon = "NSApplicationIcon";

// What answers the workspace: the application installs one at start-up, tests their own.
class WorkspaceBackend {
  public:
    virtual ~WorkspaceBackend() = default;
    virtual bool openURL(const foundation::URL& url) = 0;
    // The path of the installed application with that bundle identifier.
    virtual std::optional<std::string> urlForApplication(const std::string& bundleIdentifier) = 0;
    virtual std::shared_ptr<const Image> iconForFile(const std::string& path) = 0;
    virtual std::shared_ptr<const Image> imageNamed(std::string_view name) = 0;
};

namespace Workspace {

// Installs the backend (null uninstalls) and returns the one it replaces; with none installed
// nothing opens and nothing is found.
WorkspaceBackend* install(WorkspaceBackend* backend);

bool openURL(const foundation::URL& url);
std::optional<std::string> urlForApplication(const std::string& bundleIdentifier);
std::shared_ptr<const Image> iconForFile(const std::string& path);
std::shared_ptr<const Image> imageNamed(std::string_view name);

}  // namespace Workspace
}  // namespace tavrin::appkit
