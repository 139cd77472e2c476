#pragma once
// Reads and writes of Core Audio properties: the processes that play audio, the output devices,
// the default output device and its master volume. Failures are silent: an unreadable list is
// empty, an unreadable value absent, a refused write false. Called on the hardware controller's
// actor; every call blocks on the hardware.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/AudioApp.h"
#include "engine/AudioOutputDevice.h"
#include "platform/coreaudio/AudioHardware.h"

namespace tavrin {

// The executable name of the process, from the C library's process-name lookup.
std::optional<std::string> executableName(std::int32_t pid);

// A string property on element 0; the retained reference the read hands over is released here.
std::optional<std::string> cfStringProp(
    AudioObjectID object, AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal);

// A fixed-width integer property on element 0, read into a copy of `initial`.
template <std::integral T>
std::optional<T> scalarProp(AudioObjectID object, AudioObjectPropertySelector selector,
                            AudioObjectPropertyScope scope, T initial) {
    const AudioObjectPropertyAddress address{selector, scope, kAudioObjectPropertyElementMain};
    T value = initial;
    UInt32 size = sizeof(T);
    if (AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value) != noErr) {
        return std::nullopt;
    }
    return value;
}

std::vector<AudioObjectID> processObjectList();

// One entry per audio process that plays output, in Core Audio's order, without this
// application's own process and the system's audio services.
std::vector<AudioApp> enumerateAudibleApps();

// The devices with output streams, in Core Audio's order, without this application's own
// aggregate devices.
std::vector<AudioOutputDevice> enumerateOutputDevices();

bool deviceHasOutputStreams(AudioDeviceID device);
std::optional<AudioDeviceID> defaultOutputDeviceID();
std::optional<std::string> defaultOutputDeviceUID();

// The default output device's volume: the main element, else the mean of channels 1 and 2, else
// the one of them that it has.
std::optional<Float32> readMasterVolume();
// Clamps to 0...1 (NaN gives 1) and writes the main element, else both channels 1 and 2; true
// when the device took it.
bool writeMasterVolume(Float32 volume);

// This process's pid and bundle identifier, each taken once per process.
std::int32_t ownProcessID();
const std::optional<std::string>& ownBundleID();

}  // namespace tavrin
