#include "app/InstallCheck.h"

#include "preview/MeshImportWorker.h"
#include "preview/MeshImportWorkerPool.h"
#include "preview/MeshImporter.h"

#include <QFileInfo>
#include <QTextStream>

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
    out.flush();
    const PreviewScene scene = MeshImporter::load(QFileInfo(meshFile).absoluteFilePath());
    if (!scene.error.isEmpty() || !scene.isDrawable()) {
        err << "Import failed: "
            << (scene.error.isEmpty() ? QStringLiteral("the scene has nothing to draw.") : scene.error)
            << '\n';
        return 1;
    }
    qsizetype vertices = 0;
    for (const PreviewMeshResource &mesh : scene.meshes)
        vertices += mesh.vertices.size();
    out << "Imported: " << scene.meshes.size() << " meshes, " << scene.instances.size()
        << " placements, " << vertices << " vertices\n";
    return 0;
}
