/*
 * Shows the steps of an update check in one reused window. Each show method goes through present,
 * which sets the state, forgets the previous step's callbacks, picks the visible widgets and
 * raises the window; only then does the method store its own callback. The user's reply comes back
 * through answer for a button or closeEvent for the window frame, and both take the callback out
 * before calling it, so a step is answered at most once.
 */
#include "ui/update/UpdateWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace tavrin::ui {

using updater::UpdateChoice;

namespace {

const QString ApplicationName = QStringLiteral("Tavrin");

// The object name is an untranslated handle for finding the button, while the text varies with the
// language. The parent owns the result.
QPushButton* button(const QString& text, const char* name, QWidget* parent) {
    auto* result = new QPushButton(text, parent);
    result->setObjectName(QLatin1String(name));
    result->setAutoDefault(false);
    return result;
}

}  // namespace

UpdateWindow::UpdateWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      heading_(new QLabel(this)),
      body_(new QLabel(this)),
      notesCaption_(new QLabel(tr("Release Notes:"), this)),
      notes_(new QTextBrowser(this)),
      progress_(new QProgressBar(this)),
      progressText_(new QLabel(this)),
      skip_(button(tr("Skip This Version"), "skip", this)),
      later_(button(tr("Later"), "later", this)),
      install_(button(tr("Install"), "install", this)),
      cancel_(button(tr("Cancel"), "cancel", this)),
      relaunch_(button(tr("Install and Relaunch"), "installAndRelaunch", this)),
      ok_(button(tr("OK"), "ok", this)) {
    setWindowTitle(tr("Software Update"));
    setWindowModality(Qt::NonModal);
    // A closed window must survive, because later steps are shown in the same object.
    setAttribute(Qt::WA_DeleteOnClose, false);
    heading_->setObjectName(QStringLiteral("heading"));
    body_->setObjectName(QStringLiteral("body"));
    notes_->setObjectName(QStringLiteral("releaseNotes"));
    progress_->setObjectName(QStringLiteral("progress"));
    progressText_->setObjectName(QStringLiteral("progressText"));

    QFont headingFont = heading_->font();
    headingFont.setBold(true);
    // Scales the platform's own font size, so 10 points become 12.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
    heading_->setFont(headingFont);
    body_->setWordWrap(true);
    // As wide as the release notes, so that a long text (a path in an error) wraps at its words.
    body_->setMinimumWidth(420);
    notes_->setOpenExternalLinks(true);
    notes_->setMinimumSize(420, 180);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(skip_);
    // The stretch keeps Skip at the left edge and pushes the other buttons to the right.
    buttons->addStretch();
    for (auto* b : {later_, install_, cancel_, relaunch_, ok_}) buttons->addWidget(b);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading_);
    layout->addWidget(body_);
    layout->addWidget(notesCaption_);
    // Only the notes have a stretch factor, so they take the extra height when the window grows.
    layout->addWidget(notes_, 1);
    layout->addWidget(progress_);
    layout->addWidget(progressText_);
    layout->addLayout(buttons);

    // One handler serves all six buttons; the captured pointer tells answer which one was pressed.
    for (auto* b : {skip_, later_, install_, cancel_, relaunch_, ok_}) {
        connect(b, &QPushButton::clicked, this, [this, b] { answer(b); });
    }
}

void UpdateWindow::present(State state, const QString& heading, const QString& body,
                           std::initializer_list<QPushButton*> shown) {
    state_ = state;
    // The old callbacks are dropped without being called. A show method must therefore store its
    // callback after present returns, or it would be lost here.
    cancelStep_ = nullptr;
    chooseStep_ = nullptr;
    heading_->setText(heading);
    body_->setText(body);
    body_->setVisible(!body.isEmpty());
    // The notes keep their text in later steps, so the state is tested too. Plain text is tested
    // because markup alone can leave nothing to read.
    const bool withNotes =
        (state == State::found || state == State::skipped) && !notes_->toPlainText().isEmpty();
    notesCaption_->setVisible(withNotes);
    notes_->setVisible(withNotes);
    const bool withProgress = state == State::checking || state == State::downloading;
    progress_->setVisible(withProgress);
    progressText_->setVisible(state == State::downloading);
    for (auto* b : {skip_, later_, install_, cancel_, relaunch_, ok_}) {
        b->setVisible(std::find(shown.begin(), shown.end(), b) != shown.end());
    }
    // The last button listed is the step's main one, such as install_ in {skip_, later_,
    // install_}. The size test guards against reading before the start of an empty list.
    if (shown.size() > 0) (*(shown.end() - 1))->setDefault(true);
    // Hidden widgets take no room in the layout, so the size is worked out after the visibility is
    // set.
    adjustSize();
    bringToFront();
}

