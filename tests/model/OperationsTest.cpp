// The user's channel and master operations and the quit teardown.

#include <gtest/gtest.h>

#include "engine/MixerMath.h"
#include "support/ModelFixture.h"
#include "support/CountingExecutor.h"

namespace tavrin::model {
namespace {

// Each test starts with permission granted and the music under control on the speakers. The grant
// has to precede the reconciliation, because without it a pass lists channels but builds no taps.
class OperationsTest : public ModelTest {
  protected:
    OperationsTest() {
        headphones = machine.addDevice({.uid = "hp-uid", .name = "Headphones"});
        grant();
        music = addApp(501, "com.example.music", "Music");
        reconcile();
    }

    // Looks the channel up anew at each call, so it also finds the object that replaces a
    // dismissed one.
    std::shared_ptr<ChannelState> musicChannel() { return channel("com.example.music"); }
    float renderedLeft(AudioObjectID device) {
        // Each call plays one more cycle, so the value reflects the engine's state now and not
        // that of an earlier cycle.
        machine.renderCycle(device);
        return machine.played(device).samples.at(0);
    }
    // The main-actor jobs that `operations` hands out before anything runs.
    int tasksStartedBy(const std::function<void()>& operations) {
        // The counting executor wraps the real one and is installed only while the operations run.
        // The count therefore covers what they hand out themselves, not the jobs that follow once
        // the runtime runs.
        auto main = concurrency::mainExecutor().shared_from_this();
        auto counting = std::make_shared<CountingExecutor>(main);
        concurrency::setMainExecutor(counting);
        operations();
        concurrency::setMainExecutor(main);
        return int(counting->count());
    }

