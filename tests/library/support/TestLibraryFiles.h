#pragma once

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <QtMath>

#include <cmath>

// The files tests write into a library folder before it is scanned. The
// library counts files above 10 KiB only: meshes are padded with comment
// lines and pictures carry noise that PNG and JPEG cannot shrink.
class TestLibraryFiles
{
public:
    // Writes `bytes` to `path`, making its folders first.
    static bool writeBytes(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // A picture of `colour` with each pixel moved by up to `jitter` per
    // channel, the same pixels for the same seed; the format follows the
    // file's suffix.
    static bool writePicture(const QString &path, const QColor &colour,
                             const QSize &size = QSize(96, 96), int jitter = 24,
                             quint32 seed = 2463534242u)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(size, QImage::Format_RGB32);
        quint32 noise = seed;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                const int shift = int(noise % quint32(2 * jitter)) - jitter;
                image.setPixelColor(x, y, QColor(qBound(0, colour.red() + shift, 255),
                                                 qBound(0, colour.green() + shift, 255),
                                                 qBound(0, colour.blue() + shift, 255)));
            }
        }
        return image.save(path);
    }

    // A cube as OBJ text, padded past the library's 10 KiB.
    static QByteArray cubeMesh()
    {
        QByteArray bytes = cubeObj();
        while (bytes.size() < 12 * 1024)
            bytes += "# padding line of the generated test mesh\n";
        return bytes;
    }

    // The same cube padded to exactly `size` bytes (at least the cube's own).
    static QByteArray cubeMesh(qint64 size)
    {
        QByteArray bytes = cubeObj();
        const QByteArray line("# padding line of the generated test mesh\n");
        while (bytes.size() + line.size() <= size)
            bytes += line;
        if (bytes.size() < size)
            bytes += QByteArray(size - bytes.size() - 1, '#') + '\n';
        return bytes;
    }

    // A torus named `name` (ring radius `major`, tube radius `minor`, in
    // `rings` by `sides` quads) as OBJ text, padded past the library's 10 KiB.
    static QByteArray torusMesh(const QByteArray &name, double major, double minor, int rings,
                                int sides)
    {
        QByteArray text = "o " + name + '\n';
        for (int i = 0; i < rings; ++i) {
            const double u = 2 * M_PI * i / rings;
            for (int j = 0; j < sides; ++j) {
                const double v = 2 * M_PI * j / sides;
                const double r = major + minor * std::cos(v);
                text += "v " + QByteArray::number(r * std::cos(u), 'f', 4) + ' '
                        + QByteArray::number(minor * std::sin(v), 'f', 4) + ' '
                        + QByteArray::number(r * std::sin(u), 'f', 4) + '\n';
            }
        }
        for (int i = 0; i < rings; ++i) {
            for (int j = 0; j < sides; ++j) {
                const int a = i * sides + j + 1;
                const int b = ((i + 1) % rings) * sides + j + 1;
                const int c = ((i + 1) % rings) * sides + (j + 1) % sides + 1;
                const int d = i * sides + (j + 1) % sides + 1;
                text += "f " + QByteArray::number(a) + ' ' + QByteArray::number(d) + ' '
                        + QByteArray::number(c) + ' ' + QByteArray::number(b) + '\n';
            }
        }
        while (text.size() < 12 * 1024)
            text += "# padding line of the generated test mesh\n";
        return text;
    }

private:
    static QByteArray cubeObj()
    {
        return QByteArray("o cube\n"
                          "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
                          "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                          "f 1 2 3 4\nf 5 8 7 6\nf 1 5 6 2\nf 2 6 7 3\nf 3 7 8 4\nf 5 1 4 8\n");
    }
};
