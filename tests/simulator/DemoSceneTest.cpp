// The demo scene as the application runs it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "simulator/DemoScene.h"

namespace tavrin::simulator {
namespace {

using namespace std::chrono_literals;

// The first two constants are device positions for unplug() and plug(), while kCastRadio indexes
// applications(). The two ranges are unrelated, so a device number must not be used for an
// application.
constexpr std::size_t kSpeakers = 0;
constexpr std::size_t kHeadphones = 1;
constexpr std::size_t kCastRadio = 2;  // the application that pauses now and then

class DemoSceneTest : public testing::Test {
  protected:
    DemoSceneTest() { machine.install(); }
    // The clocks are stopped before the members go. The scene is then destroyed ahead of the
    // machine it refers to, since it is declared after it.
    ~DemoSceneTest() override { scene.stopClocks(); }

    std::string defaultOutputUID() const {
        const AudioObjectPropertyAddress address{kAudioDevicePropertyDeviceUID,
                                                 kAudioObjectPropertyScopeGlobal, 0};
        CFStringRef uid = nullptr;
        UInt32 size = sizeof uid;
        if (AudioObjectGetPropertyData(machine.defaultOutputDevice(), &address, 0, nullptr, &size,
                                       &uid) != noErr) {
            return {};
        }
        std::string text = CFStringGetUTF8(uid);
        // The property read hands its caller a reference to the string, so it is released once the
        // text has been copied out.
        CFRelease(uid);
        return text;
    }

    Machine machine;
    DemoScene scene{machine, "icons"};
};

TEST_F(DemoSceneTest, TheSpeakersAreTheDefaultOutputAgainWhenPluggedBackIn) {
    scene.populate();
    ASSERT_EQ(defaultOutputUID(), "demo.speakers");
    scene.unplug(kSpeakers);
    EXPECT_EQ(defaultOutputUID(), "demo.headphones");
    // A device that was never chosen is not made the default by coming back.
    scene.unplug(kHeadphones);
    EXPECT_EQ(defaultOutputUID(), "demo.hdmi");
    scene.plug(kHeadphones);
    EXPECT_EQ(defaultOutputUID(), "demo.hdmi");
    // The speakers regain the default because they held it before being unplugged; the HDMI device
    // had it just as a fallback.
    scene.plug(kSpeakers);
    EXPECT_EQ(defaultOutputUID(), "demo.speakers");
}

TEST_F(DemoSceneTest, TheCastRadioPlaysAboutAMinuteBetweenShortPauses) {
    ASSERT_TRUE(scene.applications()[kCastRadio].pausesNow);
    scene.start(kCastRadio);
    EXPECT_GE(scene.pausingSpell(), 60s);
    scene.togglePausing();
    EXPECT_LE(scene.pausingSpell(), 10s);
    scene.togglePausing();
    EXPECT_GE(scene.pausingSpell(), 60s);
}

}  // namespace
}  // namespace tavrin::simulator
