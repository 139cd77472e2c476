// The demo scene as the application runs it.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "simulator/DemoScene.h"

namespace tavrin::simulator {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSpeakers = 0;
constexpr std::size_t kHeadphones = 1;
constexpr std::size_t kCastRadio = 2;  // the application that pauses now and then

class DemoSceneTest : public testing::Test {
  protected:
    DemoSceneTest() { machine.install(); }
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

// The scene plays as many applications as it is asked for: the first of its named ones, then
// numbered players, each process with a pid of its own, all of them together below full scale.
TEST(DemoSceneApplicationsTest, PlaysTheNumberOfApplicationsItIsGiven) {
    struct Case {
        std::size_t count;
        std::string lastTitle;
    };
    for (const Case& c : {Case{0, ""}, Case{3, "Cast Radio (pauses now and then)"},
                          Case{5, "Meet Call"}, Case{50, "Player 50"}}) {
        SCOPED_TRACE(c.count);
        Machine machine;
        DemoScene scene(machine, "icons", c.count);
        ASSERT_EQ(scene.applications().size(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(scene.applications().back().title, c.lastTitle);
        }

        std::set<pid_t> pids;
        std::size_t processes = 0;
        for (const auto& application : scene.applications()) {
            for (const auto& process : application.processes) pids.insert(process.pid);
            processes += application.processes.size();
        }
        EXPECT_EQ(pids.size(), processes);

        scene.populate();
        scene.stopClocks();
        const AudioObjectID speakers = machine.defaultOutputDevice();
        ASSERT_TRUE(machine.renderCycle(speakers));
        EXPECT_LT(machine.played(speakers).peak, 1.0f);
        EXPECT_EQ(machine.played(speakers).peak > 0.0f, c.count > 0);
    }
}

}  // namespace
}  // namespace tavrin::simulator
