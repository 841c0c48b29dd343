/*
 * Tries one mesh import and reports it as text and an exit code. run() first needs a worker
 * executable, then lets refusal() turn down paths that cannot be a mesh, and only then loads the
 * scene. The first step that fails decides the code.
 */
#include "app/InstallCheck.h"

#include "preview/MeshImportWorker.h"
#include "preview/MeshImportWorkerPool.h"
#include "preview/MeshImporter.h"

#include <QFileInfo>
#include <QTextStream>

namespace {

// "1 mesh", "2 meshes".
QString counted(qsizetype count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// Why the named file cannot be a mesh to import, before any importer sees it;
// empty when it may be one.
QString refusal(const QFileInfo &info)
{
    // Existence comes first: a missing path also fails isFile() and would get the wrong reason.
    if (!info.exists())
        return QStringLiteral("no such file.");
    if (info.isDir())
        return QStringLiteral("a folder, not a mesh file.");
    if (!info.isFile())
        return QStringLiteral("not a regular file.");
    if (!info.isReadable())
        return QStringLiteral("the file cannot be read.");
    return {};
}

} // namespace

int InstallCheck::run(const QString &meshFile)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString worker = MeshImportWorkerPool::workerExecutable();
    if (worker.isEmpty()) {
        err << "Import worker: not found (" << MeshImportWorker::executableName
            << ")\n";
        return 2;
    }
    out << "Import worker: " << worker << '\n';
    // `err` is destroyed before `out`, so without this flush a failure message would appear ahead
    // of the worker line.
    out.flush();
    // Every failure names the file, as given on the command line.
    const QFileInfo info(meshFile);
    if (const QString why = refusal(info); !why.isEmpty()) {
        err << "Import failed: " << meshFile << ": " << why << '\n';
        return 1;
    }
    const PreviewScene scene = MeshImporter::load(info.absoluteFilePath());
    if (!scene.error.isEmpty() || !scene.isDrawable()) {
        err << "Import failed: " << meshFile << ": "
            << (scene.error.isEmpty() ? QStringLiteral("the scene has nothing to draw.") : scene.error)
            << '\n';
        return 1;
    }
    // Counts each mesh once, however often it is placed: one mesh of 8 vertices placed 3 times
    // gives "1 mesh, 3 placements, 8 vertices".
    qsizetype vertices = 0;
    for (const PreviewMeshResource &mesh : scene.meshes)
        vertices += mesh.vertices.size();
    out << "Imported: " << counted(scene.meshes.size(), "mesh", "meshes") << ", "
        << counted(scene.instances.size(), "placement", "placements") << ", "
        << counted(vertices, "vertex", "vertices") << '\n';
    return 0;
}
