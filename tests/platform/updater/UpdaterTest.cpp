#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Sodium.h"
#include "platform/updater/StandardUpdaterController.h"
#include "platform/updater/Updater.h"
#include "platform/updater/UpdaterError.h"
#include "support/FeedServer.h"

namespace tavrin::updater {
namespace {

struct SigningKey {
    SigningKey() {
        foundation::ensureSodiumInitialized();
        crypto_sign_keypair(publicKey.data(), secretKey.data());
    }
    std::vector<std::uint8_t> sign(const std::string& archive) const {
        std::vector<std::uint8_t> signature(crypto_sign_BYTES);
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size(),
                             secretKey.data());
        return signature;
    }
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey{};
};

// Records every callback; `finished` is ready once the cycle has ended.
class RecordingDelegate : public UpdaterDelegate {
  public:
    explicit RecordingDelegate(std::set<std::string> channels = {})
        : channels_(std::move(channels)) {}

    std::set<std::string> channelsToOffer(const Updater&) override { return channels_; }
    void foundUpdate(const Updater&, const FeedItem& item) override {
        events.push_back("found " + item.displayVersion);
    }
    void foundNoUpdate(const Updater&) override { events.push_back("not found"); }
    void abortedCheck(const Updater&, const foundation::Error& error) override {
        events.push_back("aborted " + std::to_string(error.code()));
    }
    void finishedCycle(const Updater&, const foundation::Error* error) override {
        events.push_back(error ? "finished " + std::to_string(error->code()) : "finished");
        if (error) finishError = *error;
        finishedPromise_.set_value();
    }

    // Waits for the updater's thread; the bound only turns a hang into a failure.
    bool waitForFinish() {
        return finished_.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

    std::vector<std::string> events;
    std::optional<foundation::Error> finishError;

  private:
    std::set<std::string> channels_;
    std::promise<void> finishedPromise_;
    std::future<void> finished_ = finishedPromise_.get_future();
};

class ChoosingDriver : public UserDriver {
  public:
    explicit ChoosingDriver(UpdateChoice choice) : choice_(choice) {}
    void showUpdateFound(const FeedItem& item, std::function<void(UpdateChoice)> reply) override {
        shown = item.displayVersion;
        reply(choice_);
    }
    void installVerifiedUpdate(const FeedItem&, const std::vector<std::uint8_t>& archive) override {
        installed = std::string(archive.begin(), archive.end());
    }
    std::optional<std::string> shown;
    std::optional<std::string> installed;

  private:
    UpdateChoice choice_;
};

class UpdaterTest : public ::testing::Test {
  protected:
    nlohmann::json item(const std::string& version, const std::string& displayVersion,
                        const std::string& archive = "archive",
                        std::optional<std::string> channel = std::nullopt,
                        std::optional<std::string> served = std::nullopt) {
        nlohmann::json entry = {{"version", version},
                                {"displayVersion", displayVersion},
                                {"archiveURL", server.url("/archive-" + version)},
                                {"archiveSize", archive.size()},
                                {"edSignature", foundation::base64Encode(key.sign(archive))}};
        if (channel) entry["channel"] = *channel;
        server.serve("/archive-" + version, served.value_or(archive));
        return entry;
    }
    void serveFeed(const std::vector<nlohmann::json>& items) {
        server.serve("/feed.json", nlohmann::json{{"items", nlohmann::json(items)}}.dump());
    }

    nlohmann::json info(const std::string& feedPath = "/feed.json") {
        return {{"CFBundleVersion", "42"},
                {FeedURLKey, server.url(feedPath)},
                {PublicKeyKey, foundation::base64Encode(key.publicKey)},
                {AllowInsecureLocalhostKey, true}};
    }

    // Runs one user-initiated check to its end.
    std::shared_ptr<RecordingDelegate> check(const nlohmann::json& infoDictionary,
                                             std::set<std::string> channels = {},
                                             std::shared_ptr<UserDriver> driver = nullptr) {
        auto delegate = std::make_shared<RecordingDelegate>(std::move(channels));
        StandardUpdaterController controller(true, delegate, std::move(driver),
                                             foundation::Bundle(infoDictionary));
        controller.checkForUpdates();
        EXPECT_TRUE(delegate->waitForFinish());
        return delegate;
    }

