/*
 * Turns raw Core Audio property calls into plain values for the controller. The enumerations read
 * a list of object ids from the system object, then query each object in turn and drop those that
 * fail a filter or lack a needed property. The volume functions look up the default output device
 * anew at each call, so they follow a change of default without any stored state. Only this
 * process's own pid and bundle identifier are cached.
 */
#include "engine/AudioProperties.h"

#include <algorithm>
#include <cmath>

#include "engine/AppNaming.h"
#include "platform/appkit/RunningApplication.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessInfo.h"

namespace tavrin {
namespace {

using appkit::RunningApplication;

constexpr AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Asks for the byte size first, then reads that many bytes: 12 bytes make room for three 4-byte
// ids. A failed call and a size below one id both give an empty list, so callers can't tell an
// error from no objects.
std::vector<AudioObjectID> systemObjectList(AudioObjectPropertySelector selector) {
    const auto address = globalAddress(selector);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size) !=
            noErr ||
        size < sizeof(AudioObjectID)) {
        return {};
    }
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID), 0);
    UInt32 bytes = UInt32(ids.size() * sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &bytes,
                                   ids.data()) != noErr) {
        return {};
    }
    return ids;
}

// The main element is the device's overall control; elements 1 and 2 are single channels. Absent
// means that the device has no such control or that the read failed.
std::optional<Float32> deviceVolume(AudioDeviceID device, AudioObjectPropertyElement element) {
    const AudioObjectPropertyAddress address{kAudioDevicePropertyVolumeScalar,
                                             kAudioObjectPropertyScopeOutput, element};
    if (!AudioObjectHasProperty(device, &address)) return std::nullopt;
    Float32 value = 0;
    UInt32 size = sizeof value;
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &value) != noErr) {
        return std::nullopt;
    }
    return value;
}

// Many devices show a volume they don't let anyone change, so having the property isn't enough and
// settability is asked as well. False lets writeMasterVolume go on to the next element.
bool setDeviceVolume(AudioDeviceID device, AudioObjectPropertyElement element, Float32 value) {
    const AudioObjectPropertyAddress address{kAudioDevicePropertyVolumeScalar,
                                             kAudioObjectPropertyScopeOutput, element};
    if (!AudioObjectHasProperty(device, &address)) return false;
    bool settable = false;
    if (AudioObjectIsPropertySettable(device, &address, &settable) != noErr || !settable) {
        return false;
    }
    return AudioObjectSetPropertyData(device, &address, 0, nullptr, sizeof value, &value) == noErr;
}

}  // namespace

std::optional<std::string> executableName(std::int32_t pid) {
    char buffer[1024] = {};
    // proc_name returns the length of the name, so anything below 1 is a failure or an empty name.
    if (proc_name(pid, buffer, sizeof buffer) < 1) return std::nullopt;
    return std::string(buffer);
}

std::optional<std::string> cfStringProp(AudioObjectID object, AudioObjectPropertySelector selector,
                                        AudioObjectPropertyScope scope) {
    const AudioObjectPropertyAddress address{selector, scope, kAudioObjectPropertyElementMain};
    CFStringRef string = nullptr;
    UInt32 size = sizeof string;
    OSStatus status = AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &string);
    if (status != noErr || !string) {
        CFRelease(string);
        return std::nullopt;
    }
    // The text is copied out before the release, after which the reference must not be used.
    std::string text = CFStringGetUTF8(string);
    CFRelease(string);
    return text;
}

std::vector<AudioObjectID> processObjectList() {
    return systemObjectList(kAudioHardwarePropertyProcessObjectList);
}

