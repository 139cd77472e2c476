#pragma once
// The machine's own records of the objects it simulates, shared by its source files.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "simulator/Machine.h"

namespace tavrin::simulator {

inline constexpr UInt32 kChannels = 2;

inline CallRecord recordOf(Call call, AudioObjectID object, AudioObjectPropertyAddress address = {},
                           std::string name = {}) {
    return CallRecord{call, object, address, std::move(name), noErr};
}

struct Machine::Process {
    AudioObjectID id;
    ProcessSpec spec;
};

struct Machine::Device {
    AudioObjectID id;
    DeviceSpec spec;
    std::mutex renderMutex;  // one cycle at a time; taken before the machine's mutex
    bool removed = false;
    std::vector<float> mix;
    Played played;
    std::vector<std::shared_ptr<IOProc>> due;  // the IO procs of the cycle being rendered
};

// The buffers an IO block is handed are prepared by the render thread, before the block runs.
struct Machine::IOProc {
    AudioDeviceIOProcID id;
    AudioObjectID device;
    std::shared_ptr<dispatch::DispatchQueue> queue;
    AudioDeviceIOBlock block;
    bool started = false;
    std::vector<float> input;
    std::vector<float> output;
    AudioBuffer inputBuffer{};
    AudioBuffer outputBuffer{};
    AudioBufferList inputList{};
    AudioBufferList outputList{};
    AudioTimeStamp time{};
};

struct Machine::Fault {
    std::function<bool(const CallRecord&)> matches;
    OSStatus status;
    int remaining;  // kAlways: never runs out
};

struct Machine::Clock {
    bool stop = false;  // these two are guarded by the machine's mutex
    bool sleeps = false;
    std::thread thread;
};

}  // namespace tavrin::simulator
