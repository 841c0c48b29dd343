/*
 * Draws scenes with a PreviewViewport in a real window and judges the grabbed pixels, frame counts
 * and error texts. main starts a private X server and sets the environment before the application
 * exists; init then builds a new view and item for the test, and cleanup drops both. Tests load a
 * small OBJ file through setSource and loadPreview, or hand over a built scene through showScene.
 * frameAfter applies a change, waits for the item's frame counter to rise and grabs the window.
 * Object pixels are found by comparing that grab with a picture of the empty view, which has to be
 * taken before a scene is loaded.
 */
#include "PrivateXServer.h"
#include "preview/PreviewRhiCompat.h"
#include "preview/viewport/PreviewViewport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

// Real pixels from the interactive viewport: a 256x256 item in a window on the
// X server (xcb, Mesa's software GL). Every check is tolerant: regions and
// ranges, never exact bytes. Screenshots go to viewport-screenshots/ under the
// working directory (or $KOLVEX_VIEWPORT_SCREENSHOTS).

namespace {

// Set by main once the private X server runs; initTestCase reads it to decide whether the whole
// class is skipped.
bool g_hasDisplay = false;

// A unit cube with a face of its own per side, UVs covering each face once.
const QByteArray kCubeObj =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 -1\nvn 0 0 1\nvn -1 0 0\nvn 1 0 0\nvn 0 -1 0\nvn 0 1 0\n"
    "f 1/1/1 4/4/1 3/3/1 2/2/1\n"
    "f 5/1/2 6/2/2 7/3/2 8/4/2\n"
    "f 1/1/3 5/2/3 8/3/3 4/4/3\n"
    "f 2/1/4 3/4/4 7/3/4 6/2/4\n"
    "f 1/1/5 2/2/5 6/3/5 5/4/5\n"
    "f 4/1/6 8/2/6 7/3/6 3/4/6\n";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // The parent folders are made first, so callers can name files in subfolders that do not exist
    // yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds a cube from -1 to 1 with four vertices per side, 24 in all, so corners are not shared and
// each side keeps its flat normal. It fills 36 indices, two triangles per side.
PreviewMeshResource cubeMesh()
{
    PreviewMeshResource mesh;
    mesh.materialIndex = 0;
    const QVector3D normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const QVector3D &n : normals) {
        // u has to be an axis that is not parallel to n, or the cross product below would be zero.
        // For n = (0, 1, 0) it is x, otherwise y.
        const QVector3D u = std::fabs(n.y()) > 0.5f ? QVector3D(1, 0, 0) : QVector3D(0, 1, 0);
        const QVector3D v = QVector3D::crossProduct(n, u);
        const quint32 base = quint32(mesh.vertices.size());
        mesh.vertices.append({n - u - v, n, {0, 0}, {}});
        mesh.vertices.append({n + u - v, n, {1, 0}, {}});
        mesh.vertices.append({n + u + v, n, {1, 1}, {}});
        mesh.vertices.append({n - u + v, n, {0, 1}, {}});
        // Since v is n x u, u x v gives n again, and both triangles run counter-clockwise seen
        // from outside. Swapping two corners would turn a side inward.
        mesh.indices << base << base + 1 << base + 2 << base << base + 2 << base + 3;
    }
    mesh.hasNormals = true;
    mesh.hasUvs = true;
    return mesh;
}

// Cubes placed by (centre, half size) in one scene sharing one mesh.
PreviewScene cubes(const QList<QPair<QVector3D, QVector3D>> &placements)
{
    PreviewScene scene;
    scene.meshes.append(cubeMesh());
    scene.materials.append(PreviewMaterial());
    for (const auto &[centre, half] : placements) {
        PreviewMeshInstance part;
        part.meshIndex = 0;
        // QMatrix4x4 multiplies on the right, so the scale acts on the vertices first and the
        // centre is not scaled. With centre y 0.6 and half size 0.2, the cube spans y from 0.4 to
        // 0.8.
        part.transform.translate(centre);
        part.transform.scale(half);
        scene.instances.append(part);
    }
    // The radius is a fixed 1, not measured from the placements. The pixel positions worked out in
    // partsBeyondOneUniformBufferAllDraw go with this value.
    scene.radius = 1.0f;
    return scene;
}

int luminance(QRgb c)
{
    // Integer weights 3, 6 and 1 add up to 10, so a grey keeps its value: 0x1D in all channels
    // gives 29.
    return (qRed(c) * 3 + qGreen(c) * 6 + qBlue(c)) / 10;
}

