#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <memory>

class QSvgRenderer;

// Reads the pictures the screens draw: SVG, and bitmaps whose format their first bytes
// name. Each format goes to its own reader, so that a picture never makes Qt load every
// image-format plug-in to find one (which it does for a name it cannot place).
namespace picture {

// An SVG document that can be drawn, or none.
std::unique_ptr<QSvgRenderer> svgFrom(const QByteArray &data);

// A bitmap (PNG, JPEG, GIF, WebP, BMP); a null image if it is none of those or damaged.
QImage bitmapFrom(const QByteArray &data);

// The picture in data as an image of the requested size, as an Image with that
// sourceSize would have it: an SVG is drawn at that size, a bitmap only ever shrunk; a
// side given as 0 follows the picture's proportions.
QImage imageFrom(const QByteArray &data, const QSize &requested);

} // namespace picture
