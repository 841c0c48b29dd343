// Thumbnail service end to end: M distinct meshes (copies in a temporary tree)
// submitted at once through the import pool (4 threads) and the render pool
// (1 thread) with the real offscreen renderer, then again with every thumbnail
// already in the disk cache. Usage: kolvex_bench_thumbnailservice [M]
// Needs an X server for real pixels (run under xvfb-run -a).
#include "preview/PreviewSceneCache.h"
#include "preview/PreviewThumbnailCache.h"
#include "preview/PreviewThumbnailRenderer.h"
#include "preview/PreviewThumbnailService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

using Service = PreviewThumbnailService;

// A wavy grid of n x n quads with UVs and normals: a few thousand triangles,
// about the size of a typical library prop.
bool writeGrid(const QString &path, int n)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            out << "v " << x << ' ' << ((x * 7 + y * 3) % 5) * 0.1 << ' ' << y << '\n';
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            out << "vt " << double(x) / n << ' ' << double(y) / n << '\n';
    out << "vn 0 1 0\n";
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x + 1;
            const int b = a + 1;
            const int c = a + n + 2;
            const int d = a + n + 1;
            out << "f " << a << '/' << a << "/1 " << d << '/' << d << "/1 " << c << '/' << c
                << "/1 " << b << '/' << b << "/1\n";
        }
    }
    return true;
}

IndexedFile texture(const QString &path, const QString &channel)
{
    IndexedFile file;
    file.path = path;
    file.name = QFileInfo(path).fileName();
    file.type = QStringLiteral("Texture");
    file.channel = channel;
    file.size = QFileInfo(path).size();
    return file;
}

// The application's render function: render, then store under the key the
// import job worked out.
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

struct Pass
{
    double seconds = 0;
    int succeeded = 0;
    QString firstError;
    Service::Stats stats;
};

Pass runPass(PreviewSceneCache &sceneCache, const QStringList &meshes,
             const QList<QList<IndexedFile>> &files)
{
    Pass pass;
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
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    pass.seconds = double(timer.nsecsElapsed()) / 1e9;
    pass.stats = service.stats();
    return pass;
}

void print(const char *label, const Pass &pass, qsizetype count)
{
    std::printf("%s: %lld meshes in %.2f s = %.1f thumbnails/s (succeeded %d, cache hits %llu, "
                "max parallel imports %d)\n",
                label, (long long)count, pass.seconds, double(count) / pass.seconds,
                pass.succeeded, (unsigned long long)pass.stats.cacheHits,
                pass.stats.maxActiveImports);
    if (!pass.firstError.isEmpty())
        std::printf("  first failure: %s\n", qPrintable(pass.firstError));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kolvex.thumbnail.debug=false"));
    const int count = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 32;

    // Keep the benchmark's thumbnails out of the real cache folder.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CACHE_HOME");
    QStandardPaths::setTestModeEnabled(true);

    QTemporaryDir library;
    const QString source = library.filePath(QStringLiteral("source.obj"));
    const int n = 40;
    if (!writeGrid(source, n)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    QImage colour(512, 512, QImage::Format_RGB32);
    for (int y = 0; y < colour.height(); ++y)
        for (int x = 0; x < colour.width(); ++x)
            colour.setPixel(x, y, qRgb((x * 3) & 0xff, (y * 5) & 0xff, ((x ^ y) * 2) & 0xff));
    QImage normal(512, 512, QImage::Format_RGB32);
    normal.fill(qRgb(128, 128, 255));

    QStringList meshes;
    QList<QList<IndexedFile>> files;
    for (int i = 0; i < count; ++i) {
        const QString folder = library.filePath(QStringLiteral("asset%1").arg(i));
        QDir().mkpath(folder);
        const QString mesh = folder + QStringLiteral("/prop%1.obj").arg(i);
        const QString colourPath = folder + QStringLiteral("/prop%1_color.png").arg(i);
        const QString normalPath = folder + QStringLiteral("/prop%1_normal.png").arg(i);
        if (!QFile::copy(source, mesh) || !colour.save(colourPath) || !normal.save(normalPath)) {
            std::fprintf(stderr, "cannot write the asset tree\n");
            return 1;
        }
        meshes << mesh;
        files << QList<IndexedFile>{texture(colourPath, QStringLiteral("Base Color")),
                                    texture(normalPath, QStringLiteral("Normal"))};
    }

    std::printf("%d distinct meshes, %d triangles each, base colour and normal map 512x512\n",
                count, n * n * 2);
    PreviewSceneCache sceneCache(268435456);
    const Pass cold = runPass(sceneCache, meshes, files);
    print("render (import, bind, render, WebP store)", cold, meshes.size());
    if (cold.succeeded != count)
        return 1;
    const Pass cached = runPass(sceneCache, meshes, files);
    print("disk cache hit, scenes in the scene cache (no import)", cached, meshes.size());
    PreviewSceneCache freshCache(268435456);
    const Pass fresh = runPass(freshCache, meshes, files);
    print("disk cache hit, empty scene cache (import and bind, no render)", fresh, meshes.size());
    return 0;
}
