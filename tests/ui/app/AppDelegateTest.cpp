// Termination through the delegate, over a model on the simulated machine.
#include <gtest/gtest.h>

#include "support/ModelFixture.h"
#include "platform/appkit/Application.h"
#include "ui/app/AppDelegate.h"

namespace tavrin::ui {
namespace {

// The end of the process is a callback that only counts, so the test program lives on and can tell
// one end from two. The delegate is declared before the application that is built from it.
class AppDelegateTest : public model::ModelTest {
  protected:
    AppDelegate delegate{model};
    int ends = 0;
    appkit::Application application{delegate, [this] { ++ends; }};
};

TEST_F(AppDelegateTest, QuitBeforeThePanelWasOpenedEndsRightAfterTheRequest) {
    EXPECT_EQ(delegate.applicationShouldTerminate(application),
              appkit::TerminateReply::terminateLater);
    // The reply postpones the end: it comes once the runtime has run the queued work, even with no
    // session to tear down.
    EXPECT_EQ(ends, 0);
    runtime.runUntilIdle();
    EXPECT_EQ(ends, 1);
}

TEST_F(AppDelegateTest, EverySessionIsTornDownBeforeTheProcessEnds) {
    auto music = addApp(801, "app.demo.music", "Music");
    auto radio = addApp(802, "app.demo.radio", "Radio");
    grant();
    reconcile();
    // Makes sure that there are two sessions to tear down; with none, the checks below would prove
    // nothing.
    ASSERT_EQ(sessions().size(), 2u);

    application.terminate();
    EXPECT_EQ(ends, 0);
    runtime.runUntilIdle();

    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(machine.liveObjects().empty());
    EXPECT_FALSE(machine.isMutedByTap(music));
    EXPECT_FALSE(machine.isMutedByTap(radio));
}

TEST_F(AppDelegateTest, AFailingTeardownStillEndsTheProcess) {
    addApp(811, "app.demo.music", "Music");
    grant();
    reconcile();
    // Every attempt to destroy a tap now fails, so the teardown cannot succeed by trying again.
    machine.failCall(simulator::Call::DestroyProcessTap, -50, simulator::kAlways);
    application.terminate();
    runtime.runUntilIdle();
    EXPECT_EQ(ends, 1);
}

TEST_F(AppDelegateTest, RequestsWhileOneIsPendingEachTearDownAndTheProcessEndsOnce) {
    addApp(821, "app.demo.music", "Music");
    grant();
    reconcile();
    // Taken after reconcile(), so that only the teardown is measured. One session and two requests
    // must add exactly 1: the second request finds nothing left to destroy.
    const auto destroysBefore = callCount(simulator::Call::DestroyAggregateDevice);
    application.terminate();
    application.terminate();
    runtime.runUntilIdle();
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(machine.liveObjects().empty());
    EXPECT_EQ(callCount(simulator::Call::DestroyAggregateDevice), destroysBefore + 1);
    application.terminate();  // after the end: nothing more
    runtime.runUntilIdle();
    EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace tavrin::ui
