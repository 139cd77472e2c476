/*
 * Checks the engine's plain value types without a simulated machine: when equalizer settings leave
 * the sound unchanged, when two of them are equal, and how mute and stored gain combine into a
 * channel's effective gain. NaN appears throughout because it equals nothing, not even itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/AudioApp.h"
#include "engine/EQSettings.h"
#include "engine/MixerChannel.h"

namespace tavrin {
namespace {

TEST(EQSettingsTest, FlatIsTenDisabledZeroBands) {
    const EQSettings flat = EQSettings::flat();
    EXPECT_EQ(flat.bandGainsDB, std::vector<float>(EQSettings::bandCount, 0.0f));
    EXPECT_FALSE(flat.enabled);
    EXPECT_TRUE(flat.isPassthrough());
    EXPECT_EQ(EQSettings(true).bandGainsDB.size(), 10u);
}

// Settings pass through when they are disabled or when no band differs from zero. Negative zero
// compares equal to zero and an empty list has no band that differs, so both pass; NaN differs
// from zero, so it does not.
TEST(EQSettingsTest, Passthrough) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> oneBoosted(10, 0.0f);
    oneBoosted[4] = 3.0f;
    std::vector<float> oneNaN(10, 0.0f);
    oneNaN[9] = nan;
    std::vector<float> negativeZeros(10, -0.0f);

    struct Case {
        EQSettings eq;
        bool passthrough;
    };
    const Case cases[] = {
        {EQSettings(true), true},
        {EQSettings(oneBoosted, true), false},
        {EQSettings(oneBoosted, false), true},
        {EQSettings(oneNaN, true), false},
        {EQSettings({}, true), true},
        {EQSettings(negativeZeros, true), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.eq.isPassthrough(), c.passthrough)
            << c.eq.bandGainsDB.size() << " bands, enabled " << c.eq.enabled;
    }
}

TEST(EQSettingsTest, EqualityComparesBandsInOrderAndEnabled) {
    EXPECT_EQ(EQSettings({1, 2}, true), EQSettings({1, 2}, true));
    EXPECT_NE(EQSettings({1, 2}, true), EQSettings({2, 1}, true));
    // A missing band is not treated as zero: the lengths must match as well.
    EXPECT_NE(EQSettings({1, 2}, true), EQSettings({1, 2, 0}, true));
    EXPECT_NE(EQSettings({1, 2}, true), EQSettings({1, 2}, false));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(EQSettings({nan}, true), EQSettings({nan}, true));
}

TEST(MixerChannelTest, EffectiveGainIsZeroWhenMutedElseTheStoredGain) {
    MixerChannel channel(
        AudioApp(9, 120, "com.spotify.client", "Spotify", "com.spotify.client", true), 3.5f, false,
        std::nullopt, EQSettings::flat());
    EXPECT_EQ(channel.id(), 9u);
    EXPECT_EQ(channel.effectiveGain(), 3.5f);  // not clamped
    channel.setMuted(true);
    EXPECT_EQ(channel.effectiveGain(), 0.0f);
    // The channel is still muted here. Multiplying the stored gain by zero would give NaN, so the
    // expected 0 requires mute to replace the gain.
    channel.setGain(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(channel.effectiveGain(), 0.0f);
}

}  // namespace
}  // namespace tavrin
