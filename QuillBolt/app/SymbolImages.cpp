#include "QuillBolt/app/SymbolImages.h"

#include "Base/io/Resources.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>

namespace qb::app {

QString symbolResource(const QString& name)
{
    return QStringLiteral("icons/symbols/%1.svg").arg(name);
}

QImage renderSvg(const QString& path, QSizeF points, qreal devicePixelRatio)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    const QSize pixels(int(std::lround(points.width() * devicePixelRatio)),
                       int(std::lround(points.height() * devicePixelRatio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), points));
    return image;
}

QImage renderSymbol(const QString& name, QSizeF points, qreal devicePixelRatio)
{
    const auto path = base::findResource(symbolResource(name));
    return path ? renderSvg(*path, points, devicePixelRatio) : QImage();
}

QImage tinted(const QImage& image, const QColor& color)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), out.deviceIndependentSize()), color);
    return out;
}

QIcon symbolIcon(const QString& name, const QColor& color)
{
    QIcon icon;
    for (const int size : {16, 22, 32, 48}) {
        const QImage image = renderSymbol(name, QSizeF(size, size), 1.0);
        if (image.isNull())
            return {};
        icon.addPixmap(QPixmap::fromImage(tinted(image, color)));
    }
    return icon;
}

} // namespace qb::app
