// The controller on the application's runtime: actor jobs on the thread pool, the IO queue on its
// own thread, the device rendering on its clock thread. Waits on rendered cycles, never on time.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <type_traits>

#include "engine/HardwareController.h"
#include "platform/concurrency/Runtime.h"
#include "simulator/Machine.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Runs the operation as a task on the thread pool and waits for its result.
template <class T>
T await(concurrency::Async<T> op) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    concurrency::Task::start(concurrency::globalExecutor(),
                             [promise, op = std::move(op)]() mutable -> concurrency::Async<void> {
                                 try {
                                     if constexpr (std::is_void_v<T>) {
                                         co_await std::move(op);
                                         promise->set_value();
                                     } else {
                                         promise->set_value(co_await std::move(op));
                                     }
                                 } catch (...) {
                                     promise->set_exception(std::current_exception());
                                 }
                             });
    return future.get();
}

TEST(HardwareControllerThreads, GainMuteAndPeakReachTheRenderedSamplesAtTheNextCycle) {
    simulator::Machine machine;
    machine.install();
    const AudioObjectID speakers = machine.addDevice({.uid = "speakers-uid", .name = "Speakers"});
    const AudioObjectID music =
        machine.addProcess({.pid = 501,
                            .bundleID = "com.example.music",
                            .executableName = "Music",
                            .application = simulator::ApplicationRecord{"Music", {}},
                            .source = simulator::Samples{{0.5f, -0.25f}}});
    auto hw = HardwareController::create();
    await(hw->addChannel(
        AudioApp(music, 501, "com.example.music", "Music", "com.example.music", true), 1.5f, false,
        std::nullopt));
    machine.startClock(speakers);

    // The cycle in flight when a change lands may still use the old value; the one after it may
    // not.
    auto expectFromNextCycle = [&](float left) {
        const std::uint64_t cycles = machine.played(speakers).cycles;
        ASSERT_TRUE(machine.waitForCycles(speakers, cycles + 2, 10s));
        EXPECT_EQ(machine.played(speakers).samples.at(0), left);
    };
    expectFromNextCycle(0.75f);
    for (float gain : {0.5f, 2.0f, 0.0f, 1.25f}) {
        await(hw->setGain(gain, music));
        expectFromNextCycle(0.5f * gain);
    }
    await(hw->setMuted(true, music));
    expectFromNextCycle(0.0f);
    EXPECT_EQ(await(hw->peaks()).at(music), 0.5f);
    const auto metrics = await(hw->metrics(music));
    ASSERT_TRUE(metrics.has_value());
    EXPECT_GE(metrics->cycles, 6);
    EXPECT_EQ(metrics->outBufs, 1);
    await(hw->setMuted(false, music));
    expectFromNextCycle(0.625f);

    // Teardown while the device keeps rendering.
    for (const HardwareTeardownResult& result : await(hw->teardownAll())) {
        EXPECT_TRUE(result.restored());
    }
    expectFromNextCycle(0.5f);
    machine.stopClock(speakers);
    EXPECT_TRUE(machine.liveObjects().empty());
}

}  // namespace
}  // namespace tavrin
