#pragma once

#include "online/OnlineAssetFile.h"
#include "online/OnlineAssetVariant.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

// The download queue of online asset variants, shown as a list model (one
// row per task of this run). Providers hand it a variant; it fetches the
// variant's files one after another over HTTPS, each into "<target>.part",
// checks status, length and MD5, then renames the ".part" file over the
// target. At most one task downloads at a time.
//
// An archive variant's ZIP is extracted into the output folder and removed.
// A finished task writes a manifest into its folder ("manifest-<identity>.json")
// and records the folder in the download index "online-downloads.json" in the
// application data folder; isDownloaded() answers from both.
//
// GUI thread only. Whole-file MD5 checks and extraction run on a worker
// thread; their results come back queued and are dropped when the task has
// ended in the meantime, so a variant whose files are already on disk
// completes after enqueue() returns, not inside it. isDownloaded() never
// hashes on the GUI thread: a file whose size and time still match the
// manifest's stamp counts as intact, any other is verified on a worker and
// reads as not downloaded until then (stateChanged() follows when it turns
// out intact).
class DownloadManager : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        TaskIdRole = Qt::UserRole + 1, // 257
        AssetIdRole,
        ProviderIdRole,
        IdentityRole,
        LabelRole,
        StateRole,
        ProgressRole, // 263
        ErrorRole,
        OutputPathRole,
    };

    struct Task
    {
        int taskId = 0;
        OnlineAssetVariant variant;
        QString label;
        QString outputPath;
        QString state; // "queued", "downloading", "completed", "failed", "cancelled"
        QString error;
        double progress = 0.0;
        qint64 totalBytes = 0;
        qint64 completedBytes = 0;
        int fileIndex = 0;
        QFile *taskFile = nullptr;        // open ".part" file, child of the manager
        QNetworkReply *taskReply = nullptr; // running transfer, not owned
        QString tempPath;
        qint64 bytesWritten = 0;
        bool writeFailed = false;
        QStringList extractedFiles; // over all of the task's archives
        bool archiveDeleted = false;
        QStringList deletedArchives; // relative paths of archives extracted and removed

        // Ended since it last started: a second end is ignored.
        bool ended = false;
        // Grows whenever the task starts or ends, so a worker result that
        // arrives for an earlier run of the task is recognised and dropped.
        quint64 generation = 0;
        std::shared_ptr<std::atomic_bool> workCancelled;
        // Set by a reply signal handler that must end the task: the end runs
        // on the next event loop turn, because aborting a reply inside its
        // own signals upsets Qt.
        QString pendingFailure;
    };

    // Free bytes on the volume holding path (walking up to an existing
    // folder), or -1 when unknown.
    using FreeSpaceProbe = std::function<qint64(const QString &path)>;
    // Creates the ".part" file object (not opened); a seam for tests.
    using PartFileFactory = std::function<QFile *(const QString &path, QObject *parent)>;

    static constexpr int defaultIdleTimeoutMs = 120000;
    // Room kept free beyond a file's size on the volume it is written to.
    static constexpr qint64 freeSpaceReserveBytes = 256LL * 1024 * 1024;

    explicit DownloadManager(QObject *parent = nullptr);
    ~DownloadManager() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString downloadRootPath() const { return downloadRoot; }
    void setDownloadRoot(const QString &path);

    // 0 when the variant is already downloaded; else the id of the queued or
    // downloading task standing for it, or of a new task.
    int enqueue(const OnlineAssetVariant &variant, const QString &label);
    Q_INVOKABLE void cancel(int taskId);
    Q_INVOKABLE void retry(int taskId);

    // Where a file of a task lands: folder + "/" + relativePath, or empty
    // text when the relative path is empty, absolute, starts with a drive
    // letter or has an empty, "." or ".." segment. Colons become "_".
    QString finalPath(const QString &folder, const QString &relativePath) const;
    // The primary file, then the dependencies; files without URL and repeats
    // of a URL or path are left out.
    QList<OnlineAssetFile> filesFor(const OnlineAssetVariant &variant) const;
    Task *taskById(int taskId);
    const Task *taskById(int taskId) const;

    bool isDownloaded(const QString &assetId, const QString &identity,
                      const QString &providerId) const;
    QString downloadedPath(const QString &assetId, const QString &identity,
                           const QString &providerId) const;

    static QString providerIdOf(const OnlineAssetVariant &variant);
    static QString downloadKey(const OnlineAssetVariant &variant);
    static QString legacyDownloadKey(const OnlineAssetVariant &variant);

    // Seams and bounds, adjustable so tests run them quickly.
    void setIdleTimeout(int milliseconds);
    void setFreeSpaceProbe(FreeSpaceProbe probe);
    void setPartFileFactory(PartFileFactory factory);
    // Free space as the archive extractor sees it (tests: none at all).
    void setExtractionFreeSpaceProbe(FreeSpaceProbe probe);
    static qint64 freeSpaceAt(const QString &path);

signals:
    void taskCompleted(int taskId, const QString &assetId, const QString &outputPath);
    void taskUpdated(const QString &assetId, const QString &identity, const QString &state,
                     double progress);
    void stateChanged();

private:
    void loadState();
    void saveState() const;

    void startNext();
    void startFile(Task &task);
    void finishTask(Task &task, bool success, const QString &error);
    void fileInPlace(Task &task, const OnlineAssetFile &file, const QString &target);
    void beginTransfer(Task &task, const OnlineAssetFile &file, const QString &target);
    void detachReply(Task &task);
    void failTransfer(Task &task, const QString &error);
    bool hasRoomFor(const QString &path, qint64 bytes) const;
    void announce(Task &task, const QList<int> &roles = {});
    int rowOf(const Task &task) const;

    // Transfer steps, connected per reply; they find their task by id.
    void downloadTimeoutHandler(int taskId, QNetworkReply *reply);
    void downloadDataHandler(int taskId, QNetworkReply *reply, const OnlineAssetFile &file);
    void downloadProgressHandler(int taskId, qint64 received, qint64 total);
    void downloadFinishedHandler(int taskId, QNetworkReply *reply, const OnlineAssetFile &file,
                                 const QString &target);
    void verifiedPartFile(Task &task, const OnlineAssetFile &file, const QString &target);

    // Runs work on a worker thread; done runs later on the GUI thread with
    // its result, only while the task is still in the same run.
    void runForTask(Task &task, std::function<QVariant(const std::atomic_bool &cancelled)> work,
                    std::function<void(Task &, const QVariant &)> done);
    void extractArchive(Task &task, const OnlineAssetFile &file, const QString &archivePath);
    void fileDone(Task &task, const OnlineAssetFile &file);
    bool writeManifest(const Task &task) const;
    QString indexedFolder(const QString &assetId, const QString &identity,
                          const QString &providerId) const;
    void verifyLater(const QString &path, const QString &md5) const;

    // Files whose manifest stamp no longer matches, verified on a worker:
    // the outcome is kept for the size and time it was taken at.
    struct Verified
    {
        qint64 size = -1;
        qint64 modifiedMs = 0;
        QString md5;
        bool intact = false;
    };
    mutable QHash<QString, Verified> verifiedFiles;
    mutable QSet<QString> verifying;

    std::vector<std::unique_ptr<Task>> tasks;
    QHash<QString, QString> downloadIndex;
    QNetworkAccessManager *networkManager;
    QString downloadRoot;
    int nextTaskId = 1;
    int idleTimeoutMs = defaultIdleTimeoutMs;
    FreeSpaceProbe freeSpaceProbe;
    PartFileFactory partFileFactory;
    FreeSpaceProbe extractionFreeSpaceProbe;
};
