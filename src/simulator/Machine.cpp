#include "simulator/Machine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"

namespace tavrin::simulator {

using appkit::RunningApplication;

namespace {

constexpr UInt32 kChannels = 2;

// Uniform in [-1, 1], from the frame and channel alone.
float noiseSample(std::uint32_t seed, std::uint64_t frame, UInt32 channel) {
    std::uint64_t x = (frame * kChannels + channel) ^ (std::uint64_t(seed) << 32);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return float(double(x >> 11) / double(1ULL << 52) - 1.0);
}

CallRecord recordOf(Call call, AudioObjectID object, AudioObjectPropertyAddress address = {},
                    std::string name = {}) {
    return CallRecord{call, object, address, std::move(name), noErr};
}

bool isFlag(const AggregateDeviceDescription& value) {
    return value.is_number_integer() || value.is_number_unsigned() || value.is_boolean();
}

const std::string* stringAt(const AggregateDeviceDescription& description, const char* key) {
    auto it = description.find(key);
    return it != description.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

struct Machine::Process {
    AudioObjectID id;
    ProcessSpec spec;
};

struct Machine::Device {
    AudioObjectID id;
    DeviceSpec spec;
    std::mutex renderMutex;  // one cycle at a time; taken before the machine's mutex
    bool removed = false;
    std::vector<float> mix;
    Played played;
};

// The buffers an IO block is handed are prepared by the render thread, before the block runs.
struct Machine::IOProc {
    AudioDeviceIOProcID id;
    AudioObjectID device;
    std::shared_ptr<dispatch::DispatchQueue> queue;
    AudioDeviceIOBlock block;
    bool started = false;
    std::vector<float> input;
    std::vector<float> output;
    AudioBuffer inputBuffer{};
    AudioBuffer outputBuffer{};
    AudioBufferList inputList{};
    AudioBufferList outputList{};
    AudioTimeStamp time{};
};

struct Machine::Fault {
    std::function<bool(const CallRecord&)> matches;
    OSStatus status;
    int remaining;  // kAlways: never runs out
};

struct Machine::Clock {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

std::string_view callName(Call call) {
    switch (call) {
        case Call::HasProperty:
            return "AudioObjectHasProperty";
        case Call::IsPropertySettable:
            return "AudioObjectIsPropertySettable";
        case Call::GetPropertyDataSize:
            return "AudioObjectGetPropertyDataSize";
        case Call::GetPropertyData:
            return "AudioObjectGetPropertyData";
        case Call::SetPropertyData:
            return "AudioObjectSetPropertyData";
        case Call::CreateProcessTap:
            return "AudioHardwareCreateProcessTap";
        case Call::DestroyProcessTap:
            return "AudioHardwareDestroyProcessTap";
        case Call::CreateAggregateDevice:
            return "AudioHardwareCreateAggregateDevice";
        case Call::DestroyAggregateDevice:
            return "AudioHardwareDestroyAggregateDevice";
        case Call::CreateIOProcID:
            return "AudioDeviceCreateIOProcIDWithBlock";
        case Call::DestroyIOProcID:
            return "AudioDeviceDestroyIOProcID";
        case Call::DeviceStart:
            return "AudioDeviceStart";
        case Call::DeviceStop:
            return "AudioDeviceStop";
    }
    return "unknown call";
}

Machine::Machine() : cfStringBaseline_(coreaudio::liveCFStringCount()) {}

Machine::~Machine() {
    std::map<AudioObjectID, std::unique_ptr<Clock>> clocks;
    {
        std::lock_guard lock(clocksMutex_);
        clocks.swap(clocks_);
    }
    for (auto& [device, clock] : clocks) {
        {
            std::lock_guard lock(clock->mutex);
            clock->stop = true;
        }
        clock->wake.notify_all();
        clock->thread.join();
    }
    if (installed_) {
        coreaudio::installAudioHardwareBackend(previousBackend_);
        appkit::installProcessDirectory(previousDirectory_);
    }
}

void Machine::install() {
    if (installed_) return;
    previousBackend_ = coreaudio::installAudioHardwareBackend(this);
    previousDirectory_ = appkit::installProcessDirectory(this);
    installed_ = true;
}

// Hot-plug.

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
    processOrder_.push_back(id);
    processByPid_[pid] = id;
    return id;
}

void Machine::removeProcess(pid_t pid) {
    std::lock_guard lock(mutex_);
    executableNames_.erase(pid);
    if (auto app = applicationsByPid_.find(pid); app != applicationsByPid_.end()) {
        if (app->second.bundleIdentifier) {
            auto& pids = applicationPidsByBundleID_[*app->second.bundleIdentifier];
            std::erase(pids, pid);
            if (pids.empty()) applicationPidsByBundleID_.erase(*app->second.bundleIdentifier);
        }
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
    }
}

void Machine::setSource(AudioObjectID process, AudioSource source) {
    std::lock_guard lock(mutex_);
    if (auto it = processes_.find(process); it != processes_.end()) {
        it->second->spec.source = std::move(source);
    }
}

AudioObjectID Machine::addDevice(DeviceSpec spec) {
    std::lock_guard lock(mutex_);
    if (uidTaken(spec.uid)) return kAudioObjectUnknown;
    const AudioObjectID id = nextObjectID_++;
    auto device = std::make_shared<Device>();
    device->id = id;
    device->spec = std::move(spec);
    if (defaultOutput_ == kAudioObjectUnknown && device->spec.outputStreams > 0)
        defaultOutput_ = id;
    devices_[id] = std::move(device);
    deviceOrder_.push_back(id);
    return id;
}

bool Machine::uidTaken(const std::string& uid) const {
    return std::any_of(devices_.begin(), devices_.end(),
                       [&](const auto& entry) { return entry.second->spec.uid == uid; }) ||
           std::any_of(aggregates_.begin(), aggregates_.end(),
                       [&](const auto& entry) { return entry.second.uid == uid; });
}

void Machine::removeDevice(AudioObjectID id) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return;
    it->second->removed = true;
    devices_.erase(it);
    std::erase(deviceOrder_, id);
    if (defaultOutput_ == id) {
        defaultOutput_ = kAudioObjectUnknown;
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
}

AudioObjectID Machine::defaultOutputDevice() const {
    std::lock_guard lock(mutex_);
    return defaultOutput_;
}

// Failures and the call log.

void Machine::failCall(Call call, OSStatus status, int times) {
    failWhen([call](const CallRecord& record) { return record.call == call; }, status, times);
}

void Machine::failWhen(std::function<bool(const CallRecord&)> predicate, OSStatus status,
                       int times) {
    std::lock_guard lock(mutex_);
    faults_.push_back(Fault{std::move(predicate), status, times});
}

void Machine::failPropertyRead(AudioObjectID object, AudioObjectPropertySelector selector,
                               OSStatus status, int times) {
    failWhen(
        [object, selector](const CallRecord& record) {
            return (record.call == Call::GetPropertyData ||
                    record.call == Call::GetPropertyDataSize) &&
                   record.object == object && record.address.mSelector == selector;
        },
        status, times);
}

void Machine::clearFailures() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<CallRecord> Machine::callLog() const {
    std::lock_guard lock(mutex_);
    return callLog_;
}

void Machine::clearCallLog() {
    std::lock_guard lock(mutex_);
    callLog_.clear();
}

void Machine::setCallLogging(bool enabled) {
    std::lock_guard lock(mutex_);
    logging_ = enabled;
}

std::optional<OSStatus> Machine::injectedFault(const CallRecord& record) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->matches(record)) continue;
        OSStatus status = it->status;
        if (it->remaining != kAlways && --it->remaining == 0) faults_.erase(it);
        return status;
    }
    return std::nullopt;
}

