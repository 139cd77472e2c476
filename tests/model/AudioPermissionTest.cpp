// The audio-capture permission through the simulated permission library, with both functions.

#include <gtest/gtest.h>

#include <climits>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "model/AudioPermission.h"
#include "platform/coreaudio/CFString.h"
#include "simulator/PermissionStore.h"

namespace tavrin::model {
namespace {

using simulator::PermissionStore;

// The permission store is shared by the whole process, so it is reset on both sides of each test
// and no answer or pending request carries over. The fixture also checks that the test leaves as
// many live service strings as it found.
class AudioPermissionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store().reset();
        // A baseline rather than zero, so strings that were alive before the test do not count
        // against it.
        strings = coreaudio::liveCFStringCount();
    }
    void TearDown() override {
        store().reset();
        EXPECT_EQ(coreaudio::liveCFStringCount(), strings) << "a service string was not released";
    }
    static PermissionStore& store() { return PermissionStore::shared(); }

    long strings = 0;
};

TEST_F(AudioPermissionTest, StatusMapsEveryPreflightResult) {
    // Only 0 and 1 have a meaning of their own; any other value, negative or extreme, counts as
    // undetermined.
    const struct {
        int preflight;
        AudioCaptureStatus status;
    } cases[] = {
        {0, AudioCaptureStatus::authorized},         {1, AudioCaptureStatus::denied},
        {2, AudioCaptureStatus::undetermined},       {3, AudioCaptureStatus::undetermined},
        {-1, AudioCaptureStatus::undetermined},      {INT_MIN, AudioCaptureStatus::undetermined},
        {INT_MAX, AudioCaptureStatus::undetermined},
    };
    for (const auto& c : cases) {
        store().setPreflight(c.preflight);
        EXPECT_EQ(AudioPermission::status(), c.status) << "preflight " << c.preflight;
    }
}

TEST_F(AudioPermissionTest, FirstUseFromManyThreadsAtOnce) {
    store().setPreflight(0);
    std::vector<std::future<AudioCaptureStatus>> reads;
    // The async policy forces a thread for each read. The default policy could defer them all and
    // run them one by one inside get().
    for (int i = 0; i < 8; ++i)
        reads.push_back(std::async(std::launch::async, AudioPermission::status));
    for (auto& read : reads) EXPECT_EQ(read.get(), AudioCaptureStatus::authorized);
}

// A completion that reports its answer and its thread, and tells whether anything still holds it.
struct Completion {
    // A promise accepts one value, so a second call of the completion would throw instead of
    // passing unnoticed.
    std::promise<bool> answer;
    std::promise<std::thread::id> thread;
    std::weak_ptr<int> sentinel;
    int calls = 0;

    // The completion to hand over; only what it is handed to keeps it alive.
    std::function<void(bool)> take() {
        // Only the lambda keeps this pointer once take() returns, so the sentinel expires when its
        // last copy is destroyed. The lambda also captures this, so the Completion must outlive
        // any answer.
        auto held = std::make_shared<int>(0);
        sentinel = held;
        return [this, held](bool granted) {
            ++calls;
            // The thread and the call count are set before the answer, so a test that has the
            // answer can read both.
            thread.set_value(std::this_thread::get_id());
            answer.set_value(granted);
        };
    }
    bool held() const { return !sentinel.expired(); }
};

TEST_F(AudioPermissionTest, RequestAnsweredDuringTheCall) {
    for (bool grants : {true, false}) {
        // Clears the previous pass, so the request count below is 1 each time and the status comes
        // from this answer alone.
        store().reset();
        store().setRequestAnswer(PermissionStore::Answer::duringCall, grants);
        Completion completion;
        auto answered = completion.answer.get_future();
        auto thread = completion.thread.get_future();

        ASSERT_TRUE(AudioPermission::request(completion.take()));

        // A wait of zero seconds shows that the answer was there before request() returned.
        ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(answered.get(), grants);
        EXPECT_EQ(thread.get(), std::this_thread::get_id());
        EXPECT_EQ(completion.calls, 1);
        EXPECT_FALSE(completion.held()) << "the block outlived its answer";
        EXPECT_EQ(store().requestCount(), 1u);
        // The answer is what a fresh read reports.
        EXPECT_EQ(AudioPermission::status(),
                  grants ? AudioCaptureStatus::authorized : AudioCaptureStatus::denied);
    }
}

TEST_F(AudioPermissionTest, RequestAnsweredLaterOnAnotherThread) {
    store().setRequestAnswer(PermissionStore::Answer::onAnotherThread, true);
    Completion completion;
    auto answered = completion.answer.get_future();
    auto thread = completion.thread.get_future();

    ASSERT_TRUE(AudioPermission::request(completion.take()));

    EXPECT_TRUE(answered.get());
    EXPECT_NE(thread.get(), std::this_thread::get_id());
    // The answer arrives from inside the completion, while it is still alive. Waiting here lets
    // the other thread finish and release it before held() is read.
    store().waitForAnswers();
    EXPECT_EQ(completion.calls, 1);
    EXPECT_FALSE(completion.held());
    EXPECT_EQ(AudioPermission::status(), AudioCaptureStatus::authorized);
}

TEST_F(AudioPermissionTest, KeptRequestHoldsItsCompletionUntilAnswered) {
    store().setRequestAnswer(PermissionStore::Answer::never, true);
    int prompts = 0;
    // The listener runs within the request itself, which is why prompts is already 1 on return.
    store().setPendingRequestListener([&] { ++prompts; });
    Completion completion;
    auto answered = completion.answer.get_future();
    auto thread = completion.thread.get_future();

    ASSERT_TRUE(AudioPermission::request(completion.take()));

    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(store().pendingRequests(), 1u);
    EXPECT_TRUE(completion.held()) << "the kept block lost its completion";
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // An open request is not a refusal: the status stays undetermined until an answer comes.
    EXPECT_EQ(AudioPermission::status(), AudioCaptureStatus::undetermined);

    // The answer comes from another thread, yet the checks below do not wait for it to finish:
    // they rely on this call returning only after the completion is released.
    store().answerPendingRequests(false);

    EXPECT_FALSE(answered.get());
    EXPECT_NE(thread.get(), std::this_thread::get_id());
    EXPECT_EQ(completion.calls, 1);
    EXPECT_FALSE(completion.held());
    EXPECT_EQ(store().pendingRequests(), 0u);
    EXPECT_EQ(AudioPermission::status(), AudioCaptureStatus::denied);
}

TEST_F(AudioPermissionTest, WithdrawalInTheSettingsIsReadAtOnce) {
    // No answer was configured, so this relies on a reset store granting requests.
    ASSERT_TRUE(AudioPermission::request([](bool) {}));
    ASSERT_EQ(AudioPermission::status(), AudioCaptureStatus::authorized);
    store().setPreflight(1);
    // The status is read afresh on each call; a value cached from the request would still say
    // authorized.
    EXPECT_EQ(AudioPermission::status(), AudioCaptureStatus::denied);
}

}  // namespace
}  // namespace tavrin::model
