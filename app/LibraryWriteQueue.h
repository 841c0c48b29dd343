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
// Each edit carries a record of itself (KeptEdits). An edit that has to
// wait is appended to the file of kept edits before it waits, and its line
// goes only once the edit is in the library (or the library refuses it for
// good): whatever ends the process meanwhile (a quit, a second signal, a
// kill, the display going), the next start writes it. Quitting waits for the
// lock only so long; the writer is never waited for past that bound either:
// one held by a file system that stopped answering is left behind
// (abandoned()), its edit's line kept likewise.
//
// Lives on the GUI thread. finish(), or destroying it, writes what is still
// queued (within the bound); the rest stays kept.
class LibraryWriteQueue : public QObject
{
public:
    using Write = std::function<bool(Database &database, QString *error)>;
    using Done = std::function<void(bool saved, const QString &error)>;

    static constexpr std::chrono::milliseconds kFinalWriteBound{5000};
    // Past the bound, how long finish() still waits for a writer inside an
    // attempt before leaving it.
    static constexpr std::chrono::milliseconds kAttemptGrace{1500};

    // Whether the edit's record is to be appended to the file of kept edits
    // should it wait, or is there already (an edit a run before kept).
    enum class Line { Append, InFile };

    // What quitting left: edits waiting for the next start (the file's
    // lines), and those neither written nor kept.
    struct Quit
    {
        int written = 0;      // written while quitting waited
        int kept = 0;         // lines the file of kept edits holds
        QString keptError;    // the last failure of one of them: the lock, a full disk
        QString heldBy;       // who held the write lock when it was last met
        QList<QJsonObject> lost;
        QString lostError;    // why the lost ones could not be kept
    };

    explicit LibraryWriteQueue(Database &guiConnection, QObject *parent = nullptr);
    ~LibraryWriteQueue() override;
    LibraryWriteQueue(const LibraryWriteQueue &) = delete;
    LibraryWriteQueue &operator=(const LibraryWriteQueue &) = delete;

    // `done` runs on the GUI thread once the edit was written or failed for
    // a reason other than the lock: at once (inside this call) when the lock
    // was free. True when it ran at once, false when the edit waits.
    // `record` describes the edit for the file of kept edits; an empty one
    // is not kept.
    bool submit(Write write, Done done = {}, QJsonObject record = {}, Line line = Line::Append);
    // Edits waiting for the lock.
    int waiting() const { return m_waiting; }

    // Where edits that wait are kept (empty: kept nowhere). Set before
    // anything is submitted.
    void setKeptEditsPath(const QString &path) { m_keptPath = path; }
    QString keptEditsPath() const { return m_keptPath; }
    // Told on the GUI thread when an edit could not be written and is kept
    // for the next start (`kept`), or had to wait and could not be kept
    // (`kept` false: it lives only in memory until written), with why.
    using KeptHandler = std::function<void(const QJsonObject &record, bool kept,
                                           const QString &error)>;
    void setKeptHandler(KeptHandler handler) { m_keptHandler = std::move(handler); }

    // Writes what is queued, waiting for the lock at most kFinalWriteBound
    // from the first call, and ends the writer thread (quitting). What became
    // of those edits is no longer reported through their `done`; quit() says
    // it. False when an edit could be neither written nor kept (`lost` then
    // says why).
    bool finish(QString *lost = nullptr);
    const Quit &quit() const { return m_quit; }
    // The writer did not come back within the bound and was left running.
    bool abandoned() const { return m_abandoned; }

private:
    struct State;
    struct Pending
    {
        QJsonObject record;
        bool kept = false;      // its line is in the file
        bool ofThisRun = false; // not one a run before kept
    };
    static void run(const std::shared_ptr<State> &state);
    // Outcomes the writer left, on the GUI thread; `report`: their `done` runs.
    void drain(bool report);
    // An edit's end: its line goes when it is written or can never be.
    void settle(const QJsonObject &record, bool kept, bool saved, const QString &error);
    bool append(const QJsonObject &record, QString *error);

    Database &m_gui;
    int m_waiting = 0; // GUI thread only
    QString m_keptPath;
    KeptHandler m_keptHandler;
    // Submitted and not yet settled, in the order made.
    QList<Pending> m_pending;
    bool m_finished = false;
    bool m_abandoned = false;
    Quit m_quit;
    std::shared_ptr<State> m_state;
};
