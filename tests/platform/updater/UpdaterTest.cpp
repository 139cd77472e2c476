/*
 * Runs the whole updater against a local feed server and a throwaway installation. The fixture
 * signs and serves archives, lists them in a feed and starts checks through
 * StandardUpdaterController. The updater works on a thread of its own and reports to two
 * recorders, one for the delegate's callbacks and one for the user driver's. Tests wait for the
 * end of a cycle and then compare the recorded events in order, often together with the text of
 * the error or a snapshot of the installation. Later tests cover deadlines and the release of the
 * updater in the middle of its work.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "SigningKey.h"
#include "TemporaryInstallation.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Sodium.h"
#include "platform/updater/StandardUpdaterController.h"
#include "platform/updater/Updater.h"
#include "platform/updater/UpdaterError.h"
#include "support/FeedServer.h"

namespace tavrin::updater {
namespace {

// Records every callback; `finished` is ready once the cycle has ended.
class RecordingDelegate : public UpdaterDelegate {
  public:
    // With no channels given, items that name a channel are not offered.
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
        // Copied, because the test reads the error after this callback has returned.
        if (error) finishError = *error;
        // Set last: a test that has seen the future become ready can read the events and the error
        // without a lock. A promise can be set only once, so a delegate serves a single cycle.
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
    // Must stay below the promise, since members are initialised in the order of their
    // declaration.
    std::future<void> finished_ = finishedPromise_.get_future();
};

// Answers as told and records what the framework showed.
class ScriptedDriver : public UserDriver {
  public:
    // The defaults agree to everything, so a driver left as it is takes an update all the way to
    // the relaunch.
    UpdateChoice onFound = UpdateChoice::install;
    UpdateChoice onReady = UpdateChoice::install;
    bool cancelDownload = false;

    void showUpdateCheckStarted(std::function<void()>) override {
        // Recorded before the lock is taken, because record locks the same mutex and it is not
        // recursive.
        record("checking");
        std::lock_guard lock(mutex_);
        // Setting a promise twice throws, hence the flag.
        if (!checkingSeen_) checking_.set_value();
        checkingSeen_ = true;
    }
    void showUpdateNotFound(const std::string& hostVersion) override {
        record("up to date " + hostVersion);
    }
    void showUpdateFound(const FeedItem& item, const std::string& hostVersion,
                         std::function<void(UpdateChoice)> reply) override {
        // Gives "found 0.2.0 over 0.1.0: * Louder", or the same without the colon when the item
        // has no notes.
        record("found " + item.displayVersion + " over " + hostVersion +
               (item.releaseNotes.empty() ? "" : ": " + item.releaseNotes));
        // The answer is given inside the callback, so the updater has to cope with a reply before
        // this function returns.
        reply(onFound);
    }
    void showSkippedUpdate(const FeedItem& item, const std::string& hostVersion,
                           std::function<void(UpdateChoice)> reply) override {
        record("skipped " + item.displayVersion + " over " + hostVersion);
        // Answers with the same choice as for a new update; only the recorded text tells the two
        // apart.
        reply(onFound);
    }
    void showDownloadStarted(std::function<void()> cancel) override {
        record("download");
        if (cancelDownload) cancel();
    }
    void showDownloadProgress(std::size_t received, std::size_t expected) override {
        // Partial progress is left out, because the number of chunks can differ from run to run.
        if (received == expected) record("downloaded " + std::to_string(expected));
    }
    void showReadyToInstall(std::function<void(UpdateChoice)> reply) override {
        record("ready");
        reply(onReady);
    }
    void showUpdateError(const foundation::Error& error) override {
        record("error " + std::to_string(error.code()));
    }
    void showUpdateInFocus() override { record("focus"); }
    // Only recorded: the test process has to live on to look at the new installation.
    void terminateForRelaunch() override { record("terminate"); }

    // Returns a copy made under the lock, since the updater's thread may be adding events
    // meanwhile.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool waitUntilChecking() {
        return checkingFuture_.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

  private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    bool checkingSeen_ = false;
    std::promise<void> checking_;
    std::future<void> checkingFuture_ = checking_.get_future();
};

nlohmann::json versionInfo(const std::string& build, const std::string& version) {
    return {{"CFBundleVersion", build}, {"CFBundleShortVersionString", version}};
}

std::string bytesOf(const std::vector<std::uint8_t>& archive) {
    return {archive.begin(), archive.end()};
}

class UpdaterTest : public ::testing::Test {
  protected:
    // The defaults file lies outside the temporary installation's directory, so it is not removed
    // along with that. A test that never wrote it is fine, as remove accepts a missing file.
    ~UpdaterTest() override { std::filesystem::remove(defaults->file()); }

    // The size and the signature always describe `archive`. Passing `served` makes the server send
    // other bytes under them, which is how a test fakes a damaged or altered download.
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
        // The path depends on the version alone, so a second item of the same version replaces the
        // bytes served for the first.
        server.serve("/archive-" + version, served.value_or(archive));
        return entry;
    }
    // An item whose archive is a complete installation of the probe at that version.
    nlohmann::json installableItem(const std::string& version, const std::string& displayVersion) {
        auto entry =
            item(version, displayVersion,
                 bytesOf(TemporaryInstallation::archiveWith(versionInfo(version, displayVersion))));
        entry["releaseNotes"] = "* Louder";
        return entry;
    }
    // Replaces the feed served before, so one test can publish several feeds in turn.
    void serveFeed(const std::vector<nlohmann::json>& items) {
        server.serve("/feed.json", nlohmann::json{{"items", nlohmann::json(items)}}.dump());
    }

    // The host is build 42, version 0.1.0. The server speaks plain HTTP, which is refused unless
    // the dictionary allows it for localhost.
    nlohmann::json info(const std::string& feedPath = "/feed.json") {
        auto dictionary = versionInfo("42", "0.1.0");
        dictionary.update({{FeedURLKey, server.url(feedPath)},
                           {PublicKeyKey, foundation::base64Encode(key.publicKey)},
                           {AllowInsecureLocalhostKey, true}});
        return dictionary;
    }

    // The installation is given explicitly, because the test binary does not run from inside it.
    // The defaults are shared by the checks of one test, so a skip in one is known to the next.
    UpdaterSettings settings() {
        UpdaterSettings result;
        result.installation = prefix.installation();
        result.userDefaults = defaults;
        return result;
    }

    // Runs one user-initiated check to its end.
    std::shared_ptr<RecordingDelegate> check(const nlohmann::json& infoDictionary,
                                             std::set<std::string> channels = {},
                                             std::shared_ptr<UserDriver> driver = nullptr,
                                             std::optional<UpdaterSettings> chosen = {}) {
        // A new delegate for every check, because its promise can be set only once.
        auto delegate = std::make_shared<RecordingDelegate>(std::move(channels));
        // The first argument starts the updater at once. Without a driver a check ends after
        // reporting what it found and installs nothing.
        StandardUpdaterController controller(true, delegate, std::move(driver),
                                             foundation::Bundle(infoDictionary),
                                             chosen.value_or(settings()));
        controller.checkForUpdates();
        // The wait has to end before the controller goes out of scope, since destroying it ends a
        // running check without a word to the delegate.
        EXPECT_TRUE(delegate->waitForFinish());
        return delegate;
    }

    // The order of these members matters: info() asks the server for its address and the key for
    // its public half, and the defaults file is named after the directory of `prefix`.
    FeedServer server;
    SigningKey key;
    TemporaryInstallation prefix{info()};
    // Beside the installation's directory, so that a skip changes nothing inside it.
    std::shared_ptr<foundation::UserDefaults> defaults =
        std::make_shared<foundation::UserDefaults>(prefix.directory().string() + "-defaults.json");
};

using Events = std::vector<std::string>;

TEST_F(UpdaterTest, FindsTheNewestItemAboveTheBuildNumber) {
    // Build 44 is neither first nor last in the feed, so it can only be chosen by comparing build
    // numbers.
    serveFeed({item("41", "0.0.9"), item("44", "0.3.0"), item("43", "0.2.0"), item("42", "0.1.0")});
    EXPECT_EQ(check(info())->events, (Events{"found 0.3.0", "finished"}));
}

TEST_F(UpdaterTest, NothingNewerFinishesWithTheNoUpdateError) {
    // Build 42 is the host's own, so an equal number must not count as newer.
    serveFeed({item("42", "0.1.0"), item("7", "0.0.1")});
    const auto delegate = check(info());
    EXPECT_EQ(delegate->events, (Events{"not found", "finished 1001"}));
    EXPECT_EQ(delegate->finishError->domain(), ErrorDomain);
}

TEST_F(UpdaterTest, BetaItemIsOfferedOnlyWhenTheBetaChannelIsAllowed) {
    // The beta has the higher build, so it wins as soon as its channel is allowed. Until then it
    // is passed over and 0.2.0 is found.
    serveFeed({item("43", "0.2.0"), item("44", "0.3.0-beta", "beta", "beta")});
    EXPECT_EQ(check(info())->events, (Events{"found 0.2.0", "finished"}));
    EXPECT_EQ(check(info(), {"beta"})->events, (Events{"found 0.3.0-beta", "finished"}));
}

TEST_F(UpdaterTest, FailuresAbortWithAClearReason) {
    server.serve("/500", "{}", 500);
    server.serve("/garbage", "<html>not a feed</html>");
    server.serve("/no-items", R"({"entries": []})");
    // One byte above the limit.
    server.serve("/huge", std::string(MaxFeedBytes + 1, ' '));
    // The target is the valid feed served on the next line, so a check that followed the redirect
    // would find an update instead of failing.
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
        // Both callbacks carry the same code: the first tells that the check was given up, the
        // second that the cycle has ended.
        EXPECT_EQ(delegate->events, (Events{"aborted " + code, "finished " + code}));
        EXPECT_NE(delegate->finishError->localizedDescription().find(c.reason), std::string::npos)
            << delegate->finishError->localizedDescription();
    }
}

TEST_F(UpdaterTest, ItemsThatCannotBeFetchedOrReadAreSkippedAndTheOthersStillOffered) {
    // Starts from a valid item and spoils one field, so that this field is the only reason to pass
    // over the item.
    const auto newer = [&](const char* key, const std::string& value) {
        auto entry = item("44", "0.3.0");
        entry[key] = value;
        return entry;
    };
    // Keeps the port and the path, as in ":8080/archive-44", so that the cases below differ from a
    // usable address in the host alone.
    const auto here = server.url("/archive-44").substr(std::string("http://127.0.0.1").size());
    struct Case {
        nlohmann::json entry;
        Events alone;  // what a feed of this item only gives
    };
    // An item that can be read but has an unusable address leaves a valid feed with nothing to
    // offer. One that cannot be read makes the feed malformed if no other item is left.
    const Events notFound = {"not found", "finished 1001"};
    const Events malformed = {"aborted 2003", "finished 2003"};
    const std::vector<Case> cases = {
        {newer("archiveURL", "file://localhost/archive-44"), notFound},
        {newer("archiveURL", "http://example.com/archive-44"), notFound},
        {newer("archiveURL", "http://127.0.0.2" + here), notFound},
        {newer("archiveURL", "http://LOCALHOST" + here), notFound},
        {newer("archiveURL", "ftp://localhost/archive-44"), notFound},
        {newer("archiveURL", "https:///archive-44"), notFound},
        {newer("version", "18446744073709551616"), malformed},
        // A form that a newer publisher might write.
        {{{"version", "44"}, {"archives", {{{"url", server.url("/archive-44")}}}}}, malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        // The spoiled item is build 44 in these feeds, so finding 0.2.0 shows that it was passed
        // over and did not end the check.
        serveFeed({c.entry, item("43", "0.2.0")});
        EXPECT_EQ(check(info())->events, (Events{"found 0.2.0", "finished"}));
        serveFeed({c.entry});
        EXPECT_EQ(check(info())->events, c.alone);
    }
}

TEST_F(UpdaterTest, ServerGoneIsAFailure) {
    // Built while the server still runs, because it contains the server's address.
    const auto dictionary = info();
    server.stop();
    const auto delegate = check(dictionary);
    EXPECT_EQ(delegate->events, (Events{"aborted 2001", "finished 2001"}));
    EXPECT_NE(delegate->finishError->localizedDescription().find("could not be downloaded: "),
              std::string::npos);
}

TEST_F(UpdaterTest, UnusableConfigurationIsReportedAndFetchesNothing) {
    // The feed is a good one, so only the dictionary can be the reason for the errors below.
    serveFeed({item("43", "0.2.0")});
    auto httpNotAllowed = info();
    httpNotAllowed.erase(AllowInsecureLocalhostKey);
    auto otherLoopback = info();
    // The insecure exception is still set here, but it does not extend to other loopback
    // addresses.
    otherLoopback[FeedURLKey] = "http://127.0.0.2/feed.json";
    auto shortKey = info();
    // One byte short of the 32 of an Ed25519 public key.
    shortKey[PublicKeyKey] = foundation::base64Encode(std::vector<std::uint8_t>(31, 1));
    auto keyAsNumber = info();
    keyAsNumber[PublicKeyKey] = 5;
    auto badBuild = info();
    // A display version in place of a build number; the host's build has to be a whole number.
    badBuild["CFBundleVersion"] = "1.0";

    for (const auto& dictionary :
         {httpNotAllowed, otherLoopback, shortKey, keyAsNumber, badBuild}) {
        SCOPED_TRACE(dictionary.dump());
        EXPECT_EQ(check(dictionary)->events, (Events{"aborted 1000", "finished 1000"}));
    }
}

TEST_F(UpdaterTest, DriverShowsThatNothingIsNewer) {
    serveFeed({item("42", "0.1.0")});
    auto driver = std::make_shared<ScriptedDriver>();
    EXPECT_EQ(check(info(), {}, driver)->events, (Events{"not found", "finished 1001"}));
    // The driver is told the display version of the host and not its build number.
    EXPECT_EQ(driver->events(), (Events{"checking", "up to date 0.1.0"}));
}

TEST_F(UpdaterTest, InstallDownloadsVerifiesInstallsAndRelaunchesTheNewVersion) {
    serveFeed({installableItem("43", "0.2.0")});
    auto driver = std::make_shared<ScriptedDriver>();
    EXPECT_EQ(check(info(), {}, driver)->events, (Events{"found 0.2.0", "finished"}));
    // Built again from the same input, which relies on equal input giving an archive of equal
    // length.
    const auto size =
        std::to_string(TemporaryInstallation::archiveWith(versionInfo("43", "0.2.0")).size());
    EXPECT_EQ(driver->events(), (Events{"checking", "found 0.2.0 over 0.1.0: * Louder", "download",
                                        "downloaded " + size, "ready", "terminate"}));

    // Has to come before the count below, as it waits for the probe to have written its report.
    EXPECT_EQ(prefix.waitForLaunchReport().version, "0.2.0");
    EXPECT_EQ(foundation::Bundle::withInfoFile(prefix.installation().root / "bin/Info.json")
                  .string("CFBundleVersion"),
              "43");
    // The two entries are the installation and the probe's report.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(prefix.directory()), {}), 2)
        << "a staging or backup directory was left";
}

TEST_F(UpdaterTest, RefusedArchivesLeaveTheInstallationUntouched) {
    const auto good = bytesOf(TemporaryInstallation::archiveWith(versionInfo("43", "0.2.0")));
    auto tampered = good;
    // Flips one bit and keeps the length, so the download succeeds and the signature has to catch
    // it.
    tampered[tampered.size() / 2] ^= 1;
    // A well-formed signature of the right bytes, made with a key that the host does not know.
    const auto otherSignature = foundation::base64Encode(SigningKey().sign(good));
    // Will be signed with the right key but offered as build 43, so only the look inside the
    // archive can refuse it.
    const auto otherVersion =
        bytesOf(TemporaryInstallation::archiveWith(versionInfo("44", "0.3.0")));

    struct Case {
        const char* name;
        // A function and not a value, because the cases share the path /archive-43. If they were
        // all built in advance, each would be served the bytes of the last one.
        std::function<nlohmann::json()> entry;  // serves the archive as well
        ErrorCode code;
    };
    // The feed announces the size of the good archive. Downloads that are longer, shorter or cut
    // off miss that size and fail as downloads, before any signature counts.
    const std::vector<Case> cases = {
        {"tampered", [&] { return item("43", "0.2.0", good, std::nullopt, tampered); },
         ErrorCode::invalidSignature},
        {"other key",
         [&] {
             auto entry = item("43", "0.2.0", good);
             entry["edSignature"] = otherSignature;
             return entry;
         },
         ErrorCode::invalidSignature},
        {"longer", [&] { return item("43", "0.2.0", good, std::nullopt, good + "x"); },
         ErrorCode::archiveDownloadFailed},
        {"shorter", [&] { return item("43", "0.2.0", good, std::nullopt, good.substr(1)); },
         ErrorCode::archiveDownloadFailed},
        {"truncated",
         [&] {
             auto entry = item("43", "0.2.0", good);
             // Replaces the whole archive that item() has just served at this path.
             server.serveTruncated("/archive-43", good.substr(0, good.size() / 2));
             return entry;
         },
         ErrorCode::archiveDownloadFailed},
        {"signed, but of another version", [&] { return item("43", "0.2.0", otherVersion); },
         ErrorCode::archiveRefused},
    };
    // Taken once for all the cases, so a change made by one of them shows in the later ones too.
    const auto before = prefix.snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveFeed({c.entry()});
        auto driver = std::make_shared<ScriptedDriver>();
        const auto code = std::to_string(static_cast<int>(c.code));
        EXPECT_EQ(check(info(), {}, driver)->events,
                  (Events{"found 0.2.0", "aborted " + code, "finished " + code}));
        EXPECT_EQ(driver->events().back(), "error " + code);
        EXPECT_EQ(prefix.snapshot(), before);
    }
}

TEST_F(UpdaterTest, LaterAsksAgainAndSkipIsSaidAndOfferedAgainUntilANewerVersion) {
    serveFeed({installableItem("43", "0.2.0")});
    const auto before = prefix.snapshot();
    // What the delegate and the driver saw.
    const auto choose = [&](UpdateChoice choice) {
        auto driver = std::make_shared<ScriptedDriver>();
        driver->onFound = choice;
        const auto delegate = check(info(), {}, driver);
        EXPECT_EQ(prefix.snapshot(), before);
        return std::pair(delegate->events, driver->events());
    };
    // The delegate hears the same whether or not the version was skipped before; only what the
    // driver shows differs.
    const auto found = [](const std::string& version, const std::string& shown) {
        return std::pair(Events{"found " + version, "finished"}, Events{"checking", shown});
    };
    const auto foundNew = "found 0.2.0 over 0.1.0: * Louder";
    const auto skipped = "skipped 0.2.0 over 0.1.0";
    // Choosing later leaves no trace, so the second check offers the version as new again. The
    // skip made there is what turns the third one into a "skipped" notice.
    EXPECT_EQ(choose(UpdateChoice::later), found("0.2.0", foundNew));
    EXPECT_EQ(choose(UpdateChoice::skip), found("0.2.0", foundNew));
    EXPECT_EQ(choose(UpdateChoice::later), found("0.2.0", skipped));
    // A second object reads the file from disk, which shows that the skip was saved and not just
    // remembered.
    EXPECT_TRUE(
        foundation::UserDefaults(defaults->file()).boolean("Freshet.FreshetSkippedBuild.43"));
    EXPECT_EQ(check(info())->events, (Events{"not found", "finished 1001"}))
        << "without a user driver a skipped version is not offered";

    // A skip is stored per build, so build 44 is offered as new although 43 is still marked.
    serveFeed({installableItem("43", "0.2.0"), installableItem("44", "0.3.0")});
    EXPECT_EQ(choose(UpdateChoice::later), found("0.3.0", "found 0.3.0 over 0.1.0: * Louder"));

    // Installed from the window that says it was skipped.
    serveFeed({installableItem("43", "0.2.0")});
    auto driver = std::make_shared<ScriptedDriver>();
    EXPECT_EQ(check(info(), {}, driver)->events, (Events{"found 0.2.0", "finished"}));
    // Index 0 is "checking", so this is the first thing shown about the update.
    EXPECT_EQ(driver->events()[1], skipped);
    EXPECT_EQ(driver->events().back(), "terminate");
    EXPECT_EQ(prefix.waitForLaunchReport().version, "0.2.0");
    // Installing the version after all removes its mark.
    EXPECT_FALSE(
        foundation::UserDefaults(defaults->file()).boolean("Freshet.FreshetSkippedBuild.43"));
}

TEST_F(UpdaterTest, CancellingTheDownloadOrTheInstallationReportsCode4007) {
    serveFeed({installableItem("43", "0.2.0")});
    const auto before = prefix.snapshot();

    auto cancelling = std::make_shared<ScriptedDriver>();
    cancelling->cancelDownload = true;
    EXPECT_EQ(check(info(), {}, cancelling)->events,
              (Events{"found 0.2.0", "aborted 4007", "finished 4007"}));
    // No error event follows, since the user ended the update and needs no message about it.
    EXPECT_EQ(cancelling->events().back(), "download");

    auto postponing = std::make_shared<ScriptedDriver>();
    // This time the download completes and the user declines at the last question, which ends with
    // the same code.
    postponing->onReady = UpdateChoice::later;
    EXPECT_EQ(check(info(), {}, postponing)->events,
              (Events{"found 0.2.0", "aborted 4007", "finished 4007"}));
    EXPECT_EQ(postponing->events().back(), "ready");
    EXPECT_EQ(prefix.snapshot(), before);
}

TEST_F(UpdaterTest, CopyOutsideAnInstallationIsNotUpdatedInPlace) {
    serveFeed({installableItem("43", "0.2.0")});
    auto chosen = settings();
    chosen.installation.reset();  // this test binary does not run from <prefix>/bin
    auto driver = std::make_shared<ScriptedDriver>();
    EXPECT_EQ(check(info(), {}, driver, chosen)->events,
              (Events{"found 0.2.0", "aborted 4002", "finished 4002"}));
    EXPECT_EQ(driver->events().back(), "error 4002");
}

// A directory in which this process cannot create anything, whoever it runs as: a read-only bind
// mount in a mount namespace of the test's own where the process may mount (root may), else the
// directory without write permission.
class ReadOnlyDirectory {
  public:
    // Tries the mount first, because file permissions do not hold root back. The destructor undoes
    // whichever way was taken.
    explicit ReadOnlyDirectory(std::filesystem::path directory) : directory_(std::move(directory)) {
        const char* path = directory_.c_str();
        // Mounts made here must not reach the machine's namespace. In a chroot "/" is no mount
        // point, so the mount that holds the directory is made private instead.
        const auto isPrivate = [](const std::filesystem::path& mountPoint) {
            return ::mount(nullptr, mountPoint.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        };
        // Each step needs the one before it, and bound_ is true only if the directory has been
        // mounted onto itself, which the destructor then has to undo.
        bound_ = ::unshare(CLONE_NEWNS) == 0 &&
                 (isPrivate("/") || isPrivate(mountPointOf(directory_))) &&
                 ::mount(path, path, nullptr, MS_BIND, nullptr) == 0;
        // Linux ignores the read-only flag when a bind mount is first made, so it takes this
        // second call. If either fails, the write bits are removed instead.
        if (!bound_ || ::mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr)) {
            std::filesystem::permissions(directory_, writable,
                                         std::filesystem::perm_options::remove);
        }
    }
    ~ReadOnlyDirectory() {
        // Comes before the permissions are restored, which a read-only mount would refuse.
        // MNT_DETACH works even while the mount is in use.
        if (bound_) ::umount2(directory_.c_str(), MNT_DETACH);
        // The fixture deletes the directory afterwards and needs to write in it.
        std::filesystem::permissions(directory_, writable, std::filesystem::perm_options::add);
    }

    // Finds out by trying, because the permission bits say nothing about what root may do. A
    // directory that does get created is removed again.
    bool refusesCreation() const {
        std::string pattern = (directory_ / "probe-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return true;
        std::filesystem::remove(pattern);
        return false;
    }

  private:
    // The highest folder above `directory` on the same file system.
    static std::filesystem::path mountPointOf(std::filesystem::path directory) {
        struct stat own {
        }, above{};
        if (::stat(directory.c_str(), &own) != 0) return directory;
        // Climbs as long as the parent is on the same device. If /tmp is a mount of its own,
        // /tmp/a/b ends at /tmp. The first condition stops the climb at "/".
        while (directory.has_relative_path() &&
               ::stat(directory.parent_path().c_str(), &above) == 0 && above.st_dev == own.st_dev) {
            directory = directory.parent_path();
        }
        return directory;
    }

    static constexpr auto writable = std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write;
    std::filesystem::path directory_;
    bool bound_ = false;
};

TEST_F(UpdaterTest, AnInstallationThatCannotBeUpdatedSaysSoBeforeTheDownload) {
    serveFeed({installableItem("43", "0.2.0")});
    // Declared in the test's body, so it is undone before the fixture removes the directory.
    const ReadOnlyDirectory parent(prefix.directory());
    if (!parent.refusesCreation()) {
        GTEST_SKIP() << "this process can neither mount here nor be refused by file permissions";
    }
    auto driver = std::make_shared<ScriptedDriver>();
    const auto delegate = check(info(), {}, driver);
    EXPECT_EQ(delegate->events, (Events{"found 0.2.0", "aborted 4002", "finished 4002"}));
    EXPECT_EQ(driver->events(),
              (Events{"checking", "found 0.2.0 over 0.1.0: * Louder", "error 4002"}))
        << "nothing may be downloaded";
    const auto text = delegate->finishError->localizedDescription();
    // Only the start and the end are compared. The system's reason between the parentheses depends
    // on whether the mount or the permissions refused the write.
    EXPECT_TRUE(text.starts_with(
        "This installation cannot be updated: the new version cannot be "
        "created beside " +
        prefix.installation().root.string() + ", in " + prefix.directory().string() + " ("))
        << text;
    EXPECT_TRUE(
        text.ends_with("). Install the application in a directory of your own, such as "
                       "~/.local/opt/Tavrin, or update it as the owner of " +
                       prefix.directory().string() + "."))
        << text;
}

// Drops the updater in its last callback, as a host that is done with it.
class ReleasingDelegate : public UpdaterDelegate {
  public:
    void finishedCycle(const Updater&, const foundation::Error*) override {
        // Notes which thread makes the callback, so that the test can watch it end.
        worker = ::gettid();
        // Destroys the updater on its own thread while that thread is still inside this callback,
        // so the destructor cannot simply join it.
        controller.reset();
        released.set_value();
    }
    std::unique_ptr<StandardUpdaterController> controller;
    pid_t worker = 0;
    std::promise<void> released;
};

TEST_F(UpdaterTest, AnUpdaterReleasedFromItsOwnCallbackLeavesItsThreadNothingDestroyed) {
    serveFeed({item("42", "0.1.0")});
    auto delegate = std::make_shared<ReleasingDelegate>();
    auto driver = std::make_shared<ScriptedDriver>();
    // The test gives its own reference away below, so this expires once the updater and its thread
    // have let go of the driver.
    const std::weak_ptr<ScriptedDriver> watched = driver;
    delegate->controller = std::make_unique<StandardUpdaterController>(
        true, delegate, std::move(driver), foundation::Bundle(info()), settings());
    // Taken before the check starts, as afterwards the updater's thread may already be using the
    // promise.
    auto released = delegate->released.get_future();
    delegate->controller->checkForUpdates();
    ASSERT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // The thread returns on its own; AddressSanitizer stops it at any touch of the updater.
    const std::filesystem::path thread = "/proc/self/task/" + std::to_string(delegate->worker);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::filesystem::exists(thread) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(std::filesystem::exists(thread)) << "the updater's thread did not end";
    // Checked after the thread has ended, because the thread may hold the last reference until
    // then.
    EXPECT_TRUE(watched.expired()) << "the user driver outlived the thread";
}

TEST_F(UpdaterTest, TricklingFeedEndsAtItsDeadlineAndAWaitingCheckIsBroughtToFront) {
    // The body arrives bit by bit, so the connection never goes idle and only a limit on the total
    // time can end it.
    server.serveTrickling("/feed.json", std::string(1000, ' '));
    auto chosen = settings();
    chosen.feedDeadline = std::chrono::milliseconds(500);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto driver = std::make_shared<ScriptedDriver>();
    StandardUpdaterController controller(true, delegate, driver, foundation::Bundle(info()),
                                         chosen);
    controller.checkForUpdates();
    // The second call has to meet a running check, so the test waits until the first has reached
    // the driver.
    ASSERT_TRUE(driver->waitUntilChecking());
    controller.checkForUpdates();  // while the first runs
    ASSERT_TRUE(delegate->waitForFinish());
    EXPECT_EQ(delegate->events, (Events{"aborted 2001", "finished 2001"}));
    // The limit was half a second; the message rounds it up to a whole one.
    EXPECT_EQ(delegate->finishError->localizedDescription(),
              "The update feed did not arrive within 1 second.");
    // The second request shows up as "focus" and not as another "checking": it joined the running
    // check.
    EXPECT_EQ(driver->events(), (Events{"checking", "focus", "error 2001"}));

    // The next check runs.
    serveFeed({item("42", "0.1.0")});
    auto next = std::make_shared<ScriptedDriver>();
    // The same short deadline is enough for a feed that arrives at once, so the timeout has left
    // nothing behind.
    EXPECT_EQ(check(info(), {}, next, chosen)->events, (Events{"not found", "finished 1001"}));
}

TEST_F(UpdaterTest, TricklingArchiveEndsAtADeadlineThatFollowsItsSize) {
    const auto archive = std::string(4000, 'a');
    auto entry = item("43", "0.2.0", archive);
    server.serveTrickling("/archive-43", archive);
    serveFeed({entry});
    auto chosen = settings();
    chosen.archiveDeadlineAllowance = std::chrono::milliseconds(200);
    // With the allowance of 0.2 s the limit is 0.6 s in all, which the message rounds up to 1
    // second.
    chosen.minimumArchiveBytesPerSecond = 10000;  // 4000 bytes: 0.4 s more
    auto driver = std::make_shared<ScriptedDriver>();
    const auto delegate = check(info(), {}, driver, chosen);
    EXPECT_EQ(delegate->events, (Events{"found 0.2.0", "aborted 3001", "finished 3001"}));
    EXPECT_EQ(delegate->finishError->localizedDescription(),
              "The update archive did not arrive within 1 second.");
}

// A user driver that never answers: the updater must still shut down.
class SilentDriver : public ScriptedDriver {
  public:
    void showUpdateFound(const FeedItem&, const std::string&,
                         std::function<void(UpdateChoice)> reply) override {
        // Stored before the promise is set, so that the test can call it as soon as it sees the
        // future ready. The offer is not recorded, which is why the events hold only "checking".
        reply_ = std::move(reply);
        shown.set_value();
    }
    std::promise<void> shown;
    std::function<void(UpdateChoice)> reply_;
};

TEST_F(UpdaterTest, DestroyingTheUpdaterEndsAPendingCheckSilently) {
    serveFeed({item("43", "0.2.0")});
    auto delegate = std::make_shared<RecordingDelegate>();
    auto driver = std::make_shared<SilentDriver>();
    auto shown = driver->shown.get_future();
    {
        StandardUpdaterController controller(true, delegate, driver, foundation::Bundle(info()),
                                             settings());
        controller.checkForUpdates();
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // The check is still waiting for an answer when the scope ends and the controller is
        // destroyed.
        EXPECT_TRUE(controller.updater().sessionInProgress());
    }
    // The callback outlives the updater, so it must not touch anything that belonged to it.
    driver->reply_(UpdateChoice::install);  // too late: nothing happens
    // Neither an abort nor an end is reported: a destroyed updater makes no further callbacks.
    EXPECT_EQ(delegate->events, (Events{"found 0.2.0"}));
    EXPECT_EQ(driver->events(), (Events{"checking"}));
}

TEST_F(UpdaterTest, NoCheckBeforeTheUpdaterStarts) {
    serveFeed({item("43", "0.2.0")});
    auto delegate = std::make_shared<RecordingDelegate>();
    // The first argument leaves the updater stopped until startUpdater is called.
    StandardUpdaterController controller(false, delegate, nullptr, foundation::Bundle(info()),
                                         settings());
    controller.checkForUpdates();
    EXPECT_FALSE(controller.updater().sessionInProgress());
    controller.startUpdater();
    controller.checkForUpdates();
    EXPECT_TRUE(delegate->waitForFinish());
    // Exactly one cycle: the request made before the start was dropped and not kept for later.
    EXPECT_EQ(delegate->events, (Events{"found 0.2.0", "finished"}));
}

}  // namespace
}  // namespace tavrin::updater
