#pragma once

// Helpers for the controller's thumbnail tests: small importable OBJ meshes
// of an exact size, a render function that counts, blocks or fails renders
// (handed to the controller in place of the real renderer), and a capture of
// the "[Thumbnail]" log lines.

#include "LogCapture.h"
#include "app/AppController.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QTest>

#include <atomic>

namespace ThumbnailFixture {

// One triangle, padded with a comment to exactly `size` bytes.
inline bool writeObj(const QString &path, qint64 size = 20000)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QByteArray body("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n# ");
    if (size < body.size() + 1)
        return false;
    body.append(QByteArray(size - body.size() - 1, 'x'));
    body.append('\n');
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(body) == body.size();
}

// `<root>/<name>/<name>.obj`: one folder per mesh.
inline QString meshIn(const QString &root, const QString &name)
{
    return root + QStringLiteral("/%1/%1.obj").arg(name);
}

// One readable mesh per name, each in its own folder under root.
inline bool writeMeshFolders(const QString &root, const QStringList &names)
{
    for (const QString &name : names) {
        if (!writeObj(meshIn(root, name)))
            return false;
    }
    return true;
}

// Reads the library into the grid without arming the catch-up (each test
// drives it itself) and waits for `assets` rows.
inline bool loadWithoutCatchUp(AppController &controller, int assets)
{
    controller.refresh(false);
    return QTest::qWaitFor([&] { return controller.assetsModel()->rowCount() == assets; }, 20000);
}

// Waits until no look at the asset's files is under way: whatever waited
// for its answer (a priority request, a regeneration) has been done.
inline bool filesLooked(AppController &controller, qint64 assetId)
{
    return QTest::qWaitFor([&] { return !controller.lookingAtAssetFiles(assetId); }, 20000);
}

// The mesh file's identity as a consumer records it.
inline AppController::ThumbnailConsumer consumerFor(const AssetSummary &asset, const QString &meshPath)
{
    const QFileInfo info(meshPath);
    AppController::ThumbnailConsumer consumer;
    consumer.assetId = asset.id;
    consumer.assetKey = asset.key;
    consumer.sourceSize = info.size();
    consumer.sourceModified = info.lastModified().toMSecsSinceEpoch();
    return consumer;
}

} // namespace ThumbnailFixture

// Stands in for the renderer on the service's render thread. Declare it
// before the controller: the service calls it until it is destroyed.
class RenderSeam
{
public:
    std::atomic<int> renders{0};
    std::atomic<bool> gated{false};
    std::atomic<bool> failing{false};
    // Stores a solid picture in the real thumbnail cache under the request's
    // key, as the renderer does, so that a later run can find it.
    std::atomic<bool> storing{false};
    QSemaphore permits;

    AppController::ThumbnailRenderFunction function()
    {
        return [this](const QString &path, const PreviewScene &,
                      const PreviewThumbnailCache::MaterialState &state, const QString &signature) {
            ++renders;
            // Bounded, so a failing test cannot hang the suite.
            if (gated.load())
                permits.tryAcquire(1, 30000);
            PreviewThumbnailService::RenderResult result;
            if (failing.load()) {
                result.error = QStringLiteral("Test render failed.");
                return result;
            }
            if (storing.load()) {
                const auto key = PreviewThumbnailCache::makeKey(path, signature, state);
                QImage picture(PreviewThumbnailCache::kThumbnailSize, PreviewThumbnailCache::kThumbnailSize,
                               QImage::Format_RGBA8888);
                picture.fill(Qt::darkCyan);
                if (!key || !PreviewThumbnailCache::store(*key, picture)) {
                    result.error = QStringLiteral("Test store failed.");
                    return result;
                }
                result.thumbnailPath = PreviewThumbnailCache::pathForKey(*key);
                result.success = true;
                return result;
            }
            result.thumbnailPath = QDir::tempPath() + QLatin1Char('/')
                                   + QString::fromLatin1(QCryptographicHash::hash(
                                                             path.toUtf8(), QCryptographicHash::Sha256)
                                                             .toHex())
                                   + QStringLiteral(".webp");
            result.success = true;
            return result;
        };
    }
};

// Collects the controller's "[Thumbnail]" lines logged while it lives.
class ThumbnailLogCapture : public LogCapture
{
public:
    ThumbnailLogCapture() : LogCapture(QStringLiteral("[Thumbnail]")) {}
};