OSStatus Machine::finish(CallRecord record, OSStatus status) {
    record.status = status;
    if (logging_) callLog_.push_back(std::move(record));
    return status;
}

// Inspection.

LiveObjects Machine::liveObjects() const {
    std::lock_guard lock(mutex_);
    LiveObjects live;
    for (const auto& [id, tap] : taps_) live.taps.push_back(tap);
    for (const auto& [id, aggregate] : aggregates_) live.aggregates.push_back(aggregate);
    for (const auto& [token, ioProc] : ioProcs_) {
        live.ioProcs.push_back({ioProc->id, ioProc->device, ioProc->started, ioProc->queue});
    }
    auto byID = [](const auto& a, const auto& b) { return a.id < b.id; };
    std::sort(live.taps.begin(), live.taps.end(), byID);
    std::sort(live.aggregates.begin(), live.aggregates.end(), byID);
    live.cfStrings = coreaudio::liveCFStringCount() - cfStringBaseline_;
    return live;
}

bool Machine::isMutedByTap(AudioObjectID process) const {
    std::lock_guard lock(mutex_);
    return mutedByTap(process);
}

bool Machine::mutedByTap(AudioObjectID process) const {
    return std::any_of(taps_.begin(), taps_.end(), [process](const auto& entry) {
        const auto& description = entry.second.description;
        const auto& processes = description.processes();
        return description.muteBehavior() != CATapUnmuted &&
               std::find(processes.begin(), processes.end(), process) != processes.end();
    });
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

// Properties.

OSStatus Machine::readProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               PropertyValue& value) const {
    const auto selector = address.mSelector;
    if (object == kAudioObjectSystemObject) {
        if (selector == kAudioHardwarePropertyProcessObjectList) {
            value = processOrder_;
        } else if (selector == kAudioHardwarePropertyDevices) {
            value = deviceOrder_;
        } else if (selector == kAudioHardwarePropertyDefaultOutputDevice) {
            value = UInt32(defaultOutput_);
        } else {
            return kAudioHardwareUnknownPropertyError;
        }
        return noErr;
    }
    if (auto it = processes_.find(object); it != processes_.end()) {
        const ProcessSpec& spec = it->second->spec;
        if (selector == kAudioProcessPropertyIsRunningOutput) {
            value = UInt32(spec.runningOutput ? 1 : 0);
        } else if (selector == kAudioProcessPropertyPID) {
            value = SInt32(spec.pid);
        } else if (selector == kAudioProcessPropertyBundleID && spec.bundleID) {
            value = *spec.bundleID;
        } else {
            return kAudioHardwareUnknownPropertyError;
        }
        return noErr;
    }
    if (auto it = devices_.find(object); it != devices_.end()) {
        const DeviceSpec& spec = it->second->spec;
        if (selector == kAudioDevicePropertyStreams) {
            UInt32 streams = address.mScope == kAudioObjectPropertyScopeOutput ? spec.outputStreams
                             : address.mScope == kAudioObjectPropertyScopeInput
                                 ? spec.inputStreams
                                 : spec.outputStreams + spec.inputStreams;
            value = std::vector<UInt32>(streams, 0);
        } else if (selector == kAudioDevicePropertyDeviceUID) {
            value = spec.uid;
        } else if (selector == kAudioObjectPropertyName && spec.name) {
            value = *spec.name;
        } else if (selector == kAudioDevicePropertyVolumeScalar &&
                   address.mScope == kAudioObjectPropertyScopeOutput && address.mElement < 3 &&
                   spec.volume[address.mElement]) {
            value = spec.volume[address.mElement]->value;
        } else {
            return kAudioHardwareUnknownPropertyError;
        }
        return noErr;
    }
    if (auto it = aggregates_.find(object); it != aggregates_.end()) {
        if (selector == kAudioDevicePropertyStreams) {
            value =
                std::vector<UInt32>(address.mScope == kAudioObjectPropertyScopeInput ? 0 : 1, 0);
        } else if (selector == kAudioDevicePropertyDeviceUID) {
            value = it->second.uid;
        } else if (selector == kAudioObjectPropertyName) {
            value = it->second.name;
        } else {
            return kAudioHardwareUnknownPropertyError;
        }
        return noErr;
    }
    if (auto it = taps_.find(object); it != taps_.end()) {
        if (selector != kAudioTapPropertyUID) return kAudioHardwareUnknownPropertyError;
        value = it->second.uid;
        return noErr;
    }
    return kAudioHardwareBadObjectError;
}

