#include "platform/dispatch/DispatchQueue.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/concurrency/Runtime.h"
#include "platform/concurrency/ThreadName.h"

namespace tavrin::dispatch {
namespace {

// Real-time scheduling first, then a negative nice value; an unprivileged process usually gets
// neither, and the queue then simply runs at normal priority.
void raiseThreadPriority() {
    for (int policy : {SCHED_FIFO, SCHED_RR}) {
        sched_param param{};
        param.sched_priority =
            std::clamp(10, sched_get_priority_min(policy), sched_get_priority_max(policy));
        if (pthread_setschedparam(pthread_self(), policy, &param) == 0) return;
    }
    // On Linux the nice value belongs to the calling thread.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
}

}  // namespace

// Whose turn it is. Jobs handed to the executor wait while a caller of `sync` runs one in place,
// and no job runs in place while any handed over is unfinished, so one job runs at a time.
struct DispatchQueue::Turns {
    std::mutex mutex;
    std::condition_variable inPlaceEnded;
    int handedOver = 0;
    bool inPlace = false;
};

namespace {

// The queue whose job this thread runs in place: a `sync` onto it from inside that job runs at
// once.
thread_local const void* runningInPlace = nullptr;

// `job` as the executor runs it; the caller has counted it in `handedOver`.
template <class Turns>
std::function<void()> handedOver(std::shared_ptr<Turns> turns, std::function<void()> job) {
    return [turns = std::move(turns), job = std::move(job)] {
        std::unique_lock lock(turns->mutex);
        turns->inPlaceEnded.wait(lock, [&] { return !turns->inPlace; });
        lock.unlock();
        struct Finished {
            Turns& turns;
            ~Finished() {
                std::lock_guard lock(turns.mutex);
                --turns.handedOver;
            }
        } finished{*turns};
        job();
    };
}

}  // namespace

DispatchQueue::DispatchQueue(std::string label, QualityOfService quality)
    : label_(std::move(label)),
      quality_(quality),
      executor_(concurrency::makeDedicatedExecutor([name = label_, quality] {
          // The label's last component ("….ioproc"): the front of a reverse-DNS label is the
          // same for every queue.
          concurrency::nameCurrentThread(std::string_view(name).substr(name.rfind('.') + 1));
          if (quality == QualityOfService::userInteractive) raiseThreadPriority();
      })),
      turns_(std::make_shared<Turns>()) {}

DispatchQueue::~DispatchQueue() = default;

void DispatchQueue::async(std::function<void()> job) {
    {
        std::lock_guard lock(turns_->mutex);
        ++turns_->handedOver;
    }
    executor_->enqueue(handedOver(turns_, std::move(job)));
}

void DispatchQueue::sync(std::function<void()> job) {
    if (runningInPlace == turns_.get() || concurrency::Executor::current() == executor_.get()) {
        job();
        return;
    }
    bool inPlace = false;
    {
        std::lock_guard lock(turns_->mutex);
        inPlace = turns_->handedOver == 0 && !turns_->inPlace;
        if (inPlace) {
            turns_->inPlace = true;
        } else {
            ++turns_->handedOver;
        }
    }
    if (!inPlace) {
        concurrency::runSync(*executor_, handedOver(turns_, std::move(job)));
        return;
    }
    struct Ended {
        Turns& turns;
        const void* outer;
        ~Ended() {
            runningInPlace = outer;
            std::lock_guard lock(turns.mutex);
            turns.inPlace = false;
            turns.inPlaceEnded.notify_all();
        }
    } ended{*turns_, std::exchange(runningInPlace, turns_.get())};
    job();
}

}  // namespace tavrin::dispatch
