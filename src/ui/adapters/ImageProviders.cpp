/*
 * Turns an image id from QML into pixels. preparePanelEngine registers the two providers with the
 * engine; a request then splits its id, settles on a size and draws through renderImageFile. A
 * symbol that cannot be drawn comes back as a null image, while an icon with no usable file
 * becomes a transparent one, so a missing icon leaves a gap rather than a load error.
 */
#include "ui/adapters/ImageProviders.h"

#include <QColor>
#include <QImageReader>
#include <QPainter>
#include <QQmlEngine>
#include <QStringList>
#include <QSvgRenderer>
#include <QUrlQuery>

#include "ui/adapters/AppIconCache.h"

namespace tavrin::ui {
namespace {

constexpr int kDefaultSize = 32;

// A request with either side zero or negative counts as having no size: 24 by 0 gives 32 by 32,
// not 24 by 24.
QSize sizeOr(const QSize& requested) {
    return requested.isValid() && !requested.isEmpty() ? requested
                                                       : QSize(kDefaultSize, kDefaultSize);
}

std::optional<std::string> decoded(const QString& part) {
    // A lone "-" cannot clash with an encoded identifier, since base64 needs at least two
    // characters for one byte. "YS5i" gives "a.b", and an empty part gives an empty string, not
    // nullopt.
    if (part == QLatin1String("-")) return std::nullopt;
    return QByteArray::fromBase64(part.toLatin1(), QByteArray::Base64UrlEncoding).toStdString();
}

}  // namespace

void preparePanelEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The engine takes ownership of the providers, so nothing here deletes them.
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    engine.addImageProvider(QStringLiteral("appicon"), new AppIconImageProvider);
}

QImage renderImageFile(const QString& path, const QSize& size) {
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer svg(path);
        if (!svg.isValid()) return {};
        QImage image(size.isEmpty() ? svg.defaultSize() : size,
                     QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, which would show wherever the drawing leaves the
        // background uncovered.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg.render(&painter);
        return image;
    }
    QImageReader reader(path);
    if (!size.isEmpty()) reader.setScaledSize(size);
    return reader.read();
}

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size,
                                         const QSize& requestedSize) {
    // The last slash splits off the colour, which has alpha first: "gear/80ff0000" is the symbol
    // "gear" in half-transparent red.
    const auto slash = id.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? id : id.left(slash);
    const QColor color(slash < 0 ? QStringLiteral("#000000")
                                 : QLatin1Char('#') + id.mid(slash + 1));
    QImage image =
        renderImageFile(QStringLiteral(":/tavrin/symbols/%1.svg").arg(name), sizeOr(requestedSize));
    if (!image.isNull()) {
        // The drawing's coverage, filled with the colour.
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color.isValid() ? color : QColor(Qt::black));
    }
    if (size) *size = image.size();
    return image;
}

AppIconImageProvider::AppIconImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage AppIconImageProvider::requestImage(const QString& id, QSize* size,
                                          const QSize& requestedSize) {
    const QSize target = sizeOr(requestedSize);
    const auto queryStart = id.indexOf(QLatin1Char('?'));
    const QString path = queryStart < 0 ? id : id.left(queryStart);
    const double gray =
        queryStart < 0 ? 0.0 : QUrlQuery(id.mid(queryStart + 1)).queryItemValue("gray").toDouble();
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() != 3) return {};

    // Every request asks the cache, which answers from memory after the first lookup of a key.
    auto icon = AppIconCache::icon(decoded(parts[1]), decoded(parts[2]), parts[0].toInt());
    QImage image =
        icon->path.empty() ? QImage() : renderImageFile(QString::fromStdString(icon->path), target);
    if (image.isNull()) {
        image = QImage(target, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    if (gray > 0) {
        // The loop writes straight alpha into 32-bit pixels, while an SVG arrives premultiplied
        // and a raster file in whatever format its reader chose.
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = line[x];
                const int g = qGray(p);
                // Moves a colour component towards the pixel's grey by the given share: 200 with
                // grey 100 and amount 0.5 gives 150, and amount 1 gives 100.
                auto mix = [&](int c) { return static_cast<int>(c + (g - c) * gray); };
                line[x] = qRgba(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p)), qAlpha(p));
            }
        }
    }
    if (size) *size = image.size();
    return image;
}

}  // namespace tavrin::ui
