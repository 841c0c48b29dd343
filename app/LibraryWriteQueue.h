#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class Database;

// The user's own edits of the library (a favourite, a tag, a removal, a
// folder): none may be dropped because another connection holds the write
// lock, as a scan's write does for seconds on a large library.
//
// An edit is tried at once on the GUI thread's connection, without waiting
// for a lock. When another connection holds it, the edit goes to a writer
// thread with a connection of its own that waits for the lock as long as it
// takes; every edit made meanwhile queues behind it, so they land in the
// order they were made. What became of an edit comes back on the GUI thread.
// Edits are written whole or tried again whole, so each must be one that can
// run twice (an insert-or-replace, a delete, a lookup before an insert).
//
// Each edit carries a record of itself (KeptEdits): quitting waits for the
// lock only so long, and the edits still waiting then are kept in the file
// of kept edits beside the library, for the next start to write. The writer
// is never waited for past that bound either: one held by a file system that
// stopped answering is left behind (abandoned()), its edit kept likewise.
//
// Lives on the GUI thread. finish(), or destroying it, writes what is still
// queued (within the bound) and keeps the rest.
class LibraryWriteQueue : public QObject
{
public:
    using Write = std::function<bool(Database &database, QString *error)>;
    using Done = std::function<void(bool saved, const QString &error)>;

    static constexpr std::chrono::milliseconds kFinalWriteBound{5000};
    // Past the bound, how long finish() still waits for a writer inside an
    // attempt before leaving it.
    static constexpr std::chrono::milliseconds kAttemptGrace{1500};

    explicit LibraryWriteQueue(Database &guiConnection, QObject *parent = nullptr);
    ~LibraryWriteQueue() override;
    LibraryWriteQueue(const LibraryWriteQueue &) = delete;
    LibraryWriteQueue &operator=(const LibraryWriteQueue &) = delete;

    // `done` runs on the GUI thread once the edit was written or failed for
    // a reason other than the lock: at once (inside this call) when the lock
    // was free. True when it ran at once, false when the edit waits.
    // `record` describes the edit for the file of kept edits; an empty one
    // is not kept.
    bool submit(Write write, Done done = {}, QJsonObject record = {});
    // Edits waiting for the lock.
    int waiting() const { return m_waiting; }

    // Where edits that could not be written at quit are kept (empty: kept
    // nowhere). Set before anything is submitted.
    void setKeptEditsPath(const QString &path) { m_keptPath = path; }
    QString keptEditsPath() const { return m_keptPath; }
    // The kept edits were read and are being written again through this
    // queue: at quit the file holds exactly what is still unwritten, and is
    // removed when nothing is.
    void adoptKeptEdits() { m_adopted = true; }
    // The adopted edits were all tried: the file now holds only `later`, the
    // ones that could not be written yet (a full disk, the lock), and goes
    // when there are none, unless quitting has kept newer ones in it.
    // `unchanged`: `later` is what the file holds already. Until quitting,
    // an edit of this run that is written drops the kept ones it makes moot.
    void settleKeptEdits(const QList<QJsonObject> &later = {}, bool unchanged = false);
    void forgetKeptEdits() { settleKeptEdits(); }

    // Writes what is queued, waiting for the lock at most kFinalWriteBound
    // from the first call, keeps what is left in the file of kept edits, and
    // ends the writer thread (quitting). What became of those edits is no
    // longer reported. False when an edit could be neither written nor kept
    // (`lost` then says why).
    bool finish(QString *lost = nullptr);
    // The writer did not come back within the bound and was left running.
    bool abandoned() const { return m_abandoned; }

private:
    struct State;
    static void run(const std::shared_ptr<State> &state);
    bool keep(const QList<QJsonObject> &records, QString *lost);
    // An edit of this run was written: kept edits it makes moot go.
    void written(const QJsonObject &record);

    Database &m_gui;
    int m_waiting = 0; // GUI thread only
    QString m_keptPath;
    bool m_adopted = false;
    QList<QJsonObject> m_keptRecords; // what the file of kept edits holds once written
    bool m_finished = false;
    bool m_abandoned = false;
    std::shared_ptr<State> m_state;
};
