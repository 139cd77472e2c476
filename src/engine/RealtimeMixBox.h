#pragma once

#include <atomic>

namespace tavrin {

// Gain and mute of one session, shared by the actor (the only writer) and the session's IO block
// (the only reader). Relaxed single-word atomics: nothing orders one field against the other.
// The box sits on its own cache line so that IO-side reads never share a line with other data.
class alignas(64) RealtimeMixBox {
  public:
    float gain() const noexcept { return gain_.load(std::memory_order_relaxed); }
    void setGain(float gain) noexcept { gain_.store(gain, std::memory_order_relaxed); }
    bool muted() const noexcept { return muted_.load(std::memory_order_relaxed); }
    void setMuted(bool muted) noexcept { muted_.store(muted, std::memory_order_relaxed); }

    float effectiveGain() const noexcept { return muted() ? 0.0f : gain(); }

  private:
    std::atomic<float> gain_{1.0f};
    std::atomic<bool> muted_{false};
};

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace tavrin
