// The output devices change under controlled applications while the panel is shown, on the virtual
// clock. An unplugged device stops its aggregates, whose taps go on muting their applications: the
// silent polls that follow rebuild the channels. A channel on the system output moves with it.

#include <gtest/gtest.h>

#include <chrono>

#include "support/ModelFixture.h"

namespace tavrin::model {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 120ms;

class OutputDeviceChangeTest : public ModelTest {
  protected:
    OutputDeviceChangeTest() {
        simulator::PermissionStore::shared().setPreflight(0);
        music = addApp(501, "com.example.music", "Music");
        headphones = machine.addDevice({.uid = "hp-uid", .name = "Headphones"});
        model->onAppear();
        runtime.runUntilIdle();  // start-up and the first tick: the channel plays on the speakers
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

    AudioObjectID music = kAudioObjectUnknown;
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