// Averages a square of 2 * half + 1 pixels a side, so half = 4 means 81 pixels. There is no
// clipping: the centre must lie at least `half` pixels inside the image, as (4, 4) does with half
// = 2.
QColor regionMean(const QImage &image, const QPoint &centre, int half)
{
    qint64 r = 0, g = 0, b = 0, n = 0;
    for (int y = centre.y() - half; y <= centre.y() + half; ++y) {
        for (int x = centre.x() - half; x <= centre.x() + half; ++x) {
            const QRgb c = image.pixel(x, y);
            r += qRed(c);
            g += qGreen(c);
            b += qBlue(c);
            ++n;
        }
    }
    return QColor(int(r / n), int(g / n), int(b / n));
}

// Pixels where the object covers the background, judged against a picture of
// the background alone.
QImage objectMask(const QImage &withObject, const QImage &background)
{
    // Both pictures must have the same size, since the background is read at the object picture's
    // coordinates.
    QImage mask(withObject.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    for (int y = 0; y < withObject.height(); ++y) {
        for (int x = 0; x < withObject.width(); ++x) {
            // Only brightness counts, and a difference of exactly 12 is still background. An
            // object part as bright as the gradient behind it therefore leaves a hole in the mask,
            // which is why callers ask for counts and not for full shapes.
            if (std::abs(luminance(withObject.pixel(x, y)) - luminance(background.pixel(x, y))) > 12)
                mask.setPixel(x, y, 255);
        }
    }
    return mask;
}

int maskCount(const QImage &mask)
{
    int count = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            count += qGray(mask.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

QString screenshotDir()
{
    const QString dir = qEnvironmentVariableIsSet("KOLVEX_VIEWPORT_SCREENSHOTS")
                            ? qEnvironmentVariable("KOLVEX_VIEWPORT_SCREENSHOTS")
                            : QDir::current().filePath(QStringLiteral("viewport-screenshots"));
    QDir().mkpath(dir);
    return dir;
}

// The pictures are for people to look at; no check reads them back.
void saveScreenshot(const QImage &image, const QString &name)
{
    image.save(QDir(screenshotDir()).filePath(name + QStringLiteral(".png")));
}

} // namespace

// Each test function gets its own view and item from init, so yaw, source and error state do not
// carry over. The temporary folder and the file counter last for the whole run, so file names must
// differ between tests.
class PreviewViewportDrawingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cubeIsShadedAtTheCentre();
    void baseColourTextureTurnsTheCentreRed();
    void asymmetricMeshIsUpright();
    void yawTurnsTheModelAndGradientOnlyTheBackground();
    void partsBeyondOneUniformBufferAllDraw();
    void drawsOnlyAfterAChange();
    void grabToImageMatchesTheWindow();
    void hdriLightsTheScene();
    void resizeRebuildsTheBuffers();
    void meshWithIndicesOutOfRangeIsLeftOut();
    void renderFailureIsReportedOncePerScene();
    void missingColourBufferIsReported();

private:
    // Waits for the next frame the item records after `change`, then grabs
    // the window.
    QImage frameAfter(const std::function<void()> &change);
    QImage backgroundOnly();
    void showScene(const PreviewScene &scene);

    // Shared by all tests and removed with the test object; subfolders and numbered names keep the
    // files apart.
    QTemporaryDir m_dir;
    std::unique_ptr<QQuickView> m_view;
    // Not deleted directly: it is created under the view's content item, and cleanup clears the
    // pointer before the view goes.
    PreviewViewport *m_item = nullptr;
    // Raised for every showScene call, so each scene comes from a path that was not used before.
    int m_fileNumber = 0;
};

void PreviewViewportDrawingTest::initTestCase()
{
    // A skip inside initTestCase skips every test function of the class, so a machine without Xvfb
    // reports skips and not failures.
    if (!g_hasDisplay)
        QSKIP("No Xvfb: the viewport draws only through a QRhi on a real window.");
    // Sends QStandardPaths locations to test folders, away from the user's own settings and
    // caches.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

// The order matters: the window must be exposed before it renders, and the renderer's QRhi can be
// asked for only once the scene graph is running. Waiting for a first item frame ensures that. If
// a check here fails, Qt Test does not run the test function.
void PreviewViewportDrawingTest::init()
{
    m_view = std::make_unique<QQuickView>();
    m_view->resize(256, 256);
    m_item = new PreviewViewport(m_view->contentItem());
    m_item->setSize(QSizeF(256, 256));
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    QTRY_VERIFY(m_item->renderedFrameCount() > 0);
    QSGRendererInterface *interface = m_view->rendererInterface();
    QVERIFY2(interface && interface->getResource(m_view.get(), QSGRendererInterface::RhiResource),
             "the window draws without a QRhi");
}

void PreviewViewportDrawingTest::cleanup()
{
    m_item = nullptr;
    m_view.reset();
}

// The change must be one that makes the item draw again, or the wait runs out after 20 seconds and
// a null image comes back.
QImage PreviewViewportDrawingTest::frameAfter(const std::function<void()> &change)
{
    // Read before the change, so a frame drawn as a result of it cannot be missed.
    const quint64 before = m_item->renderedFrameCount();
    change();
    if (!QTest::qWaitFor([&] { return m_item->renderedFrameCount() > before; }, 20000))
        return QImage();
    // One fixed pixel format lets grabs be compared channel by channel, whatever format the window
    // delivers.
    return m_view->grabWindow().convertToFormat(QImage::Format_RGB32);
}

QImage PreviewViewportDrawingTest::backgroundOnly()
{
    // update() on the item counts as a change and gives a new frame, unlike update() on the
    // window, as drawsOnlyAfterAChange shows. The result is the bare gradient only while no scene
    // is loaded.
    return frameAfter([this] { m_item->update(); });
}

// Puts a ready-made scene through the normal load path. The checks return only from this helper
// when they fail, so the failure is recorded while the calling test goes on to its next line.
void PreviewViewportDrawingTest::showScene(const PreviewScene &scene)
{
    // The source must be a real file; the import seam supplies the scene.
    const QString path = m_dir.filePath(QStringLiteral("scene%1.obj").arg(++m_fileNumber));
    QVERIFY(writeFile(path, "# stand-in\n"));
    // The lambda keeps its own copy of the scene, since the import may run after the caller's
    // object is gone. The path it receives is ignored.
    m_item->setImportFunction([scene](const QString &) { return scene; });
    m_item->setSource(QUrl::fromLocalFile(path));
    // Being ready does not yet mean that a frame was drawn, so the count from before the load is
    // used for a second wait.
    const quint64 before = m_item->renderedFrameCount();
    m_item->loadPreview();
    QTRY_VERIFY_WITH_TIMEOUT(m_item->ready(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_item->renderedFrameCount() > before, 20000);
}

void PreviewViewportDrawingTest::cubeIsShadedAtTheCentre()
{
    // Taken while the item has no source; later it serves as the background for the mask.
    const QImage empty = backgroundOnly();
    QVERIFY(!empty.isNull());
    // This test uses no import function, so the OBJ text goes through the viewport's own importer.
    const QString path = m_dir.filePath(QStringLiteral("cube/cube.obj"));
    QVERIFY(writeFile(path, kCubeObj));
    m_item->setSource(QUrl::fromLocalFile(path));
    m_item->loadPreview();
    QTRY_VERIFY_WITH_TIMEOUT(m_item->ready(), 20000);
    QCOMPARE(m_item->error(), QString());
    const QImage image = frameAfter([this] { m_item->update(); });
    QVERIFY(!image.isNull());
    saveScreenshot(image, QStringLiteral("default-view"));

    // Background: near the edge colour at the corners, the centre colour in
    // the middle of the empty view.
    for (const QPoint &corner : {QPoint(4, 4), QPoint(251, 4), QPoint(4, 251), QPoint(251, 251)}) {
        const QColor c = regionMean(image, corner, 2);
        // 0x1D is 29, so each channel may lie between 23 and 35.
        QVERIFY2(std::abs(c.red() - 0x1D) <= 6 && std::abs(c.green() - 0x1D) <= 6
                     && std::abs(c.blue() - 0x1D) <= 6,
                 qPrintable(c.name()));
    }
    const QColor emptyCentre = regionMean(empty, QPoint(128, 128), 4);
    QVERIFY2(std::abs(emptyCentre.red() - 0x2E) <= 6, qPrintable(emptyCentre.name()));
    // The cube covers the centre, lit: not the background, not black.
    const QColor centre = regionMean(image, QPoint(128, 128), 4);
    // Together with the next check this asks for a cube brighter than the background. With an
    // empty centre of 46, luminance 25 would pass here but fail the limit of 30, so 67 is the
    // lowest value that passes both.
    QVERIFY2(std::abs(luminance(centre.rgb()) - luminance(emptyCentre.rgb())) > 20,
             qPrintable(centre.name()));
    QVERIFY2(luminance(centre.rgb()) > 30, qPrintable(centre.name()));
    const int covered = maskCount(objectMask(image, empty));
    // Between 6553 and 58982 pixels, exclusive: roughly a tenth to nine tenths of the view. This
    // catches both a cube that is a mere speck and one that fills the picture.
    QVERIFY2(covered > 256 * 256 / 10 && covered < 256 * 256 * 9 / 10,
             qPrintable(QString::number(covered)));
}

void PreviewViewportDrawingTest::baseColourTextureTurnsTheCentreRed()
{
    const QString folder = m_dir.filePath(QStringLiteral("red"));
    const QString mesh = folder + QStringLiteral("/crate.obj");
    QVERIFY(writeFile(mesh, kCubeObj));
    QImage red(16, 16, QImage::Format_RGB32);
    red.fill(QColor(230, 20, 20));
    const QString texture = folder + QStringLiteral("/crate_basecolor.png");
    QVERIFY(red.save(texture));

    m_item->setSource(QUrl::fromLocalFile(mesh));
    m_item->loadPreview();
    QTRY_VERIFY_WITH_TIMEOUT(m_item->ready(), 20000);
    // The texture already lies beside the mesh but has not been given to the item. The near-grey
    // centre checked below proves that the later red comes from setMaterialFiles.
    const QImage plain = frameAfter([this] { m_item->update(); });
    const QColor plainCentre = regionMean(plain, QPoint(128, 128), 4);
    QVERIFY2(std::abs(plainCentre.red() - plainCentre.green()) < 25, qPrintable(plainCentre.name()));

    // New material files reload a source that was loaded.
    QVariantMap file;
    file.insert(QStringLiteral("path"), texture);
    file.insert(QStringLiteral("name"), QStringLiteral("crate_basecolor.png"));
    file.insert(QStringLiteral("folder"), folder);
    file.insert(QStringLiteral("extension"), QStringLiteral("png"));
    file.insert(QStringLiteral("type"), QStringLiteral("Texture"));
    file.insert(QStringLiteral("channel"), QStringLiteral("Base Color"));
    m_item->setMaterialFiles({file});
    // The reload must have begun by the time the setter returns. Otherwise ready() could still be
    // true from the first load and the wait below would end at once with the old picture.
    QVERIFY(m_item->loading());
    QTRY_VERIFY_WITH_TIMEOUT(m_item->ready(), 20000);
    const QImage image = frameAfter([this] { m_item->update(); });
    saveScreenshot(image, QStringLiteral("red-base-colour"));
    const QColor centre = regionMean(image, QPoint(128, 128), 4);
    // A margin of 40 over both other channels leaves room for shading, which darkens or lightens
    // the texture's 230, 20, 20.
    QVERIFY2(centre.red() > centre.green() + 40 && centre.red() > centre.blue() + 40,
             qPrintable(centre.name()));
}

void PreviewViewportDrawingTest::asymmetricMeshIsUpright()
{
    // Yaw and pitch 0 look straight at the scene, so height in the scene maps directly to rows in
    // the picture.
    m_item->setYaw(0);
    m_item->setPitch(0);
    const QImage empty = backgroundOnly();
    // A flat slab high above the centre only.
    showScene(cubes({{QVector3D(0, 0.6f, 0), QVector3D(0.8f, 0.2f, 0.3f)}}));
    // Set again after the load, so the result does not depend on whether loading a scene moves the
    // view.
    m_item->setYaw(0);
    m_item->setPitch(0);
    const QImage image = frameAfter([this] { m_item->update(); });
    saveScreenshot(image, QStringLiteral("upright"));
    const QImage mask = objectMask(image, empty);
    double rows = 0;
    int count = 0;
    for (int y = 0; y < mask.height(); ++y) {
        for (int x = 0; x < mask.width(); ++x) {
            if (qGray(mask.pixel(x, y)) > 0) {
                rows += y;
                ++count;
            }
        }
    }
    QVERIFY(count > 500);
    // Row 0 is the top of the image. By the projection used in partsBeyondOneUniformBufferAllDraw,
    // the slab's centre at y = 0.6 falls near row 58; upside down it would be near row 198. A
    // limit of 100 separates the two well.
    QVERIFY2(rows / count < 100, qPrintable(QString::number(rows / count)));
}

void PreviewViewportDrawingTest::yawTurnsTheModelAndGradientOnlyTheBackground()
{
    const QImage empty = backgroundOnly();
    // Not symmetric about the vertical axis: a tower to one side.
    showScene(cubes({{QVector3D(-0.3f, -0.2f, 0), QVector3D(0.4f, 0.4f, 0.4f)},
                     {QVector3D(0.55f, 0.3f, 0), QVector3D(0.15f, 0.6f, 0.15f)}}));
    const QImage front = frameAfter([this] { m_item->update(); });
    // The new yaw is itself the change that causes the frame, so no update() is needed.
    const QImage turned = frameAfter([this] { m_item->setYaw(m_item->yaw() + 90); });
    saveScreenshot(turned, QStringLiteral("turned-view"));
    // Masks are compared and not colours, so a mere change in shading does not count as a turn.
    const QImage frontMask = objectMask(front, empty);
    const QImage turnedMask = objectMask(turned, empty);
    int differing = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            differing += frontMask.pixel(x, y) != turnedMask.pixel(x, y) ? 1 : 0;
    // 1500 pixels are about 2.3 percent of the view, more than a few uneven edge pixels would
    // give.
    QVERIFY2(differing > 1500, qPrintable(QString::number(differing)));

    // A new gradient colour: the background changes, the model does not.
    const QImage green = frameAfter([this] {
        // Both colours are set before the event loop runs again, so the frame waited for carries
        // both.
        m_item->setGradientCenter(QColor(0, 200, 0));
        m_item->setGradientEdge(QColor(0, 120, 0));
    });
    const QColor corner = regionMean(green, QPoint(4, 4), 2);
    QVERIFY2(std::abs(corner.green() - 120) <= 6 && corner.red() <= 6, qPrintable(corner.name()));
    int object = 0;
    int same = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            // Only pixels the object covered before the colour change are compared; the background
            // is meant to differ.
            if (qGray(turnedMask.pixel(x, y)) == 0)
                continue;
            ++object;
            const QRgb a = turned.pixel(x, y);
            const QRgb b = green.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3
                && std::abs(qBlue(a) - qBlue(b)) <= 3)
                ++same;
        }
    }
    QVERIFY(object > 1000);
    // Three percent may differ, for example along the outline: of 2000 object pixels, 1940 must
    // stay within 3 levels per channel.
    QVERIFY2(same >= object * 97 / 100, qPrintable(QStringLiteral("%1 of %2").arg(same).arg(object)));
}

