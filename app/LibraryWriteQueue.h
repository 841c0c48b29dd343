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
// goes only once that edit itself is in the library (or the library refuses
// it for good), with the lines of older edits it makes moot, never a newer
// one's: whatever ends the process meanwhile (a quit, a second signal, a
// kill, the display going), the next start writes what is left, in order.
// Lines leave in one rewrite of the file once the writer has nothing left to
// write, on the writer's thread: the window's thread never waits for the
// disk. Edits kept by the last run are written on the writer's thread too.
// Quitting waits for the lock only so long; the writer is never waited for
// past that bound either: one held by a file system that stopped answering
// is left behind (abandoned()), its edit's line kept likewise.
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

    // Where the edit's record stands: a new edit's is appended to the file of
    // kept edits should it wait (Append); one a run before kept is in the
    // file (InFile), or could not be put back in it (Again: appended as it
    // is sent). Kept edits are sent to the writer at once.
    enum class Line { Append, InFile, Again };

    // What became of the edit whose `done` runs: refused by the library for
    // good (its line is gone), or not written but kept for the next start.
    struct Fate
    {
        bool refused = false;
        bool kept = false;
    };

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
    // Edits on the writer's thread (waiting for the lock, or kept by the
    // last run), not yet written or failed.
    int waiting() const { return m_waiting; }
    // Read inside an edit's `done`.
    const Fate &fate() const { return m_fate; }
    // Nothing waits: no edit, and no line to take out of the file.
    bool idle() const;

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
        quint64 order = 0;
        QJsonObject record;
        bool kept = false;      // its line is in the file
        bool ofThisRun = false; // not one a run before kept
    };
    static void run(const std::shared_ptr<State> &state);
    // Takes the lines of settled edits out of the file in one rewrite.
    static void takeOutSettled(State &state);
    State &state();
    void startWriter();
    // Outcomes the writer left, on the GUI thread; `report`: their `done` runs.
    void drain(bool report);
    // An edit's end: its line goes when it is written or can never be.
    void settle(const QJsonObject &record, quint64 order, bool kept, bool saved, bool refused,
                const QString &error);
    bool append(const QJsonObject &record, quint64 order, QString *error);

    Database &m_gui;
    int m_waiting = 0; // GUI thread only
    quint64 m_made = 0; // edits submitted, for their order
    Fate m_fate;
    QString m_keptPath;
    KeptHandler m_keptHandler;
    // Submitted and not yet settled, in the order made.
    QList<Pending> m_pending;
    bool m_finished = false;
    bool m_abandoned = false;
    Quit m_quit;
    std::shared_ptr<State> m_state;
};
