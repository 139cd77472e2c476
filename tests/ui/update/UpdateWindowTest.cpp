/*
 * Drives the update windows as the updater does: driver calls come from a second thread, the
 * test's thread then runs the Qt event loop until the expected window state is visible, and labels
 * and buttons are looked up by object name. The first fixture holds a QtUserDriver and calls it
 * directly. The second installs the standard interface and lets a StandardUpdaterController run
 * whole checks against a local feed server and a temporary installation. User answers and the
 * request to quit come back through callbacks that the tests count, so relaunching never ends the
 * test process.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <chrono>
#include <thread>

#include "platform/foundation/Base64.h"
#include "platform/updater/SigningKey.h"
#include "platform/updater/StandardUpdaterController.h"
#include "platform/updater/TemporaryInstallation.h"
#include "platform/updater/UpdaterError.h"
#include "support/FeedServer.h"
#include "ui/update/QtUserDriver.h"
#include "ui/update/StandardUpdateInterface.h"

namespace tavrin::ui {
namespace {

using updater::UpdateChoice;

// Fixture with a driver of its own. Its window is created by the driver and stays around hidden
// after it is answered, so tests wait with showing() before they read text or press buttons, and
// may still ask the window for its visibility afterwards.
class UpdateWindowTest : public ::testing::Test {
  protected:
    // Calls the driver from a thread of its own, as the updater does.
    template <typename Call>
    void fromUpdaterThread(Call call) {
        // The main thread is blocked in join() and runs no events, so a driver call has to hand
        // its work over and return. One that waited for the window would hang here.
        std::thread(call).join();
    }

    // Runs the Qt event loop until `done` holds; the bound only turns a hang into a failure.
    template <typename Condition>
    static bool processUntil(Condition done) {
        // The steady clock keeps the limit independent of changes to the system time.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The condition is tested before any event runs, so a condition that already holds returns
        // true at once and leaves posted events pending.
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // The window is null until the first request has been handled on this thread. Visibility
    // counts as well as state, because an answered window is only hidden: when the same state is
    // shown twice in a row, the state alone would match the old display.
    bool showing(UpdateWindow::State state) {
        return processUntil([&] {
            return driver.window() && driver.window()->isVisible() &&
                   driver.window()->state() == state;
        });
    }

    // A label that is missing or hidden reads as an empty string, so comparing with the expected
    // text also proves that the label is visible. The window itself must exist already.
    QString text(const char* name) const {
        const auto* label = driver.window()->findChild<QLabel*>(QLatin1String(name));
        return label && label->isVisible() ? label->text() : QString();
    }
    // The visible buttons' texts, in layout order.
    QStringList buttons() const {
        QStringList result;
        for (const auto* name :
             {"skip", "later", "install", "cancel", "installAndRelaunch", "ok"}) {
            // The window has to contain all six buttons in any state and hide those it does not
            // offer, because the lookup result is used without a null check. The order of the
            // names above decides the order of the result.
            const auto* b = driver.window()->findChild<QPushButton*>(QLatin1String(name));
            if (b->isVisible()) result << b->text();
        }
        return result;
    }
    // click() runs the connected slots before it returns, so callers can check the answer on the
    // next line without running events. It also works on a hidden button, which is why the tests
    // compare buttons() before they press.
    void press(const char* name) {
        driver.window()->findChild<QPushButton*>(QLatin1String(name))->click();
    }

    // Declared before the driver so that it outlives the driver, whose quit callback increments
    // it.
    int quits = 0;
    QtUserDriver driver{[this] { ++quits; }};
};

// The window texts are expected to show the display version 0.2.0 and not the build number 43. The
// notes mix a heading, a list and bold text, so that Markdown left unrendered would show in the
// text.
updater::FeedItem foundItem() {
    return {43,
            "0.2.0",
            std::nullopt,
            *foundation::URL::parse("https://example.com/a.tar.gz"),
            1,
            {},
            "## What's new\n\n* Louder\n* **Bolder** meters"};
}

TEST_F(UpdateWindowTest, UpToDateAndErrorWindowsSayWhatHappened) {
    fromUpdaterThread([&] { driver.showUpdateNotFound("0.1.0"); });
    ASSERT_TRUE(showing(UpdateWindow::State::upToDate));
    EXPECT_EQ(text("heading"), "You're up to date");
    EXPECT_EQ(text("body"), "Tavrin 0.1.0 is currently the newest version available.");
    EXPECT_EQ(buttons(), QStringList{"OK"});
    // A non-modal window leaves the rest of the application usable while it is open.
    EXPECT_EQ(driver.window()->windowModality(), Qt::NonModal);
    press("ok");
    EXPECT_FALSE(driver.window()->isVisible());

    // The same driver shows a second window after the first was dismissed. The heading is fixed,
    // while the body is the message carried by the error.
    fromUpdaterThread([&] {
        driver.showUpdateError(updater::makeError(updater::ErrorCode::invalidSignature,
                                                  "The update archive's signature is not valid."));
    });
    ASSERT_TRUE(showing(UpdateWindow::State::error));
    EXPECT_EQ(text("heading"), "Update Error");
    EXPECT_EQ(text("body"), "The update archive's signature is not valid.");
    EXPECT_EQ(buttons(), QStringList{"OK"});
}

// Each pass asks again through the same driver, so this also covers reuse of a window that has
// been answered. Closing the window has to count as "later", since the updater still waits for an
// answer.
TEST_F(UpdateWindowTest, FoundWindowShowsBothVersionsAndTheNotesAndAnswersEachButton) {
    struct Case {
        const char* button;  // null: the window is closed
        UpdateChoice choice;
    };
    for (const auto& c :
         {Case{"install", UpdateChoice::install}, Case{"later", UpdateChoice::later},
          Case{"skip", UpdateChoice::skip}, Case{nullptr, UpdateChoice::later}}) {
        SCOPED_TRACE(c.button ? c.button : "closed");
        // Collected in a list rather than a single value, so that a missing or repeated answer
        // fails the comparison as well as a wrong one.
        std::vector<UpdateChoice> answers;
        fromUpdaterThread([&] {
            driver.showUpdateFound(foundItem(), "0.1.0",
                                   [&](UpdateChoice choice) { answers.push_back(choice); });
        });
        ASSERT_TRUE(showing(UpdateWindow::State::found));
        EXPECT_EQ(text("heading"), "A new version is available");
        EXPECT_EQ(text("body"),
                  "Tavrin 0.2.0 is now available — you have 0.1.0. Would you like to install it "
                  "now?");
        EXPECT_EQ(buttons(), (QStringList{"Skip This Version", "Later", "Install"}));
        // toPlainText() returns the text of the parsed document. Markers such as ** and ## are
        // gone from it only if the notes were set as Markdown.
        const auto notes = driver.window()->findChild<QTextBrowser*>("releaseNotes")->toPlainText();
        EXPECT_TRUE(notes.contains("What's new") && notes.contains("Bolder"))
            << notes.toStdString();
        EXPECT_FALSE(notes.contains("**") || notes.contains("##")) << "Markdown shown raw";

        if (c.button) {
            press(c.button);
        } else {
            driver.closeWindow();
        }
        // No events run between the click or the close and this line, so the answer must be given
        // and the window hidden synchronously.
        EXPECT_EQ(answers, std::vector{c.choice});
        EXPECT_FALSE(driver.window()->isVisible());
    }
}

// A version that was skipped before is offered without the skip button, leaving install and later
// as the possible answers.
TEST_F(UpdateWindowTest, SkippedWindowSaysSoAndOffersTheVersionAgain) {
    for (const auto choice : {UpdateChoice::install, UpdateChoice::later}) {
        std::vector<UpdateChoice> answers;
        fromUpdaterThread([&] {
            driver.showSkippedUpdate(foundItem(), "0.1.0",
                                     [&](UpdateChoice answer) { answers.push_back(answer); });
        });
        ASSERT_TRUE(showing(UpdateWindow::State::skipped));
        EXPECT_EQ(text("heading"), "You skipped the newest version");
        EXPECT_EQ(text("body"),
                  "Tavrin 0.2.0 is the newest version — you have 0.1.0. You chose to skip it; "
                  "would you like to install it now?");
        EXPECT_EQ(buttons(), (QStringList{"Later", "Install"}));
        EXPECT_TRUE(driver.window()->findChild<QTextBrowser*>("releaseNotes")->isVisible());
        press(choice == UpdateChoice::install ? "install" : "later");
        EXPECT_EQ(answers, std::vector{choice});
    }
}

TEST_F(UpdateWindowTest, ProgressWindowsCountAndCancel) {
    // Both cancel callbacks count into the same variable, so a total of 1 shows that one of them
    // ran and the other did not.
    int cancels = 0;
    fromUpdaterThread([&] { driver.showUpdateCheckStarted([&] { ++cancels; }); });
    ASSERT_TRUE(showing(UpdateWindow::State::checking));
    EXPECT_EQ(text("heading"), "Checking for updates…");
    EXPECT_EQ(buttons(), QStringList{"Cancel"});

    // Two requests are queued in a row, the first of which replaces the checking window's content
    // while it is still open.
    fromUpdaterThread([&] {
        driver.showDownloadStarted([&] { ++cancels; });
        driver.showDownloadProgress(512, 2048);
    });
    ASSERT_TRUE(showing(UpdateWindow::State::downloading));
    const auto* bar = driver.window()->findChild<QProgressBar*>("progress");
    // The state can already be downloading while the progress request is still pending, so the bar
    // is awaited separately. 512 of 2048 bytes is a quarter, and the bar counts in thousandths:
    // 0.25 × 1000 = 250.
    ASSERT_TRUE(processUntil([&] { return bar->value() == 250; }));
    EXPECT_EQ(text("heading"), "Downloading update…");
    EXPECT_EQ(text("progressText"), "512 bytes of 2.00 KiB");
    EXPECT_EQ(buttons(), QStringList{"Cancel"});
    press("cancel");
    EXPECT_EQ(cancels, 1) << "the replaced checking step must not be cancelled too";
    EXPECT_FALSE(driver.window()->isVisible());
}

// The button only answers "install". The host quits later, when the updater asks for it with
// terminateForRelaunch().
TEST_F(UpdateWindowTest, ReadyToInstallRelaunchesAndTheHostQuits) {
    std::vector<UpdateChoice> answers;
    fromUpdaterThread([&] {
        driver.showReadyToInstall([&](UpdateChoice choice) { answers.push_back(choice); });
    });
    ASSERT_TRUE(showing(UpdateWindow::State::readyToInstall));
    EXPECT_EQ(text("heading"), "Ready to install");
    EXPECT_EQ(buttons(), QStringList{"Install and Relaunch"});
    press("installAndRelaunch");
    EXPECT_EQ(answers, std::vector{UpdateChoice::install});

    fromUpdaterThread([&] { driver.terminateForRelaunch(); });
    // The quit callback is reached through the event loop, so the count is awaited instead of read
    // right after the call.
    EXPECT_TRUE(processUntil([&] { return quits == 1; }));
}

TEST_F(UpdateWindowTest, ADriverReleasedOnTheUpdatersThreadDeletesItsWindowOnTheMainThread) {
    // Held by a shared pointer, unlike the fixture's driver, so that the test can choose the
    // thread that releases it. showing() looks at the fixture's driver and cannot be used for this
    // one.
    auto released = std::make_shared<QtUserDriver>([] {});
    fromUpdaterThread([&] { released->showUpdateNotFound("0.1.0"); });
    ASSERT_TRUE(
        processUntil([&] { return released->window() && released->window()->isVisible(); }));
    // Becomes null when the window is destroyed, which makes the deletion observable without
    // touching a deleted object.
    const QPointer<UpdateWindow> window = released->window();
    QThread* deletedOn = nullptr;
    // A connection to a plain function without a context object runs in the thread that emits the
    // signal, so this records the thread that deletes the window.
    QObject::connect(window, &QObject::destroyed, [&] { deletedOn = QThread::currentThread(); });
    // The main thread runs its events meanwhile, as the application's does.
    std::thread releasing([&] { released.reset(); });
    // Events are run before the join. Joining first would stop the main thread from carrying out
    // the deletion that is being awaited.
    const bool deleted = processUntil([&] { return window.isNull(); });
    releasing.join();
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deletedOn, QThread::currentThread());
}

// The installed standard interface against a real feed and a real installation.
class StandardInterfaceTest : public UpdateWindowTest {
  protected:
    // Registers the interface for the whole process. Its quit callback counts into the inherited
    // counter, while the inherited driver stays idle in these tests.
    StandardInterfaceTest() {
        installStandardUpdateInterface([this] { ++quits; });
    }
    // The registered factory must not outlive the fixture, because its quit callback refers to
    // this object. The body runs before the members are destroyed, so `defaults` can still name
    // its file.
    ~StandardInterfaceTest() override {
        updater::setStandardUserDriverFactory(nullptr);
        std::filesystem::remove(defaults->file());
    }

    // The driver made by the installed interface is not reachable from here, so the window is
    // searched for among the application's top-level widgets. Hidden ones are passed over, so null
    // means that no update window is showing.
    UpdateWindow* window() const {
        for (auto* widget : QApplication::topLevelWidgets()) {
            auto* candidate = qobject_cast<UpdateWindow*>(widget);
            if (candidate && candidate->isVisible()) return candidate;
        }
        return nullptr;
    }
    bool windowShowing(UpdateWindow::State state) {
        return processUntil([&] { return window() && window()->state() == state; });
    }
    void pressIn(const char* name) {
        window()->findChild<QPushButton*>(QLatin1String(name))->click();
    }

    // Describes the running build both to the temporary installation and to the controller's
    // bundle. Build 42 is older than the 43 in the feeds below, and the public key belongs to the
    // key that signs their archives.
    nlohmann::json info() {
        return {{"CFBundleVersion", "42"},
                {"CFBundleShortVersionString", "0.1.0"},
                {updater::FeedURLKey, server.url("/feed.json")},
                {updater::PublicKeyKey, foundation::base64Encode(key.publicKey)},
                {updater::AllowInsecureLocalhostKey, true}};
    }

    // Beside the installation's directory, so that a skip changes nothing inside it.
    updater::UpdaterSettings settings() {
        updater::UpdaterSettings result;
        result.installation = prefix.installation();
        result.userDefaults = defaults;
        return result;
    }

    // A feed whose one item is a complete installation of the probe at 0.2.0.
    void serveInstallableUpdate() {
        // Size and signature are computed from the same bytes that are served, so the three agree.
        const auto archive = updater::TemporaryInstallation::archiveWith(
            {{"CFBundleVersion", "43"}, {"CFBundleShortVersionString", "0.2.0"}});
        const std::string bytes(archive.begin(), archive.end());
        server.serve("/archive", bytes);
        // The extra pair of braces around the item makes "items" an array with one object. Without
        // it the JSON library would read the key and value pairs as an object.
        server.serve("/feed.json",
                     nlohmann::json{{"items",
                                     {{{"version", "43"},
                                       {"displayVersion", "0.2.0"},
                                       {"channel", "stable"},
                                       {"archiveURL", server.url("/archive")},
                                       {"archiveSize", bytes.size()},
                                       {"edSignature", foundation::base64Encode(key.sign(bytes))},
                                       {"releaseNotes", "* Louder"}}}}}
                         .dump());
    }

    // The order of these members matters: initialising `prefix` calls info(), which reads the
    // server's address and the public key, and `defaults` takes its path from `prefix`.
    FeedServer server;
    updater::SigningKey key;
    updater::TemporaryInstallation prefix{info()};
    std::shared_ptr<foundation::UserDefaults> defaults =
        std::make_shared<foundation::UserDefaults>(prefix.directory().string() + "-defaults.json");
};

TEST_F(StandardInterfaceTest, FoundUpdateIsInstalledFromTheWindowsAndTheNewVersionStarts) {
    serveInstallableUpdate();
    // No driver given: the installed standard interface serves.
    updater::StandardUpdaterController controller(true, {}, nullptr, foundation::Bundle(info()),
                                                  settings());
    controller.checkForUpdates();
    ASSERT_TRUE(windowShowing(UpdateWindow::State::found));
    EXPECT_TRUE(
        window()->findChild<QTextBrowser*>("releaseNotes")->toPlainText().contains("Louder"));
    pressIn("install");
    // Download progress needs no click, so the test waits for the next state that does and does
    // not try to catch the ones in between.
    ASSERT_TRUE(windowShowing(UpdateWindow::State::readyToInstall));
    pressIn("installAndRelaunch");
    ASSERT_TRUE(processUntil([&] { return quits == 1; }));

    // The version is reported by the program that was started after the installation, so this
    // proves that the new files are in place and run.
    EXPECT_EQ(prefix.waitForLaunchReport().version, "0.2.0");
}

TEST_F(StandardInterfaceTest, SkippedVersionIsSaidAndInstalledFromTheNextCheck) {
    serveInstallableUpdate();
    updater::StandardUpdaterController controller(true, {}, nullptr, foundation::Bundle(info()),
                                                  settings());
    controller.checkForUpdates();
    ASSERT_TRUE(windowShowing(UpdateWindow::State::found));
    pressIn("skip");
    // The session ends after the window is answered. Waiting for it makes the next check a session
    // of its own.
    ASSERT_TRUE(processUntil([&] { return !controller.updater().sessionInProgress(); }));

    controller.checkForUpdates();
    // The skip is remembered between checks, yet a check that the user asks for still shows the
    // version, in its own state.
    ASSERT_TRUE(windowShowing(UpdateWindow::State::skipped));
    pressIn("install");
    ASSERT_TRUE(windowShowing(UpdateWindow::State::readyToInstall));
    pressIn("installAndRelaunch");
    ASSERT_TRUE(processUntil([&] { return quits == 1; }));
    EXPECT_EQ(prefix.waitForLaunchReport().version, "0.2.0");
}

// The feed offers an update whose archive is not served and whose signature covers other data,
// which is enough for a window that is closed before any download.
TEST_F(StandardInterfaceTest, ClosingTheUpdateWindowsAnswersLater) {
    // Found, but never downloaded.
    server.serve("/feed.json",
                 nlohmann::json{{"items",
                                 {{{"version", "43"},
                                   {"archiveURL", server.url("/archive")},
                                   {"archiveSize", 10},
                                   {"edSignature", foundation::base64Encode(key.sign("x"))}}}}}
                     .dump());
    // Taken before the controller exists, so the comparison at the end covers everything the check
    // does to the installation.
    const auto before = prefix.snapshot();
    updater::StandardUpdaterController controller(true, {}, nullptr, foundation::Bundle(info()),
                                                  settings());
    controller.checkForUpdates();
    ASSERT_TRUE(windowShowing(UpdateWindow::State::found));
    closeUpdateWindows();
    // Closing hides the window at once, while the session needs further events to end. The second
    // look, after the session, catches a window opened by the answer.
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(processUntil([&] { return !controller.updater().sessionInProgress(); }));
    EXPECT_EQ(window(), nullptr) << "Later shows no further window";
    EXPECT_EQ(prefix.snapshot(), before);
}

}  // namespace
}  // namespace tavrin::ui

// The application object must outlive every test and end before Qt's own globals do.
int main(int argc, char** argv) {
    // Qt reads this when the application object is constructed, so it has to be set first. The
    // tests then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
