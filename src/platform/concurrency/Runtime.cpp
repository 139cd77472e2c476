#include "platform/concurrency/Runtime.h"

#include <exception>
#include <mutex>
#include <stdexcept>

#include "platform/concurrency/DedicatedThreadExecutor.h"
#include "platform/concurrency/ThreadPool.h"

namespace tavrin::concurrency {

namespace {

constexpr std::size_t globalPoolThreads = 4;

struct Installed {
    std::mutex mutex;
    std::shared_ptr<Executor> main;
    std::shared_ptr<Executor> global;
    std::shared_ptr<Clock> clock;
    DedicatedExecutorFactory dedicatedFactory;
    BlockingWaitDriver blockingWaitDriver;
};

// Never destroyed: pool and timer threads may still be running while the process exits.
Installed& installed() {
    static auto* state = new Installed;
    return *state;
}

template <class T>
T exchangeInstalled(T Installed::*field, T value) {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    return std::exchange(state.*field, std::move(value));
}

}  // namespace

Executor& mainExecutor() {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    if (!state.main) throw std::logic_error("no main executor is installed");
    return *state.main;
}

std::shared_ptr<Executor> setMainExecutor(std::shared_ptr<Executor> executor) {
    return exchangeInstalled(&Installed::main, std::move(executor));
}

Executor& globalExecutor() {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    if (!state.global) state.global = std::make_shared<ThreadPool>(globalPoolThreads);
    return *state.global;
}

std::shared_ptr<Executor> setGlobalExecutor(std::shared_ptr<Executor> executor) {
    return exchangeInstalled(&Installed::global, std::move(executor));
}

Clock& clock() {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    if (!state.clock) state.clock = std::make_shared<SteadyClock>();
    return *state.clock;
}

std::shared_ptr<Clock> setClock(std::shared_ptr<Clock> clock) {
    return exchangeInstalled(&Installed::clock, std::move(clock));
}

std::shared_ptr<Executor> makeDedicatedExecutor(Job onThreadStart) {
    DedicatedExecutorFactory factory;
    {
        auto& state = installed();
        std::lock_guard lock(state.mutex);
        factory = state.dedicatedFactory;
    }
    if (factory) return factory(std::move(onThreadStart));
    return std::make_shared<DedicatedThreadExecutor>(std::move(onThreadStart));
}

DedicatedExecutorFactory setDedicatedExecutorFactory(DedicatedExecutorFactory factory) {
    return exchangeInstalled(&Installed::dedicatedFactory, std::move(factory));
}

BlockingWaitDriver setBlockingWaitDriver(BlockingWaitDriver driver) {
    return exchangeInstalled(&Installed::blockingWaitDriver, std::move(driver));
}

void runSync(Executor& target, std::function<void()> job) {
    if (Executor::current() == &target) {
        job();
        return;
    }
    struct Completion {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto completion = std::make_shared<Completion>();
    target.enqueue([completion, job = std::move(job)] {
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(completion->mutex);
        completion->error = error;
        completion->finished = true;
        completion->done.notify_all();
    });

    BlockingWaitDriver driver;
    {
        auto& state = installed();
        std::lock_guard lock(state.mutex);
        driver = state.blockingWaitDriver;
    }
    auto finished = [&] {
        std::lock_guard lock(completion->mutex);
        return completion->finished;
    };
    if (driver) {
        while (!finished()) {
            if (!driver()) throw std::logic_error("runSync: nothing left to run the job");
        }
    } else {
        std::unique_lock lock(completion->mutex);
        completion->done.wait(lock, [&] { return completion->finished; });
    }
    if (completion->error) std::rethrow_exception(completion->error);
}

}  // namespace tavrin::concurrency
