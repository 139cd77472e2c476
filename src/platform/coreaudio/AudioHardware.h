#pragma once
// The hardware calls: property access on audio objects, process taps, aggregate devices, IO procs
// and device start/stop. Every call returns noErr or a failure status; out-values are written only
// on success. The calls go to the installed AudioHardwareBackend (the simulated machine on Linux)
// and answer kAudioHardwareNotRunningError while none is installed.

#include <memory>
#include <nlohmann/json.hpp>

#include "platform/coreaudio/CATapDescription.h"
#include "platform/coreaudio/CFString.h"
#include "platform/coreaudio/CoreAudioTypes.h"

namespace tavrin::dispatch {
class DispatchQueue;
}

// An aggregate device's description: a dictionary whose keys keep the order they were written in.
using AggregateDeviceDescription = nlohmann::ordered_json;

inline constexpr const char* kAudioAggregateDeviceNameKey = "name";
inline constexpr const char* kAudioAggregateDeviceUIDKey = "uid";
inline constexpr const char* kAudioAggregateDeviceMainSubDeviceKey = "master";
inline constexpr const char* kAudioAggregateDeviceIsPrivateKey = "private";
inline constexpr const char* kAudioAggregateDeviceIsStackedKey = "stacked";
inline constexpr const char* kAudioAggregateDeviceTapAutoStartKey = "tapautostart";
inline constexpr const char* kAudioAggregateDeviceSubDeviceListKey = "subdevices";
inline constexpr const char* kAudioAggregateDeviceTapListKey = "taps";
inline constexpr const char* kAudioSubDeviceUIDKey = "uid";
inline constexpr const char* kAudioSubTapUIDKey = "uid";
inline constexpr const char* kAudioSubTapDriftCompensationKey = "drift";

bool AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address);

OSStatus AudioObjectIsPropertySettable(AudioObjectID object,
                                       const AudioObjectPropertyAddress* address,
                                       bool* outIsSettable);

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        UInt32 qualifierDataSize, const void* qualifierData,
                                        UInt32* outDataSize);

// ioDataSize holds the size of outData on entry and the size written on return. A string property
// writes a retained CFStringRef that the caller releases.
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize, const void* qualifierData,
                                    UInt32* ioDataSize, void* outData);

OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize, const void* qualifierData,
                                    UInt32 dataSize, const void* data);

OSStatus AudioHardwareCreateProcessTap(const CATapDescription* description,
                                       AudioObjectID* outTapID);
OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap);

OSStatus AudioHardwareCreateAggregateDevice(const AggregateDeviceDescription* description,
                                            AudioObjectID* outDeviceID);
OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device);

// The block runs once per IO cycle of the device, on the queue (on the device's own render thread
// when the queue is null).
OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID, AudioObjectID device,
                                            std::shared_ptr<tavrin::dispatch::DispatchQueue> queue,
                                            AudioDeviceIOBlock block);
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID ioProc);

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID ioProc);
OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID ioProc);
