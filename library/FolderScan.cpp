// The phases of one folder scan (see FolderScan.h). The write transaction
// that ends it lives in DatabaseScanWrite.cpp.

#include "library/FolderScan.h"

#include "library/HdriGroups.h"
#include "library/AssetAnalyzer.h"
#include "library/AssetGrouping.h"
#include "library/Database.h"
#include "library/DeferredRelease.h"
#include "library/GoneRemovedFiles.h"
#include "library/HdriGroups.h"
#include "library/HugePages.h"
#include "library/ListingWatch.h"
#include "library/MountTable.h"
#include "library/ParallelRanges.h"
#include "library/ScanProgress.h"
#include "library/SeparateGltf.h"
#include "library/SqliteHandle.h"
#include "library/StoredFileReader.h"
#include "library/StoredPathIndex.h"
#include "library/TakenInKeys.h"
#include "library/TextPool.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <functional>
#include <system_error>

namespace {

IndexedFile storedFileFromRow(const QSqlQuery &query, TextPool &pool)
{
    IndexedFile file;
    file.path = query.value(0).toString();
    file.name = query.value(1).toString();
    file.folder = pool(query.value(2).toString());
    file.extension = pool(query.value(3).toString());
    file.type = pool(query.value(4).toString());
    file.channel = pool(query.value(5).toString());
    file.alias = pool(query.value(6).toString());
    file.previewAlias = pool(query.value(7).toString());
    file.packed = pool(query.value(8).toString());
    file.packedChannels = pool(query.value(9).toString());
    file.normalVariant = pool(query.value(10).toString());
    file.lod = query.value(11).toLongLong();
    file.udim = query.value(12).toLongLong();
    file.size = query.value(13).toLongLong();
    file.assetKey = query.value(14).toString();
    file.modified = query.value(15).toLongLong();
    file.settingsSignature = pool(query.value(16).toString());
    file.isPreview = !file.previewAlias.isEmpty();
    return file;
}

// Runs `work(0 .. count-1)` on up to eight threads, a few neighbouring items
// at a time (the items are costly; neighbours share a folder, which the
// analysis makes use of); small jobs stay on the calling thread. The analysis
// of a first scan shortens with every core up to eight (the walked keys may
// still be made beside it).
void parallelFor(size_t count, const std::function<void(size_t)> &work)
{
    if (count < 64) {
        for (size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    parallelRanges(count, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            work(i);
    }, 16, 8);
}

// The stored files below the folders the walk could not list, less those it
// listed all the same (a read that failed midway), go into the walk as they
// were stored: unchanged, so they and their assets are kept. Each goes where
// its nearest unlisted folder stands in the walk's order, in stored order.
// Returns how many stored files each unlisted folder kept.
std::vector<size_t> keepUnlistedFiles(std::vector<FolderWalker::Entry> &entries,
                                      const std::vector<FolderWalker::Failure> &failures,
                                      const QList<IndexedFile> &storedFiles,
                                      const QHash<QString, qsizetype> &storedByPath)
{
    QHash<QString, int> failureByKey;
    for (size_t i = 0; i < failures.size(); ++i)
        failureByKey.insert(AssetGrouping::pathKey(failures[i].folder), int(i));
    // The nearest unlisted folder at or above a folder key, -1 for none.
    QHash<QString, int> nearest;
    const auto failureAbove = [&](const QString &folderKey) {
        const auto known = nearest.constFind(folderKey);
        if (known != nearest.constEnd())
            return *known;
        int found = -1;
        QStringView level(folderKey);
        while (!level.isEmpty()) {
            const auto hit = failureByKey.constFind(level.toString());
            if (hit != failureByKey.constEnd()) {
                found = *hit;
                break;
            }
            const qsizetype slash = level.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0)
                break;
            level = level.left(slash);
        }
        nearest.insert(folderKey, found);
        return found;
    };
    const auto folderKeyOf = [](const QString &pathKey) {
        const qsizetype slash = pathKey.lastIndexOf(QLatin1Char('/'));
        return slash > 0 ? pathKey.left(slash) : pathKey;
    };

    QSet<QString> listed;
    for (const FolderWalker::Entry &entry : entries) {
        const QString key = AssetGrouping::pathKey(entry.path);
        if (failureAbove(folderKeyOf(key)) >= 0)
            listed.insert(key);
    }
    std::vector<std::vector<qsizetype>> kept(failures.size());
    std::vector<size_t> keptCounts(failures.size(), 0);
    for (auto it = storedByPath.cbegin(); it != storedByPath.cend(); ++it) {
        if (listed.contains(it.key()))
            continue;
        const int failure = failureAbove(folderKeyOf(it.key()));
        if (failure >= 0)
            kept[size_t(failure)].push_back(it.value());
    }
    // From the last position back, so the earlier positions still hold.
    for (size_t i = failures.size(); i-- > 0;) {
        std::vector<qsizetype> &rows = kept[i];
        keptCounts[i] = rows.size();
        if (rows.empty())
            continue;
        std::sort(rows.begin(), rows.end());
        std::vector<FolderWalker::Entry> files;
        files.reserve(rows.size());
        for (const qsizetype row : rows) {
            const IndexedFile &stored = storedFiles.at(row);
            files.push_back({stored.path, stored.folder, stored.size, stored.modified});
        }
        const size_t at = std::min(failures[i].position, entries.size());
        entries.insert(entries.begin() + qsizetype(at), std::make_move_iterator(files.begin()),
                       std::make_move_iterator(files.end()));
    }
    return keptCounts;
}

// One line per folder that could not be read, a few at most, saying what
// became of it: its stored assets kept, or (nothing of it stored yet) when
// it is read again. `resumed` says whether the folder's scan is taken up
// again at the next start.
QStringList unreadFolderMessages(const std::vector<FolderWalker::Failure> &failures,
                                 const std::vector<size_t> &keptCounts, bool resumed)
{
    constexpr size_t kNamed = 5;
    const QString notStored = resumed
        ? QStringLiteral("nothing in it is stored yet; it is scanned again at the next start.")
        : QStringLiteral("nothing in it is stored; rescan the folder once it can be read.");
    QStringList lines;
    for (size_t i = 0; i < failures.size() && i < kNamed; ++i) {
        const FolderWalker::Failure &failure = failures[i];
        const QString reason = failure.error != 0
                                   ? qt_error_string(failure.error)
                                   : QStringLiteral("the folder is empty (is its drive connected?)");
        const bool kept = i < keptCounts.size() && keptCounts[i] > 0;
        lines.append(QStringLiteral("Could not read %1: %2; %3")
                         .arg(failure.folder, reason,
                              kept ? QStringLiteral("its assets were kept.") : notStored));
    }
    if (failures.size() > kNamed)
        lines.append(QStringLiteral("Could not read %1 more folders; what the library held of "
                                    "them was kept.")
                         .arg(failures.size() - kNamed));
    return lines;
}

// What a scan that could not list everything, and never completed, stored.
QString incompleteScanMessage(const QString &folderPath, int assets)
{
    return QStringLiteral("The scan of %1 is not complete: %2 assets stored so far; the rest is "
                          "scanned at the next start.")
        .arg(folderPath)
        .arg(assets);
}

// Whether a path lies below a folder's path key.
bool isBelow(const QString &path, const QString &folderKey,
             Qt::CaseSensitivity sensitivity = Qt::CaseSensitive)
{
    return path.size() > folderKey.size() + 1 && path.at(folderKey.size()) == QLatin1Char('/')
        && QStringView(path).left(folderKey.size()).compare(folderKey, sensitivity) == 0;
}

} // namespace

