#pragma once
// The simulated audio machine behind the Core Audio and running-application layers: processes that
// play sound, output devices with their volume controls and clocks, the default output, process
// taps and aggregate devices, IO procs run once per device cycle. Tests drive it by hand
// (renderCycle) and use its hooks: injected failures, the call log, the live objects and what each
// device played.
//
// Thread safety: every member may be called from any thread. The object tables sit behind one
// mutex, which is never held while an IO block runs.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/appkit/RunningApplication.h"
#include "platform/coreaudio/AudioHardwareBackend.h"

namespace tavrin::simulator {

// What a process plays; every source is stereo and a pure function of the device's sample time.
struct Silence {};
struct Tone {
    float frequency = 440.0f;
    float amplitude = 0.5f;
};
struct Noise {
    float amplitude = 0.25f;
    std::uint32_t seed = 1;
};
struct Samples {
    std::vector<float> interleaved;  // left, right, left, right, ...; played in a loop
};
using AudioSource = std::variant<Silence, Tone, Noise, Samples>;

struct ApplicationRecord {
    std::optional<std::string> localizedName{};
    std::optional<std::string> iconPath{};
};

struct ProcessSpec {
    pid_t pid = 0;
    std::optional<std::string> bundleID{};        // absent: the bundle id property cannot be read
    std::optional<std::string> executableName{};  // what proc_name finds for the pid
    std::optional<ApplicationRecord> application{};  // present: a running application for the pid
    AudioSource source = Silence{};
    bool runningOutput = true;
    bool hasAudioObject = true;  // false: a running application that is no audio client
};

struct VolumeControl {
    Float32 value = 1.0f;
    bool settable = true;
};

struct DeviceSpec {
    std::string uid;
    std::optional<std::string> name{};  // absent: the name property cannot be read
    UInt32 outputStreams = 1;           // 0: an input-only device
    UInt32 inputStreams = 0;
    std::array<std::optional<VolumeControl>, 3> volume{};  // elements 0 (main), 1 and 2
    UInt32 framesPerCycle = 512;
    double sampleRate = 48000.0;
};

enum class Call {
    HasProperty,
    IsPropertySettable,
    GetPropertyDataSize,
    GetPropertyData,
    SetPropertyData,
    CreateProcessTap,
    DestroyProcessTap,
    CreateAggregateDevice,
    DestroyAggregateDevice,
    CreateIOProcID,
    DestroyIOProcID,
    DeviceStart,
    DeviceStop,
};
std::string_view callName(Call call);

struct CallRecord {
    Call call;
    AudioObjectID object = kAudioObjectUnknown;  // the object addressed; for a create, the one made
    AudioObjectPropertyAddress address{};        // property calls only
    std::string name;                            // creates: the tap's or the aggregate's name
    OSStatus status = noErr;                     // what the call returned; HasProperty: noErr = yes
};

inline constexpr int kAlways = -1;

struct LiveTap {
    AudioObjectID id;
    std::string uid;
    CATapDescription description;
};

struct LiveAggregate {
    AudioObjectID id;
    std::string uid;
    std::string name;
    std::string mainDeviceUID;
    std::vector<std::string> tapUIDs;
    AggregateDeviceDescription description;
};

struct LiveIOProc {
    AudioDeviceIOProcID id;
    AudioObjectID device;
    bool started;
    std::shared_ptr<dispatch::DispatchQueue>
        queue;  // where its block runs; null: the render thread
};

// Everything the machine created on request of its callers, and the string references they hold.
struct LiveObjects {
    std::vector<LiveTap> taps;
    std::vector<LiveAggregate> aggregates;
    std::vector<LiveIOProc> ioProcs;
    long cfStrings = 0;

