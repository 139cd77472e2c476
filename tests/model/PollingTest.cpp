// Start-up, the panel's lifecycle, the polling loop, the master volume and output devices that
// change under the channels, on the virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "support/ModelFixture.h"

namespace tavrin::model {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 120ms;

class PollingTest : public ModelTest {
  protected:
    PollingTest() {
        simulator::PermissionStore::shared().setPreflight(0);
        music = addApp(501, "com.example.music", "Music");
    }

    // Shows the panel and runs start-up and the first tick.
    void show() {
        model->onAppear();
        runtime.runUntilIdle();
    }
    void setDeviceVolume(float volume) { runtime.run(hw().setMasterVolume(volume)); }

    AudioObjectID music = kAudioObjectUnknown;
};

TEST_F(PollingTest, TicksRunMetersEveryTimeMasterEveryFifthAndReconciliationEveryTenth) {
    show();
    ASSERT_NE(channel("com.example.music"), nullptr);
    ASSERT_TRUE(channel("com.example.music")->active().get());
    // Start-up and tick 0 each reconcile and read the master volume.
    EXPECT_EQ(processListReads(), 2u);
    EXPECT_EQ(masterReads(), 2u);

    WriteCounter meters(channel("com.example.music")->level());
    for (int tick = 1; tick <= 25; ++tick) {
        SCOPED_TRACE(tick);
        const std::size_t reconciled = processListReads();
        const std::size_t mastered = masterReads();
        const int metered = meters.count();
        machine.renderCycle(speakers);  // sound, so that the channel is not rebuilt as silent
        runtime.advance(kTick);
        EXPECT_EQ(meters.count() - metered, 1);
        EXPECT_EQ(masterReads() - mastered, tick % 5 == 0 ? 1u : 0u);
        EXPECT_EQ(processListReads() - reconciled, tick % 10 == 0 ? 1u : 0u);
    }
    EXPECT_GT(channel("com.example.music")->level().get(), 0.0f);
}

TEST_F(PollingTest, AChannelSilentForTwelvePollsWhileAudibleIsRebuiltOnce) {
    machine.setSource(music, simulator::Silence{});
    show();  // tick 0 is the first silent poll
    const auto music = channel("com.example.music");
    EXPECT_EQ(music->zeroStreak().get(), 1);
    EXPECT_EQ(tapsCreated(), 1u);

    runtime.advance(10 * kTick);  // polls 2 to 11
    EXPECT_EQ(music->zeroStreak().get(), 11);
    EXPECT_EQ(tapsCreated(), 1u);
    runtime.advance(kTick);  // the 12th
    EXPECT_EQ(music->zeroStreak().get(), 0);
    EXPECT_EQ(tapsCreated(), 2u);
    EXPECT_TRUE(music->active().get());

    // One poll with sound in between starts the count again.
    runtime.advance(10 * kTick);
    machine.setSource(this->music, simulator::Samples{{kLeft, kRight}});
    machine.renderCycle(speakers);
    runtime.advance(kTick);
    EXPECT_EQ(music->zeroStreak().get(), 0);
    machine.setSource(this->music, simulator::Silence{});
    machine.renderCycle(speakers);
    runtime.advance(11 * kTick);
    EXPECT_EQ(music->zeroStreak().get(), 11);
    EXPECT_EQ(tapsCreated(), 2u);
}

TEST_F(PollingTest, AFailedRebuildIsShownInactiveAndBuiltAgainByTheNextReconciliation) {
    machine.setSource(music, simulator::Silence{});
    show();
    const auto music = channel("com.example.music");
    machine.failCall(simulator::Call::CreateAggregateDevice, -50);
    runtime.advance(11 * kTick);  // the 12th silent poll rebuilds, and the build fails
    EXPECT_FALSE(music->active().get());
    EXPECT_FALSE(isControlled(this->music));
    EXPECT_EQ(music->lastError().get(), std::nullopt);

    runtime.advance(9 * kTick);  // tick 20 reconciles
    EXPECT_TRUE(music->active().get());
    EXPECT_TRUE(machine.isMutedByTap(this->music));
}

TEST_F(PollingTest, MasterVolumeKeepsADeadBandOfTwoHundredths) {
    struct Step {
        float device;
        double shown;
    };
    const Step steps[] = {
        {0.5f, 0.5},    {0.515f, 0.5}, {0.52f, 0.5}, {0.53f, double(0.53f)},
        {0.51f, 0.53f}, {0.0f, 0.0},   {1.0f, 1.0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.device);
        setDeviceVolume(step.device);
        runtime.run(Access::refreshMaster(*model));
        EXPECT_EQ(model->masterVolume().get(), step.shown);
        EXPECT_TRUE(model->masterSupported().get());
    }

    // A value the device could not take is corrected by the next reading, also one that is
    // not a number (written to the device as full volume).
    model->setMaster(std::nan(""));
    runtime.runUntilIdle();
    runtime.run(Access::refreshMaster(*model));
    EXPECT_EQ(model->masterVolume().get(), 1.0);

    // A default device without a volume control keeps the last value.
    const AudioObjectID plain = machine.addDevice({.uid = "plain-uid", .name = "Plain"});
    machine.setDefaultOutputDevice(plain);
    runtime.run(Access::refreshMaster(*model));
    EXPECT_FALSE(model->masterSupported().get());
    EXPECT_EQ(model->masterVolume().get(), 1.0);
    machine.setDefaultOutputDevice(speakers);
    runtime.run(Access::refreshMaster(*model));
    EXPECT_TRUE(model->masterSupported().get());
}

TEST_F(PollingTest, HidingThePanelStopsPollingButNotTheTaps) {
    show();
    WriteCounter meters(channel("com.example.music")->level());
    model->onDisappear();
    EXPECT_FALSE(Access::pollTask(*model));
    const std::size_t reconciled = processListReads();

    const AudioObjectID radio = addApp(502, "com.example.radio", "Radio");
    runtime.advance(5s);
    EXPECT_EQ(meters.count(), 0);
    EXPECT_EQ(processListReads(), reconciled);
    EXPECT_EQ(channel("com.example.radio"), nullptr);  // no reconciliation while hidden
    EXPECT_TRUE(machine.isMutedByTap(music));
    EXPECT_FALSE(machine.isMutedByTap(radio));

    show();
    EXPECT_NE(channel("com.example.radio"), nullptr);
    EXPECT_TRUE(machine.isMutedByTap(radio));
}

TEST_F(PollingTest, AStartUpThatEndsAfterThePanelWasHiddenStartsNoPolling) {
    model->onAppear();
    model->onDisappear();  // before start-up has run
    runtime.runUntilIdle();
    EXPECT_FALSE(Access::pollTask(*model));
    ASSERT_NE(channel("com.example.music"), nullptr);
    WriteCounter meters(channel("com.example.music")->level());
    runtime.advance(3s);
    EXPECT_EQ(meters.count(), 0);

    // Shown twice in quick succession: one loop remains.
    model->onAppear();
    model->onAppear();
    runtime.runUntilIdle();
    const int started = meters.count();
    machine.renderCycle(speakers);
    runtime.advance(kTick);
    EXPECT_EQ(meters.count() - started, 1);
}

TEST_F(PollingTest, PermissionMonitorRunsEveryFiveSecondsFromTheFirstAppearanceOnly) {
    simulator::PermissionStore::shared().setPreflight(1);  // not granted: every pass writes
    WriteCounter reads(model->permission());
    runtime.advance(12s);
    EXPECT_EQ(reads.count(), 0);

    show();
    EXPECT_EQ(reads.count(), 2);  // the monitor's first pass and start-up
    const concurrency::Task monitor = Access::monitorTask(*model);
    runtime.advance(5s);
    EXPECT_EQ(reads.count(), 3);

    model->onDisappear();
    show();  // start-up reads again; the monitor is not started a second time
    EXPECT_EQ(reads.count(), 4);
    runtime.advance(5s);
    EXPECT_EQ(reads.count(), 5);
    EXPECT_FALSE(Access::monitorTask(*model).isFinished());

    runtime.run(model->teardownForQuit());
    runtime.advance(20s);
    EXPECT_EQ(reads.count(), 5);
    model->onAppear();  // never restarted, also after it was cancelled
    runtime.advance(10s);
    EXPECT_EQ(reads.count(), 6);  // only this start-up's read
}

// The output devices change under controlled applications while the panel is shown. An unplugged
// device stops its aggregates, whose taps go on muting their applications: the silent polls that
// follow rebuild the channels. A channel on the system output moves with it.
class OutputDeviceChangeTest : public PollingTest {
  protected:
    OutputDeviceChangeTest() {
        headphones = machine.addDevice({.uid = "hp-uid", .name = "Headphones"});
        show();  // the channel plays on the speakers
        channel = ModelTest::channel("com.example.music");
    }

