#include "engine/AppNaming.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::AppNaming {
namespace {

// Calls visit(codePoint, begin, end) for each code point; a malformed sequence is one U+FFFD
// spanning its bytes, so the rest of the text is still visited.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t index = 0;
    while (index < text.size()) {
        const std::size_t begin = index;
        UChar32 codePoint;
        U8_NEXT_OR_FFFD(bytes, index, text.size(), codePoint);
        visit(codePoint, begin, index);
    }
}

// Simple case mapping keeps one code point per code point, so a position found in the lower-cased
// text is the same code point position in the original.
struct LowerCased {
    std::u32string codePoints;
    std::vector<std::size_t> byteOffsets;  // where each code point begins in the original
};

LowerCased lowerCased(std::string_view text) {
    LowerCased result;
    forEachCodePoint(text, [&](UChar32 codePoint, std::size_t begin, std::size_t) {
        result.codePoints.push_back(static_cast<char32_t>(u_tolower(codePoint)));
        result.byteOffsets.push_back(begin);
    });
    return result;
}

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
    for (const KnownFriendly& row : knownFriendly) {
        if (startsWithAscii(key, row.prefix) &&
            (best == nullptr || row.prefix.size() > best->prefix.size())) {
            best = &row;
        }
    }
    if (best == nullptr) return std::nullopt;
    return best->name;
}

// Drops blanks and tabs (not line breaks) at both ends.
std::string_view trimmed(std::string_view text) {
    std::size_t first = text.size();
    std::size_t last = 0;
    forEachCodePoint(text, [&](UChar32 codePoint, std::size_t begin, std::size_t end) {
        if (u_isblank(codePoint)) return;
        first = std::min(first, begin);
        last = end;
    });
    return first < last ? text.substr(first, last - first) : std::string_view();
}

// The last non-empty piece between dots.
std::optional<std::string> lastPiece(std::string_view identifier) {
    while (!identifier.empty() && identifier.back() == '.') identifier.remove_suffix(1);
    if (identifier.empty()) return std::nullopt;
    const std::size_t dot = identifier.rfind('.');
    return std::string(dot == std::string_view::npos ? identifier : identifier.substr(dot + 1));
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
        if (auto name = knownName(normalised->lowerCased)) return std::string(*name);
    }
    if (auto name = cleanedProcessName(localizedName)) return *name;
    if (auto name = cleanedProcessName(processName)) return *name;
    if (isPresent(localizedName)) return *localizedName;
    if (!normalised) return "Unknown App";
    if (auto piece = lastPiece(normalised->identifier)) return *piece;
    return *bundleID;
}

std::optional<std::string> cleanedProcessName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::string_view text = trimmed(*name);
    bool removedAny = true;
    while (removedAny && !text.empty()) {
        removedAny = false;
        for (std::string_view suffix : roleSuffixes) {
            if (text.ends_with(suffix)) {
                text = trimmed(text.substr(0, text.size() - suffix.size()));
                removedAny = true;
            }
        }
    }
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

bool isSystemAudioProcess(const std::optional<std::string>& executableName,
                          const std::optional<std::string>& bundleID, bool isRunningApp) {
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
