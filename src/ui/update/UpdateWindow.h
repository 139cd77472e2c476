#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QWidget>
#include <functional>

#include "platform/updater/UserDriver.h"

namespace tavrin::ui {

// The one window of the update interface; each step of a check shows itself in it. Non-modal.
// Closing it answers the open question as Later, or cancels what runs.
class UpdateWindow final : public QWidget {
    Q_OBJECT

  public:
    enum class State { checking, upToDate, found, skipped, downloading, readyToInstall, error };

    explicit UpdateWindow(QWidget* parent = nullptr);

    void showChecking(std::function<void()> cancel);
    void showUpToDate(const QString& hostVersion);
    void showFound(const QString& version, const QString& hostVersion, const QString& releaseNotes,
                   std::function<void(updater::UpdateChoice)> choose);
    // The newest version is one that the user skipped: said so, and offered again.
    void showSkipped(const QString& version, const QString& hostVersion,
                     const QString& releaseNotes,
                     std::function<void(updater::UpdateChoice)> choose);
    void showDownloading(std::function<void()> cancel);
    void setProgress(qint64 received, qint64 expected);
    void showReadyToInstall(std::function<void(updater::UpdateChoice)> choose);
    void showError(const QString& description);

    // Shows the window on top of the others.
    void bringToFront();

    State state() const { return state_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Shows `state` with the buttons given; the previous step's callbacks are dropped.
    void present(State state, const QString& heading, const QString& body,
                 std::initializer_list<QPushButton*> buttons);
    // Calls the callback of the step once, with the answer that `button` gives.
    void answer(QPushButton* button);

    State state_ = State::checking;
    QLabel* heading_;
    QLabel* body_;
    QLabel* notesCaption_;
    QTextBrowser* notes_;
    QProgressBar* progress_;
    QLabel* progressText_;
    QPushButton* skip_;
    QPushButton* later_;
    QPushButton* install_;
    QPushButton* cancel_;
    QPushButton* relaunch_;
    QPushButton* ok_;
    // The step's answer: cancel (checking, downloading) or a choice (found, ready to install).
    std::function<void()> cancelStep_;
    std::function<void(updater::UpdateChoice)> chooseStep_;
};

}  // namespace tavrin::ui
