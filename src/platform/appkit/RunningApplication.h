#pragma once
// The applications the user runs, looked up by process id or by bundle identifier.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Image.h"

namespace tavrin::appkit {

struct RunningApplication {
    pid_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    std::shared_ptr<const Image> icon;  // null when the application has none

    static std::optional<RunningApplication> runningApplicationWithProcessIdentifier(pid_t pid);
    // In launch order; empty when none runs.
    static std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
        const std::string& bundleIdentifier);
};

// What answers the lookups: the application installs one at start-up, tests install their own.
class ProcessDirectory {
  public:
    virtual ~ProcessDirectory() = default;
    virtual std::optional<RunningApplication> applicationWithProcessIdentifier(pid_t pid) = 0;
    virtual std::vector<RunningApplication> applicationsWithBundleIdentifier(
        const std::string& bundleIdentifier) = 0;
    virtual std::optional<std::string> executableName(pid_t pid) = 0;
};

// Installs the directory (null uninstalls) and returns the one it replaces. It must outlive every
// lookup made while it is installed; with none installed nothing is found.
ProcessDirectory* installProcessDirectory(ProcessDirectory* directory);

}  // namespace tavrin::appkit

// The C library's process-name lookup: writes the executable name of pid, NUL-terminated and cut
// to fit, into buffer and returns its length; 0 when there is no such process or no room.
int proc_name(int pid, void* buffer, std::uint32_t bufferSize);
