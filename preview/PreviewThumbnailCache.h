#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

class QFileInfo;

// Generated mesh thumbnails on disk: 256 x 256 WebP files in the cache folder,
// each named by the SHA-256 of a key text that lists everything the picture
// depends on. A changed source, texture, binding or renderer gives another
// name, so stale thumbnails are simply never found again.
class PreviewThumbnailCache
{
public:
    static constexpr int kRendererVersion = 12;
    static constexpr int kThumbnailSize = 256;
    static constexpr int kWebpQuality = 85;
    // Thumbnail files larger than this are not read: a 256 x 256 WebP is far smaller.
    static constexpr qint64 kMaxFileBytes = 4 * 1048576;

    // One texture file a thumbnail depends on.
    struct Dependency
    {
        QString path;
        qint64 size = -1;
        qint64 mtime = -1;
        QString signature;

        bool operator==(const Dependency &other) const = default;
    };

    // The material part of a key; empty for thumbnails that depend on no
    // textures (such as a picture grabbed from the interactive preview).
    struct MaterialState
    {
        QString binding;
        QList<Dependency> dependencies;

        bool operator==(const MaterialState &other) const = default;
    };

    struct Key
    {
        QString path;
        qint64 size = -1;
        qint64 mtime = -1;
        QString settingsSignature;
        QString binding;
        QList<Dependency> dependencies;
        int rendererVersion = kRendererVersion;

        bool isValid() const;
        QByteArray serialized() const;
        MaterialState materialState() const;
    };

    static QString supportedFormat();
    static bool isSupportedFormat();

    // Whether a source file may be read: QFileInfo::isReadable unless replaced.
    // Tests replace it because root reads every file whatever its permissions;
    // nullptr restores the default.
    using ReadableCheck = bool (*)(const QFileInfo &source);
    static void setReadableCheck(ReadableCheck check);

    static std::optional<Key> makeKey(const QString &sourcePath, const QString &settingsSignature);
    static std::optional<Key> makeKey(const QString &sourcePath, const QString &settingsSignature,
                                      const MaterialState &materialState);

    static QString cacheDirectory();
    static QString fileNameForKey(const Key &key);
    static QString pathForKey(const Key &key);
    static QString pathFor(const QString &sourcePath, const QString &settingsSignature);
    static QString pathFor(const QString &sourcePath, const QString &settingsSignature,
                           const MaterialState &materialState);

    static QImage load(const Key &key);
    static QImage load(const QString &sourcePath, const QString &settingsSignature);
    static QImage load(const QString &sourcePath, const QString &settingsSignature,
                       const MaterialState &materialState);
    static QImage loadFile(const QString &filePath);

    static bool store(const Key &key, const QImage &image);
    static bool store(const QString &sourcePath, const QString &settingsSignature,
                      const QImage &image);
    static bool store(const QString &sourcePath, const QString &settingsSignature,
                      const MaterialState &materialState, const QImage &image);
};