    // Each device that is plugged in renders a cycle in each tick, as on its clock.
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            machine.renderCycle(speakers);
            machine.renderCycle(headphones);
            runtime.advance(kTick);
        }
    }

    // What the device plays in its next cycle, left channel.
    float nextLeft(AudioObjectID device) {
        machine.renderCycle(device);
        return machine.played(device).samples.at(0);
    }

    AudioObjectID headphones = kAudioObjectUnknown;
    std::shared_ptr<ChannelState> channel;
};

TEST_F(OutputDeviceChangeTest, AChannelWhoseDeviceIsGoneIsHeardOnTheSystemOutputUntilItReturns) {
    model->setGain(50, channel);
    model->setOutput("hp-uid", channel);
    runtime.runUntilIdle();
    ASSERT_EQ(nextLeft(headphones), 0.5f * kLeft);

    machine.removeDevice(headphones);
    EXPECT_EQ(nextLeft(speakers), 0.0f) << "muted by its tap, played nowhere";

    ticks(13);  // the 12th poll without a cycle rebuilds, on the missing device
    EXPECT_FALSE(channel->active().get());
    EXPECT_TRUE(machine.liveObjects().empty());
    expectAudible(music);

    ticks(7);  // tick 20 reconciles and tries again
    EXPECT_FALSE(channel->active().get());
    EXPECT_EQ(channel->lastError().get(), "CreateAggregateDevice failed (OSStatus " +
                                              std::to_string(kAudioHardwareBadObjectError) + ")");
    EXPECT_EQ(channel->outputUID().get(), "hp-uid");
    EXPECT_TRUE(machine.liveObjects().empty());
    expectAudible(music);

    headphones = machine.addDevice({.uid = "hp-uid", .name = "Headphones"});
    ticks(10);  // tick 30
    EXPECT_TRUE(channel->active().get());
    EXPECT_EQ(channel->lastError().get(), std::nullopt);
    EXPECT_EQ(nextLeft(headphones), 0.5f * kLeft);
    EXPECT_EQ(nextLeft(speakers), 0.0f);
}