namespace {

UInt32 sizeOf(const auto& value) {
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, std::string>) {
        return sizeof(CFStringRef);
    } else if constexpr (std::is_same_v<T, std::vector<UInt32>>) {
        return UInt32(value.size() * sizeof(UInt32));
    } else {
        return sizeof(T);
    }
}

}  // namespace

bool Machine::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(Call::HasProperty, object, address);
    if (auto fault = injectedFault(record)) return finish(record, *fault) == noErr;
    PropertyValue value;
    return finish(record, readProperty(object, address, value)) == noErr;
}

OSStatus Machine::isPropertySettable(AudioObjectID object,
                                     const AudioObjectPropertyAddress& address, bool& isSettable) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(Call::IsPropertySettable, object, address);
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    PropertyValue value;
    if (OSStatus status = readProperty(object, address, value); status != noErr) {
        return finish(record, status);
    }
    auto* control = volumeControl(object, address);
    isSettable = control && (*control)->settable;
    return finish(record, noErr);
}

OSStatus Machine::getPropertyDataSize(AudioObjectID object,
                                      const AudioObjectPropertyAddress& address, UInt32& dataSize) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(Call::GetPropertyDataSize, object, address);
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    PropertyValue value;
    if (OSStatus status = readProperty(object, address, value); status != noErr) {
        return finish(record, status);
    }
    dataSize = std::visit([](const auto& v) { return sizeOf(v); }, value);
    return finish(record, noErr);
}