std::vector<AudioApp> enumerateAudibleApps() {
    std::vector<AudioApp> apps;
    for (AudioObjectID process : processObjectList()) {
        // A process can exit while the list is being walked; its read then fails and it is skipped
        // like a silent one.
        auto running = scalarProp<UInt32>(process, kAudioProcessPropertyIsRunningOutput,
                                          kAudioObjectPropertyScopeGlobal, 0);
        if (!running || *running == 0) continue;
        const std::int32_t pid = scalarProp<std::int32_t>(process, kAudioProcessPropertyPID,
                                                          kAudioObjectPropertyScopeGlobal, 0)
                                     .value_or(0);
        if (pid == ownProcessID()) continue;
        auto bundleID = cfStringProp(process, kAudioProcessPropertyBundleID);
        // The pid test drops only this very process; the identifier test also drops other
        // processes that carry the same bundle identifier. Without an identifier of our own there
        // is nothing to compare.
        if (bundleID && ownBundleID() && *bundleID == *ownBundleID()) continue;

        // Absent for processes that aren't registered as applications, such as daemons. That feeds
        // the system service filter below and leaves processName empty.
        auto app = RunningApplication::runningApplicationWithProcessIdentifier(pid);
        if (AppNaming::isSystemAudioProcess(executableName(pid), bundleID, app.has_value())) {
            continue;
        }
        auto parent = AppNaming::parentBundleID(bundleID);
        const std::optional<std::string> processName =
            app ? app->localizedName : std::optional<std::string>();
        // A helper is shown under its owner's name: for "com.example.player.helper" the parent is
        // "com.example.player", and the name of its first running instance is taken. If the owner
        // isn't running or has no name, the process's own name serves.
        std::optional<std::string> localizedName;
        if (parent) {
            auto parentApps = RunningApplication::runningApplicationsWithBundleIdentifier(*parent);
            if (!parentApps.empty()) localizedName = parentApps.front().localizedName;
        }
        if (!localizedName) localizedName = processName;

        std::string name = AppNaming::friendlyName(bundleID, processName, localizedName);
        // Without a bundle identifier, pid 412 is listed as "pid 412" with no parent. That text
        // then becomes its stableKey, so its settings don't carry over to a restart under another
        // pid. The last argument is true because silent processes were skipped above.
        apps.emplace_back(process, pid, bundleID ? *bundleID : "pid " + std::to_string(pid),
                          std::move(name), std::move(parent), true);
    }
    return apps;
}

bool deviceHasOutputStreams(AudioDeviceID device) {
    const AudioObjectPropertyAddress address{kAudioDevicePropertyStreams,
                                             kAudioObjectPropertyScopeOutput,
                                             kAudioObjectPropertyElementMain};
    UInt32 size = 0;
    // The property is a list of stream ids, so its size alone answers the question; an input-only
    // device gives 0 bytes in the output scope.
    return AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size) == noErr && size > 0;
}

std::vector<AudioOutputDevice> enumerateOutputDevices() {
    std::vector<AudioOutputDevice> devices;
    for (AudioDeviceID device : systemObjectList(kAudioHardwarePropertyDevices)) {
        if (!deviceHasOutputStreams(device)) continue;
        auto uid = cfStringProp(device, kAudioDevicePropertyDeviceUID);
        // The UID is the device's identity and routing target, so a device without a readable one
        // can't be offered.
        if (!uid) continue;
        auto name = cfStringProp(device, kAudioObjectPropertyName);
        if (!name) name = cfStringProp(device, kAudioObjectPropertyName);
        if (!name) name = *uid;
        if (AppNaming::isOwnAggregateDevice(*name)) continue;
        devices.emplace_back(device, std::move(*uid), std::move(*name));
    }
    return devices;
}

std::optional<AudioDeviceID> defaultOutputDeviceID() {
    auto device =
        scalarProp<UInt32>(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice,
                           kAudioObjectPropertyScopeGlobal, 0);
    // With no default device the read can succeed and still give the unknown object.
    if (!device || *device == kAudioObjectUnknown) return std::nullopt;
    return *device;
}

std::optional<std::string> defaultOutputDeviceUID() {
    auto device = defaultOutputDeviceID();
    if (!device) return std::nullopt;
    return cfStringProp(*device, kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal);
}

std::optional<Float32> readMasterVolume() {
    auto device = defaultOutputDeviceID();
    if (!device) return std::nullopt;
    if (auto main = deviceVolume(*device, kAudioObjectPropertyElementMain)) return main;
    auto left = deviceVolume(*device, 1);
    auto right = deviceVolume(*device, 2);
    // Channels at 0.4 and 0.6 read as 0.5. With one channel missing the other is returned, and
    // with both missing the result is absent.
    if (left && right) return (*left + *right) * 0.5f;
    return left ? left : right;
}

bool writeMasterVolume(Float32 volume) {
    auto device = defaultOutputDeviceID();
    if (!device) return false;
    // NaN needs its own test: it compares false with everything, so both std::min and the check
    // below would let it through. Otherwise 1.7 becomes 1 and -0.2 becomes 0.
    Float32 value = std::isnan(volume) ? 1.0f : std::min(volume, 1.0f);
    if (value < 0.0f) value = 0.0f;
    if (setDeviceVolume(*device, kAudioObjectPropertyElementMain, value)) return true;
    // Both writes are made before the results are combined; a short-circuiting || around the calls
    // would leave channel 2 at its old volume whenever channel 1 succeeded.
    const bool left = setDeviceVolume(*device, 1, value);
    const bool right = setDeviceVolume(*device, 2, value);
    return left || right;
}

std::int32_t ownProcessID() {
    static const std::int32_t pid = foundation::ProcessInfo::processInfo().processIdentifier();
    return pid;
}

const std::optional<std::string>& ownBundleID() {
    static const std::optional<std::string> bundleID =
        foundation::Bundle::main().bundleIdentifier();
    return bundleID;
}

}  // namespace tavrin
