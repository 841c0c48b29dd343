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
// Requests and results: the thread that made the store (the GUI thread). Loads: its pool.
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

    // The finished result for this path when it is in memory and the file has not
    // changed; the empty path gives the default environment.
    std::optional<Result> find(const QString &path);
    // Loads the path, or joins the load of the same file already under way, and calls
    // `done` on the store's thread when it ends, unless `receiver` is gone by then.
    void request(const QString &path, QObject *receiver, Done done);
    // Drops the receiver's requests; a load nobody waits for any more that has not
    // started does not run.
    void withdraw(QObject *receiver);
    // Stops loads and refuses new ones (called at exit); waits for the running ones.
    void shutdown();

    void setDecoder(Decoder decoder);
    // Loads that ran the decoder (not the ones read back from disk).
    int decodeCount() const { return m_decodeCount.load(); }
    // Loads read back from the disk cache.
    int diskHitCount() const { return m_diskHitCount.load(); }
    int memoryEntryCount() const { return int(m_entries.size()); }
    qint64 memoryBytes() const { return m_memoryBytes; }
    int pendingLoadCount() const { return int(m_pending.size()); }
    QString diskFolder() const { return m_diskFolder; }
    // The name a file's finished environment has in the disk folder, or empty for a
    // file that cannot be read.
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
    struct Entry
    {
        QString key;
        Result result;
        qint64 bytes = 0;
    };

    // path, size and modification time in nanoseconds, joined; for a file that
    // cannot be examined, the path alone.
    static QString keyOf(const QString &localPath, QByteArray *diskKey = nullptr);
    // Runs the pending load of the key on the pool.
    void start(const QString &key);
    Result load(const QString &localPath, const QByteArray &diskKey, const Decoder &decoder,
                bool *cancelled);
    void complete(const QString &key, const Result &result, bool cancelled);
    void remember(const QString &key, const Result &result);
    void pruneDisk();

    const QString m_diskFolder;
    const qint64 m_memoryBudget;
    Decoder m_decoder;
    QThreadPool m_pool;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_decodeCount{0};
    std::atomic<int> m_diskHitCount{0};
    QHash<QString, Pending> m_pending;
    // Most recently used first.
    QList<Entry> m_entries;
    qint64 m_memoryBytes = 0;
};
