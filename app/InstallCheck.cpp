#include "app/InstallCheck.h"

#include "preview/MeshImportWorker.h"
#include "preview/MeshImportWorkerPool.h"
#include "preview/MeshImporter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <cstring>

bool InstallCheck::requested(int argc, char **argv)
{
    return argc >= 2 && std::strcmp(argv[1], argument) == 0;
}

int InstallCheck::run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        err << "Usage: " << QFileInfo(arguments.constFirst()).fileName() << ' ' << argument
            << " MESH_FILE\n";
        return 2;
    }
    const QString worker = MeshImportWorkerPool::workerExecutable();
    if (worker.isEmpty()) {
        err << "Import worker: not found (" << MeshImportWorker::executableName
            << ")\n";
        return 2;
    }
    out << "Import worker: " << worker << '\n';
    out.flush();
    const PreviewScene scene = MeshImporter::load(QFileInfo(arguments.at(2)).absoluteFilePath());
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