    bool empty() const {
        return taps.empty() && aggregates.empty() && ioProcs.empty() && !cfStrings;
    }
};

// A device's last rendered cycle.
struct Played {
    std::vector<float> samples;  // interleaved stereo
    float peak = 0.0f;
    std::uint64_t cycles = 0;  // cycles rendered so far
    // When the cycle handed its buffers over to its IO blocks.
    std::chrono::steady_clock::time_point ioStarted{};
};

class Machine final : public coreaudio::AudioHardwareBackend, public appkit::ProcessDirectory {
  public:
    Machine();
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Makes this machine answer the Core Audio calls and the running-application lookups; the
    // destructor uninstalls it.
    void install();

    // Hot-plug.
    AudioObjectID addProcess(ProcessSpec spec);  // 0 when the spec has no audio object
    void removeProcess(pid_t pid);
    void setRunningOutput(AudioObjectID process, bool running);
    void setSource(AudioObjectID process, AudioSource source);
    // The first device with output becomes the default, and so does the device last chosen as the
    // default when it is plugged in again; 0 when the UID is taken.
    AudioObjectID addDevice(DeviceSpec spec);
    // Unplugs the device; the default moves to the first output device left. An aggregate whose
    // main sub-device it was stops running, as Core Audio's do: its IO procs stop, and their blocks
    // are no longer called once the cycle in progress has ended. Stopping and destroying them and
    // destroying the aggregate succeed, as for any stopped aggregate; starting fails with
    // kAudioHardwareNotRunningError while the device is missing. The aggregate keeps the device's
    // UID, so it can be started again once a device with that UID is plugged in. Its tap is left
    // as it is and goes on muting its process.
    void removeDevice(AudioObjectID device);
    // The user's choice, kept by UID across unplugging; 0: none.
    void setDefaultOutputDevice(AudioObjectID device);
    AudioObjectID defaultOutputDevice() const;

    // Failures: the matching call does nothing and returns the status (noErr included: a create
    // then reports success without an object). times is a count or kAlways.
    void failCall(Call call, OSStatus status, int times = 1);
    void failWhen(std::function<bool(const CallRecord&)> predicate, OSStatus status,
                  int times = kAlways);
    // Fails the reads (data and data size) of one property of one object.
    void failPropertyRead(AudioObjectID object, AudioObjectPropertySelector selector,
                          OSStatus status, int times = kAlways);
    void clearFailures();

    // The calls made so far, in order.
    std::vector<CallRecord> callLog() const;
    void clearCallLog();
    void setCallLogging(bool enabled);

    LiveObjects liveObjects() const;
    bool isMutedByTap(AudioObjectID process) const;
    std::optional<Float32> volume(AudioObjectID device, AudioObjectPropertyElement element) const;

    // Renders one cycle of the output device: mixes every running process that no tap mutes, runs
    // the IO blocks of the started aggregates on it (on their queues, waiting for each) with their
    // taps' audio as input, adds their output and records the result. False for an unknown device.
    bool renderCycle(AudioObjectID device);
    Played played(AudioObjectID device) const;

    // The device renders on a thread of its own, one cycle per period of its clock, until stopped
    // or removed. A device with nothing to play (no process on it that no tap mutes, no started IO
    // proc of an aggregate on it) renders one silent cycle and then sleeps until that changes.
    void startClock(AudioObjectID device);
    void stopClock(AudioObjectID device);
    // Waits until the device has rendered this many cycles in all; false when the timeout passes.
    bool waitForCycles(AudioObjectID device, std::uint64_t cycles,
                       std::chrono::milliseconds timeout) const;
    // True while the device's clock sleeps for want of something to play.
    bool clockSleeps(AudioObjectID device);

