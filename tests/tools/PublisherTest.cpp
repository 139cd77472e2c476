#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>

#include "Publisher.h"

namespace tavrin::publisher {
namespace {

namespace fs = std::filesystem;

class PublisherTest : public ::testing::Test {
  protected:
    PublisherTest() {
        std::string pattern = fs::temp_directory_path() / "tavrin-publish-XXXXXX";
        directory = mkdtemp(pattern.data());
    }
    ~PublisherTest() override { fs::remove_all(directory); }

    fs::path directory;
    const std::vector<std::uint8_t> archive = {1, 2, 3, 4, 5};
    Release release{"43", "0.2.0", "stable", "https://example.com/Tavrin-0.2.0.tar.gz", "* Louder"};
};

TEST_F(PublisherTest, SecretKeyIsWrittenOnceForItsOwnerOnlyAndNeverIntoARepository) {
    const auto keys = generateKeyPair();
    const auto file = directory / "release.key";
    ASSERT_EQ(writeSecretKey(file, keys), std::nullopt);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto read = readSecretKey(file);
    ASSERT_TRUE(std::holds_alternative<KeyPair>(read));
    EXPECT_EQ(std::get<KeyPair>(read).publicKey, keys.publicKey);

    EXPECT_TRUE(writeSecretKey(file, generateKeyPair())) << "an existing key is never replaced";
    EXPECT_EQ(std::get<KeyPair>(readSecretKey(file)).secretKey, keys.secretKey);

    fs::create_directories(directory / "repository/.git");
    fs::create_directories(directory / "repository/keys");
    EXPECT_TRUE(writeSecretKey(directory / "repository/keys/release.key", keys));
    EXPECT_FALSE(fs::exists(directory / "repository/keys/release.key"));

    std::ofstream(directory / "garbage") << "not a key";
    EXPECT_TRUE(std::holds_alternative<std::string>(readSecretKey(directory / "garbage")));
}

TEST_F(PublisherTest, SignedStableItemReachesStableUsersAndVerifies) {
    const auto keys = generateKeyPair();
    const auto made = makeFeedItem(keys, archive, release);
    ASSERT_TRUE(std::holds_alternative<updater::FeedItem>(made)) << std::get<std::string>(made);

    std::string problem;
    const auto feed =
        updater::parseFeed(updater::serializeFeed({std::get<updater::FeedItem>(made)}), problem);
    ASSERT_TRUE(feed) << problem;
    // A stable user's updater allows no channel besides the default one.
    const auto offered = updater::newestUpdate(feed->items, 42, {});
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->displayVersion, "0.2.0");
    EXPECT_EQ(offered->channel, "stable");
    EXPECT_EQ(offered->archiveSize, archive.size());
    EXPECT_EQ(offered->releaseNotes, "* Louder");
    EXPECT_EQ(crypto_sign_verify_detached(offered->signature.data(), archive.data(), archive.size(),
                                          keys.publicKey.data()),
              0);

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
    const auto with = [&](auto change) {
        auto changed = release;
        change(changed);
        return changed;
    };
    const std::vector<Release> unsound = {
        with([](Release& r) { r.build = "0"; }),
        with([](Release& r) { r.build = "1.2"; }),
        with([](Release& r) { r.channel = "nightly"; }),
        with([](Release& r) { r.archiveURL = "http://example.com/a.tar.gz"; }),
        with([](Release& r) { r.archiveURL = "not an address"; }),
    };
    for (const auto& r : unsound) {
        SCOPED_TRACE(r.build + " " + r.channel + " " + r.archiveURL);
        EXPECT_TRUE(std::holds_alternative<std::string>(makeFeedItem(keys, archive, r)));
    }
    EXPECT_TRUE(std::holds_alternative<std::string>(makeFeedItem(keys, {}, release)));
}

TEST_F(PublisherTest, AddingAnItemReplacesOnlyTheSameBuildOfTheSameChannel) {
    const auto keys = generateKeyPair();
    const auto item = [&](const std::string& build, const std::string& channel,
                          const std::string& notes) {
        return std::get<updater::FeedItem>(
            makeFeedItem(keys, archive, {build, "", channel, release.archiveURL, notes}));
    };
    auto feed = addItem({}, item("43", "stable", "first"));
    feed = addItem(std::move(feed), item("43", "beta", "beta"));
    feed = addItem(std::move(feed), item("43", "stable", "again"));
    ASSERT_EQ(feed.size(), 2u);
    EXPECT_EQ(feed[0].releaseNotes, "beta");
    EXPECT_EQ(feed[1].releaseNotes, "again");
}

}  // namespace
}  // namespace tavrin::publisher