OSStatus Machine::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                  UInt32& ioDataSize, void* outData) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(Call::GetPropertyData, object, address);
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    PropertyValue value;
    if (OSStatus status = readProperty(object, address, value); status != noErr) {
        return finish(record, status);
    }
    OSStatus status = std::visit(
        [&](const auto& v) -> OSStatus {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::vector<UInt32>>) {
                // A list fills what fits and says how much that was.
                const UInt32 count =
                    std::min<UInt32>(UInt32(v.size()), ioDataSize / sizeof(UInt32));
                if (count) std::memcpy(outData, v.data(), count * sizeof(UInt32));
                ioDataSize = count * sizeof(UInt32);
            } else {
                if (ioDataSize < sizeOf(v)) return kAudioHardwareBadPropertySizeError;
                if constexpr (std::is_same_v<T, std::string>) {
                    CFStringRef string = CFStringCreateWithUTF8(v);
                    std::memcpy(outData, &string, sizeof string);
                } else {
                    std::memcpy(outData, &v, sizeof v);
                }
                ioDataSize = sizeOf(v);
            }
            return noErr;
        },
        value);
    return finish(record, status);
}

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

OSStatus Machine::setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                  UInt32 dataSize, const void* data) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(Call::SetPropertyData, object, address);
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    PropertyValue current;
    if (OSStatus status = readProperty(object, address, current); status != noErr) {
        return finish(record, status);
    }
    auto* control = volumeControl(object, address);
    if (!control || !(*control)->settable) {
        return finish(record, kAudioHardwareUnsupportedOperationError);
    }
    if (dataSize != sizeof(Float32)) return finish(record, kAudioHardwareBadPropertySizeError);
    Float32 volume;
    std::memcpy(&volume, data, sizeof volume);
    if (std::isnan(volume)) return finish(record, kAudioHardwareIllegalOperationError);
    (*control)->value = std::clamp(volume, 0.0f, 1.0f);
    return finish(record, noErr);
}

// Taps and aggregate devices.

OSStatus Machine::createProcessTap(const CATapDescription& description, AudioObjectID& tap) {
    std::lock_guard lock(mutex_);
    CallRecord record =
        recordOf(Call::CreateProcessTap, kAudioObjectUnknown, {}, description.name());
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    if (description.processes().empty()) return finish(record, kAudioHardwareIllegalOperationError);
    for (AudioObjectID process : description.processes()) {
        if (!processes_.contains(process)) return finish(record, kAudioHardwareBadObjectError);
    }
    tap = nextObjectID_++;
    taps_.emplace(tap, LiveTap{tap, "SimulatedTap-" + std::to_string(tap), description});
    record.object = tap;
    return finish(record, noErr);
}

OSStatus Machine::destroyProcessTap(AudioObjectID tap) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(Call::DestroyProcessTap, tap);
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    return finish(record, taps_.erase(tap) ? noErr : kAudioHardwareBadObjectError);
}

