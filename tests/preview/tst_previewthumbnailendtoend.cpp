/*
 * Runs mesh thumbnails through the real service, renderer, disk store and image provider, in a
 * temporary home and a temporary library. Each test passes the service a render function that
 * draws the scene, stores the picture under a computed key and returns its path; the outcome comes
 * back through the service's finished signal, which a spy records. The first test follows one
 * thumbnail up to the provider and then repeats the request to prove that no second render
 * happens. The second compares a textured quad with the same quad untextured. Without a drawing
 * backend both skip.
 */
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

// Compared with the reported error to tell a machine that cannot draw from a real failure. The
// match is exact, so other wording from the renderer would turn the skips into failures.
const QString kNoBackend = QStringLiteral("No offscreen QRhi backend could be created.");

// Copies depth first and stops at the first failure, leaving what was copied so far. QFile::copy
// does not overwrite, so a file already present at the target also gives false.
bool copyTree(const QString &from, const QString &to)
{
    QDir source(from);
    if (!QDir().mkpath(to))
        return false;
    // Without NoDotAndDotDot the recursion would enter the folder itself and its parent.
    for (const QFileInfo &entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

// Fills in the fields by hand, without a library scan. The channel is the caller's word and is not
// checked against the picture; a missing file gets size 0.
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
    void boundTextureColoursTheThumbnail();

private:
    QTemporaryDir m_home;
    QTemporaryDir m_library;
};

void PreviewThumbnailEndToEndTest::initTestCase()
{
    QVERIFY(m_home.isValid() && m_library.isValid());
    // The cache location follows from the environment, the test mode and the application names, so
    // all of them are set before any test asks for a cache path.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qunsetenv("XDG_CACHE_HOME");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    QVERIFY(copyTree(QStringLiteral(KOLVEX_TEST_DATA "/chair"), m_library.filePath(QStringLiteral("chair"))));
}

void PreviewThumbnailEndToEndTest::rendersStoresAndServes()
{
    // Atomic, so the count holds on whichever thread the service calls the render function. It is
    // declared before the service, and so outlives it, because the lambda keeps a reference to it.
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
        // A key that cannot be made and a picture that cannot be written end in the same error
        // text.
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
    // Connected before the request, so that even an early signal is recorded.
    QSignalSpy finished(&service, &Service::finishedWithMaterialState);

    const QString mesh = m_library.filePath(QStringLiteral("chair/chair.obj"));
    const QList<IndexedFile> files = {
        textureFile(m_library.filePath(QStringLiteral("chair/textures/wood_albedo.png")),
                    QStringLiteral("Base Color")),
        textureFile(m_library.filePath(QStringLiteral("chair/textures/wood_normal.png")),
                    QStringLiteral("Normal"))};
    QVERIFY(service.request(mesh, files, Settings{}, Service::Priority));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 120000);

    // Taking the entry out empties the spy, so the second request below can wait for a count of 1
    // again. Of the arguments, 1 is read as the path, 2 as success and 3 as the error.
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
    // The caller asked for 128 by 128, yet both the reported size and the picture stay at 256.
    QCOMPARE(size, QSize(256, 256));
    QCOMPARE(served.size(), QSize(256, 256));
    // Corners show the dark background; the middle shows the lit chair.
    const auto luminance = [](QRgb p) { return (qRed(p) * 3 + qGreen(p) * 6 + qBlue(p)) / 10; };
    // The weights add up to 10, so a grey keeps its own value: (29, 29, 29) gives 290 / 10 = 29,
    // which is under 60.
    QVERIFY(luminance(served.pixel(3, 3)) < 60);
    int brighter = 0;
    // Both loops run from 96 to 156 in steps of 4, giving 16 by 16 = 256 samples. At least 21 must
    // be more than 20 levels brighter than the corner.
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
    // Still the one render of the first request; the hit counter confirms where the second answer
    // came from.
    QCOMPARE(renders.load(), 1);
    QCOMPARE(service.stats().cacheHits, 1u);
}

