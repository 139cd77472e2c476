#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Where an installation may be stopped on its way, for tests that stop it (InstallHooks).
enum class InstallStep {
    extracting,  // an entry of the archive has been written into the stage
    swapping,    // with two renames: the old installation is aside, the new one not yet in place
    swapped,     // the new installation is in place and not yet started
    relaunched,  // the new installation runs; the old one is still beside it
};

// For tests: a call at each step reached, and the swap made with two renames, as on a file system
// that cannot exchange two directories.
struct InstallHooks {
    std::function<void(InstallStep)> reached;
    bool withoutExchange = false;
};

// Whether an update can be put in place: the installation's directory must let this process create
// the stage and the backup beside the installation. Tried by making such a directory and removing
// it, so that it holds for every user, root included, and for read-only file systems.
std::optional<foundation::Error> checkUpdatable(const Installation& installation);

// Extracts the .tar.gz `archive` into a new directory beside `installation.root` and checks that
// it is a complete installation of build `build`: its executable and an information dictionary
// whose "CFBundleVersion" is that build. An absolute entry, one with a ".." component, a device,
// fifo or hard link, a symbolic link that leaves the tree (by itself or through other links), an
// entry through a symbolic link, or more than `limits` allow, is refused; on any failure the new
// directory is removed again. Returns the new directory.
//
// Every directory that an update makes beside the installation is named
// ".<name>.update-<pid>-XXXXXX" (the stage) or ".<name>.backup-<pid>-XXXXXX", after the process
// that made it; recoverInterruptedUpdate() leaves those of running processes alone.
std::variant<std::filesystem::path, foundation::Error> stageArchive(
    const Installation& installation, std::span<const std::uint8_t> archive, std::uint64_t build,
    const ExtractionLimits& limits = {}, const InstallHooks& hooks = {});

// The environment variable in which a relaunched program finds the process id of the one that
// started it.
inline constexpr const char* RelaunchedFromKey = "FRESHET_RELAUNCHED_FROM";

// Puts the staged directory in the installation's place, starts the new executable and then
// removes the old installation. The two directories change places in one step (an exchange), so
// that the installation is never missing; where the file system cannot do that, the old one is
// renamed to a backup and the new one into place. Refused when the installation holds an entry
// that the staged one does not (it is then not the application's own directory, as /usr is not).
// When the swap or the start fails, the old installation is put back and the staged one removed.
std::optional<foundation::Error> swapAndRelaunch(const Installation& installation,
                                                 const std::filesystem::path& staged,
                                                 const InstallHooks& hooks = {});

// For a program at start-up, once it is the only instance: puts right what an interrupted update
// left beside `installation`. A missing installation gets its backup back; stages and backups of
// processes that have ended are removed, and so are those of earlier versions, which carry no
// process id.
void recoverInterruptedUpdate(const Installation& installation);

// For a program at start-up, before it claims to be the only instance: when swapAndRelaunch()
// started it, waits until the process that started it has ended, however long it takes to quit.
void waitForPredecessor();

}  // namespace tavrin::updater
