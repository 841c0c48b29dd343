/*
 * Keeps rendered thumbnails on disk under names hashed from a text that describes their inputs.
 * makeKey reads size and time of the source and its textures, Key::serialized turns them into
 * text, and fileNameForKey hashes that text. Loading and storing by key both remake the key first,
 * so a key whose source has changed reaches no file. The overloads that take a source path build a
 * key and then follow the same route, while loadFile reads a given path with no key check. The one
 * piece of shared state is the replaceable readability check; the rest lives in the arguments and
 * the file system.
 */
#include "preview/PreviewThumbnailCache.h"

#include "library/AtomicFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <atomic>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<PreviewThumbnailCache::ReadableCheck> g_readableCheck{nullptr};

// Relative paths are resolved against the current folder and ".." is folded away, but symbolic
// links are not followed: two links to one file give two keys.
QString normalizedAbsolutePath(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

// A file without a valid time gives -1, which Key::isValid refuses for the source but which a
// texture may carry.
qint64 modifiedMsecs(const QFileInfo &info)
{
    const QDateTime modified = info.lastModified();
    return modified.isValid() ? modified.toMSecsSinceEpoch() : -1;
}

// "<byte count>:<utf-8 bytes>", so that no value can imitate a line break or
// another field of the key text.
void appendCounted(QByteArray &out, const QString &text)
{
    // The count is of UTF-8 bytes, not of QString characters: "é" is written as "2:" and its two
    // bytes.
    const QByteArray utf8 = text.toUtf8();
    out += QByteArray::number(utf8.size());
    out += ':';
    out += utf8;
}

} // namespace

bool PreviewThumbnailCache::Key::isValid() const
{
    // An empty source file of size 0 is valid; the -1 defaults are not, nor is a key of another
    // renderer version. Binding and dependencies are not looked at here.
    return !path.isEmpty() && size >= 0 && mtime >= 0 && rendererVersion == kRendererVersion;
}

QByteArray PreviewThumbnailCache::Key::serialized() const
{
    QByteArray out;
    out.reserve(path.size() + settingsSignature.size() + 64);
    // File names are hashes of this text, so a change to any label, separator or field order makes
    // every stored thumbnail unfindable.
    out += "preview-thumbnail\nrenderer=";
    out += QByteArray::number(rendererVersion);
    out += "\nformat=webp\npath=";
    appendCounted(out, path);
    out += "\nsize=";
    out += QByteArray::number(size);
    out += "\nmtime=";
    out += QByteArray::number(mtime);
    out += "\nsettings=";
    appendCounted(out, settingsSignature);
    out += "\nbinding=";
    appendCounted(out, binding);
    out += "\ndependencies=";
    out += QByteArray::number(dependencies.size());
    for (const Dependency &dependency : dependencies) {
        out += "\npath=";
        appendCounted(out, dependency.path);
        out += ";size=";
        out += QByteArray::number(dependency.size);
        out += ";mtime=";
        out += QByteArray::number(dependency.mtime);
        out += ";signature=";
        appendCounted(out, dependency.signature);
    }
    return out;
}

PreviewThumbnailCache::MaterialState PreviewThumbnailCache::Key::materialState() const
{
    return MaterialState{binding, dependencies};
}

QString PreviewThumbnailCache::supportedFormat()
{
    return QStringLiteral("webp");
}

bool PreviewThumbnailCache::isSupportedFormat()
{
    return WebPGetEncoderVersion() > 0;
}

void PreviewThumbnailCache::setReadableCheck(ReadableCheck check)
{
    g_readableCheck.store(check);
}

std::optional<PreviewThumbnailCache::Key>
PreviewThumbnailCache::makeKey(const QString &sourcePath, const QString &settingsSignature)
{
    return makeKey(sourcePath, settingsSignature, MaterialState{});
}

