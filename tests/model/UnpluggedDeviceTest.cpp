// A controlled application's output device is unplugged while the panel is shown: its aggregate
// stops and its tap goes on muting the application. The silent polls that follow rebuild the
// channel, on the virtual clock.

#include <gtest/gtest.h>

#include <chrono>

#include "support/ModelFixture.h"

namespace tavrin::model {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 120ms;

class UnpluggedDeviceTest : public ModelTest {
  protected:
    UnpluggedDeviceTest() {
        simulator::PermissionStore::shared().setPreflight(0);
        music = addApp(501, "com.example.music", "Music");
        headphones = machine.addDevice({.uid = "hp-uid", .name = "Headphones"});
        model->onAppear();
        runtime.runUntilIdle();  // start-up and the first tick: the channel plays on the speakers
        channel = ModelTest::channel("com.example.music");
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

TEST_F(UnpluggedDeviceTest, AChannelWhoseDeviceIsGoneIsHeardOnTheSystemOutputUntilItReturns) {
    model->setGain(50, channel);
    model->setOutput("hp-uid", channel);
    runtime.runUntilIdle();
    ASSERT_EQ(nextLeft(headphones), 0.5f * kLeft);

    machine.removeDevice(headphones);
    EXPECT_EQ(nextLeft(speakers), 0.0f) << "muted by its tap, played nowhere";

    runtime.advance(13 * kTick);  // the 12th poll without a cycle rebuilds, on the missing device
    EXPECT_FALSE(channel->active().get());
    EXPECT_TRUE(machine.liveObjects().empty());
    expectAudible(music);

    runtime.advance(7 * kTick);  // tick 20 reconciles and tries again
    EXPECT_FALSE(channel->active().get());
    EXPECT_EQ(channel->lastError().get(), "CreateAggregateDevice failed (OSStatus " +
                                              std::to_string(kAudioHardwareBadObjectError) + ")");
    EXPECT_EQ(channel->outputUID().get(), "hp-uid");
    EXPECT_TRUE(machine.liveObjects().empty());
    expectAudible(music);

    headphones = machine.addDevice({.uid = "hp-uid", .name = "Headphones"});
    runtime.advance(10 * kTick);  // tick 30
    EXPECT_TRUE(channel->active().get());
    EXPECT_EQ(channel->lastError().get(), std::nullopt);
    EXPECT_EQ(nextLeft(headphones), 0.5f * kLeft);
    EXPECT_EQ(nextLeft(speakers), 0.0f);
}

TEST_F(UnpluggedDeviceTest, AChannelOnTheSystemOutputFollowsTheDefaultToTheNextDevice) {
    model->setGain(50, channel);
    runtime.runUntilIdle();
    ASSERT_EQ(nextLeft(speakers), 0.5f * kLeft);

    machine.removeDevice(speakers);
    ASSERT_EQ(machine.defaultOutputDevice(), headphones);
    EXPECT_EQ(nextLeft(headphones), 0.0f) << "muted by its tap, played nowhere";

    runtime.advance(13 * kTick);
    EXPECT_TRUE(channel->active().get());
    EXPECT_EQ(channel->lastError().get(), std::nullopt);
    EXPECT_EQ(nextLeft(headphones), 0.5f * kLeft);
    const simulator::LiveObjects live = machine.liveObjects();
    EXPECT_EQ(live.taps.size(), 1u);
    ASSERT_EQ(live.aggregates.size(), 1u);
    EXPECT_EQ(live.aggregates[0].mainDeviceUID, "hp-uid");
}

}  // namespace
}  // namespace tavrin::model
