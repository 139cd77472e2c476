#pragma once

#include <exception>

namespace tavrin::concurrency {

// The error an operation throws when it gives up because its task was cancelled.
class CancellationError : public std::exception {
  public:
    const char* what() const noexcept override { return "The task was cancelled."; }
};

}  // namespace tavrin::concurrency
