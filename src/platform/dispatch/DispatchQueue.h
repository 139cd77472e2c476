#pragma once
// A serial dispatch queue: jobs run one at a time, in the order they were submitted, on a thread of
// the queue's own. A queue of user-interactive quality raises its thread's scheduling priority
// where the system allows it and runs at normal priority where it does not.
// Under the tests' runtime the queue's jobs run on the test thread.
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
    // Runs the job on the queue and returns when it has run (at once, in place, when called from
    // one of the queue's own jobs).
    void sync(std::function<void()> job);

  private:
    std::string label_;
    QualityOfService quality_;
    std::shared_ptr<concurrency::Executor> executor_;
};

}  // namespace tavrin::dispatch
