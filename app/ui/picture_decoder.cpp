#include "ui/picture_decoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

namespace picture {

namespace {

// The format a bitmap's first bytes name; empty when they name none this client reads.
QByteArray bitmapFormat(const QByteArray &data)
{
    if (data.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (data.startsWith("\xff\xd8\xff"))
        return "jpeg";
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
        return "gif";
    if (data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return "webp";
    if (data.startsWith("BM"))
        return "bmp";
    return {};
}

// The size a picture of natural size takes when asked for requested: a side of 0 (or
// less) follows the other one in proportion.
QSize fitted(const QSize &natural, const QSize &requested)
{
    if (natural.isEmpty())
        return {};
    const int width = requested.width(), height = requested.height();
    if (width > 0 && height > 0)
        return requested;
    if (width > 0)
        return QSize(width, qMax(1, qRound(qreal(width) * natural.height() / natural.width())));
    if (height > 0)
        return QSize(qMax(1, qRound(qreal(height) * natural.width() / natural.height())), height);
    return natural;
}

} // namespace

std::unique_ptr<QSvgRenderer> svgFrom(const QByteArray &data)
{
    // A bitmap is no XML: it need not go through the SVG parser.
    if (!bitmapFormat(data).isEmpty())
        return nullptr;
    auto svg = std::make_unique<QSvgRenderer>(data);
    if (!svg->isValid() || svg->viewBoxF().isEmpty())
        return nullptr;
    return svg;
}

QImage bitmapFrom(const QByteArray &data)
{
    const QByteArray format = bitmapFormat(data);
    if (format.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Only the named format's reader: with detection on, Qt would offer the data to
    // every plug-in it has, loading each one.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QImage imageFrom(const QByteArray &data, const QSize &requested)
{
    if (const auto svg = svgFrom(data)) {
        const QSize natural = svg->defaultSize().isEmpty() ? svg->viewBoxF().size().toSize() : svg->defaultSize();
        const QSize size = fitted(natural, requested);
        if (size.isEmpty())
            return {};
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg->render(&painter, QRectF(QPointF(), size));
        return image;
    }
    QImage image = bitmapFrom(data);
    const QSize size = fitted(image.size(), requested).boundedTo(image.size());
    if (!image.isNull() && size != image.size())
        image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace picture