FolderScan::FolderScan(Database &database, qint64 folderId, const Settings &settings,
                       QStringList *messages, ScanProgress *progress)
    : m_database(database)
    , m_folderId(folderId)
    , m_settings(settings)
    , m_messages(messages)
    , m_progress(progress)
{
    m_total.start();
}

FolderScan::~FolderScan()
{
    if (m_walker.joinable())
        m_walker.join();
    // Freeing the records and their indexes is left to a thread of its own
    // (the grouping first: it refers to the records).
    DeferredRelease release;
    release.add(std::move(m_grouping));
    release.add(std::move(m_walkedFiles));
    release.add(std::move(m_storedFiles));
    release.add(std::move(m_storedByPath));
    release.add(std::move(m_entries));
    release.add(std::move(m_storedFacts));
}

int FolderScan::run()
{
    if (!m_database.isOpen()) {
        fail(QStringLiteral("Database is not open."));
        return 0;
    }
    if (!readFolder())
        return 0;
    m_signature = AssetAnalyzer::settingsSignature(m_settings);
    m_phaseTimer.start();
    startWalk();
    if (!readStoredFiles())
        return 0;
    lap("stored");
    if (!readExclusions())
        return 0;
    readRememberedMounts();
    awaitWalk();
    lap("walk");
    keepUnreadFolders();
    // Before the stored layout is read (only when a folder changed).
    findGoneRemovedFiles();
    reuseOrAnalyse();
    if (!readTakenIn())
        return 0;
    if (m_changedFolders.isEmpty())
        return finishUnchanged();
    if (!regroup())
        return 0;
    return write();
}

void FolderScan::fail(const QString &text) const
{
    if (m_messages)
        m_messages->append(text);
}

QString FolderScan::writeFailure(const QString &error) const
{
    return Database::describeFailure(QStringLiteral("The scan of %1 could not be saved")
                                         .arg(QDir::toNativeSeparators(m_folderPath)),
                                     m_database.m_filePath, error);
}

void FolderScan::lap(const char *phase)
{
    const qint64 now = m_phaseTimer.nsecsElapsed();
    m_phases += QStringLiteral(" %1 %2").arg(QLatin1String(phase)).arg((now - m_lastLap) / 1e6, 0, 'f', 1);
    m_lastLap = now;
}

void FolderScan::markChanged(const QString &folder)
{
    m_changedFolders.insert(AssetGrouping::pathKey(folder),
                            folder.startsWith(QLatin1Char('/'))
                                ? folder
                                : QFileInfo(folder).absoluteFilePath());
}

