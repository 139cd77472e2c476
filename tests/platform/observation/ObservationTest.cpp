#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/observation/Observation.h"

namespace tavrin::observation {
namespace {

struct Channel {
    Observed<int> percent{100};
    Observed<bool> muted{false};
    Observed<std::string> name{"Music"};

    // Derived: depends on the two fields it reads, not on `name`.
    int audiblePercent() const { return muted.get() ? 0 : percent.get(); }
};

TEST(ObservationTest, OneShotTrackingFiresOnceOnTheFirstWriteToAFieldThatWasRead) {
    struct Case {
        const char* what;
        void (*write)(Channel&);
        bool fires;
    };
    const Case cases[] = {
        {"a read field", [](Channel& c) { c.percent.set(150); }, true},
        {"the same value again", [](Channel& c) { c.percent.set(100); }, true},
        {"a field that was not read", [](Channel& c) { c.name.set("Video"); }, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        Channel channel;
        int changes = 0;
        withObservationTracking([&] { channel.percent.get(); }, [&] { ++changes; });

        testCase.write(channel);
        EXPECT_EQ(changes, testCase.fires ? 1 : 0);
        channel.percent.set(120);
        channel.percent.set(130);
        EXPECT_EQ(changes, 1);
    }
}

TEST(ObservationTest, OnChangeSeesTheNewValue) {
    Channel channel;
    std::optional<int> seen;
    withObservationTracking([&] { channel.percent.get(); }, [&] { seen = channel.percent.get(); });
    channel.percent.set(42);
    EXPECT_EQ(seen, 42);
}

TEST(ObservationTest, ADerivedPropertyTracksExactlyItsSources) {
    for (bool writeSource : {true, false}) {
        SCOPED_TRACE(writeSource ? "source written" : "unrelated field written");
        Channel channel;
        int changes = 0;
        withObservationTracking([&] { channel.audiblePercent(); }, [&] { ++changes; });
        if (writeSource) {
            channel.muted.set(true);
        } else {
            channel.name.set("Video");
        }
        EXPECT_EQ(changes, writeSource ? 1 : 0);
    }
}

TEST(SubscriptionTest, FiresOnEveryChangeFollowingWhatIsReadNowAndEndsWithItsHandle) {
    Channel channel;
    int changes = 0;
    // Reads `percent` only while unmuted, as a row showing 0 for a muted channel would.
    auto subscription = std::make_optional(observe(
        [&] {
            if (!channel.muted.get()) channel.percent.get();
        },
        [&] { ++changes; }));

    channel.percent.set(110);
    channel.percent.set(110);
    EXPECT_EQ(changes, 2);

    channel.muted.set(true);
    channel.percent.set(90);  // not read while muted
    EXPECT_EQ(changes, 3);

    channel.muted.set(false);
    channel.percent.set(80);
    EXPECT_EQ(changes, 5);

    subscription.reset();
    channel.percent.set(70);
    channel.muted.set(true);
    EXPECT_EQ(changes, 5);
}

TEST(SubscriptionTest, CancellingFromItsOwnCallbackAndOutlivingTheFieldAreSafe) {
    auto channel = std::make_unique<Channel>();
    Subscription subscription;
    int changes = 0;
    subscription = observe([&] { channel->percent.get(); },
                           [&] {
                               ++changes;
                               subscription.cancel();
                           });
    channel->percent.set(1);
    channel->percent.set(2);
    EXPECT_EQ(changes, 1);

    auto lasting = observe([&] { channel->name.get(); }, [&] { ++changes; });
    channel.reset();  // the subscription ends quietly when it is destroyed later
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tavrin::observation
