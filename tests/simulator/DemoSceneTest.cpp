#include <gtest/gtest.h>

#include <set>
#include <string>

#include "simulator/DemoScene.h"

namespace tavrin::simulator {
namespace {

// The scene plays as many applications as it is asked for: the first of its named ones, then
// numbered players, each process with a pid of its own, all of them together below full scale.
TEST(DemoSceneTest, PlaysTheNumberOfApplicationsItIsGiven) {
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