std::optional<int> FolderScan::countAssets(QString *error) const
{
    QSqlQuery query(m_database.m_connection);
    if (!m_database.runStatement(query,
                                 QStringLiteral("SELECT COUNT(*) FROM assets WHERE folder_id=?"),
                                 {m_folderId}, error)
        || !query.next()) {
        if (error && error->isEmpty())
            *error = query.lastError().text();
        return std::nullopt;
    }
    return query.value(0).toInt();
}

bool FolderScan::readFolder()
{
    {
        QSqlQuery query(m_database.m_connection);
        QString error;
        if (!m_database.runStatement(
                query,
                QStringLiteral("SELECT path,managed,EXISTS(SELECT 1 FROM files WHERE "
                               "folder_id=folders.id),(SELECT scanned FROM scanned_folders WHERE "
                               "folder_id=folders.id) FROM folders WHERE id=?"),
                {m_folderId}, &error)) {
            fail(error);
            return false;
        }
        if (!query.next()) {
            fail(QStringLiteral("Library folder no longer exists in the database."));
            return false;
        }
        m_folderPath = query.value(0).toString();
        m_anyStored = query.value(2).toBool();
        const QVariant mark = query.value(3);
        m_neverCompleted =
            mark.isNull() || mark.toString() == QLatin1String(Database::kIncompleteScanMark);
    }
    const QDir folderDir(m_folderPath);
    // The folder itself may lie on a share that no longer answers.
    const ListingWatch::Scope looked(m_progress ? &m_progress->listings : nullptr, m_folderPath);
    if (!folderDir.exists()) {
        fail(QStringLiteral("Library folder is missing: %1").arg(m_folderPath));
        return false;
    }
    if (!folderDir.isReadable()) {
        fail(QStringLiteral("Library folder is not readable: %1").arg(m_folderPath));
        return false;
    }
    return true;
}

void FolderScan::startWalk()
{
    // The walk touches only the file system, the stored rows only the
    // database: the walk runs on a helper thread while this thread reads.
    // The records the walked files become are made there as well: the first
    // touch of that much new memory costs a page fault per page, which took
    // longer than the reuse test itself when done on this thread after the
    // read. The walked files' path keys hang on the entries alone too: they
    // are made on that thread once the records are, while this thread
    // matches the stored rows.
    m_cleanPaths = AssetGrouping::pathKey(m_folderPath) == m_folderPath;
    m_entriesReady = m_walkDone.get_future();
    m_recordsReady = m_recordsMade.get_future();
    m_keysReady = m_keysMade.get_future();
    // With no stored row to read beside it (a first scan), the walk takes
    // the cores the stored read would have.
    const int walkThreads = qBound(1, QThread::idealThreadCount(), m_anyStored ? 4 : 8);
    m_walker = std::thread([this, walkThreads] {
        m_entries = FolderWalker::walk(m_folderPath, m_settings.ignoredTokens, walkThreads,
                                       &m_walkFailures,
                                       m_progress ? &m_progress->filesWalked : nullptr,
                                       &m_mountPoints,
                                       m_progress ? &m_progress->listings : nullptr);
        // Before anything weighs the sizes against the threshold.
        SeparateGltf::countBuffers(m_entries, m_settings.sizeThreshold);
        m_walkDone.set_value();
        const auto count = qsizetype(m_entries.size());
        m_walkedFiles.reserve(count);
        adviseHugePages(m_walkedFiles.constData(), size_t(count) * sizeof(IndexedFile));
        m_walkedFiles.resize(count);
        m_recordsMade.set_value();
        if (m_cleanPaths) {
            m_walkedKeys = WalkedKeys::of(
                m_entries.data(), count,
                [](const FolderWalker::Entry &entry) -> const QString & { return entry.path; },
                [](const FolderWalker::Entry &entry) -> const QString & { return entry.folder; });
        }
        m_keysMade.set_value();
    });
}

