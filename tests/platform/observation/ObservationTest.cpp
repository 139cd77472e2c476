/*
 * Exercises observed fields whose reads are recorded while a tracking function runs, and whose
 * writes then notify whoever read them. One-shot tracking reports a single change, while a
 * subscription tracks its reads again after each change until its handle is cancelled or
 * destroyed. Later tests cover callbacks that write fields, form loops, throw, or read fields
 * while another tracking function is running. Most of them count callbacks, so the expected totals
 * depend on the exact order of writes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
    // Writing an equal value still counts as a change: percent starts at 100 and is set to 100.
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
        // The total is 1 in every case. If the first write already fired, the next two are
        // ignored; after a write to the unread name, the write of 120 fires and 130 does not.
        EXPECT_EQ(changes, 1);
    }
}

TEST(ObservationTest, OnChangeSeesTheNewValue) {
    Channel channel;
    std::optional<int> seen;
    // The callback runs after the new value is stored, so it reads 42 and not 100.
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
    // Both writes count, although the second repeats the value.
    EXPECT_EQ(changes, 2);

    channel.muted.set(true);
    channel.percent.set(90);  // not read while muted
    // Muting is the third change. The tracking function then reads just muted, so the write of 90
    // adds nothing.
    EXPECT_EQ(changes, 3);

    channel.muted.set(false);
    channel.percent.set(80);
    // Unmuting is the fourth change and makes percent tracked again, so 80 is the fifth.
    EXPECT_EQ(changes, 5);

    subscription.reset();
    channel.percent.set(70);
    channel.muted.set(true);
    EXPECT_EQ(changes, 5);
}

TEST(SubscriptionTest, CancellingFromItsOwnCallbackAndOutlivingTheFieldAreSafe) {
    auto channel = std::make_unique<Channel>();
    // Declared before it is assigned because its own callback has to refer to it.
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
    // A one-shot observation that can no longer fire is freed with its last field.
    withObservationTracking([&] { channel->audiblePercent(); }, [&] { ++changes; });
    // Destroys the fields while the lasting subscription still exists, so its handle must cope
    // with fields that are gone.
    channel.reset();  // the subscription ends quietly when it is destroyed later
    EXPECT_EQ(changes, 1);
}

TEST(SubscriptionTest, AWriteMadeDuringACallbackReachesEverySubscriptionThatDependsOnIt) {
    Observed<int> a{0};
    Observed<int> b{0};
    std::vector<int> mirrored;
    auto mirror = observe([&] { a.get(); },
                          [&] {
                              // The write to b must not run the other callback before returning.
                              // Otherwise a would already be clamped to 100 on the next line, and
                              // 150 would not be recorded.
                              b.set(a.get());
                              mirrored.push_back(a.get());
                          });
    auto clamp = observe([&] { b.get(); },
                         [&] {
                             if (b.get() > 100) a.set(100);
                         });

    // Setting 150 mirrors it to b, the clamp sets a back to 100, and the mirror copies that to b.
    // The clamp then sees 100, which is not above its limit, and everything settles.
    a.set(150);

    EXPECT_EQ(a.get(), 100);
    EXPECT_EQ(b.get(), 100);
    EXPECT_EQ(mirrored, (std::vector<int>{150, 100}));
}

TEST(SubscriptionTest, ACycleThatNeverSettlesIsStoppedAndReportedOnce) {
    Observed<int> ping{0};
    Observed<int> pong{0};
    int rounds = 0;
    auto forth = observe([&] { ping.get(); },
                         [&] {
                             ++rounds;
                             pong.set(pong.get() + 1);
                         });
    // Closes the loop: each write to ping raises pong, and each write to pong raises ping, so the
    // values keep growing.
    auto back = observe([&] { pong.get(); }, [&] { ping.set(ping.get() + 1); });

    // The second write shows that stopping the loop did not end the subscriptions, and that a new
    // loop is reported again.
    for (int write = 1; write <= 2; ++write) {
        SCOPED_TRACE(write);
        testing::internal::CaptureStderr();
        rounds = 0;
        ping.set(0);
        const std::string report = testing::internal::GetCapturedStderr();

        EXPECT_NE(report.find("observation loop"), std::string::npos);
        // The first line break being the last character means exactly one line was printed.
        EXPECT_EQ(report.find('\n'), report.size() - 1) << "one line: " << report;
        EXPECT_GT(rounds, 1) << "the subscriptions still listen";
        EXPECT_LE(rounds, 100);
    }
}

TEST(SubscriptionTest, CallbacksReadOutsideEveryTrackingScope) {
    Observed<int> trigger{0};
    Observed<int> other{0};
    auto reader = observe([&] { trigger.get(); }, [&] { other.get(); });
    int writerChanges = 0;
    // Its apply writes `trigger`, so `reader`'s callback runs while this subscription is tracked.
    auto writer = observe([&] { trigger.set(1); }, [&] { ++writerChanges; });
    int oneShotChanges = 0;
    withObservationTracking([&] { trigger.set(2); }, [&] { ++oneShotChanges; });

    // If the reader's read of this field had been credited to the tracking function running at the
    // time, one of the counters below would go up.
    other.set(5);

    EXPECT_EQ(writerChanges, 0);
    EXPECT_EQ(oneShotChanges, 0);
}

TEST(SubscriptionTest, AThrowingCallbackCostsNoOtherSubscriptionItsNotifications) {
    Observed<int> field{0};
    std::vector<std::string> calls;
    bool throwOnce = true;
    auto first = observe([&] { field.get(); }, [&] { calls.push_back("first"); });
    auto middle = observe([&] { field.get(); },
                          [&] {
                              calls.push_back("middle");
                              // exchange returns true once and leaves false behind, so the second
                              // write goes through without a throw.
                              if (std::exchange(throwOnce, false)) throw std::runtime_error("boom");
                          });
    auto last = observe([&] { field.get(); }, [&] { calls.push_back("last"); });

    // The exception reaches the writer, but the value stays stored and the last subscription is
    // still called.
    EXPECT_THROW(field.set(1), std::runtime_error);
    EXPECT_EQ(field.get(), 1);
    field.set(2);

    EXPECT_EQ(calls,
              (std::vector<std::string>{"first", "middle", "last", "first", "middle", "last"}));
}

TEST(SubscriptionTest, AnApplyThatThrowsOnARerunKeepsItsSubscription) {
    Observed<int> field{0};
    int changes = 0;
    auto subscription = observe(
        [&] {
            // The read comes before the throw, so the field is already recorded as a dependency
            // when the rerun fails.
            if (field.get() == 1) throw std::runtime_error("cannot show 1");
        },
        [&] { ++changes; });

    EXPECT_THROW(field.set(1), std::runtime_error);
    field.set(2);
    field.set(3);
    // One for each write, including the one whose rerun threw.
    EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace tavrin::observation
