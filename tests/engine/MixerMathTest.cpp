/*
 * Checks the conversions between gain, percent, decibels and meter level against tables of
 * ordinary and extreme inputs, then against random bit patterns. The tables state exact results,
 * mostly down to the sign of zero, while the meter level is allowed a small tolerance. The random
 * test knows no expected values and asserts only that results stay in range and are not NaN.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "engine/MixerMath.h"

namespace tavrin {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Bit-exact, so that -0.0 and +0.0 differ.
void expectSameFloat(float expected, float actual, const char* what) {
    // Plain equality would let -0.0 pass for 0.0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(expected), std::bit_cast<std::uint32_t>(actual))
        << what << ": expected " << expected << ", got " << actual;
}

TEST(MixerMathTest, ClampGain) {
    struct Case {
        float in, out;
    };
    // NaN of either sign, negatives and -0.0 all become +0.0, and anything above 2 becomes 2. The
    // smallest subnormal must come through unchanged, not flushed to zero.
    const Case cases[] = {
        {nan, 0.0f},
        {-nan, 0.0f},
        {-0.5f, 0.0f},
        {-0.0f, 0.0f},
        {-inf, 0.0f},
        {0.0f, 0.0f},
        {2.5f, 2.0f},
        {inf, 2.0f},
        {1.25f, 1.25f},
        {2.0f, 2.0f},
        {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        expectSameFloat(c.out, MixerMath::clampGain(c.in), "clampGain");
    }
}

TEST(MixerMathTest, PercentToGain) {
    struct Case {
        int in;
        float out;
    };
    // Percent is held to 0 through 200 before or after the division by 100, so 201 and the largest
    // int both give 2.0 and the smallest int gives 0.
    const Case cases[] = {
        {0, 0.0f},
        {1, 0.01f},
        {100, 1.0f},
        {150, 1.5f},
        {200, 2.0f},
        {201, 2.0f},
        {-10, 0.0f},
        {std::numeric_limits<int>::max(), 2.0f},
        {std::numeric_limits<int>::min(), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        expectSameFloat(c.out, MixerMath::percentToGain(c.in), "percentToGain");
    }
}

TEST(MixerMathTest, GainToPercentRoundsHalvesAwayFromZero) {
    struct Case {
        float in;
        int out;
    };
    // 0.125 is 12.5 percent and goes to 13, where rounding to even would give 12. 0.005f lies just
    // below 0.005: times 100 in float it rounds to 0.5 and so gives 1, but a product in double
    // would stay below one half and give 0.
    const Case cases[] = {
        {0.125f, 13}, {0.005f, 1}, {1.0f, 100}, {0.0f, 0}, {-0.0f, 0},  {-1.0f, 0},   {nan, 0},
        {2.0f, 200},  {3.0f, 200}, {inf, 200},  {-inf, 0}, {0.004f, 0}, {0.994f, 99}, {1.5f, 150},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MixerMath::gainToPercent(c.in), c.out) << c.in;
    }
}

TEST(MixerMathTest, EveryPercentSurvivesTheRoundTrip) {
    for (int percent = 0; percent <= 200; ++percent) {
        // The float error of percent / 100 is far below half a percent, so rounding finds the same
        // integer again.
        EXPECT_EQ(MixerMath::gainToPercent(MixerMath::percentToGain(percent)), percent);
    }
}

TEST(MixerMathTest, BoostStartsAbove100) {
    EXPECT_FALSE(MixerMath::isBoost(100));
    EXPECT_TRUE(MixerMath::isBoost(101));
    EXPECT_FALSE(MixerMath::isBoost(0));
}

TEST(MixerMathTest, Decibels) {
    struct Case {
        float in, out;
    };
    // Follows 20 * log10, so 0.1 gives -20. Zero, negatives and NaN have no usable logarithm and
    // give -120 instead; positive infinity passes through.
    const Case cases[] = {
        {0.0f, -120.0f}, {-0.0f, -120.0f}, {-0.5f, -120.0f}, {nan, -120.0f},
        {-inf, -120.0f}, {1.0f, 0.0f},     {0.1f, -20.0f},   {inf, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        expectSameFloat(c.out, MixerMath::decibels(c.in), "decibels");
    }
}

TEST(MixerMathTest, ClampUnit) {
    struct Case {
        float in, out;
    };
    const Case cases[] = {
        {nan, 0.0f},  {-0.0f, 0.0f}, {-3.0f, 0.0f}, {0.25f, 0.25f},
        {1.0f, 1.0f}, {1.5f, 1.0f},  {inf, 1.0f},   {-inf, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        expectSameFloat(c.out, MixerMath::clampUnit(c.in), "clampUnit");
    }
}

TEST(MixerMathTest, MeterLevel) {
    struct Case {
        float peak, floorDB, level;
    };
    // The level is the share of the way from the floor up to 0 dB: 0.01 is -40 dB, and (-40 + 60)
    // / 60 = 1/3. Silence counts as -120 dB, so a floor of -150 gives 30 / 150 = 0.2. With a floor
    // of 0 or NaN that division has no meaning, and the level is 1 above a peak of 1.0 and
    // otherwise 0.
    const Case cases[] = {
        {0.0f, -60.0f, 0.0f},     {nan, -60.0f, 0.0f},      {-0.3f, -60.0f, 0.0f},
        {0.001f, -60.0f, 0.0f},   {0.01f, -60.0f, 1 / 3.f}, {0.1f, -60.0f, 2 / 3.f},
        {0.5f, -60.0f, 0.89966f}, {1.0f, -60.0f, 1.0f},     {2.0f, -60.0f, 1.0f},
        {4.0f, -60.0f, 1.0f},     {inf, -60.0f, 1.0f},      {0.0f, -150.0f, 0.2f},
        {1.0f, 0.0f, 0.0f},       {0.5f, 0.0f, 0.0f},       {1.01f, 0.0f, 1.0f},
        {0.1f, nan, 0.0f},        {2.0f, nan, 1.0f},        {0.1f, inf, 0.0f},
        {0.1f, -inf, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(MixerMath::meterLevel(c.peak, c.floorDB), c.level, 1e-4f)
            << "peak " << c.peak << " floor " << c.floorDB;
    }
    // Without a second argument the floor is -60 dB, giving the same 2/3 as in the table.
    EXPECT_NEAR(MixerMath::meterLevel(0.1f), 2 / 3.f, 1e-4f);
}

// Every bit pattern class (NaNs, infinities, subnormals, signed zeros) turns up among random words.
TEST(MixerMathTest, RandomBitPatternsStayInRange) {
    std::mt19937 random(20240611);
    for (int i = 0; i < 200000; ++i) {
        // The generator's result type may be wider than 32 bits, and bit_cast needs equal sizes,
        // hence the cast first.
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        const float floorDB = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        SCOPED_TRACE(value);

        const float gain = MixerMath::clampGain(value);
        // Comparisons with NaN are false, so these range checks reject NaN as well.
        ASSERT_TRUE(gain >= 0.0f && gain <= MixerMath::maxGain);
        // -0.0 would pass the range check above, so the sign is tested separately.
        ASSERT_FALSE(std::signbit(gain));
        const int percent = MixerMath::gainToPercent(value);
        ASSERT_TRUE(percent >= 0 && percent <= 200);
        const float unit = MixerMath::clampUnit(value);
        ASSERT_TRUE(unit >= 0.0f && unit <= 1.0f);
        ASSERT_FALSE(std::isnan(MixerMath::decibels(value)));
        const float level = MixerMath::meterLevel(value);
        ASSERT_TRUE(level >= 0.0f && level <= 1.0f);
        const float levelAtFloor = MixerMath::meterLevel(value, floorDB);
        ASSERT_TRUE(levelAtFloor >= 0.0f && levelAtFloor <= 1.0f) << floorDB;

        // Converting the full 32-bit range to int yields negative percentages too.
        const int randomPercent = static_cast<int>(random());
        const float percentGain = MixerMath::percentToGain(randomPercent);
        ASSERT_TRUE(percentGain >= 0.0f && percentGain <= MixerMath::maxGain);
    }
}

}  // namespace
}  // namespace tavrin