bool FolderScan::readStoredFiles()
{
    // One lookup per row: a new key's slot is made and then filled.
    const auto keep = [this](IndexedFile file, QString key) {
        const qsizetype before = m_storedByPath.size();
        qsizetype &slot = m_storedByPath[std::move(key)];
        if (m_storedByPath.size() == before) {
            m_storedFiles[slot] = std::move(file);
        } else {
            slot = m_storedFiles.size();
            m_storedFiles.append(std::move(file));
        }
    };
    if (sqlite3 *const handle = sqliteHandle(m_database.m_connection)) {
        // A rescan reads every row of the folder: straight from SQLite, in a
        // few ranges side by side. Each row's record goes in place here
        // while a helper files its key (see StoredPathIndex). Sized up
        // front: growing a list of many records moves them all.
        std::optional<StoredPathIndex> index;
        const auto take = [&](StoredFileReader::Range &&range) {
            // A range holding every row is the list itself: taken whole.
            const bool whole = !index && range.files.size() == range.totalRows;
            if (!index) {
                const qsizetype rows = range.totalRows;
                if (!whole) {
                    m_storedFiles.reserve(rows);
                    adviseHugePages(m_storedFiles.constData(), size_t(rows) * sizeof(IndexedFile));
                }
                index.emplace(m_storedByPath, rows);
            }
            index->add(std::move(range.keys));
            if (whole) {
                m_storedFiles = std::move(range.files);
                return;
            }
            for (IndexedFile &file : range.files)
                m_storedFiles.append(std::move(file));
        };
        QString error;
        const bool read =
            StoredFileReader::read(handle, m_database.m_filePath, m_folderId, take, &error);
        const bool keysOnce = !index || index->finish();
        if (!read) {
            fail(error);
            return false;
        }
        if (!keysOnce) {
            // A key came twice: the rows are taken again one by one, so that
            // the later row takes the earlier one's place.
            QList<IndexedFile> rows = std::move(m_storedFiles);
            m_storedFiles = QList<IndexedFile>();
            m_storedByPath.clear();
            for (IndexedFile &file : rows) {
                QString key = AssetGrouping::pathKey(file.path);
                keep(std::move(file), std::move(key));
            }
        }
        return true;
    }
    QSqlQuery query(m_database.m_connection);
    query.setForwardOnly(true);
    QString error;
    if (!m_database.runStatement(query, QString::fromLatin1(StoredFileReader::folderRowsStatement()),
                                 {m_folderId}, &error)) {
        fail(error);
        return false;
    }
    TextPool pool;
    while (query.next()) {
        IndexedFile file = storedFileFromRow(query, pool);
        QString key = AssetGrouping::pathKey(file.path);
        keep(std::move(file), std::move(key));
    }
    return true;
}

bool FolderScan::readExclusions()
{
    QSqlQuery query(m_database.m_connection);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT asset_key FROM asset_exclusions"))) {
        qWarning() << "Reading asset exclusions failed:" << query.lastError();
        fail(query.lastError().text());
        return false;
    }
    while (query.next())
        m_excludedKeys.insert(query.value(0).toString());
    return true;
}

void FolderScan::readRememberedMounts()
{
    // The drives found mounted inside the folder by earlier scans: once
    // unplugged, their mount point is a plain empty folder of its parent.
    QSqlQuery query(m_database.m_connection);
    query.setForwardOnly(true);
    if (m_database.runStatement(query,
                                QStringLiteral("SELECT path FROM mount_points WHERE folder_id=?"),
                                {m_folderId}, nullptr)) {
        while (query.next())
            m_rememberedMounts.append(query.value(0).toString());
    }
}

void FolderScan::awaitWalk()
{
    m_entriesReady.wait();
    // A bind mount of a folder on the same drive has its parent's device:
    // the system's mount table names it.
    for (const QString &mount : MountTable::mountPointsBelow(m_folderPath)) {
        if (!m_mountPoints.contains(mount))
            m_mountPoints.append(mount);
    }
}

void FolderScan::keepUnreadFolders()
{
    // A folder the walk could not read is not an empty one, and neither is a
    // library folder found empty while the library holds rows for it (the
    // mount point of a drive that is not connected): their stored files are
    // taken as they were, so their assets are kept, and the scan says so.
    // So is a drive's mount point inside the folder (on another device than
    // its parent now, or at an earlier scan) found empty while the library
    // holds rows below it: the drive is not connected.
    const bool rootUnavailable = m_entries.empty() && !m_storedFiles.isEmpty();
    if (!rootUnavailable && !m_storedFiles.isEmpty()
        && !(m_rememberedMounts.isEmpty() && m_mountPoints.isEmpty())) {
        // The walk's thread may still be reading the entries: only read here.
        const QString rootKey = AssetGrouping::pathKey(m_folderPath);
        QList<QPair<QString, QString>> mounts; // path key, path as written
        for (const QStringList *list : {&m_rememberedMounts, &m_mountPoints}) {
            for (const QString &mount : *list) {
                const QString key = AssetGrouping::pathKey(mount);
                const bool known = std::any_of(mounts.cbegin(), mounts.cend(),
                                               [&key](const auto &m) { return m.first == key; });
                if (!known && isBelow(key, rootKey))
                    mounts.append({key, mount});
            }
        }
        // A mount point the walk could not list is reported as such already.
        for (const FolderWalker::Failure &failure : m_walkFailures) {
            const QString failed = AssetGrouping::pathKey(failure.folder);
            mounts.removeIf([&failed](const auto &m) {
                return m.first == failed || isBelow(m.first, failed);
            });
        }
        for (const auto &[key, path] : std::as_const(mounts)) {
            const bool listed = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                            [&key](const FolderWalker::Entry &entry) {
                                                return isBelow(entry.path, key, Qt::CaseInsensitive);
                                            });
            const bool stored = !listed
                && std::any_of(m_storedByPath.keyBegin(), m_storedByPath.keyEnd(),
                               [&key](const QString &pathKey) { return isBelow(pathKey, key); });
            // Its files go after the walk's.
            if (stored)
                m_walkFailures.push_back({path, 0, size_t(-1)});
        }
    }
    // Whether everything below the folder was listed: a first scan that
    // could not is not taken for completed.
    m_listedWhole = m_walkFailures.empty() && !rootUnavailable;
    if (m_listedWhole)
        return;
    // The walk's thread makes its records and keys from the entries: it
    // finishes before they change, and its keys are made again.
    if (m_walker.joinable())
        m_walker.join();
    if (m_walkFailures.empty())
        m_walkFailures.push_back({m_folderPath, 0, 0});
    const std::vector<size_t> keptCounts =
        keepUnlistedFiles(m_entries, m_walkFailures, m_storedFiles, m_storedByPath);
    m_walkedFiles.resize(qsizetype(m_entries.size()));
    m_walkedKeys.reset();
    for (const QString &message : unreadFolderMessages(m_walkFailures, keptCounts, m_neverCompleted))
        fail(message);
}

