// Reconciliation of the audible applications with the channels and the engine's sessions.

#include <gtest/gtest.h>

#include "support/ModelFixture.h"

namespace tavrin::model {
namespace {

class ReconcileTest : public ModelTest {
  protected:
    // The first stereo frame the device plays in its next cycle.
    float renderedLeft() {
        machine.renderCycle(speakers);
        return machine.played(speakers).samples.at(0);
    }

    // Runs `job` on the main actor as soon as the machine receives a call that `when` matches,
    // that is, while the engine works on an awaited call of the model.
    void onCall(std::function<bool(const simulator::CallRecord&)> when, std::function<void()> job) {
        auto pending = std::make_shared<std::function<void()>>(std::move(job));
        machine.failWhen(
            [when = std::move(when), pending](const simulator::CallRecord& record) {
                if (*pending && when(record)) {
                    concurrency::Task::start(
                        concurrency::mainExecutor(),
                        [job = std::move(*pending)]() -> concurrency::Async<void> {
                            job();
                            co_return;
                        });
                    *pending = nullptr;
                }
                return false;
            },
            noErr);
    }
    static std::function<bool(const simulator::CallRecord&)> tapOf(pid_t pid) {
        return [name = "TavrinTap-" + std::to_string(pid)](const simulator::CallRecord& record) {
            return record.call == simulator::Call::CreateProcessTap && record.name == name;
        };
    }
};

TEST_F(ReconcileTest, NothingAudibleLeavesNoChannel) {
    reconcile();
    EXPECT_TRUE(channels().empty());
    EXPECT_TRUE(Access::audibleIDs(*model).empty());
    EXPECT_EQ(model->status().get(), "No apps have played audio yet.");
}

TEST_F(ReconcileTest, HelperProcessesShareTheChannelOfTheirApplication) {
    grant();
    const AudioObjectID browser = addApp(501, "com.example.browser", "Browser");
    const AudioObjectID helper = addApp(502, "com.example.browser.helper.renderer", "Browser");
    reconcile();

    ASSERT_EQ(channels().size(), 1u);
    EXPECT_EQ(channels()[0]->stableKey(), "com.example.browser");
    EXPECT_EQ(channels()[0]->objectID(), browser);
    EXPECT_EQ(Access::audibleIDs(*model), (std::unordered_set<std::uint32_t>{browser, helper}));
    EXPECT_TRUE(machine.isMutedByTap(browser));
    EXPECT_FALSE(machine.isMutedByTap(helper));
    EXPECT_EQ(model->status().get(), "1 playing");
}

TEST_F(ReconcileTest, WithoutPermissionChannelsAreCreatedAndTappedAfterTheGrant) {
    const AudioObjectID music = addApp(501, "com.example.music", "Music");
    reconcile();
    const auto channel = this->channel("com.example.music");
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->gainPercent().get(), 100);
    EXPECT_FALSE(channel->muted().get());
    EXPECT_EQ(channel->outputUID().get(), std::nullopt);
    EXPECT_TRUE(channel->isPlaying().get());
    EXPECT_FALSE(channel->active().get());
    EXPECT_EQ(tapsCreated(), 0u);

