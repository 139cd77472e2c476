#pragma once
// One running instance per user: the first start holds a lock on a file and listens on a local
// socket in the user's runtime directory; a later start asks it to show its panel and ends. An
// instance that has begun to quit holds a new start back instead, until it has ended; that start
// then runs. The kernel releases the lock when the process ends, however it ends.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <memory>

namespace tavrin::ui {

class SingleInstance final : public QObject {
    Q_OBJECT

  public:
    // `name` names the lock and the socket inside the runtime directory.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        claimed,     // this process is the one instance (also after a quitting one has ended)
        handedOver,  // another runs and has been asked to show its panel
        unreachable  // another runs but does not answer; said on stderr
    };
    // Waits for a quitting instance to end, however long that takes.
    Claim claim();

    // From now on this instance no longer takes over a new start: it holds the start back until
    // this process has ended.
    void setQuitting();

  signals:
    void showRequested();
    // A start has been told to wait for this process to end.
    void startHeldBack();

  private:
    enum class Answer { shown, ended, none };
    // Asks the running instance to show its panel; when it is quitting, waits until it has ended.
    Answer askToShow();
    void listen();

    QString socketPath_;
    QString lockPath_;
    int lockFile_ = -1;
    bool quitting_ = false;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace tavrin::ui
