// Thumbnail benchmark: imports each fixture mesh and a generated mesh of
// about 100,000 triangles, renders its thumbnail and encodes it as WebP, N
// times, and prints the median time of each step beside a bare Assimp import
// of the same file (the floor for the import step). The thumbnails are saved
// as PNG for a look by eye.
//
// Then the thumbnail service end to end: M distinct copies of the fixture
// meshes in a temporary tree, submitted at once through the import pool (4
// threads) and the render pool (1 thread) with the real renderer, and again
// with every thumbnail already in the disk cache.
//
// Usage: kolvex_bench_thumbnail [iterations] [output folder] [M]
// Needs an X server for GL (run it under xvfb-run -a).

#include "preview/MeshImporter.h"
#include "preview/PreviewEnvironmentLoader.h"
#include "preview/PreviewSceneCache.h"
#include "preview/PreviewThumbnailCache.h"
#include "preview/PreviewThumbnailRenderer.h"
#include "preview/PreviewThumbnailService.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <webp/encode.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// A (2, 3) torus knot swept with a round tube: 400 x 126 x 2 = 100,800
// triangles, with enough self-occlusion to show the readability pass.
bool writeTorusKnot(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    constexpr int segments = 400;
    constexpr int sides = 126;
    constexpr double pi = 3.14159265358979;
    auto curve = [](double t) {
        const double r = 2.0 + std::cos(3.0 * t);
        return QVector3D(float(r * std::cos(2.0 * t)), float(std::sin(3.0 * t)),
                         float(r * std::sin(2.0 * t)));
    };
    for (int i = 0; i < segments; ++i) {
        const double t = 2.0 * pi * i / segments;
        const QVector3D p = curve(t);
        const QVector3D tangent = (curve(t + 1e-3) - curve(t - 1e-3)).normalized();
        QVector3D normal = QVector3D::crossProduct(tangent, QVector3D(0, 1, 0)).normalized();
        if (normal.isNull())
            normal = QVector3D(1, 0, 0);
        const QVector3D binormal = QVector3D::crossProduct(tangent, normal);
        for (int j = 0; j < sides; ++j) {
            const double a = 2.0 * pi * j / sides;
            const QVector3D n = normal * float(std::cos(a)) + binormal * float(std::sin(a));
            const QVector3D v = p + n * 0.45f;
            out << "v " << v.x() << ' ' << v.y() << ' ' << v.z() << '\n';
            out << "vn " << n.x() << ' ' << n.y() << ' ' << n.z() << '\n';
        }
    }
    for (int i = 0; i < segments; ++i) {
        for (int j = 0; j < sides; ++j) {
            const int a = i * sides + j + 1;
            const int b = ((i + 1) % segments) * sides + j + 1;
            const int c = ((i + 1) % segments) * sides + (j + 1) % sides + 1;
            const int d = i * sides + (j + 1) % sides + 1;
            out << "f " << a << "//" << a << ' ' << b << "//" << b << ' ' << c << "//" << c << '\n';
            out << "f " << a << "//" << a << ' ' << c << "//" << c << ' ' << d << "//" << d << '\n';
        }
    }
    return out.status() == QTextStream::Ok && file.flush();
}

qsizetype triangleCount(const PreviewScene &scene)
{
    qsizetype count = 0;
    for (const PreviewMeshInstance &instance : scene.instances) {
        if (instance.meshIndex >= 0 && instance.meshIndex < scene.meshes.size())
            count += scene.meshes.at(instance.meshIndex).indices.size() / 3;
    }
    return count;
}


// The service part ---------------------------------------------------------

using Service = PreviewThumbnailService;

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo &entry :
         QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isDir() ? !copyTree(entry.filePath(), target)
                          : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

// The application's render function: render, then store the WebP under the
// key the import job worked out.
Service::RenderResult renderAndStore(const QString &path, const PreviewScene &scene,
                                     const PreviewThumbnailCache::MaterialState &state,
                                     const QString &signature)
{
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
}

struct ServicePass
{
    double seconds = 0.0;
    int succeeded = 0;
    QString firstError;
    Service::Stats stats;
};

