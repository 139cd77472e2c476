#pragma once
// What carries out the hardware calls of AudioHardware.h. The application installs one at start-up
// and tests install their own; the calls take the same arguments, already checked for null.

#include "platform/coreaudio/AudioHardware.h"

namespace tavrin::coreaudio {

class AudioHardwareBackend {
  public:
    virtual ~AudioHardwareBackend() = default;

    virtual bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) = 0;
    virtual OSStatus isPropertySettable(AudioObjectID object,
                                        const AudioObjectPropertyAddress& address,
                                        bool& isSettable) = 0;
    virtual OSStatus getPropertyDataSize(AudioObjectID object,
                                         const AudioObjectPropertyAddress& address,
                                         UInt32& dataSize) = 0;
    virtual OSStatus getPropertyData(AudioObjectID object,
                                     const AudioObjectPropertyAddress& address, UInt32& ioDataSize,
                                     void* outData) = 0;
    virtual OSStatus setPropertyData(AudioObjectID object,
                                     const AudioObjectPropertyAddress& address, UInt32 dataSize,
                                     const void* data) = 0;

    virtual OSStatus createProcessTap(const CATapDescription& description, AudioObjectID& tap) = 0;
    virtual OSStatus destroyProcessTap(AudioObjectID tap) = 0;
    virtual OSStatus createAggregateDevice(const AggregateDeviceDescription& description,
                                           AudioObjectID& device) = 0;
    virtual OSStatus destroyAggregateDevice(AudioObjectID device) = 0;

    virtual OSStatus createIOProcID(AudioObjectID device,
                                    std::shared_ptr<dispatch::DispatchQueue> queue,
                                    AudioDeviceIOBlock block, AudioDeviceIOProcID& ioProc) = 0;
    virtual OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID ioProc) = 0;
    virtual OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID ioProc) = 0;
    virtual OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID ioProc) = 0;
};

// Installs the backend (null uninstalls) and returns the one it replaces. The backend must outlive
// every call made while it is installed.
AudioHardwareBackend* installAudioHardwareBackend(AudioHardwareBackend* backend);

}  // namespace tavrin::coreaudio
