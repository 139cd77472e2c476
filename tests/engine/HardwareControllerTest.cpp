/*
 * Drives the hardware controller on a simulated machine with a deterministic runtime. Building a
 * channel creates a tap that mutes the application, an aggregate device that joins the tap to an
 * output, and an IO proc that plays the captured audio with gain and mute applied; teardown
 * destroys them in reverse. The tests judge this by the live objects, the order of the logged
 * calls and the frames the device plays. They also make build steps fail and check that the
 * application becomes audible again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <regex>

#include "ControllerFixture.h"
#include "engine/AudioProperties.h"
#include "engine/HardwareController.h"
#include "platform/dispatch/DispatchQueue.h"

namespace tavrin {
namespace {

using simulator::Call;
using testing::ElementsAre;
using testing::IsEmpty;

TEST_F(ControllerTest, BuildsAMutingTapAndAPrivateAggregateOnTheDefaultOutput) {
    build(musicApp(), 1.5f);

    const simulator::LiveObjects live = machine.liveObjects();
    ASSERT_EQ(live.taps.size(), 1u);
    const CATapDescription& tap = live.taps[0].description;
    EXPECT_EQ(tap.processes(), std::vector<AudioObjectID>{music});
    EXPECT_EQ(tap.name(), "TavrinTap-501");
    EXPECT_TRUE(tap.isPrivate());
    // The tap silences the application's own output, so what the device plays comes from the
    // session alone. Without the mute both would be heard together.
    EXPECT_EQ(tap.muteBehavior(), CATapMuted);

    ASSERT_EQ(live.aggregates.size(), 1u);
    const AggregateDeviceDescription& aggregate = live.aggregates[0].description;
    // Collects the keys in order, so an added, missing or reordered key fails the test even if the
    // values checked below are right.
    std::vector<std::string> keys;
    for (const auto& item : aggregate.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("name", "uid", "master", "private", "stacked", "tapautostart",
                                  "subdevices", "taps"));
    EXPECT_EQ(aggregate["name"], "TavrinAgg-501");
    // The UID differs on each build, so only its form can be checked: uppercase hexadecimal groups
    // of 8, 4, 4, 4 and 12 digits.
    EXPECT_TRUE(std::regex_match(aggregate["uid"].get<std::string>(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                            "[0-9A-F]{12}")));
    EXPECT_EQ(aggregate["master"], "speakers-uid");
    EXPECT_EQ(aggregate["private"], 1);
    EXPECT_EQ(aggregate["stacked"], 0);
    EXPECT_EQ(aggregate["tapautostart"], 1);
    EXPECT_EQ(aggregate["subdevices"],
              AggregateDeviceDescription::parse(R"([{"uid":"speakers-uid"}])"));
    // Built from the live tap's own UID, since that entry is what ties the aggregate to the tap.
    const AggregateDeviceDescription taps = AggregateDeviceDescription::array(
        {AggregateDeviceDescription{{"uid", live.taps[0].uid}, {"drift", 1}}});
    EXPECT_EQ(aggregate["taps"], taps);
    ASSERT_EQ(live.ioProcs.size(), 1u);
    EXPECT_TRUE(live.ioProcs[0].started);
    // An assertion, because the next lines dereference the queue.
    ASSERT_NE(live.ioProcs[0].queue, nullptr);
    EXPECT_EQ(live.ioProcs[0].queue->label(), ownBundleID().value() + ".ioproc");
    EXPECT_EQ(live.ioProcs[0].queue->qualityOfService(),
              dispatch::QualityOfService::userInteractive);

    EXPECT_TRUE(machine.isMutedByTap(music));
    EXPECT_TRUE(runtime.run(hw->isControlled(music)));
    // Absent means that the channel follows the default output, even though the aggregate names
    // the device found at build time.
    EXPECT_EQ(runtime.run(hw->outputUID(music)), std::nullopt);
    EXPECT_EQ(runtime.run(hw->controlledAppIDs()), std::vector<std::uint32_t>{music});

    // A rebuild makes a new aggregate with a new UID.
    const std::string firstUID = aggregate["uid"];
    build(musicApp());
    EXPECT_NE(machine.liveObjects().aggregates.at(0).description["uid"], firstUID);
}

TEST_F(ControllerTest, PlaysTheCapturedAudioWithGainAndMuteAndReportsThePeak) {
    build(musicApp(), 1.5f);
    // The source plays 0.5 and -0.25, so a gain of 1.5 gives 0.75 and -0.375.
    EXPECT_EQ(renderFrame(speakers), std::make_pair(0.75f, -0.375f));
    EXPECT_EQ(runtime.run(hw->peaks()), (std::unordered_map<std::uint32_t, float>{{music, kLeft}}));
    // Reading the peaks resets them, as the next line shows, but the metrics still hold 0.5 after
    // the reading above.
    EXPECT_EQ(runtime.run(hw->metrics(music)), (HardwareController::MetricsReading{kLeft, 1, 1}));
    EXPECT_EQ(runtime.run(hw->peaks()).at(music), 0.0f);  // no cycle since the last reading

    runtime.run(hw->setMuted(true, music));
    EXPECT_EQ(renderFrame(speakers), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(runtime.run(hw->peaks()).at(music), kLeft);  // taken before the gain

    runtime.run(hw->setMuted(false, music));
    runtime.run(hw->setGain(3.5f, music));
    // The gain of 3.5 is limited to 2: 0.5 becomes 1.0 and -0.25 becomes -0.5.
    EXPECT_EQ(renderFrame(speakers), std::make_pair(1.0f, -0.5f));
}

// Covers both ways a gain arrives, by build and by setGain. The range is 0 to 2 and NaN becomes 0;
// for example, 3.5 plays the left sample as 0.5 * 2 = 1.0. MixerChannel itself does not clamp, so
// the controller has to.
TEST_F(ControllerTest, EveryGainIsClampedBeforeItReachesTheSession) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float gain;
        float expected;
    };
    for (const Case c :
         {Case{3.5f, 2.0f}, Case{nan, 0.0f}, Case{-1.0f, 0.0f}, Case{0.25f, 0.25f}}) {
        build(musicApp(), c.gain);
        EXPECT_EQ(renderFrame(speakers).first, kLeft * c.expected) << "built with " << c.gain;
        // Moves the gain away from the built value first. Otherwise the check below would pass
        // even if setGain did nothing.
        runtime.run(hw->setGain(1.0f, music));
        runtime.run(hw->setGain(c.gain, music));
        EXPECT_EQ(renderFrame(speakers).first, kLeft * c.expected) << "set to " << c.gain;
    }
}

// The old session must be gone before the new tap is created, so the application never has two
// muting taps at once. The log is cleared between the builds to leave one teardown followed by one
// creation.
TEST_F(ControllerTest, ABuildReplacesTheOldSessionAfterTearingItDown) {
    build(musicApp());
    machine.clearCallLog();
    build(musicApp(), 0.5f);
    EXPECT_THAT(objectCalls(),
                ElementsAre(Call::DeviceStop, Call::DestroyIOProcID, Call::DestroyAggregateDevice,
                            Call::DestroyProcessTap, Call::CreateProcessTap,
                            Call::CreateAggregateDevice, Call::CreateIOProcID, Call::DeviceStart));
    const simulator::LiveObjects live = machine.liveObjects();
    EXPECT_EQ(live.taps.size(), 1u);
    EXPECT_EQ(live.aggregates.size(), 1u);
    EXPECT_EQ(runtime.run(hw->controlledAppIDs()).size(), 1u);
    EXPECT_EQ(runtime.run(hw->metrics(music))->cycles, 0);  // new metrics
}

TEST_F(ControllerTest, SetOutputMovesTheSessionAndRebuildFollowsTheDefault) {
    const AudioObjectID headphones =
        machine.addDevice({.uid = "headphones-uid", .name = "Headphones"});
    build(musicApp(), 1.5f, false);
    // Changes the mute state after the build, so the move has to work on the session's current
    // state and not just on the arguments it was built with.
    runtime.run(hw->setMuted(true, music));
    runtime.run(hw->setOutput("headphones-uid", music));
    EXPECT_EQ(runtime.run(hw->outputUID(music)), "headphones-uid");
    EXPECT_EQ(machine.liveObjects().aggregates.at(0).mainDeviceUID, "headphones-uid");
    runtime.run(hw->setMuted(false, music));
    EXPECT_EQ(renderFrame(headphones), std::make_pair(0.75f, -0.375f));  // gain kept
    // The tap mutes the application wherever it plays, so the speakers stay silent while the
    // session plays on the headphones.
    EXPECT_EQ(renderFrame(speakers), std::make_pair(0.0f, 0.0f));        // still muted there

    // Back to the default output; a rebuild then resolves the current default.
    runtime.run(hw->setOutput(std::nullopt, music));
    // The default changes only after the channel has returned to following it, so the rebuild is
    // what has to pick up the headphones.
    machine.setDefaultOutputDevice(headphones);
    runtime.run(hw->rebuild(music));
    EXPECT_EQ(machine.liveObjects().aggregates.at(0).mainDeviceUID, "headphones-uid");
    // Still absent: the rebuild uses the current default without pinning the channel to it.
    EXPECT_EQ(runtime.run(hw->outputUID(music)), std::nullopt);
}

TEST_F(ControllerTest, OperationsOnAnIdWithoutASessionDoNothing) {
    // Drops the calls logged so far. The check below reads the whole log, not objectCalls(), so
    // even a property read would fail it.
    machine.clearCallLog();
    runtime.run(hw->setGain(0.5f, music));
    runtime.run(hw->setMuted(true, music));
    runtime.run(hw->setOutput("speakers-uid", music));
    runtime.run(hw->rebuild(music));
    EXPECT_EQ(runtime.run(hw->removeChannel(music)), std::nullopt);
    EXPECT_EQ(runtime.run(hw->metrics(music)), std::nullopt);
    EXPECT_THAT(machine.callLog(), IsEmpty());
    EXPECT_EQ(runtime.nextDeadline(), std::nullopt);  // no retry loop
}

// Each step of a build made to fail in turn: the error names the step, the rollback destroys what
// the build had created in its fixed order, and nothing is left behind.
TEST_F(ControllerTest, AFailedBuildThrowsItsStepAndRollsBackEverything) {
    struct Case {
        const char* fault;
        std::function<void(simulator::Machine&)> inject;
        // The expected text carries the status of a failed create or start call, but -1 when the
        // tap UID or the output device cannot be obtained, whatever status the read itself gave.
        std::string error;
        // Expected calls from the first stop or destruction on, newest object first. A step that
        // fails leaves its own object out, except that a refused start is still followed by
        // DeviceStop.
        std::vector<Call> rollback;
    };
    // Cases follow the order of the build, so the expected rollback grows as more objects exist.
    // Where noErr is injected, the call reports success but gives no object; the build must still
    // fail, with OSStatus 0.
    const Case cases[] = {
        {"create tap",
         [](auto& m) { m.failCall(Call::CreateProcessTap, -50); },
         "CreateProcessTap failed (OSStatus -50)",
         {}},
        {"create tap gives no tap",
         [](auto& m) { m.failCall(Call::CreateProcessTap, noErr); },
         "CreateProcessTap failed (OSStatus 0)",
         {}},
        {"tap UID",
         [](auto& m) { m.failWhen(isTapUIDRead, kAudioHardwareUnknownPropertyError); },
         "tap UID failed (OSStatus -1)",
         {Call::DestroyProcessTap}},
        {"no default output",
         [](auto& m) { m.setDefaultOutputDevice(kAudioObjectUnknown); },
         "output device failed (OSStatus -1)",
         {Call::DestroyProcessTap}},
        {"default output unreadable",
         [](auto& m) {
             // Here a default output exists but reading it fails. The error must be the same as
             // when there is none.
             m.failPropertyRead(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice,
                                kAudioHardwareUnspecifiedError);
         },
         "output device failed (OSStatus -1)",
         {Call::DestroyProcessTap}},
        {"create aggregate",
         [](auto& m) { m.failCall(Call::CreateAggregateDevice, -50); },
         "CreateAggregateDevice failed (OSStatus -50)",
         {Call::DestroyProcessTap}},
        {"create aggregate gives none",
         [](auto& m) { m.failCall(Call::CreateAggregateDevice, noErr); },
         "CreateAggregateDevice failed (OSStatus 0)",
         {Call::DestroyProcessTap}},
        {"create IO proc",
         [](auto& m) { m.failCall(Call::CreateIOProcID, -50); },
         "CreateIOProcID failed (OSStatus -50)",
         {Call::DestroyAggregateDevice, Call::DestroyProcessTap}},
        {"create IO proc gives none",
         [](auto& m) { m.failCall(Call::CreateIOProcID, noErr); },
         "CreateIOProcID failed (OSStatus 0)",
         {Call::DestroyAggregateDevice, Call::DestroyProcessTap}},
        {"start",
         [](auto& m) { m.failCall(Call::DeviceStart, kAudioHardwareBadDeviceError); },
         "AudioDeviceStart failed (OSStatus " + std::to_string(kAudioHardwareBadDeviceError) + ")",
         {Call::DeviceStop, Call::DestroyIOProcID, Call::DestroyAggregateDevice,
          Call::DestroyProcessTap}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Kept because one case sets the default output to unknown, which would make the later
        // cases fail at the wrong step.
        const AudioObjectID defaultOutput = machine.defaultOutputDevice();
        c.inject(machine);
        machine.clearCallLog();
        const std::optional<HardwareError> error = buildError(musicApp());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->description(), c.error);
        EXPECT_EQ(cleanUpCalls(), c.rollback);

        // Failures are removed and the default output is put back before the checks, so that they
        // and the next case run on a working machine.
        machine.clearFailures();
        machine.setDefaultOutputDevice(defaultOutput);
        EXPECT_TRUE(machine.liveObjects().empty());
        EXPECT_FALSE(runtime.run(hw->isControlled(music)));
        expectAudible(music);
        EXPECT_EQ(runtime.nextDeadline(), std::nullopt);  // nothing to retry
    }
}

// Setting an output rebuilds the session, and the old one is torn down first. When the new
// aggregate then fails there is nothing to return to, so the application ends up uncontrolled but
// audible.
TEST_F(ControllerTest, AFailedRebuildLeavesTheApplicationWithoutASession) {
    build(musicApp());
    machine.failCall(Call::CreateAggregateDevice, -50);
    EXPECT_THROW(runtime.run(hw->setOutput("speakers-uid", music)), HardwareError);
    EXPECT_FALSE(runtime.run(hw->isControlled(music)));
    machine.clearCallLog();
    // With the session gone this finds nothing to change, and the empty log confirms that it makes
    // no call.
    runtime.run(hw->setGain(0.5f, music));
    EXPECT_THAT(machine.callLog(), IsEmpty());
    EXPECT_TRUE(machine.liveObjects().empty());
    expectAudible(music);
}

TEST_F(ControllerTest, ForwardsListsAndMasterVolume) {
    // A second process that is running no output. Both audible lists below must leave it out and
    // contain just the music process.
    machine.addProcess({.pid = 777,
                        .bundleID = "com.example.quiet",
                        .executableName = "Quiet",
                        .application = simulator::ApplicationRecord{"Quiet", {}},
                        .runningOutput = false});
    const std::vector<AudioApp> apps = runtime.run(hw->audibleApps());
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].objectID(), music);
    EXPECT_EQ(runtime.run(hw->audibleObjectIDs()), std::unordered_set<std::uint32_t>{music});
    EXPECT_EQ(runtime.run(hw->outputDevices()).at(0).uid(), "speakers-uid");
    EXPECT_EQ(runtime.run(hw->masterVolume()), std::nullopt);  // the device has no volume control
    // False reports that the volume could not be set, matching the absent reading above.
    EXPECT_FALSE(runtime.run(hw->setMasterVolume(0.5f)));
}

}  // namespace
}  // namespace tavrin
