#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <variant>

#include "platform/foundation/Error.h"

namespace tavrin::updater {

// The running installation: a directory that an update replaces as a whole (the prefix of
// `cmake --install`), with the executable and the information dictionary inside it.
struct Installation {
    std::filesystem::path root;
    std::filesystem::path executable;  // relative to root
    std::filesystem::path infoFile;    // relative to root

    // The installation of the running executable: <root>/bin/<name>, with <root>/bin/Info.json;
    // absent when the executable does not run from a "bin" directory (a build tree).
    static std::optional<Installation> ofRunningExecutable();
};

// What an archive may expand to.
struct ExtractionLimits {
    std::size_t maxEntries = 2000;
    std::uint64_t maxExpandedBytes = std::uint64_t{1} << 30;
};

// Extracts the .tar.gz `archive` into a new directory beside `installation.root` and checks that
// it is a complete installation of build `build`: its executable and an information dictionary
// whose "CFBundleVersion" is that build. An absolute entry, one with a ".." component, a device,
// fifo or hard link, a symbolic link that leaves the tree (by itself or through other links), an
// entry through a symbolic link, or more than `limits` allow, is refused; on any failure the new
// directory is removed again. Returns the new directory.
std::variant<std::filesystem::path, foundation::Error> stageArchive(
    const Installation& installation, std::span<const std::uint8_t> archive, std::uint64_t build,
    const ExtractionLimits& limits = {});

// The environment variable in which a relaunched program finds the process id of the one that
// started it.
inline constexpr const char* RelaunchedFromKey = "FRESHET_RELAUNCHED_FROM";

// Moves the staged directory into the installation's place, keeping the old one as a backup,
// starts the new executable and then removes the backup. Refused when the installation holds an
// entry that the staged one does not (it is then not the application's own directory, as /usr
// is not). When the swap or the start fails, the old installation is put back and the staged
// one removed.
std::optional<foundation::Error> swapAndRelaunch(const Installation& installation,
                                                 const std::filesystem::path& staged);

// For a program at start-up, before it claims to be the only instance: when swapAndRelaunch()
// started it, waits until the old process has ended (it is still quitting), at most `limit`.
// False when the old process still runs after `limit`; true otherwise, also when not relaunched.
bool waitForPredecessor(std::chrono::milliseconds limit);

}  // namespace tavrin::updater
