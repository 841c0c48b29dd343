#include "preview/PreviewSceneCache.h"
#include "preview/PreviewThumbnailCache.h"
#include "preview/PreviewThumbnailImageProvider.h"
#include "preview/PreviewThumbnailRenderer.h"
#include "preview/PreviewThumbnailService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

namespace {

using Service = PreviewThumbnailService;

const QString kNoBackend = QStringLiteral("No offscreen QRhi backend could be created.");

bool copyTree(const QString &from, const QString &to)
{
    QDir source(from);
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo &entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

IndexedFile textureFile(const QString &path, const QString &channel)
{
    IndexedFile file;
    file.path = path;
    file.name = QFileInfo(path).fileName();
    file.type = QStringLiteral("Texture");
    file.channel = channel;
    file.size = QFileInfo(path).size();
    return file;
}

} // namespace

// The whole road of a mesh thumbnail: import, binding, the real offscreen
// renderer, the WebP store, and the image provider that serves it.
class PreviewThumbnailEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rendersStoresAndServes();

private:
    QTemporaryDir m_home;
    QTemporaryDir m_library;
};

void PreviewThumbnailEndToEndTest::initTestCase()
{
    QVERIFY(m_home.isValid() && m_library.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    qunsetenv("XDG_CACHE_HOME");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    QVERIFY(copyTree(QStringLiteral(KOLVEX_TEST_DATA "/chair"), m_library.filePath(QStringLiteral("chair"))));
}

void PreviewThumbnailEndToEndTest::rendersStoresAndServes()
{
    std::atomic<int> renders{0};
    // The application's render function: render, then store under the key
    // the import worked out.
    const Service::MaterialRenderFunction render =
        [&renders](const QString &path, const PreviewScene &scene,
                   const PreviewThumbnailCache::MaterialState &state,
                   const QString &signature) -> Service::RenderResult {
        ++renders;
        Service::RenderResult result;
        const PreviewThumbnailRenderer::Output output = PreviewThumbnailRenderer::render(scene);
        if (output.image.isNull()) {
            result.error = output.error;
            return result;
        }
        const auto key = PreviewThumbnailCache::makeKey(path, signature, state);
        if (!key || !PreviewThumbnailCache::store(*key, output.image)) {
            result.error = QStringLiteral("WebP thumbnail storage is unavailable.");
            return result;
        }
        result.thumbnailPath = PreviewThumbnailCache::pathForKey(*key);
        result.success = !result.thumbnailPath.isEmpty();
        return result;
    };

    PreviewSceneCache sceneCache(268435456);
    Service service(sceneCache, render, 4);
    QSignalSpy finished(&service, &Service::finishedWithMaterialState);

    const QString mesh = m_library.filePath(QStringLiteral("chair/chair.obj"));
    const QList<IndexedFile> files = {
        textureFile(m_library.filePath(QStringLiteral("chair/textures/wood_albedo.png")),
                    QStringLiteral("Base Color")),
        textureFile(m_library.filePath(QStringLiteral("chair/textures/wood_normal.png")),
                    QStringLiteral("Normal"))};
    QVERIFY(service.request(mesh, files, Settings{}, Service::Priority));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 120000);

    const QList<QVariant> args = finished.takeFirst();
    const QString error = args.at(3).toString();
    if (error == kNoBackend)
        QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
    QVERIFY2(args.at(2).toBool(), qPrintable(error));
    const QString thumbnailPath = args.at(1).toString();
    QVERIFY(QFileInfo(thumbnailPath).isFile());
    QCOMPARE(QFileInfo(thumbnailPath).absolutePath(), PreviewThumbnailCache::cacheDirectory());

    // Served through the provider under the URL form the grid uses.
    PreviewThumbnailImageProvider provider;
    QSize size;
    const QImage served = provider.requestImage(
        QFileInfo(thumbnailPath).fileName() + QStringLiteral("?v=1"), &size, QSize(128, 128));
    QCOMPARE(size, QSize(256, 256));
    QCOMPARE(served.size(), QSize(256, 256));
    // Corners show the dark background; the middle shows the lit chair.
    const auto luminance = [](QRgb p) { return (qRed(p) * 3 + qGreen(p) * 6 + qBlue(p)) / 10; };
    QVERIFY(luminance(served.pixel(3, 3)) < 60);
    int brighter = 0;
    for (int y = 96; y < 160; y += 4) {
        for (int x = 96; x < 160; x += 4)
            brighter += luminance(served.pixel(x, y)) > luminance(served.pixel(3, 3)) + 20 ? 1 : 0;
    }
    QVERIFY2(brighter > 20, qPrintable(QString::number(brighter)));

    // The same request again is answered from the disk cache without a render.
    QVERIFY(service.request(mesh, files, Settings{}, Service::Priority));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QVERIFY(finished.first().at(2).toBool());
    QCOMPARE(finished.first().at(1).toString(), thumbnailPath);
    QCOMPARE(renders.load(), 1);
    QCOMPARE(service.stats().cacheHits, 1u);
}

QTEST_MAIN(PreviewThumbnailEndToEndTest)
#include "tst_previewthumbnailendtoend.moc"
