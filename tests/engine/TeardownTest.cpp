/*
 * Tests how the controller takes sessions apart, and how it retries when a call fails, on a
 * simulated audio machine with simulated time. A typical test builds a session, arms a failure on
 * the machine, removes the channel and checks the reported result. It then advances the clock by
 * two seconds, so that the retry pass runs, and checks that no objects are left and the
 * application is audible again. An empty nextDeadline shows that the retry loop has ended.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "ControllerFixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using simulator::Call;
using testing::ElementsAre;

// Each object goes before the one it depends on, with the tap last. Tests slice this list by index
// to state how far a teardown came or where it resumed.
const std::vector<Call> kTeardownOrder{Call::DeviceStop, Call::DestroyIOProcID,
                                       Call::DestroyAggregateDevice, Call::DestroyProcessTap};

TEST_F(ControllerTest, TeardownStopsAndDestroysInOrderAndGivesTheSoundBack) {
    build(musicApp());
    // Drops the calls made by the build, so that the log below holds the teardown alone.
    machine.clearCallLog();
    const auto result = runtime.run(hw->removeChannel(music));
    EXPECT_EQ(result, (HardwareTeardownResult{music, {}}));
    EXPECT_EQ(objectCalls(), kTeardownOrder);
    EXPECT_TRUE(machine.liveObjects().empty());
    EXPECT_FALSE(runtime.run(hw->isControlled(music)));
    expectAudible(music);
}

// Each teardown call made to fail in turn: the result names it, the session keeps what is left,
// and the retry loop resumes at the failed call two seconds later.
TEST_F(ControllerTest, AFailedTeardownIsRetriedFromWhereItStopped) {
    // Runs parallel to kTeardownOrder: the same index names the same call, so both must change
    // together.
    const char* texts[] = {"AudioDeviceStop", "AudioDeviceDestroyIOProcID",
                           "AudioHardwareDestroyAggregateDevice", "AudioHardwareDestroyProcessTap"};
    for (std::size_t failing = 0; failing < kTeardownOrder.size(); ++failing) {
        SCOPED_TRACE(texts[failing]);
        build(musicApp());
        machine.clearCallLog();
        machine.failCall(kTeardownOrder[failing], -50);

        const std::string failure = std::string(texts[failing]) + " (OSStatus -50)";
        EXPECT_EQ(runtime.run(hw->removeChannel(music)),
                  (HardwareTeardownResult{music, {failure}}));
        // The failing call is itself logged and nothing follows it: with failing = 2 the log holds
        // stop, IO proc and aggregate, but not the tap.
        EXPECT_EQ(objectCalls(),
                  std::vector<Call>(kTeardownOrder.begin(), kTeardownOrder.begin() + failing + 1));
        EXPECT_TRUE(runtime.run(hw->isControlled(music)));
        EXPECT_TRUE(machine.isMutedByTap(music));  // the tap is the last object to go
        EXPECT_EQ(runtime.run(hw->restorationFailure()),
                  "Audio restoration for " + std::to_string(music) + " is retrying: " + failure);

        // A failed IO proc destruction keeps the IO proc, so the retry stops the device again.
        const std::size_t resumesAt =
            kTeardownOrder[failing] == Call::DestroyIOProcID ? 0 : failing;
        machine.clearCallLog();
        runtime.advance(2s);
        // With failing = 1 all four calls run again; with failing = 2 only the aggregate and the
        // tap are left to destroy.
        EXPECT_EQ(objectCalls(),
                  std::vector<Call>(kTeardownOrder.begin() + resumesAt, kTeardownOrder.end()));
        EXPECT_TRUE(machine.liveObjects().empty());
        EXPECT_FALSE(runtime.run(hw->isControlled(music)));
        EXPECT_EQ(runtime.run(hw->restorationFailure()), std::nullopt);
        EXPECT_EQ(runtime.nextDeadline(), std::nullopt);  // the loop has stopped
        expectAudible(music);
    }
}

TEST_F(ControllerTest, ABuildOverASessionThatCannotBeTornDownFailsAndLeavesItToTheRetries) {
    build(musicApp());
    machine.failCall(Call::DestroyProcessTap, -50);
    // Building over an existing session tears that one down first. Its failure text, which already
    // holds the -50, becomes the step of the error, and the status is -1.
    EXPECT_EQ(buildError(musicApp()),
              HardwareError("AudioHardwareDestroyProcessTap (OSStatus -50)", -1));
    EXPECT_TRUE(runtime.run(hw->isControlled(music)));
    runtime.advance(2s);
    EXPECT_TRUE(machine.liveObjects().empty());
    expectAudible(music);
}

TEST_F(ControllerTest, RemainsOfAFailedRollbackAreRetriedUntilTheApplicationIsAudible) {
    // Both failures are armed before the build: the first makes it fail, the second stops the
    // rollback that follows.
    machine.failCall(Call::DeviceStart, -50);
    machine.failCall(Call::DestroyAggregateDevice, -50);
    // The caller gets the reason the build failed; the rollback's own failure is found through
    // restorationFailure.
    EXPECT_EQ(buildError(musicApp()), HardwareError("AudioDeviceStart", -50));
    // The rollback stopped at the aggregate and never reached the tap, so the application is still
    // silent.
    EXPECT_TRUE(machine.isMutedByTap(music));
    EXPECT_EQ(runtime.run(hw->restorationFailure()),
              "Audio restoration for " + std::to_string(music) +
                  " is retrying: AudioHardwareDestroyAggregateDevice (OSStatus -50)");

    runtime.advance(2s);
    EXPECT_TRUE(machine.liveObjects().empty());
    EXPECT_FALSE(runtime.run(hw->isControlled(music)));
    expectAudible(music);
}

TEST_F(ControllerTest, TeardownAllGoesInAscendingIdOrderAndRecordsTheFirstFailure) {
    const AudioObjectID second = addPlayingProcess(602, "com.example.second");
    const AudioObjectID third = addPlayingProcess(603, "com.example.third");
    ASSERT_LT(music, second);
    ASSERT_LT(second, third);
    // Built in the order third, music, second, so that ascending results cannot come from the
    // order of building.
    build(appOf(third, 603));
    build(musicApp());
    build(appOf(second, 602));

    // Destroying the aggregate fails for the two later sessions, once each.
    std::vector<AudioObjectID> failingAggregates;
    // Picks the aggregates by name, leaving out that of music, to get the object ids the failure
    // must match.
    for (const auto& aggregate : machine.liveObjects().aggregates) {
        if (aggregate.name != "TavrinAgg-501") failingAggregates.push_back(aggregate.id);
    }
    // The limit of 2 is one failure for each of the two aggregates, so the retry pass finds both
    // calls working again.
    machine.failWhen(
        [failingAggregates](const simulator::CallRecord& r) {
            return r.call == Call::DestroyAggregateDevice &&
                   std::find(failingAggregates.begin(), failingAggregates.end(), r.object) !=
                       failingAggregates.end();
        },
        -50, 2);

    const std::string failure = "AudioHardwareDestroyAggregateDevice (OSStatus -50)";
    EXPECT_THAT(
        runtime.run(hw->teardownAll()),
        ElementsAre(HardwareTeardownResult{music, {}}, HardwareTeardownResult{second, {failure}},
                    HardwareTeardownResult{third, {failure}}));
    // Both sessions failed, but the message is about second, the first in id order; the later
    // failure of third does not replace it.
    EXPECT_EQ(runtime.run(hw->restorationFailure()),
              "Audio restoration for " + std::to_string(second) + " is retrying: " + failure);

    runtime.advance(2s);
    EXPECT_TRUE(machine.liveObjects().empty());
    EXPECT_EQ(runtime.run(hw->restorationFailure()), std::nullopt);
    for (AudioObjectID process : {music, second, third})
        EXPECT_FALSE(machine.isMutedByTap(process));
}

// One application's teardown fails, by its removal or by a failed build's rollback, while another
// plays at 150 %: the retry pass tears down only the failed session.
enum class FailedTeardown { removal, rollback };
// Lets GoogleTest print the parameter by name instead of as raw bytes.
void PrintTo(FailedTeardown failed, std::ostream* os) {
    *os << (failed == FailedTeardown::removal ? "removal" : "rollback");
}

class RetryPassTest : public ControllerTest, public testing::WithParamInterface<FailedTeardown> {
  protected:
    // Leaves the application with a session whose teardown has failed once, so that a retry is
    // due. It must have no session yet, as both ways build one. In both, the tap survives and
    // keeps the application muted, which the test asserts before it goes on.
    void failTeardownOf(const AudioApp& app) {
        switch (GetParam()) {
            case FailedTeardown::removal:
                build(app);
                machine.failCall(Call::DestroyProcessTap, -50);
                runtime.run(hw->removeChannel(app.objectID()));
                break;
            case FailedTeardown::rollback:
                machine.failCall(Call::DeviceStart, -50);
                machine.failCall(Call::DestroyAggregateDevice, -50);
                EXPECT_TRUE(buildError(app).has_value());
                break;
        }
    }
};

TEST_P(RetryPassTest, LeavesTheOtherApplicationsUnderControl) {
    // These values are exact in binary and differ between left and right, so a swapped channel
    // would show.
    constexpr float kOtherLeft = 0.125f;
    constexpr float kOtherRight = 0.0625f;
    const AudioObjectID other =
        machine.addProcess({.pid = 602,
                            .bundleID = "com.example.other",
                            .source = simulator::Samples{{kOtherLeft, kOtherRight}}});
    build(musicApp(), 1.5f);
    failTeardownOf(appOf(other, 602));
    ASSERT_TRUE(machine.isMutedByTap(other));
    ASSERT_TRUE(runtime.run(hw->restorationFailure()).has_value());

    runtime.advance(2s);

    EXPECT_FALSE(runtime.run(hw->isControlled(other)));
    EXPECT_FALSE(machine.isMutedByTap(other));
    EXPECT_EQ(runtime.run(hw->restorationFailure()), std::nullopt);
    EXPECT_EQ(runtime.nextDeadline(), std::nullopt);
    EXPECT_TRUE(runtime.run(hw->isControlled(music)));
    EXPECT_TRUE(machine.isMutedByTap(music));
    // The music comes through its IO block at 1.5 times, beside the other application's sound.
    const auto [left, right] = renderFrame(speakers);
    // The other application has lost its tap and is heard directly at its own level, while music
    // still passes through its IO block.
    EXPECT_FLOAT_EQ(left, 1.5f * kLeft + kOtherLeft);
    EXPECT_FLOAT_EQ(right, 1.5f * kRight + kOtherRight);
}

INSTANTIATE_TEST_SUITE_P(FailedTeardowns, RetryPassTest,
                         testing::Values(FailedTeardown::removal, FailedTeardown::rollback),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names.
                             return info.param == FailedTeardown::removal ? "Removal" : "Rollback";
                         });

TEST_F(ControllerTest, TeardownAllWithoutSessionsClearsTheRecordedFailure) {
    EXPECT_TRUE(runtime.run(hw->teardownAll()).empty());
    EXPECT_EQ(runtime.run(hw->restorationFailure()), std::nullopt);
}

TEST_F(ControllerTest, AFailureRecordedWhileTheLoopRunsStartsNoSecondLoop) {
    const AudioObjectID second = addPlayingProcess(602, "com.example.second");
    build(musicApp());
    build(appOf(second, 602));
    const AudioObjectID secondTap = tapOf(second);

    machine.failCall(Call::DestroyProcessTap, -50);  // music, at 0 s: the loop starts
    runtime.run(hw->removeChannel(music));
    runtime.advance(1s);
    // Matches the tap of second alone, so the retry for music does not use up a failure. Of the
    // two failures, one meets the removal at 1 s and the other the pass at 2 s.
    machine.failWhen(
        [secondTap](const simulator::CallRecord& r) {
            return r.call == Call::DestroyProcessTap && r.object == secondTap;
        },
        -50, 2);
    runtime.run(hw->removeChannel(second));  // at 1 s; fails again in the pass at 2 s

    // The clock is now at 2 s: the pass frees music, fails once more on second and keeps the loop
    // going.
    runtime.advance(1s);
    EXPECT_FALSE(runtime.run(hw->isControlled(music)));
    EXPECT_TRUE(runtime.run(hw->isControlled(second)));
    // A second loop started at 1 s would have passed at 3 s.
    runtime.advance(1500ms);
    // At 3.5 s second is still held, so no pass has run since 2 s.
    EXPECT_TRUE(runtime.run(hw->isControlled(second)));
    runtime.advance(500ms);  // the one loop's pass at 4 s
    EXPECT_FALSE(runtime.run(hw->isControlled(second)));
    EXPECT_TRUE(machine.liveObjects().empty());
    EXPECT_EQ(runtime.nextDeadline(), std::nullopt);
}

// The loop clears its field in the same actor step in which it decides to stop, so a failure
// recorded right after a clean pass starts a new loop instead of waiting for the next failure.
TEST_F(ControllerTest, AFailureAfterTheLoopStoppedStartsANewLoop) {
    build(musicApp());
    machine.failCall(Call::DestroyProcessTap, -50);
    runtime.run(hw->removeChannel(music));
    runtime.advance(2s);
    ASSERT_FALSE(runtime.run(hw->isControlled(music)));
    // Makes sure the first loop has really ended; otherwise the second failure would merely join
    // it.
    ASSERT_EQ(runtime.nextDeadline(), std::nullopt);

    build(musicApp());
    machine.failCall(Call::DeviceStop, -50);
    runtime.run(hw->removeChannel(music));
    // A deadline exists again, so the second failure has started a loop of its own.
    ASSERT_TRUE(runtime.nextDeadline().has_value());
    runtime.advance(2s);
    EXPECT_FALSE(runtime.run(hw->isControlled(music)));
    EXPECT_TRUE(machine.liveObjects().empty());
}

TEST_F(ControllerTest, TheRetryLoopDoesNotKeepTheControllerAlive) {
    build(musicApp());
    machine.failCall(Call::DestroyAggregateDevice, -50);
    runtime.run(hw->removeChannel(music));
    const std::weak_ptr<HardwareController> weak = hw;
    hw.reset();
    // The loop is waiting for its next pass at this point, so expiry here proves that it holds no
    // owning reference.
    EXPECT_TRUE(weak.expired());
    machine.clearCallLog();
    runtime.advance(2s);
    // When the wait ends, the loop finds the controller gone, makes no audio call and schedules
    // nothing more.
    EXPECT_TRUE(machine.callLog().empty());
    EXPECT_EQ(runtime.nextDeadline(), std::nullopt);
}

}  // namespace
}  // namespace tavrin
