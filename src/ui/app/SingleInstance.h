#pragma once
// One running instance per user: the first start owns a lock file and a local socket in the
// user's runtime directory; a later start asks it to show its panel and ends.

#include <QLocalServer>
#include <QLockFile>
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

    // True when this process is the one instance (and now listens); false when another runs, in
    // which case it has been asked to show its panel (or could not be reached).
    bool claim();

  signals:
    void showRequested();

  private:
    QString socketPath_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace tavrin::ui