void PreviewViewportDrawingTest::partsBeyondOneUniformBufferAllDraw()
{
    m_item->setYaw(0);
    m_item->setPitch(0);
    const QImage empty = backgroundOnly();
    // 20 x 16 small cubes in the plane z = 0: 320 parts, more than one
    // uniform buffer's slots on this backend.
    QList<QPair<QVector3D, QVector3D>> placements;
    QList<QPoint> expected;
    // Half the height seen in the plane z = 0 from a distance of 3.2 with a half angle of 19
    // degrees, about 1.10. If the viewport's camera distance or angle changes, this line must
    // change too, or the expected pixels drift off the cubes.
    const float halfView = 3.2f * std::tan(qDegreesToRadians(19.0f));
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 20; ++column) {
            const QVector3D centre(-0.9f + column * (1.8f / 19), -0.75f + row * (1.5f / 15), 0);
            placements.append({centre, QVector3D(0.03f, 0.03f, 0.03f)});
            // Maps the scene to pixels, with y turned over because rows count downwards. The first
            // cube at (-0.9, -0.75) lands at (23, 215). The window is square, so the same half
            // width serves both axes.
            expected.append(QPoint(int(std::lround((centre.x() / halfView * 0.5f + 0.5f) * 256)),
                                   int(std::lround((0.5f - centre.y() / halfView * 0.5f) * 256))));
        }
    }
    showScene(cubes(placements));
    m_item->setYaw(0);
    m_item->setPitch(0);
    const QImage image = frameAfter([this] { m_item->update(); });
    saveScreenshot(image, QStringLiteral("many-parts"));
    const QImage mask = objectMask(image, empty);
    int missing = 0;
    for (const QPoint &p : std::as_const(expected)) {
        // Any covered pixel within two pixels of the expected centre.
        bool found = false;
        // A cube is about 7 pixels wide and its neighbours are at least 11 pixels away, so a
        // search of two pixels cannot pick up a neighbour in place of a missing cube.
        for (int dy = -2; dy <= 2 && !found; ++dy)
            for (int dx = -2; dx <= 2 && !found; ++dx)
                found = qGray(mask.pixel(p.x() + dx, p.y() + dy)) > 0;
        missing += found ? 0 : 1;
    }
    QCOMPARE(missing, 0);
}

