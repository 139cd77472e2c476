/*
 * Splits a URL into scheme, host, port and path, from left to right, cutting each finished part
 * off the front of a view. Characters are checked over the whole text first, so later steps see
 * only printable ASCII. Parsing gives up at the first broken rule. User information, query and
 * fragment are checked but not stored separately.
 */
#include "platform/foundation/URL.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace tavrin::foundation {

namespace {

// Plain ranges do not depend on the C locale and accept negative char values, which the <cctype>
// functions do not.
bool isAsciiAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isAsciiDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Printable ASCII that may stand in a URL; brackets are checked separately, they belong to hosts.
bool isUrlCharacter(char c) {
    if (c <= ' ' || c >= 0x7F) return false;
    return std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos;
}

bool hasValidCharacters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isUrlCharacter(text[i])) return false;
        // A percent sign needs two hex digits after it: "%41" passes, "%4" at the end of the text
        // fails.
        if (text[i] == '%' &&
            (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))) {
            return false;
        }
    }
    return true;
}

std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isAsciiAlpha(text[0])) return 0;
    std::size_t i = 1;
    while (i < text.size() && (isAsciiAlpha(text[i]) || isAsciiDigit(text[i]) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.')) {
        ++i;
    }
    return i < text.size() && text[i] == ':' ? i : 0;
}

bool hasBrackets(std::string_view text) {
    return text.find_first_of("[]") != std::string_view::npos;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty() || !hasValidCharacters(text)) return std::nullopt;

    URL url;
    url.text_ = std::string(text);
    std::string_view rest = text;
    if (const auto length = schemeLength(rest); length > 0) {
        url.scheme_ = std::string(rest.substr(0, length));
        rest.remove_prefix(length + 1);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // Without a delimiter find_first_of gives npos, which min turns into the end of the text.
        const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view authority = rest.substr(0, authorityEnd);
        rest.remove_prefix(authorityEnd);
        // The last "@" ends the user information, so "u@v@h" has the host "h".
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            if (hasBrackets(authority.substr(0, at))) return std::nullopt;
            authority.remove_prefix(at + 1);
        }

        std::string_view host = authority;
        std::string_view port;
        // An address in brackets contains colons itself, so the port is looked for only after the
        // closing bracket: "[::1]:80" gives host "::1", without brackets, and port "80".
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(1, close - 1);
            const bool literalOk =
                !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
                    return isHexDigit(c) || c == ':' || c == '.';
                });
            if (!literalOk) return std::nullopt;
            const auto after = authority.substr(close + 1);
            if (!after.empty() && !after.starts_with(':')) return std::nullopt;
            if (!after.empty()) port = after.substr(1);
        } else {
            if (hasBrackets(authority)) return std::nullopt;
            // Splits at the first colon; a second one lands in the port and fails the digit test.
            if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
                host = authority.substr(0, colon);
                port = authority.substr(colon + 1);
            }
        }
        // An empty port, as in "h:", is accepted and leaves port_ unset.
        if (!port.empty()) {
            // At most five digits keeps the number within 99999, so stoi cannot overflow and
            // throw.
            if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isAsciiDigit)) {
                return std::nullopt;
            }
            const int number = std::stoi(std::string(port));
            if (number > 65535) return std::nullopt;
            url.port_ = number;
        }
        if (!host.empty()) url.host_ = std::string(host);
    }

    if (hasBrackets(rest)) return std::nullopt;
    // The path ends before the query or fragment: "/a?b#c" gives "/a".
    url.path_ = std::string(rest.substr(0, std::min(rest.find_first_of("?#"), rest.size())));
    return url;
}

}  // namespace tavrin::foundation
