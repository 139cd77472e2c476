#include "engine/MixerMath.h"

#include <cmath>

namespace tavrin::MixerMath {

float clampGain(float gain) noexcept {
    // Written so that NaN falls through every comparison to 0.
    if (gain > maxGain) return maxGain;
    if (gain > 0.0f) return gain;
    return 0.0f;
}

float percentToGain(int percent) noexcept {
    return clampGain(static_cast<float>(percent) / 100.0f);
}

int gainToPercent(float gain) noexcept {
    const float product = clampGain(gain) * 100.0f;
    return static_cast<int>(std::lround(product));
}

bool isBoost(int percent) noexcept {
    return percent > 100;
}

float decibels(float amplitude) noexcept {
    if (amplitude > 0.0f) return 20.0f * std::log10(amplitude);
    return -120.0f;
}

float clampUnit(float value) noexcept {
    if (value > 1.0f) return 1.0f;
    if (value > 0.0f) return value;
    return 0.0f;
}

float meterLevel(float peak, float floorDB) noexcept {
    const float db = decibels(peak);
    if (db <= floorDB) return 0.0f;
    if (db >= 0.0f) return 1.0f;
    // A NaN floor makes the quotient NaN, which clampUnit turns into 0.
    return clampUnit((db - floorDB) / (0.0f - floorDB));
}

}  // namespace tavrin::MixerMath