TEST_F(OutputDeviceChangeTest, AChannelOnTheSystemOutputFollowsTheDefaultToTheNextDevice) {
    model->setGain(50, channel);
    runtime.runUntilIdle();
    ASSERT_EQ(nextLeft(speakers), 0.5f * kLeft);

    machine.removeDevice(speakers);
    ASSERT_EQ(machine.defaultOutputDevice(), headphones);
    EXPECT_EQ(nextLeft(headphones), 0.0f) << "muted by its tap, played nowhere";

    ticks(13);
    EXPECT_TRUE(channel->active().get());
    EXPECT_EQ(channel->lastError().get(), std::nullopt);
    EXPECT_EQ(nextLeft(headphones), 0.5f * kLeft);
    const simulator::LiveObjects live = machine.liveObjects();
    EXPECT_EQ(live.taps.size(), 1u);
    ASSERT_EQ(live.aggregates.size(), 1u);
    EXPECT_EQ(live.aggregates[0].mainDeviceUID, "hp-uid");
}

TEST_F(OutputDeviceChangeTest, AChannelOnTheSystemOutputMovesWithItAtTheNextReconciliation) {
    const AudioObjectID radio =
        addApp(502, "com.example.radio", "Radio", simulator::Samples{{0.125f, 0.0625f}});
    ticks(10);  // tick 10 reconciles and builds the radio's channel
    const auto radioChannel = ModelTest::channel("com.example.radio");
    ASSERT_TRUE(radioChannel->active().get());
    model->setGain(50, channel);
    model->setOutput("speakers-uid", radioChannel);
    runtime.runUntilIdle();

    machine.setDefaultOutputDevice(headphones);
    ticks(10);  // tick 20
    EXPECT_TRUE(channel->active().get());
    EXPECT_EQ(nextLeft(headphones), 0.5f * kLeft);
    EXPECT_EQ(nextLeft(speakers), 0.125f) << "the radio stays where it was sent";
    EXPECT_TRUE(machine.isMutedByTap(music));
    EXPECT_TRUE(machine.isMutedByTap(radio));
}

}  // namespace
}  // namespace tavrin::model
