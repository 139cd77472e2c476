#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "support/TestRuntime.h"

namespace tavrin::dispatch {
namespace {

// Real threads: the queue's own thread, whether or not its priority could be raised.
TEST(DispatchQueueTest, RunsJobsInOrderOnOneThreadOfItsOwn) {
    for (auto quality : {QualityOfService::userInteractive, QualityOfService::utility}) {
        DispatchQueue queue("test.queue", quality);
        std::vector<int> order;
        std::vector<std::thread::id> threads;
        for (int i = 0; i < 100; ++i) {
            queue.async([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
        queue.sync([&] { order.push_back(100); });  // returns once everything before it ran

        ASSERT_EQ(order.size(), 101u);
        for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[i], i);
        EXPECT_NE(threads.front(), std::this_thread::get_id());
        EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 100);
    }
}

TEST(DispatchQueueTest, DestroyingTheQueueRunsTheJobsAlreadySubmitted) {
    // Set when the last job is destroyed: whether it ran before.
    struct Outcome {
        explicit Outcome(std::promise<bool>& result) : result(result) {}
        ~Outcome() { result.set_value(ran); }
        std::promise<bool>& result;
        bool ran = false;
    };
    auto queue = std::make_unique<DispatchQueue>("test.queue", QualityOfService::utility);
    int ran = 0;  // touched only by the queue's thread until it has finished
    for (int i = 0; i < 1000; ++i) queue->async([&] { ++ran; });
    std::promise<bool> lastRan;
    queue->async([outcome = std::make_shared<Outcome>(lastRan)] { outcome->ran = true; });
    queue.reset();

    EXPECT_TRUE(lastRan.get_future().get());
    EXPECT_EQ(ran, 1000);
}

TEST(DispatchQueueTest, SyncFromOneOfItsOwnJobsRunsInPlace) {
    DispatchQueue queue("test.queue", QualityOfService::userInteractive);
    std::promise<bool> ranInside;
    queue.async([&] {
        bool ran = false;
        queue.sync([&] { ran = true; });
        ranInside.set_value(ran);
    });
    EXPECT_TRUE(ranInside.get_future().get());
}

// Real threads: a sync onto an idle queue wakes no thread; it is still the queue's one job.
TEST(DispatchQueueTest, SyncOnAnIdleQueueRunsInPlaceAndAloneOnTheQueue) {
    DispatchQueue queue("test.queue", QualityOfService::utility);
    std::vector<std::string> order;  // touched by one job at a time
    std::thread::id ranOn;
    queue.sync([&] {
        ranOn = std::this_thread::get_id();
        queue.async([&] { order.push_back("submitted from inside"); });
        queue.sync([&] { order.push_back("nested"); });
        for (int i = 0; i < 10000; ++i) std::this_thread::yield();
        order.push_back("end");
    });
    queue.sync([] {});
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<std::string>{"nested", "end", "submitted from inside"}));
}

TEST(DispatchQueueTest, UnderTheTestRuntimeJobsRunOnTheTestThread) {
    TestRuntime runtime;
    DispatchQueue queue("test.queue", QualityOfService::userInteractive);
    std::vector<std::thread::id> threads;
    queue.async([&] { threads.push_back(std::this_thread::get_id()); });
    EXPECT_TRUE(threads.empty()) << "nothing runs before the test loop does";

    queue.sync([&] { threads.push_back(std::this_thread::get_id()); });
    EXPECT_EQ(threads, std::vector<std::thread::id>(2, std::this_thread::get_id()))
        << "sync ran the earlier job first";
}

}  // namespace
}  // namespace tavrin::dispatch
