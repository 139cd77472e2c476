#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace tavrin::foundation {

// Trimming of UTF-8 text at both ends. `whitespaces`: space separators and tab;
// `whitespacesAndNewlines`: every Unicode separator, line and paragraph separators and
// U+000A to U+000D and U+0085 as well.
enum class CharacterSet { whitespaces, whitespacesAndNewlines };

std::string trimmingCharacters(std::string_view text, CharacterSet set);

// Unicode lower case, independent of the user's locale.
std::string lowercased(std::string_view text);

// Orders UTF-8 texts under the user's current locale without regard to letter case, as Foundation's
// localizedCaseInsensitiveCompare does: "alpha" < "Beta" < "gamma", and "beta" is equivalent to
// "Beta". Safe on any thread.
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

}  // namespace tavrin::foundation
