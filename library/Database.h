#pragma once

#include "library/AiAnalysisState.h"
#include "library/AssetClassification.h"
#include "library/AssetSummary.h"
#include "library/IndexedFile.h"
#include "library/Settings.h"
#include "library/TagValue.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

class AssetGrouping;
class FolderScan;
class QSqlError;
struct sqlite3;
class QSqlQuery;
struct ScanProgress;

// The library database: one SQLite connection to the library file.
//
// Each object registers its own uniquely named connection and belongs to the
// thread that made it; workers make their own object on the same file. WAL
// journaling and a short busy timeout let the connections share the file.
// Writers return bool (or a folder id, 0 on failure) and fill the optional
// error text; readers log a failed query and return what they have.
class Database
{
public:
    using FolderEntry = QPair<qint64, QString>;

    explicit Database(const QString &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool open(QString *error = nullptr);
    bool isOpen() const;
    bool exec(const QString &sql, QString *error = nullptr) const;

    QString filePath() const { return m_filePath; }
    QString connectionName() const { return m_connectionName; }

    // How the last open() failed: the file is not a sound database, the
    // disk holding it is full (opening writes its log's index), or anything
    // else (it cannot be read, its folder cannot be made, ...).
    // Busy: another connection (another program) holds the write lock the
    // open needed (an upgrade of an older file): the file is sound, and
    // opens once the lock is let go.
    enum class OpenFailure { None, Damaged, DiskFull, Busy, Other };
    OpenFailure openFailure() const { return m_openFailure; }
    // Whether the last open() failed in the one-time upgrade of a file an
    // earlier version wrote (see SchemaUpgrade): nothing of it was written,
    // and the next open runs it whole again.
    bool openFailedInSchemaUpgrade() const { return m_schemaUpgradeFailed; }
    // SQLite's own words for it ("file is not a database").
    QString openFailureReason() const { return m_openFailureReason; }
    // Opened for reading only: the file or its folder cannot be written (a
    // snapshot, a share). Every write fails; the schema is not touched.
    bool isReadOnly() const { return m_readOnly; }
    void close();
    // How long a statement waits for another connection's write lock before
    // it fails (250 ms after open()).
    bool setBusyTimeout(int milliseconds);
    // Whether the last statement that failed met another connection's lock.
    bool lastFailureWasBusy() const { return m_lastFailureBusy; }
    // Whether SQLite or the file failed a statement since forgetFailures():
    // a write that failed without (the library refusing what it was given,
    // in its own words) fails again however often it is tried.
    bool failedInSqlite() const { return m_failedInSqlite; }
    void forgetFailures() const
    {
        m_lastFailureBusy = false;
        m_failedInSqlite = false;
    }
    // Whether an error text (of any connection) says the disk is full.
    static bool isDiskFull(const QString &errorText);
    // "<failed>: the disk holding <folder> is full; the library is
    // unchanged.": every writer here changes all it writes or nothing.
    static QString fullDiskFailure(const QString &failed, const QString &databasePath);
    // The error in the user's words where it is a full disk, else as it is.
    static QString describeFailure(const QString &failed, const QString &databasePath,
                                   const QString &error);
    // Copies what the write-ahead log holds into the file and empties the
    // log, as far as readers on it allow. A large write (a scan) leaves the
    // log at its size until then.
    bool checkpoint(QString *error = nullptr);

    // Folders, favourites and asset removal.
    QList<FolderEntry> folders() const;
    QList<FolderEntry> userFolders() const;
    // Folders, managed ones too, that never completed a scan and hold no
    // rows: their first scan was cut short (or never ran).
    QList<qint64> unscannedFolders() const;
    // Folders holding rows that were not all analysed and grouped under the
    // settings of `signature` by a scan that completed: stored by an older
    // version or under other rules, or regrouped by a scan cut short. Their
    // scan regroups them, keeping everything keyed by asset key.
    QList<qint64> foldersToRegroup(const QString &signature) const;
    // A folder inside a library folder, or one under another name, is
    // refused, naming that folder. A folder around library folders takes
    // them in: their rows go (its own scan finds their files again) and
    // everything keyed by asset key stays; their paths go to `takenIn`.
    qint64 addFolder(const QString &path, QString *error = nullptr,
                     QStringList *takenIn = nullptr);
    qint64 addManagedFolder(const QString &path, QString *error = nullptr);
    // Library folders that lie inside another (left by an older version, or
    // carried over by a restore) are taken into the outermost one, which
    // holds their files already: "inner -> outer" for each goes to
    // `takenIn`.
    bool takeInNestedFolders(QStringList *takenIn = nullptr, QString *error = nullptr);
    bool removeFolder(qint64 folderId, QString *error = nullptr);
    bool setFavorite(const QString &assetKey, bool favorite, QString *error = nullptr);
    bool removeAsset(const QString &assetKey, QString *error = nullptr);

    // Asset and file queries. The assets' resolution labels are those their
    // images gave when last examined (checkFolderImageLabels): the read touches no
    // library file.
    QList<AssetSummary> assets() const;
    // The paths of the folder's member images whose labels assets take.
    QStringList labelledImagePaths(qint64 folderId) const;
    QList<IndexedFile> files(qint64 assetId) const;
    // The modification times (ms) the scan recorded for the asset's files, by
    // path: what they were when last scanned, read without touching them.
    QHash<QString, qint64> fileModifiedTimes(qint64 assetId) const;
    bool clearGeneratedCache(QString *error = nullptr);

    // Tags, classifications and AI analysis state.
    QList<TagValue> tagsForAsset(const QString &assetKey) const;
    bool addUserTag(const QString &assetKey, const QString &tag, QString *error = nullptr);
    bool removeUserTag(const QString &assetKey, const QString &tag, QString *error = nullptr);
    bool replaceDerivedTagsForAsset(const QString &assetKey, const QList<TagValue> &tags,
                                    QString *error = nullptr);
    bool replaceAiTagsForAsset(const QString &assetKey, const QList<TagValue> &tags,
                               QString *error = nullptr);
    bool replaceAiTagsAndAnalysisState(const QString &assetKey, const QList<TagValue> &tags,
                                       const QString &inputFingerprint,
                                       const QString &modelSignature,
                                       const QString &vectorSignature, QString *error = nullptr);
    std::optional<AiAnalysisState> aiAnalysisStateForAsset(const QString &assetKey) const;
    bool aiAnalysisStateIsCurrent(const QString &assetKey, const QString &inputFingerprint,
                                  const QString &modelSignature,
                                  const QString &vectorSignature) const;
    // One answer of the AI tagger to store for an asset. `classify` derives
    // the asset's classifications from the names of all its tags (empty: its
    // classifications stay as they are), stamped with `taxonomySignature`.
    // `cancelled`, asked just before the commit, makes the write come to
    // nothing (the application is quitting).
    struct AiResultWrite
    {
        QString assetKey;
        QList<TagValue> tags; // stored with source "ai"
        QString inputFingerprint;
        QString modelSignature;
        QString vectorSignature;
        std::function<QList<AssetClassification>(const QStringList &tagNames)> classify;
        QString taxonomySignature;
        std::function<bool()> cancelled;
    };
    // The asset as the stored answer left it, read inside the same transaction.
    struct AiResultStored
    {
        qint64 assetId = 0;
        QStringList tagNames;            // all its tags, as tagsForAsset orders them
        QStringList classificationPaths; // as classificationsForAsset orders them
    };
    // Replaces the asset's "ai" tags, records its analysis state and rewrites
    // its classifications, all in one transaction that first takes the write
    // lock and checks that the asset's row exists: a removed asset gets no
    // rows ("AI asset disappeared before persistence."), and a key added
    // again later is not taken for analysed.
    bool storeAiResult(const AiResultWrite &write, AiResultStored *stored,
                       QString *error = nullptr);
    bool clearAiAnalysisStateForAsset(const QString &assetKey, QString *error = nullptr);
    bool clearAiAnalysisStateForFolder(qint64 folderId, QString *error = nullptr);
    bool clearAllAiAnalysisState(QString *error = nullptr);
    bool clearAiTagsForAsset(const QString &assetKey, QString *error = nullptr);
    bool clearAiTagsForFolder(qint64 folderId, QString *error = nullptr);
    bool clearAllAiTags(QString *error = nullptr);
    bool replaceClassificationsForAsset(const QString &assetKey,
                                        const QList<AssetClassification> &classifications,
                                        const QString &taxonomySignature,
                                        QString *error = nullptr);
    QList<AssetClassification> classificationsForAsset(const QString &assetKey) const;
    QStringList tagsMatching(const QString &text, int limit) const;
    // The same rows as tagsForAsset and classificationsForAsset for every
    // asset key at once (one query each, same order within a key), so a
    // whole-library load does not run two queries per asset.
    QHash<QString, QStringList> tagNamesByAssetKey() const;
    QHash<QString, QList<AssetClassification>> classificationsByAssetKey() const;

    // Folder scan: brings the rows of one library folder up to date with the
    // disk and returns the folder's asset count, 0 on failure. `progress`,
    // when given, follows the walk and the grouping as they go.
    int scan(qint64 folderId, const Settings &settings, QStringList *messages = nullptr,
             ScanProgress *progress = nullptr);
    // Keys of the assets the last successful scan through this object wrote.
    QStringList lastScanKeys() const { return m_lastScanKeys; }
    // Keys of the stored assets the last successful scan through this object
    // dropped because their files are gone: a change too, though nothing of
    // theirs is written.
    QStringList lastScanRemovedKeys() const { return m_lastScanRemovedKeys; }
    // Files of the folders the last successful scan rewrote that make no
    // asset because they are no larger than the settings' size threshold.
    int lastScanSmallFilesLeftOut() const { return m_lastScanSmallFilesLeftOut; }
    // The last scan through this object found the library's write lock held
    // by another connection past its wait, and wrote nothing: it can run
    // again once the lock is let go.
    bool lastScanHeld() const { return m_lastScanHeld; }

private:
    // One scan's phases (see scan()) use the connection and the scan's
    // statements below.
    friend class FolderScan;

    qint64 addFolderInternal(const QString &path, QString *error, bool managed,
                             QStringList *takenIn);
    // Adds the folder at `path` and takes the library folders inside it in,
    // in one transaction.
    qint64 addFolderAround(const QString &path, bool managed,
                           const QList<FolderEntry> &enclosed, QStringList *takenIn,
                           QString *error);
    // The statements that take library folder `innerId` into the one at
    // `outerPath`: the inner one's rows and scan marks go, its remembered
    // mount points move, and the outer one becomes a user's folder when the
    // inner one was.
    static QList<QPair<QString, QVariantList>> takeInStatements(qint64 innerId,
                                                               const QString &outerPath);
    bool runStatement(QSqlQuery &query, const QString &sql, const QVariantList &values,
                      QString *error) const;
    bool runInTransaction(const QList<QPair<QString, QVariantList>> &statements,
                          const QString &beginMessage, const QString &commitMessage,
                          QString *error);
    bool linkTag(const QString &linkSql, const QVariantList &linkValues,
                 const QString &normalized, const QString &display, QString *error);
    void rollback();
    // Statement lists shared by the writers that replace an asset's "ai"
    // tags or its classifications.
    static QList<QPair<QString, QVariantList>> aiTagStatements(const QString &assetKey,
                                                               const QList<TagValue> &tags);
    static QList<QPair<QString, QVariantList>> classificationStatements(
        const QString &assetKey, const QList<AssetClassification> &classifications,
        const QString &taxonomySignature);
    // The readers behind tagsForAsset and classificationsForAsset; false,
    // with the error, when the query fails.
    bool readTags(const QString &assetKey, QList<TagValue> *tags, QString *error) const;
    bool readClassifications(const QString &assetKey, QList<AssetClassification> *classifications,
                             QString *error) const;
    // For every stored asset of the folder that spans more than one folder:
    // its own folder and the folders of its files.
    bool readStoredAssetFolders(qint64 folderId, QList<QStringList> *assetFolders,
                                QString *error) const;
    // What moving the user's rows to the keys their files have now did.
    struct UserRowMoves
    {
        QSet<QString> changed; // keys that got rows (their derivation is redone)
        QStringList removed;   // keys removed, as all their files were
    };
    bool writeScan(qint64 folderId, const AssetGrouping &grouping, bool listedWhole,
                   const QStringList &mountPoints, const QString &signature,
                   QStringList *messages, QStringList *removedKeys,
                   const QHash<QString, QStringList> *takenInKeys = nullptr,
                   UserRowMoves *moves = nullptr);
    // What removing the asset of `key` writes: the removal, its files
    // remembered, and every row of the asset and about it.
    static QList<QPair<QString, QVariantList>> removalStatements(const QString &key,
                                                                 const QString &created);
    // The keys of the assets the user removed.
    bool readRemovedKeys(QSet<QString> *keys, QString *error) const;
    // Inside the scan's transaction, before the rows of the rewritten
    // folders (listed in temp.scan_changed_folders) go: by file path, the
    // key of the asset each file made, or of the asset the user removed
    // that held it, and every removal that remembers the file (whether a
    // row of it is left or not).
    bool readKeysBeforeWrite(qint64 folderId, QHash<QString, QStringList> *oldKeys,
                             QString *error) const;
    // The files below `folder` that the user's removals remember, with the
    // removed key, by path; in `absent`, those a scan found gone.
    bool readRemovedFilesBelow(const QString &folder,
                               QList<QPair<QString, QString>> *remembered,
                               QString *error, QSet<QString> *absent = nullptr) const;
    // The removals still remember these files, found gone from the disk
    // (`gone`) or there again (`back`): a removed file away at a scan is
    // removed when it comes back.
    bool markRemovedFilesAbsent(const QStringList &gone, const QStringList &back,
                                QString *error);
    // The removals remember these files (old path, new path) by their new
    // names.
    bool renameRemovedFiles(const QList<QPair<QString, QString>> &renamed, QString *error);
    // Inside the scan's transaction: the files of the assets held back as
    // their key was removed are remembered with that removal.
    bool rememberHeldBackFiles(sqlite3 *handle, const AssetGrouping &grouping, QString *error);
    // carryUserRows for the assets a scan wrote, from the keys their files
    // had before it.
    bool carryScanUserRows(qint64 folderId, const QHash<QString, QStringList> &oldKeys,
                           const AssetGrouping &grouping, UserRowMoves *moves, QString *error);
    // The library folders taken into `folderId` whose rows still wait for
    // its scan to follow their files.
    bool takenInRoots(qint64 folderId, QStringList *roots, QString *error) const;
    // Inside the scan's transaction, once the folder's rows are written:
    // the user's rows of every key a taken-in folder's file had (as stored
    // when it was taken in, or as `regrouped` works it out) go to the key
    // the file has now; an asset whose files all came from removed assets
    // is not written. With everything listed, the folders taken in are settled.
    bool moveTakenInRows(qint64 folderId, const QHash<QString, QStringList> &regrouped,
                         bool listedWhole, UserRowMoves *moves, QString *error);
    // The same in a transaction of its own (a scan that rewrites nothing).
    bool moveTakenInRowsAlone(qint64 folderId, const QHash<QString, QStringList> &regrouped,
                              bool listedWhole, UserRowMoves *moves, QString *error);
    // The user's rows (favourite, user and AI tags, classifications, AI
    // state) follow files whose key changed: `oldKeys` gives by path the
    // keys a file had, `newKeyOf` the key it has now, `filesOf` the files
    // of each new key (every written asset's). A new key gets the rows of
    // an old key that names no asset any more, or of any old key if it is
    // itself new (not in `keysBefore`: a set split in two gives both halves
    // the rows; an asset that took a file from another keeps its own); a
    // removed key's rows, hidden with its files, go nowhere. The copies are
    // plain rows of their key, as if the user had given them. An asset all
    // of whose files came from removed assets is not written (its files
    // stay removed by path; its key is not removed). What was derived for
    // an old key that names no asset any more goes; its favourite and the
    // user's and tagger's tags stay on it.
    bool carryUserRows(qint64 folderId, const QHash<QString, QStringList> &oldKeys,
                       const QHash<QString, QString> &newKeyOf,
                       const QHash<QString, QStringList> &filesOf,
                       const QSet<QString> &keysBefore, UserRowMoves *moves, QString *error);
    bool openReadOnly(QString *error);
    // Whether the file, or the folder SQLite keeps its log in, cannot be
    // written by this process.
    static bool placeIsReadOnly(const QString &path);
    // Notes what a failed statement says of itself (busy, damaged).
    void noteFailure(const QSqlError &failure) const;
    bool failOpen(QString *error, const QString &text);
    // Inside the scan's transaction: the rewritten assets lose their
    // derivation marks, and the folder is marked as scanned to the end (or,
    // `completed` false, as a first scan still to be finished).
    bool dropDerivationMarks(sqlite3 *handle, const AssetGrouping &grouping, QString *error);
    bool markFolderScanned(qint64 folderId, bool completed, QString *error);
    // Every row of the folder now carries `signature`: its grouping is
    // current (see foldersToRegroup).
    bool markFolderGrouped(qint64 folderId, const QString &signature, QString *error);
    bool isMarkedGrouped(qint64 folderId, const QString &signature) const;
    // Drives found mounted inside the library folder, remembered so that an
    // unplugged one is told from an emptied folder.
    bool rememberMountPoints(qint64 folderId, const QStringList &mountPoints, QString *error);
    // The scan mark of a folder whose first scan could not list everything.
    static constexpr char kIncompleteScanMark[] = "incomplete";
    // The row that says a removal remembers its files (see removeAsset).
    static constexpr char kOwnRemoval[] =
        "INSERT OR IGNORE INTO removed_asset_files(path,asset_key) VALUES('',?)";
    // Remembers the files of the asset keyed by the one bound value as the
    // user removes it: once unlinked, nothing else tells which removed
    // asset a file was in when a later scan gives it another key.
    static constexpr char kRememberRemovedFiles[] =
        "INSERT OR IGNORE INTO removed_asset_files(path,asset_key) SELECT f.path,a.key FROM "
        "assets a JOIN asset_files af ON af.asset_id=a.id JOIN files f ON f.id=af.file_id "
        "WHERE a.key=?";

    QString m_filePath;
    QString m_connectionName;
    QSqlDatabase m_connection;
    QStringList m_lastScanKeys;
    QStringList m_lastScanRemovedKeys;
    int m_lastScanSmallFilesLeftOut = 0;
    bool m_lastScanHeld = false;
    OpenFailure m_openFailure = OpenFailure::None;
    QString m_openFailureReason;
    bool m_readOnly = false;
    bool m_schemaUpgradeFailed = false;
    mutable bool m_lastFailureBusy = false;
    mutable bool m_failedInSqlite = false;
    mutable int m_lastFailureCode = 0;
    mutable QString m_lastFailureText;
};
