#pragma once

#include "preview/MeshImportLimits.h"
#include "preview/PreviewScene.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <sys/types.h>

// Runs mesh imports in confined worker processes (MeshImportWorker) and keeps a few of
// them warm, so that the common import pays no process start. A worker that crashes, is
// killed by its caps or overruns the clock ends that one import with "Unable to import
// mesh file: …" and is replaced by a fresh one. The scene comes back as plain bytes that
// are checked before use. One process-wide instance; import() may be called from any
// number of threads at once, each call owning one worker while it runs.
class MeshImportWorkerPool
{
public:
    static MeshImportWorkerPool &instance();
    ~MeshImportWorkerPool();

    enum class Reading { Whole, Materials };

    // `absolutePath` names an existing regular file with an accepted extension.
    // Materials: only what MeshImporter::loadMaterialsInProcess reads.
    PreviewScene import(const QString &absolutePath, Reading reading = Reading::Whole);

    // Starts one worker to wait for the first import, unless one already waits, so that
    // its process start overlaps whatever the caller does before its first import.
    void prestart();

    // Workers started with other limits are retired as they come back.
    void setLimits(const MeshImportLimits &limits);
    MeshImportLimits limits() const;

    // Process ids of the workers that have taken a request and not answered yet (for tests).
    QList<qint64> busyWorkerIds() const;

    // The worker program: beside the running executable, else under the install's libexec
    // folder relative to it, else where the build made it.
    static QString workerExecutable();

    // Warm workers kept waiting for requests; the thumbnail service and the viewport
    // import up to six meshes at once.
    static constexpr int maxIdleWorkers = 6;
    // A worker retires after this many imports, returning whatever its heap kept.
    static constexpr int maxImportsPerWorker = 100;

private:
    struct Worker
    {
        pid_t pid = -1;
        int socket = -1;
        MeshImportLimits limits;
        int imports = 0;
    };

    MeshImportWorkerPool();
    bool spawn(Worker &worker, const MeshImportLimits &limits) const;
    static void retire(Worker &worker);
    Worker take(const MeshImportLimits &limits);
    void giveBack(Worker worker);
    void keepWarm();

    mutable QMutex m_mutex;
    MeshImportLimits m_limits;
    QList<Worker> m_idle;
    QList<qint64> m_busy;
};
