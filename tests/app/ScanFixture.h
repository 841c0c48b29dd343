#pragma once

// Helpers for the scan pipeline tests: waiting for the pipeline to settle
// and collecting its "Rescan" trace lines.

#include "LogCapture.h"
#include "app/AppController.h"

#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

namespace ScanFixture {

// Waits for the current pipeline operation (scanning true now) to end.
inline bool waitScanEnd(AppController &controller, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&] { return !controller.scanning(); }, timeoutMs);
}

// The pipeline, the library reloads and the follow-up queue all done.
inline bool waitSettled(AppController &controller, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&] {
        return !controller.scanning() && !controller.libraryLoading()
               && !controller.taxonomyMaintenanceRunning()
               && controller.rescanFollowUpQueue().isEmpty();
    }, timeoutMs);
}

inline qint64 folderIdFor(const QString &path)
{
    Database database(AppController::databasePath());
    if (!database.open())
        return 0;
    for (const Database::FolderEntry &folder : database.folders()) {
        if (folder.second == QDir::cleanPath(path))
            return folder.first;
    }
    return 0;
}

} // namespace ScanFixture

// Holds the controller's workers of the chosen kinds ("bootstrap", "scan",
// "postScan") at their start until released: the test sees the controller
// and the window while that work runs. Declare it before the controller and
// release it before the controller goes (its workers are joined then).
class WorkerHold
{
public:
    explicit WorkerHold(QStringList kinds) : m_kinds(std::move(kinds)) {}
    ~WorkerHold() { release(1000); }

    AppController::WorkerGate gate()
    {
        return [this](const QString &kind) {
            if (!m_kinds.contains(kind))
                return;
            ++m_arrived;
            // Bounded, so a failing test cannot hang the suite.
            m_permits.tryAcquire(1, 30000);
        };
    }
    // Workers that reached the gate so far (held or let through).
    int arrived() const { return m_arrived.load(); }
    void release(int count = 1) { m_permits.release(count); }

private:
    QStringList m_kinds;
    QSemaphore m_permits;
    std::atomic<int> m_arrived{0};
};

// Collects the scan pipeline's trace lines logged while it lives.
class RescanCapture : public LogCapture
{
public:
    RescanCapture() : LogCapture(QStringLiteral("Rescan")) {}
};
