/*
 * Draws small hand-made scenes with the offscreen renderer and judges the pictures by averaged
 * regions, pixel counts and colour margins, not by stored reference images. Helpers build cubes,
 * quads, materials and placements; a test puts them into a scene by index, renders it and first
 * checks for the missing-backend error, which skips the test. The remaining tests cover scenes
 * that cannot be drawn, rendering on a worker thread and the warm-up. The GUI thread has to keep
 * its event loop running during the worker tests.
 */
#include "preview/PreviewThumbnailRenderer.h"

#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Must equal the renderer's text exactly, as it is the only sign by which the tests tell a missing
// backend from a failed render.
const QString noBackend = QStringLiteral("No offscreen QRhi backend could be created.");

// The tangent stays zero, which stands for a mesh without tangents; normalMapping() fills it in
// where it needs one.
PreviewVertex vertex(const QVector3D &p, const QVector3D &n, const QVector2D &uv)
{
    return PreviewVertex{p, n, uv, QVector4D()};
}

// Sets the flags and the bounds from the finished vertex list, so it has to run after the last
// vertex is added. The list must not be empty, because the first vertex seeds the bounds. The quad
// ends up with (-1, -1, 0) to (1, 1, 0).
void finishMesh(PreviewMeshResource &mesh)
{
    mesh.hasNormals = true;
    mesh.hasUvs = true;
    mesh.bounds.valid = true;
    mesh.bounds.min = mesh.bounds.max = mesh.vertices.first().position;
    for (const PreviewVertex &v : std::as_const(mesh.vertices)) {
        for (int a = 0; a < 3; ++a) {
            mesh.bounds.min[a] = std::min(mesh.bounds.min[a], v.position[a]);
            mesh.bounds.max[a] = std::max(mesh.bounds.max[a], v.position[a]);
        }
    }
}

// A unit cube with a face of its own (and its own normal) per side.
PreviewMeshResource cube(int materialIndex)
{
    // The corners are n ± u ± v, so every coordinate is 1 or -1 and an edge is 2 long. The offsets
    // used in the tests count on that.
    PreviewMeshResource mesh;
    mesh.materialIndex = materialIndex;
    const QVector3D normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // The faces share no vertices, since a shared corner could hold only one normal. This makes 24
    // vertices and 36 indices.
    for (const QVector3D &n : normals) {
        // Two axes spanning the face.
        const QVector3D u = std::fabs(n.y()) > 0.5f ? QVector3D(1, 0, 0) : QVector3D(0, 1, 0);
        // Because u is perpendicular to n, u × v gives n again, so the corners below run
        // counter-clockwise seen from outside. For n = (0, 0, 1), u is (0, 1, 0) and v is (-1, 0,
        // 0).
        const QVector3D v = QVector3D::crossProduct(n, u);
        // Taken before the four appends, so it points at this face's first corner.
        const quint32 base = quint32(mesh.vertices.size());
        mesh.vertices.append(vertex(n - u - v, n, {0, 0}));
        mesh.vertices.append(vertex(n + u - v, n, {1, 0}));
        mesh.vertices.append(vertex(n + u + v, n, {1, 1}));
        mesh.vertices.append(vertex(n - u + v, n, {0, 1}));
        // Two triangles that share the diagonal from the first corner to the third.
        mesh.indices << base << base + 1 << base + 2 << base << base + 2 << base + 3;
    }
    finishMesh(mesh);
    return mesh;
}

// A square in the xy plane facing +z, UVs covering the texture once.
PreviewMeshResource quad(int materialIndex)
{
    PreviewMeshResource mesh;
    mesh.materialIndex = materialIndex;
    const QVector3D n(0, 0, 1);
    // The second UV coordinate is 1 at the bottom corners and 0 at the top ones, so it grows
    // downwards like the rows of an image.
    mesh.vertices << vertex({-1, -1, 0}, n, {0, 1}) << vertex({1, -1, 0}, n, {1, 1})
                  << vertex({1, 1, 0}, n, {1, 0}) << vertex({-1, 1, 0}, n, {0, 0});
    mesh.indices << 0 << 1 << 2 << 0 << 2 << 3;
    finishMesh(mesh);
    return mesh;
}