void PreviewViewportDrawingTest::drawsOnlyAfterAChange()
{
    showScene(cubes({{QVector3D(), QVector3D(0.5f, 0.5f, 0.5f)}}));
    const quint64 drawn = m_item->renderedFrameCount();
    // Frames of the window that bring the item no change draw nothing.
    QSignalSpy swapped(m_view.get(), &QQuickWindow::frameSwapped);
    for (int i = 0; i < 3; ++i) {
        m_view->update();
        QVERIFY(swapped.wait(5000));
    }
    QCOMPARE(m_item->renderedFrameCount(), drawn);
    // A change draws once more.
    m_item->setYaw(10);
    QTRY_COMPARE(m_item->renderedFrameCount(), drawn + 1);
}

void PreviewViewportDrawingTest::grabToImageMatchesTheWindow()
{
    showScene(cubes({{QVector3D(0.2f, 0, 0), QVector3D(0.5f, 0.3f, 0.4f)}}));
    const QImage window = frameAfter([this] { m_item->update(); });
    // The grab is asynchronous: the image is valid only after ready(), and the shared pointer has
    // to live until then.
    QSharedPointer<QQuickItemGrabResult> grab = m_item->grabToImage();
    QVERIFY(grab);
    QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
    QVERIFY(ready.wait(10000));
    const QImage grabbed = grab->image().convertToFormat(QImage::Format_RGB32);
    // The loop below reads both images at the same coordinates, so their sizes must agree first.
    QCOMPARE(grabbed.size(), window.size());
    int off = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const QRgb a = window.pixel(x, y);
            const QRgb b = grabbed.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 4 || std::abs(qGreen(a) - qGreen(b)) > 4
                || std::abs(qBlue(a) - qBlue(b)) > 4)
                ++off;
        }
    }
    // At most 654 of the 65536 pixels may differ by more than 4 levels in some channel.
    QVERIFY2(off < 256 * 256 / 100, qPrintable(QString::number(off)));
}