void FolderScan::reuseOrAnalyse()
{
    const std::vector<FolderWalker::Entry> &entries = m_entries;
    // The reuse test of each file stands alone: run it on a few threads, each
    // writing only its own files' slots; what it decides is then gathered in
    // walk order on this thread.
    std::vector<qsizetype> storedIndex(entries.size(), -1);
    std::vector<char> reused(entries.size(), 0);
    if (!m_storedByPath.isEmpty()) {
        const QHash<QString, qsizetype> &byPath = m_storedByPath;
        const QList<IndexedFile> &stored = m_storedFiles;
        parallelRanges(entries.size(), [&](size_t begin, size_t end) {
            // The stored rows share one text per signature: once one is
            // known equal, its shares need no comparing.
            QString equalSignature;
            for (size_t i = begin; i < end; ++i) {
                const FolderWalker::Entry &entry = entries[i];
                const auto found = byPath.constFind(AssetGrouping::pathKey(entry.path));
                if (found == byPath.constEnd())
                    continue;
                storedIndex[i] = *found;
                const IndexedFile &previous = stored.at(*found);
                if (previous.size != entry.size || previous.modified != entry.modified)
                    continue;
                if (!previous.settingsSignature.isSharedWith(equalSignature)) {
                    if (previous.settingsSignature != m_signature)
                        continue;
                    equalSignature = previous.settingsSignature;
                }
                reused[i] = 1;
            }
        });
    }
    // The folders of files not reused changed, and those of stored files the
    // walk did not meet (they are gone). A row met twice (two walked paths
    // of one key) is counted so: its record is then copied for each, not
    // handed over.
    std::vector<size_t> toAnalyse;
    std::vector<char> seen(size_t(m_storedFiles.size()), 0);
    QString lastMarked;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (storedIndex[i] >= 0) {
            char &count = seen[size_t(storedIndex[i])];
            count = char(qMin(count + 1, 2));
        }
        if (reused[i])
            continue;
        // Files of one folder come together: mark it once, not per file.
        const QString &folder = entries[i].folder;
        if (!lastMarked.isSharedWith(folder)) {
            markChanged(folder);
            lastMarked = folder;
        }
        toAnalyse.push_back(i);
    }
    for (auto stored = m_storedByPath.cbegin(); stored != m_storedByPath.cend(); ++stored) {
        if (!seen[size_t(stored.value())])
            markChanged(m_storedFiles.at(stored.value()).folder);
    }
    // The layout the stored rows had, read from them before their records
    // go to the walk: whatever changes in it regroups the folders it
    // touches (see RegroupScope). A scan that changes nothing needs none.
    if (!m_changedFolders.isEmpty())
        m_storedFacts = FolderFacts::of(m_storedFiles, m_settings);

    // `m_walkedFiles`, one record per walked file, is filled in walk order,
    // then closed up over the files analysis drops: one list of records, not
    // a second copy of them. Its records are made beside the tests above.
    m_recordsReady.wait();
    IndexedFile *const walked = m_walkedFiles.data();
    // The reused records: a stored row met once hands its record over (its
    // texts change owner without touching their shared counts, which several
    // threads would otherwise contend for); only its folder is kept, which
    // the grouping still reads.
    if (!m_storedByPath.isEmpty()) {
        IndexedFile *const stored = m_storedFiles.data();
        parallelRanges(entries.size(), [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                if (!reused[i])
                    continue;
                const FolderWalker::Entry &entry = entries[i];
                IndexedFile &previous = stored[storedIndex[i]];
                // Keep the stored texts where they are equal: shared, not copied.
                IndexedFile &file = walked[i];
                if (seen[size_t(storedIndex[i])] == 1) {
                    QString folder = previous.folder;
                    file = std::move(previous);
                    previous.folder = std::move(folder);
                } else {
                    file = previous;
                }
                if (file.path != entry.path)
                    file.path = entry.path;
                const qsizetype slash = entry.path.lastIndexOf(QLatin1Char('/'));
                if (QStringView(entry.path).mid(slash + 1) != file.name)
                    file.name = entry.path.mid(slash + 1);
                if (file.folder != entry.folder)
                    file.folder = entry.folder;
                file.modified = entry.modified;
            }
        });
    }
    lap("reuse");
    // The analysis is pure and reentrant: spread it over a few threads.
    // Clean paths need no QFileInfo.
    std::vector<char> indexed(entries.size(), 1); // not vector<bool>: written from several threads
    parallelFor(toAnalyse.size(), [&](size_t n) {
        const size_t i = toAnalyse[n];
        const FolderWalker::Entry &entry = entries[i];
        walked[i] = m_cleanPaths ? AssetAnalyzer::analyze(entry.path, entry.folder, entry.size,
                                                          entry.modified, m_settings)
                                 : AssetAnalyzer::analyze(QFileInfo(entry.path), entry.size,
                                                          entry.modified, m_settings);
        indexed[i] = !walked[i].type.isEmpty();
    });
    lap("analyse");
    m_walkNs = m_total.nsecsElapsed();
    // Texts that repeat from file to file are shared, one pool per field.
    TextPool folders;
    TextPool extensions;
    TextPool types;
    TextPool channels;
    TextPool packedChannels;
    qsizetype kept = 0;
    m_reused.clear();
    m_reused.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!indexed[i])
            continue;
        m_reused.push_back(reused[i]);
        IndexedFile &file = walked[i];
        // A reused record's texts are shared already (the stored rows' and
        // the walk's); an analysed one's are its own.
        if (!reused[i]) {
            if (file.settingsSignature == m_signature)
                file.settingsSignature = m_signature;
            // The walk gives one shared text per folder already: pooling
            // those would only hash every folder path once more.
            if (!m_cleanPaths)
                file.folder = folders(file.folder);
            file.extension = extensions(file.extension);
            file.type = types(file.type);
            file.channel = channels(file.channel);
            file.packedChannels = packedChannels(file.packedChannels);
        }
        if (qsizetype(i) != kept)
            walked[kept] = std::move(file);
        ++kept;
    }
    m_walkedFiles.resize(kept);
    m_keysReady.wait();
    if (m_walkedKeys)
        m_walkedKeys->keepOnly(indexed);
    lap("compact");
}

