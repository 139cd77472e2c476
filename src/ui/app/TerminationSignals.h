#pragma once
// SIGTERM, SIGINT and SIGHUP as terminate requests on the main thread: the handler only writes the
// signal's number to a pipe, which a socket notifier reads in the event loop.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace tavrin::ui {

class TerminationSignals final : public QObject {
    Q_OBJECT

  public:
    // One per process; installs the handlers.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

  signals:
    void terminateRequested(int signal);

  private:
    void readPending();

    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tavrin::ui
