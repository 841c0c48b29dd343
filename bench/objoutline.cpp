// The materials of an OBJ with many runs of faces, as a send to Blender reads
// them (MeshImporter::loadMaterialsInProcess, through the outline), against
// its whole import and against reading its bytes alone (the floor of any
// reading). Usage: kolvex_bench_objoutline [runs] [materials]; defaults
// 38,000 runs over 3 materials, about 40 MB. Checks that both readings use
// the same materials; prints medians of three runs.
#include "preview/MeshImporter.h"
#include "preview/ObjMaterialOutline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Generates an OBJ text in memory, writes it with a small material library to a temporary folder,
// and times three ways of reading it back: raw bytes, materials only and full import. The scenes
// left by the last run of the two import timings are then compared by the names of the materials
// their instances use. That comparison decides the exit code, while the timings are only printed.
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

// Each run is a usemtl line followed by 24 triangles, and the material names cycle: with 3
// materials, run 4 uses M1. Every vertex gets its own vt and vn line, but faces refer only to the
// first of each.
QByteArray manyRuns(int runs, int materials)
{
    QByteArray text = "mtllib m.mtl\n";
    constexpr int vertices = 2000;
    for (int v = 0; v < vertices; ++v)
        text += "v " + QByteArray::number(v % 97) + ".125 " + QByteArray::number(v / 97)
                + ".5 0.25\nvt 0.5 0.5\nvn 0 0 1\n";
    for (int run = 0; run < runs; ++run) {
        text += "usemtl M" + QByteArray::number(run % materials) + "\n";
        for (int face = 0; face < 24; ++face) {
            // The modulo keeps a between 1 and 1997, so a + 2 is at most 1999 and stays within the
            // 2000 vertices.
            const int a = (run * 7 + face) % (vertices - 3) + 1;
            text += "f " + QByteArray::number(a) + "/1/1 " + QByteArray::number(a + 1) + "/1/1 "
                    + QByteArray::number(a + 2) + "/1/1\n";
        }
    }
    return text;
}

// Follows instance to mesh to material, so a material that no instance uses is left out. Being a
// set of names, the result ignores order, repeats and differing material indices between two
// scenes.
QSet<QString> usedMaterials(const PreviewScene &scene)
{
    QSet<QString> used;
    for (const PreviewMeshInstance &instance : scene.instances)
        used.insert(scene.materials.at(scene.meshes.at(instance.meshIndex).materialIndex).name);
    return used;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1; the default applies only when the
    // argument is absent.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 38000;
    const int materials = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    QTemporaryDir folder;
    const QString mesh = folder.filePath(QStringLiteral("runs.obj"));
    QFile file(mesh);
    const QByteArray text = manyRuns(runs, materials);
    QFile library(folder.filePath(QStringLiteral("m.mtl")));
    // The library defines M0 only; the other names appear just in the usemtl lines.
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size()
        || !library.open(QIODevice::WriteOnly) || library.write("newmtl M0\nKd 1 0 0\n") < 0) {
        std::fprintf(stderr, "could not write the OBJ\n");
        return 1;
    }
    // Closing flushes the buffered data, so it has to happen before the timed reads open the files
    // by path.
    file.close();
    library.close();

    // Parsed from the text in memory and outside the timings, only to report the number of kept
    // statements; -1 is printed if there is no outline.
    const std::optional<ObjMaterialOutline> outline = ObjMaterialOutline::fromText(text);
    PreviewScene whole;
    PreviewScene outlined;
    const double floorMs = medianMs(3, [&] {
        QFile read(mesh);
        if (read.open(QIODevice::ReadOnly))
            read.readAll();
    });
    const double outlineMs = medianMs(3, [&] { outlined = MeshImporter::loadMaterialsInProcess(mesh); });
    const double wholeMs = medianMs(3, [&] { whole = MeshImporter::loadInProcess(mesh); });
    // Both scenes must be drawable before their names are compared, so two failed imports cannot
    // count as equal.
    const bool same = whole.isDrawable() && outlined.isDrawable()
                      && usedMaterials(whole) == usedMaterials(outlined);
    std::printf("OBJ of %d runs over %d materials, %.1f MB; outline keeps %lld statements\n", runs,
                materials, double(text.size()) / 1e6,
                outline ? static_cast<long long>(outline->keptStatements) : -1LL);
    std::printf("read the bytes (floor): %.1f ms\n", floorMs);
    // The lower bound of 0.001 ms prevents a division by zero. An outline of 60 ms over a floor of
    // 20 ms prints 3.0x.
    std::printf("materials through the outline: %.1f ms (%.1fx the floor)\n", outlineMs,
                outlineMs / std::max(floorMs, 0.001));
    std::printf("whole import: %.1f ms (%.1fx the outline)\n", wholeMs,
                wholeMs / std::max(outlineMs, 0.001));
    std::printf("same materials used: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