void UpdateWindow::showChecking(std::function<void()> cancel) {
    // A range of 0 to 0 makes QProgressBar show a busy indicator, as the length of a check is
    // unknown.
    progress_->setRange(0, 0);
    present(State::checking, tr("Checking for updates…"), {}, {cancel_});
    cancelStep_ = std::move(cancel);
}

void UpdateWindow::showUpToDate(const QString& hostVersion) {
    // The two-argument form of arg replaces both places in one pass, so a percent sign followed by
    // a digit in the version is not taken for a placeholder.
    present(
        State::upToDate, tr("You're up to date"),
        tr("%1 %2 is currently the newest version available.").arg(ApplicationName, hostVersion),
        {ok_});
}

void UpdateWindow::showFound(const QString& version, const QString& hostVersion,
                             const QString& releaseNotes,
                             std::function<void(UpdateChoice)> choose) {
    // The notes are set before present, which reads them to decide whether they are shown.
    notes_->setMarkdown(releaseNotes);
    present(State::found, tr("A new version is available"),
            tr("%1 %2 is now available — you have %3. Would you like to install it now?")
                .arg(ApplicationName, version, hostVersion),
            {skip_, later_, install_});
    chooseStep_ = std::move(choose);
}

// Differs from showFound in its wording and in leaving out the Skip button, since this version is
// already skipped.
void UpdateWindow::showSkipped(const QString& version, const QString& hostVersion,
                               const QString& releaseNotes,
                               std::function<void(UpdateChoice)> choose) {
    notes_->setMarkdown(releaseNotes);
    present(State::skipped, tr("You skipped the newest version"),
            tr("%1 %2 is the newest version — you have %3. You chose to skip it; would you like "
               "to install it now?")
                .arg(ApplicationName, version, hostVersion),
            {later_, install_});
    chooseStep_ = std::move(choose);
}

void UpdateWindow::showDownloading(std::function<void()> cancel) {
    // Returns the bar to busy and clears the text, since an earlier download may have left its
    // range and sizes behind.
    progress_->setRange(0, 0);
    progressText_->clear();
    present(State::downloading, tr("Downloading update…"), {}, {cancel_});
    cancelStep_ = std::move(cancel);
}

void UpdateWindow::setProgress(qint64 received, qint64 expected) {
    // Progress that arrives after the step has changed is ignored. An expected size of zero or
    // less counts as unknown: the bar stays busy, and the division below is never by zero.
    if (state_ != State::downloading || expected <= 0) return;
    // The bar counts in permille: a byte count does not fit its int range.
    progress_->setRange(0, 1000);
    // For example, 5242880 of 20971520 bytes gives 250, a quarter of the bar. The product is
    // formed in 64 bits before the cast to int.
    progress_->setValue(static_cast<int>(received * 1000 / expected));
    const QLocale locale;
    progressText_->setText(
        tr("%1 of %2").arg(locale.formattedDataSize(received), locale.formattedDataSize(expected)));
}

void UpdateWindow::showReadyToInstall(std::function<void(UpdateChoice)> choose) {
    present(State::readyToInstall, tr("Ready to install"),
            tr("The update has been downloaded and verified. %1 will quit, install it and open "
               "again.")
                .arg(ApplicationName),
            {relaunch_});
    chooseStep_ = std::move(choose);
}

void UpdateWindow::showError(const QString& description) {
    present(State::error, tr("Update Error"), description, {ok_});
}

void UpdateWindow::bringToFront() {
    show();
    raise();
    activateWindow();
}

void UpdateWindow::answer(QPushButton* pressed) {
    // Both callbacks leave the members before either runs, so a close or another click during the
    // call finds nothing left to answer.
    auto cancel = std::exchange(cancelStep_, nullptr);
    auto choose = std::exchange(chooseStep_, nullptr);
    if (pressed == cancel_ && cancel) cancel();
    if (choose) {
        // At most one of these matches. OK matches none, so it only hides the window.
        if (pressed == install_ || pressed == relaunch_) choose(UpdateChoice::install);
        if (pressed == skip_) choose(UpdateChoice::skip);
        if (pressed == later_) choose(UpdateChoice::later);
    }
    // Hiding does not send a close event, so closeEvent does not run after an answer.
    hide();
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
    // After a button's answer both members are already empty, and closing then calls nothing.
    if (auto cancel = std::exchange(cancelStep_, nullptr)) cancel();
    if (auto choose = std::exchange(chooseStep_, nullptr)) choose(UpdateChoice::later);
    event->accept();
}

}  // namespace tavrin::ui
