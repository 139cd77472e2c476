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
#include <type_traits>
#include <utility>

#include "platform/concurrency/Executor.h"
#include "platform/concurrency/TaskState.h"

namespace tavrin::concurrency {

template <class T>
class Async;

namespace detail {

struct AsyncPromiseBase;

// Owns the frame of an Async while it is being awaited; lives in the awaiting coroutine's frame.
// Destroying it destroys a suspended chain of awaits from its innermost frame outwards, in a loop,
// so that a deep chain does not recurse.
class AwaitedFrame {
  public:
    AwaitedFrame(std::coroutine_handle<> frame, AsyncPromiseBase& promise) noexcept
        : frame_(frame), promise_(&promise) {}
    AwaitedFrame(const AwaitedFrame&) = delete;
    AwaitedFrame& operator=(const AwaitedFrame&) = delete;
    ~AwaitedFrame() {
        if (frame_) destroyChain();
    }

  protected:
    // Links the frames while the awaiting coroutine (whose promise is `awaiting`, or null when it
    // is not an Async) is suspended here.
    void link(AsyncPromiseBase* awaiting) noexcept;
    void unlink() noexcept;

  private:
    void destroyChain() noexcept;

    std::coroutine_handle<> frame_;
    AsyncPromiseBase* promise_;
    AsyncPromiseBase* awaiting_ = nullptr;
};

struct AsyncPromiseBase {
    std::coroutine_handle<> continuation;
    std::shared_ptr<Executor> continuationExecutor;  // null: resume wherever this one ends
    std::exception_ptr error;
    AwaitedFrame* owner = nullptr;    // while awaited: the awaiter that owns this frame
    AwaitedFrame* awaited = nullptr;  // while suspended awaiting another Async: its owner

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            AsyncPromiseBase& promise = self.promise();
            if (!promise.continuation) return std::noop_coroutine();
            if (!promise.continuationExecutor ||
                promise.continuationExecutor.get() == Executor::current()) {
                return handOver(promise.continuation);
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

inline void AwaitedFrame::link(AsyncPromiseBase* awaiting) noexcept {
    promise_->owner = this;
    awaiting_ = awaiting;
    if (awaiting_) awaiting_->awaited = this;
}

inline void AwaitedFrame::unlink() noexcept {
    promise_->owner = nullptr;
    if (awaiting_) awaiting_->awaited = nullptr;
}

inline void AwaitedFrame::destroyChain() noexcept {
    AwaitedFrame* innermost = this;
    while (innermost->promise_->awaited) innermost = innermost->promise_->awaited;
    for (AwaitedFrame* owner = innermost;;) {
        // The owner is emptied before the frame holding it is destroyed in the next round.
        AwaitedFrame* outer = owner == this ? nullptr : owner->awaiting_->owner;
        std::exchange(owner->frame_, nullptr).destroy();
        if (!outer) return;
        owner = outer;
    }
}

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

namespace detail {

template <class T>
class AsyncAwaiter : AwaitedFrame {
  public:
    explicit AsyncAwaiter(std::coroutine_handle<AsyncPromise<T>> handle) noexcept
        : AwaitedFrame(handle, handle.promise()), handle_(handle) {}

    bool await_ready() noexcept { return false; }
    template <class Caller>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Caller> caller) {
        if constexpr (std::is_base_of_v<AsyncPromiseBase, Caller>) {
            link(&caller.promise());
        } else {
            link(nullptr);
        }
        handle_.promise().continuation = caller;
        handle_.promise().continuationExecutor = currentExecutor();
        return handOver(handle_);
    }
    T await_resume() {
        unlink();
        return handle_.promise().takeResult();
    }

  private:
    std::coroutine_handle<AsyncPromise<T>> handle_;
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
        if (handle_) handle_.destroy();  // never started: nothing hangs below it
    }

    auto operator co_await() && noexcept {
        return detail::AsyncAwaiter<T>(std::exchange(handle_, nullptr));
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
