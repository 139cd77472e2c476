#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/updater/FeedItem.h"

namespace tavrin::publisher {

struct KeyPair {
    std::vector<std::uint8_t> publicKey;  // 32 bytes: the information dictionary's key
    std::vector<std::uint8_t> secretKey;  // 64 bytes: stays with the publisher
};

KeyPair generateKeyPair();

// Writes the secret key as Base64 to a new file readable by its owner only. Refused when the
// file exists or lies inside a git work tree, so that the key never lands in a repository.
std::optional<std::string> writeSecretKey(const std::filesystem::path& file, const KeyPair& keys);
std::variant<KeyPair, std::string> readSecretKey(const std::filesystem::path& file);

struct Release {
    std::string build;           // the archive's "CFBundleVersion"
    std::string displayVersion;  // its "CFBundleShortVersionString"
    std::string channel;         // "stable" or "beta"
    std::string archiveURL;
    std::string releaseNotes;  // Markdown
};

// The feed item of `archive`, signed with `keys`, or why the release is not sound. The archive's
// information dictionary must carry the release's build, as clients check.
std::variant<updater::FeedItem, std::string> makeFeedItem(const KeyPair& keys,
                                                          std::span<const std::uint8_t> archive,
                                                          const Release& release);

// `feed` with `item` added; an item of the same build and channel is replaced.
std::vector<updater::FeedItem> addItem(std::vector<updater::FeedItem> feed, updater::FeedItem item);

// Why clients would refuse the document of `feed` as larger than they read, with how many of its
// oldest builds must go; absent when they read it.
std::optional<std::string> feedSizeProblem(const std::vector<updater::FeedItem>& feed);

}  // namespace tavrin::publisher
