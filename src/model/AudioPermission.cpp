/*
 * Reads the audio-capture permission and forwards requests for it through TCC functions looked up
 * at each call, so an unreachable library gives unknown or false.
 */
#include "model/AudioPermission.h"

#include <utility>

#include "platform/tcc/PermissionLibrary.h"

namespace tavrin::model::AudioPermission {

namespace {

constexpr std::string_view kService = "kTCCServiceAudioCapture";

}  // namespace

AudioCaptureStatus status() {
    auto preflight = tcc::preflightFunction();
    if (!preflight) return AudioCaptureStatus::unknown;
    CFStringRef service = CFStringCreateWithUTF8(kService);
    const int result = preflight(service, nullptr);
    CFRelease(service);
    // Every answer but 0 and 1 counts as undetermined, which the view model treats as a withdrawal
    // of a held grant, just like denied.
    switch (result) {
        case 0:
            return AudioCaptureStatus::authorized;
        case 1:
            return AudioCaptureStatus::denied;
        default:
            return AudioCaptureStatus::undetermined;
    }
}

bool request(std::function<void(bool granted)> completion) {
    auto requestAccess = tcc::requestFunction();
    if (!requestAccess) return false;
    TCCAccessBlock* block = tcc::makeBlock(std::move(completion));
    CFStringRef service = CFStringCreateWithUTF8(kService);
    requestAccess(service, nullptr, block);
    CFRelease(service);
    block->release(block);
    return true;
}

}  // namespace tavrin::model::AudioPermission
