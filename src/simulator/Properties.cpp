// Property access over every object the machine holds.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simulator/Machine.h"
#include "simulator/MachineRecords.h"

namespace tavrin::simulator {

// The single place that decides which properties an object has, so the calls below agree on
// existence, size and content. The caller holds the mutex. The value is set only when noErr is
// returned. A known object without the property gives the unknown-property error; an id found in
// no table gives the bad-object error.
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
            // The conversion picks the type held in the value, and that type sets the size callers
            // are told: 4 bytes here, not the 1 of a bool.
            value = UInt32(spec.runningOutput ? 1 : 0);
        } else if (selector == kAudioProcessPropertyPID) {
            value = SInt32(spec.pid);
        } else if (selector == kAudioProcessPropertyBundleID && spec.bundleID) {
            // A process without a bundle identifier lacks the property altogether; it doesn't
            // report an empty string.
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
            // Only the number of entries carries meaning, as the stream ids are all 0. With 2
            // output streams and 1 input stream, the output scope gives 2 entries, the input scope
            // 1 and any other scope 3, which is 12 bytes.
            value = std::vector<UInt32>(streams, 0);
        } else if (selector == kAudioDevicePropertyDeviceUID) {
            value = spec.uid;
        } else if (selector == kAudioObjectPropertyName && spec.name) {
            value = *spec.name;
        } else if (selector == kAudioDevicePropertyVolumeScalar &&
                   address.mScope == kAudioObjectPropertyScopeOutput && address.mElement < 3 &&
                   spec.volume[address.mElement]) {
            // The element was checked to be below 3 before it indexed the volume array, and an
            // element without a control reads as an unknown property.
            value = spec.volume[address.mElement]->value;
        } else {
            return kAudioHardwareUnknownPropertyError;
        }
        return noErr;
    }
    if (auto it = aggregates_.find(object); it != aggregates_.end()) {
        if (selector == kAudioDevicePropertyStreams) {
            // An aggregate shows one stream in every scope except input, where the list is empty
            // and its size 0.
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

// The bytes a caller needs for a value. A string counts as one CFStringRef, whatever its length,
// because callers receive a reference and not the text.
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
    // An injected fault replaces the lookup, here and in the calls below: the object isn't
    // consulted, so a fault can also be set on an object that doesn't exist.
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
    // Reaching this point means the property exists. One without a volume control, such as a name,
    // is reported as not settable and not as an error.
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
    // Written only on success; after a fault or an error the caller's variable is untouched.
    dataSize = std::visit([](const auto& v) { return sizeOf(v); }, value);
    return finish(record, noErr);
}

// On entry ioDataSize is the room in outData, on success the bytes written. Lists are cut to fit,
// while single values need their full size.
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
                // An empty vector's data pointer may be null, and memcpy requires valid pointers
                // even for 0 bytes. With room for 10 bytes and 3 entries, count is 2 and 8 bytes
                // are reported.
                if (count) std::memcpy(outData, v.data(), count * sizeof(UInt32));
                ioDataSize = count * sizeof(UInt32);
            } else {
                // Half a number or reference would be useless, so a short buffer fails and
                // ioDataSize keeps its value. A larger buffer is accepted and the size reduced
                // below.
                if (ioDataSize < sizeOf(v)) return kAudioHardwareBadPropertySizeError;
                if constexpr (std::is_same_v<T, std::string>) {
                    // Each read makes a new string and hands its reference to the caller; nothing
                    // here releases it.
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

// Checks run from the object inwards: the property must exist, be settable, have the right size
// and hold a number. The first failure decides the status, and the stored volume changes only
// after all have passed.
OSStatus Machine::setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                  UInt32 dataSize, const void* data) {
    std::lock_guard lock(mutex_);
    CallRecord record = recordOf(Call::SetPropertyData, object, address);
    if (auto fault = injectedFault(record)) return finish(record, *fault);
    // Read only to learn whether the property exists; the value itself isn't used.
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
    // Tested before the clamp, which would let NaN through because every comparison with it is
    // false. Other values are limited: 1.5 is stored as 1 and -0.2 as 0.
    if (std::isnan(volume)) return finish(record, kAudioHardwareIllegalOperationError);
    (*control)->value = std::clamp(volume, 0.0f, 1.0f);
    return finish(record, noErr);
}

}  // namespace tavrin::simulator
