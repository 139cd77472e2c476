#pragma once
// The value types of the Core Audio hardware layer: object ids, property addresses built from
// four-character codes, statuses and the buffer lists handed to IO blocks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using Float32 = float;
using OSStatus = std::int32_t;
using AudioObjectID = UInt32;
using AudioDeviceID = AudioObjectID;
using AudioObjectPropertySelector = UInt32;
using AudioObjectPropertyScope = UInt32;
using AudioObjectPropertyElement = UInt32;

inline constexpr OSStatus noErr = 0;
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

// A four-character code: the first character is the most significant byte.
constexpr UInt32 fourCC(const char (&code)[5]) {
    return (UInt32(static_cast<unsigned char>(code[0])) << 24) |
           (UInt32(static_cast<unsigned char>(code[1])) << 16) |
           (UInt32(static_cast<unsigned char>(code[2])) << 8) |
           UInt32(static_cast<unsigned char>(code[3]));
}

inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCC("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourCC("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourCC("outp");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

// Statuses the hardware returns besides noErr.
inline constexpr OSStatus kAudioHardwareNotRunningError = fourCC("stop");
inline constexpr OSStatus kAudioHardwareUnspecifiedError = fourCC("what");
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = fourCC("who?");
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = fourCC("!siz");
inline constexpr OSStatus kAudioHardwareIllegalOperationError = fourCC("nope");
inline constexpr OSStatus kAudioHardwareBadObjectError = fourCC("!obj");
inline constexpr OSStatus kAudioHardwareBadDeviceError = fourCC("!dev");
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError = fourCC("unop");

// Property selectors.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyProcessObjectList =
    fourCC("prs#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = fourCC("dev#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice =
    fourCC("dOut");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunningOutput = fourCC("piro");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyPID = fourCC("ppid");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyBundleID = fourCC("pbid");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = fourCC("stm#");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourCC("uid ");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourCC("lnam");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeScalar = fourCC("volm");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyUID = fourCC("tuid");

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

// One buffer of interleaved 32-bit float samples.
struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;  // null when the buffer carries no data
};

// A list of buffers; the buffers live wherever whoever hands the list over keeps them.
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer* mBuffers;
};

struct AudioTimeStamp {
    double mSampleTime;
    std::uint64_t mHostTime;
};

// What an IO block calls: the cycle's time stamps, its input and its output.
template <typename Function>
concept IOBlockFunction =
    std::is_invocable_v<Function&, const AudioTimeStamp*, const AudioBufferList*,
                        const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*>;

// Runs on the dispatch queue it was registered with, once per IO cycle of its device. Like a
// block it holds what it captured, and its copies share that. A call is one indirect call with
// the arguments in registers: through a std::function, which passes them by reference and keeps
// the capture behind one more pointer, a 256-sample callback took a tenth longer.
class AudioDeviceIOBlock {
  public:
    AudioDeviceIOBlock() = default;
    AudioDeviceIOBlock(std::nullptr_t) {}
    template <IOBlockFunction Function>
    AudioDeviceIOBlock(Function function)
        : captured_(std::make_shared<Function>(std::move(function))), invoke_(&call<Function>) {}

    void operator()(const AudioTimeStamp* now, const AudioBufferList* inputData,
                    const AudioTimeStamp* inputTime, AudioBufferList* outputData,
                    const AudioTimeStamp* outputTime) const {
        invoke_(captured_.get(), now, inputData, inputTime, outputData, outputTime);
    }
    explicit operator bool() const noexcept { return invoke_ != nullptr; }

  private:
    template <typename Function>
    static void call(void* captured, const AudioTimeStamp* now, const AudioBufferList* inputData,
                     const AudioTimeStamp* inputTime, AudioBufferList* outputData,
                     const AudioTimeStamp* outputTime) {
        (*static_cast<Function*>(captured))(now, inputData, inputTime, outputData, outputTime);
    }

    std::shared_ptr<void> captured_;
    void (*invoke_)(void*, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                    AudioBufferList*, const AudioTimeStamp*) = nullptr;
};

struct AudioDeviceIOProc;  // opaque
using AudioDeviceIOProcID = AudioDeviceIOProc*;
