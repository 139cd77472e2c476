#pragma once
// The main actor's executor in the application: each job is posted to the Qt event loop of the
// main thread.

#include "platform/concurrency/Executor.h"

namespace tavrin::ui {

class QtMainExecutor final : public concurrency::Executor {
  public:
    // Any thread. Jobs posted after the application object is gone are dropped.
    void enqueue(concurrency::Job job) override;
};

}  // namespace tavrin::ui
