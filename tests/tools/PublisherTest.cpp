/*
 * Checks key storage, the signing of feed items and the merging of feeds through direct calls,
 * then runs the publishing tool as a child process and looks at its exit status, its stderr and
 * the feed it leaves. PublisherTest gives a test its own directory, an archive of build 43 and a
 * release that matches it. PublishCommandTest adds a key and the archive on disk; sign() puts
 * together the arguments and publish() runs them. Most tests start from these sound values and
 * change one thing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "Publisher.h"
#include "platform/foundation/Base64.h"
#include "platform/updater/TarArchive.h"

namespace tavrin::publisher {
namespace {

namespace fs = std::filesystem;

// An update archive whose information dictionary says `build`.
std::vector<std::uint8_t> archiveOf(const std::string& build) {
    // The dictionary is stored under "./bin/Info.json", so tests that sign this archive also need
    // the publisher to accept the leading "./". For build 43 its text is {"CFBundleVersion":
    // "43"}; the build is pasted in unescaped.
    return updater::makeTarGz(
        {updater::TarEntry::file("bin/tavrin", "#!/bin/sh\n", 0755),
         updater::TarEntry::file("./bin/Info.json", R"({"CFBundleVersion": ")" + build + "\"}")});
}

// Reads in binary mode, so the bytes come back unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string contentsOf(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), {}};
}

class PublisherTest : public ::testing::Test {
  protected:
    PublisherTest() {
        // mkdtemp replaces the X's in place, so it needs a writable string, and the path copies
        // the result before that string goes away. The directory starts out open to its owner
        // alone.
        std::string pattern = fs::temp_directory_path() / "tavrin-publish-XXXXXX";
        directory = mkdtemp(pattern.data());
    }
    ~PublisherTest() override { fs::remove_all(directory); }

    fs::path directory;
    const std::vector<std::uint8_t> archive = archiveOf("43");
    // The build has to agree with the archive's 43, or makeFeedItem() refuses the release.
    Release release{"43", "0.2.0", "stable", "https://example.com/Tavrin-0.2.0.tar.gz", "* Louder"};
};

TEST_F(PublisherTest, SecretKeyIsWrittenOnceForItsOwnerOnlyAndNeverIntoARepository) {
    const auto keys = generateKeyPair();
    const auto file = directory / "release.key";
    // writeSecretKey() returns a problem text on failure, so nullopt means success and the
    // EXPECT_TRUE calls below expect a refusal.
    ASSERT_EQ(writeSecretKey(file, keys), std::nullopt);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto read = readSecretKey(file);
    ASSERT_TRUE(std::holds_alternative<KeyPair>(read));
    EXPECT_EQ(std::get<KeyPair>(read).publicKey, keys.publicKey);

    EXPECT_TRUE(writeSecretKey(file, generateKeyPair())) << "an existing key is never replaced";
    EXPECT_EQ(std::get<KeyPair>(readSecretKey(file)).secretKey, keys.secretKey);

    // The .git folder sits one level above the key's folder, so looking only in the key's own
    // folder would miss the repository.
    fs::create_directories(directory / "repository/.git");
    fs::create_directories(directory / "repository/keys");
    EXPECT_TRUE(writeSecretKey(directory / "repository/keys/release.key", keys));
    EXPECT_FALSE(fs::exists(directory / "repository/keys/release.key"));

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next line reads it.
    std::ofstream(directory / "garbage") << "not a key";
    EXPECT_TRUE(std::holds_alternative<std::string>(readSecretKey(directory / "garbage")));
}

TEST_F(PublisherTest, SignedStableItemReachesStableUsersAndVerifies) {
    const auto keys = generateKeyPair();
    const auto made = makeFeedItem(keys, archive, release);
    // The message after << is evaluated only when the assertion fails, that is, when the variant
    // holds the error text; on success std::get<std::string> would throw.
    ASSERT_TRUE(std::holds_alternative<updater::FeedItem>(made)) << std::get<std::string>(made);

    std::string problem;
    // The item goes through serializing and parsing first, so the checks below see what a client
    // would read and not the object in memory.
    const auto feed =
        updater::parseFeed(updater::serializeFeed({std::get<updater::FeedItem>(made)}), problem);
    ASSERT_TRUE(feed) << problem;
    // A stable user's updater allows no channel besides the default one.
    const auto offered = updater::newestUpdate(feed->items, 42, {});
    // Build 43 is offered over 42 although the channel list is empty, so a "stable" item has to
    // count as being on the default channel.
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->displayVersion, "0.2.0");
    EXPECT_EQ(offered->channel, "stable");
    EXPECT_EQ(offered->archiveSize, archive.size());
    EXPECT_EQ(offered->releaseNotes, "* Louder");
    // libsodium returns 0 when the signature fits. It is checked over the raw archive bytes with
    // the public key alone, as a client can do.
    EXPECT_EQ(crypto_sign_verify_detached(offered->signature.data(), archive.data(), archive.size(),
                                          keys.publicKey.data()),
              0);

    // Same archive and keys with another channel: the item must stay hidden until the list names
    // "beta".
    auto beta = release;
    beta.channel = "beta";
    const auto betaFeed = updater::parseFeed(
        updater::serializeFeed({std::get<updater::FeedItem>(makeFeedItem(keys, archive, beta))}),
        problem);
    EXPECT_FALSE(updater::newestUpdate(betaFeed->items, 42, {}));
    EXPECT_TRUE(updater::newestUpdate(betaFeed->items, 42, {"beta"}));
}

TEST_F(PublisherTest, UnsoundReleasesAreRefused) {
    const auto keys = generateKeyPair();
    // Copies the sound release and applies one change, leaving the fixture's own release as it was
    // for the checks after the loop.
    const auto with = [&](auto change) {
        auto changed = release;
        change(changed);
        return changed;
    };
    // The builds "0" and "1.2" are not positive whole numbers, while "44" is well formed and
    // refused because the archive says 43. The loop accepts any error text.
    const std::vector<Release> unsound = {
        with([](Release& r) { r.build = "0"; }),
        with([](Release& r) { r.build = "1.2"; }),
        with([](Release& r) { r.channel = "nightly"; }),
        with([](Release& r) { r.archiveURL = "http://example.com/a.tar.gz"; }),
        with([](Release& r) { r.archiveURL = "not an address"; }),
        with([](Release& r) { r.build = "44"; }),
    };
    for (const auto& r : unsound) {
        SCOPED_TRACE(r.build + " " + r.channel + " " + r.archiveURL);
        EXPECT_TRUE(std::holds_alternative<std::string>(makeFeedItem(keys, archive, r)));
    }
    EXPECT_TRUE(std::holds_alternative<std::string>(makeFeedItem(keys, {}, release)));
    // This archive holds the program but no dictionary, so there is no build to compare with the
    // release.
    const auto withoutDictionary = updater::makeTarGz({updater::TarEntry::file("bin/tavrin", "")});
    EXPECT_EQ(std::get<std::string>(makeFeedItem(keys, withoutDictionary, release)),
              "the archive has no bin/Info.json; is it the one that cpack wrote?");
}

TEST_F(PublisherTest, AddingAnItemReplacesOnlyTheSameBuildOfTheSameChannel) {
    const auto keys = generateKeyPair();
    // The fixture's archive is build 43, so another build would be refused here and std::get would
    // throw.
    const auto item = [&](const std::string& build, const std::string& channel,
                          const std::string& notes) {
        return std::get<updater::FeedItem>(
            makeFeedItem(keys, archive, {build, "", channel, release.archiveURL, notes}));
    };
    // The feed goes from [first] to [first, beta]; the third call removes "first", which has the
    // same build and channel, and appends its successor, giving [beta, again].
    auto feed = addItem({}, item("43", "stable", "first"));
    feed = addItem(std::move(feed), item("43", "beta", "beta"));
    feed = addItem(std::move(feed), item("43", "stable", "again"));
    ASSERT_EQ(feed.size(), 2u);
    EXPECT_EQ(feed[0].releaseNotes, "beta");
    EXPECT_EQ(feed[1].releaseNotes, "again");
}

// The tool itself, run as a publisher runs it.
class PublishCommandTest : public PublisherTest {
  protected:
    PublishCommandTest() {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(writeSecretKey(key, generateKeyPair()), std::nullopt);
        std::ofstream(directory / "Tavrin-0.2.0-43.tar.gz", std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.data()),
                   static_cast<std::streamsize>(archive.size()));
    }

    struct Result {
        int status = -1;     // the exit status; -1 when it did not exit by itself in time
        std::string errors;  // what it wrote to stderr
    };
    // `asUnprivileged`: as root, the tool runs as nobody, for whom file permissions hold.
    Result publish(std::vector<std::string> arguments, bool asUnprivileged = false) const {
        arguments.insert(arguments.begin(), FRESHET_PUBLISH);
        if (asUnprivileged && ::geteuid() == 0) {
            // setpriv goes in front of the tool's path and then replaces itself with the tool, so
            // the process id and exit status are still those of the tool.
            arguments.insert(arguments.begin(),
                             {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        // The pointers lead into the strings of arguments, so they are collected after the last
        // insertion, which could have moved them. posix_spawnp needs the closing null.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // A file cannot fill up and block the child as an unread pipe could. It is opened before
        // setpriv changes the user, so an unprivileged run can still write to it, and truncated so
        // that no earlier run's text remains.
        const auto errors = directory / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return {};
        // The bound only turns a hang into a failure.
        const int exited = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        // The descriptor becomes readable when the child exits, so poll returns 1 at once or gives
        // up after 30 seconds. The child is not reaped until waitpid(), so its process id cannot
        // have been reused when it is killed.
        pollfd ended{exited, POLLIN, 0};
        if (::poll(&ended, 1, 30'000) != 1) ::kill(child, SIGKILL);
        ::close(exited);
        int status = 0;
        waitpid(child, &status, 0);
        // A child ended by a signal, including the SIGKILL above, has no exit status and is
        // reported as -1.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contentsOf(errors)};
    }
    // Positional arguments come first and options last, so a test can append more options to the
    // result.
    std::vector<std::string> sign(const fs::path& feed, std::vector<std::string> options) const {
        std::vector<std::string> arguments = {"sign", key, directory / "Tavrin-0.2.0-43.tar.gz",
                                              feed};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return arguments;
    }

    const fs::path key = directory / "release.key";
    const fs::path feed = directory / "feed.json";
    // Tests reach the URL as element 3, so a new option belongs after it.
    const std::vector<std::string> soundOptions = {"--build", "43", "--url",
                                                   "https://example.com/Tavrin-0.2.0-43.tar.gz"};
};

TEST_F(PublishCommandTest, SignedReleaseIsAddedToAFeedThatTheWebServerCanRead) {
    const auto result = publish(sign(feed, soundOptions));
    EXPECT_EQ(result.status, 0) << result.errors;
    std::string problem;
    const auto written = updater::parseFeed(contentsOf(feed), problem);
    ASSERT_TRUE(written) << problem;
    ASSERT_EQ(written->items.size(), 1u);
    EXPECT_EQ(written->items[0].version, 43u);
    // The web server may run as another user, so the feed needs the read permission for others
    // that the secret key must not have.
    EXPECT_EQ(fs::status(feed).permissions() & fs::perms::others_read, fs::perms::others_read);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename());
    // The comparison is exact: a leftover file fails it, and so would a new file written by the
    // fixture. "stderr" comes from publish().
    EXPECT_EQ(names, (std::set<std::string>{"Tavrin-0.2.0-43.tar.gz", "feed.json", "release.key",
                                            "stderr"}))
        << "no temporary file is left";
}

TEST_F(PublishCommandTest, ReleasesThatClientsWouldRefuseAreNotWritten) {
    // Ten items with 100,000 bytes of notes each, and the new one with as many: over 1 MiB.
    const auto keys = std::get<KeyPair>(readSecretKey(key));
    std::vector<updater::FeedItem> large;
    // Builds 30 to 39 each need an archive that names the same build. Their notes come to
    // 1,000,000 bytes, under the limit of 1,048,576; the eleventh item brings them to 1,100,000.
    for (int build = 30; build < 40; ++build) {
        auto old = release;
        old.build = std::to_string(build);
        old.releaseNotes = std::string(100'000, 'n');
        large.push_back(std::get<updater::FeedItem>(makeFeedItem(keys, archiveOf(old.build), old)));
    }
    std::ofstream(directory / "large.json") << updater::serializeFeed(large);
    auto notes = soundOptions;
    std::ofstream(directory / "notes.md") << std::string(100'000, 'n');
    notes.insert(notes.end(), {"--notes", directory / "notes.md"});

    // The message is a part of the expected stderr text, which lets the size case leave out the
    // exact byte count. The feed is the file that must stay as it was.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        fs::path feed;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"build that is not the archive's", sign(feed, {"--build", "44", "--url", soundOptions[3]}),
         feed, "the archive is build 43 (its bin/Info.json), not 44; every client would refuse it"},
        {"feed over the clients' limit", sign(directory / "large.json", notes),
         directory / "large.json",
         "bytes, more than the 1048576 that clients read; remove its oldest item (of 11) and sign "
         "again"},
        {"misspelt option",
         [&] {
             auto arguments = sign(feed, soundOptions);
             arguments.insert(arguments.end(), {"--chanel", "beta"});
             return arguments;
         }(),
         feed, "unknown option --chanel\nusage: freshet-publish"},
        {"feed that cannot be written", sign(directory / "missing/feed.json", soundOptions),
         directory / "missing/feed.json",
         "cannot write " + (directory / "missing/feed.json").string() +
             ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A feed that does not exist counts as empty, so the same comparison covers the cases
        // where no file may appear.
        const auto before = fs::exists(c.feed) ? contentsOf(c.feed) : "";
        const auto result = publish(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
        // Comparing inside EXPECT_TRUE keeps a feed of a million bytes out of the failure output.
        EXPECT_TRUE((fs::exists(c.feed) ? contentsOf(c.feed) : "") == before) << "it was written";
    }
}

TEST_F(PublishCommandTest, AFeedThatCannotBeReadIsNeverReplaced) {
    ASSERT_EQ(publish(sign(feed, soundOptions)).status, 0);
    const auto before = contentsOf(feed);
    // Someone else's feed in a folder everyone may write to: the tool can replace the file but
    // not read it, and a new feed of one item would drop every earlier release.
    fs::permissions(directory, fs::perms::all);
    fs::permissions(feed, fs::perms::none);
    // The secret key is readable by its owner alone, so when the test runs as root the key is
    // handed to user 65534, the one publish() switches to. Otherwise the tool would stop at the
    // key and not reach the feed. The -1 leaves the group alone.
    ASSERT_EQ(::chown(key.c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), -1), 0);
    auto newer = soundOptions;
    // The new address makes a rewritten feed differ from the first one, even though build and
    // channel are the same.
    newer[3] = "https://example.com/Tavrin-0.2.0-43-again.tar.gz";
    const auto result = publish(sign(feed, newer), true);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.errors.find("cannot read " + feed.string()), std::string::npos)
        << result.errors;
    EXPECT_EQ(contentsOf(feed), before) << "the feed was replaced";
}

}  // namespace
}  // namespace tavrin::publisher