// The index is not checked here, and one test passes bad ones on purpose.
PreviewMeshInstance placed(int meshIndex, const QVector3D &offset = QVector3D(), float scale = 1.0f)
{
    PreviewMeshInstance instance;
    instance.meshIndex = meshIndex;
    instance.transform.translate(offset);
    // QMatrix4x4 applies the last call to a point first, so the scale does not shrink the offset.
    // With offset (3, 0, 0) and scale 0.5, the corner (1, 1, 1) lands at (3.5, 0.5, 0.5).
    instance.transform.scale(scale);
    return instance;
}

// Marks the material as trusted. With a default material the same texture is expected to come out
// grey, see unresolvedMaterialRendersNeutralGrey().
PreviewMaterial trusted(const QVector4D &baseColor)
{
    PreviewMaterial material;
    material.bindingState = PreviewMaterialBindingState::Trusted;
    material.baseColorFactor = baseColor;
    return material;
}

// A quad drawn with `material` whose base colour is a red picture of `side`
// pixels written to `path`. False when the picture cannot be written.
bool redTexturedQuad(const QString &path, int side, PreviewMaterial material, PreviewScene *scene)
{
    // The mesh and material are referred to as index 0, so the scene passed in must still be
    // empty. It stays untouched when saving fails. The material is a copy, so the caller's own
    // keeps its path.
    QImage red(side, side, QImage::Format_RGB32);
    red.fill(QColor(220, 20, 20));
    if (!red.save(path))
        return false;
    material.baseColorTexture.path = path;
    scene->meshes << quad(0);
    scene->materials << material;
    scene->instances << placed(0);
    return true;
}

// The weights add up to 10, so a grey keeps its value: 0x2e in all three channels gives 46.
int luminance(QRgb c)
{
    return (qRed(c) * 3 + qGreen(c) * 6 + qBlue(c)) / 10;
}

// Mean colour of a square region.
QColor regionMean(const QImage &image, const QPoint &centre, int half)
{
    // Covers 2 * half + 1 pixels each way, and the whole square must lie inside the image. Around
    // (2, 2) with half 1 it takes the pixels 1 to 3; around 253 it takes 252 to 254.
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

// Mean row of the pixels that are clearly of one colour.
double meanRowWhere(const QImage &image, const std::function<bool(QRgb)> &test, int *count)
{
    // Row 0 is the top, so a smaller mean lies higher in the picture. Without a single match the
    // result is -1, which also counts as "high", so callers have to check the count too.
    double sum = 0;
    *count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (test(image.pixel(x, y))) {
                sum += y;
                ++*count;
            }
        }
    }
    return *count ? sum / *count : -1;
}

} // namespace

