/*
 * Forwards process lookups to the directory held in one atomic pointer, which is not owned here,
 * and reports nothing found while that pointer is null.
 */
#include "platform/appkit/RunningApplication.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tavrin::appkit {
namespace {

std::atomic<ProcessDirectory*> installedDirectory{nullptr};

ProcessDirectory* directory() {
    return installedDirectory.load(std::memory_order_acquire);
}

}  // namespace

ProcessDirectory* installProcessDirectory(ProcessDirectory* directory) {
    return installedDirectory.exchange(directory, std::memory_order_acq_rel);
}

std::optional<RunningApplication> RunningApplication::runningApplicationWithProcessIdentifier(
    pid_t pid) {
    // Loaded once into a local, so the null check and the call use the same directory even if
    // another is installed in between.
    auto* processes = directory();
    if (!processes) return std::nullopt;
    return processes->applicationWithProcessIdentifier(pid);
}

std::vector<RunningApplication> RunningApplication::runningApplicationsWithBundleIdentifier(
    const std::string& bundleIdentifier) {
    auto* processes = directory();
    if (!processes) return {};
    return processes->applicationsWithBundleIdentifier(bundleIdentifier);
}

}  // namespace tavrin::appkit

int proc_name(int pid, void* buffer, std::uint32_t bufferSize) {
    auto* processes = tavrin::appkit::directory();
    if (!processes || !buffer || bufferSize == 0) return 0;
    auto name = processes->executableName(pid);
    if (!name) return 0;
    // Keeps one byte for the terminator: a 20-byte name in a 16-byte buffer is cut to 15, and 15
    // is returned. The zero-size check above keeps the subtraction from wrapping.
    std::size_t length = std::min<std::size_t>(name->size(), bufferSize - 1);
    std::memcpy(buffer, name->data(), length);
    static_cast<char*>(buffer)[length] = '\0';
    return static_cast<int>(length);
}