    // AudioHardwareBackend.
    bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
    OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                bool& isSettable) override;
    OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 UInt32& dataSize) override;
    OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             UInt32& ioDataSize, void* outData) override;
    OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             UInt32 dataSize, const void* data) override;
    OSStatus createProcessTap(const CATapDescription& description, AudioObjectID& tap) override;
    OSStatus destroyProcessTap(AudioObjectID tap) override;
    OSStatus createAggregateDevice(const AggregateDeviceDescription& description,
                                   AudioObjectID& device) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    OSStatus createIOProcID(AudioObjectID device, std::shared_ptr<dispatch::DispatchQueue> queue,
                            AudioDeviceIOBlock block, AudioDeviceIOProcID& ioProc) override;
    OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID ioProc) override;
    OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID ioProc) override;
    OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID ioProc) override;

    // ProcessDirectory.
    std::optional<appkit::RunningApplication> applicationWithProcessIdentifier(pid_t pid) override;
    std::vector<appkit::RunningApplication> applicationsWithBundleIdentifier(
        const std::string& bundleIdentifier) override;
    std::optional<std::string> executableName(pid_t pid) override;

  private:
    struct Process;
    struct Device;
    struct IOProc;
    struct Fault;
    struct Clock;
    using PropertyValue = std::variant<UInt32, SInt32, Float32, std::string, std::vector<UInt32>>;

    OSStatus readProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                          PropertyValue& value) const;
    bool mutedByTap(AudioObjectID process) const;
    std::optional<OSStatus> injectedFault(const CallRecord& record);
    OSStatus finish(CallRecord record, OSStatus status);
    std::optional<VolumeControl>* volumeControl(AudioObjectID device,
                                                const AudioObjectPropertyAddress& address);
    bool hasDevice(const std::string& uid) const;  // a device, not an aggregate
    bool uidTaken(const std::string& uid) const;
    IOProc* findIOProc(AudioObjectID device, AudioDeviceIOProcID ioProc);
    OSStatus setStarted(Call call, AudioObjectID device, AudioDeviceIOProcID ioProc, bool started);
    void mixProcess(const Process& process, std::uint64_t firstFrame, const Device& device,
                    float* out) const;
    // What a cycle of the device plays; under mutex_.
    bool playsOnItsOwn(const Process& process, const Device& device) const;
    bool runsOn(const IOProc& proc, const Device& device) const;
    bool hasSomethingToPlay(AudioObjectID device) const;
    // renderCycle(), telling whether the cycle mixed a process or ran an IO proc.
    bool render(AudioObjectID device, bool& playedSomething);
    // Wakes the sleeping clocks to look again; call after a change that may give one something to
    // play.
    void wakeIdleClocks() { clockWake_.notify_all(); }
    void stopClockThread(Clock& clock);

    mutable std::mutex mutex_;
    mutable std::condition_variable rendered_;
    AudioObjectID nextObjectID_ = 100;
    std::uintptr_t nextIOProcToken_ = 1;
    AudioObjectID defaultOutput_ = kAudioObjectUnknown;
    std::string chosenDefaultUID_;  // empty: no device was chosen

    std::unordered_map<AudioObjectID, std::unique_ptr<Process>> processes_;
    std::vector<AudioObjectID> processOrder_;
    std::unordered_map<pid_t, appkit::RunningApplication> applicationsByPid_;
    std::unordered_map<std::string, std::vector<pid_t>> applicationPidsByBundleID_;
    std::unordered_map<pid_t, std::string> executableNames_;
    std::unordered_map<pid_t, AudioObjectID> processByPid_;

    std::unordered_map<AudioObjectID, std::shared_ptr<Device>> devices_;
    std::unordered_map<AudioObjectID, LiveAggregate> aggregates_;
    std::vector<AudioObjectID> deviceOrder_;  // devices and aggregates, as Core Audio lists them
    std::unordered_map<AudioObjectID, LiveTap> taps_;
    std::map<std::uintptr_t, std::shared_ptr<IOProc>> ioProcs_;

    std::vector<Fault> faults_;
    std::vector<CallRecord> callLog_;
    bool logging_ = true;
    long cfStringBaseline_ = 0;
    bool installed_ = false;
    coreaudio::AudioHardwareBackend* previousBackend_ = nullptr;
    appkit::ProcessDirectory* previousDirectory_ = nullptr;

    std::mutex clocksMutex_;
    std::map<AudioObjectID, std::unique_ptr<Clock>> clocks_;
    std::condition_variable clockWake_;  // with mutex_
};

}  // namespace tavrin::simulator
