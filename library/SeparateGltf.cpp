/*
 * Adds to the size of small ".gltf" entries what their buffer files take up on disk.
 * `countBuffers` picks the entries and changes them in place, `bufferBytes` parses one file and
 * sums, and `bufferPath` decides which URIs become a path to measure. No state is kept between
 * calls, so a second pass over the same entries adds the buffers again to those still within the
 * threshold.
 */
#include "library/SeparateGltf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>

#include <limits>

namespace {

// A regular file's size, or 0.
qint64 fileBytes(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

// The clean absolute path a buffer URI names, or empty when it is no plain
// relative reference staying inside `folder` (an embedded data URI, another
// scheme, an absolute path, a way out through "..").
QString bufferPath(const QString &folder, const QString &uri)
{
    if (uri.isEmpty() || uri.startsWith(QLatin1Char('/')) || uri.contains(QLatin1Char('\\')))
        return {};
    const qsizetype colon = uri.indexOf(QLatin1Char(':'));
    // A colon after the first slash belongs to a name: "parts/a:b.bin" passes, "a:b.bin" does not.
    if (colon >= 0 && (uri.indexOf(QLatin1Char('/')) < 0 || colon < uri.indexOf(QLatin1Char('/'))))
        return {}; // a scheme ("data:", "http:")
    const QString decoded = QUrl::fromPercentEncoding(uri.toUtf8());
    // Checked again after decoding, as "%2F" and "%00" only now become a slash and a NUL.
    if (decoded.isEmpty() || decoded.contains(QChar(0)) || decoded.startsWith(QLatin1Char('/')))
        return {};
    const QString resolved = QDir::cleanPath(folder + QLatin1Char('/') + decoded);
    // The trailing slash matters: without it "../cube2/a.bin" in "/m/cube" would pass as inside.
    if (!resolved.startsWith(folder + QLatin1Char('/')))
        return {};
    return resolved;
}

} // namespace

qint64 SeparateGltf::bufferBytes(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = QDir::cleanPath(info.absolutePath());
    // Keyed by cleaned path, so "a.bin" and "./a.bin" count once.
    QSet<QString> buffers;
    QFile file(path);
    if (info.size() <= MaximumJsonBytes && file.open(QIODevice::ReadOnly)) {
        const QJsonDocument document = QJsonDocument::fromJson(file.read(MaximumJsonBytes));
        const QJsonArray listed = document.object().value(QLatin1String("buffers")).toArray();
        for (qsizetype i = 0; i < listed.size() && i < MaximumBuffers; ++i) {
            const QString resolved =
                bufferPath(folder, listed.at(i).toObject().value(QLatin1String("uri")).toString());
            if (!resolved.isEmpty())
                buffers.insert(resolved);
        }
    }
    // Also reached when every URI was refused, as with embedded data only. "a.b.gltf" looks for
    // "a.b.bin".
    if (buffers.isEmpty())
        buffers.insert(folder + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".bin"));
    qint64 total = 0;
    for (const QString &buffer : std::as_const(buffers)) {
        const qint64 bytes = fileBytes(buffer);
        // Compares with the room left before adding, because signed overflow is undefined; the sum
        // stops at the maximum.
        total = bytes > std::numeric_limits<qint64>::max() - total ? std::numeric_limits<qint64>::max()
                                                                   : total + bytes;
    }
    return total;
}

void SeparateGltf::countBuffers(std::vector<FolderWalker::Entry> &entries, qint64 sizeThreshold)
{
    for (FolderWalker::Entry &entry : entries) {
        // Size 0: empty, or a name that cannot be opened by its path.
        if (entry.size <= 0 || entry.size > sizeThreshold
            || !entry.path.endsWith(QLatin1String(".gltf"), Qt::CaseInsensitive))
            continue;
        const qint64 buffers = bufferBytes(entry.path);
        entry.size = buffers > std::numeric_limits<qint64>::max() - entry.size ? std::numeric_limits<qint64>::max()
                                                                                : entry.size + buffers;
    }
}
