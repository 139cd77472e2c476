#pragma once
// Base of an actor: an object whose state is touched only by jobs of its own serial executor.
// Each operation is a coroutine that first hops onto the actor:
//
//   class HardwareController : public Actor, public std::enable_shared_from_this<...> {
//   public:
//       Async<std::vector<AudioApp>> audibleApps() {
//           co_await resumeOn(executor());
//           co_return enumerateAudibleApps();
//       }
//   };
//
// Awaiting such an operation from the main actor runs it on the actor and comes back on the main
// actor. While an operation is suspended (in a sleep, or awaiting work elsewhere) the actor runs
// its other jobs: operations must not assume that state is unchanged across a co_await.

#include <memory>

#include "platform/concurrency/SerialExecutor.h"

namespace tavrin::concurrency {

class Actor {
  public:
    Executor& executor() const noexcept { return *executor_; }

  protected:
    Actor() : executor_(std::make_shared<SerialExecutor>()) {}
    ~Actor() = default;
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

  private:
    std::shared_ptr<SerialExecutor> executor_;
};

}  // namespace tavrin::concurrency
