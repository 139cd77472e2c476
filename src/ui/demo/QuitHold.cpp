/*
 * Wraps the closure that ends the application so that it can first wait for a file, looked for
 * every 50 ms on the event loop.
 */
#include "ui/demo/QuitHold.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

namespace tavrin::ui {

std::function<void()> heldByTheDemo(std::function<void()> end) {
    const QString release = qEnvironmentVariable("TAVRIN_DEMO_HOLD_QUIT");
    if (release.isEmpty()) return end;
    return [release, end = std::move(end)] {
        auto* poll = new QTimer(QCoreApplication::instance());
        QObject::connect(poll, &QTimer::timeout, poll, [poll, release, end] {
            if (!QFileInfo::exists(release)) return;
            // Stopped first, so that an event loop run inside `end` cannot call it again.
            poll->stop();
            end();
        });
        poll->start(50);
    };
}

}  // namespace tavrin::ui
