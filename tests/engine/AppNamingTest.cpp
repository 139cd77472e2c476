/*
 * Pins down how bundle identifiers, process names and device names are turned into what the user
 * sees or is spared from seeing. Tables of input and expected output cover the parent identifier,
 * the friendly name, the cleaned process name and the hidden system processes. A randomised test
 * then feeds generated text, often malformed, to the three naming functions and checks properties
 * that must hold whatever the input is.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "engine/AppNaming.h"

namespace tavrin {
namespace {

using std::nullopt;
using Text = std::optional<std::string>;

TEST(AppNamingTest, ParentBundleID) {
    struct Case {
        Text bundleID, parent;
    };
    // The cut falls at ".helper" in any letter case, even inside a longer component:
    // "com.example.helpertool" gives "com.example". The WebKit prefix also ignores case. An absent
    // or empty identifier has no parent, but ".helper" has one that is present and empty, so
    // callers can't take a present parent to be non-empty.
    const Case cases[] = {
        {nullopt, nullopt},
        {"", nullopt},
        {"com.google.Chrome.helper.Renderer", "com.google.Chrome"},
        {"com.example.Player.Helper", "com.example.Player"},
        {"com.example.App.HELPER.gpu", "com.example.App"},
        {"com.example.helpertool", "com.example"},
        {"com.apple.WebKit.WebContent", "com.apple.Safari"},
        {"com.apple.WebKit.GPU", "com.apple.Safari"},
        {"com.apple.webkit.helper", "com.apple.Safari"},
        {"com.apple.Music", "com.apple.Music"},
        {"com.apple.Web", "com.apple.Web"},
        {".helper", ""},
        // Lower-casing non-ASCII letters keeps one code point each, so the cut lands on the
        // original's ".helper" and the original's letters are kept.
        {"com.ÉCOLE.Ünï.HELPER.x", "com.ÉCOLE.Ünï"},
        {"com.Ωmega.ΣΑΣ.Helper", "com.Ωmega.ΣΑΣ"},
        {"com.🎵.app.helper", "com.🎵.app"},
        // These lower-case to fewer bytes (İ to i, the Kelvin sign to k).
        {"com.İKEA.\u212Ait.Helper", "com.İKEA.\u212Ait"},
        // Malformed bytes are kept and do not swallow what follows.
        {"com.bad\xff\xfe.App.helper.x", "com.bad\xff\xfe.App"},
        {"com.\xe2\x82.App.Helper", "com.\xe2\x82.App"},
        {"com.trunc\xf0\x9f", "com.trunc\xf0\x9f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppNaming::parentBundleID(c.bundleID), c.parent) << c.bundleID.value_or("<none>");
    }
}

TEST(AppNamingTest, FriendlyName) {
    struct Case {
        Text bundleID, processName, localizedName;
        std::string name;
    };
    // Prefixes of known applications match without regard to case or component borders, which is
    // why "com.apple.webkitty" is taken too. When the names give nothing, the last non-empty
    // component of the parent identifier is used: "com.example.Player.helper.GPU" gives "Player"
    // and "com..example.." gives "example". With no such component, as in "...", the whole
    // identifier is returned. A blank but non-empty localized name still comes before the
    // identifier.
    const Case cases[] = {
        // Known applications win whatever the names say; the longest prefix wins.
        {"com.google.Chrome.helper.renderer", "Other", "Another", "Google Chrome"},
        {"com.apple.WebKit.WebContent", nullopt, nullopt, "Safari"},
        {"com.microsoft.teams2", nullopt, nullopt, "Microsoft Teams"},
        {"com.microsoft.teams", nullopt, nullopt, "Microsoft Teams"},
        {"com.apple.Safari.SafeBrowsing", nullopt, nullopt, "Safari"},
        {"com.apple.tvshows", nullopt, nullopt, "Apple TV"},
        {"COM.SPOTIFY.CLIENT.helper", nullopt, nullopt, "Spotify"},
        {"com.apple.webkitty", nullopt, nullopt, "Safari"},
        // Otherwise: cleaned localized name, cleaned process name, raw localized name.
        {"com.example.player", "Proc Helper", "Local Helper", "Local"},
        {"com.example.player", "Proc Helper", " \t", "Proc"},
        {"com.example.player", nullopt, " Helper", "Helper"},
        {"com.example.player", "   ", " \t ", " \t "},
        {"com.example.player", nullopt, nullopt, "player"},
        {"com.example.Player.helper.GPU", nullopt, "", "Player"},
        {"com..example..", nullopt, nullopt, "example"},
        {"...", nullopt, nullopt, "..."},
        {"...helper", nullopt, nullopt, "...helper"},
        {nullopt, nullopt, nullopt, "Unknown App"},
        {"", "Foo Helper", nullopt, "Foo"},
        {"", nullopt, "", "Unknown App"},
        {"pid 312", nullopt, nullopt, "pid 312"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppNaming::friendlyName(c.bundleID, c.processName, c.localizedName), c.name)
            << c.bundleID.value_or("<none>") << " / " << c.processName.value_or("<none>") << " / "
            << c.localizedName.value_or("<none>");
    }
}

TEST(AppNamingTest, CleanedProcessName) {
    struct Case {
        Text name, cleaned;
    };
    // Suffixes come off repeatedly and in any order, so "Foo (Media) (GPU)" ends as "Foo", but
    // never down to nothing: "Helper Helper" stops at "Helper". Matching is case-sensitive and
    // needs a blank before the word, so "Foo helper" and "Foo\nHelper" stay whole. A trailing line
    // break isn't trimmed and so shields the suffix before it.
    const Case cases[] = {
        {nullopt, nullopt},
        {"", nullopt},
        {"   ", nullopt},
        {"\t \u3000", nullopt},  // an ideographic space is a blank too
        {"Google Chrome Helper (Renderer)", "Google Chrome"},
        {"Slack Helper (Renderer)", "Slack"},
        {"Foo Web Content Helper", "Foo"},
        {"Foo Helper Web Content", "Foo"},
        {"Foo GPU Helper", "Foo"},
        {"Foo (GPU) (Media)", "Foo"},
        {"Foo (Media) (GPU)", "Foo"},
        {" Helper", "Helper"},
        {"Foo helper", "Foo helper"},
        {"  Foo \t", "Foo"},
        {"Foo Helper \t", "Foo"},
        {"Foo  Helper", "Foo"},
        {"Foo\nHelper", "Foo\nHelper"},
        {"Foo Helper\n", "Foo Helper\n"},  // line breaks are not trimmed
        {"\nFoo\n", "\nFoo\n"},
        {"Helper Helper", "Helper"},
        {"x Helper Helper", "x"},
        {"Café Graphics and Media", "Café"},
        {"Bad\xff Helper", "Bad\xff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppNaming::cleanedProcessName(c.name), c.cleaned) << c.name.value_or("<none>");
    }
}

TEST(AppNamingTest, IsSystemAudioProcess) {
    struct Case {
        Text executableName, bundleID;
        bool isRunningApp, hidden;
    };
    // Executable names match with exact case: "SystemUIServer" is hidden, "systemuiserver" is not.
    // For other names, a process is hidden when it has no bundle identifier, absent or empty, and
    // is not a running application either.
    const Case cases[] = {
        {"coreaudiod", "com.apple.audio.coreaudiod", true, true},
        {"systemsoundserverd", nullopt, true, true},
        {"avconferenced", "x", true, true},
        {"SystemUIServer", "com.apple.systemuiserver", true, true},
        {"systemuiserver", "com.apple.systemuiserver", true, false},
        {"mydaemon", nullopt, false, true},
        {"mydaemon", nullopt, true, false},
        {nullopt, "com.example.x", false, false},
        {nullopt, "", false, true},
        {nullopt, "", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppNaming::isSystemAudioProcess(c.executableName, c.bundleID, c.isRunningApp),
                  c.hidden)
            << c.executableName.value_or("<none>") << " / " << c.bundleID.value_or("<none>")
            << " / " << c.isRunningApp;
    }
}

// The test is case-sensitive, and a tap's name with the same first word doesn't pass as an
// aggregate.
TEST(AppNamingTest, IsOwnAggregateDevice) {
    EXPECT_TRUE(AppNaming::isOwnAggregateDevice("TavrinAgg-412"));
    EXPECT_TRUE(AppNaming::isOwnAggregateDevice("TavrinProbeAgg"));
    EXPECT_FALSE(AppNaming::isOwnAggregateDevice("TavrinTap-412"));
    EXPECT_FALSE(AppNaming::isOwnAggregateDevice("tavrinagg-1"));
    EXPECT_FALSE(AppNaming::isOwnAggregateDevice("MacBook Pro Speakers"));
    EXPECT_FALSE(AppNaming::isOwnAggregateDevice(""));
}

// Random text mixes the pieces the rules look at with control characters, blanks of every kind,
// multi-byte letters and malformed bytes.
std::string randomText(std::mt19937& random) {
    using namespace std::string_view_literals;
    // The NUL piece needs the sv suffix: built from a plain character pointer, the view would end
    // at the NUL and be empty. The byte pieces include cut-off multi-byte sequences and an encoded
    // surrogate, which is not valid UTF-8.
    static constexpr std::string_view pieces[] = {
        ".",
        ".helper",
        ".HELPER",
        "Helper",
        " Helper",
        " (GPU)",
        " Web Content",
        " ",
        "\t",
        "\n",
        "\r",
        "\u3000",
        "\u00a0",
        "com.apple.WebKit",
        "com.",
        "Chrome",
        "É",
        "İ",
        "ß",
        "🎵",
        "\xff",
        "\xc3",
        "\x80",
        "\xe2\x82",
        "\xf0\x9f\x8e",
        "\0"sv,
        "\xed\xa0\x80",
        "a",
    };
    // About one text in fifty may have up to 2000 pieces; the others have at most 12.
    std::uniform_int_distribution<int> length(0, random() % 50 == 0 ? 2000 : 12);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    // Drawn as int because the standard doesn't allow character types for this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text;
    for (int i = length(random); i > 0; --i) {
        if (random() % 4 == 0) {
            text.push_back(static_cast<char>(byte(random)));
        } else {
            text += pieces[piece(random)];
        }
    }
    return text;
}

// About one value in five is absent, apart from texts that come out empty, so both kinds of
// missing input occur.
std::optional<std::string> randomOptional(std::mt19937& random) {
    if (random() % 5 == 0) return nullopt;
    return randomText(random);
}

// Whole encodings are compared, so a stray last byte of a multi-byte blank doesn't count. Line
// breaks are left out because cleaning keeps them.
bool startsOrEndsWithBlank(const std::string& text) {
    for (std::string_view blank : {" ", "\t", "\u3000", "\u00a0"}) {
        if (text.starts_with(blank) || text.ends_with(blank)) return true;
    }
    return false;
}

TEST(AppNamingTest, RandomTextNeverYieldsAnEmptyName) {
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may draw differently in another.
    std::mt19937 random(771);
    for (int i = 0; i < 20000; ++i) {
        const Text bundleID = randomOptional(random);
        const Text processName = randomOptional(random);
        const Text localizedName = randomOptional(random);

        EXPECT_FALSE(AppNaming::friendlyName(bundleID, processName, localizedName).empty());

        const Text cleaned = AppNaming::cleanedProcessName(localizedName);
        if (cleaned) {
            EXPECT_FALSE(cleaned->empty());
            EXPECT_FALSE(startsOrEndsWithBlank(*cleaned)) << *cleaned;
            // Cleaning may only cut at the ends, so the result must be one unbroken piece of the
            // input, malformed bytes included.
            EXPECT_NE(localizedName->find(*cleaned), std::string::npos);
        }

        const Text parent = AppNaming::parentBundleID(bundleID);
        // A parent is missing exactly when the identifier is absent or empty.
        EXPECT_EQ(parent.has_value(), bundleID && !bundleID->empty());
        // WebKit identifiers map to this fixed parent, which is not a prefix of them. Any other
        // parent must be the start of the original, byte for byte.
        if (parent && *parent != "com.apple.Safari") {
            EXPECT_TRUE(bundleID->starts_with(*parent));
        }
    }
}

}  // namespace
}  // namespace tavrin
