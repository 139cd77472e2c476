/*
 * Runs the controller's capture probe on a simulated machine. The probe taps the playing
 * application for a while and answers true if it heard sound, false if it heard none or a step
 * failed, and absent if nothing was audible to begin with. Tests start it, render device cycles
 * while it waits and then advance the test clock. The call log and the machine's live objects show
 * what was created and in which order it was destroyed. One machine serves all the cases of a
 * loop, so what a case changes has to be undone before the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "ControllerFixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using simulator::Call;
using testing::ElementsAre;

class CaptureProbeTest : public ControllerTest {
  protected:
    // Starts the probe, renders `cycles` device cycles while it waits, then lets its time pass.
    std::optional<bool> probe(int cycles = 3) {
        // Running until idle takes the probe up to its wait, so its objects exist before the
        // cycles below are rendered. Rendering earlier would give it nothing to capture.
        auto pending = runtime.start(hw->probeCapture());
        runtime.runUntilIdle();
        for (int i = 0; i < cycles; ++i) machine.renderCycle(speakers);
        // The result is expected within 600 ms of test time; without this step the probe would
        // stay pending.
        runtime.advance(600ms);
        EXPECT_TRUE(pending.isDone());
        return pending.result();
    }
};

// Holds the probe open in the middle of its wait, so that its tap and aggregate can be inspected
// before the clean-up removes them.
TEST_F(CaptureProbeTest, HearsAPlayingApplicationWhileItStaysAudible) {
    auto pending = runtime.start(hw->probeCapture());
    runtime.runUntilIdle();
    const simulator::LiveObjects live = machine.liveObjects();
    ASSERT_EQ(live.taps.size(), 1u);
    EXPECT_EQ(live.taps[0].description.name(), "TavrinProbe");
    // Unmuted is what keeps the application audible; a channel's tap uses CATapMuted instead.
    EXPECT_EQ(live.taps[0].description.muteBehavior(), CATapUnmuted);
    EXPECT_TRUE(live.taps[0].description.isPrivate());
    ASSERT_EQ(live.aggregates.size(), 1u);
    EXPECT_EQ(live.aggregates[0].description["name"], "TavrinProbeAgg");
    EXPECT_EQ(live.aggregates[0].mainDeviceUID, "speakers-uid");

    // The probe writes nothing to the output, so the device plays the application unchanged.
    EXPECT_EQ(renderFrame(speakers), std::make_pair(kLeft, kRight));
    EXPECT_EQ(renderFrame(speakers), std::make_pair(kLeft, kRight));

    // The actor stays free while the probe waits.
    EXPECT_FALSE(runtime.run(hw->isControlled(music)));
    // Gives the application a channel of its own while the probe's tap is still alive. The probe
    // has to finish without touching that channel's objects.
    build(musicApp());
    EXPECT_FALSE(pending.isDone());

    // Drops the creation calls of both the probe and the channel, so the list below holds just the
    // probe's clean-up.
    machine.clearCallLog();
    runtime.advance(600ms);
    ASSERT_TRUE(pending.isDone());
    EXPECT_EQ(pending.result(), true);
    EXPECT_THAT(objectCalls(), ElementsAre(Call::DeviceStop, Call::DestroyIOProcID,
                                           Call::DestroyAggregateDevice, Call::DestroyProcessTap));
    EXPECT_EQ(machine.liveObjects().taps.size(), 1u);  // only the channel's own
    EXPECT_TRUE(runtime.run(hw->isControlled(music)));
}

// Separates false from absent: false means that something should have been heard but was not,
// absent that there was nothing to listen to.
TEST_F(CaptureProbeTest, SilenceOrNoCycleIsFalseAndNothingAudibleIsAbsent) {
    EXPECT_EQ(probe(0), false);  // no cycle ran

    machine.setSource(music, simulator::Silence{});
    EXPECT_EQ(probe(), false);
    EXPECT_TRUE(machine.liveObjects().empty());

    machine.setRunningOutput(music, false);
    // The two probes above left their calls in the log. Clearing it lets the empty list below
    // prove that this one created no object at all.
    machine.clearCallLog();
    EXPECT_EQ(probe(), std::nullopt);
    EXPECT_TRUE(objectCalls().empty());
}

// Each call of the probe made to fail in turn: false, and what was created is destroyed in order.
TEST_F(CaptureProbeTest, AFailedStepGivesFalseAndDestroysWhatWasCreated) {
    struct Case {
        const char* fault;
        std::function<void(simulator::Machine&)> inject;
        // Expected calls from the first stop or destruction on. After a refused start there is no
        // DeviceStop here, whereas the rollback of a channel build does include one.
        std::vector<Call> cleanUp;
    };
    // Injecting noErr makes the call report success without giving an object, which has to count
    // as a failure too.
    const Case cases[] = {
        {"create tap", [](auto& m) { m.failCall(Call::CreateProcessTap, -50); }, {}},
        {"create tap gives none", [](auto& m) { m.failCall(Call::CreateProcessTap, noErr); }, {}},
        {"tap UID", [](auto& m) { m.failWhen(isTapUIDRead, -50); }, {Call::DestroyProcessTap}},
        {"no default output",
         [](auto& m) { m.setDefaultOutputDevice(kAudioObjectUnknown); },
         {Call::DestroyProcessTap}},
        {"create aggregate",
         [](auto& m) { m.failCall(Call::CreateAggregateDevice, -50); },
         {Call::DestroyProcessTap}},
        {"create IO proc",
         [](auto& m) { m.failCall(Call::CreateIOProcID, -50); },
         {Call::DestroyAggregateDevice, Call::DestroyProcessTap}},
        {"start",
         [](auto& m) { m.failCall(Call::DeviceStart, -50); },
         {Call::DestroyIOProcID, Call::DestroyAggregateDevice, Call::DestroyProcessTap}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // One case removes the default output, so the value is kept here and put back after the
        // probe.
        const AudioObjectID defaultOutput = machine.defaultOutputDevice();
        c.inject(machine);
        machine.clearCallLog();
        EXPECT_EQ(probe(), false);
        EXPECT_EQ(cleanUpCalls(), c.cleanUp);
        machine.clearFailures();
        machine.setDefaultOutputDevice(defaultOutput);
        EXPECT_TRUE(machine.liveObjects().empty());
        expectAudible(music);
    }
}

TEST_F(CaptureProbeTest, AFailingCleanUpCallDoesNotStopTheOthers) {
    for (Call failing : {Call::DeviceStop, Call::DestroyIOProcID, Call::DestroyAggregateDevice}) {
        SCOPED_TRACE(simulator::callName(failing));
        // Fails one clean-up call per round. DestroyProcessTap is left out because the checks
        // below need the tap gone.
        machine.failCall(failing, -50);
        machine.clearCallLog();
        EXPECT_EQ(probe(), true);
        const std::vector<Call> calls = objectCalls();
        // Guards the iterator arithmetic below, which would leave the vector if fewer than four
        // calls were logged.
        ASSERT_GE(calls.size(), 4u);
        // Compares just the last four calls, as the creation calls come before them in the same
        // log.
        EXPECT_THAT(std::vector<Call>(calls.end() - 4, calls.end()),
                    ElementsAre(Call::DeviceStop, Call::DestroyIOProcID,
                                Call::DestroyAggregateDevice, Call::DestroyProcessTap));
        EXPECT_TRUE(machine.liveObjects().taps.empty());
        EXPECT_FALSE(machine.isMutedByTap(music));
    }
    EXPECT_EQ(runtime.run(hw->restorationFailure()), std::nullopt);  // the probe reports nothing
}

// Nothing else would ever destroy what the clean-up leaves: the restoration retries do, and
// report nothing, since the probe muted nobody.
TEST_F(CaptureProbeTest, WhatTheCleanUpCannotDestroyIsDestroyedByTheRetries) {
    struct Case {
        const char* fault;
        std::vector<Call> failing;
        // The answer must not depend on the clean-up: it stays true when only a destruction fails,
        // and is false in the last case because the start failed.
        std::optional<bool> heard;
    };
    const Case cases[] = {
        {"tap", {Call::DestroyProcessTap}, true},
        {"aggregate", {Call::DestroyAggregateDevice}, true},
        {"IO proc and aggregate", {Call::DestroyIOProcID, Call::DestroyAggregateDevice}, true},
        {"tap after a failed start", {Call::DeviceStart, Call::DestroyProcessTap}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        for (Call call : c.failing) machine.failCall(call, -50);
        EXPECT_EQ(probe(), c.heard);
        // Proves that the clean-up really left something behind; otherwise the check after the
        // retries would pass without testing them.
        ASSERT_FALSE(machine.liveObjects().empty());

        // Gives the retry loop time to run. The failures are not cleared first, so they have to be
        // used up by then.
        runtime.advance(2s);
        EXPECT_TRUE(machine.liveObjects().empty());
        EXPECT_EQ(runtime.nextDeadline(), std::nullopt);  // the loop has stopped
        EXPECT_EQ(runtime.run(hw->restorationFailure()), std::nullopt);
        expectAudible(music);
    }
}

}  // namespace
}  // namespace tavrin
