#pragma once
// The workspace on this desktop: URLs open with the desktop's handler unless a scheme has a
// handler of the application's own (the simulated system settings), installed applications are
// the ones registered here, and files' icons are the image files themselves.

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/appkit/Workspace.h"

namespace tavrin::ui {

class DesktopWorkspace final : public appkit::WorkspaceBackend {
  public:
    // `genericIcon` is the file of the generic application icon.
    explicit DesktopWorkspace(std::string genericIcon);

    void setSchemeHandler(const std::string& scheme,
                          std::function<void(const foundation::URL&)> handler);
    void setApplicationLocation(const std::string& bundleIdentifier, std::string path);

    bool openURL(const foundation::URL& url) override;
    std::optional<std::string> urlForApplication(const std::string& bundleIdentifier) override;
    std::shared_ptr<const appkit::Image> iconForFile(const std::string& path) override;
    std::shared_ptr<const appkit::Image> imageNamed(std::string_view name) override;

  private:
    std::mutex mutex_;
    std::shared_ptr<const appkit::Image> genericIcon_;
    std::map<std::string, std::function<void(const foundation::URL&)>> schemeHandlers_;
    std::map<std::string, std::string> applications_;
    std::map<std::string, std::shared_ptr<const appkit::Image>> fileIcons_;
};

}  // namespace tavrin::ui
