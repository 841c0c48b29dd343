// Thumbnail benchmark: imports each fixture mesh and a generated mesh of
// about 100,000 triangles, renders its thumbnail and encodes it as WebP, N
// times, and prints the median time of each step beside a bare Assimp import
// of the same file (the floor for the import step). The thumbnails are saved
// as PNG for a look by eye.
//
// Usage: kolvex_bench_thumbnail [iterations] [output folder]
// Needs an X server for GL (run it under xvfb-run -a).

#include "preview/MeshImporter.h"
#include "preview/PreviewEnvironmentLoader.h"
#include "preview/PreviewThumbnailRenderer.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <webp/encode.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextStream>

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

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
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
    return failures == 0 ? 0 : 1;
}
