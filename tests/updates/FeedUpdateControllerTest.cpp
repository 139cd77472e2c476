/*
 * Checks how results of the update framework become outcomes for the user and when these are
 * delivered. The mapping test calls the delegate's static outcomeForAbort() directly. The
 * fixture's tests cover rejected settings, the choice of channel, callbacks made from another
 * thread, and whole checks against a local feed server. There, outcomes wait in the test runtime
 * until runUntilIdle() delivers them on the test's thread, so a test decides when the outcome slot
 * is read.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/concurrency/CancellationError.h"
#include "platform/foundation/Base64.h"
#include "platform/updater/UpdaterError.h"
#include "support/FeedServer.h"
#include "support/TestRuntime.h"
#include "updates/FeedUpdateController.h"
#include "updates/PlatformFailureClassification.h"
#include "updates/UpdateConfigurationError.h"

namespace tavrin {
namespace {

using foundation::Error;
using foundation::NSCocoaErrorDomain;
using foundation::NSURLErrorDomain;

// The fixed message makes it visible when a failed outcome takes its text from the framework's
// error.
Error frameworkError(updater::ErrorCode code, std::shared_ptr<const Error> underlying = nullptr) {
    return Error(updater::ErrorDomain, static_cast<std::int64_t>(code), "framework says no",
                 std::move(underlying));
}
// Gives an error the shared, constant form that serves both as a table entry and as the underlying
// error of another one.
std::shared_ptr<const Error> shared(Error error) {
    return std::make_shared<const Error>(std::move(error));
}

// An error that stands for cancellation or "nothing newer" must not be reported as a failure. A
// code counts only together with its domain, and the underlying error is examined one level deep.
TEST(UpdateOutcomeMappingTest, AbortErrorsBecomeOutcomes) {
    const auto cancelledRequest = Error(NSURLErrorDomain, -999, "cancelled");
    struct Case {
        const char* name;
        // Held through the common base class, because the table mixes framework errors with
        // ordinary exceptions. The shared pointer keeps the concrete type that the mapping has to
        // recognise.
        std::shared_ptr<const std::exception> error;
        UpdateCheckOutcome outcome;
    };
    // The cases come in pairs around a boundary. Code 1001 means up to date in the updater's
    // domain but fails in "Elsewhere". A cancelled request under "outer" gives cancelled, while
    // the same request under "middle" under "outer" is too deep and gives failed("outer"), with
    // the outermost message. Cocoa 3072 is a cancellation and 3071 is not; that one has no message
    // of its own, so the default text appears.
    const std::vector<Case> cases = {
        {"framework 1001", shared(frameworkError(updater::ErrorCode::noUpdateFound)),
         UpdateCheckOutcome::upToDate()},
        {"framework 4007", shared(frameworkError(updater::ErrorCode::installationCancelled)),
         UpdateCheckOutcome::cancelled()},
        {"framework, other code", shared(frameworkError(updater::ErrorCode::feedDownloadFailed)),
         UpdateCheckOutcome::failed("framework says no")},
        {"framework, cancelled underneath",
         shared(frameworkError(updater::ErrorCode::feedDownloadFailed, shared(cancelledRequest))),
         UpdateCheckOutcome::cancelled()},
        {"1001 of another domain", shared(Error("Elsewhere", 1001, "elsewhere")),
         UpdateCheckOutcome::failed("elsewhere")},
        {"URL -999", shared(cancelledRequest), UpdateCheckOutcome::cancelled()},
        {"URL -1009", shared(Error(NSURLErrorDomain, -1009, "offline")),
         UpdateCheckOutcome::failed("offline")},
        {"Cocoa 3072", shared(Error(NSCocoaErrorDomain, 3072)), UpdateCheckOutcome::cancelled()},
        {"Cocoa 3071", shared(Error(NSCocoaErrorDomain, 3071)),
         UpdateCheckOutcome::failed(
             "The operation couldn’t be completed. (NSCocoaErrorDomain error 3071.)")},
        {"one level down", shared(Error("Outer", 1, "outer", shared(cancelledRequest))),
         UpdateCheckOutcome::cancelled()},
        {"Cocoa 3072 one level down",
         shared(Error("Outer", 1, "outer", shared(Error(NSCocoaErrorDomain, 3072)))),
         UpdateCheckOutcome::cancelled()},
        {"two levels down",
         shared(Error("Outer", 1, "outer",
                      shared(Error("Middle", 2, "middle", shared(cancelledRequest))))),
         UpdateCheckOutcome::failed("outer")},
        {"runtime cancellation", std::make_shared<concurrency::CancellationError>(),
         UpdateCheckOutcome::cancelled()},
        {"configuration error",
         std::make_shared<UpdateConfigurationError>(UpdateConfigurationError::missingFeedURL()),
         UpdateCheckOutcome::failed("No update feed is configured for this build.")},
        {"plain exception", std::make_shared<std::runtime_error>("Network down"),
         UpdateCheckOutcome::failed("Network down")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Prints the message of the actual outcome when a comparison fails.
        EXPECT_EQ(TavrinFeedChannelDelegate::outcomeForAbort(*c.error), c.outcome)
            << TavrinFeedChannelDelegate::outcomeForAbort(*c.error).message();
    }
}

// Supplies settings, a feed and a runtime for the controller. The server's address goes into the
// settings, so a test can change the feed between checks without building a new controller.
class FeedUpdateControllerTest : public ::testing::Test {
  protected:
    nlohmann::json info(const std::string& channel = "stable") {
        return {{"CFBundleVersion", "42"},
                {updater::FeedURLKey, server.url("/feed.json")},
                {updater::PublicKeyKey, foundation::base64Encode(std::vector<std::uint8_t>(32, 9))},
                {"AppUpdateChannel", channel},
                {updater::AllowInsecureLocalhostKey, true}};
    }
    // Takes pairs of build version and display version. The archive address is never served,
    // because these tests stop at the outcome of the check and download nothing.
    void serveFeed(std::vector<std::pair<std::string, std::string>> versions) {
        // Created as an array explicitly, so that an empty list of versions is served as [] and
        // not as null.
        nlohmann::json items = nlohmann::json::array();
        for (const auto& [version, display] : versions) {
            items.push_back(
                {{"version", version},
                 {"displayVersion", display},
                 {"archiveURL", server.url("/archive")},
                 {"archiveSize", 10},
                 {"edSignature", foundation::base64Encode(std::vector<std::uint8_t>(64, 1))}});
        }
        server.serve("/feed.json", nlohmann::json{{"items", items}}.dump());
    }

    // Runs one check through the framework and returns the messages delivered on the main actor.
    std::vector<std::string> checkMessages(FeedUpdateController& controller) {
        std::vector<std::string> messages;
        // Installed anew for every call, so that outcomes go into this call's list.
        controller.setOnOutcome(
            [&](const UpdateCheckOutcome& outcome) { messages.push_back(outcome.message()); });
        controller.checkForUpdates();
        // Every delivery is enqueued before the updater marks its session over.
        while (controller.updater()->updater().sessionInProgress()) std::this_thread::yield();
        // Waiting for the session only guarantees that the deliveries are queued. They run here,
        // on the test's thread, so the list needs no lock.
        runtime.runUntilIdle();
        return messages;
    }

    TestRuntime runtime;
    FeedServer server;
    // Serves only as the argument that the delegate's callbacks and channel query take. The
    // controller's own updater is a different object.
    updater::Updater framework{foundation::Bundle(nlohmann::json::object()), {}, nullptr};
};

// A feed address of the wrong type, here a number, disables updates instead of throwing. The
// controller then has no updater and no delegate, but its methods can still be called.
TEST_F(FeedUpdateControllerTest, WithoutValidSettingsThereIsNoUpdater) {
    auto dictionary = info();
    dictionary[updater::FeedURLKey] = 7;
    FeedUpdateController controller{foundation::Bundle(dictionary)};
    EXPECT_FALSE(controller.isAvailable());
    EXPECT_EQ(controller.updater(), nullptr);
    EXPECT_EQ(controller.channelDelegate(), nullptr);
    EXPECT_EQ(controller.unavailableReason(), "Updates are not configured in this build.");
    // With no delegate to hold it, the callback is dropped, and reading the slot gives an empty
    // function.
    controller.setOnOutcome([](const UpdateCheckOutcome&) {});
    EXPECT_FALSE(controller.onOutcome());
    controller.checkForUpdates();
    // Runs whatever the check may have queued, so that a delivery that fails without an updater
    // would show up in this test.
    runtime.runUntilIdle();
}

TEST_F(FeedUpdateControllerTest, ChannelDecidesTheAllowedChannels) {
    const FeedUpdateController stable{foundation::Bundle(info("stable"))};
    // The leading space and the capitals are deliberate: the setting is trimmed and compared
    // without regard to case, so " BETA" selects "beta".
    const FeedUpdateController beta{foundation::Bundle(info(" BETA"))};
    ASSERT_TRUE(stable.isAvailable());
    ASSERT_TRUE(beta.isAvailable());
    EXPECT_EQ(stable.unavailableReason(), std::nullopt);
    EXPECT_TRUE(stable.updater()->updater().isStarted());
    // The stable channel is expressed by an empty set, and beta by its name.
    EXPECT_EQ(stable.channelDelegate()->channelsToOffer(framework), std::set<std::string>{});
    EXPECT_EQ(beta.channelDelegate()->channelsToOffer(framework), std::set<std::string>{"beta"});
}

TEST_F(FeedUpdateControllerTest, CallbacksDeliverOnTheMainActorReadingTheSlotAtDelivery) {
    // The delegate is used without a controller, so the test can make the framework's callbacks
    // itself, in any order and from any thread.
    auto delegate = std::make_shared<TavrinFeedChannelDelegate>(std::set<std::string>{});
    const updater::FeedItem item{
        43, "2.1", std::nullopt, *foundation::URL::parse("https://example.com/a.zip"), 1, {}, {}};
    const auto failure = frameworkError(updater::ErrorCode::feedDownloadFailed);
    const auto noUpdate = frameworkError(updater::ErrorCode::noUpdateFound);

    delegate->foundNoUpdate(framework);  // the slot is still empty when this one is delivered
    // An outcome delivered to an empty slot is lost, not kept for a later callback. That is why
    // the list below has no entry for it.
    runtime.runUntilIdle();

    std::vector<UpdateCheckOutcome> delivered;
    const auto testThread = std::this_thread::get_id();
    // Six callbacks lead to five outcomes: a cycle that finishes without an error adds nothing,
    // while one that finishes with an error is mapped like an aborted check, so noUpdateFound
    // becomes up to date.
    std::thread frameworkThread([&] {
        delegate->foundUpdate(framework, item);
        delegate->foundNoUpdate(framework);
        delegate->abortedCheck(framework, failure);
        delegate->finishedCycle(framework, &failure);
        delegate->finishedCycle(framework, nullptr);
        delegate->finishedCycle(framework, &noUpdate);
    });
    // All callbacks have returned before the slot is filled, which proves that the slot is read at
    // delivery and not when a callback is made.
    frameworkThread.join();
    // Installed after the callbacks but before delivery: it receives them all.
    delegate->setOnOutcome([&](const UpdateCheckOutcome& outcome) {
        EXPECT_EQ(std::this_thread::get_id(), testThread);  // the main actor, in tests
        delivered.push_back(outcome);
    });
    // Filling the slot does not deliver by itself; the queued outcomes still wait for the runtime.
    EXPECT_TRUE(delivered.empty());
    runtime.runUntilIdle();
    // Delivery keeps the order in which the callbacks were made.
    EXPECT_EQ(delivered, (std::vector{UpdateCheckOutcome::updateAvailable("2.1"),
                                      UpdateCheckOutcome::upToDate(),
                                      UpdateCheckOutcome::failed("framework says no"),
                                      UpdateCheckOutcome::failed("framework says no"),
                                      UpdateCheckOutcome::upToDate()}));
}

// Uses one controller for three checks in a row, so each result also shows that the session before
// it ended properly.
TEST_F(FeedUpdateControllerTest, ChecksAgainstALocalFeed) {
    FeedUpdateController controller{foundation::Bundle(info())};
    ASSERT_TRUE(controller.isAvailable());

    // Build 43 is newer than the 42 in the settings. The cycle ends without an error, so there is
    // a single message.
    serveFeed({{"43", "0.2.0"}});
    EXPECT_EQ(checkMessages(controller), std::vector<std::string>{"Update available: 0.2.0."});

    // Build 42 equals the running one and is not an update. The result is reported by two
    // callbacks of the same check, so the message arrives twice; the failure below is doubled in
    // the same way.
    serveFeed({{"42", "0.1.0"}});
    EXPECT_EQ(checkMessages(controller),
              (std::vector<std::string>{"You're up to date.", "You're up to date."}));

    // The body is valid JSON, so the HTTP status is what makes this check fail.
    server.serve("/feed.json", "{}", 500);
    const std::string failure =
        "Update check failed: The update feed could not be downloaded: the server answered with "
        "HTTP status 500.";
    EXPECT_EQ(checkMessages(controller), (std::vector<std::string>{failure, failure}));
}

}  // namespace
}  // namespace tavrin
