/*
 * Turns a process's bundle identifier and names into one friendly name, and folds helper processes
 * into the identifier of their parent application. Both paths share normalise(), so a helper and
 * its parent end up with the same identifier. The functions keep no state of their own and only
 * read the tables of known names, role suffixes and system processes.
 */
#include "engine/AppNaming.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Strings.h"

namespace tavrin::AppNaming {
namespace {

// Simple case mapping keeps one code point per code point, so a position found in the lower-cased
// text is the same code point position in the original. A malformed sequence counts as one U+FFFD
// spanning its bytes, so it never swallows the rest of the text.
struct LowerCased {
    std::u32string codePoints;
    // Needed because lower-casing can change the UTF-8 length: "İ" takes two bytes and its lower
    // case "i" one, so in "İ.helper" the match at code point 1 lies at byte 2.
    std::vector<std::size_t> byteOffsets;  // where each code point begins in the original
};

LowerCased lowerCased(std::string_view text) {
    LowerCased result;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t index = 0;
    while (index < text.size()) {
        // Must precede U8_NEXT_OR_FFFD, which advances index past the sequence it reads.
        result.byteOffsets.push_back(index);
        UChar32 codePoint;
        U8_NEXT_OR_FFFD(bytes, index, text.size(), codePoint);
        result.codePoints.push_back(static_cast<char32_t>(u_tolower(codePoint)));
    }
    return result;
}

// Compares exactly, without folding case. The size check must come first, since std::equal reads
// prefix.size() elements of text.
bool startsWithAscii(std::u32string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char32_t b) { return static_cast<char32_t>(a) == b; });
}

struct NormalisedIdentifier {
    std::string identifier;
    std::u32string lowerCased;  // the key known applications are matched against
};

// The identifier cut before its first ".helper" (any case); anything of WebKit counts as Safari.
NormalisedIdentifier normalise(const std::string& bundleID) {
    static constexpr std::string_view safari = "com.apple.Safari";
    LowerCased lower = lowerCased(bundleID);
    const std::size_t helper = lower.codePoints.find(U".helper");
    std::string identifier = bundleID;
    if (helper != std::u32string::npos) {
        // Both forms are cut at the same place: "com.foo.App.Helper.Renderer" matches at 11 and
        // leaves "com.foo.App".
        identifier.resize(lower.byteOffsets[helper]);
        lower.codePoints.resize(helper);
    }
    if (startsWithAscii(lower.codePoints, "com.apple.webkit")) {
        return {std::string(safari), std::u32string(safari.begin(), safari.end())};
    }
    return {std::move(identifier), std::move(lower.codePoints)};
}

std::optional<std::string_view> knownName(std::u32string_view key) {
    const KnownFriendly* best = nullptr;
    // The longest matching prefix wins, so the order of rows matters only between equal lengths,
    // where the earlier row stays.
    for (const KnownFriendly& row : knownFriendly) {
        if (startsWithAscii(key, row.prefix) &&
            (best == nullptr || row.prefix.size() > best->prefix.size())) {
            best = &row;
        }
    }
    if (best == nullptr) return std::nullopt;
    return best->name;
}

// The last non-empty piece between dots.
std::optional<std::string> lastPiece(std::string_view identifier) {
    while (!identifier.empty() && identifier.back() == '.') identifier.remove_suffix(1);
    // An identifier made only of dots has no piece; "com.example.player.." gives "player".
    if (identifier.empty()) return std::nullopt;
    const std::size_t dot = identifier.rfind('.');
    return std::string(dot == std::string_view::npos ? identifier : identifier.substr(dot + 1));
}

// Blanks and tabs only: a line break is part of the name.
std::string trimmedBlanks(std::string_view text) {
    return foundation::trimmingCharacters(text, foundation::CharacterSet::whitespaces);
}

bool isPresent(const std::optional<std::string>& text) {
    return text && !text->empty();
}

}  // namespace

std::optional<std::string> parentBundleID(const std::optional<std::string>& bundleID) {
    if (!isPresent(bundleID)) return std::nullopt;
    return normalise(*bundleID).identifier;
}

std::string friendlyName(const std::optional<std::string>& bundleID,
                         const std::optional<std::string>& processName,
                         const std::optional<std::string>& localizedName) {
    std::optional<NormalisedIdentifier> normalised;
    if (isPresent(bundleID)) {
        normalised = normalise(*bundleID);
        // A known identifier outranks both names passed in, even when they are present.
        if (auto name = knownName(normalised->lowerCased)) return std::string(*name);
    }
    if (auto name = cleanedProcessName(localizedName)) return *name;
    if (auto name = cleanedProcessName(processName)) return *name;
    // Reached with a localized name only when cleaning left nothing of it; the raw text is then
    // preferred to the identifier.
    if (isPresent(localizedName)) return *localizedName;
    if (!normalised) return "Unknown App";
    if (auto piece = lastPiece(normalised->identifier)) return *piece;
    // The identifier was cut to nothing or held only dots, so the uncut one serves. It is present,
    // because normalised is set.
    return *bundleID;
}

std::optional<std::string> cleanedProcessName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::string text = trimmedBlanks(*name);
    bool removedAny = true;
    // Passes repeat until one removes nothing, so stacked suffixes go whatever their order in the
    // table. Trimming after each removal exposes the next one. Every suffix must be non-empty, or
    // the loop would not end.
    while (removedAny && !text.empty()) {
        removedAny = false;
        for (std::string_view suffix : roleSuffixes) {
            if (text.ends_with(suffix)) {
                text.resize(text.size() - suffix.size());
                text = trimmedBlanks(text);
                removedAny = true;
            }
        }
    }
    if (text.empty()) return std::nullopt;
    return text;
}

bool isSystemAudioProcess(const std::optional<std::string>& executableName,
                          const std::optional<std::string>& bundleID, bool isRunningApp) {
    // A listed executable name decides first, even for a process with a bundle identifier.
    // Otherwise only a process with neither an identifier nor a running application counts as a
    // system one.
    if (executableName && std::find(systemAudioProcessNames.begin(), systemAudioProcessNames.end(),
                                    *executableName) != systemAudioProcessNames.end()) {
        return true;
    }
    if (isPresent(bundleID)) return false;
    return !isRunningApp;
}

bool isOwnAggregateDevice(std::string_view name) {
    return name.starts_with("TavrinAgg") || name.starts_with("TavrinProbe");
}

}  // namespace tavrin::AppNaming
