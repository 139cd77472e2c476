// The model's update check: generations, outcomes and the 60-second watchdog on the virtual clock.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/ModelFixture.h"
#include "model/UpdateInfo.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/updater/FeedItem.h"
#include "platform/updater/Updater.h"

namespace tavrin::model {
namespace {

using namespace std::chrono_literals;

// A feed server that holds every request until released, so that a check stays unanswered for
// as long as a test needs.
class HeldFeedServer {
  public:
    // The port is bound before the thread starts, so url() is settled once the constructor
    // returns. The spin until is_running() matters for a very short test: stop() does nothing to a
    // server that is not running yet, and the destructor would then be stuck in join().
    HeldFeedServer() {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            // The predicate makes the order of events irrelevant: a request that arrives after
            // release() passes straight through. A held request ends as a 404, so no test gets a
            // feed from here.
            std::unique_lock lock(mutex_);
            releasedChanged_.wait(lock, [this] { return released_; });
            response.status = 404;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    // Release comes first because the listening thread cannot finish while a handler still waits
    // on the condition. After that stop() ends the listening and join() returns.
    ~HeldFeedServer() {
        release();
        server_.stop();
        thread_.join();
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        releasedChanged_.notify_all();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feed.json"; }

  private:
    httplib::Server server_;
    std::mutex mutex_;
    std::condition_variable releasedChanged_;
    bool released_ = false;
    int port_ = 0;
    std::thread thread_;
};

constexpr const char* kChecking = "Checking for updates…";
constexpr const char* kTimedOut = "The update service did not respond. Please try again.";

class UpdateCheckTest : public ModelTest {
  protected:
    UpdateCheckTest() {
        model = MixerViewModel::create(foundation::Bundle(updateInfo(server.url())));
    }
    // The model's update check is still waiting on the server when its thread is joined.
    ~UpdateCheckTest() override { server.release(); }

    // Tests play the framework's part by calling this delegate directly. The reference owns
    // nothing: it is good only while something else holds the delegate, so a test that resets the
    // model keeps the shared pointer instead.
    TavrinFeedChannelDelegate& delegate() { return *Access::updates(*model).channelDelegate(); }

    HeldFeedServer server;
    // Serves only as the sender argument of the delegate calls. It is built from an empty
    // dictionary and is not the updater inside the model.
    updater::Updater framework{foundation::Bundle(nlohmann::json::object()), {}, nullptr};
};

TEST_F(ModelTest, AnUnconfiguredBuildOnlySaysSo) {
    model->checkForUpdates();
    EXPECT_EQ(model->updateMessage().get(), "Updates are not configured in this build.");
    EXPECT_EQ(Access::updateGeneration(*model), 0);
    EXPECT_FALSE(Access::updates(*model).onOutcome());
    EXPECT_EQ(runtime.nextDeadline(), std::nullopt);  // no watchdog
}

TEST_F(UpdateCheckTest, AnOutcomeReplacesTheCheckingTextAndTheWatchdogLeavesIt) {
    ASSERT_TRUE(model->updatesAvailable().get());
    model->checkForUpdates();
    EXPECT_EQ(Access::updateGeneration(*model), 1);
    EXPECT_EQ(model->updateMessage().get(), kChecking);

    runtime.advance(2s);
    delegate().foundNoUpdate(framework);
    runtime.runUntilIdle();
    EXPECT_EQ(model->updateMessage().get(), "You're up to date.");
    // Brings the clock to 62 s, past the watchdog's deadline at 60 s, so the watchdog has had its
    // chance to overwrite the outcome.
    runtime.advance(60s);
    EXPECT_EQ(model->updateMessage().get(), "You're up to date.");
}

TEST_F(UpdateCheckTest, WithoutAnswerTheWatchdogTimesOutAndALateOutcomeStillReplacesIt) {
    model->checkForUpdates();
    // 59 s and then 1 s more pin the limit from both sides: the text still stands just before 60 s
    // and changes exactly there.
    runtime.advance(59s);
    EXPECT_EQ(model->updateMessage().get(), kChecking);
    runtime.advance(1s);
    EXPECT_EQ(model->updateMessage().get(), kTimedOut);

    runtime.advance(30s);
    const foundation::Error failure("Somewhere", 7, "Network down");
    delegate().abortedCheck(framework, failure);
    delegate().finishedCycle(framework, &failure);  // the same failure, twice
    runtime.runUntilIdle();
    EXPECT_EQ(model->updateMessage().get(), "Update check failed: Network down");
}

TEST_F(UpdateCheckTest, OnlyTheLatestChecksWatchdogCounts) {
    model->checkForUpdates();
    runtime.advance(30s);
    model->checkForUpdates();
    EXPECT_EQ(Access::updateGeneration(*model), 2);
    runtime.advance(30s);  // the first check's watchdog finds a newer check
    EXPECT_EQ(model->updateMessage().get(), kChecking);
    // The clock goes from 60 s to 90 s, which is 60 s after the second check began.
    runtime.advance(30s);
    EXPECT_EQ(model->updateMessage().get(), kTimedOut);

    // Whichever check it answers, an outcome reaches the one callback installed.
    delegate().foundUpdate(
        framework,
        updater::FeedItem{
            43, "2.1", std::nullopt, *foundation::URL::parse("https://e.com/a"), 1, {}, {}});
    runtime.runUntilIdle();
    EXPECT_EQ(model->updateMessage().get(), "Update available: 2.1.");
}

TEST_F(UpdateCheckTest, AModelReleasedDuringACheckIsLeftAlone) {
    model->checkForUpdates();
    const std::shared_ptr<TavrinFeedChannelDelegate> kept =
        Access::updates(*model).channelDelegate();
    kept->foundNoUpdate(framework);  // delivered after the model is gone
    std::weak_ptr<MixerViewModel> weak = model;
    // Must come before the reset: destroying the model joins the check's thread, which waits until
    // the server answers.
    server.release();
    model.reset();
    EXPECT_TRUE(weak.expired());
    // Passes the watchdog's deadline at 60 s with no model left to update.
    runtime.advance(61s);
}

}  // namespace
}  // namespace tavrin::model
