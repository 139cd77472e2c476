/*
 * Forwards the C-style hardware calls to whichever backend one process-wide atomic pointer holds.
 * A call loads that pointer once, tests it, then tests the pointer arguments it is about to
 * dereference, and passes the rest on unexamined. Where a new value or handle is produced, it
 * lands in a local first and reaches the caller only on noErr. The backend's status is returned
 * unchanged.
 */
#include "platform/coreaudio/AudioHardware.h"

#include <atomic>
#include <utility>

#include "platform/coreaudio/AudioHardwareBackend.h"

using tavrin::coreaudio::AudioHardwareBackend;

namespace {

// Not owning: replacing the pointer deletes nothing. It is constant-initialised, so even a call
// from another static initialiser finds null here.
std::atomic<AudioHardwareBackend*> installedBackend{nullptr};

// The acquire pairs with the release in installAudioHardwareBackend(), so a thread that sees the
// pointer also sees the backend fully constructed. Callers keep the result in a local: a second
// load after the null test could return another backend, or null.
AudioHardwareBackend* backend() {
    return installedBackend.load(std::memory_order_acquire);
}

}  // namespace

namespace tavrin::coreaudio {

// The exchange does not wait for calls in progress: a thread that loaded the old pointer just
// before may still be inside that backend, so end such calls before destroying what is returned.
AudioHardwareBackend* installAudioHardwareBackend(AudioHardwareBackend* backend) {
    return installedBackend.exchange(backend, std::memory_order_acq_rel);
}

}  // namespace tavrin::coreaudio

bool AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address) {
    auto* hardware = backend();
    // A bool has no room for a status, so a missing backend, a null address and an absent property
    // all read as false.
    return hardware && address && hardware->hasProperty(object, *address);
}

OSStatus AudioObjectIsPropertySettable(AudioObjectID object,
                                       const AudioObjectPropertyAddress* address,
                                       bool* outIsSettable) {
    auto* hardware = backend();
    // Tested before the arguments, so a null address with no backend installed yields the
    // not-running error, not the illegal-operation one.
    if (!hardware) return kAudioHardwareNotRunningError;
    if (!address || !outIsSettable) return kAudioHardwareIllegalOperationError;
    bool settable = false;
    OSStatus status = hardware->isPropertySettable(object, *address, settable);
    if (status == noErr) *outIsSettable = settable;
    return status;
}

// The qualifier is dropped here, so the backend cannot answer differently for different
// qualifiers.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        UInt32 /*qualifierDataSize*/, const void* /*qualifierData*/,
                                        UInt32* outDataSize) {
    auto* hardware = backend();
    if (!hardware) return kAudioHardwareNotRunningError;
    if (!address || !outDataSize) return kAudioHardwareIllegalOperationError;
    UInt32 size = 0;
    OSStatus status = hardware->getPropertyDataSize(object, *address, size);
    if (status == noErr) *outDataSize = size;
    return status;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 /*qualifierDataSize*/, const void* /*qualifierData*/,
                                    UInt32* ioDataSize, void* outData) {
    auto* hardware = backend();
    if (!hardware) return kAudioHardwareNotRunningError;
    if (!address || !ioDataSize || !outData) return kAudioHardwareIllegalOperationError;
    // No local in between: the backend works directly on the caller's size and buffer, so leaving
    // them untouched on failure is up to it.
    return hardware->getPropertyData(object, *address, *ioDataSize, outData);
}

OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 /*qualifierDataSize*/, const void* /*qualifierData*/,
                                    UInt32 dataSize, const void* data) {
    auto* hardware = backend();
    if (!hardware) return kAudioHardwareNotRunningError;
    // Null data is refused even with a dataSize of 0; whether the size suits the property is left
    // to the backend.
    if (!address || !data) return kAudioHardwareIllegalOperationError;
    return hardware->setPropertyData(object, *address, dataSize, data);
}

OSStatus AudioHardwareCreateProcessTap(const CATapDescription* description,
                                       AudioObjectID* outTapID) {
    auto* hardware = backend();
    if (!hardware) return kAudioHardwareNotRunningError;
    if (!description || !outTapID) return kAudioHardwareIllegalOperationError;
    AudioObjectID tap = kAudioObjectUnknown;
    OSStatus status = hardware->createProcessTap(*description, tap);
    if (status == noErr) *outTapID = tap;
    return status;
}

OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap) {
    auto* hardware = backend();
    return hardware ? hardware->destroyProcessTap(tap) : kAudioHardwareNotRunningError;
}

OSStatus AudioHardwareCreateAggregateDevice(const AggregateDeviceDescription* description,
                                            AudioObjectID* outDeviceID) {
    auto* hardware = backend();
    if (!hardware) return kAudioHardwareNotRunningError;
    if (!description || !outDeviceID) return kAudioHardwareIllegalOperationError;
    AudioObjectID device = kAudioObjectUnknown;
    OSStatus status = hardware->createAggregateDevice(*description, device);
    if (status == noErr) *outDeviceID = device;
    return status;
}

OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device) {
    auto* hardware = backend();
    return hardware ? hardware->destroyAggregateDevice(device) : kAudioHardwareNotRunningError;
}

OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID, AudioObjectID device,
                                            std::shared_ptr<tavrin::dispatch::DispatchQueue> queue,
                                            AudioDeviceIOBlock block) {
    auto* hardware = backend();
    if (!hardware) return kAudioHardwareNotRunningError;
    // A null queue passes, since it is a valid choice of where the block runs.
    if (!outIOProcID || !block) return kAudioHardwareIllegalOperationError;
    AudioDeviceIOProcID ioProc = nullptr;
    // Both by-value parameters are moved on, so neither may be used after this call.
    OSStatus status = hardware->createIOProcID(device, std::move(queue), std::move(block), ioProc);
    if (status == noErr) *outIOProcID = ioProc;
    return status;
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    auto* hardware = backend();
    return hardware ? hardware->destroyIOProcID(device, ioProc) : kAudioHardwareNotRunningError;
}

// No run state is kept here: repeated starts, or a stop without a start, reach the backend as they
// are.
OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    auto* hardware = backend();
    return hardware ? hardware->deviceStart(device, ioProc) : kAudioHardwareNotRunningError;
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    auto* hardware = backend();
    return hardware ? hardware->deviceStop(device, ioProc) : kAudioHardwareNotRunningError;
}