void PreviewViewportDrawingTest::hdriLightsTheScene()
{
    showScene(cubes({{QVector3D(), QVector3D(0.55f, 0.55f, 0.55f)}}));
    // Taken before a picture is set, as the reference for the same cube under the default
    // lighting.
    const QImage studio = frameAfter([this] { m_item->update(); });
    // A warm sky over a blue floor, as an equirectangular picture.
    QImage environment(64, 32, QImage::Format_RGB32);
    // Rows 0 to 15 are the upper half, so the two halves light the cube in clearly different
    // colours.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            environment.setPixel(x, y, y < 16 ? qRgb(255, 170, 60) : qRgb(20, 40, 200));
    const QString path = m_dir.filePath(QStringLiteral("sky.png"));
    QVERIFY(environment.save(path));
    // The environment loads off the GUI thread; the frame after it is ready shows it.
    m_item->setHdriPath(path);
    QTRY_VERIFY_WITH_TIMEOUT(!m_item->environmentLoading(), 30000);
    const QImage lit = frameAfter([this] { m_item->update(); });
    QCOMPARE(m_item->hdriError(), QString());
    saveScreenshot(lit, QStringLiteral("hdri"));
    const QColor before = regionMean(studio, QPoint(128, 128), 6);
    const QColor after = regionMean(lit, QPoint(128, 128), 6);
    // Red and blue are the channels in which the two halves differ most. Their shifts are added
    // without sign, so the check needs a change of colour and does not say in which direction.
    QVERIFY2(std::abs(before.red() - after.red()) + std::abs(before.blue() - after.blue()) > 20,
             qPrintable(before.name() + QLatin1Char(' ') + after.name()));
}

