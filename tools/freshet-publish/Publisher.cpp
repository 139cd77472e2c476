#include "Publisher.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Sodium.h"
#include "platform/foundation/URL.h"
#include "platform/updater/HttpFetch.h"
#include "updates/UpdateChannel.h"

namespace tavrin::publisher {

namespace fs = std::filesystem;

namespace {

bool insideGitWorkTree(const fs::path& file) {
    std::error_code error;
    for (auto directory = fs::absolute(file, error).parent_path(); !directory.empty();
         directory = directory.parent_path()) {
        if (fs::exists(directory / ".git", error)) return true;
        if (directory == directory.root_path()) break;
    }
    return false;
}

}  // namespace

KeyPair generateKeyPair() {
    foundation::ensureSodiumInitialized();
    KeyPair keys{std::vector<std::uint8_t>(crypto_sign_PUBLICKEYBYTES),
                 std::vector<std::uint8_t>(crypto_sign_SECRETKEYBYTES)};
    crypto_sign_keypair(keys.publicKey.data(), keys.secretKey.data());
    return keys;
}

std::optional<std::string> writeSecretKey(const fs::path& file, const KeyPair& keys) {
    if (insideGitWorkTree(file)) {
        return "refusing to write a secret key inside a git work tree: " + file.string();
    }
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (descriptor < 0) return "cannot create " + file.string() + " (does it exist already?)";
    const auto text = foundation::base64Encode(keys.secretKey) + "\n";
    const bool written =
        ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(descriptor);
    if (!written) return "cannot write " + file.string();
    return std::nullopt;
}

std::variant<KeyPair, std::string> readSecretKey(const fs::path& file) {
    std::ifstream input(file);
    std::string text;
    input >> text;
    const auto secret = foundation::base64Decode(text);
    if (!secret || secret->size() != crypto_sign_SECRETKEYBYTES) {
        return "not a secret key file: " + file.string();
    }
    KeyPair keys{std::vector<std::uint8_t>(crypto_sign_PUBLICKEYBYTES), *secret};
    foundation::ensureSodiumInitialized();
    crypto_sign_ed25519_sk_to_pk(keys.publicKey.data(), keys.secretKey.data());
    return keys;
}

std::variant<updater::FeedItem, std::string> makeFeedItem(const KeyPair& keys,
                                                          std::span<const std::uint8_t> archive,
                                                          const Release& release) {
    const auto build = updater::parseBuildNumber(release.build);
    if (!build) return "the build number must be a positive integer: " + release.build;
    if (!updateChannel(release.channel)) {
        return "the channel must be stable or beta: " + release.channel;
    }
    auto url = foundation::URL::parse(release.archiveURL);
    if (!url || !updater::isPermittedURL(*url, /*allowInsecureLocalhost=*/true)) {
        return "the archive address must be https (or http on localhost): " + release.archiveURL;
    }
    if (archive.empty() || archive.size() > updater::MaxArchiveBytes) {
        return "the archive must hold between 1 byte and 256 MiB";
    }
    std::vector<std::uint8_t> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, archive.data(), archive.size(),
                         keys.secretKey.data());
    return updater::FeedItem{
        *build,
        release.displayVersion.empty() ? release.build : release.displayVersion,
        release.channel,
        std::move(*url),
        archive.size(),
        std::move(signature),
        release.releaseNotes};
}

std::vector<updater::FeedItem> addItem(std::vector<updater::FeedItem> feed,
                                       updater::FeedItem item) {
    std::erase_if(feed, [&](const updater::FeedItem& existing) {
        return existing.version == item.version &&
               existing.channel.value_or(updater::DefaultChannel) ==
                   item.channel.value_or(updater::DefaultChannel);
    });
    feed.push_back(std::move(item));
    return feed;
}

}  // namespace tavrin::publisher