std::optional<PreviewThumbnailCache::Key>
PreviewThumbnailCache::makeKey(const QString &sourcePath, const QString &settingsSignature,
                               const MaterialState &materialState)
{
    if (sourcePath.isEmpty())
        return std::nullopt;
    const QFileInfo source(sourcePath);
    if (!source.exists() || !source.isFile())
        return std::nullopt;
    // Loaded once into a local, so a replacement from another thread cannot come between the null
    // test and the call.
    const ReadableCheck readableCheck = g_readableCheck.load();
    if (!(readableCheck ? readableCheck(source) : source.isReadable()))
        return std::nullopt;

    Key key;
    key.path = normalizedAbsolutePath(sourcePath);
    key.size = source.size();
    key.mtime = modifiedMsecs(source);
    key.settingsSignature = settingsSignature;
    key.binding = materialState.binding;
    key.dependencies = materialState.dependencies;
    for (Dependency &dependency : key.dependencies) {
        // A reference to a texture embedded in the mesh ("*N") is no file: made
        // absolute it would name a file in whatever folder the process started
        // in, and the key would change with that folder.
        if (dependency.path.isEmpty() || dependency.path.startsWith(QLatin1Char('*')))
            continue;
        dependency.path = normalizedAbsolutePath(dependency.path);
        const QFileInfo texture(dependency.path);
        // A texture that is not there does not refuse the key: it keeps the size and time the
        // caller gave, -1 by default. Once the file appears its real values go in and the key
        // changes.
        if (texture.exists() && texture.isFile()) {
            dependency.size = texture.size();
            dependency.mtime = modifiedMsecs(texture);
        }
    }
    // The order in which the caller lists textures must not matter: b.png, a.png and a.png, b.png
    // give the same text. This has to follow the loop above, which changes the paths being
    // compared. All four fields take part, so entries that tie are identical; duplicates stay and
    // count.
    std::sort(key.dependencies.begin(), key.dependencies.end(),
              [](const Dependency &a, const Dependency &b) {
                  const int byPath = QString::compare(a.path, b.path, Qt::CaseSensitive);
                  if (byPath != 0)
                      return byPath < 0;
                  const int bySignature =
                      QString::compare(a.signature, b.signature, Qt::CaseSensitive);
                  if (bySignature != 0)
                      return bySignature < 0;
                  return std::tie(a.size, a.mtime) < std::tie(b.size, b.mtime);
              });
    key.rendererVersion = kRendererVersion;
    if (!key.isValid())
        return std::nullopt;
    return key;
}

QString PreviewThumbnailCache::cacheDirectory()
{
    // Without a writable cache location the folder is empty, pathForKey returns an empty path, and
    // loading and storing give up quietly.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty())
        return {};
    return QDir(base).filePath(QStringLiteral("thumbnails"));
}

