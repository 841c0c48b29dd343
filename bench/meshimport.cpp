// Preview import path: mesh import (OBJ and GLB), tangent generation, scene cache
// lookups and texture decoding. Prints one line per figure; medians of several runs.
#include "preview/MeshImporter.h"
#include "preview/PreviewSceneCache.h"
#include "preview/PreviewTangentGenerator.h"
#include "preview/PreviewTextureLoader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Builds a synthetic grid as OBJ, converts it to GLB with Assimp, then times each preview step on
// those files and prints the medians. The stages run in sequence and share data: the GLB import
// leaves its scene in a variable that the tangent and cache stages then use. Setup, import and
// comparison failures end the program with exit code 1. The timing helper sorts its samples and
// takes the one at index size / 2, the true middle for odd run counts, and needs at least one run.
double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A wavy grid of n x n quads with UVs and normals.
bool writeGrid(const QString &path, int n)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            out << "v " << x << ' ' << ((x * 7 + y * 3) % 5) * 0.1 << ' ' << y << '\n';
    // The cast to double comes before the division; integer division would turn every coordinate
    // below n into 0.
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            out << "vt " << double(x) / n << ' ' << double(y) / n << '\n';
    out << "vn 0 1 0\n";
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // OBJ indices start at 1, hence the + 1. With n = 300 the first quad has a = 1, b = 2,
            // d = 302 and c = 303. The corners are written a, d, c, b, which makes the face point
            // up along +Y, in agreement with the single shared normal.
            const int a = y * (n + 1) + x + 1;
            const int b = a + 1;
            const int c = a + n + 2;
            const int d = a + n + 1;
            out << "f " << a << '/' << a << "/1 " << d << '/' << d << "/1 " << c << '/' << c << "/1 " << b
                << '/' << b << "/1\n";
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const int n = 300;
    const QString obj = dir.filePath(QStringLiteral("grid.obj"));
    const QString glb = dir.filePath(QStringLiteral("grid.glb"));
    if (!writeGrid(obj, n)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(obj));
        return 1;
    }
    {
        Assimp::Importer importer;
        // The importer owns the scene, so it has to stay alive until the export is done. The
        // enclosing block frees both before any timing starts.
        const aiScene *scene = importer.ReadFile(obj.toUtf8().constData(), 0);
        Assimp::Exporter exporter;
        if (!scene || exporter.Export(scene, "glb2", glb.toUtf8().constData()) != AI_SUCCESS) {
            std::fprintf(stderr, "cannot export the GLB\n");
            return 1;
        }
    }

    // Computed from the grid, not counted in the imported scene: two triangles per quad, so
    // 180,000 for n = 300.
    const int triangles = n * n * 2;
    PreviewScene imported;
    // Each run overwrites the same variable, so after both measurements it holds the scene of the
    // last GLB import, which the later stages read.
    const double objMs = medianMs(5, [&] { imported = MeshImporter::load(obj); });
    const double glbMs = medianMs(5, [&] { imported = MeshImporter::load(glb); });
    if (!imported.error.isEmpty()) {
        std::fprintf(stderr, "import failed: %s\n", qPrintable(imported.error));
        return 1;
    }
    std::printf("import OBJ, %d triangles: %.1f ms\n", triangles, objMs);
    std::printf("import GLB, %d triangles: %.1f ms\n", triangles, glbMs);

    // Confined import (a warm worker process) against parsing in this process: the same
    // file, the two interleaved so that both see the same machine load.
    const QString chair = QStringLiteral(KOLVEX_SOURCE_DIR "/tests/preview/data/chair/chair.obj");
    PreviewScene inProcess;
    PreviewScene confined = MeshImporter::load(chair); // starts the worker pool
    // Times one import of each kind per round, using the median of a single run as a stopwatch. It
    // returns true only if both last results are free of errors and agree in mesh count and, for
    // the first mesh, in index values and vertex count; vertex contents are not compared.
    auto sideBySide = [&](const QString &path, int runs, double *inMs, double *confinedMs) {
        std::vector<double> in, out;
        for (int i = 0; i < runs; ++i) {
            in.push_back(medianMs(1, [&] { inProcess = MeshImporter::loadInProcess(path); }));
            out.push_back(medianMs(1, [&] { confined = MeshImporter::load(path); }));
        }
        // The two lists are sorted independently, so the reported medians may come from different
        // rounds.
        std::sort(in.begin(), in.end());
        std::sort(out.begin(), out.end());
        *inMs = in[in.size() / 2];
        *confinedMs = out[out.size() / 2];
        return inProcess.error.isEmpty() && confined.error.isEmpty()
            && inProcess.meshes.size() == confined.meshes.size()
            && inProcess.meshes.at(0).indices == confined.meshes.at(0).indices
            && inProcess.meshes.at(0).vertices.size() == confined.meshes.at(0).vertices.size();
    };
    double gridInMs = 0, gridConfinedMs = 0, chairInMs = 0, chairConfinedMs = 0;
    // The chair is measured only if the grid comparison succeeds, because || stops at the first
    // true operand.
    if (!sideBySide(obj, 9, &gridInMs, &gridConfinedMs) || !sideBySide(chair, 41, &chairInMs, &chairConfinedMs)) {
        std::fprintf(stderr, "confined import differs: %s\n", qPrintable(confined.error));
        return 1;
    }
    std::printf("import OBJ grid in process: %.1f ms, confined: %.1f ms (x%.2f)\n", gridInMs,
                gridConfinedMs, gridConfinedMs / gridInMs);
    std::printf("import chair OBJ in process: %.2f ms, confined: %.2f ms (+%.2f ms)\n", chairInMs,
                chairConfinedMs, chairConfinedMs - chairInMs);

    // Works on a copy, so that clearing the tangent source leaves the imported scene as it was for
    // the cache stage.
    PreviewMeshResource mesh = imported.meshes.at(0);
    mesh.tangentSource = PreviewTangentSource::None;
    bool generated = false;
    const double tangentMs = medianMs(5, [&] {
        // Every run starts from the same unprocessed mesh; the cost of this copy is part of the
        // measured time.
        PreviewMeshResource copy = mesh;
        generated = PreviewTangentGenerator::generate(copy);
    });
    std::printf("tangent generation, %lld vertices: %.1f ms%s\n", (long long)mesh.vertices.size(), tangentMs,
                generated ? "" : " (refused)");

    PreviewSceneCache cache(268435456);
    // One scene is shared by all the inserts, so the thousand keys do not need a thousand copies
    // of the geometry.
    const auto shared = std::make_shared<const PreviewScene>(imported);
    const int keys = 1000;
    for (int i = 0; i < keys; ++i)
        cache.insert(PreviewSceneCache::Key{QStringLiteral("/lib/m%1.obj").arg(i), 1, 1}, shared, 1000);
    const int lookups = 200000;
    // The modulo keeps each lookup on an inserted key; one run asks for each of the 1000 keys 200
    // times.
    const double findMs = medianMs(5, [&] {
        for (int i = 0; i < lookups; ++i)
            cache.find(PreviewSceneCache::Key{QStringLiteral("/lib/m%1.obj").arg(i % keys), 1, 1});
    });
    // Converts milliseconds per run to nanoseconds per lookup: 20 ms would give 20 * 1e6 / 200000
    // = 100 ns.
    std::printf("scene cache find (hit, key built each time): %.0f ns\n", findMs * 1e6 / lookups);
    std::printf("scene estimate of the imported grid: %.1f MiB\n",
                double(PreviewSceneCache::estimateBytes(imported)) / 1048576.0);

    QImage texture(2048, 2048, QImage::Format_RGBA8888);
    for (int y = 0; y < texture.height(); ++y) {
        uchar *line = texture.scanLine(y);
        // Counts bytes, not pixels: four per pixel, 8192 per row, so alpha varies as well.
        for (int x = 0; x < texture.width() * 4; ++x)
            line[x] = uchar((x * 31 + y * 17) & 0xff);
    }
    const QString png = dir.filePath(QStringLiteral("arm.png"));
    texture.save(png);
    PreviewTextureRef ref;
    ref.path = png;
    const double decodeMs = medianMs(5, [&] {
        // Made anew for each run but shared by its three channel decodes, so nothing kept in it
        // carries over to the next run.
        PreviewTextureLoader::Preparation preparation;
        for (int channel = 0; channel < 3; ++channel) {
            ref.channel = channel;
            // The cast relies on the numeric order of the enum: channels 0, 1 and 2 become values
            // 2, 3 and 4. Reordering the enum would change the request without a compile error.
            PreviewTextureLoader::decode(ref, PreviewTextureSemantic(2 + channel), preparation);
        }
    });
    std::printf("decode a 2048x2048 PNG and split 3 channels: %.1f ms\n", decodeMs);
    return 0;
}
