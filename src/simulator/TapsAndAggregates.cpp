// Process taps, which mute their processes, and the aggregate devices built on them.

#include <algorithm>

#include "simulator/Machine.h"
#include "simulator/MachineRecords.h"

namespace tavrin::simulator {

namespace {

// A flag may be given as true or as an integer such as 1; text and floating-point values such as
// 1.0 do not count as flags.
bool isFlag(const AggregateDeviceDescription& value) {
    return value.is_number_integer() || value.is_number_unsigned() || value.is_boolean();
}

// Returns a pointer into the description itself, valid only while that description lives
// unchanged. A missing key and a value of another type both give null, so a caller cannot tell
// them apart.
const std::string* stringAt(const AggregateDeviceDescription& description, const char* key) {
    auto it = description.find(key);
    return it != description.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

// Takes the lock and leaves the answer to mutedByTap, which takes none itself, so code that
// already holds mutex_ calls that one instead.
bool Machine::isMutedByTap(AudioObjectID process) const {
    std::lock_guard lock(mutex_);
    return mutedByTap(process);
}

// A process is muted when at least one live tap both lists it and has a mute behavior other than
// CATapUnmuted. Reads taps_ without locking, so the caller must hold mutex_.
bool Machine::mutedByTap(AudioObjectID process) const {
    return std::any_of(taps_.begin(), taps_.end(), [process](const auto& entry) {
        const auto& description = entry.second.description;
        const auto& processes = description.processes();
        return description.muteBehavior() != CATapUnmuted &&
               std::find(processes.begin(), processes.end(), process) != processes.end();
    });
}

OSStatus Machine::createProcessTap(const CATapDescription& description, AudioObjectID& tap) {
    std::lock_guard lock(mutex_);
    CallRecord record =
        recordOf(Call::CreateProcessTap, kAudioObjectUnknown, {}, description.name());
    // An injected fault is returned before the arguments are checked, so a forced failure adds no
    // tap, uses up no ID and leaves the output argument unwritten.
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    if (description.processes().empty()) return finish(record, kAudioHardwareIllegalOperationError);
    // One unknown process refuses the whole tap, and this is settled before an ID is taken.
    for (AudioObjectID process : description.processes()) {
        if (!processes_.contains(process)) return finish(record, kAudioHardwareBadObjectError);
    }
    // Taps and aggregate devices draw their IDs from the same counter. The ID also makes the UID:
    // tap 12 becomes "SimulatedTap-12", the text an aggregate's tap list has to name.
    tap = nextObjectID_++;
    taps_.emplace(tap, LiveTap{tap, "SimulatedTap-" + std::to_string(tap), description});
    // The record started with kAudioObjectUnknown because no ID existed yet; a refused creation
    // keeps that value.
    record.object = tap;
    return finish(record, noErr);
}

OSStatus Machine::destroyProcessTap(AudioObjectID tap) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(Call::DestroyProcessTap, tap);
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    // Zero entries erased means the ID is no live tap, so destroying the same tap twice fails the
    // second time.
    if (!taps_.erase(tap)) return finish(record, kAudioHardwareBadObjectError);
    wakeIdleClocks();  // its processes play on their own again
    return finish(record, noErr);
}

// The checks run in a fixed order and the first failure decides the status: injected fault,
// dictionary, UID, flags, sub-devices, taps, main device. Nothing is stored until all have passed,
// so a failed call leaves no partial device.
OSStatus Machine::createAggregateDevice(const AggregateDeviceDescription& description,
                                        AudioObjectID& device) {
    std::lock_guard lock(mutex_);
    // Read ahead of the checks so that the record of a refused call still carries the name. The
    // name is optional, and a missing one is recorded as empty text.
    const std::string* name =
        description.is_object() ? stringAt(description, kAudioAggregateDeviceNameKey) : nullptr;
    CallRecord record =
        recordOf(Call::CreateAggregateDevice, kAudioObjectUnknown, {}, name ? *name : "");
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    if (!description.is_object()) return finish(record, kAudioHardwareIllegalOperationError);

    const std::string* uid = stringAt(description, kAudioAggregateDeviceUIDKey);
    if (!uid || uid->empty()) return finish(record, kAudioHardwareIllegalOperationError);
    if (uidTaken(*uid)) return finish(record, kAudioHardwareIllegalOperationError);
    for (const char* flag : {kAudioAggregateDeviceIsPrivateKey, kAudioAggregateDeviceIsStackedKey,
                             kAudioAggregateDeviceTapAutoStartKey}) {
        auto it = description.find(flag);
        // A missing flag is accepted; only one that is present with another type is refused.
        if (it != description.end() && !isFlag(*it)) {
            return finish(record, kAudioHardwareIllegalOperationError);
        }
    }
    auto deviceWithUID = [this](const std::string& wanted) { return hasDevice(wanted); };
    // Each list entry is a dictionary with a "uid" naming something that exists.
    auto uidsOf = [&](const char* key, auto exists, std::vector<std::string>& uids) -> OSStatus {
        // A missing list counts as empty. A malformed list or entry is an illegal operation, while
        // a well-formed entry naming something unknown is a bad object. After a failure the output
        // may hold the entries read so far, so the callers return without using it.
        auto it = description.find(key);
        if (it == description.end()) return noErr;
        if (!it->is_array()) return kAudioHardwareIllegalOperationError;
        for (const auto& entry : *it) {
            const std::string* entryUID =
                entry.is_object() ? stringAt(entry, kAudioSubDeviceUIDKey) : nullptr;
            if (!entryUID) return kAudioHardwareIllegalOperationError;
            if (!exists(*entryUID)) return kAudioHardwareBadObjectError;
            uids.push_back(*entryUID);
        }
        return noErr;
    };
    std::vector<std::string> subDevices;
    std::vector<std::string> tapUIDs;
    if (OSStatus status = uidsOf(kAudioAggregateDeviceSubDeviceListKey, deviceWithUID, subDevices);
        status != noErr) {
        return finish(record, status);
    }
    auto tapWithUID = [this](const std::string& wanted) {
        return std::any_of(taps_.begin(), taps_.end(),
                           [&](const auto& entry) { return entry.second.uid == wanted; });
    };
    if (OSStatus status = uidsOf(kAudioAggregateDeviceTapListKey, tapWithUID, tapUIDs);
        status != noErr) {
        return finish(record, status);
    }
    const std::string* mainUID = stringAt(description, kAudioAggregateDeviceMainSubDeviceKey);
    // A main device that is named wins; otherwise the first sub-device serves, so sub-devices A
    // and B without the key give A. The named one must exist but need not be in the list. An empty
    // name is not replaced by a sub-device and is refused, as is a description with taps alone.
    std::string mainDevice = mainUID ? *mainUID : subDevices.empty() ? "" : subDevices.front();
    if (mainDevice.empty() || !hasDevice(mainDevice)) {
        return finish(record, kAudioHardwareBadDeviceError);
    }

    device = nextObjectID_++;
    aggregates_.emplace(device,
                        LiveAggregate{device, *uid, name ? *name : "", std::move(mainDevice),
                                      std::move(tapUIDs), description});
    deviceOrder_.push_back(device);
    record.object = device;
    return finish(record, noErr);
}

OSStatus Machine::destroyAggregateDevice(AudioObjectID device) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(Call::DestroyAggregateDevice, device);
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    if (!aggregates_.erase(device)) return finish(record, kAudioHardwareBadObjectError);
    // Creation put the ID in both aggregates_ and deviceOrder_, so both must drop it, or the order
    // would name a device that is gone.
    std::erase(deviceOrder_, device);
    // Its IO procs go with it.
    std::erase_if(ioProcs_, [device](const auto& entry) { return entry.second->device == device; });
    return finish(record, noErr);
}

}  // namespace tavrin::simulator
