/*
 * Makes signing keys and builds the signed entries of an update feed. A key pair, generated or
 * read back from its file, goes to makeFeedItem, which checks the release and signs the archive;
 * addItem then puts the entry in the feed, and feedSizeProblem tells whether the result is still
 * small enough for clients. Refusals come back as text: in a variant beside the result, or in an
 * optional that is empty on success.
 */
#include "Publisher.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Sodium.h"
#include "platform/foundation/URL.h"
#include "platform/updater/HttpFetch.h"
#include "updates/UpdateChannel.h"

namespace tavrin::publisher {

namespace fs = std::filesystem;

namespace {

// Looks for .git in the file's directory and in those above it: for /a/b/key that is /a/b, /a and
// /.
bool insideGitWorkTree(const fs::path& file) {
    std::error_code error;
    for (auto directory = fs::absolute(file, error).parent_path(); !directory.empty();
         directory = directory.parent_path()) {
        if (fs::exists(directory / ".git", error)) return true;
        // The parent of the root is the root itself, so without this the loop would not end.
        if (directory == directory.root_path()) break;
    }
    return false;
}

// Where the installed program reads its information dictionary, relative to the installation.
const fs::path InfoFile = "bin/Info.json";

// The contents of the entry `path` of the .tar.gz `archive`; absent when it has none.
std::optional<std::string> archiveEntry(std::span<const std::uint8_t> archive,
                                        const fs::path& path) {
    std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                         archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
        return std::nullopt;
    }
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        // Names are compared after normalising, so "./bin/Info.json" matches but
        // "app/bin/Info.json" does not.
        if (!name || fs::path(name).lexically_normal() != path) continue;
        std::string contents;
        char block[16384];
        la_ssize_t read = 0;
        // The call returns 0 at the end of the entry and a negative number on error; a partly read
        // entry is then discarded.
        while ((read = archive_read_data(reader.get(), block, sizeof block)) > 0) {
            contents.append(block, static_cast<std::size_t>(read));
        }
        if (read < 0) return std::nullopt;
        return contents;
    }
    return std::nullopt;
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
    // O_EXCL makes the test for an existing file and its creation one step, and mode 0600 applies
    // from the start, so there is no moment when others can read the key.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (descriptor < 0) return "cannot create " + file.string() + " (does it exist already?)";
    const auto text = foundation::base64Encode(keys.secretKey) + "\n";
    const bool written =
        ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(descriptor);
    if (!written) return "cannot write " + file.string();
    return std::nullopt;
}

// Reading one word drops the newline that writeSecretKey adds. A file that cannot be opened leaves
// the text empty and fails the size check, so it gets the same message. The public key is not
// stored separately; it is taken from the 64-byte secret key, which contains it.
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
    const auto info = archiveEntry(archive, InfoFile);
    if (!info)
        return "the archive has no " + InfoFile.string() + "; is it the one that cpack wrote?";
    const auto archiveBuild =
        foundation::Bundle(nlohmann::json::parse(*info, nullptr, /*allow_exceptions=*/false))
            .string("CFBundleVersion");
    // The build is compared as text with the one inside the archive. An absent entry never equals
    // it, so that is refused too and shown as "(none)".
    if (archiveBuild != release.build) {
        return "the archive is build " + archiveBuild.value_or("(none)") + " (its " +
               InfoFile.string() + "), not " + release.build + "; every client would refuse it";
    }
    // The signature covers the archive's bytes alone, so an archive that is rebuilt needs a new
    // item.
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

// An entry without a channel counts as one of the default channel. Adding build 42 on beta leaves
// build 42 on stable in place, while adding 42 on beta again replaces the first. The new entry
// goes last whatever its version, so the feed is not kept sorted.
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

std::optional<std::string> feedSizeProblem(const std::vector<updater::FeedItem>& feed) {
    const auto size = updater::serializeFeed(feed).size();
    if (size <= updater::MaxFeedBytes) return std::nullopt;
    auto newestFirst = feed;
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
                     [](const auto& a, const auto& b) { return a.version > b.version; });
    // The fewest oldest items whose removal makes the rest fit; removing them all always does.
    std::size_t fewest = 1;
    // A binary search narrows `fewest` and `most` to the answer, which works because removing more
    // items only shrinks the document. With 10 items of which 3 must go, 5 fits, 3 fits and 2 does
    // not, so the bounds meet at 3.
    std::size_t most = feed.size();
    while (fewest < most) {
        const auto drop = (fewest + most) / 2;
        const std::vector kept(newestFirst.begin(), newestFirst.end() - std::ptrdiff_t(drop));
        if (updater::serializeFeed(kept).size() <= updater::MaxFeedBytes) {
            most = drop;
        } else {
            fewest = drop + 1;
        }
    }
    const auto problem = "the feed would be " + std::to_string(size) + " bytes, more than the " +
                         std::to_string(updater::MaxFeedBytes) + " that clients read; ";
    // The search never tries removing everything, so ending there means that the newest item alone
    // did not fit. A feed of one item gets here without a single round.
    if (fewest == feed.size()) {
        return problem + "its newest item alone is too large: shorten its release notes";
    }
    return problem + "remove " +
           (fewest == 1 ? "its oldest item" : "its " + std::to_string(fewest) + " oldest items") +
           " (of " + std::to_string(feed.size()) + ") and sign again";
}

}  // namespace tavrin::publisher
