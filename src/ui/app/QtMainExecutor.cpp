/*
 * Turns each job into a queued call on the application object, so enqueue returns before the job
 * runs, even on the main thread.
 */
#include "ui/app/QtMainExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <memory>

namespace tavrin::ui {

void QtMainExecutor::enqueue(concurrency::Job job) {
    auto* application = QCoreApplication::instance();
    if (!application) return;
    // The captured pointer keeps this executor alive until the job has run.
    QMetaObject::invokeMethod(
        application,
        [self = std::static_pointer_cast<QtMainExecutor>(shared_from_this()),
         job = std::move(job)]() mutable { self->runJob(job); },
        Qt::QueuedConnection);
}

}  // namespace tavrin::ui
