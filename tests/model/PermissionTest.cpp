// The model's audio-capture permission with the whole simulated permission library: requests,
// the monitor, withdrawal.

#include <gtest/gtest.h>

#include <chrono>

#include "support/ModelFixture.h"

namespace tavrin::model {
namespace {

using namespace std::chrono_literals;
using Answer = simulator::PermissionStore::Answer;

// Two applications play, but no permission is granted in advance. The tests choose the library's
// reading: 0 is authorized, 1 denied and 2 undetermined.
class PermissionTest : public ModelTest {
  protected:
    PermissionTest() {
        music = addApp(501, "com.example.music", "Music");
        radio = addApp(502, "com.example.radio", "Radio");
    }
    simulator::PermissionStore& store() { return simulator::PermissionStore::shared(); }
    void show() {
        model->onAppear();
        runtime.runUntilIdle();
    }
    // A withdrawal removes the sessions, not the channels: these stay listed, inactive and with
    // their level at zero, while their applications are no longer muted.
    void expectRevokedAndRestored() {
        EXPECT_FALSE(model->permissionGranted().get());
        EXPECT_TRUE(sessions().empty());
        for (const auto& channel : channels()) {
            EXPECT_FALSE(channel->active().get());
            EXPECT_EQ(channel->level().get(), 0.0f);
        }
        EXPECT_FALSE(machine.isMutedByTap(music));
        EXPECT_FALSE(machine.isMutedByTap(radio));
    }

