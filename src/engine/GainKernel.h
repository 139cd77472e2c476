#pragma once

#include <cmath>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The hot loop of the channel IO block. Every form gives bit-identical results: each output is
// gain * input, and the returned peak is the largest |input| (0 for no samples) where a NaN input
// never raises it. `in` and `out` are either the same buffer or do not overlap. No lock, no
// allocation: safe on the IO queue.
//
// The forms are defined here so that the channel block, which is compiled once per instruction
// set, runs its form inline: at 256 samples a call and a choice of form per callback cost a tenth
// of the callback. Whoever inlines them builds that file with -falign-loops=64: the same loop ran
// up to twice as slow when it crossed a 64-byte boundary.
//
// maxps returns its second operand when either is NaN, so the data goes first and the running
// peak second: a NaN sample then leaves the peak as it was. The peak itself is never NaN, so the
// order in which the accumulators are combined does not matter.
//
// The AVX2 loop reads each input vector twice, once folded into the `and` of the peak and once
// into the multiply, both before it stores that output, so in place stays exact. Folded, a vector
// costs four instructions instead of five; at 256 samples the loop is bound by how many
// instructions it issues, not by its loads. (SSE2 cannot fold an unaligned load.)
//
// There is no AVX-512 form: on the Ice Lake machines we measured it was slower in absolute time at
// 1024 samples and slowed the rest of the core (memcpy included) down with it.
namespace tavrin::GainKernel {

namespace detail {

inline float scalarTail(const float* in, float* out, std::size_t count, float gain,
                        float peak) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        const float x = in[k];
        out[k] = gain * x;
        const float a = std::fabs(x);
        if (a > peak) peak = a;
    }
    return peak;
}

// The same input under a name the compiler cannot prove equal to `in`, so that it loads the
// vector again instead of keeping one load for both uses.
inline const float* secondName(const float* in) noexcept {
    asm("" : "+r"(in));
    return in;
}

}  // namespace detail

inline float applyScalar(const float* in, float* out, std::size_t count, float gain) noexcept {
    return detail::scalarTail(in, out, count, gain, 0.0f);
}

#if defined(__x86_64__)

inline float applySse2(const float* in, float* out, std::size_t count, float gain) noexcept {
    const __m128 g = _mm_set1_ps(gain);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 p0 = _mm_setzero_ps(), p1 = p0, p2 = p0, p3 = p0;
    std::size_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m128 x0 = _mm_loadu_ps(in + k);
        const __m128 x1 = _mm_loadu_ps(in + k + 4);
        const __m128 x2 = _mm_loadu_ps(in + k + 8);
        const __m128 x3 = _mm_loadu_ps(in + k + 12);
        _mm_storeu_ps(out + k, _mm_mul_ps(g, x0));
        _mm_storeu_ps(out + k + 4, _mm_mul_ps(g, x1));
        _mm_storeu_ps(out + k + 8, _mm_mul_ps(g, x2));
        _mm_storeu_ps(out + k + 12, _mm_mul_ps(g, x3));
        p0 = _mm_max_ps(_mm_and_ps(x0, absMask), p0);
        p1 = _mm_max_ps(_mm_and_ps(x1, absMask), p1);
        p2 = _mm_max_ps(_mm_and_ps(x2, absMask), p2);
        p3 = _mm_max_ps(_mm_and_ps(x3, absMask), p3);
    }
    for (; k + 4 <= count; k += 4) {
        const __m128 x = _mm_loadu_ps(in + k);
        _mm_storeu_ps(out + k, _mm_mul_ps(g, x));
        p0 = _mm_max_ps(_mm_and_ps(x, absMask), p0);
    }
    __m128 m = _mm_max_ps(_mm_max_ps(p0, p1), _mm_max_ps(p2, p3));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    return detail::scalarTail(in + k, out + k, count - k, gain, _mm_cvtss_f32(m));
}

// Only on a processor where avx2Supported() is true.
[[gnu::target("avx2")]] inline float applyAvx2(const float* in, float* out, std::size_t count,
                                               float gain) noexcept {
    const __m256 g = _mm256_set1_ps(gain);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const float* again = detail::secondName(in);
    __m256 p0 = _mm256_setzero_ps(), p1 = p0, p2 = p0, p3 = p0;
    std::size_t k = 0;
    for (; k + 32 <= count; k += 32) {
        p0 = _mm256_max_ps(_mm256_and_ps(absMask, _mm256_loadu_ps(in + k)), p0);
        _mm256_storeu_ps(out + k, _mm256_mul_ps(g, _mm256_loadu_ps(again + k)));
        p1 = _mm256_max_ps(_mm256_and_ps(absMask, _mm256_loadu_ps(in + k + 8)), p1);
        _mm256_storeu_ps(out + k + 8, _mm256_mul_ps(g, _mm256_loadu_ps(again + k + 8)));
        p2 = _mm256_max_ps(_mm256_and_ps(absMask, _mm256_loadu_ps(in + k + 16)), p2);
        _mm256_storeu_ps(out + k + 16, _mm256_mul_ps(g, _mm256_loadu_ps(again + k + 16)));
        p3 = _mm256_max_ps(_mm256_and_ps(absMask, _mm256_loadu_ps(in + k + 24)), p3);
        _mm256_storeu_ps(out + k + 24, _mm256_mul_ps(g, _mm256_loadu_ps(again + k + 24)));
    }
    for (; k + 8 <= count; k += 8) {
        const __m256 x = _mm256_loadu_ps(in + k);
        _mm256_storeu_ps(out + k, _mm256_mul_ps(g, x));
        p0 = _mm256_max_ps(_mm256_and_ps(x, absMask), p0);
    }
    const __m256 p = _mm256_max_ps(_mm256_max_ps(p0, p1), _mm256_max_ps(p2, p3));
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(p), _mm256_extractf128_ps(p, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    return detail::scalarTail(in + k, out + k, count - k, gain, _mm_cvtss_f32(m));
}

inline bool avx2Supported() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

}  // namespace tavrin::GainKernel
