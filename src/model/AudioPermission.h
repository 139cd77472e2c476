#pragma once
// The audio-capture permission, read and requested through the system's permission library, which
// is opened at run time on first use (platform/tcc).

#include <functional>
#include <string_view>

namespace tavrin::model {

enum class AudioCaptureStatus {
    authorized,
    denied,
    undetermined,
    unknown,  // the permission library, or its preflight function, cannot be reached
};

namespace AudioPermission {

// The system's deep link to the audio-capture list of the privacy settings.
inline constexpr std::string_view settingsURLString =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";

// Safe on any thread.
AudioCaptureStatus status();

// Hands a request to the permission library. False: the library cannot take it, and `completion`
// is never called. True: `completion` is called once, during this call or later on another thread.
bool request(std::function<void(bool granted)> completion);

}  // namespace AudioPermission
}  // namespace tavrin::model