bool FolderScan::readTakenIn()
{
    QString error;
    if (!m_database.takenInRoots(m_folderId, &m_takenIn, &error)) {
        fail(error);
        return false;
    }
    if (!m_takenIn.isEmpty())
        m_takenInKeys = TakenInKeys::of(m_takenIn, m_walkedFiles, m_settings);
    return true;
}

int FolderScan::finishUnchanged()
{
    QString error;
    if (!m_takenIn.isEmpty()) {
        Database::UserRowMoves moves;
        if (!m_database.moveTakenInRowsAlone(m_folderId, m_takenInKeys, m_listedWhole, &moves,
                                             &error)) {
            m_database.m_lastScanHeld = m_database.lastFailureWasBusy();
            fail(writeFailure(error));
            return 0;
        }
        m_database.m_lastScanKeys = QStringList(moves.changed.cbegin(), moves.changed.cend());
        m_database.m_lastScanRemovedKeys = moves.removed;
    }
    const std::optional<int> count = countAssets(&error);
    if (!count) {
        fail(error);
        return 0;
    }
    // A first scan that found nothing to index has completed too (as has a
    // folder scanned before the marks existed), when it could list
    // everything. Not worth failing the scan over: without the mark the
    // folder is only scanned again.
    QString markError;
    if ((m_neverCompleted || !m_mountPoints.isEmpty())
        && (!m_database.markFolderScanned(m_folderId, m_listedWhole, &markError)
            || !m_database.rememberMountPoints(m_folderId, m_mountPoints, &markError)))
        qWarning() << "Marking the library folder as scanned failed:" << markError;
    // Every row was reused, so every row carries this scan's signature (a
    // folder stored before the marks existed gets its mark here).
    if (m_anyStored && !m_database.isMarkedGrouped(m_folderId, m_signature)
        && !m_database.markFolderGrouped(m_folderId, m_signature, &markError))
        qWarning() << "Marking the library folder as grouped failed:" << markError;
    if (!m_listedWhole && m_neverCompleted)
        fail(incompleteScanMessage(m_folderPath, *count));
    qInfo() << "Rescan database no-change ns:" << m_total.nsecsElapsed() << "walk ns:" << m_walkNs;
    lap("count");
    qInfo().noquote() << "Scan phases ms:" << m_phases;
    return *count;
}

