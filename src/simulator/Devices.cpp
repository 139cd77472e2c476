// Output devices, the default output and their volume controls.

#include <algorithm>

#include "simulator/Machine.h"
#include "simulator/MachineRecords.h"

namespace tavrin::simulator {

AudioObjectID Machine::addDevice(DeviceSpec spec) {
    std::lock_guard lock(mutex_);
    // Devices and aggregates share one set of UIDs, so an aggregate's UID is refused here too. The
    // check comes before the id counter moves, so a refusal uses up no id.
    if (uidTaken(spec.uid)) return kAudioObjectUnknown;
    const AudioObjectID id = nextObjectID_++;
    auto device = std::make_shared<Device>();
    device->id = id;
    device->spec = std::move(spec);
    // A device with output takes over when there is no default or when its UID is the chosen one:
    // if the chosen speakers were unplugged and headphones stepped in, plugging the speakers in
    // again, under a new id, moves the default back to them.
    if (device->spec.outputStreams > 0 &&
        (defaultOutput_ == kAudioObjectUnknown || device->spec.uid == chosenDefaultUID_)) {
        defaultOutput_ = id;
    }
    devices_[id] = std::move(device);
    deviceOrder_.push_back(id);
    return id;
}

// Takes no lock: addDevice and setStarted reach it with mutex_ already held, and locking again
// would deadlock.
bool Machine::hasDevice(const std::string& uid) const {
    return std::any_of(devices_.begin(), devices_.end(),
                       [&](const auto& entry) { return entry.second->spec.uid == uid; });
}

bool Machine::uidTaken(const std::string& uid) const {
    return hasDevice(uid) ||
           std::any_of(aggregates_.begin(), aggregates_.end(),
                       [&](const auto& entry) { return entry.second.uid == uid; });
}

void Machine::removeDevice(AudioObjectID id) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return;
    it->second->removed = true;
    // A copy, since the erase below may destroy the device while the loop over the IO procs still
    // needs its UID.
    const std::string uid = it->second->spec.uid;
    devices_.erase(it);
    wakeIdleClocks();  // its own clock ends; the default output may move
    std::erase(deviceOrder_, id);
    // The aggregates on it stop running: their IO procs stop until they are started anew.
    for (auto& [token, proc] : ioProcs_) {
        if (aggregates_.at(proc->device).mainDeviceUID == uid) proc->started = false;
    }
    if (defaultOutput_ == id) {
        defaultOutput_ = kAudioObjectUnknown;
        // deviceOrder_ lists aggregates too, and the lookup in devices_ skips them.
        // chosenDefaultUID_ is left alone, so the choice outlives the unplugging.
        for (AudioObjectID other : deviceOrder_) {
            auto device = devices_.find(other);
            if (device != devices_.end() && device->second->spec.outputStreams > 0) {
                defaultOutput_ = other;
                break;
            }
        }
    }
}

void Machine::setDefaultOutputDevice(AudioObjectID device) {
    std::lock_guard lock(mutex_);
    defaultOutput_ = device;
    const auto chosen = devices_.find(device);
    // An id without a device, 0 included, forgets the earlier choice.
    chosenDefaultUID_ = chosen == devices_.end() ? std::string() : chosen->second->spec.uid;
    wakeIdleClocks();
}

AudioObjectID Machine::defaultOutputDevice() const {
    std::lock_guard lock(mutex_);
    return defaultOutput_;
}

std::optional<Float32> Machine::volume(AudioObjectID device,
                                       AudioObjectPropertyElement element) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(device);
    if (it == devices_.end() || element >= 3 || !it->second->spec.volume[element]) {
        return std::nullopt;
    }
    return it->second->spec.volume[element]->value;
}

// The result points into the device's own spec, so a write through it changes the control itself.
// Use it only while mutex_ is held; it is null rather than a pointer to an empty optional.
std::optional<VolumeControl>* Machine::volumeControl(AudioObjectID object,
                                                     const AudioObjectPropertyAddress& address) {
    auto it = devices_.find(object);
    if (it == devices_.end() || address.mSelector != kAudioDevicePropertyVolumeScalar ||
        address.mScope != kAudioObjectPropertyScopeOutput || address.mElement >= 3 ||
        !it->second->spec.volume[address.mElement]) {
        return nullptr;
    }
    return &it->second->spec.volume[address.mElement];
}

}  // namespace tavrin::simulator