// A quad whose only material is bound, from the library's files, to a large green
// texture: the middle of its thumbnail must be green, where the same quad unbound is grey.
void PreviewThumbnailEndToEndTest::boundTextureColoursTheThumbnail()
{
    const QString folder = m_library.filePath(QStringLiteral("panel"));
    QVERIFY(QDir().mkpath(folder));
    const QString mesh = QDir(folder).filePath(QStringLiteral("panel.obj"));
    QFile obj(mesh);
    QVERIFY(obj.open(QIODevice::WriteOnly));
    // Each face corner is position/UV/normal, counted from 1. All four share the one normal along
    // +z.
    obj.write("v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
              "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
              "f 1/1/1 2/2/1 3/3/1 4/4/1\n");
    // Closing flushes the text to disk before the service opens the file.
    obj.close();
    // Larger than a thumbnail needs: decoded at preview size on the way.
    const QString texture = QDir(folder).filePath(QStringLiteral("panel_color.jpg"));
    QImage green(3000, 2000, QImage::Format_RGB32);
    green.fill(QColor(30, 200, 40));
    QVERIFY(green.save(texture, "JPEG", 90));

    const Service::MaterialRenderFunction render =
        [](const QString &path, const PreviewScene &scene,
           const PreviewThumbnailCache::MaterialState &state,
           const QString &signature) -> Service::RenderResult {
        Service::RenderResult result;
        const PreviewThumbnailRenderer::Output output = PreviewThumbnailRenderer::render(scene);
        const auto key = PreviewThumbnailCache::makeKey(path, signature, state);
        if (output.image.isNull() || !key || !PreviewThumbnailCache::store(*key, output.image)) {
            // The renderer's own text wins, so a missing backend stays recognisable to the caller;
            // "store failed" covers a missing key or a failed write.
            result.error = output.error.isEmpty() ? QStringLiteral("store failed") : output.error;
            return result;
        }
        result.thumbnailPath = PreviewThumbnailCache::pathForKey(*key);
        result.success = true;
        return result;
    };
    PreviewSceneCache sceneCache(268435456);
    Service service(sceneCache, render, 4);
    QSignalSpy finished(&service, &Service::finishedWithMaterialState);

    // Requests a thumbnail for the given files and returns its centre pixel. An invalid colour
    // means failure, and transparent means there is no backend; QSKIP cannot be used here, since
    // it would return only from the lambda.
    const auto middle = [&](const QList<IndexedFile> &files) -> QColor {
        // Drops the previous request's signal, so first() below belongs to this one.
        finished.clear();
        if (!service.request(mesh, files, Settings{}, Service::Priority))
            return {};
        // wait() reports only signals that arrive while it runs. The second check accepts one
        // recorded before that, though only after the whole timeout has passed.
        if (!finished.wait(120000) && finished.isEmpty())
            return {};
        const QList<QVariant> args = finished.first();
        if (args.at(3).toString() == kNoBackend)
            return QColor(Qt::transparent);
        if (!args.at(2).toBool()) {
            qWarning() << args.at(3).toString();
            return {};
        }
        const QImage image = PreviewThumbnailCache::loadFile(args.at(1).toString());
        return image.isNull() ? QColor() : image.pixelColor(128, 128);
    };

    const QColor textured = middle({textureFile(texture, QStringLiteral("Base Color"))});
    // An invalid colour does not equal transparent, so a failed render goes on to the check below
    // instead of being skipped.
    if (textured == QColor(Qt::transparent))
        QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
    QVERIFY(textured.isValid());
    QVERIFY2(textured.green() > textured.red() + 25 && textured.green() > textured.blue() + 25,
             qPrintable(textured.name()));

    // Same mesh, service and settings: only the empty file list can account for a different
    // colour.
    const QColor bare = middle({});
    QVERIFY(bare.isValid());
    QVERIFY2(std::abs(bare.green() - bare.red()) < 25 && std::abs(bare.green() - bare.blue()) < 25,
             qPrintable(bare.name()));
}

QTEST_MAIN(PreviewThumbnailEndToEndTest)
#include "tst_previewthumbnailendtoend.moc"
