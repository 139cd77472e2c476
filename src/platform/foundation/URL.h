#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::foundation {

// A URL reference in the generic syntax: [scheme ":"] ["//" authority] path ["?" query]
// ["#" fragment]. Parsing is strict about characters and leaves every part as written.
class URL {
  public:
    // Absent when the text is empty, holds a character that a URL cannot hold (a blank, a
    // control or non-ASCII character, one of "<>\^`{|}), a bad percent escape, a bad port or a
    // malformed bracketed host.
    static std::optional<URL> parse(std::string_view text);

    const std::string& absoluteString() const { return text_; }
    // As written, case preserved.
    const std::optional<std::string>& scheme() const { return scheme_; }
    // Absent without an authority or with an empty host; an IPv6 literal without its brackets.
    const std::optional<std::string>& host() const { return host_; }
    const std::optional<int>& port() const { return port_; }
    const std::string& path() const { return path_; }

    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

  private:
    URL() = default;

    std::string text_;
    std::optional<std::string> scheme_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
};

}  // namespace tavrin::foundation
