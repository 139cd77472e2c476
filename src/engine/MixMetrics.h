#pragma once

#include <atomic>
#include <cstdint>

namespace tavrin {

// What an IO block (the only writer) tells the actor (the only reader) about its callbacks.
// Relaxed single-word atomics on their own cache line; a reader may see fields of different
// callbacks.
class alignas(64) MixMetrics {
  public:
    std::int32_t inBufs() const noexcept { return inBufs_.load(std::memory_order_relaxed); }
    void setInBufs(std::int32_t n) noexcept { inBufs_.store(n, std::memory_order_relaxed); }
    std::int32_t outBufs() const noexcept { return outBufs_.load(std::memory_order_relaxed); }
    void setOutBufs(std::int32_t n) noexcept { outBufs_.store(n, std::memory_order_relaxed); }
    float inPeak() const noexcept { return inPeak_.load(std::memory_order_relaxed); }
    void setInPeak(float peak) noexcept { inPeak_.store(peak, std::memory_order_relaxed); }
    std::int32_t cycles() const noexcept { return cycles_.load(std::memory_order_relaxed); }
    void setCycles(std::int32_t n) noexcept { cycles_.store(n, std::memory_order_relaxed); }

    // One writer, so a load and a store suffice; the count wraps from the Int32 maximum to the
    // minimum (done in unsigned arithmetic, where overflow is defined).
    void countCycle() noexcept {
        setCycles(static_cast<std::int32_t>(static_cast<std::uint32_t>(cycles()) + 1u));
    }

  private:
    std::atomic<std::int32_t> inBufs_{0};
    std::atomic<std::int32_t> outBufs_{0};
    std::atomic<float> inPeak_{0.0f};
    std::atomic<std::int32_t> cycles_{0};
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free);

}  // namespace tavrin
