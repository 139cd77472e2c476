// Runs the QML view tests with the panel's image providers and style.
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

#include "ui/adapters/ImageProviders.h"

class ViewTestSetup : public QObject {
    Q_OBJECT

  public slots:
    void applicationAvailable() { QQuickStyle::setStyle(QStringLiteral("Fusion")); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        tavrin::ui::preparePanelEngine(*engine);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(tavrin_ui_views, ViewTestSetup)

#include "main.moc"