void PreviewViewportDrawingTest::resizeRebuildsTheBuffers()
{
    showScene(cubes({{QVector3D(), QVector3D(0.5f, 0.5f, 0.5f)}}));
    // The item is a plain child of the window's content and does not follow its size. The window
    // grows first; the item's own resize then causes the frame.
    m_view->resize(320, 160);
    const QImage wide = frameAfter([this] { m_item->setSize(QSizeF(320, 160)); });
    QCOMPARE(wide.size(), QSize(320, 160));
    saveScreenshot(wide, QStringLiteral("wide"));
    // The cube stays square and centred: the aspect follows the new size.
    const QColor centre = regionMean(wide, QPoint(160, 80), 3);
    // A point well to the left of the cube on the middle row; it gives the background brightness
    // for both counts below.
    const QColor left = regionMean(wide, QPoint(40, 80), 3);
    QVERIFY2(std::abs(luminance(centre.rgb()) - luminance(left.rgb())) > 15,
             qPrintable(centre.name() + QLatin1Char(' ') + left.name()));
    int coveredRows = 0;
    int coveredColumns = 0;
    for (int y = 0; y < 160; ++y)
        coveredRows += std::abs(luminance(wide.pixel(160, y)) - luminance(left.rgb())) > 15 ? 1 : 0;
    for (int x = 0; x < 320; ++x)
        coveredColumns += std::abs(luminance(wide.pixel(x, 80)) - luminance(left.rgb())) > 15 ? 1 : 0;
    // With 90 covered rows, the columns must lie between 61 and 119. A picture stretched to the
    // 2:1 window would cover about 180 columns and fail. Zero rows fail as well, since 0 < 0 is
    // false.
    QVERIFY2(std::abs(coveredRows - coveredColumns) < coveredRows / 3,
             qPrintable(QStringLiteral("%1 rows, %2 columns").arg(coveredRows).arg(coveredColumns)));
}

