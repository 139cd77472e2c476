#pragma once
// Display names and grouping keys for processes that play audio, and the filters that hide the
// system's audio services and our own aggregate devices. Strings are UTF-8; malformed bytes are
// kept as they are and never match anything.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::AppNaming {

struct KnownFriendly {
    std::string_view prefix;  // lower case
    std::string_view name;
};

inline constexpr std::array<KnownFriendly, 20> knownFriendly{{
    {"com.google.chrome", "Google Chrome"},
    {"org.chromium.chromium", "Chromium"},
    {"com.microsoft.edgemac", "Microsoft Edge"},
    {"com.brave.browser", "Brave Browser"},
    {"company.thebrowser.browser", "Arc"},
    {"org.mozilla.firefox", "Firefox"},
    {"com.operasoftware.opera", "Opera"},
    {"com.apple.safari", "Safari"},
    {"com.apple.music", "Music"},
    {"com.apple.tv", "Apple TV"},
    {"com.apple.podcasts", "Podcasts"},
    {"com.apple.quicktimeplayerx", "QuickTime Player"},
    {"com.spotify.client", "Spotify"},
    {"com.hnc.discord", "Discord"},
    {"us.zoom.xos", "Zoom"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.microsoft.teams2", "Microsoft Teams"},
    {"com.microsoft.teams", "Microsoft Teams"},
    {"org.videolan.vlc", "VLC"},
    {"com.apple.voicememos", "Voice Memos"},
}};

// Suffixes that helper processes add to their application's name. Order matters: one pass tests
// each once, top to bottom.
inline constexpr std::array<std::string_view, 16> roleSuffixes{
    " Graphics and Media", " Web Content",
    " Networking",         " Storage",
    " GPU Process",        " GPU",
    " Helper (Renderer)",  " Helper (GPU)",
    " Helper (Plugin)",    " Helper (Alerts)",
    " Helper (Media)",     " Helper",
    " (Renderer)",         " (GPU)",
    " (Plugin)",           " (Media)",
};

// Executable names of the system's own audio services, matched exactly.
inline constexpr std::array<std::string_view, 4> systemAudioProcessNames{
    "systemsoundserverd", "coreaudiod", "avconferenced", "SystemUIServer"};

// The owning application's identifier: the part before ".helper" (any case), WebKit as Safari.
// Absent for an absent or empty identifier.
std::optional<std::string> parentBundleID(const std::optional<std::string>& bundleID);

// Never empty: a known application's name, else a cleaned name, else the identifier's last piece.
std::string friendlyName(const std::optional<std::string>& bundleID,
                         const std::optional<std::string>& processName,
                         const std::optional<std::string>& localizedName);

// The name without blanks and role suffixes at its ends; absent when nothing is left.
std::optional<std::string> cleanedProcessName(const std::optional<std::string>& name);

// True when the process is one of the system's audio services and is not listed.
bool isSystemAudioProcess(const std::optional<std::string>& executableName,
                          const std::optional<std::string>& bundleID, bool isRunningApp);

// True for the aggregate devices this application creates, which are not listed.
bool isOwnAggregateDevice(std::string_view name);

}  // namespace tavrin::AppNaming
