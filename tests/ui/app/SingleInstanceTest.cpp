// The one-instance lock and socket in the user's runtime directory.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <string>

#include "ui/app/SingleInstance.h"

namespace tavrin::ui {
namespace {

// Qt's message handler is a plain function that cannot capture anything, so the text is collected
// at file scope.
QString warnings;

// Collects messages of every type, one per line; the test then searches the whole text.
void collectWarning(QtMsgType, const QMessageLogContext&, const QString& message) {
    warnings += message + QLatin1Char('\n');
}

TEST(SingleInstanceTest, ASocketPathTooLongForTheSystemIsSaid) {
    int argc = 1;
    char name[] = "tavrin_app_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication qt(argc, argv);
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // A local socket's path has room for 107 bytes.
    const QString runtime = base.path() + QLatin1Char('/') + QString(120, QLatin1Char('r'));
    ASSERT_TRUE(QDir().mkpath(runtime));
    // Access for the owner only, as the XDG rules require of a runtime directory.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());

    const auto previous = qInstallMessageHandler(collectWarning);
    SingleInstance instance(QStringLiteral("app.tavrin.Tavrin"));
    const auto claim = instance.claim();
    // Restored before the expectations, so only messages from the constructor and claim() are
    // collected.
    qInstallMessageHandler(previous);

    EXPECT_EQ(claim, SingleInstance::Claim::claimed) << "the lock still makes it the one instance";
    EXPECT_TRUE(warnings.contains(QStringLiteral("a later start cannot reach this copy")))
        << warnings.toStdString();
}

}  // namespace
}  // namespace tavrin::ui