void PreviewViewportDrawingTest::meshWithIndicesOutOfRangeIsLeftOut()
{
    m_item->setYaw(0);
    m_item->setPitch(0);
    const QImage empty = backgroundOnly();
    // Mesh 1 points far past its vertices (hostile file data); mesh 0 draws.
    PreviewScene scene = cubes({{QVector3D(-0.5f, 0, 0), QVector3D(0.3f, 0.3f, 0.3f)}});
    PreviewMeshResource broken = cubeMesh();
    // The mesh has 24 vertices, so valid indices run from 0 to 23. Slot 4 belongs to the second
    // triangle of the first side; one bad index is enough to drop the whole mesh.
    broken.indices[4] = 1000000;
    scene.meshes.append(broken);
    PreviewMeshInstance part;
    part.meshIndex = 1;
    part.transform.translate(0.5f, 0, 0);
    part.transform.scale(0.3f);
    scene.instances.append(part);
    showScene(scene);
    QVERIFY(m_item->ready());
    const QImage image = frameAfter([this] { m_item->update(); });
    const QImage mask = objectMask(image, empty);
    // Pixel 68 lies inside the good cube, whose centre at x = -0.5 projects to about 70. Pixel
    // 188, its mirror image, is where the broken cube would have shown.
    QVERIFY(qGray(mask.pixel(128 - 60, 128)) > 0);
    QCOMPARE(qGray(mask.pixel(128 + 60, 128)), 0);
}

void PreviewViewportDrawingTest::renderFailureIsReportedOncePerScene()
{
    // Drawable by its bounds and parts, but with no geometry to upload.
    PreviewScene hollow;
    hollow.meshes.append(PreviewMeshResource());
    hollow.instances.append(PreviewMeshInstance{0, QMatrix4x4()});
    hollow.radius = 1.0f;
    // Compared word for word with the item's error, so the two texts must be changed together.
    const QString failure = QStringLiteral("The preview QRhi mesh data is too large.");

    QSignalSpy errors(m_item, &PreviewViewport::errorChanged);
    const QString path = m_dir.filePath(QStringLiteral("hollow.obj"));
    QVERIFY(writeFile(path, "# stand-in\n"));
    m_item->setImportFunction([hollow](const QString &) { return hollow; });
    m_item->setSource(QUrl::fromLocalFile(path));
    m_item->loadPreview();
    QTRY_COMPARE_WITH_TIMEOUT(m_item->error(), failure, 20000);
    QVERIFY(!m_item->ready());
    QVERIFY(!m_item->loading());
    // Kept as a starting value and not fixed at one, because errorChanged may also fire for other
    // changes of the text during the load.
    const qsizetype reported = errors.size();

    // More frames of the same scene: no second report, and the background
    // still draws.
    for (int i = 0; i < 3; ++i) {
        // A different yaw on each turn gives the item a reason to draw, so the failed scene gets
        // three more chances to report.
        const QImage image = frameAfter([this, i] { m_item->setYaw(float(i * 20)); });
        QVERIFY(!image.isNull());
        const QColor corner = regionMean(image, QPoint(4, 4), 2);
        QVERIFY2(std::abs(corner.red() - 0x1D) <= 6, qPrintable(corner.name()));
    }
    // Delivers signals that are still queued, so a late second report would be counted below.
    QCoreApplication::processEvents();
    QCOMPARE(errors.size(), reported);
    QCOMPARE(m_item->error(), failure);

    // A new scene may fail again, and reports again.
    const QString other = m_dir.filePath(QStringLiteral("hollow2.obj"));
    QVERIFY(writeFile(other, "# stand-in\n"));
    m_item->setSource(QUrl::fromLocalFile(other));
    // Setting a new source clears the old error at once. The wait below can therefore only be met
    // by a new failure. The import function is still in place and returns the same hollow scene.
    QCOMPARE(m_item->error(), QString());
    m_item->loadPreview();
    QTRY_COMPARE_WITH_TIMEOUT(m_item->error(), failure, 20000);
}

