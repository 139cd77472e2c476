// Audio processes and the running applications behind them.

#include <algorithm>

#include "simulator/Machine.h"
#include "simulator/MachineRecords.h"

namespace tavrin::simulator {

using appkit::RunningApplication;

// Fills up to three tables under one lock: executable name, application and audio object. A
// process without an audio object still gets the first two and returns kAudioObjectUnknown.
AudioObjectID Machine::addProcess(ProcessSpec spec) {
    std::lock_guard lock(mutex_);
    const pid_t pid = spec.pid;
    if (spec.executableName) executableNames_[pid] = *spec.executableName;
    if (spec.application) {
        RunningApplication app{pid, spec.bundleID, spec.application->localizedName, nullptr};
        if (spec.application->iconPath) {
            app.icon =
                std::make_shared<const appkit::Image>(appkit::Image{*spec.application->iconPath});
        }
        applicationsByPid_[pid] = std::move(app);
        if (spec.bundleID) applicationPidsByBundleID_[*spec.bundleID].push_back(pid);
    }
    if (!spec.hasAudioObject) return kAudioObjectUnknown;
    const AudioObjectID id = nextObjectID_++;
    processes_[id] = std::make_unique<Process>(Process{id, std::move(spec)});
    // This order is what the process object list reports and the order in which a cycle mixes.
    processOrder_.push_back(id);
    processByPid_[pid] = id;
    // The process may be running output from the start, and a clock asleep on a silent device has
    // to notice.
    wakeIdleClocks();
    return id;
}

// Undoes addProcess table by table; an unknown pid changes nothing. Taps may go on listing the
// object's id, since rendering skips ids it can't find.
void Machine::removeProcess(pid_t pid) {
    std::lock_guard lock(mutex_);
    executableNames_.erase(pid);
    if (auto app = applicationsByPid_.find(pid); app != applicationsByPid_.end()) {
        if (app->second.bundleIdentifier) {
            auto& pids = applicationPidsByBundleID_[*app->second.bundleIdentifier];
            std::erase(pids, pid);
            if (pids.empty()) applicationPidsByBundleID_.erase(*app->second.bundleIdentifier);
        }
        // Erased last, because the bundle identifier used above lives in this record.
        applicationsByPid_.erase(app);
    }
    if (auto process = processByPid_.find(pid); process != processByPid_.end()) {
        processes_.erase(process->second);
        std::erase(processOrder_, process->second);
        processByPid_.erase(process);
    }
}

void Machine::setRunningOutput(AudioObjectID process, bool running) {
    std::lock_guard lock(mutex_);
    if (auto it = processes_.find(process); it != processes_.end()) {
        it->second->spec.runningOutput = running;
        // Sent for a stop too; a clock with nothing to play then goes back to sleep.
        wakeIdleClocks();
    }
}

void Machine::setSource(AudioObjectID process, AudioSource source) {
    std::lock_guard lock(mutex_);
    if (auto it = processes_.find(process); it != processes_.end()) {
        // No clock is woken: whether a process counts as playing depends on its running flag, not
        // on its source.
        it->second->spec.source = std::move(source);
    }
}

std::optional<RunningApplication> Machine::applicationWithProcessIdentifier(pid_t pid) {
    std::lock_guard lock(mutex_);
    auto it = applicationsByPid_.find(pid);
    if (it == applicationsByPid_.end()) return std::nullopt;
    return it->second;
}

std::vector<RunningApplication> Machine::applicationsWithBundleIdentifier(
    const std::string& bundleIdentifier) {
    std::lock_guard lock(mutex_);
    std::vector<RunningApplication> apps;
    auto it = applicationPidsByBundleID_.find(bundleIdentifier);
    if (it == applicationPidsByBundleID_.end()) return apps;
    // The lookup by pid throws if the entry is missing, so both application tables must change
    // together.
    for (pid_t pid : it->second) apps.push_back(applicationsByPid_.at(pid));
    return apps;
}

std::optional<std::string> Machine::executableName(pid_t pid) {
    std::lock_guard lock(mutex_);
    auto it = executableNames_.find(pid);
    if (it == executableNames_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tavrin::simulator
