#pragma once
// Images for QML: the symbols, drawn in a requested colour ("image://symbol/<name>/<aarrggbb>"),
// and the applications' icons from the icon cache ("image://appicon/<pid>/<bundle>/<parent>",
// base64url-encoded identifiers, "-" for no parent; "?gray=<amount>" desaturates).

#include <QHash>
#include <QImage>
#include <QQuickImageProvider>

namespace tavrin::ui {

// Renders an image file (SVG or raster) at `size`, or at its own size when `size` is empty.
QImage renderImageFile(const QString& path, const QSize& size);

class SymbolImageProvider final : public QQuickImageProvider {
  public:
    SymbolImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  private:
    QHash<QString, QImage> rendered_;
};

class AppIconImageProvider final : public QQuickImageProvider {
  public:
    AppIconImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  private:
    QHash<QString, QImage> rendered_;
};

}  // namespace tavrin::ui