// QtTest runs the private slots as tests. The helpers are ordinary private functions, so it does
// not pick them up.
class tst_PreviewThumbnailRenderer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Renders, skipping the test where this machine has no drawing backend.
    bool renderOrSkip(const PreviewScene &scene, PreviewThumbnailRenderer::Output *output)
    {
        *output = PreviewThumbnailRenderer::render(scene);
        // False only for the missing backend; other errors give true, so callers still have to
        // check output->error. The QSKIP stays with the caller because it returns only from the
        // function it stands in.
        return output->error != noBackend;
    }

    // A convenience only: the result of saving is ignored, so a folder that does not exist fails
    // no test.
    void saveForInspection(const QImage &image, const char *name)
    {
        // KOLVEX_TEST_IMAGE_DIR keeps the pictures for a look by eye.
        const QString dir = qEnvironmentVariable("KOLVEX_TEST_IMAGE_DIR");
        if (!dir.isEmpty())
            image.save(dir + QLatin1Char('/') + QString::fromLatin1(name) + ".png");
    }

    // The checks each finished picture has to pass, whatever it shows. A failed check returns only
    // from this helper: the failure is recorded, but the calling test carries on.
    static void checkThumbnailFrame(const QImage &image)
    {
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(256, 256));
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        // 256 pixels of 4 bytes, so the rows follow each other without padding.
        QCOMPARE(image.bytesPerLine(), 1024);
        for (int y = 0; y < 256; y += 5) {
            for (int x = 0; x < 256; x += 5)
                QCOMPARE(qAlpha(image.pixel(x, y)), 255);
        }
        // Corners lie beyond the gradient's rim: #1D1D1D.
        for (const QPoint &corner : {QPoint(2, 2), QPoint(253, 2), QPoint(2, 253), QPoint(253, 253)}) {
            const QColor c = regionMean(image, corner, 1);
            // 0x1d is 29, so each channel may lie between 25 and 33.
            QVERIFY2(std::abs(c.red() - 0x1d) <= 4 && std::abs(c.green() - 0x1d) <= 4
                         && std::abs(c.blue() - 0x1d) <= 4,
                     qPrintable(c.name()));
        }
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void cubeAndQuadRenderShadedGeometry_data()
    {
        QTest::addColumn<bool>("useQuad");
        QTest::newRow("cube") << false;
        QTest::newRow("quad") << true;
    }
    void cubeAndQuadRenderShadedGeometry()
    {
        QFETCH(bool, useQuad);
        PreviewScene scene;
        scene.meshes << (useQuad ? quad(0) : cube(0));
        scene.materials << trusted(QVector4D(0.8f, 0.8f, 0.8f, 1.0f));
        scene.instances << placed(0);
        PreviewThumbnailRenderer::Output output;
        if (!renderOrSkip(scene, &output))
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        QVERIFY2(output.error.isEmpty(), qPrintable(output.error));
        saveForInspection(output.image, useQuad ? "quad" : "cube");
        checkThumbnailFrame(output.image);
        // The middle shows lit geometry, well away from the background's
        // #2E2E2E there.
        const QColor centre = regionMean(output.image, QPoint(128, 128), 3);
        // 0x2e is 46, so the centre has to be brighter than 71.
        QVERIFY2(luminance(centre.rgb()) > 0x2e + 25, qPrintable(centre.name()));
        // Faces of the cube are lit differently; the silhouette is darker
        // than the faces next to it.
        if (!useQuad) {
            // Sorts 20 samples down the middle column into bands of 8 levels, so slight shading
            // within a face mostly stays in one band. Levels of 100 and 130 fall into bands 12 and
            // 16; two different bands are enough.
            QSet<int> levels;
            for (int y = 70; y < 190; y += 6)
                levels.insert(luminance(output.image.pixel(128, y)) / 8);
            QVERIFY(levels.size() >= 2);
        }
    }

    void redBaseColourTextureMakesTheCentreRed()
    {
        PreviewScene scene;
        // The base colour is white, so the red at the centre can come only from the picture.
        QVERIFY(redTexturedQuad(m_dir.filePath("red.png"), 16, trusted(QVector4D(1, 1, 1, 1)), &scene));
        PreviewThumbnailRenderer::Output output;
        if (!renderOrSkip(scene, &output))
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        QVERIFY2(output.error.isEmpty(), qPrintable(output.error));
        saveForInspection(output.image, "red");
        checkThumbnailFrame(output.image);
        const QColor centre = regionMean(output.image, QPoint(128, 128), 4);
        QVERIFY2(centre.red() > centre.green() + 40 && centre.red() > centre.blue() + 40,
                 qPrintable(centre.name()));
    }

    void unresolvedMaterialRendersNeutralGrey()
    {
        // The same textured quad, but the material is not trusted: grey.
        PreviewScene scene;
        // A default-constructed material, so its binding state is never set to trusted. The
        // texture is present and readable, which leaves the state as the only reason to ignore it.
        QVERIFY(redTexturedQuad(m_dir.filePath("red-unresolved.png"), 4, PreviewMaterial(), &scene));
        PreviewThumbnailRenderer::Output output;
        if (!renderOrSkip(scene, &output))
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        QVERIFY2(output.error.isEmpty(), qPrintable(output.error));
        const QColor centre = regionMean(output.image, QPoint(128, 128), 4);
        // Blue may stray twice as far from red as green may. The picture's own red is 200 levels
        // above its green and blue, so it would fail both limits by far.
        QVERIFY2(std::abs(centre.red() - centre.green()) <= 12
                     && std::abs(centre.red() - centre.blue()) <= 24,
                 qPrintable(centre.name()));
    }

    void imageIsUpright()
    {
        // A red cube above a blue one: red must land in the top half.
        PreviewScene scene;
        // Two meshes are needed because the material is chosen per mesh, not per instance.
        scene.meshes << cube(0) << cube(1);
        scene.materials << trusted(QVector4D(1, 0.05f, 0.05f, 1)) << trusted(QVector4D(0.05f, 0.05f, 1, 1));
        // The cubes reach from 1.5 to 3.5 and from -3.5 to -1.5 in y, so a wide gap keeps their
        // colours apart.
        scene.instances << placed(0, QVector3D(0, 2.5f, 0)) << placed(1, QVector3D(0, -2.5f, 0));
        PreviewThumbnailRenderer::Output output;
        if (!renderOrSkip(scene, &output))
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        QVERIFY2(output.error.isEmpty(), qPrintable(output.error));
        saveForInspection(output.image, "upright");
        int redCount = 0;
        int blueCount = 0;
        const double redRow = meanRowWhere(
            output.image, [](QRgb c) { return qRed(c) > qBlue(c) + 50 && qRed(c) > qGreen(c) + 50; },
            &redCount);
        const double blueRow = meanRowWhere(
            output.image, [](QRgb c) { return qBlue(c) > qRed(c) + 50 && qBlue(c) > qGreen(c) + 30; },
            &blueCount);
        // The counts also rule out the -1 that stands for "no such pixel", which would otherwise
        // pass as a red row in the top half.
        QVERIFY(redCount > 200);
        QVERIFY(blueCount > 200);
        QVERIFY2(redRow < 128 && blueRow > 128,
                 qPrintable(QStringLiteral("red row %1, blue row %2").arg(redRow).arg(blueRow)));
    }

    void partBordersAreDarkened()
    {
        // Two touching cubes drawn as two parts, and the same geometry as one
        // part: only the border between the parts may differ, and only darker.
        PreviewScene twoParts;
        // One mesh placed twice, at x = -1 and x = 1. As each cube reaches 1 to either side, they
        // meet at x = 0.
        twoParts.meshes << cube(0);
        twoParts.materials << trusted(QVector4D(0.8f, 0.8f, 0.8f, 1.0f));
        twoParts.instances << placed(0, QVector3D(-1, 0, 0)) << placed(0, QVector3D(1, 0, 0));
        // Only the materials are kept from this copy; the meshes and instances are replaced
        // further down.
        PreviewScene onePart = twoParts;
        PreviewMeshResource merged;
        merged.materialIndex = 0;
        for (float shift : {-1.0f, 1.0f}) {
            // Must be read before the vertices are appended: 0 for the first cube and 24 for the
            // second. Index 5 of the second cube thus becomes 29 in the merged mesh.
            const quint32 offset = quint32(merged.vertices.size());
            const PreviewMeshResource single = cube(0);
            for (PreviewVertex v : single.vertices) {
                v.position += QVector3D(shift, 0, 0);
                merged.vertices.append(v);
            }
            for (quint32 index : single.indices)
                merged.indices.append(index + offset);
        }
        // Gives bounds from -2 to 2 in x, the same extent the two placed cubes have together, so
        // the two pictures can be compared pixel by pixel.
        finishMesh(merged);
        onePart.meshes = {merged};
        onePart.instances = {placed(0)};

        PreviewThumbnailRenderer::Output two;
        if (!renderOrSkip(twoParts, &two))
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        const PreviewThumbnailRenderer::Output one = PreviewThumbnailRenderer::render(onePart);
        QVERIFY2(two.error.isEmpty() && one.error.isEmpty(), qPrintable(two.error + one.error));
        saveForInspection(two.image, "two-parts");
        saveForInspection(one.image, "one-part");
        int darker = 0;
        int brighter = 0;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                // Positive where the two-part picture is darker: 120 against 105 gives 15 and
                // counts as darker. Differences below 8 either way are ignored.
                const int difference = luminance(one.image.pixel(x, y)) - luminance(two.image.pixel(x, y));
                if (difference >= 8)
                    ++darker;
                else if (difference <= -8)
                    ++brighter;
            }
        }
        QVERIFY2(darker >= 40, qPrintable(QString::number(darker)));
        // Integer division, so with 45 darker pixels at most 4 may be brighter.
        QVERIFY2(brighter <= darker / 10, qPrintable(QString::number(brighter)));
    }

    void sceneWithoutMaterialsRendersNeutral()
    {
        PreviewScene scene;
        // The index -1 names no material, and the scene's material list is empty as well.
        scene.meshes << cube(-1);
        scene.instances << placed(0);
        PreviewThumbnailRenderer::Output output;
        if (!renderOrSkip(scene, &output))
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        QVERIFY2(output.error.isEmpty(), qPrintable(output.error));
        checkThumbnailFrame(output.image);
        const QColor centre = regionMean(output.image, QPoint(128, 128), 3);
        // The margin over the background is smaller than for the light grey material: here
        // anything above 61 will do.
        QVERIFY2(luminance(centre.rgb()) > 0x2e + 15, qPrintable(centre.name()));
        QVERIFY2(std::abs(centre.red() - centre.green()) <= 12, qPrintable(centre.name()));
    }

    void normalMapping()
    {
        // A flat normal map leaves the picture as it is without tangents; a
        // tilted one changes it.
        auto normalMapPath = [this](const QColor &colour, const char *name) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(colour);
            const QString path = m_dir.filePath(QString::fromLatin1(name));
            return image.save(path) ? path : QString();
        };
        // A normal map stores each component as a byte from 0 to 255 for -1 to 1, so (128, 128,
        // 255) is almost exactly (0, 0, 1), straight out of the surface.
        const QString flat = normalMapPath(QColor(128, 128, 255), "flat-normal.png");
        // 230 stands for about 0.8 and 160 for about 0.25, a normal leaning far over along the
        // tangent.
        const QString tilted = normalMapPath(QColor(230, 128, 160), "tilted-normal.png");
        QVERIFY(!flat.isEmpty() && !tilted.isEmpty());

        // Builds a fresh scene per call, so the four pictures differ only in the normal map and
        // the tangents.
        auto render = [](const QString &normalMap, bool withTangents) {
            PreviewScene scene;
            PreviewMeshResource mesh = quad(0);
            if (withTangents) {
                // Points along +x, the direction in which the quad's first UV coordinate grows.
                for (PreviewVertex &v : mesh.vertices)
                    v.tangent = QVector4D(1, 0, 0, 1);
            }
            scene.meshes << mesh;
            PreviewMaterial material = trusted(QVector4D(0.7f, 0.7f, 0.7f, 1));
            material.normalTexture.path = normalMap;
            scene.materials << material;
            scene.instances << placed(0);
            return PreviewThumbnailRenderer::render(scene);
        };
        const PreviewThumbnailRenderer::Output plain = render(QString(), false);
        if (plain.error == noBackend)
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        const PreviewThumbnailRenderer::Output flatMapped = render(flat, true);
        const PreviewThumbnailRenderer::Output tiltedMapped = render(tilted, true);
        // The control case: the map that changes the picture with tangents has to be without
        // effect when there are none.
        const PreviewThumbnailRenderer::Output tiltedNoTangents = render(tilted, false);
        QVERIFY(!plain.image.isNull() && !flatMapped.image.isNull() && !tiltedMapped.image.isNull()
                && !tiltedNoTangents.image.isNull());
        // Averages 13 by 13 pixels, which evens out small differences between single pixels before
        // the tight limits below.
        const QColor base = regionMean(plain.image, QPoint(128, 128), 6);
        const QColor flatColour = regionMean(flatMapped.image, QPoint(128, 128), 6);
        const QColor tiltedColour = regionMean(tiltedMapped.image, QPoint(128, 128), 6);
        const QColor ignored = regionMean(tiltedNoTangents.image, QPoint(128, 128), 6);
        QVERIFY2(std::abs(luminance(base.rgb()) - luminance(flatColour.rgb())) <= 4,
                 qPrintable(base.name() + " " + flatColour.name()));
        QVERIFY2(std::abs(luminance(base.rgb()) - luminance(ignored.rgb())) <= 4,
                 qPrintable(base.name() + " " + ignored.name()));
        // Twice the 4 levels allowed above, so a change that counts here cannot pass for
        // "unchanged" there.
        QVERIFY2(std::abs(luminance(base.rgb()) - luminance(tiltedColour.rgb())) >= 8,
                 qPrintable(base.name() + " " + tiltedColour.name()));
    }

    void missingTextureFallsBackToNeutral()
    {
        PreviewScene scene;
        scene.meshes << quad(0);
        // The green comes from the factor alone, so it shows whether the material is still used
        // once its pictures turn out to be missing.
        PreviewMaterial material = trusted(QVector4D(0.2f, 0.9f, 0.2f, 1));
        material.baseColorTexture.path = m_dir.filePath("no-such-texture.png");
        material.normalTexture.path = m_dir.filePath("no-such-normal.png");
        scene.materials << material;
        scene.instances << placed(0);
        PreviewThumbnailRenderer::Output output;
        if (!renderOrSkip(scene, &output))
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        // Files that cannot be found are no error: the render succeeds without them.
        QVERIFY2(output.error.isEmpty(), qPrintable(output.error));
        const QColor centre = regionMean(output.image, QPoint(128, 128), 4);
        QVERIFY2(centre.green() > centre.red() + 40, qPrintable(centre.name()));
    }

    void rendersFromAWorkerThread()
    {
        PreviewScene scene;
        scene.meshes << cube(0);
        scene.materials << trusted(QVector4D(0.8f, 0.8f, 0.8f, 1.0f));
        // The second cube is half as large and reaches from 2.5 to 3.5 in x, so it stands clear of
        // the first.
        scene.instances << placed(0) << placed(0, QVector3D(3, 0, 0), 0.5f);
        QFutureWatcher<PreviewThumbnailRenderer::Output> watcher;
        // The lambda holds its own copy of the scene, so the worker does not depend on this
        // function's variable.
        watcher.setFuture(QtConcurrent::run([scene] { return PreviewThumbnailRenderer::render(scene); }));
        // The GUI thread keeps its event loop running: the offscreen surface
        // is made there on request.
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isFinished(), 60000);
        const PreviewThumbnailRenderer::Output output = watcher.result();
        if (output.error == noBackend)
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        QVERIFY2(output.error.isEmpty(), qPrintable(output.error));
        checkThumbnailFrame(output.image);
    }

    void undrawableScenesFailWithTheirText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        // The number tells the test body which parts to add to the scene; the error text is the
        // same for all four.
        QTest::newRow("empty scene") << 0 << QStringLiteral("Scene has no usable bounds.");
        QTest::newRow("meshes without instances") << 1 << QStringLiteral("Scene has no usable bounds.");
        QTest::newRow("every instance out of range") << 2 << QStringLiteral("Scene has no usable bounds.");
        QTest::newRow("flat point") << 3 << QStringLiteral("Scene has no usable bounds.");
    }
    void undrawableScenesFailWithTheirText()
    {
        QFETCH(int, kind);
        QFETCH(QString, error);
        PreviewScene scene;
        if (kind >= 1)
            scene.meshes << cube(0);
        // With one mesh only index 0 exists, so 5 is too high and -1 too low.
        if (kind == 2)
            scene.instances << placed(5) << placed(-1);
        // A scale of zero moves every corner to the same point, so the bounds have no extent.
        if (kind == 3)
            scene.instances << placed(0, QVector3D(), 0.0f);
        // There is no skip here: the scene's own error is expected even without a backend, so
        // render() has to judge the bounds before it reports a missing backend.
        const PreviewThumbnailRenderer::Output output = PreviewThumbnailRenderer::render(scene);
        QVERIFY(output.image.isNull());
        QCOMPARE(output.error, error);
    }

    void meshWithIndicesOutOfRangeIsNotDrawn()
    {
        PreviewScene scene;
        PreviewMeshResource broken = cube(-1);
        // The cube has 24 vertices, so this one index of its first face points far past the end.
        // The bounds were worked out before and stay usable, so the scene gets past the bounds
        // check and fails later with a different text.
        broken.indices[4] = 9999;
        scene.meshes << broken;
        scene.instances << placed(0);
        const PreviewThumbnailRenderer::Output output = PreviewThumbnailRenderer::render(scene);
        if (output.error == noBackend)
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        QVERIFY(output.image.isNull());
        // The one bad index rules out the whole mesh, not just its triangle; otherwise the other
        // faces would still give a picture.
        QCOMPARE(output.error, QStringLiteral("Preview scene contains no drawable geometry."));
    }

    // The warm-up runs on a worker thread while the GUI thread keeps its event loop; a
    // textured render after it shows the same picture as one before it.
    void warmUpOnAWorkerLeavesRendersAlone()
    {
        PreviewScene scene;
        QVERIFY(redTexturedQuad(m_dir.filePath("red-warm.png"), 8, trusted(QVector4D(1, 1, 1, 1)), &scene));
        PreviewThumbnailRenderer::Output before;
        if (!renderOrSkip(scene, &before))
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        QVERIFY2(before.error.isEmpty(), qPrintable(before.error));

        for (int round = 0; round < 2; ++round) {
            // The second call finds the work done and returns at once.
            QFuture<void> warm = QtConcurrent::run([] { PreviewThumbnailRenderer::warmUp(); });
            // Waits on the event loop instead of calling waitForFinished(), which would block the
            // GUI thread.
            QTRY_VERIFY_WITH_TIMEOUT(warm.isFinished(), 30000);
        }

        const PreviewThumbnailRenderer::Output after = PreviewThumbnailRenderer::render(scene);
        QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
        // The centre, a second point lower and to the left, and one near the corner, so that both
        // the quad and the background are compared.
        for (const QPoint &at : {QPoint(128, 128), QPoint(100, 150), QPoint(20, 20)}) {
            const QColor a = regionMean(before.image, at, 3);
            const QColor b = regionMean(after.image, at, 3);
            QVERIFY2(std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
                         && std::abs(a.blue() - b.blue()) <= 2,
                     qPrintable(a.name() + QLatin1Char(' ') + b.name()));
        }
        // Comparing the two pictures would also pass if both were wrong in the same way; this
        // checks that the texture really is shown.
        const QColor centre = regionMean(after.image, QPoint(128, 128), 4);
        QVERIFY2(centre.red() > centre.green() + 40, qPrintable(centre.name()));
    }
};

QTEST_MAIN(tst_PreviewThumbnailRenderer)
#include "tst_previewthumbnailrenderer.moc"
