/*
 * Checks which image AppIconCache picks for an application and that its first answer for a key
 * stays. FakeWorkspace answers lookups by bundle identifier, by file and by image name, while the
 * simulated machine supplies running processes. A test fills these sources, asks for an icon and
 * mostly compares pointers, because the same stored object has to come back. The sources must be
 * ready before a key is first asked for: whatever that request finds, even a fallback, is kept.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/appkit/Workspace.h"
#include "simulator/Machine.h"
#include "ui/adapters/AppIconCache.h"

namespace tavrin::ui {
namespace {

// An installed application is found in two steps: locations turns its identifier into a path, then
// fileIcons turns the path into an image. Leaving out either entry makes that step fail without
// touching the other.
class FakeWorkspace final : public appkit::WorkspaceBackend {
  public:
    bool openURL(const foundation::URL&) override { return false; }
    std::optional<std::string> urlForApplication(const std::string& bundleIdentifier) override {
        auto found = locations.find(bundleIdentifier);
        if (found == locations.end()) return std::nullopt;
        return found->second;
    }
    std::shared_ptr<const appkit::Image> iconForFile(const std::string& path) override {
        auto found = fileIcons.find(path);
        return found == fileIcons.end() ? nullptr : found->second;
    }
    std::shared_ptr<const appkit::Image> imageNamed(std::string_view name) override {
        // Only the generic icon's name is known. A test that sets generic to null takes the last
        // fallback away too.
        return name == appkit::NSImageNameApplicationIcon ? generic : nullptr;
    }

    std::map<std::string, std::string> locations;
    std::map<std::string, std::shared_ptr<const appkit::Image>> fileIcons;
    std::shared_ptr<const appkit::Image> generic =
        std::make_shared<const appkit::Image>(appkit::Image{"generic.svg"});
};

// Each test uses keys of its own: the cache lives as long as the process.
class AppIconCacheTest : public testing::Test {
  protected:
    AppIconCacheTest() {
        machine.install();
        // The backend in use before is kept and put back by the destructor. Its body runs before
        // the members are destroyed, so the workspace is replaced while it still exists.
        previous = appkit::Workspace::install(&workspace);
    }
    ~AppIconCacheTest() override { appkit::Workspace::install(previous); }

    // Adds a process that is an application but has no audio object; without a bundleID it can be
    // found by its pid only.
    void runApplication(pid_t pid, std::optional<std::string> bundleID, std::string icon) {
        machine.addProcess({.pid = pid,
                            .bundleID = std::move(bundleID),
                            .application = simulator::ApplicationRecord{"App", std::move(icon)},
                            .hasAudioObject = false});
    }

    simulator::Machine machine;
    FakeWorkspace workspace;
    appkit::WorkspaceBackend* previous = nullptr;
};

TEST_F(AppIconCacheTest, KeyIsTheParentThenTheBundleThenThePid) {
    // A given parent wins over the process's own identifier. The second value is used as it
    // stands, so "pid 77" stays unchanged, and only when both are absent is a key made from the
    // number: 512 gives "pid:512".
    EXPECT_EQ(AppIconCache::key("a.b.helper", std::string("a.b"), 1), "a.b");
    EXPECT_EQ(AppIconCache::key("a.b", std::nullopt, 1), "a.b");
    EXPECT_EQ(AppIconCache::key("pid 77", std::nullopt, 77), "pid 77");
    EXPECT_EQ(AppIconCache::key(std::nullopt, std::nullopt, 512), "pid:512");
}

TEST_F(AppIconCacheTest, HelpersShareTheirApplicationsStoredImage) {
    runApplication(900, "key.shared", "shared.svg");
    auto main = AppIconCache::icon("key.shared", std::string("key.shared"), 900);
    // No process 901 exists. The image can come only from the entry stored under the parent's key.
    auto helper = AppIconCache::icon("key.shared.helper", std::string("key.shared"), 901);
    EXPECT_EQ(main->path, "shared.svg");
    EXPECT_EQ(main.get(), helper.get());
    EXPECT_EQ(AppIconCache::icon("key.shared", std::string("key.shared"), 900).get(), main.get());
}

TEST_F(AppIconCacheTest, AnApplicationNotFoundKeepsTheGenericIconForGood) {
    auto first = AppIconCache::icon("key.late", std::nullopt, 910);
    EXPECT_EQ(first.get(), workspace.generic.get());
    // The application now exists, but the generic icon stored for the key is returned before any
    // new lookup could find late.svg.
    runApplication(910, "key.late", "late.svg");
    EXPECT_EQ(AppIconCache::icon("key.late", std::nullopt, 910).get(), first.get());
}

TEST_F(AppIconCacheTest, AnInstalledApplicationGivesTheIconOfItsFile) {
    auto fileIcon = std::make_shared<const appkit::Image>(appkit::Image{"installed.svg"});
    workspace.locations["key.installed"] = "/apps/Installed";
    workspace.fileIcons["/apps/Installed"] = fileIcon;
    EXPECT_EQ(AppIconCache::icon("key.installed", std::nullopt, 920).get(), fileIcon.get());
}

TEST_F(AppIconCacheTest, ALocatedFileWithoutIconFallsBackToThePidsApplication) {
    // The path has no entry in fileIcons, so the file lookup gives null and the search goes on to
    // pid 930.
    workspace.locations["key.noicon"] = "/apps/NoIcon";
    runApplication(930, std::nullopt, "by-pid.svg");
    EXPECT_EQ(AppIconCache::icon("key.noicon", std::nullopt, 930)->path, "by-pid.svg");
}

TEST_F(AppIconCacheTest, AProcessWithoutBundleIdentifierIsFoundByItsPidAndKeptUnderIt) {
    runApplication(940, std::nullopt, "cli.svg");
    auto icon = AppIconCache::icon("pid 940", std::nullopt, 940);
    EXPECT_EQ(icon->path, "cli.svg");
    // With the process gone, the next answer can come only from the cache.
    machine.removeProcess(940);
    // A later process that reuses the pid gets the stored image.
    EXPECT_EQ(AppIconCache::icon("pid 940", std::nullopt, 940).get(), icon.get());
}

TEST_F(AppIconCacheTest, WithoutAGenericIconAnEmptyImageIsStored) {
    workspace.generic = nullptr;
    auto icon = AppIconCache::icon(std::nullopt, std::nullopt, 950);
    // A fatal check, because the path is read through the pointer next. Callers get an image with
    // an empty path instead of null, and the second call shows that it is stored like any other.
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->path.empty());
    EXPECT_EQ(AppIconCache::icon(std::nullopt, std::nullopt, 950).get(), icon.get());
}

}  // namespace
}  // namespace tavrin::ui