QString PreviewThumbnailCache::fileNameForKey(const Key &key)
{
    if (!key.isValid())
        return {};
    // SHA-256 gives 64 lowercase hex digits. PreviewThumbnailImageProvider::fileNameForId accepts
    // exactly that form plus ".webp", so the two must change together.
    const QByteArray digest =
        QCryptographicHash::hash(key.serialized(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest) + QStringLiteral(".webp");
}

QString PreviewThumbnailCache::pathForKey(const Key &key)
{
    if (!key.isValid())
        return {};
    const QString directory = cacheDirectory();
    if (directory.isEmpty())
        return {};
    return QDir(directory).filePath(fileNameForKey(key));
}

QString PreviewThumbnailCache::pathFor(const QString &sourcePath, const QString &settingsSignature)
{
    return pathFor(sourcePath, settingsSignature, MaterialState{});
}

QString PreviewThumbnailCache::pathFor(const QString &sourcePath, const QString &settingsSignature,
                                       const MaterialState &materialState)
{
    const std::optional<Key> key = makeKey(sourcePath, settingsSignature, materialState);
    return key ? pathForKey(*key) : QString();
}

namespace {

// A key is only honoured while the files it names are unchanged: remaking it
// from its own fields must give the same text.
bool keyIsCurrent(const PreviewThumbnailCache::Key &key)
{
    if (!key.isValid())
        return false;
    // Remaking leaves clean paths and sorted dependencies as they are, so unchanged files give
    // equal text. If the mesh grew from 100 to 120 bytes, "size=100" meets "size=120" and the key
    // is refused. A key filled in by hand with a relative path or unsorted dependencies is refused
    // too.
    const std::optional<PreviewThumbnailCache::Key> fresh =
        PreviewThumbnailCache::makeKey(key.path, key.settingsSignature, key.materialState());
    return fresh && fresh->serialized() == key.serialized();
}

} // namespace

QImage PreviewThumbnailCache::load(const Key &key)
{
    if (!keyIsCurrent(key))
        return {};
    const QString path = pathForKey(key);
    if (path.isEmpty() || !isSupportedFormat())
        return {};
    return loadFile(path);
}

QImage PreviewThumbnailCache::load(const QString &sourcePath, const QString &settingsSignature)
{
    return load(sourcePath, settingsSignature, MaterialState{});
}

QImage PreviewThumbnailCache::load(const QString &sourcePath, const QString &settingsSignature,
                                   const MaterialState &materialState)
{
    const std::optional<Key> key = makeKey(sourcePath, settingsSignature, materialState);
    return key ? load(*key) : QImage();
}

QImage PreviewThumbnailCache::loadFile(const QString &filePath)
{
    if (filePath.isEmpty() || !isSupportedFormat())
        return {};
    // A cache file replaced by a FIFO, a device or a link to one must neither block
    // nor be read without end: regular files only, and no bigger than a thumbnail can be.
    const int fd = ::open(QFile::encodeName(filePath).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat info;
    // The check is on the open descriptor, not the path, so the file examined is the file read
    // even if the path is replaced in between.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes) {
        ::close(fd);
        return {};
    }
    QFile file;
    // The QFile owns the descriptor only once this succeeds; until then each way out has to close
    // it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    // The file may grow after the size check. Asking for one byte more than the limit tells a file
    // of exactly 4194304 bytes, which is accepted, from a longer one, which is refused.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    file.close();
    if (bytes.size() > kMaxFileBytes)
        return {};
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    const size_t dataSize = size_t(bytes.size());

    int width = 0;
    int height = 0;
    // Only the header is parsed here, so a small file that declares a huge picture is refused
    // before memory is set aside for it: 16383 x 16383 would decode to about 1 GiB.
    if (!WebPGetInfo(data, dataSize, &width, &height) || width != kThumbnailSize
        || height != kThumbnailSize)
        return {};
    uint8_t *pixels = WebPDecodeRGBA(data, dataSize, &width, &height);
    if (!pixels)
        return {};
    // The decoder writes both sizes again, and the QImage below relies on exactly 256 rows of 1024
    // bytes.
    if (width != kThumbnailSize || height != kThumbnailSize) {
        WebPFree(pixels);
        return {};
    }
    // This image only borrows the decoder's buffer, so the deep copy must be made before WebPFree.
    const QImage wrapped(pixels, kThumbnailSize, kThumbnailSize, kThumbnailSize * 4,
                         QImage::Format_RGBA8888);
    QImage copy = wrapped.copy();
    WebPFree(pixels);
    return copy;
}

bool PreviewThumbnailCache::store(const Key &key, const QImage &image)
{
    // A key made before rendering is checked again here, so a picture is not filed under a key
    // whose source changed meanwhile.
    if (!keyIsCurrent(key))
        return false;
    const QString path = pathForKey(key);
    if (path.isEmpty() || image.isNull() || !isSupportedFormat())
        return false;

    // Other proportions are stretched, 512 x 256 being squeezed to 256 x 256, because loadFile
    // accepts no other size.
    const QImage scaled = image.scaled(kThumbnailSize, kThumbnailSize, Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation);
    if (scaled.width() != kThumbnailSize || scaled.height() != kThumbnailSize)
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;

    // The encoder wants bytes in the order red, green, blue, alpha, with alpha not multiplied in;
    // smooth scaling may return another format.
    const QImage rgba = scaled.convertToFormat(QImage::Format_RGBA8888);
    uint8_t *encoded = nullptr;
    const size_t encodedSize = WebPEncodeRGBA(rgba.constBits(), rgba.width(), rgba.height(),
                                              int(rgba.bytesPerLine()), float(kWebpQuality),
                                              &encoded);
    // A size of 0 is the encoder's sign of failure; WebPFree accepts null.
    if (!encoded || encodedSize == 0) {
        WebPFree(encoded);
        return false;
    }
    // A short write counts as failure. The callback reads the encoder's buffer, which is therefore
    // freed only after the write returns.
    const bool written = AtomicFile::write(path, [&](QIODevice &device) {
        return device.write(reinterpret_cast<const char *>(encoded), qint64(encodedSize))
               == qint64(encodedSize);
    });
    WebPFree(encoded);
    return written;
}

bool PreviewThumbnailCache::store(const QString &sourcePath, const QString &settingsSignature,
                                  const QImage &image)
{
    return store(sourcePath, settingsSignature, MaterialState{}, image);
}

bool PreviewThumbnailCache::store(const QString &sourcePath, const QString &settingsSignature,
                                  const MaterialState &materialState, const QImage &image)
{
    // This key describes the files as they are at storing time. To notice a change made during
    // rendering, make the key beforehand and pass it to the overload that takes one.
    const std::optional<Key> key = makeKey(sourcePath, settingsSignature, materialState);
    return key && store(*key, image);
}
