// The simulated system beside the panel: its permission prompt leaves the panel and the tray
// working, and its decision on audio access lasts from one launch to the next until it is
// forgotten.
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "DesktopFixture.h"

namespace tavrin::desktop {
namespace {

class SimulatedSystemTest : public DesktopTest {
  protected:
    // The first report line that holds `condition` within `timeout`; not an object when none did.
    json lineWhere(const std::function<bool(const json&)>& condition,
                   std::chrono::milliseconds timeout = 10s) const {
        json found;
        waitFor(
            [&] {
                json line = last();
                if (!line.is_object() || !condition(line)) return false;
                found = std::move(line);
                return true;
            },
            timeout);
        return found;
    }
    // Every complete line of the report so far.
    std::vector<json> lines() const {
        std::vector<json> all;
        std::ifstream in(report);
        for (std::string line; std::getline(in, line);) {
            json parsed = json::parse(line, nullptr, false);
            if (parsed.is_object()) all.push_back(std::move(parsed));
        }
        return all;
    }

    // The simulated system's button `name` in `line`, if one of its windows shows it; `text`
    // picks one of several.
    static std::optional<json> systemButton(const json& line, const std::string& name,
                                            const std::string& text = {}) {
        for (const auto& button : line["system"]) {
            if (button["name"] == name && (text.empty() || button["text"] == text)) return button;
        }
        return std::nullopt;
    }
    // On its text's first letters: a check box takes clicks on its box and text only.
    void clickButton(const json& button) {
        const Rect rect = rectOf(button["rect"]);
        click(rect.x + std::min(rect.width / 2, 24), rect.centerY());
    }
    std::optional<json> grantButton(const json& line) const {
        const auto found = controls(line, "grantButton");
        return found.empty() ? std::nullopt : std::optional<json>(found.front());
    }
    // The card's pending request: "Waiting…" on the disabled grant button, Open Settings enabled.
    bool showsWaitingCard(const json& line) const {
        const auto grant = grantButton(line);
        const auto settings = controls(line, "openSettingsButton");
        return line["panelVisible"] && grant && (*grant)["text"] == "Waiting…" &&
               !(*grant)["enabled"].get<bool>() && !settings.empty() &&
               settings.front()["enabled"].get<bool>();
    }

    // Opens the panel and presses the grant button; the prompt then waits for an answer.
    void requestFromThePanel() {
        ASSERT_NO_FATAL_FAILURE(openPanel());
        ASSERT_TRUE(
            lineWhere([&](const json& l) { return grantButton(l).has_value(); }).is_object())
            << "no permission card";
        const auto button = grantButton(settled());
        ASSERT_TRUE(button) << "no permission card";
        const Rect grant = rectOf((*button)["rect"]);
        click(grant.centerX(), grant.centerY());
        ASSERT_TRUE(lineWhere([](const json& l) {
                        return systemButton(l, "allowButton").has_value();
                    }).is_object())
            << "the permission prompt did not come";
    }
    void allowInThePrompt() {
        ASSERT_TRUE(lineWhere([](const json& l) {
                        return systemButton(l, "allowButton").has_value();
                    }).is_object());
        const auto allow = systemButton(settled(), "allowButton");
        ASSERT_TRUE(allow);
        clickButton(*allow);
        EXPECT_TRUE(lineWhere(
                        [](const json& l) {
                            return l["simulatedPermission"] == 0 && l["taps"] >= 3 &&
                                   !systemButton(l, "allowButton");
                        },
                        15s)
                        .is_object())
            << "allowing in the prompt captured nothing";
    }
    void quit(const char* how) {
        ::kill(app, SIGTERM);
        expectEverythingRestored(app, how);
    }
    // A later launch with the same user's configuration; its report starts afresh.
    void launchAgain() {
        fs::remove(report);
        ASSERT_NO_FATAL_FAILURE(startApp());
    }
};

// With and without a window manager, which might give the prompt the focus.
class SimulatedPromptTest : public SimulatedSystemTest, public testing::WithParamInterface<bool> {
  protected:
    SimulatedPromptTest() { withWindowManager = GetParam(); }
};

TEST_P(SimulatedPromptTest, LeavesThePanelAndTheTrayWorkingWhileTheCardWaits) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(requestFromThePanel());

