#pragma once

#include "preview/PreviewEnvironmentData.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The lighting environments the preview viewports load from the user's image files.
// Decoding and prefiltering one takes seconds, so it runs on a pool of its own, once
// per file for every viewport of the process: requests for the same file while it
// loads share that one load. A file is known by its path, size and modification
// time, so a changed file loads again. Finished results stay in memory within a byte
// budget (the least recently used go first), and successful ones on disk in the cache
// folder, where a later start reads them back in milliseconds instead of
// prefiltering again; a damaged cache file is ignored and written anew.
//
// The thread that makes requests never examines the user's file itself: the file
// may lie on a share that stops answering, and a stat there would hold that thread
// (the window) until it answers. Every request looks at the file on a thread of
// the store's own first; `find` answers from memory alone.
//
// Requests and results: the thread that made the store (the GUI thread). Looking
// at the files and loading them: its pools.
class PreviewEnvironmentStore : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        // Null when the file could not be used.
        PreviewEnvironmentPointer environment;
        // Why, in the user's words; empty on success.
        QString error;
    };
    // Turns a local file into a result on a pool thread; decode() by default.
    using Decoder = std::function<Result(const QString &localPath)>;
    using Done = std::function<void(const Result &result)>;
    // Tells a file apart from its earlier versions: keyOf() by default.
    using FileKey = std::function<QString(const QString &localPath, QByteArray *diskKey)>;

    // 64 MiB holds about seven finished 2K environments.
    static constexpr qint64 DefaultMemoryBudget = qint64(64) << 20;
    // Results kept in memory at most, whatever their size (failures are small).
    static constexpr int MemoryEntryLimit = 64;
    // Finished environments kept on disk, the least recently used removed first.
    static constexpr int DiskEntryLimit = 8;
    // The source grid kept with a finished environment is reduced to this; the
    // renderers read only the prefiltered chain and the coefficients made from the
    // full grid.
    static constexpr int KeptGridWidth = 1024;
    static constexpr int KeptGridHeight = 512;

    // An empty disk folder keeps nothing on disk.
    explicit PreviewEnvironmentStore(const QString &diskFolder,
                                     qint64 memoryBudget = DefaultMemoryBudget,
                                     QObject *parent = nullptr);
    // Stops running loads at their next row and waits for them.
    ~PreviewEnvironmentStore() override;

    // path, size and modification time in nanoseconds, joined; for a file that
    // cannot be examined, the path alone. Examines the file: never on the GUI thread.
    static QString keyOf(const QString &localPath, QByteArray *diskKey = nullptr);

    // The store of every viewport of the process; its loads stop when the
    // application object goes.
    static PreviewEnvironmentStore &shared();
    // "<cache location>/environment/custom", or empty without a cache location.
    static QString defaultDiskFolder();

    // The local file a setting names: a "file:///" URL (in any case) gives its local file.
    static QString localPath(const QString &path);
    // Decodes a Radiance file (".hdr", any case) or any picture Qt reads; bounded
    // like the loader, and only regular files are opened.
    static Result decode(const QString &localPath);

    // The finished result this path had when it was last looked at, while it is in
    // memory; the empty path gives the default environment. The file is not looked
    // at (it may have changed since: request() finds out).
    std::optional<Result> find(const QString &path);
    // Looks at the file on a thread of the store's own, then answers from memory when
    // that version of it is there, or loads it (joining the load of the same file
    // already under way), and calls `done` on the store's thread when it ends, unless
    // `receiver` is gone by then.
    void request(const QString &path, QObject *receiver, Done done);
    // Drops the receiver's requests; a load nobody waits for any more that has not
    // started does not run.
    void withdraw(QObject *receiver);
    // Stops loads and refuses new ones (called at exit); waits for the running ones,
    // at most `waitMs` when it is not negative (then a thread held by a file system
    // that does not answer is left to it: the store must be kept).
    void shutdown(int waitMs = -1);

    void setDecoder(Decoder decoder);
    // Replaces keyOf (tests hold it as a share that stops answering would).
    void setFileKey(FileKey fileKey);
    // Loads that ran the decoder (not the ones read back from disk).
    int decodeCount() const { return m_decodeCount.load(); }
    // Loads read back from the disk cache.
    int diskHitCount() const { return m_diskHitCount.load(); }
    int memoryEntryCount() const { return int(m_entries.size()); }
    qint64 memoryBytes() const { return m_memoryBytes; }
    int pendingLoadCount() const { return int(m_pending.size()); }
    // Files being looked at before they are answered or loaded.
    int pendingLookCount() const { return int(m_looking.size()); }
    QString diskFolder() const { return m_diskFolder; }
    // The name a file's finished environment has in the disk folder, or empty for a
    // file that cannot be read. Examines the file.
    QString diskFileName(const QString &path) const;

    // Memory estimate of one result, used against the budget.
    static qint64 resultBytes(const Result &result);

private:
    struct Waiter
    {
        QPointer<QObject> receiver;
        Done done;
    };
    struct Pending
    {
        QString localPath;
        QByteArray diskKey;
        QList<Waiter> waiters;
        std::shared_ptr<std::atomic<bool>> abandoned;
    };
    // A file being looked at, by its local path.
    struct Looking
    {
        QList<Waiter> waiters;
        std::shared_ptr<std::atomic<bool>> abandoned;
    };
    struct Entry
    {
        QString key;
        QString localPath;
        Result result;
        qint64 bytes = 0;
    };

    // Looks at the file of the path on the look pool.
    void look(const QString &localPath);
    // The file's key is known: answered from memory, joined to its load, or loaded.
    void looked(const QString &localPath, const QString &key, const QByteArray &diskKey,
                bool cancelled);
    // Runs the pending load of the key on the pool.
    void start(const QString &key);
    Result load(const QString &localPath, const QByteArray &diskKey, const Decoder &decoder,
                bool *cancelled);
    void complete(const QString &key, const Result &result, bool cancelled);
    void remember(const QString &key, const QString &localPath, const Result &result);
    void pruneDisk();

    const QString m_diskFolder;
    const qint64 m_memoryBudget;
    Decoder m_decoder;
    FileKey m_fileKey;
    QThreadPool m_pool;
    // A look held by a share gone quiet keeps one thread; the others go on.
    QThreadPool m_lookPool;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_decodeCount{0};
    std::atomic<int> m_diskHitCount{0};
    QHash<QString, Looking> m_looking;
    QHash<QString, Pending> m_pending;
    // Most recently used first.
    QList<Entry> m_entries;
    qint64 m_memoryBytes = 0;
};
