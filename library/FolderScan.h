#pragma once

#include "library/FolderFacts.h"
#include "library/FolderWalker.h"
#include "library/IndexedFile.h"
#include "library/Settings.h"
#include "library/WalkedKeys.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class AssetGrouping;
class Database;
struct ScanProgress;

// One scan of one library folder (see Database::scan), phase by phase:
//  1. the folder's row, and whether the folder can be read;
//  2. the walk of the folder, on a thread of its own, beside the reads of
//     what the last scan stored (its rows, the exclusions, the drives
//     mounted inside it);
//  3. the stored files of folders the walk could not read, kept as they were;
//  4. reuse or analysis of each walked file; the folders whose files changed
//     (the removed files gone from the disk included);
//  5. the library folders taken into this one, whose user rows follow their
//     files to the keys this scan gives them (see TakenInKeys);
//  6. with nothing changed, the count of the folder's assets;
//  7. otherwise the regroup: the stored and the walked layouts, which folders
//     the scan regroups (see RegroupScope), the assets of those folders;
//  8. the write, in one transaction, in which the user's rows of a key no
//     asset has any more follow its files to the keys they have now;
//  9. the removed files gone from the disk, no longer remembered.
// The working data (records and indexes of every file) is freed on a thread
// of its own once the scan has its result.
class FolderScan
{
public:
    FolderScan(Database &database, qint64 folderId, const Settings &settings,
               QStringList *messages, ScanProgress *progress);
    ~FolderScan();
    FolderScan(const FolderScan &) = delete;
    FolderScan &operator=(const FolderScan &) = delete;

    // The folder's asset count after the scan, 0 on failure.
    int run();

private:
    bool readFolder();
    void startWalk();
    bool readStoredFiles();
    bool readExclusions();
    void readRememberedMounts();
    void awaitWalk();
    void keepUnreadFolders();
    void reuseOrAnalyse();
    bool readTakenIn();
    int finishUnchanged();
    bool regroup();
    int write();
    // The files the user's removals remember below the folder that are
    // newly gone from the disk, or there again: their folders are
    // regrouped, and once written, the record notes it. A removal
    // remembers its files while they are away.
    void findGoneRemovedFiles();
    void noteGoneRemovedFiles();
    // The removed keys that remember any of these files (sorted).
    bool readTouchedRemovals(const QStringList &paths, QStringList *touched,
                             QString *error) const;

    void markChanged(const QString &folder);
    std::optional<int> countAssets(QString *error) const;
    void fail(const QString &text) const;
    // A write that failed for want of room, in the user's words.
    QString writeFailure(const QString &error) const;
    // Time spent in each phase, for the info log: where a slow scan spends
    // its time shows without a profiler.
    void lap(const char *phase);

    Database &m_database;
    const qint64 m_folderId;
    const Settings &m_settings;
    QStringList *const m_messages;
    ScanProgress *const m_progress;
    QElapsedTimer m_total;
    QElapsedTimer m_phaseTimer;
    qint64 m_lastLap = 0;
    QString m_phases;

    // The folder.
    QString m_folderPath;
    bool m_anyStored = true;
    // Its scan has never completed: one that cannot list everything is then
    // taken up again at the next start.
    bool m_neverCompleted = false;
    QString m_signature;
    // The walk's paths are clean when the library folder's path is (its
    // names hold no separator and none is "." or ".."): then the records
    // keep the entries' texts, and with them keys.
    bool m_cleanPaths = false;

    // The walk, and what its thread makes of it.
    std::vector<FolderWalker::Entry> m_entries;
    std::vector<FolderWalker::Failure> m_walkFailures;
    QStringList m_mountPoints;
    QList<IndexedFile> m_walkedFiles;
    // Of each walked record, whether it is a stored row handed over.
    std::vector<char> m_reused;
    std::optional<WalkedKeys> m_walkedKeys;
    std::promise<void> m_walkDone;
    std::promise<void> m_recordsMade;
    std::promise<void> m_keysMade;
    std::future<void> m_entriesReady;
    std::future<void> m_recordsReady;
    std::future<void> m_keysReady;
    std::thread m_walker;
    bool m_listedWhole = true;

    // What the last scan stored, by path key; a later row wins.
    QList<IndexedFile> m_storedFiles;
    QHash<QString, qsizetype> m_storedByPath;
    QSet<QString> m_excludedKeys;
    QStringList m_rememberedMounts;

    // The folders whose rows the scan rewrites, by path key, and the layout
    // the stored rows had.
    QMap<QString, QString> m_changedFolders;
    FolderFacts m_storedFacts;

    // The library folders taken into this one whose user rows still wait,
    // and by file path the keys their files had as assets of them.
    QStringList m_goneRemovedFiles;
    QStringList m_backRemovedFiles;
    QStringList m_takenIn;
    QHash<QString, QStringList> m_takenInKeys;
    qint64 m_walkNs = 0;
    std::unique_ptr<AssetGrouping> m_grouping;
};
