#pragma once
// A simulated machine with one output device and one process that plays a constant stereo frame,
// the deterministic test runtime and a hardware controller on them.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/HardwareController.h"
#include "simulator/Machine.h"
#include "support/TestRuntime.h"

namespace tavrin {

namespace simulator {
inline void PrintTo(Call call, std::ostream* os) {
    *os << callName(call);
}
}  // namespace simulator

inline void PrintTo(const HardwareError& error, std::ostream* os) {
    *os << error.description();
}

class ControllerTest : public testing::Test {
  protected:
    static constexpr float kLeft = 0.5f;
    static constexpr float kRight = -0.25f;

    ControllerTest() {
        machine.install();
        speakers = machine.addDevice({.uid = "speakers-uid", .name = "Speakers"});
        music = addPlayingProcess(501, "com.example.music");
    }

    AudioObjectID addPlayingProcess(pid_t pid, const std::string& bundleID) {
        return machine.addProcess({.pid = pid,
                                   .bundleID = bundleID,
                                   .executableName = bundleID,
                                   .application = simulator::ApplicationRecord{bundleID, {}},
                                   .source = simulator::Samples{{kLeft, kRight}}});
    }

    static AudioApp appOf(AudioObjectID process, pid_t pid) {
        return AudioApp(process, pid, "com.example.app", "App", "com.example.app", true);
    }
    AudioApp musicApp() const { return appOf(music, 501); }

    void build(const AudioApp& app, float gain = 1.0f, bool muted = false,
               std::optional<std::string> outputUID = std::nullopt) {
        runtime.run(hw->addChannel(app, gain, muted, std::move(outputUID)));
    }

    // The error a build throws; absent when it succeeds.
    std::optional<HardwareError> buildError(const AudioApp& app) {
        try {
            build(app);
        } catch (const HardwareError& error) {
            return error;
        }
        return std::nullopt;
    }

    // The first stereo frame the device plays in its next cycle.
    std::pair<float, float> renderFrame(AudioObjectID device) {
        machine.renderCycle(device);
        const simulator::Played played = machine.played(device);
        return {played.samples.at(0), played.samples.at(1)};
    }

    // Audible again: no tap mutes the process and the device plays it unchanged.
    void expectAudible(AudioObjectID process) {
        EXPECT_FALSE(machine.isMutedByTap(process));
        EXPECT_EQ(renderFrame(speakers), std::make_pair(kLeft, kRight));
    }

    // The calls that create, start, stop or destroy something, in order; property reads left out.
    std::vector<simulator::Call> objectCalls() const {
        std::vector<simulator::Call> calls;
        for (const simulator::CallRecord& record : machine.callLog()) {
            switch (record.call) {
                case simulator::Call::HasProperty:
                case simulator::Call::IsPropertySettable:
                case simulator::Call::GetPropertyDataSize:
                case simulator::Call::GetPropertyData:
                case simulator::Call::SetPropertyData:
                    break;
                default:
                    calls.push_back(record.call);
            }
        }
        return calls;
    }

    // The object calls from the first stop or destruction on: a rollback or clean-up.
    std::vector<simulator::Call> cleanUpCalls() const {
        const std::vector<simulator::Call> calls = objectCalls();
        const auto first = std::find_if(calls.begin(), calls.end(), [](simulator::Call call) {
            return call == simulator::Call::DeviceStop ||
                   call == simulator::Call::DestroyIOProcID ||
                   call == simulator::Call::DestroyAggregateDevice ||
                   call == simulator::Call::DestroyProcessTap;
        });
        return {first, calls.end()};
    }

    static bool isTapUIDRead(const simulator::CallRecord& record) {
        return record.call == simulator::Call::GetPropertyData &&
               record.address.mSelector == kAudioTapPropertyUID;
    }

    AudioObjectID tapOf(AudioObjectID process) const {
        for (const simulator::LiveTap& tap : machine.liveObjects().taps) {
            if (tap.description.processes() == std::vector<AudioObjectID>{process}) return tap.id;
        }
        return kAudioObjectUnknown;
    }

    TestRuntime runtime;
    simulator::Machine machine;
    std::shared_ptr<HardwareController> hw = HardwareController::create();
    AudioObjectID speakers = kAudioObjectUnknown;
    AudioObjectID music = kAudioObjectUnknown;
};

}  // namespace tavrin
