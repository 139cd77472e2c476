/*
 * Pins down the small value types of a session: the gain and mute box, the hardware error text and
 * the teardown result.
 */
#include <gtest/gtest.h>

#include "engine/HardwareError.h"
#include "engine/HardwareTeardownResult.h"
#include "engine/RealtimeMixBox.h"

namespace tavrin {
namespace {

TEST(RealtimeMixBox, EffectiveGainIsZeroWhenMuted) {
    RealtimeMixBox box;
    EXPECT_EQ(box.gain(), 1.0f);
    EXPECT_FALSE(box.muted());
    box.setGain(2.0f);
    EXPECT_EQ(box.effectiveGain(), 2.0f);
    box.setMuted(true);
    EXPECT_EQ(box.effectiveGain(), 0.0f);
    // Muting does not overwrite the stored gain, so 2.0 is still there for unmuting.
    EXPECT_EQ(box.gain(), 2.0f);
}

TEST(HardwareError, DescriptionNamesTheStepAndStatus) {
    EXPECT_EQ(HardwareError("AudioDeviceStart", -50).description(),
              "AudioDeviceStart failed (OSStatus -50)");
    const HardwareError tapUID("tap UID", -1);
    EXPECT_EQ(tapUID.description(), "tap UID failed (OSStatus -1)");
    // what() must give the same text as description(), for handlers that see only std::exception.
    EXPECT_STREQ(tapUID.what(), "tap UID failed (OSStatus -1)");
}

TEST(HardwareTeardownResult, RestoredWithoutFailuresAndEqualOnlyInTheSameOrder) {
    EXPECT_TRUE((HardwareTeardownResult{7, {}}).restored());
    const HardwareTeardownResult ab{7, {"a", "b"}};
    EXPECT_FALSE(ab.restored());
    EXPECT_EQ(ab, (HardwareTeardownResult{7, {"a", "b"}}));
    // Failures compare as a sequence, so the same two texts in another order make a different
    // result.
    EXPECT_NE(ab, (HardwareTeardownResult{7, {"b", "a"}}));
    EXPECT_NE(ab, (HardwareTeardownResult{8, {"a", "b"}}));
}

}  // namespace
}  // namespace tavrin
