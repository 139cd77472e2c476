#include "platform/dispatch/DispatchQueue.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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

DispatchQueue::DispatchQueue(std::string label, QualityOfService quality)
    : label_(std::move(label)),
      quality_(quality),
      executor_(concurrency::makeDedicatedExecutor([name = label_, quality] {
          // The label's last component ("….ioproc"): the front of a reverse-DNS label is the
          // same for every queue.
          concurrency::nameCurrentThread(std::string_view(name).substr(name.rfind('.') + 1));
          if (quality == QualityOfService::userInteractive) raiseThreadPriority();
      })) {}

DispatchQueue::~DispatchQueue() = default;

void DispatchQueue::async(std::function<void()> job) {
    executor_->enqueue(std::move(job));
}

void DispatchQueue::sync(std::function<void()> job) {
    concurrency::runSync(*executor_, std::move(job));
}

}  // namespace tavrin::dispatch