    AudioObjectID music = kAudioObjectUnknown;
    AudioObjectID radio = kAudioObjectUnknown;
};

// The parameter decides when the library answers: inside the request call, from another thread, or
// not until the test answers by hand.
class PermissionGrantTest : public PermissionTest, public testing::WithParamInterface<Answer> {};

TEST_P(PermissionGrantTest, AGrantThroughTheLibraryStartsTheTapsInTheSameTask) {
    show();  // not determined: channels without taps
    ASSERT_EQ(channels().size(), 2u);
    ASSERT_TRUE(sessions().empty());
    store().setRequestAnswer(GetParam(), true);

    model->requestPermission();
    EXPECT_FALSE(model->isFirstRun().get());  // at the press, whatever the answer
    EXPECT_TRUE(model->isRequestingPermission().get());
    if (GetParam() == Answer::never) {
        runtime.runUntilIdle();
        // The request stays open as long as no answer has come, even when the runtime has nothing
        // left to do.
        EXPECT_TRUE(model->isRequestingPermission().get());
        store().answerPendingRequests(true);  // on another thread, joined
    }
    // The answer can come from a thread the virtual runtime does not control. Without this wait,
    // runUntilIdle could return before the completion had queued its work.
    store().waitForAnswers();
    runtime.runUntilIdle();

    EXPECT_EQ(model->permission().get(), AudioCaptureStatus::authorized);
    EXPECT_TRUE(model->permissionGranted().get());
    EXPECT_FALSE(model->isRequestingPermission().get());
    EXPECT_EQ(sessions().size(), 2u);
    EXPECT_TRUE(machine.isMutedByTap(music));
    // The next poll tick is still a full 120 ms away, so the clock has not moved since the panel
    // was shown and the request's own task built the sessions.
    EXPECT_EQ(runtime.nextDeadline(), runtime.now() + 120ms);  // no tick was needed
}

INSTANTIATE_TEST_SUITE_P(Answers, PermissionGrantTest,
                         testing::Values(Answer::duringCall, Answer::onAnotherThread,
                                         Answer::never));

TEST_F(PermissionTest, ARefusalTakesTheFreshStatus) {
    show();
    // The library answers at once with a refusal, and the model then shows denied where it was
    // undetermined before.
    store().setRequestAnswer(Answer::duringCall, false);
    model->requestPermission();
    runtime.runUntilIdle();
    EXPECT_EQ(model->permission().get(), AudioCaptureStatus::denied);
    EXPECT_FALSE(model->permissionGranted().get());
    EXPECT_FALSE(model->isRequestingPermission().get());
    EXPECT_TRUE(sessions().empty());
}

TEST_F(PermissionTest, AGrantInTheSettingsIsNoticedByTheMonitorAndTappedAtTheNextReconciliation) {
    show();
    // The status changes without a request, so only the monitor's next reading can bring it to the
    // model.
    store().setPreflight(0);
    runtime.advance(5s);
    EXPECT_TRUE(model->permissionGranted().get());
    EXPECT_FALSE(model->isFirstRun().get());
    // How far the polls have reconciled after five seconds is left open. Ten more ticks of 120 ms
    // contain a reconciliation, after which both sessions must exist.
    EXPECT_LE(sessions().size(), 2u);
    runtime.advance(1200ms);  // the tenth tick
    EXPECT_EQ(sessions().size(), 2u);
}

TEST_F(PermissionTest, WithdrawalTearsEverySessionDownOnce) {
    store().setPreflight(0);
    show();
    ASSERT_EQ(sessions().size(), 2u);
    // With the panel hidden, the monitor is what has to notice the withdrawal.
    model->onDisappear();

    store().setPreflight(1);
    runtime.advance(5s);
    EXPECT_EQ(model->permission().get(), AudioCaptureStatus::denied);
    expectRevokedAndRestored();
    EXPECT_TRUE(Access::audibleIDs(*model).empty());
    EXPECT_EQ(model->status().get(),
              "Audio access was revoked. Audio was restored to its normal output.");

    const std::size_t destroyed = callCount(simulator::Call::DestroyAggregateDevice);
    // Five more seconds bring one monitor pass. It writes the permission again, hence one
    // notification, but the destroy count must stay where it was.
    WriteCounter reads(model->permission());
    runtime.advance(5s);
    EXPECT_EQ(reads.count(), 1);  // written again, not torn down again
    EXPECT_EQ(callCount(simulator::Call::DestroyAggregateDevice), destroyed);
}

TEST_F(PermissionTest, WithdrawalShowsTheFirstFailedRestoration) {
    store().setPreflight(0);
    show();
    // Both taps refuse to go, and the status carries a single error. The channels still turn
    // inactive, although restoration is being retried.
    machine.failCall(simulator::Call::DestroyProcessTap, -50, simulator::kAlways);
    store().setPreflight(2);  // not determined counts as withdrawn
    runtime.advance(5s);
    EXPECT_EQ(model->permission().get(), AudioCaptureStatus::undetermined);
    EXPECT_EQ(model->status().get(),
              "Audio access was revoked. Audio restoration is retrying: "
              "AudioHardwareDestroyProcessTap (OSStatus -50)");
    for (const auto& channel : channels()) EXPECT_FALSE(channel->active().get());
}

TEST_F(PermissionTest, AWithdrawalFirstSeenByStartUpRestoresTheAudio) {
    store().setPreflight(0);
    show();
    model->onDisappear();
    // Four of the monitor's five seconds have passed, so the start-up in show() reads the new
    // status first.
    runtime.advance(4s);  // the monitor's next pass is a second away
    store().setPreflight(1);
    show();
    EXPECT_EQ(model->permission().get(), AudioCaptureStatus::denied);
    expectRevokedAndRestored();
    // Both applications still play and are counted, although neither has a session.
    EXPECT_EQ(model->status().get(), "2 playing");  // start-up's reconciliation came after
}

TEST_F(PermissionTest, ACompletionAfterTheModelIsGoneChangesNothing) {
    show();
    store().setRequestAnswer(Answer::never, true);
    model->requestPermission();
    runtime.runUntilIdle();
    // Hidden: otherwise the two loops, each holding the model through its sleep, keep it alive.
    model->onDisappear();
    // The request is still unanswered here. That the model expires shows that the pending
    // completion does not own it.
    std::weak_ptr<MixerViewModel> weak = model;
    model.reset();
    runtime.advance(5s);  // the loops let go of it
    ASSERT_TRUE(weak.expired());
    // The late grant finds no model, so no tap may appear, even after ten more seconds.
    store().answerPendingRequests(true);
    runtime.advance(10s);
    EXPECT_TRUE(machine.liveObjects().taps.empty());
    EXPECT_FALSE(machine.isMutedByTap(music));
}

}  // namespace
}  // namespace tavrin::model