    grant();
    reconcile();
    EXPECT_TRUE(channel->active().get());
    EXPECT_TRUE(machine.isMutedByTap(music));
}

// One application through the states of its channel, one pass per row.
TEST_F(ReconcileTest, AChannelAgesToIdleAtTheSecondPassWithoutItsApplication) {
    grant();
    AudioObjectID music = addApp(501, "com.example.music", "Music");
    reconcile();
    const auto channel = this->channel("com.example.music");
    model->setGain(150, channel);
    runtime.runUntilIdle();

    enum class Audible { yes, no, underNewProcess };
    struct Pass {
        Audible audible;
        bool playing;
        int idleTicks;
        bool active;
    };
    const Pass passes[] = {
        {Audible::no, true, 1, true},               // missing once: nothing removed
        {Audible::yes, true, 0, true},              // back
        {Audible::no, true, 1, true},               //
        {Audible::no, false, 2, false},             // idle: settings kept, tap removed
        {Audible::no, false, 2, false},             // stays idle, no second removal
        {Audible::underNewProcess, true, 0, true},  // back as a new process, tapped again
    };
    for (std::size_t step = 0; step < std::size(passes); ++step) {
        SCOPED_TRACE(step);
        const Pass& pass = passes[step];
        if (pass.audible == Audible::underNewProcess) {
            machine.removeProcess(501);
            music = addApp(601, "com.example.music", "Music");
        } else {
            machine.setRunningOutput(music, pass.audible == Audible::yes);
        }
        const std::size_t destroyed = callCount(simulator::Call::DestroyProcessTap);
        reconcile();
        EXPECT_EQ(channel->isPlaying().get(), pass.playing);
        EXPECT_EQ(channel->idleTicks().get(), pass.idleTicks);
        EXPECT_EQ(channel->active().get(), pass.active);
        EXPECT_EQ(isControlled(music), pass.active);
        const bool removed = step == 3;
        EXPECT_EQ(callCount(simulator::Call::DestroyProcessTap) - destroyed, removed ? 1u : 0u);
        if (!pass.playing) {
            EXPECT_EQ(channel->level().get(), 0.0f);
            EXPECT_EQ(Access::remembered(*model, "com.example.music"),
                      (Access::RememberedSetting{150, false}));
        }
    }
    ASSERT_EQ(channels().size(), 1u);
    EXPECT_EQ(channel->objectID(), music);
    EXPECT_EQ(renderedLeft(), 1.5f * kLeft);  // the new process plays with the channel's gain
}

TEST_F(ReconcileTest, ANewChannelTakesTheRememberedVolumeAndMuteButNoOutput) {
    addApp(501, "com.example.music", "Music");
    reconcile();
    const auto dismissed = channel("com.example.music");
    model->setOutput("speakers-uid", dismissed);
    model->dismissChannel(dismissed);
    // A row still on screen for a moment remembers its last settings.
    model->setGain(150, dismissed);
    model->toggleMute(dismissed);
    reconcile();
    const auto channel = this->channel("com.example.music");
    ASSERT_NE(channel, nullptr);
    EXPECT_NE(channel, dismissed);
    EXPECT_EQ(channel->gainPercent().get(), 150);
    EXPECT_TRUE(channel->muted().get());
    EXPECT_EQ(channel->outputUID().get(), std::nullopt);
}

TEST_F(ReconcileTest, PlayingChannelsComeFirstThenNamesInTheLocalesCaseInsensitiveOrder) {
    addApp(501, "com.example.g", "gamma");
    addApp(502, "com.example.b1", "Beta");
    addApp(503, "com.example.a", "alpha");
    addApp(504, "com.example.b2", "BETA");
    const AudioObjectID aardvark = addApp(505, "com.example.aa", "Aardvark");
    reconcile();
    EXPECT_EQ(channelNames(),
              (std::vector<std::string>{"Aardvark", "alpha", "Beta", "BETA", "gamma"}));

    machine.setRunningOutput(aardvark, false);
    reconcile();
    reconcile();
    EXPECT_EQ(channelNames(),
              (std::vector<std::string>{"alpha", "Beta", "BETA", "gamma", "Aardvark"}));
    EXPECT_EQ(model->status().get(), "4 playing \u00b7 1 idle");
}

struct StatusCase {
    int playing;
    int idle;
    const char* text;
};

class StatusLineTest : public ReconcileTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLineTest, CountsPlayingAndIdleChannels) {
    std::vector<AudioObjectID> idle;
    for (int i = 0; i < GetParam().playing + GetParam().idle; ++i) {
        const AudioObjectID process =
            addApp(600 + i, "com.example.app" + std::to_string(i), "App " + std::to_string(i));
        if (i >= GetParam().playing) idle.push_back(process);
    }
    reconcile();
    for (AudioObjectID process : idle) machine.setRunningOutput(process, false);
    reconcile();
    reconcile();
    EXPECT_EQ(model->status().get(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Texts, StatusLineTest,
                         testing::Values(StatusCase{0, 0, "No apps have played audio yet."},
                                         StatusCase{3, 0, "3 playing"},
                                         StatusCase{2, 1, "2 playing \u00b7 1 idle"},
                                         StatusCase{0, 4, "0 playing \u00b7 4 idle"}));

TEST_F(ReconcileTest, AFailedBuildIsShownAndTriedAgainAtTheNextPass) {
    grant();
    const AudioObjectID music = addApp(501, "com.example.music", "Music");
    machine.failCall(simulator::Call::CreateAggregateDevice, -50);
    reconcile();
    const auto channel = this->channel("com.example.music");
    EXPECT_FALSE(channel->active().get());
    EXPECT_EQ(channel->lastError().get(), "CreateAggregateDevice failed (OSStatus -50)");
    EXPECT_FALSE(machine.isMutedByTap(music));

    channel->setZeroStreak(5);
    reconcile();
    EXPECT_TRUE(channel->active().get());
    EXPECT_EQ(channel->lastError().get(), std::nullopt);
    EXPECT_EQ(channel->zeroStreak().get(), 0);
}

TEST_F(ReconcileTest, AnActiveChannelFollowsItsKeyToAnotherProcessObject) {
    grant();
    const AudioObjectID main = addApp(501, "com.example.browser", "Browser");
    const AudioObjectID helper = addApp(502, "com.example.browser.helper", "Browser");
    reconcile();
    const auto channel = this->channel("com.example.browser");
    model->setGain(150, channel);
    runtime.runUntilIdle();

    // The main process stops playing; the helper now stands for the application.
    machine.setRunningOutput(main, false);
    reconcile();
    EXPECT_EQ(channel->objectID(), helper);
    EXPECT_TRUE(channel->active().get());
    EXPECT_EQ(sessions(), std::vector<std::uint32_t>{helper});
    EXPECT_FALSE(machine.isMutedByTap(main));
    EXPECT_TRUE(machine.isMutedByTap(helper));
    EXPECT_EQ(renderedLeft(), 1.5f * kLeft);

    // The application restarts as a new process between two passes.
    machine.removeProcess(501);
    machine.removeProcess(502);
    const AudioObjectID restarted = addApp(701, "com.example.browser", "Browser");
    reconcile();
    EXPECT_EQ(channel->objectID(), restarted);
    EXPECT_EQ(sessions(), std::vector<std::uint32_t>{restarted});
    EXPECT_EQ(renderedLeft(), 1.5f * kLeft);
}

// The user mutes the new row, moves its slider and routes it while its first tap is built.
TEST_F(ReconcileTest, SettingsChangedDuringTheFirstBuildReachTheEngine) {
    const AudioObjectID headphones = machine.addDevice({.uid = "hp-uid", .name = "Headphones"});
    grant();
    addApp(501, "com.example.music", "Music");
    onCall(tapOf(501), [&] {
        const auto channel = this->channel("com.example.music");
        model->toggleMute(channel);
        model->setGain(50, channel);
        model->setOutput("hp-uid", channel);
    });
    reconcile();
    runtime.runUntilIdle();
    const auto channel = this->channel("com.example.music");
    ASSERT_TRUE(channel->active().get());
    machine.renderCycle(headphones);
    EXPECT_EQ(machine.played(headphones).samples.at(0), 0.0f);  // muted
    EXPECT_EQ(renderedLeft(), 0.0f);                            // routed away from the speakers

    model->toggleMute(channel);
    runtime.runUntilIdle();
    machine.renderCycle(headphones);
    EXPECT_EQ(machine.played(headphones).samples.at(0), 0.5f * kLeft);
}

TEST_F(ReconcileTest, AChannelDismissedDuringAnAwaitedCallIsLeftAlone) {
    const AudioObjectID first = addApp(501, "com.example.first", "First");
    const AudioObjectID second = addApp(502, "com.example.second", "Second");
    reconcile();  // both channels, no taps yet
    grant();
    // While the first tap is built, the user dismisses the second channel.
    onCall(tapOf(501), [&] { model->dismissChannel(channel("com.example.second")); });
    reconcile();
    EXPECT_EQ(sessions(), std::vector<std::uint32_t>{first});
    EXPECT_FALSE(machine.isMutedByTap(second));

    // Dismissed while its own tap is built: the session is removed again.
    machine.clearFailures();
    const AudioObjectID third = addApp(503, "com.example.third", "Third");
    onCall(tapOf(503), [&] { model->dismissChannel(channel("com.example.third")); });
    reconcile();
    EXPECT_EQ(channel("com.example.third"), nullptr);
    EXPECT_FALSE(isControlled(third));
    EXPECT_FALSE(machine.isMutedByTap(third));
}

// The panel shown twice in quick succession: two start-ups reconcile at once.
TEST_F(ReconcileTest, OverlappingPassesGiveEachApplicationOneChannel) {
    grant();
    const AudioObjectID first = addApp(501, "com.example.first", "First");
    const AudioObjectID second = addApp(502, "com.example.second", "Second");
    auto one = runtime.start(Access::reconcile(*model));
    auto other = runtime.start(Access::reconcile(*model));
    runtime.runUntilIdle();
    ASSERT_TRUE(one.isDone() && other.isDone());
    EXPECT_EQ(channelNames(), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(sessions(), (std::vector<std::uint32_t>{first, second}));
    EXPECT_EQ(model->status().get(), "2 playing");
}

// While one pass builds a channel's tap, two later passes find the process list unreadable and
// age the channel to idle: the finished build must not make an idle channel active, for no pass
// would ever remove its session.
TEST_F(ReconcileTest, AChannelThatWentIdleWhileItsTapWasBuiltIsNotLeftActive) {
    const AudioObjectID music = addApp(501, "com.example.music", "Music");
    reconcile();  // the channel, no tap yet
    grant();
    machine.failWhen(
        [reads = 0](const simulator::CallRecord& record) mutable {
            return record.call == simulator::Call::GetPropertyDataSize &&
                   record.address.mSelector == kAudioHardwarePropertyProcessObjectList &&
                   ++reads > 1;
        },
        -50, 2);
    for (int pass = 0; pass < 3; ++pass) runtime.start(Access::reconcile(*model));
    runtime.runUntilIdle();

    const auto channel = this->channel("com.example.music");
    ASSERT_FALSE(channel->isPlaying().get());
    EXPECT_FALSE(channel->active().get());
    EXPECT_TRUE(sessions().empty());
    expectAudible(music);

    reconcile();  // the list can be read again
    EXPECT_TRUE(channel->active().get());
    EXPECT_TRUE(machine.isMutedByTap(music));
}

// The user dismisses the application's row at one moment of one pass or of two overlapping ones
// (the panel shown twice quickly), every moment in turn. A later pass then makes a new channel for
// the application, whose session a removal meant for the dismissed row must not take.
TEST_F(ReconcileTest, ADismissalAtAnyMomentOfOverlappingPassesLeavesActiveMeaningASession) {
    const AudioObjectID music = addApp(501, "com.example.music", "Music");
    struct Scenario {
        const char* name;
        bool shownBefore;  // the row exists, active, before the passes
        int passes;
    };
    for (const Scenario scenario :
         {Scenario{"new row, two passes", false, 2}, Scenario{"active row, one pass", true, 1},
          Scenario{"active row, two passes", true, 2}}) {
        for (int moment = 0;; ++moment) {
            SCOPED_TRACE(std::string(scenario.name) + ", after job " + std::to_string(moment));
            model = MixerViewModel::create(foundation::Bundle(nlohmann::json::object()));
            grant();
            if (scenario.shownBefore) reconcile();
            std::vector<TestRuntime::Pending<void>> passes;
            for (int i = 0; i < scenario.passes; ++i) {
                passes.push_back(runtime.start(Access::reconcile(*model)));
            }
            const bool passesOver = runtime.runJobs(moment) < moment;
            if (const auto row = channel("com.example.music")) model->dismissChannel(row);
            runtime.runUntilIdle();
            for (auto& pass : passes) ASSERT_TRUE(pass.isDone());

            const auto row = channel("com.example.music");
            const bool shownActive = row && row->active().get();
            EXPECT_EQ(isControlled(music), shownActive);
            EXPECT_EQ(machine.isMutedByTap(music), shownActive);
            runtime.run(hw().teardownAll());
            if (passesOver) break;
        }
    }
}

TEST_F(ReconcileTest, AnActiveChannelWhoseSessionTheEngineDroppedIsRebuilt) {
    grant();
    const AudioObjectID music = addApp(501, "com.example.music", "Music");
    const AudioObjectID radio = addApp(502, "com.example.radio", "Radio");
    reconcile();
    runtime.run(hw().teardownAll());  // behind the model's back
    machine.setRunningOutput(radio, false);
    reconcile();
    EXPECT_TRUE(channel("com.example.music")->active().get());
    EXPECT_TRUE(machine.isMutedByTap(music));
    // Not audible: shown inactive rather than in control.
    EXPECT_FALSE(channel("com.example.radio")->active().get());
    EXPECT_EQ(sessions(), std::vector<std::uint32_t>{music});
}

}  // namespace
}  // namespace tavrin::model