// A colour buffer that cannot be made (here: wider than any texture the
// backend takes) leaves nothing drawn; the item must not stay ready.
void PreviewViewportDrawingTest::missingColourBufferIsReported()
{
    const QString cube = m_dir.filePath(QStringLiteral("buffer/cube.obj"));
    QVERIFY(writeFile(cube, kCubeObj));
    m_item->setSource(QUrl::fromLocalFile(cube));
    m_item->loadPreview();
    QTRY_VERIFY_WITH_TIMEOUT(m_item->ready(), 20000);
    QCOMPARE(m_item->error(), QString());
    QSGRendererInterface *interface = m_view->rendererInterface();
    auto *rhi = static_cast<QRhi *>(interface->getResource(m_view.get(), QSGRendererInterface::RhiResource));
    // Counted in pixels, just past the largest texture side this backend accepts.
    const int tooWide = rhi->resourceLimit(QRhi::TextureSizeMax) + 64;

    QSignalSpy errors(m_item, &PreviewViewport::errorChanged);
    // Must be registered before the warning appears. Qt Test also fails the test if the expected
    // message never comes, so this checks the warning too.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("colour buffer could not be created"));
    // Item sizes are in device-independent units, hence the division. With a limit of 16384 and a
    // ratio of 2, 16448 pixels become a width of 8224.
    m_item->setWidth(tooWide / m_view->effectiveDevicePixelRatio());
    QTRY_COMPARE_WITH_TIMEOUT(m_item->error(),
                              QStringLiteral("The preview QRhi render target is unavailable."), 10000);
    QVERIFY(!m_item->ready());
    QVERIFY(!m_item->loading());
    QCOMPARE(errors.size(), 1);

    // Back at a size that fits, the buffer is made again and frames draw;
    // the same scene does not report twice.
    const quint64 before = m_item->renderedFrameCount();
    m_item->setWidth(256);
    QTRY_VERIFY_WITH_TIMEOUT(m_item->renderedFrameCount() > before, 20000);
    // Still one signal: going back to a good size neither repeats the error nor changes its text.
    QCOMPARE(errors.size(), 1);

    // A new scene that cannot be shown either reports again.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("colour buffer could not be created"));
    // Made too wide before the new source is set, so the second cube never has a usable buffer and
    // its load has to end in the error.
    m_item->setWidth(tooWide / m_view->effectiveDevicePixelRatio());
    const QString path = m_dir.filePath(QStringLiteral("again/cube.obj"));
    QVERIFY(writeFile(path, kCubeObj));
    m_item->setSource(QUrl::fromLocalFile(path));
    QCOMPARE(m_item->error(), QString());
    m_item->loadPreview();
    QTRY_COMPARE_WITH_TIMEOUT(m_item->error(),
                              QStringLiteral("The preview QRhi render target is unavailable."), 20000);
    QVERIFY(!m_item->ready());
}

int main(int argc, char **argv)
{
    // The drawing cases need a window system with GL; the offscreen platform's
    // software scene graph draws no QRhi item. The windows go to an X server
    // of the test's own, away from the input focus of tests beside it.
    PrivateXServer display;
    if (!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        // A missing Xvfb leads to skipped tests, but one that is installed and does not start ends
        // the run with an error.
        if (!display.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(display.error()));
            return 1;
        }
        // The platform plugin is chosen when QGuiApplication is constructed, so these variables
        // have to be set before that line.
        qputenv("DISPLAY", display.display().toLocal8Bit());
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("QT_QPA_PLATFORM", "xcb");
        g_hasDisplay = true;
    }
    QGuiApplication app(argc, argv);
    PreviewViewportDrawingTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_previewviewportdrawing.moc"
