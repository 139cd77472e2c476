// The model on the application's runtime: the main actor on a thread of its own, the engine's
// actor on the thread pool, the IO queue on its thread and the device rendering on its clock.
// Waits on the model's state, never on time.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "model/MixerViewModel.h"
#include "support/ModelFixture.h"
#include "platform/concurrency/Runtime.h"
#include "simulator/Machine.h"
#include "simulator/PermissionStore.h"

namespace tavrin::model {
namespace {

using namespace std::chrono_literals;

class ModelThreadTest : public testing::Test {
  protected:
    // The permission answer and the main executor are in place before the model is created, and
    // the creation itself runs on the main actor's thread. Preflight 0 reads as authorized, so the
    // model may tap without a request.
    ModelThreadTest() {
        simulator::PermissionStore::shared().reset();
        simulator::PermissionStore::shared().setPreflight(0);
        previousMain = concurrency::setMainExecutor(main);
        machine.install();
        speakers = machine.addDevice({.uid = "speakers-uid", .name = "Speakers"});
        onMain(
            [&] { model = MixerViewModel::create(foundation::Bundle(nlohmann::json::object())); });
    }
    // The device clock stops first, so no more cycles render during the teardown. The fixture then
    // drops its reference to the model on the main actor, which needs the dedicated executor still
    // installed; only afterwards does the previous one return.
    ~ModelThreadTest() override {
        machine.stopClock(speakers);
        onMain([&] { model.reset(); });
        concurrency::setMainExecutor(previousMain);
        simulator::PermissionStore::shared().reset();
    }

    // Returns after the job has run, which is why callers can pass lambdas that capture their
    // locals by reference.
    void onMain(std::function<void()> job) { concurrency::runSync(*main, std::move(job)); }

    // Waits until `condition`, read on the main actor, holds; false after a generous deadline.
    bool eventually(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            bool holds = false;
            // The condition runs as a job of the main actor, so it reads the model between that
            // actor's other jobs and not in parallel with them.
            onMain([&] { holds = condition(); });
            if (holds) return true;
            std::this_thread::yield();
        }
        return false;
    }
    bool isActive(const std::string& key) {
        for (const auto& channel : model->channels().get()) {
            if (channel->stableKey() == key) return channel->active().get();
        }
        // A channel that does not exist yet counts as not active, so a wait can begin before the
        // model has seen the process.
        return false;
    }
    // Holds only for a channel that is still listed but no longer plays; a missing channel gives
    // false.
    bool isIdle(const std::string& key) {
        for (const auto& channel : model->channels().get()) {
            if (channel->stableKey() == key) return !channel->isPlaying().get();
        }
        return false;
    }
    // The test passes a different power of two for each process, so sums are exact in float and
    // show which processes were heard.
    AudioObjectID addApp(pid_t pid, const std::string& bundleID, float sample) {
        return machine.addProcess({.pid = pid,
                                   .bundleID = bundleID,
                                   .executableName = bundleID,
                                   .application = simulator::ApplicationRecord{bundleID, {}},
                                   .source = simulator::Samples{{sample, sample}}});
    }

    TemporaryDefaults defaults;
    std::shared_ptr<concurrency::Executor> main = concurrency::makeDedicatedExecutor();
    std::shared_ptr<concurrency::Executor> previousMain;
    simulator::Machine machine;
    AudioObjectID speakers = kAudioObjectUnknown;
    std::shared_ptr<MixerViewModel> model;
};

TEST_F(ModelThreadTest, RunsWhileProcessesComeAndGoAndQuitsWithEveryProcessAudible) {
    const AudioObjectID music = addApp(501, "com.example.music", 0.125f);
    machine.startClock(speakers);
    onMain([&] { model->onAppear(); });
    ASSERT_TRUE(eventually([&] { return isActive("com.example.music"); }));

    const AudioObjectID radio = addApp(502, "com.example.radio", 0.25f);
    addApp(503, "com.example.video", 0.0625f);
    ASSERT_TRUE(
        eventually([&] { return isActive("com.example.radio") && isActive("com.example.video"); }));

    // One job covers the whole loop, so the channel list cannot change on the main actor between
    // two iterations.
    onMain([&] {
        for (const auto& channel : model->channels().get()) model->setGain(150, channel);
        model->setMaster(0.5);
    });
    // One process disappears and another merely falls silent; both channels are expected to stay
    // in the list as idle.
    machine.removeProcess(503);
    machine.setRunningOutput(radio, false);
    ASSERT_TRUE(
        eventually([&] { return isIdle("com.example.radio") && isIdle("com.example.video"); }));
    // The idle radio has lost its tap while the music, which still plays, keeps its own.
    EXPECT_FALSE(machine.isMutedByTap(radio));
    EXPECT_TRUE(machine.isMutedByTap(music));
    // The radio resumes and the podcast appears without a wait, so the quit may meet them before,
    // during or after the building of their sessions.
    machine.setRunningOutput(radio, true);
    const AudioObjectID podcast = addApp(504, "com.example.podcast", 0.5f);

    // Quit while the panel still polls and reconciles, with reroutes on their way.
    machine.addDevice({.uid = "hp-uid", .name = "Headphones"});
    std::promise<void> quit;
    onMain([&] {
        for (const auto& channel : model->channels().get()) model->setOutput("hp-uid", channel);
        model->everythingToSystemOutput();
        // The teardown starts in the same main-actor job that issued the reroutes, so nothing
        // waits for these to finish first. The task captures its own shared pointer to the model
        // and keeps it alive across the suspension.
        concurrency::Task::start(concurrency::mainExecutor(),
                                 [&, model = model]() -> concurrency::Async<void> {
                                     co_await model->teardownForQuit();
                                     quit.set_value();
                                 });
    });
    ASSERT_EQ(quit.get_future().wait_for(30s), std::future_status::ready);

    const simulator::LiveObjects live = machine.liveObjects();
    EXPECT_TRUE(live.taps.empty());
    EXPECT_TRUE(live.aggregates.empty());
    EXPECT_TRUE(live.ioProcs.empty());
    for (AudioObjectID process : {music, radio, podcast})
        EXPECT_FALSE(machine.isMutedByTap(process));
    // A cycle may be under way when the count is read. Waiting for two more ensures that the
    // samples checked come from a cycle begun after the teardown.
    const std::uint64_t cycles = machine.played(speakers).cycles;
    ASSERT_TRUE(machine.waitForCycles(speakers, cycles + 2, 10s));
    // The three remaining processes sum to 0.875 at their source level: the 150 percent gains no
    // longer apply, and the removed video's 0.0625 is absent.
    EXPECT_EQ(machine.played(speakers).samples.at(0), 0.125f + 0.25f + 0.5f);
}

}  // namespace
}  // namespace tavrin::model
