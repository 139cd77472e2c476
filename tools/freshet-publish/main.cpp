// freshet-publish: makes a release that the application's update framework accepts.
//
//   freshet-publish generate-key <secret-key-file>
//       Creates an Ed25519 key pair, writes the secret key to a new file (never inside a git
//       work tree) and prints the public key for TAVRIN_UPDATE_PUBLIC_KEY.
//   freshet-publish sign <secret-key-file> <archive.tar.gz> <feed.json> --build N --url URL
//                        [--display-version V] [--channel stable|beta] [--notes notes.md]
//       Signs the archive and adds its item to the feed file (created when missing).
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>

#include "Publisher.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Base64.h"

namespace {

using namespace tavrin;

const char* const Usage =
    "usage: freshet-publish generate-key <secret-key-file>\n"
    "       freshet-publish sign <secret-key-file> <archive.tar.gz> <feed.json> --build N "
    "--url URL [--display-version V] [--channel stable|beta] [--notes notes.md]";

int fail(const std::string& message) {
    std::cerr << "freshet-publish: " << message << "\n";
    return 1;
}

std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(input), {});
}

int generateKey(const std::filesystem::path& file) {
    const auto keys = publisher::generateKeyPair();
    if (const auto problem = publisher::writeSecretKey(file, keys)) return fail(*problem);
    std::cout << foundation::base64Encode(keys.publicKey) << "\n";
    return 0;
}

int sign(const std::vector<std::string>& positional,
         const std::map<std::string, std::string>& options) {
    const auto option = [&](const char* name, std::string fallback = {}) {
        const auto found = options.find(name);
        return found == options.end() ? fallback : found->second;
    };
    const auto keys = publisher::readSecretKey(positional[0]);
    if (const auto* problem = std::get_if<std::string>(&keys)) return fail(*problem);
    const auto archive = readFile(positional[1]);
    if (!archive) return fail("cannot read " + positional[1]);
    std::string notes;
    if (const auto notesFile = option("--notes"); !notesFile.empty()) {
        const auto text = readFile(notesFile);
        if (!text) return fail("cannot read " + notesFile);
        notes = *text;
    }
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(archive->data()), archive->size());
    auto item = publisher::makeFeedItem(std::get<publisher::KeyPair>(keys), bytes,
                                        {option("--build"), option("--display-version"),
                                         option("--channel", "stable"), option("--url"), notes});
    if (const auto* problem = std::get_if<std::string>(&item)) return fail(*problem);

    const std::filesystem::path feedFile = positional[2];
    std::vector<updater::FeedItem> feed;
    // A new feed is for the web server to read; a rewritten one keeps its permissions.
    mode_t mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    const auto existing = readFile(feedFile);
    std::error_code unknown;
    if (!existing && std::filesystem::symlink_status(feedFile, unknown).type() !=
                         std::filesystem::file_type::not_found) {
        // Replacing a feed that is there but cannot be read would drop every release it lists.
        return fail("cannot read " + feedFile.string() + "; it was left as it is");
    }
    if (existing) {
        std::string problem;
        auto read = updater::parseFeed(*existing, problem);
        if (!read) return fail(feedFile.string() + " is not a feed: " + problem);
        // Rewriting the feed would drop them.
        if (read->unreadableItems > 0) {
            return fail(feedFile.string() + " has " + std::to_string(read->unreadableItems) +
                        " items that this freshet-publish cannot read (a newer one wrote them?)");
        }
        feed = std::move(read->items);
        struct stat status {};
        if (::stat(feedFile.c_str(), &status) == 0) mode = status.st_mode & 07777;
    }
    feed = publisher::addItem(std::move(feed), std::get<updater::FeedItem>(std::move(item)));
    if (const auto problem = publisher::feedSizeProblem(feed)) {
        return fail(feedFile.string() + " was not written: " + *problem);
    }
    if (const auto error =
            foundation::replaceFileAtomically(feedFile, updater::serializeFeed(feed), mode)) {
        return fail("cannot write " + feedFile.string() + ": " + error.message());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string command = arguments.empty() ? "" : arguments[0];
    const std::map<std::string, std::set<std::string>> optionsOf = {
        {"generate-key", {}},
        {"sign", {"--build", "--url", "--display-version", "--channel", "--notes"}},
    };
    const auto known = optionsOf.find(command);
    if (known == optionsOf.end()) return fail(Usage);

    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].starts_with("--")) {
            // A misspelt option must not leave its setting at the default.
            if (!known->second.contains(arguments[i])) {
                return fail("unknown option " + arguments[i] + "\n" + Usage);
            }
            if (i + 1 == arguments.size()) return fail(arguments[i] + " needs a value");
            options[arguments[i]] = arguments[i + 1];
            ++i;
        } else {
            positional.push_back(arguments[i]);
        }
    }
    if (command == "generate-key" && positional.size() == 1) return generateKey(positional[0]);
    if (command == "sign" && positional.size() == 3) return sign(positional, options);
    return fail(Usage);
}
