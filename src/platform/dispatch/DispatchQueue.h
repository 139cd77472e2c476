#pragma once
// A serial dispatch queue: jobs run one at a time, in the order they were submitted. Jobs given to
// `async` run on a thread of the queue's own. A job given to `sync` while the queue has nothing to
// run runs on the calling thread, as the queue's one job of the moment, so that a caller that waits
// anyway (a device's IO thread) wakes no other thread; such a job must not wait for one it hands to
// the same queue. A queue of user-interactive quality raises its thread's scheduling priority where
// the system allows it and runs at normal priority where it does not. Under the tests' runtime the
// queue's thread is the test thread.
//
// Destroying the queue cancels nothing: every job submitted before still runs, in order, after the
// destructor has returned (which it does at once), and the queue's thread then ends.

#include <functional>
#include <memory>
#include <string>

namespace tavrin::concurrency {
class Executor;
}

namespace tavrin::dispatch {

enum class QualityOfService { background, utility, standard, userInitiated, userInteractive };

class DispatchQueue {
  public:
    DispatchQueue(std::string label, QualityOfService quality);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }
    QualityOfService qualityOfService() const { return quality_; }

    // Schedules the job and returns at once.
    void async(std::function<void()> job);
    // Runs the job on the queue and returns when it has run: in place when called from one of the
    // queue's own jobs or when the queue is idle, else on the queue's thread after the jobs before.
    void sync(std::function<void()> job);

  private:
    struct Turns;

    std::string label_;
    QualityOfService quality_;
    std::shared_ptr<concurrency::Executor> executor_;
    std::shared_ptr<Turns> turns_;  // shared with the jobs handed over, which may outlive the queue
};

}  // namespace tavrin::dispatch
