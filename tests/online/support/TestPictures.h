#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>

// Small picture files for the thumbnail tests, made in memory: real PNG, JPEG
// and WebP bytes, and headers that announce more than they hold.
namespace TestPictures {

// A solid picture of that size and colour encoded by Qt ("PNG", "JPEG").
QByteArray encoded(const char *format, QSize size = QSize(8, 6), QColor color = Qt::red);
// Lossless WebP through libwebp (independent of Qt's plugins).
QByteArray webp(QSize size = QSize(8, 6), QColor color = Qt::blue);
// A valid PNG signature and header chunk declaring width x height, with a
// correct checksum, followed by no pixel data.
QByteArray pngHeader(int width, int height);
// A WebP file whose extended header declares a canvas of width x height.
QByteArray webpHeader(int width, int height);

} // namespace TestPictures