ServicePass runServicePass(PreviewSceneCache &sceneCache, const QStringList &meshes,
                           const QList<QList<IndexedFile>> &files)
{
    ServicePass pass;
    Service service(sceneCache, Service::MaterialRenderFunction(renderAndStore), 4);
    int finished = 0;
    QEventLoop loop;
    QObject::connect(&service, &Service::finished, &service,
                     [&](const QString &, const QString &, bool success, const QString &error) {
                         ++finished;
                         pass.succeeded += success ? 1 : 0;
                         if (!success && pass.firstError.isEmpty())
                             pass.firstError = error;
                         if (finished == meshes.size())
                             loop.quit();
                     });
    QElapsedTimer timer;
    timer.start();
    for (qsizetype i = 0; i < meshes.size(); ++i)
        service.request(meshes.at(i), files.at(i), Settings{}, Service::Background);
    QTimer::singleShot(30 * 60 * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    pass.seconds = double(timer.nsecsElapsed()) / 1e9;
    pass.stats = service.stats();
    return pass;
}

void printServicePass(const char *label, const ServicePass &pass, qsizetype count)
{
    std::printf("%s: %lld in %.2f s = %.1f thumbnails/s (succeeded %d, disk cache hits %llu, "
                "most parallel imports %d)\n",
                label, qint64(count), pass.seconds, double(count) / pass.seconds, pass.succeeded,
                static_cast<unsigned long long>(pass.stats.cacheHits), pass.stats.maxActiveImports);
    if (!pass.firstError.isEmpty())
        std::printf("  first failure: %s\n", qPrintable(pass.firstError));
}

// M copies of the fixture meshes, each in its own folder with its neighbours
// (materials, textures), so every request is a distinct file.
int benchmarkService(const QStringList &fixtureMeshes, const QString &fixtures, int count)
{
    QLoggingCategory::setFilterRules(QStringLiteral("kolvex.thumbnail.debug=false"));
    QTemporaryDir library;
    QStringList meshes;
    QList<QList<IndexedFile>> files;
    for (int i = 0; i < count; ++i) {
        const QString fixture = fixtureMeshes.at(i % fixtureMeshes.size());
        const QFileInfo info(fixture);
        const QString folder = library.filePath(QStringLiteral("asset%1").arg(i));
        const bool ownFolder = QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(fixtures);
        if (ownFolder ? !copyTree(info.absolutePath(), folder)
                      : !(QDir().mkpath(folder)
                          && QFile::copy(fixture, QDir(folder).filePath(info.fileName())))) {
            std::fprintf(stderr, "Cannot copy %s\n", qPrintable(fixture));
            return 1;
        }
        const QString mesh = QDir(folder).filePath(info.fileName());
        QList<IndexedFile> textures;
        // The chair's loose textures, as the library would have classified them.
        for (const auto &[name, channel] :
             {std::pair{"textures/wood_albedo.png", "Base Color"},
              std::pair{"textures/wood_normal.png", "Normal"}}) {
            const QFileInfo texture(QDir(folder).filePath(QString::fromLatin1(name)));
            if (!info.fileName().startsWith(QStringLiteral("chair")) || !texture.isFile())
                continue;
            IndexedFile file;
            file.path = texture.absoluteFilePath();
            file.name = texture.fileName();
            file.type = QStringLiteral("Texture");
            file.channel = QString::fromLatin1(channel);
            file.size = texture.size();
            textures << file;
        }
        meshes << mesh;
        files << textures;
    }

    std::printf("\nThumbnail service: %d distinct meshes (copies of the %lld meshes above) "
                "submitted at once\n",
                count, qint64(fixtureMeshes.size()));
    PreviewSceneCache sceneCache(268435456);
    const ServicePass rendered = runServicePass(sceneCache, meshes, files);
    printServicePass("import, bind, render, WebP store", rendered, count);
    const ServicePass cached = runServicePass(sceneCache, meshes, files);
    printServicePass("all in the disk cache, scenes cached (no import, no render)", cached, count);
    PreviewSceneCache emptyCache(268435456);
    const ServicePass fresh = runServicePass(emptyCache, meshes, files);
    printServicePass("all in the disk cache, empty scene cache (import and bind, no render)",
                     fresh, count);
    return rendered.succeeded == count && cached.succeeded == count ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int serviceMeshes = args.size() > 3 ? std::max(1, args.at(3).toInt()) : 32;
    // The service part stores thumbnails: keep them out of the real cache folder.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CACHE_HOME");
    QStandardPaths::setTestModeEnabled(true);
    const int iterations = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 10;
    const QString outputDir = args.size() > 2 ? args.at(2)
                                              : QDir::current().filePath("thumbnail-bench");
    if (!QDir().mkpath(outputDir)) {
        std::fprintf(stderr, "Cannot create %s\n", qPrintable(outputDir));
        return 1;
    }

    const QString fixtures =
        QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath("../tests/preview/data");
    QStringList meshes;
    for (const char *name : {"chair/chair.obj", "scene/scene.gltf", "embedded.glb",
                             "mirrored_quad.gltf", "bare.obj"}) {
        const QString path = QDir::cleanPath(fixtures + "/" + QString::fromLatin1(name));
        if (QFileInfo::exists(path))
            meshes << path;
    }
    QTemporaryDir generated;
    const QString knot = generated.filePath("torus_knot_100k.obj");
    if (!generated.isValid() || !writeTorusKnot(knot)) {
        std::fprintf(stderr, "Cannot write the generated mesh\n");
        return 1;
    }
    meshes << knot;

    // The once-per-process costs, kept out of the medians.
    QElapsedTimer timer;
    timer.start();
    PreviewEnvironmentLoader::defaultEnvironment();
    const double environmentMs = elapsedMs(timer);

    std::printf("Thumbnail benchmark: %d iterations per mesh, median ms per thumbnail\n", iterations);
    std::printf("default environment build (once per process): %.1f ms\n", environmentMs);
    std::printf("%-22s %9s %9s %9s %9s %9s %9s\n", "mesh", "triangles", "assimp", "import",
                "render", "encode", "total");
    int failures = 0;
    bool first = true;
    for (const QString &path : meshes) {
        QList<double> assimpTimes, importTimes, renderTimes, encodeTimes;
        PreviewThumbnailRenderer::Output last;
        qsizetype triangles = 0;
        for (int i = 0; i < iterations + 1; ++i) {
            timer.restart();
            {
                Assimp::Importer importer;
                importer.ReadFile(QFile::encodeName(path).constData(),
                                  aiProcess_CalcTangentSpace | aiProcess_Triangulate
                                      | aiProcess_ValidateDataStructure);
            }
            const double assimpMs = elapsedMs(timer);

            timer.restart();
            const PreviewScene scene = MeshImporter::load(path);
            const double importMs = elapsedMs(timer);
            triangles = triangleCount(scene);

            timer.restart();
            last = PreviewThumbnailRenderer::render(scene);
            const double renderMs = elapsedMs(timer);
            if (first) {
                std::printf("first render in the process (surface, GL start-up): %.1f ms\n", renderMs);
                first = false;
            }

            double encodeMs = 0.0;
            if (!last.image.isNull()) {
                timer.restart();
                uint8_t *webp = nullptr;
                const size_t size = WebPEncodeRGBA(last.image.constBits(), last.image.width(),
                                                   last.image.height(),
                                                   int(last.image.bytesPerLine()), 85.0f, &webp);
                encodeMs = elapsedMs(timer);
                WebPFree(webp);
                if (size == 0)
                    ++failures;
            }
            // The first round warms caches (and Assimp's start-up) and is not counted.
            if (i == 0)
                continue;
            assimpTimes << assimpMs;
            importTimes << importMs;
            renderTimes << renderMs;
            encodeTimes << encodeMs;
        }
        const QString name = QFileInfo(path).fileName();
        if (last.image.isNull()) {
            ++failures;
            std::printf("%-22s failed: %s\n", qPrintable(name), qPrintable(last.error));
            continue;
        }
        const QString png = QDir(outputDir).filePath(QFileInfo(path).completeBaseName() + ".png");
        last.image.save(png);
        const double total = median(importTimes) + median(renderTimes) + median(encodeTimes);
        std::printf("%-22s %9lld %9.2f %9.2f %9.2f %9.2f %9.2f\n", qPrintable(name),
                    qint64(triangles), median(assimpTimes), median(importTimes),
                    median(renderTimes), median(encodeTimes), total);
    }
    std::printf("thumbnails written to %s\n", qPrintable(QDir(outputDir).absolutePath()));
    const int serviceFailures = benchmarkService(meshes, QDir::cleanPath(fixtures), serviceMeshes);
    return failures == 0 && serviceFailures == 0 ? 0 : 1;
}
