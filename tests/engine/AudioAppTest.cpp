/*
 * Checks the value semantics of the two types that describe audio applications and output devices.
 * For both, the identifier names the thing while equality compares all its fields, so a changed
 * object keeps its id yet compares unequal. Hash sets confirm that equal values merge and
 * different ones stay apart.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/AudioApp.h"
#include "engine/AudioOutputDevice.h"

namespace tavrin {
namespace {

// Builds a new object on each call, so comparing two results tests equality by value. Its parent
// differs from its bundle identifier, which the stable key test relies on.
AudioApp chromeHelper() {
    return AudioApp(41, 812, "com.google.Chrome.helper.Renderer", "Google Chrome",
                    "com.google.Chrome", true);
}

TEST(AudioAppTest, IdentityIsTheObjectIdButEqualityCoversEveryField) {
    const AudioApp playing = chromeHelper();
    AudioApp stopped = chromeHelper();
    stopped.setPlayingOutput(false);

    EXPECT_EQ(playing.id(), 41u);
    EXPECT_EQ(playing.id(), stopped.id());
    EXPECT_NE(playing, stopped);
    EXPECT_EQ(playing, chromeHelper());
    EXPECT_EQ(std::hash<AudioApp>{}(playing), std::hash<AudioApp>{}(chromeHelper()));
}

TEST(AudioAppTest, EachFieldTakesPartInEqualityAndHash) {
    const AudioApp base = chromeHelper();
    // Each variant changes one constructor argument of the base; the last two change the parent to
    // absent and to empty. The playing flag is varied in the test above.
    const AudioApp variants[] = {
        AudioApp(42, 812, "com.google.Chrome.helper.Renderer", "Google Chrome", "com.google.Chrome",
                 true),
        AudioApp(41, 813, "com.google.Chrome.helper.Renderer", "Google Chrome", "com.google.Chrome",
                 true),
        AudioApp(41, 812, "com.google.Chrome", "Google Chrome", "com.google.Chrome", true),
        AudioApp(41, 812, "com.google.Chrome.helper.Renderer", "Chrome", "com.google.Chrome", true),
        AudioApp(41, 812, "com.google.Chrome.helper.Renderer", "Google Chrome", std::nullopt, true),
        AudioApp(41, 812, "com.google.Chrome.helper.Renderer", "Google Chrome", "", true),
    };
    std::unordered_set<AudioApp> all{base};
    for (const AudioApp& variant : variants) {
        EXPECT_NE(variant, base) << variant.bundleID() << " / " << variant.name();
        all.insert(variant);
    }
    // The size is 1 + 6 = 7 only if the variants also differ from one another.
    EXPECT_EQ(all.size(), 1 + std::size(variants));
}

TEST(AudioAppTest, AbsentAndEmptyParentDifferInHash) {
    const AudioApp absent(1, 1, "", "x", std::nullopt, true);
    const AudioApp empty(1, 1, "", "x", std::string(), true);
    EXPECT_NE(absent, empty);
    // Unequal values may in general share a hash; this demands that the hash also takes in whether
    // a parent is present.
    EXPECT_NE(std::hash<AudioApp>{}(absent), std::hash<AudioApp>{}(empty));
}

TEST(AudioAppTest, StableKeyIsTheParentWhenPresentElseTheBundleId) {
    EXPECT_EQ(chromeHelper().stableKey(), "com.google.Chrome");
    EXPECT_EQ(AudioApp(7, 99, "pid 99", "daemon", std::nullopt, true).stableKey(), "pid 99");
}

TEST(AudioOutputDeviceTest, IdentityIsTheUidAndEqualityCoversEveryField) {
    const AudioOutputDevice speakers(73, "BuiltInSpeakerDevice", "MacBook Pro Speakers");
    EXPECT_EQ(speakers.id(), "BuiltInSpeakerDevice");
    EXPECT_EQ(speakers, AudioOutputDevice(73, "BuiltInSpeakerDevice", "MacBook Pro Speakers"));
    EXPECT_NE(speakers, AudioOutputDevice(74, "BuiltInSpeakerDevice", "MacBook Pro Speakers"));
    EXPECT_NE(speakers, AudioOutputDevice(73, "BuiltInSpeakerDevice", "Speakers"));

    std::unordered_set<AudioOutputDevice> all{
        speakers, AudioOutputDevice(73, "BuiltInSpeakerDevice", "MacBook Pro Speakers"),
        AudioOutputDevice(73, "Other", "MacBook Pro Speakers")};
    // The repeated speakers merge, while the same object id with another UID stays separate: three
    // entries leave two.
    EXPECT_EQ(all.size(), 2u);
}

}  // namespace
}  // namespace tavrin