OSStatus Machine::createAggregateDevice(const AggregateDeviceDescription& description,
                                        AudioObjectID& device) {
    std::lock_guard lock(mutex_);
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
        if (it != description.end() && !isFlag(*it)) {
            return finish(record, kAudioHardwareIllegalOperationError);
        }
    }
    auto deviceWithUID = [this](const std::string& wanted) {
        return std::any_of(devices_.begin(), devices_.end(),
                           [&](const auto& entry) { return entry.second->spec.uid == wanted; });
    };
    // Each list entry is a dictionary with a "uid" naming something that exists.
    auto uidsOf = [&](const char* key, auto exists, std::vector<std::string>& uids) -> OSStatus {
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
    std::string mainDevice = mainUID ? *mainUID : subDevices.empty() ? "" : subDevices.front();
    if (mainDevice.empty() || !deviceWithUID(mainDevice)) {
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
    std::erase(deviceOrder_, device);
    // Its IO procs go with it.
    std::erase_if(ioProcs_, [device](const auto& entry) { return entry.second->device == device; });
    return finish(record, noErr);
}

// IO procs.

OSStatus Machine::createIOProcID(AudioObjectID device,
                                 std::shared_ptr<dispatch::DispatchQueue> queue,
                                 AudioDeviceIOBlock block, AudioDeviceIOProcID& ioProc) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(Call::CreateIOProcID, device);
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    if (!aggregates_.contains(device)) return finish(record, kAudioHardwareBadDeviceError);
    auto proc = std::make_shared<IOProc>();
    const std::uintptr_t token = nextIOProcToken_++;
    proc->id = reinterpret_cast<AudioDeviceIOProcID>(token);
    proc->device = device;
    proc->queue = std::move(queue);
    proc->block = std::move(block);
    ioProcs_[token] = proc;
    ioProc = proc->id;
    return finish(record, noErr);
}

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
    proc->started = started;
    return finish(record, noErr);
}

OSStatus Machine::deviceStart(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    return setStarted(Call::DeviceStart, device, ioProc, true);
}

OSStatus Machine::deviceStop(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    return setStarted(Call::DeviceStop, device, ioProc, false);
}

// Running applications.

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
    for (pid_t pid : it->second) apps.push_back(applicationsByPid_.at(pid));
    return apps;
}

std::optional<std::string> Machine::executableName(pid_t pid) {
    std::lock_guard lock(mutex_);
    auto it = executableNames_.find(pid);
    if (it == executableNames_.end()) return std::nullopt;
    return it->second;
}

// Rendering.

void Machine::mixProcess(const Process& process, std::uint64_t firstFrame, const Device& device,
                         float* out) const {
    const UInt32 frames = device.spec.framesPerCycle;
    const double rate = device.spec.sampleRate;
    std::visit(
        [&](const auto& source) {
            using S = std::decay_t<decltype(source)>;
            if constexpr (std::is_same_v<S, Tone>) {
                for (UInt32 i = 0; i < frames; ++i) {
                    const double t = double(firstFrame + i) / rate;
                    const float v = source.amplitude *
                                    float(std::sin(2.0 * std::numbers::pi * source.frequency * t));
                    out[i * kChannels] += v;
                    out[i * kChannels + 1] += v;
                }
            } else if constexpr (std::is_same_v<S, Noise>) {
                for (UInt32 i = 0; i < frames; ++i) {
                    for (UInt32 c = 0; c < kChannels; ++c) {
                        out[i * kChannels + c] +=
                            source.amplitude * noiseSample(source.seed, firstFrame + i, c);
                    }
                }
            } else if constexpr (std::is_same_v<S, Samples>) {
                const auto& samples = source.interleaved;
                if (samples.empty()) return;
                for (std::uint64_t k = 0; k < std::uint64_t(frames) * kChannels; ++k) {
                    out[k] += samples[(firstFrame * kChannels + k) % samples.size()];
                }
            }
        },
        process.spec.source);
}

