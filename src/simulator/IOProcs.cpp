// IO procs of the aggregate devices, and their start and stop.

#include "simulator/Machine.h"
#include "simulator/MachineRecords.h"

namespace tavrin::simulator {

OSStatus Machine::createIOProcID(AudioObjectID device,
                                 std::shared_ptr<dispatch::DispatchQueue> queue,
                                 AudioDeviceIOBlock block, AudioDeviceIOProcID& ioProc) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(Call::CreateIOProcID, device);
    // The fault is looked up before the arguments are checked, so an injected status wins even for
    // an unknown device, and nothing has been created yet.
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    // IO procs are accepted on aggregates only; a plain output device gets this error as well. On
    // failure ioProc keeps its old value.
    if (!aggregates_.contains(device)) return finish(record, kAudioHardwareBadDeviceError);
    auto proc = std::make_shared<IOProc>();
    const std::uintptr_t token = nextIOProcToken_++;
    // The handle is just the token in pointer form and must not be dereferenced. Tokens start at 1
    // and are not reused, so a handle is not null and a stale one finds nothing.
    proc->id = reinterpret_cast<AudioDeviceIOProcID>(token);
    proc->device = device;
    proc->queue = std::move(queue);
    proc->block = std::move(block);
    ioProcs_[token] = proc;
    ioProc = proc->id;
    return finish(record, noErr);
}

// A handle counts only together with the device it was created on. The pointer is borrowed from
// ioProcs_, so use it under mutex_ and before the entry is erased.
Machine::IOProc* Machine::findIOProc(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    auto it = ioProcs_.find(reinterpret_cast<std::uintptr_t>(ioProc));
    return it != ioProcs_.end() && it->second->device == device ? it->second.get() : nullptr;
}

OSStatus Machine::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(Call::DestroyIOProcID, device);
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    auto* proc = findIOProc(device, ioProc);
    if (!proc) return finish(record, kAudioHardwareBadObjectError);
    // Drops the table's reference whether or not the proc is started, so no stop is needed first.
    ioProcs_.erase(reinterpret_cast<std::uintptr_t>(ioProc));
    return finish(record, noErr);
}

OSStatus Machine::setStarted(Call call, AudioObjectID device, AudioDeviceIOProcID ioProc,
                             bool started) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(call, device);
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    auto* proc = findIOProc(device, ioProc);
    if (!proc) return finish(record, kAudioHardwareBadObjectError);
    // Only a start needs the main device; a stop still succeeds after it was unplugged.
    if (started && !hasDevice(aggregates_.at(device).mainDeviceUID)) {
        return finish(record, kAudioHardwareNotRunningError);
    }
    proc->started = started;
    // A clock may be asleep with nothing to play, and this proc can give it work. A stop gives it
    // none, so it wakes nobody.
    if (started) wakeIdleClocks();
    return finish(record, noErr);
}

OSStatus Machine::deviceStart(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    return setStarted(Call::DeviceStart, device, ioProc, true);
}

OSStatus Machine::deviceStop(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    return setStarted(Call::DeviceStop, device, ioProc, false);
}

}  // namespace tavrin::simulator