bool FolderScan::regroup()
{
    m_grouping = m_walkedKeys
        ? std::make_unique<AssetGrouping>(m_folderPath, m_settings, m_walkedFiles, m_storedFiles,
                                          m_changedFolders, std::move(*m_walkedKeys))
        : std::make_unique<AssetGrouping>(m_folderPath, m_settings, m_walkedFiles, m_storedFiles,
                                          m_changedFolders);
    AssetGrouping &grouping = *m_grouping;
    lap("index");
    grouping.findLayouts(m_storedFacts);
    lap("layouts");
    // What the stored assets span: a rewrite touching one of their folders
    // takes in all of them, so no stored asset is left half rebuilt.
    QList<QStringList> storedAssetFolders;
    if (!m_storedFiles.isEmpty()) {
        QString error;
        if (!m_database.readStoredAssetFolders(m_folderId, &storedAssetFolders, &error)) {
            fail(error);
            return false;
        }
    }
    // And what the user's removals span: a removed asset has no row, yet
    // its files shaped their folders (an HDRI group's thumbnails in a
    // preview folder): once a file of it goes, the rest regroups.
    {
        QList<QPair<QString, QString>> remembered;
        QString error;
        if (!m_database.readRemovedFilesBelow(m_folderPath, &remembered, &error)) {
            fail(error);
            return false;
        }
        QMap<QString, QStringList> removedSpans;
        for (const auto &[path, key] : std::as_const(remembered)) {
            QStringList &folders = removedSpans[key];
            const QString folder = QFileInfo(path).path();
            if (!folders.contains(folder))
                folders.append(folder);
        }
        for (const QStringList &folders : std::as_const(removedSpans)) {
            if (folders.size() > 1)
                storedAssetFolders.append(folders);
        }
    }
    lap("spans");
    grouping.regroup(storedAssetFolders);
    lap("regroup");

    // A stored image row carries what the grouping made of it, not only
    // what its name says: the alias an HDRI group gave its thumbnail, a
    // set's bare-named file read as its set's. Grouping so far reads
    // neither; before assembly places the files of the rewritten folders,
    // their stored images are analysed again, so that they are placed as a
    // fresh file would be, whatever became of their sets.
    std::vector<qsizetype> storedImages;
    for (qsizetype i = 0; i < m_walkedFiles.size(); ++i) {
        const bool stored = size_t(i) >= m_reused.size() || m_reused[size_t(i)];
        if (stored && m_walkedFiles.at(i).type == QLatin1String("Texture")
            && grouping.rewrites(i))
            storedImages.push_back(i);
    }
    IndexedFile *const walked = m_walkedFiles.data();
    std::vector<char> readAnew(storedImages.size(), 0);
    parallelFor(storedImages.size(), [&](size_t n) {
        IndexedFile &file = walked[storedImages[n]];
        IndexedFile fresh = m_cleanPaths
                                ? AssetAnalyzer::analyze(file.path, file.folder, file.size,
                                                         file.modified, m_settings)
                                : AssetAnalyzer::analyze(QFileInfo(file.path), file.size,
                                                         file.modified, m_settings);
        readAnew[n] = fresh.assetKey != file.assetKey || fresh.channel != file.channel
                      || fresh.packed != file.packed || fresh.previewAlias != file.previewAlias;
        file = std::move(fresh);
    });
    // The layouts took their HDRI thumbnails' copies from the stored readings.
    for (size_t n = 0; n < storedImages.size(); ++n) {
        if (readAnew[n])
            grouping.retake(walked[storedImages[n]]);
    }
    grouping.assemble(m_excludedKeys);
    lap("assemble");
    // With nothing stored before, the assembled assets are all of them.
    if (m_progress && !m_anyStored)
        m_progress->assetsFound.store(grouping.assets().size(), std::memory_order_relaxed);
    return true;
}

int FolderScan::write()
{
    const AssetGrouping &grouping = *m_grouping;
    QElapsedTimer writeTimer;
    writeTimer.start();
    QStringList removedKeys;
    Database::UserRowMoves moves;
    const qsizetype messagesBefore = m_messages ? m_messages->size() : 0;
    const bool written = m_database.writeScan(m_folderId, grouping, m_listedWhole, m_mountPoints,
                                              m_signature, m_messages, &removedKeys,
                                              m_takenIn.isEmpty() ? nullptr : &m_takenInKeys,
                                              &moves);
    if (!written)
        m_database.m_lastScanHeld = m_database.lastFailureWasBusy();
    if (!written && m_messages) {
        for (qsizetype i = messagesBefore; i < m_messages->size(); ++i)
            (*m_messages)[i] = writeFailure(m_messages->at(i));
    }
    const qint64 writeNs = writeTimer.nsecsElapsed();
    // A large write leaves the log at its full size, a failed one with the
    // pages it spilled: emptied now rather than at the application's exit.
    m_database.checkpoint();
    if (!written)
        return 0;
    noteGoneRemovedFiles();
    qInfo() << "Rescan database write ns:" << writeNs << "walk ns:" << m_walkNs
            << "total ns:" << m_total.nsecsElapsed();
    lap("write");
    qInfo().noquote() << "Scan phases ms:" << m_phases;

    QStringList &keys = m_database.m_lastScanKeys;
    keys = grouping.assets().keys();
    m_database.m_lastScanRemovedKeys = std::move(removedKeys);
    if (!moves.changed.isEmpty() || !moves.removed.isEmpty()) {
        for (const QString &key : std::as_const(moves.changed)) {
            if (!grouping.assets().contains(key))
                keys.append(key);
        }
        // Many keys can go at once (a regrouped flat folder): one pass.
        const QSet<QString> removed(moves.removed.cbegin(), moves.removed.cend());
        keys.removeIf([&removed](const QString &key) { return removed.contains(key); });
        m_database.m_lastScanRemovedKeys.append(moves.removed);
    }
    m_database.m_lastScanSmallFilesLeftOut = grouping.smallFilesLeftOut();
    QString error;
    const std::optional<int> count = countAssets(&error);
    if (!count) {
        fail(error);
        return int(grouping.assets().size());
    }
    if (!m_listedWhole && m_neverCompleted)
        fail(incompleteScanMessage(m_folderPath, *count));
    return *count;
}