    FeedServer server;
    SigningKey key;
};

using Events = std::vector<std::string>;

TEST_F(UpdaterTest, FindsTheNewestItemAboveTheBuildNumber) {
    serveFeed({item("41", "0.0.9"), item("44", "0.3.0"), item("43", "0.2.0"), item("42", "0.1.0")});
    EXPECT_EQ(check(info())->events, (Events{"found 0.3.0", "finished"}));
}

TEST_F(UpdaterTest, NothingNewerFinishesWithTheNoUpdateError) {
    serveFeed({item("42", "0.1.0"), item("7", "0.0.1")});
    const auto delegate = check(info());
    EXPECT_EQ(delegate->events, (Events{"not found", "finished 1001"}));
    EXPECT_EQ(delegate->finishError->domain(), ErrorDomain);
}

TEST_F(UpdaterTest, BetaItemIsOfferedOnlyWhenTheBetaChannelIsAllowed) {
    serveFeed({item("43", "0.2.0"), item("44", "0.3.0-beta", "beta", "beta")});
    EXPECT_EQ(check(info())->events, (Events{"found 0.2.0", "finished"}));
    EXPECT_EQ(check(info(), {"beta"})->events, (Events{"found 0.3.0-beta", "finished"}));
}

TEST_F(UpdaterTest, FailuresAbortWithAClearReason) {
    server.serve("/500", "{}", 500);
    server.serve("/garbage", "<html>not a feed</html>");
    server.serve("/no-items", R"({"entries": []})");
    server.serve("/huge", std::string(MaxFeedBytes + 1, ' '));
    server.redirect("/to-http", server.url("/feed.json"));
    serveFeed({item("43", "0.2.0")});

    struct Case {
        std::string path;
        ErrorCode code;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"/500", ErrorCode::feedDownloadFailed, "HTTP status 500"},
        {"/missing", ErrorCode::feedDownloadFailed, "HTTP status 404"},
        {"/garbage", ErrorCode::malformedFeed, "The update feed is malformed: it is not JSON."},
        {"/no-items", ErrorCode::malformedFeed, "no \"items\" list"},
        {"/huge", ErrorCode::feedTooLarge, "larger than 1 MiB"},
        {"/to-http", ErrorCode::feedDownloadFailed, "could not be downloaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto delegate = check(info(c.path));
        const auto code = std::to_string(static_cast<int>(c.code));
        EXPECT_EQ(delegate->events, (Events{"aborted " + code, "finished " + code}));
        EXPECT_NE(delegate->finishError->localizedDescription().find(c.reason), std::string::npos)
            << delegate->finishError->localizedDescription();
    }
}

TEST_F(UpdaterTest, ServerGoneIsAFailure) {
    const auto dictionary = info();
    server.stop();
    const auto delegate = check(dictionary);
    EXPECT_EQ(delegate->events, (Events{"aborted 2001", "finished 2001"}));
    EXPECT_NE(delegate->finishError->localizedDescription().find("could not be downloaded: "),
              std::string::npos);
}

TEST_F(UpdaterTest, UnusableConfigurationIsReportedAndFetchesNothing) {
    serveFeed({item("43", "0.2.0")});
    auto httpNotAllowed = info();
    httpNotAllowed.erase(AllowInsecureLocalhostKey);
    auto otherLoopback = info();
    otherLoopback[FeedURLKey] = "http://127.0.0.2/feed.json";
    auto shortKey = info();
    shortKey[PublicKeyKey] = foundation::base64Encode(std::vector<std::uint8_t>(31, 1));
    auto keyAsNumber = info();
    keyAsNumber[PublicKeyKey] = 5;
    auto badBuild = info();
    badBuild["CFBundleVersion"] = "1.0";

    for (const auto& dictionary :
         {httpNotAllowed, otherLoopback, shortKey, keyAsNumber, badBuild}) {
        SCOPED_TRACE(dictionary.dump());
        EXPECT_EQ(check(dictionary)->events, (Events{"aborted 1000", "finished 1000"}));
    }
}

TEST_F(UpdaterTest, InstallsAnArchiveOnlyAfterItsSignatureVerifies) {
    serveFeed({item("43", "0.2.0", "good archive")});
    auto driver = std::make_shared<ChoosingDriver>(UpdateChoice::install);
    EXPECT_EQ(check(info(), {}, driver)->events, (Events{"found 0.2.0", "finished"}));
    EXPECT_EQ(driver->shown, "0.2.0");
    EXPECT_EQ(driver->installed, "good archive");
}

TEST_F(UpdaterTest, RefusesAnArchiveWhoseSignatureDoesNotVerify) {
    // Same size, other bytes.
    auto tampered = item("43", "0.2.0", "good archive", std::nullopt, "evil archive");
    auto otherKey = item("44", "0.3.0", "other");
    otherKey["edSignature"] = foundation::base64Encode(SigningKey().sign("other"));

    for (const auto& entry : {tampered, otherKey}) {
        SCOPED_TRACE(entry.dump());
        serveFeed({entry});
        auto driver = std::make_shared<ChoosingDriver>(UpdateChoice::install);
        const auto delegate = check(info(), {}, driver);
        EXPECT_EQ(delegate->events, (Events{"found " + entry["displayVersion"].get<std::string>(),
                                            "aborted 3002", "finished 3002"}));
        EXPECT_EQ(driver->installed, std::nullopt);
    }
}

TEST_F(UpdaterTest, ArchiveThatDoesNotMatchTheFeedIsRefused) {
    auto longer = item("43", "0.2.0", "archive", std::nullopt, "archive plus more");
    auto shorter = item("44", "0.3.0", "archive", std::nullopt, "arch");
    auto plainHttpElsewhere = item("45", "0.4.0", "archive");
    plainHttpElsewhere["archiveURL"] = "http://example.com/archive-45";  // never fetched

    for (const auto& entry : {longer, shorter, plainHttpElsewhere}) {
        SCOPED_TRACE(entry.dump());
        serveFeed({entry});
        auto driver = std::make_shared<ChoosingDriver>(UpdateChoice::install);
        EXPECT_EQ(check(info(), {}, driver)->finishError->code(),
                  static_cast<int>(ErrorCode::archiveDownloadFailed));
        EXPECT_EQ(driver->installed, std::nullopt);
    }
}

TEST_F(UpdaterTest, CancellingTheInstallationReportsCode4007) {
    serveFeed({item("43", "0.2.0")});
    auto driver = std::make_shared<ChoosingDriver>(UpdateChoice::cancel);
    EXPECT_EQ(check(info(), {}, driver)->events,
              (Events{"found 0.2.0", "aborted 4007", "finished 4007"}));
    EXPECT_EQ(driver->installed, std::nullopt);
}

// A user driver that never answers: the updater must still shut down.
class SilentDriver : public UserDriver {
  public:
    void showUpdateFound(const FeedItem&, std::function<void(UpdateChoice)> reply) override {
        reply_ = std::move(reply);
        shown.set_value();
    }
    void installVerifiedUpdate(const FeedItem&, const std::vector<std::uint8_t>&) override {
        installed = true;
    }
    std::promise<void> shown;
    std::function<void(UpdateChoice)> reply_;
    bool installed = false;
};

TEST_F(UpdaterTest, DestroyingTheUpdaterEndsAPendingCheckSilently) {
    serveFeed({item("43", "0.2.0")});
    auto delegate = std::make_shared<RecordingDelegate>();
    auto driver = std::make_shared<SilentDriver>();
    auto shown = driver->shown.get_future();
    {
        StandardUpdaterController controller(true, delegate, driver, foundation::Bundle(info()));
        controller.checkForUpdates();
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_TRUE(controller.updater().sessionInProgress());
        controller.checkForUpdates();  // ignored while one runs
    }
    driver->reply_(UpdateChoice::install);  // too late: nothing happens
    EXPECT_EQ(delegate->events, (Events{"found 0.2.0"}));
    EXPECT_FALSE(driver->installed);
}

TEST_F(UpdaterTest, NoCheckBeforeTheUpdaterStarts) {
    serveFeed({item("43", "0.2.0")});
    auto delegate = std::make_shared<RecordingDelegate>();
    StandardUpdaterController controller(false, delegate, nullptr, foundation::Bundle(info()));
    controller.checkForUpdates();
    EXPECT_FALSE(controller.updater().sessionInProgress());
    controller.startUpdater();
    controller.checkForUpdates();
    EXPECT_TRUE(delegate->waitForFinish());
    EXPECT_EQ(delegate->events, (Events{"found 0.2.0", "finished"}));
}

}  // namespace
}  // namespace tavrin::updater