    AudioObjectID headphones = kAudioObjectUnknown;
    AudioObjectID music = kAudioObjectUnknown;
};

TEST_F(OperationsTest, GainIsStoredUnclampedAndReachesTheEngineClamped) {
    struct Case {
        int percent;
        float gain;
    };
    // The engine's range is 0 to 2: 250 percent plays at 2.0 and -10 at 0.0, while the channel and
    // the remembered setting keep 250 and -10.
    for (const Case c : {Case{150, 1.5f}, Case{250, 2.0f}, Case{-10, 0.0f}, Case{100, 1.0f}}) {
        SCOPED_TRACE(c.percent);
        model->setGain(c.percent, musicChannel());
        EXPECT_EQ(musicChannel()->gainPercent().get(), c.percent);
        // Checked before the runtime runs: the model and its remembered settings change within the
        // call, and only the engine's part is deferred.
        EXPECT_EQ(Access::remembered(*model, "com.example.music"),
                  (Access::RememberedSetting{c.percent, false}));
        runtime.runUntilIdle();
        EXPECT_EQ(renderedLeft(speakers), c.gain * kLeft);
    }
}

TEST_F(OperationsTest, EverySliderWriteIsOneEngineCallAndTheLastOneWins) {
    // The writes run from 0 to 199 and are not merged, so 200 tasks are expected. They must reach
    // the engine in order, or a gain other than 199 percent would remain.
    const int tasks = tasksStartedBy([&] {
        for (int percent = 0; percent < 200; ++percent) model->setGain(percent, musicChannel());
    });
    EXPECT_EQ(tasks, 200);
    runtime.runUntilIdle();
    EXPECT_EQ(renderedLeft(speakers), MixerMath::percentToGain(199) * kLeft);

    // This channel is inactive and was never in the model's list. The operations still change its
    // own fields but have no session to address, so they start no task.
    const auto idle = std::make_shared<ChannelState>(AudioApp(9, 9, "x", "X", std::nullopt, true),
                                                     false, std::nullopt);
    EXPECT_EQ(tasksStartedBy([&] {
                  model->setGain(50, idle);
                  model->toggleMute(idle);
                  model->setOutput("hp-uid", idle);
              }),
              0);
    EXPECT_EQ(idle->gainPercent().get(), 50);
    EXPECT_TRUE(idle->muted().get());
}

TEST_F(OperationsTest, MuteTogglesInTheModelTheRememberedSettingsAndTheEngine) {
    model->toggleMute(musicChannel());
    EXPECT_TRUE(musicChannel()->muted().get());
    runtime.runUntilIdle();
    EXPECT_EQ(renderedLeft(speakers), 0.0f);
    model->toggleMute(musicChannel());
    // The second toggle stores the unmuted state again and leaves the remembered gain at 100.
    EXPECT_EQ(Access::remembered(*model, "com.example.music"),
              (Access::RememberedSetting{100, false}));
    runtime.runUntilIdle();
    EXPECT_EQ(renderedLeft(speakers), kLeft);
}

TEST_F(OperationsTest, DismissRemovesTheChannelItsSettingsAndItsSession) {
    model->setGain(150, musicChannel());
    const std::string status = model->status().get();
    model->dismissChannel(musicChannel());
    EXPECT_TRUE(channels().empty());
    // If the setting survived the dismissal, the channel rebuilt below would come back at 150
    // percent.
    EXPECT_EQ(Access::remembered(*model, "com.example.music"), std::nullopt);
    EXPECT_EQ(model->status().get(), status);
    runtime.runUntilIdle();
    expectAudible(music);

    // Still playing: back at the next pass with the defaults.
    reconcile();
    ASSERT_NE(musicChannel(), nullptr);
    EXPECT_EQ(musicChannel()->gainPercent().get(), 100);
    EXPECT_TRUE(musicChannel()->active().get());
}

TEST_F(OperationsTest, ReroutingMovesTheSessionAndShowsItsFailureUntilABuildSucceeds) {
    model->setOutput("hp-uid", musicChannel());
    runtime.runUntilIdle();
    EXPECT_EQ(renderedLeft(headphones), kLeft);
    // Silence here shows two things: the tap still mutes the music's direct sound, and the session
    // no longer plays on the speakers.
    EXPECT_EQ(renderedLeft(speakers), 0.0f);
    EXPECT_EQ(musicChannel()->lastError().get(), std::nullopt);

    // Only the next creation fails, so the reconciliation further down can succeed with the same
    // route.
    machine.failCall(simulator::Call::CreateAggregateDevice, -50);
    model->setOutput(std::nullopt, musicChannel());
    runtime.runUntilIdle();
    // The chosen route is kept although its build failed, which lets the next pass try it again.
    EXPECT_EQ(musicChannel()->outputUID().get(), std::nullopt);
    EXPECT_EQ(musicChannel()->lastError().get(), "CreateAggregateDevice failed (OSStatus -50)");
    // The failed rebuild left no session: not shown in control.
    EXPECT_FALSE(musicChannel()->active().get());
    EXPECT_FALSE(isControlled(music));

    reconcile();
    EXPECT_TRUE(musicChannel()->active().get());
    EXPECT_EQ(musicChannel()->lastError().get(), std::nullopt);
    EXPECT_EQ(renderedLeft(speakers), kLeft);
}

TEST_F(OperationsTest, OutputNamesComeFromTheFetchedDeviceList) {
    // "Device" stands in for a UID that is not in the fetched list, whether the list is still
    // empty or the device is gone. No UID at all means the system output and needs no list.
    EXPECT_EQ(model->outputName("speakers-uid"), "Device");  // not fetched yet
    model->onAppear();
    runtime.runUntilIdle();
    // Hiding the panel keeps the fetched list, so names still resolve.
    model->onDisappear();
    EXPECT_EQ(model->outputName(std::nullopt), "System Output");
    EXPECT_EQ(model->outputName("speakers-uid"), "Speakers");
    EXPECT_EQ(model->outputName("hp-uid"), "Headphones");
    EXPECT_EQ(model->outputName("gone-uid"), "Device");
}

TEST_F(OperationsTest, MasterIsStoredAsGivenAndWrittenClamped) {
    model->setMaster(1.5);
    EXPECT_EQ(model->masterVolume().get(), 1.5);
    runtime.runUntilIdle();
    EXPECT_EQ(machine.volume(speakers, 0), 1.0f);
    model->setMaster(0.25);
    runtime.runUntilIdle();
    EXPECT_EQ(machine.volume(speakers, 0), 0.25f);
}

TEST_F(OperationsTest, ResetAndEverythingToSystemOutputCoverEveryChannel) {
    const AudioObjectID radio = addApp(502, "com.example.radio", "Radio");
    reconcile();
    for (const auto& channel : channels()) {
        model->setGain(150, channel);
        model->toggleMute(channel);
        model->setOutput("hp-uid", channel);
    }
    runtime.runUntilIdle();
    // Both channels are muted by now, so the headphones are silent in spite of the 150 percent
    // gains.
    EXPECT_EQ(renderedLeft(headphones), 0.0f);

    EXPECT_EQ(tasksStartedBy([&] { model->resetAllVolumes(); }), 4);  // a gain and a mute each
    for (const auto& channel : channels()) {
        EXPECT_EQ(channel->gainPercent().get(), 100);
        EXPECT_FALSE(channel->muted().get());
        // A reset covers gain and mute only; the routes stay on the headphones.
        EXPECT_EQ(channel->outputUID().get(), "hp-uid");
    }
    EXPECT_EQ(Access::remembered(*model, "com.example.radio"),
              (Access::RememberedSetting{100, false}));
    runtime.runUntilIdle();
    EXPECT_EQ(renderedLeft(headphones), 2 * kLeft);  // both, at 100 percent

    machine.setRunningOutput(radio, false);
    reconcile();
    reconcile();  // radio idle, inactive, still routed to the headphones
    ASSERT_FALSE(channel("com.example.radio")->active().get());
    // The radio has no session to move, yet its stored route must change too, or it would return
    // to the headphones when it plays again.
    model->everythingToSystemOutput();
    runtime.runUntilIdle();
    EXPECT_EQ(musicChannel()->outputUID().get(), std::nullopt);
    EXPECT_EQ(channel("com.example.radio")->outputUID().get(), std::nullopt);
    // Only the music is heard, since the radio is not running.
    EXPECT_EQ(renderedLeft(speakers), kLeft);
    EXPECT_EQ(renderedLeft(headphones), 0.0f);
}

// A change made at once after a reset reaches the engine after the reset's own calls.
TEST_F(OperationsTest, AChangeRightAfterAResetIsWhatTheEngineHolds) {
    model->setGain(150, musicChannel());
    runtime.runUntilIdle();
    model->resetAllVolumes();
    // The reset has just queued an unmute for the engine. If this mute overtook it, the channel
    // would show muted while the speakers played.
    model->toggleMute(musicChannel());
    runtime.runUntilIdle();
    ASSERT_TRUE(musicChannel()->muted().get());
    EXPECT_EQ(renderedLeft(speakers), 0.0f);
}

TEST_F(OperationsTest, QuitRestoresEveryProcess) {
    addApp(502, "com.example.radio", "Radio");
    addApp(503, "com.example.video", "Video");
    reconcile();
    ASSERT_EQ(sessions().size(), 3u);
    runtime.run(model->teardownForQuit());
    EXPECT_TRUE(sessions().empty());
    EXPECT_TRUE(machine.liveObjects().empty());
    machine.renderCycle(speakers);
    // With no tap left, the three applications play directly and their left samples add up.
    EXPECT_EQ(machine.played(speakers).samples.at(0), 3 * kLeft);
}

// Quit begins while builds, reroutes, a rebuild and reconciliations are still on their way.
TEST_F(OperationsTest, NoSessionOutlivesTheQuitWhateverIsInFlight) {
    // These four have no channels yet, so the pass started below has sessions to build when the
    // quit arrives.
    for (int i = 0; i < 4; ++i) addApp(600 + i, "com.example.app" + std::to_string(i), "App");
    model->onAppear();                                     // a start-up that will reconcile
    auto pass = runtime.start(Access::reconcile(*model));  // builds for four new channels
    model->setOutput("hp-uid", musicChannel());            // a reroute
    model->everythingToSystemOutput();
    model->requestPermission();  // granted during the call: another reconciliation
    auto quit = runtime.start(model->teardownForQuit());
    // Ten virtual seconds span many polls and the monitor's five-second period, so a session built
    // late would still be caught by the checks below.
    runtime.advance(std::chrono::seconds(10));

    ASSERT_TRUE(quit.isDone());
    EXPECT_TRUE(pass.isDone());
    EXPECT_TRUE(sessions().empty());
    EXPECT_TRUE(machine.liveObjects().empty());
    // Either no poll task exists or it has finished; one that still ran could reconcile again
    // after the quit.
    EXPECT_FALSE(Access::pollTask(*model) && !Access::pollTask(*model).isFinished());
    for (const auto& channel : channels()) EXPECT_FALSE(machine.isMutedByTap(channel->objectID()));
}

TEST_F(OperationsTest, QuitEndsWhileAFailedRestorationIsRetried) {
    // Each attempt to destroy a tap fails, so the session cannot go away. The quit must still
    // finish without the clock being advanced, leaving the music's session in the list.
    machine.failCall(simulator::Call::DestroyProcessTap, -50, simulator::kAlways);
    auto quit = runtime.start(model->teardownForQuit());
    runtime.runUntilIdle();
    EXPECT_TRUE(quit.isDone());
    EXPECT_EQ(sessions(), std::vector<std::uint32_t>{music});
}

}  // namespace
}  // namespace tavrin::model