    // The request is pending: the panel stays open and its card says so, line after line.
    const std::size_t first = lines().size() - 1;
    ASSERT_TRUE(waitFor([&] { return lines().size() >= first + 4; }, 10s));
    const std::vector<json> pending = lines();
    for (std::size_t i = first; i < pending.size(); ++i) {
        EXPECT_TRUE(systemButton(pending[i], "allowButton")) << "line " << i;
        EXPECT_TRUE(showsWaitingCard(pending[i])) << "line " << i << ": " << pending[i];
    }

    // The tray icon still hides and shows the panel, which still waits.
    const Rect icon = trayIcon();
    click(icon.centerX(), icon.centerY());
    EXPECT_TRUE(lineWhere([](const json& l) { return !l["panelVisible"]; }).is_object())
        << "the tray icon did not hide the panel while the prompt was up";
    click(icon.centerX(), icon.centerY());
    EXPECT_TRUE(lineWhere([&](const json& l) { return showsWaitingCard(l); }).is_object())
        << "the tray icon did not show the waiting panel again";

    // The simulated system's window still answers: it stops the music player.
    const auto groove = [](const json& l) {
        return systemButton(l, "applicationBox", "Groove Player");
    };
    const json playing = lineWhere([&](const json& l) { return groove(l).has_value(); });
    ASSERT_TRUE(playing.is_object());
    ASSERT_TRUE((*groove(playing))["checked"].get<bool>());
    clickButton(*groove(playing));
    EXPECT_TRUE(lineWhere([&](const json& l) {
                    return groove(l) && !(*groove(l))["checked"].get<bool>();
                }).is_object())
        << "the simulated system's window did not respond while the prompt was up";

    ASSERT_NO_FATAL_FAILURE(allowInThePrompt());
    quit("SIGTERM after the grant");
}

INSTANTIATE_TEST_SUITE_P(WindowManager, SimulatedPromptTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "openbox" : "none";
                         });

TEST_F(SimulatedSystemTest, TheDecisionLastsAcrossLaunchesUntilItIsForgotten) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(requestFromThePanel());
    ASSERT_NO_FATAL_FAILURE(allowInThePrompt());
    quit("SIGTERM after the grant");

    // The next launch finds the decision: the granted panel, no card, the applications captured.
    ASSERT_NO_FATAL_FAILURE(launchAgain());
    ASSERT_NO_FATAL_FAILURE(openPanel());
    const json granted = lineWhere(
        [&](const json& l) {
            return l["taps"] >= 4 && !grantButton(l) && controls(l, "volumeSlider").size() >= 4;
        },
        15s);
    ASSERT_TRUE(granted.is_object()) << "the second launch did not show the granted panel";

    // Forgotten, the system asks again: the permission monitor sees it within 5 s, the
    // applications are given back and the card returns.
    const auto forget = systemButton(granted, "forgetDecisionButton");
    ASSERT_TRUE(forget);
    clickButton(*forget);
    ASSERT_TRUE(lineWhere([](const json& l) { return l["taps"] == 0; }, 15s).is_object())
        << "the forgotten decision left the applications captured";
    // Clicking in the simulated system's window took the focus and so hid the panel.
    if (!lineWhere([](const json&) { return true; })["panelVisible"].get<bool>()) {
        ASSERT_NO_FATAL_FAILURE(openPanel());
    }
    EXPECT_TRUE(lineWhere([&](const json& l) {
                    return l["simulatedPermission"] == 2 && grantButton(l) &&
                           (*grantButton(l))["text"] == "Grant Audio Access";
                }).is_object())
        << "the card did not come back";
    quit("SIGTERM after forgetting");

    // And it stays forgotten at the next launch.
    ASSERT_NO_FATAL_FAILURE(launchAgain());
    ASSERT_NO_FATAL_FAILURE(openPanel());
    EXPECT_TRUE(
        lineWhere([&](const json& l) { return grantButton(l).has_value(); }, 15s).is_object())
        << "the third launch did not ask again";
    quit("SIGTERM at the third launch");
}

}  // namespace
}  // namespace tavrin::desktop
