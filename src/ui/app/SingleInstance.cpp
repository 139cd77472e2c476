/*
 * Settles at start whether this process becomes the instance or defers to the one that holds the
 * lock. claim() alternates between trying the lock and asking over the socket, because the holder
 * may not listen yet or may be about to end. The process that gets the lock calls listen(), whose
 * handler answers each later start's one-line request according to quitting_; askToShow() is the
 * other end of that exchange.
 */
#include "ui/app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace tavrin::ui {
namespace {

QString runtimeDirectory() {
    auto directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return directory.isEmpty() ? QDir::tempPath() : directory;
}

constexpr char kShowRequest[] = "show\n";
constexpr char kShown[] = "shown\n";
constexpr char kQuitting[] = "quitting\n";
// How long a start keeps trying to reach an instance that is still starting or just ending.
constexpr int kReachMs = 3000;

}  // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent),
      socketPath_(runtimeDirectory() + QLatin1Char('/') + name + QStringLiteral(".socket")),
      lockPath_(runtimeDirectory() + QLatin1Char('/') + name + QStringLiteral(".lock")) {}

SingleInstance::~SingleInstance() {
    // The server goes before the lock: closing it removes the socket file, which by then could
    // belong to a successor that had already taken the lock.
    server_.reset();
    if (lockFile_ >= 0) ::close(lockFile_);
}

SingleInstance::Claim SingleInstance::claim() {
    // Close-on-exec keeps a program launched from here from inheriting the descriptor, and with it
    // the lock, past this process's end. If opening fails, the lock is never tried and claim() can
    // only hand over or give up.
    lockFile_ =
        ::open(QFile::encodeName(lockPath_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QDeadlineTimer deadline(kReachMs);
    for (;;) {
        if (lockFile_ >= 0 && ::flock(lockFile_, LOCK_EX | LOCK_NB) == 0) {
            listen();
            return Claim::claimed;
        }
        switch (askToShow()) {
            case Answer::shown:
                return Claim::handedOver;
            case Answer::ended:
                // The wait for the old instance may have used up the deadline, so the race for the
                // freed lock gets a full period again.
                deadline.setRemainingTime(kReachMs);
                continue;
            case Answer::none:
                break;
        }
        // Checked only between attempts, so a slow askToShow() can stretch the total beyond
        // kReachMs.
        if (deadline.hasExpired()) {
            qWarning("Tavrin: another copy runs but does not answer at %s",
                     qPrintable(socketPath_));
            return Claim::unreachable;
        }
        QThread::msleep(100);
    }
}

void SingleInstance::setQuitting() {
    quitting_ = true;
}

SingleInstance::Answer SingleInstance::askToShow() {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(200)) return Answer::none;
    socket.write(kShowRequest);
    socket.waitForBytesWritten(1000);
    // Waits for a whole line. A second of silence or a closed connection ends the loop, and the
    // incomplete answer then matches neither reply and counts as none.
    while (!socket.canReadLine() && socket.waitForReadyRead(1000)) {
    }
    const QByteArray answer = socket.readLine();
    if (answer == kShown) return Answer::shown;
    if (answer != kQuitting) return Answer::none;
    // A quitting instance keeps the connection until its process ends, however long it takes.
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(-1);
    return Answer::ended;
}

void SingleInstance::listen() {
    // A crashed instance leaves its socket file behind, which would make listen() fail. Removing
    // it is right only because claim() already holds the lock, so no live instance is using it.
    QLocalServer::removeServer(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (auto* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // The request may arrive in pieces; a later readyRead finds the line complete.
                if (!client->canReadLine()) return;
                if (client->readLine() != kShowRequest) {
                    client->disconnectFromServer();
                } else if (quitting_) {
                    // Left open: it closes when this process ends, and so lets the start go on.
                    client->write(kQuitting);
                    emit startHeldBack();
                } else {
                    // Directly connected slots finish before the reply is written, so the other
                    // start ends after they have run.
                    emit showRequested();
                    client->write(kShown);
                    client->disconnectFromServer();
                }
            });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    if (!server_->listen(socketPath_)) {
        qWarning("Tavrin: cannot listen at %s (%s); a later start cannot reach this copy",
                 qPrintable(socketPath_), qPrintable(server_->errorString()));
    }
}

}  // namespace tavrin::ui