bool Machine::renderCycle(AudioObjectID deviceID) {
    std::shared_ptr<Device> device;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(deviceID);
        if (it == devices_.end()) return false;
        device = it->second;
    }
    std::lock_guard render(device->renderMutex);
    std::vector<std::shared_ptr<IOProc>> due;
    const std::size_t samples = std::size_t(device->spec.framesPerCycle) * kChannels;
    const std::uint64_t firstFrame = device->played.cycles * device->spec.framesPerCycle;
    {
        std::lock_guard lock(mutex_);
        if (device->removed) return false;
        device->mix.assign(samples, 0.0f);
        if (defaultOutput_ == deviceID) {
            for (AudioObjectID id : processOrder_) {
                const Process& process = *processes_.at(id);
                if (!process.spec.runningOutput) continue;
                if (!mutedByTap(id)) mixProcess(process, firstFrame, *device, device->mix.data());
            }
        }
        for (const auto& [token, proc] : ioProcs_) {
            const LiveAggregate& aggregate = aggregates_.at(proc->device);
            if (!proc->started || aggregate.mainDeviceUID != device->spec.uid) continue;
            proc->input.assign(samples, 0.0f);
            proc->output.assign(samples, 0.0f);
            for (const auto& [tapID, tap] : taps_) {
                if (std::find(aggregate.tapUIDs.begin(), aggregate.tapUIDs.end(), tap.uid) ==
                    aggregate.tapUIDs.end()) {
                    continue;
                }
                for (AudioObjectID id : tap.description.processes()) {
                    auto process = processes_.find(id);
                    if (process != processes_.end() && process->second->spec.runningOutput) {
                        mixProcess(*process->second, firstFrame, *device, proc->input.data());
                    }
                }
            }
            const UInt32 bytes = UInt32(samples * sizeof(float));
            proc->inputBuffer = {kChannels, bytes, proc->input.data()};
            proc->outputBuffer = {kChannels, bytes, proc->output.data()};
            proc->inputList = {1, &proc->inputBuffer};
            proc->outputList = {1, &proc->outputBuffer};
            proc->time = {double(firstFrame), 0};
            due.push_back(proc);
        }
    }
    for (const auto& proc : due) {
        auto cycle = [&proc] {
            proc->block(&proc->time, &proc->inputList, &proc->time, &proc->outputList, &proc->time);
        };
        if (proc->queue) {
            proc->queue->sync(cycle);
        } else {
            cycle();
        }
    }
    {
        std::lock_guard lock(mutex_);
        for (const auto& proc : due) {
            for (std::size_t k = 0; k < samples; ++k) device->mix[k] += proc->output[k];
        }
        device->played.samples = device->mix;
        device->played.peak = 0.0f;
        for (float sample : device->mix) {
            device->played.peak = std::max(device->played.peak, std::fabs(sample));
        }
        ++device->played.cycles;
    }
    rendered_.notify_all();
    return true;
}

Played Machine::played(AudioObjectID device) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(device);
    return it == devices_.end() ? Played{} : it->second->played;
}

void Machine::startClock(AudioObjectID deviceID) {
    double period;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(deviceID);
        if (it == devices_.end()) return;
        period = it->second->spec.framesPerCycle / it->second->spec.sampleRate;
    }
    std::lock_guard lock(clocksMutex_);
    if (clocks_.contains(deviceID)) return;
    auto clock = std::make_unique<Clock>();
    Clock* raw = clock.get();
    raw->thread = std::thread([this, deviceID, raw, period] {
        const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(period));
        auto next = std::chrono::steady_clock::now();
        while (renderCycle(deviceID)) {
            next += step;
            std::unique_lock wait(raw->mutex);
            if (raw->wake.wait_until(wait, next, [raw] { return raw->stop; })) break;
        }
    });
    clocks_[deviceID] = std::move(clock);
}

void Machine::stopClock(AudioObjectID device) {
    std::unique_ptr<Clock> clock;
    {
        std::lock_guard lock(clocksMutex_);
        auto it = clocks_.find(device);
        if (it == clocks_.end()) return;
        clock = std::move(it->second);
        clocks_.erase(it);
    }
    {
        std::lock_guard lock(clock->mutex);
        clock->stop = true;
    }
    clock->wake.notify_all();
    clock->thread.join();
}

bool Machine::waitForCycles(AudioObjectID device, std::uint64_t cycles,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return rendered_.wait_for(lock, timeout, [&] {
        auto it = devices_.find(device);
        return it != devices_.end() && it->second->played.cycles >= cycles;
    });
}

}  // namespace tavrin::simulator
