// Where the permission library is loaded from: never from the working directory, and only once.
// The binary has no library beside it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "model/AudioPermission.h"
#include "platform/tcc/PermissionLibrary.h"
#include "simulator/PermissionStore.h"

namespace tavrin::model {
namespace {

namespace fs = std::filesystem;
using simulator::PermissionStore;

// Compares canonical paths, since the kernel lists mapped files with symlinks resolved.
// fs::canonical throws for a missing file, so call this while the library still exists.
bool isMapped(const fs::path& library) {
    std::ifstream maps("/proc/self/maps");
    const std::string name = fs::canonical(library).string();
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

// A full permission library at <directory>/TCC.framework/TCC, removed again when it goes.
class PlantedLibrary {
  public:
    explicit PlantedLibrary(fs::path directory) : root_(directory / "TCC.framework") {
        fs::create_directories(root_);
        // The directory has to exist before the copy. Overwriting lets a run succeed when an
        // earlier one ended without its destructor.
        fs::copy_file(TAVRIN_FULL_PERMISSION_LIBRARY, path(), fs::copy_options::overwrite_existing);
    }
    // Removes only TCC.framework; the directory passed in stays, which matters when that is the
    // executable's own.
    ~PlantedLibrary() { fs::remove_all(root_); }
    fs::path path() const { return root_ / "TCC"; }

  private:
    fs::path root_;
};

class PlantedPermissionLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here also skips the test body.
        ASSERT_FALSE(fs::exists(tcc::resolvedLibraryPath(tcc::kSystemLibraryPath)))
            << "an installed permission library would shadow the one under test";
        PermissionStore::shared().reset();
        // Preflight 0 means granted, so the unknown status expected below cannot be the store's
        // own refusal.
        PermissionStore::shared().setPreflight(0);
    }
};

TEST_F(PlantedPermissionLibraryTest, BothPathsResolveToAbsolutePaths) {
    const auto system = tcc::resolvedLibraryPath(tcc::kSystemLibraryPath);
    const auto bundled = tcc::resolvedLibraryPath(tcc::kBundledLibraryPath);
    EXPECT_TRUE(system.is_absolute()) << system;
    EXPECT_EQ(bundled, fs::read_symlink("/proc/self/exe").parent_path() / "TCC.framework/TCC");
}

TEST_F(PlantedPermissionLibraryTest, LibraryInTheWorkingDirectoryNeverLoads) {
    // The process ID keeps test processes running at the same time out of each other's directory.
    const fs::path directory =
        fs::temp_directory_path() / ("tavrin-planted-" + std::to_string(getpid()));
    fs::create_directories(directory);
    const fs::path previous = fs::current_path();
    {
        PlantedLibrary planted(directory);
        fs::current_path(directory);

        EXPECT_EQ(AudioPermission::status(), AudioCaptureStatus::unknown);
        EXPECT_FALSE(AudioPermission::request([](bool) {}));
        EXPECT_FALSE(isMapped(planted.path()));
        // Leaves the directory before the end of the scope deletes the library and remove_all
        // deletes the directory itself.
        fs::current_path(previous);
    }
    fs::remove_all(directory);
}

TEST_F(PlantedPermissionLibraryTest, LibraryThatAppearsLaterIsNotOpened) {
    // This first query makes the lookup happen while no library exists; planting before it would
    // test first loading instead.
    ASSERT_EQ(AudioPermission::status(), AudioCaptureStatus::unknown);
    PlantedLibrary beside(fs::read_symlink("/proc/self/exe").parent_path());

    EXPECT_EQ(AudioPermission::status(), AudioCaptureStatus::unknown);
    EXPECT_FALSE(AudioPermission::request([](bool) {}));
    EXPECT_FALSE(isMapped(beside.path()));
}

}  // namespace
}  // namespace tavrin::model