void FolderScan::findGoneRemovedFiles()
{
    // Only a walk that listed everything tells a file is gone.
    if (!m_listedWhole)
        return;
    QList<QPair<QString, QString>> remembered;
    QSet<QString> absent;
    QString error;
    if (!m_database.readRemovedFilesBelow(m_folderPath, &remembered, &error, &absent)) {
        qWarning() << "Reading the removed files failed:" << error;
        return;
    }
    if (remembered.isEmpty())
        return;
    QList<QPair<QString, QString>> renamed;
    const QStringList gone = GoneRemovedFiles::of(remembered, m_entries,
                                                  m_rememberedMounts + m_mountPoints, &renamed);
    // A removed file renamed in case only keeps its removal under its new
    // name, before the grouping looks it up by path.
    if (!renamed.isEmpty() && !m_database.renameRemovedFiles(renamed, &error))
        qWarning() << "Renaming removed files failed:" << error;
    // Only a change counts: a file found gone that was away at the last
    // scan too changes nothing.
    const QSet<QString> goneNow(gone.cbegin(), gone.cend());
    for (const QString &path : gone) {
        if (!absent.contains(path))
            m_goneRemovedFiles.append(path);
    }
    // Back only where the file is there again: one on a drive not
    // connected is neither gone nor back.
    for (const QString &path : std::as_const(absent)) {
        if (!goneNow.contains(path) && QFileInfo::exists(path))
            m_backRemovedFiles.append(path);
    }
    m_backRemovedFiles.sort();
    // A removed file held back by a rewrite has no row to miss, yet it
    // shaped its folder's grouping (a second mesh, a textures folder that
    // is not empty): its folder is regrouped without it, and with it again
    // when it is back.
    for (const QString &path : std::as_const(m_goneRemovedFiles))
        markChanged(QFileInfo(path).absolutePath());
    for (const QString &path : std::as_const(m_backRemovedFiles))
        markChanged(QFileInfo(path).absolutePath());
    if (m_goneRemovedFiles.isEmpty())
        return;
    // The removal keeps hiding its key and its files that are left; its
    // files named otherwise are grouped again without the one that went. A
    // file's own key names the asset it was held back in by its name part
    // where the asset gathers several folders (an HDRI group of a family
    // folder, "sun" in "<family>|sun" for "<family>/Outdoor HDRI/sun_8k.hdr").
    QStringList touched;
    if (!readTouchedRemovals(m_goneRemovedFiles, &touched, &error)) {
        qWarning() << "Reading the removals of gone files failed:" << error;
        return;
    }
    QSet<QString> touchedNames;
    for (const QString &key : std::as_const(touched))
        touchedNames.insert(key.section(QLatin1Char('|'), 1));
    // An HDRI group's thumbnail keeps no key of the group's (it lies in a
    // preview folder, named otherwise): held back with a removed group that
    // lost a file it is stored as the group's thumbnail still, so the
    // thumbnails' folders are grouped again too, and one whose group is
    // gone becomes a picture of its own, as a fresh scan makes it.
    for (const IndexedFile &file : std::as_const(m_storedFiles)) {
        if (touchedNames.contains(file.assetKey.section(QLatin1Char('|'), 1))
            || file.previewAlias == HdriGroups::thumbnailAlias())
            markChanged(file.folder);
    }
}

bool FolderScan::readTouchedRemovals(const QStringList &paths, QStringList *touched,
                                     QString *error) const
{
    QSet<QString> keys;
    for (const QString &path : paths) {
        QSqlQuery query(m_database.m_connection);
        query.setForwardOnly(true);
        if (!m_database.runStatement(query,
                          QStringLiteral("SELECT asset_key FROM removed_asset_files WHERE path=?"),
                          {path}, error))
            return false;
        while (query.next())
            keys.insert(query.value(0).toString());
    }
    touched->append(QStringList(keys.cbegin(), keys.cend()));
    touched->sort();
    return true;
}

void FolderScan::noteGoneRemovedFiles()
{
    if (m_goneRemovedFiles.isEmpty() && m_backRemovedFiles.isEmpty())
        return;
    QString error;
    if (!m_database.markRemovedFilesAbsent(m_goneRemovedFiles, m_backRemovedFiles, &error))
        qWarning() << "Noting removed files gone from the disk failed:" << error;
    else
        qInfo() << "Removed files gone from the disk, still removed:" << m_goneRemovedFiles.size()
                << "back:" << m_backRemovedFiles.size();
}
