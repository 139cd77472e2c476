/*
 * Trims, lower-cases and compares UTF-8 text with ICU. Trimming walks code points inward from both
 * ends and copies what remains. Comparison uses a collator kept for each thread and falls back on
 * comparing lower-cased text when none could be opened.
 */
#include "platform/foundation/Strings.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <string_view>

namespace tavrin::foundation {

namespace {

bool belongsTo(UChar32 c, CharacterSet set) {
    // Tab is a control character to Unicode, so the separator category alone would miss it. That
    // category does include the no-break space.
    if (c == '\t' || u_charType(c) == U_SPACE_SEPARATOR) return true;
    if (set == CharacterSet::whitespaces) return false;
    const auto type = u_charType(c);
    return type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR || (c >= 0x0A && c <= 0x0D) ||
           c == 0x85;
}

}  // namespace

std::string trimmingCharacters(std::string_view text, CharacterSet set) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());

    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        // Moves next past one code point and makes c negative for malformed UTF-8, which ends the
        // trimming, so broken bytes are kept. start follows only once the character is known to be
        // trimmed.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !belongsTo(c, set)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c;
        // Steps back one code point but not beyond start. With "a\n", whitespacesAndNewlines moves
        // end from 2 to 1, while whitespaces leaves it at 2.
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !belongsTo(c, set)) break;
        end = previous;
    }
    return std::string(
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string lowercased(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::string result;
    // The root locale keeps language rules out: "I" becomes "i" even for a Turkish user, whose own
    // rules give a dotless letter.
    unicode.toLower(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    // A collator is not safe for concurrent use; one per thread, opened once. Secondary strength
    // tells accents apart but not letter case.
    struct Close {
        void operator()(UCollator* collator) const { ucol_close(collator); }
    };
    thread_local const std::unique_ptr<UCollator, Close> collator = [] {
        // ICU reads the C and POSIX locales as en_US_POSIX, whose order is that of ASCII codes,
        // letter case first: the root order serves them.
        const std::string_view locale = uloc_getDefault();
        UErrorCode status = U_ZERO_ERROR;
        // The empty name selects ICU's root locale.
        UCollator* opened = ucol_open(locale == "en_US_POSIX" ? "" : locale.data(), &status);
        // The status is cleared before the second attempt because ICU functions return at once
        // when handed a failure code.
        if (U_FAILURE(status)) opened = ucol_open("", &(status = U_ZERO_ERROR));
        if (opened) ucol_setStrength(opened, UCOL_SECONDARY);
        return std::unique_ptr<UCollator, Close>(opened);
    }();
    if (!collator) return lowercased(a) <=> lowercased(b);  // out of memory
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        ucol_strcollUTF8(collator.get(), a.data(), static_cast<std::int32_t>(a.size()), b.data(),
                         static_cast<std::int32_t>(b.size()), &status);
    if (result == UCOL_LESS) return std::weak_ordering::less;
    if (result == UCOL_GREATER) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

}  // namespace tavrin::foundation
