#pragma once
// Images for QML: the symbols, drawn in a requested colour ("image://symbol/<name>/<aarrggbb>"),
// and the applications' icons from the icon cache ("image://appicon/<pid>/<bundle>/<parent>",
// base64url-encoded identifiers, "-" for no parent; "?gray=<amount>" desaturates). The engine's
// pixmap cache keeps what they draw.

#include <QImage>
#include <QQuickImageProvider>

class QQmlEngine;

namespace tavrin::ui {

// Makes the panel's module and both image providers available to `engine`.
void preparePanelEngine(QQmlEngine& engine);

// The panel's root view in the module's resources.
inline constexpr const char* kRootPanelUrl = "qrc:/Tavrin/Panel/RootPanel.qml";

// Renders an image file (SVG or raster) at `size`, or at its own size when `size` is empty.
QImage renderImageFile(const QString& path, const QSize& size);

class SymbolImageProvider final : public QQuickImageProvider {
  public:
    SymbolImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

class AppIconImageProvider final : public QQuickImageProvider {
  public:
    AppIconImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace tavrin::ui
