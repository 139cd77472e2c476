#pragma once
// Async<T>: a lazily started coroutine. Nothing runs until it is awaited; `co_await op` runs it
// and resumes the awaiting coroutine on the executor it was running on when it awaited, with the
// result or with the exception the operation threw.
//
//   Async<int> answer() { co_return 42; }
//   Async<void> caller() { int x = co_await answer(); ... }
//
// To hop onto an executor, `co_await resumeOn(executor)`. An actor operation does that first:
//
//   Async<std::vector<AudioApp>> HardwareController::audibleApps() {
//       co_await resumeOn(executor());   // from here on, on the actor
//       co_return enumerateAudibleApps();
//   }
//
// A member coroutine keeps `this` as a plain pointer: the caller keeps the object alive while it
// awaits (hold it in a std::shared_ptr local to the awaiting coroutine).

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

#include "platform/concurrency/Executor.h"
#include "platform/concurrency/TaskState.h"

namespace tavrin::concurrency {

template <class T>
class Async;

namespace detail {

struct AsyncPromiseBase {
    std::coroutine_handle<> continuation;
    std::shared_ptr<Executor> continuationExecutor;  // null: resume wherever this one ends
    std::exception_ptr error;

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            AsyncPromiseBase& promise = self.promise();
            if (!promise.continuation) return std::noop_coroutine();
            if (!promise.continuationExecutor ||
                promise.continuationExecutor.get() == Executor::current()) {
                return promise.continuation;
            }
            // The awaiting coroutine may resume (and destroy this frame) before resumeLater
            // returns, so nothing of the frame is touched after the call.
            resumeLater(promise.continuationExecutor, promise.continuation);
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };

    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct AsyncPromise : AsyncPromiseBase {
    std::optional<T> value;

    Async<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
    T takeResult() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct AsyncPromise<void> : AsyncPromiseBase {
    Async<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void takeResult() {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Async {
  public:
    using promise_type = detail::AsyncPromise<T>;

    Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Async& operator=(Async&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Async() {
        if (handle_) handle_.destroy();
    }

    auto operator co_await() && noexcept {
        struct Awaiter {
            std::coroutine_handle<promise_type> handle;

            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) {
                handle.promise().continuation = caller;
                handle.promise().continuationExecutor = detail::currentExecutor();
                return handle;
            }
            T await_resume() { return handle.promise().takeResult(); }
        };
        return Awaiter{handle_};
    }

  private:
    friend promise_type;
    explicit Async(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}

    std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <class T>
Async<T> AsyncPromise<T>::get_return_object() noexcept {
    return Async<T>(std::coroutine_handle<AsyncPromise<T>>::from_promise(*this));
}

inline Async<void> AsyncPromise<void>::get_return_object() noexcept {
    return Async<void>(std::coroutine_handle<AsyncPromise<void>>::from_promise(*this));
}

}  // namespace detail

// `co_await resumeOn(executor)` continues the coroutine as a job of `executor`; it does not
// suspend when the coroutine already runs there.
inline auto resumeOn(Executor& executor) noexcept {
    struct Awaiter {
        Executor& target;

        bool await_ready() noexcept { return Executor::current() == &target; }
        void await_suspend(std::coroutine_handle<> self) {
            detail::resumeLater(target.shared_from_this(), self);
        }
        void await_resume() noexcept {}
    };
    return Awaiter{executor};
}

}  // namespace tavrin::concurrency
