/*
 * One mutex-guarded record holds the process's executors, clock and test hooks. Setters swap a
 * field and return the old value, while the accessors for the global executor and the clock fill
 * an empty field on first use. runSync() builds on this: it queues a job on another executor, then
 * either blocks or lets the installed driver run ready jobs until that one is done.
 */
#include "platform/concurrency/Runtime.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "platform/concurrency/ThreadName.h"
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
    // The replaced object leaves through the return value, so it is destroyed after the lock is
    // released. Ending a SteadyClock joins its thread, whose last job may need this same mutex
    // through globalExecutor().
    return std::exchange(state.*field, std::move(value));
}

template <class T>
T readInstalled(T Installed::*field) {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    // Returns a copy, so that a factory or driver is called without the mutex held.
    return state.*field;
}

// The installed object, made by `makeDefault` on first use if none is installed.
template <class T, class MakeDefault>
T& installedOr(std::shared_ptr<T> Installed::*field, MakeDefault makeDefault) {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    // Creation happens under the lock, so threads racing on first use share one object. For the
    // same reason `makeDefault` must not call back into these accessors. If it throws, the field
    // stays empty and the next call tries again.
    if (!(state.*field)) state.*field = makeDefault();
    // The reference does not keep the object alive; it is good only while the object stays
    // installed or someone else owns it.
    return *(state.*field);
}

}  // namespace

Executor& mainExecutor() {
    return installedOr(&Installed::main, []() -> std::shared_ptr<Executor> {
        throw std::logic_error("no main executor is installed");
    });
}

std::shared_ptr<Executor> setMainExecutor(std::shared_ptr<Executor> executor) {
    return exchangeInstalled(&Installed::main, std::move(executor));
}

Executor& globalExecutor() {
    return installedOr(&Installed::global, [] {
        return std::make_shared<ThreadPool>(globalPoolThreads,
                                            [] { nameCurrentThread("tavrin-pool"); });
    });
}

std::shared_ptr<Executor> setGlobalExecutor(std::shared_ptr<Executor> executor) {
    return exchangeInstalled(&Installed::global, std::move(executor));
}

Clock& clock() {
    return installedOr(&Installed::clock, [] { return std::make_shared<SteadyClock>(); });
}

std::shared_ptr<Clock> setClock(std::shared_ptr<Clock> clock) {
    return exchangeInstalled(&Installed::clock, std::move(clock));
}

std::shared_ptr<Executor> makeDedicatedExecutor(Job onThreadStart) {
    if (auto factory = readInstalled(&Installed::dedicatedFactory))
        return factory(std::move(onThreadStart));
    // With a single thread, jobs cannot overlap, which makes the pool serial.
    return std::make_shared<ThreadPool>(1, std::move(onThreadStart));
}

DedicatedExecutorFactory setDedicatedExecutorFactory(DedicatedExecutorFactory factory) {
    return exchangeInstalled(&Installed::dedicatedFactory, std::move(factory));
}

BlockingWaitDriver setBlockingWaitDriver(BlockingWaitDriver driver) {
    return exchangeInstalled(&Installed::blockingWaitDriver, std::move(driver));
}

void runSync(Executor& target, std::function<void()> job) {
    // Queueing here could deadlock: a serial target cannot start the new job until the current
    // one, which would be waiting for it, returns.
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
    // Shared with the queued job because the caller can leave first, by the throw in the driver
    // loop below.
    auto completion = std::make_shared<Completion>();
    target.enqueue([completion, job = std::move(job)] {
        std::exception_ptr error;
        // Caught here because runJob() would only print the error, and `finished` would never be
        // set, leaving the caller waiting.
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

    const BlockingWaitDriver driver = readInstalled(&Installed::blockingWaitDriver);
    // Locks just for the check: the driver may run the very job that takes this mutex to report
    // its end.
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
    // Read without the lock: `finished` was seen true under it, and `error` is written before that
    // and not changed again.
    if (completion->error) std::rethrow_exception(completion->error);
}

}  // namespace tavrin::concurrency
