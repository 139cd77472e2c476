#pragma once
// Gain arithmetic in single precision: percent to linear gain and back, and peak amplitude to
// meter position. Stateless, allocation-free and safe to call from any thread, the IO queue too.

namespace tavrin::MixerMath {

// The largest linear gain: 200 percent.
inline constexpr float maxGain = 2.0f;

// NaN and anything <= 0 give +0; anything above maxGain gives maxGain.
float clampGain(float gain) noexcept;
float percentToGain(int percent) noexcept;
// Always 0...200; halves round away from zero.
int gainToPercent(float gain) noexcept;
bool isBoost(int percent) noexcept;
// 20 log10(amplitude); -120 for silence, a negative or a NaN amplitude.
float decibels(float amplitude) noexcept;
// NaN and anything <= 0 give 0; anything above 1 gives 1.
float clampUnit(float value) noexcept;
// 0 at or below the floor, 1 at or above full scale, a straight line in decibels between.
float meterLevel(float peak, float floorDB = -60.0f) noexcept;

}  // namespace tavrin::MixerMath
