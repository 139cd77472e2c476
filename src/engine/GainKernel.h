#pragma once

#include <cstddef>

// The hot loop of the channel IO block. Every form gives bit-identical results: each output is
// gain * input, and the returned peak is the largest |input| (0 for no samples) where a NaN input
// never raises it. `in` and `out` are either the same buffer or do not overlap. No lock, no
// allocation: safe on the IO queue.
namespace tavrin::GainKernel {

// The fastest form this processor runs.
float apply(const float* in, float* out, std::size_t count, float gain) noexcept;

// The forms apply() chooses from, callable directly by tests and benchmarks.
float applyScalar(const float* in, float* out, std::size_t count, float gain) noexcept;
#if defined(__x86_64__)
float applySse2(const float* in, float* out, std::size_t count, float gain) noexcept;
// Only on a processor where avx2Supported() is true.
float applyAvx2(const float* in, float* out, std::size_t count, float gain) noexcept;
bool avx2Supported() noexcept;
#endif

}  // namespace tavrin::GainKernel
