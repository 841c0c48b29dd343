// The folder scan of `Database`: the walk with its reuse of stored rows, the
// grouping and the phases around them. The write transaction that ends it
// lives in DatabaseScanWrite.cpp.

#include "library/AssetAnalyzer.h"
#include "library/AssetGrouping.h"
#include "library/Database.h"
#include "library/DeferredRelease.h"
#include "library/FolderWalker.h"
#include "library/SeparateGltf.h"
#include "library/HugePages.h"
#include "library/MountTable.h"
#include "library/ParallelRanges.h"
#include "library/ScanProgress.h"
#include "library/SqliteHandle.h"
#include "library/StoredFileReader.h"
#include "library/StoredPathIndex.h"
#include "library/SubfolderListings.h"
#include "library/TakenInKeys.h"
#include "library/WalkedKeys.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

void appendMessage(QStringList *messages, const QString &text)
{
    if (messages)
        messages->append(text);
}

// Hands out one shared copy of texts that repeat across many rows (folders,
// kinds, channels, signatures), so a large library is held once in memory.
// A few recent texts are tried before any hashing: rows of one folder come
// together, and kinds, channels and extensions take a handful of values that
// mostly arrive shared already.
class TextPool
{
public:
    QString operator()(const QString &text)
    {
        if (text.isEmpty())
            return text;
        for (const QString &recent : m_recent) {
            if (text.isSharedWith(recent) || text == recent)
                return recent;
        }
        const auto it = m_texts.constFind(text);
        const QString kept = it != m_texts.constEnd() ? *it : text;
        if (it == m_texts.constEnd())
            m_texts.insert(text);
        m_recent[m_nextRecent] = kept;
        m_nextRecent = (m_nextRecent + 1) % kRecent;
        return kept;
    }

private:
    static constexpr int kRecent = 8;
    QSet<QString> m_texts;
    QString m_recent[kRecent];
    int m_nextRecent = 0;
};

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

// Folders holding stored textures, materials or previews of an asset without
// a qualifying mesh: a texture set stored before its mesh was recognised is
// absorbed into the mesh asset. One statement answers for every mesh folder
// of the library folder at once.
const char kMeshlessFolders[] =
    "SELECT DISTINCT f.folder FROM asset_files af JOIN files f ON f.id=af.file_id WHERE "
    "f.folder_id=? AND (f.type IN ('Texture','Material') OR COALESCE(f.preview_alias,'')<>'') "
    "AND af.asset_id NOT IN (SELECT mesh_af.asset_id FROM asset_files mesh_af JOIN files mesh_f "
    "ON mesh_f.id=mesh_af.file_id WHERE mesh_f.type='Mesh' AND mesh_f.size>?)";

// Runs kMeshlessFolders on a read-only connection of its own on a thread of
// its own; finish() says false when that could not be done (the caller then
// reads through its own connection).
class MeshlessFoldersRead
{
public:
    MeshlessFoldersRead(const QString &databasePath, qint64 folderId, qint64 sizeThreshold)
    {
        if (!QFileInfo(databasePath).isFile())
            return;
        try {
            m_thread = std::thread([this, databasePath, folderId, sizeThreshold] {
                run(databasePath, folderId, sizeThreshold);
            });
        } catch (const std::system_error &) {
            // No thread to be had: finish() says so and the caller reads.
        }
    }
    ~MeshlessFoldersRead()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    MeshlessFoldersRead(const MeshlessFoldersRead &) = delete;
    MeshlessFoldersRead &operator=(const MeshlessFoldersRead &) = delete;

    bool finish(QSet<QString> *folders)
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_done)
            *folders = std::move(m_folders);
        return m_done;
    }

private:
    void run(const QString &databasePath, qint64 folderId, qint64 sizeThreshold)
    {
        sqlite3 *const handle = openReadOnlySqlite(databasePath);
        if (!handle)
            return;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(handle, kMeshlessFolders, -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(statement, 1, folderId);
            sqlite3_bind_int64(statement, 2, sizeThreshold);
            int result;
            while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
                const char *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
                m_folders.insert(bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(statement, 0))
                                       : QString());
            }
            m_done = result == SQLITE_DONE;
        }
        sqlite3_finalize(statement);
        sqlite3_close(handle);
    }

    std::thread m_thread;
    QSet<QString> m_folders;
    bool m_done = false;
};

// Runs `work(0 .. count-1)` on up to eight threads, a few neighbouring items
// at a time (the items are costly; neighbours share a folder, which the
// analysis makes use of); small jobs stay on the calling thread. The analysis
// of a first scan shortens with every core up to eight (the walked keys and
// the subfolder listings may still be made beside it).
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

// Time spent in each phase of one scan, for the info log: where a slow scan
// spends its time shows without a profiler.
class PhaseTimer
{
public:
    PhaseTimer() { m_timer.start(); }
    void lap(const char *phase)
    {
        const qint64 now = m_timer.nsecsElapsed();
        m_text += QStringLiteral(" %1 %2").arg(QLatin1String(phase)).arg((now - m_last) / 1e6, 0, 'f', 1);
        m_last = now;
    }
    const QString &text() const { return m_text; }

private:
    QElapsedTimer m_timer;
    qint64 m_last = 0;
    QString m_text;
};

} // namespace

int Database::scan(qint64 folderId, const Settings &settings, QStringList *messages,
                   ScanProgress *progress)
{
    QElapsedTimer total;
    total.start();
    m_lastScanKeys.clear();
    m_lastScanRemovedKeys.clear();
    m_lastScanSmallFilesLeftOut = 0;

    if (!isOpen()) {
        appendMessage(messages, QStringLiteral("Database is not open."));
        return 0;
    }

    QString folderPath;
    bool anyStored = true;
    // Whether the folder's scan has never completed: one that cannot list
    // everything is then taken up again at the next start.
    bool neverCompleted = false;
    {
        QSqlQuery query(m_connection);
        QString error;
        if (!runStatement(query,
                          QStringLiteral("SELECT path,managed,EXISTS(SELECT 1 FROM files WHERE "
                                         "folder_id=folders.id),(SELECT scanned FROM "
                                         "scanned_folders WHERE folder_id=folders.id) FROM "
                                         "folders WHERE id=?"),
                          {folderId}, &error)) {
            appendMessage(messages, error);
            return 0;
        }
        if (!query.next()) {
            appendMessage(messages,
                          QStringLiteral("Library folder no longer exists in the database."));
            return 0;
        }
        folderPath = query.value(0).toString();
        anyStored = query.value(2).toBool();
        const QVariant mark = query.value(3);
        neverCompleted = mark.isNull() || mark.toString() == QLatin1String(kIncompleteScanMark);
    }
    const QDir folderDir(folderPath);
    // The folder itself may lie on a share that no longer answers.
    std::optional<ListingWatch::Scope> rootLooked(
        std::in_place, progress ? &progress->listings : nullptr, folderPath);
    if (!folderDir.exists()) {
        appendMessage(messages, QStringLiteral("Library folder is missing: %1").arg(folderPath));
        return 0;
    }
    if (!folderDir.isReadable()) {
        appendMessage(messages,
                      QStringLiteral("Library folder is not readable: %1").arg(folderPath));
        return 0;
    }
    rootLooked.reset();

    // A write that fails for want of room says so in the user's words.
    const auto scanFailure = [this, &folderPath](const QString &error) {
        return describeFailure(QStringLiteral("The scan of %1 could not be saved")
                                   .arg(QDir::toNativeSeparators(folderPath)),
                               m_filePath, error);
    };
    const QString signature = AssetAnalyzer::settingsSignature(settings);
    PhaseTimer phases;
    // The stored folders of texture sets without a qualifying mesh (see
    // below) depend on the stored rows alone: read aside from the start,
    // when there are stored rows at all.
    std::optional<MeshlessFoldersRead> meshlessRead;
    if (anyStored)
        meshlessRead.emplace(m_filePath, folderId, settings.sizeThreshold);

    // The walk touches only the file system, the stored rows only the
    // database: the walk runs on a helper thread while this thread reads.
    // The mesh folders' subfolder listings depend on the file system alone:
    // read them on that thread too, straight after the walk. The records the
    // walked files become are made there as well: the first touch of that
    // much new memory costs a page fault per page, which took longer than
    // the reuse test itself when done on this thread after the read.
    // The listings are needed only once the mesh folders are found: this
    // thread goes on as soon as the entries and their records are there.
    // The walked files' path keys hang on the entries alone too: they are
    // made on the records' thread once the records are, while this thread
    // matches the stored rows. The walk's paths are clean when the library
    // folder's path is (its names hold no separator and none is "." or
    // ".."): then the records keep the entries' texts, and with them keys.
    const bool cleanPaths = AssetGrouping::pathKey(folderPath) == folderPath;
    std::vector<FolderWalker::Entry> entries;
    std::vector<FolderWalker::Failure> walkFailures;
    QStringList mountPoints;
    QHash<QString, QStringList> listings;
    QList<IndexedFile> walkedFiles;
    std::optional<WalkedKeys> walkedKeys;
    std::promise<void> walkDone;
    std::future<void> entriesReady = walkDone.get_future();
    std::promise<void> recordsMade;
    std::future<void> recordsReady = recordsMade.get_future();
    std::promise<void> keysMade;
    std::future<void> keysReady = keysMade.get_future();
    // With no stored row to read beside it (a first scan), the walk takes
    // the cores the stored read would have.
    const int walkThreads = qBound(1, QThread::idealThreadCount(), anyStored ? 4 : 8);
    std::thread walker([&entries, &walkFailures, &mountPoints, &listings, &walkedFiles,
                        &walkedKeys, &walkDone, &recordsMade, &keysMade, &folderPath, &settings,
                        cleanPaths, walkThreads, progress] {
        entries = FolderWalker::walk(folderPath, settings.ignoredTokens, walkThreads,
                                     &walkFailures,
                                     progress ? &progress->filesWalked : nullptr, &mountPoints,
                                     progress ? &progress->listings : nullptr);
        // Before anything weighs the sizes against the threshold.
        SeparateGltf::countBuffers(entries, settings.sizeThreshold);
        walkDone.set_value();
        const auto makeRecords = [&] {
            const auto count = qsizetype(entries.size());
            walkedFiles.reserve(count);
            adviseHugePages(walkedFiles.constData(), size_t(count) * sizeof(IndexedFile));
            walkedFiles.resize(count);
            recordsMade.set_value();
            if (cleanPaths) {
                walkedKeys = WalkedKeys::of(
                    entries.data(), count,
                    [](const FolderWalker::Entry &entry) -> const QString & { return entry.path; },
                    [](const FolderWalker::Entry &entry) -> const QString & { return entry.folder; });
            }
            keysMade.set_value();
        };
        std::thread records;
        try {
            records = std::thread(makeRecords);
        } catch (const std::system_error &) {
            makeRecords();
        }
        listings = SubfolderListings::read(entries, folderPath, settings);
        if (records.joinable())
            records.join();
    });
    auto joinWalker = qScopeGuard([&walker] {
        if (walker.joinable())
            walker.join();
    });

    // What the previous scan stored, by path key; a later row wins.
    QList<IndexedFile> storedFiles;
    QHash<QString, qsizetype> storedByPath;
    {
        // One lookup per row: a new key's slot is made and then filled.
        const auto keep = [&](IndexedFile file, QString key) {
            const qsizetype before = storedByPath.size();
            qsizetype &slot = storedByPath[std::move(key)];
            if (storedByPath.size() == before) {
                storedFiles[slot] = std::move(file);
            } else {
                slot = storedFiles.size();
                storedFiles.append(std::move(file));
            }
        };
        TextPool pool;
        if (sqlite3 *const handle = sqliteHandle(m_connection)) {
            // A rescan reads every row of the folder: straight from SQLite,
            // in a few ranges side by side. Each row's record goes in place
            // here while a helper files its key (see StoredPathIndex).
            // Sized up front: growing a list of many records moves them all.
            std::optional<StoredPathIndex> index;
            const auto take = [&](StoredFileReader::Range &&range) {
                // A range holding every row is the list itself: taken whole.
                const bool whole = !index && range.files.size() == range.totalRows;
                if (!index) {
                    const qsizetype rows = range.totalRows;
                    if (!whole) {
                        storedFiles.reserve(rows);
                        adviseHugePages(storedFiles.constData(), size_t(rows) * sizeof(IndexedFile));
                    }
                    index.emplace(storedByPath, rows);
                }
                index->add(std::move(range.keys));
                if (whole) {
                    storedFiles = std::move(range.files);
                    return;
                }
                for (IndexedFile &file : range.files)
                    storedFiles.append(std::move(file));
            };
            QString error;
            const bool read = StoredFileReader::read(handle, m_filePath, folderId, take, &error);
            const bool keysOnce = !index || index->finish();
            if (!read) {
                appendMessage(messages, error);
                return 0;
            }
            if (!keysOnce) {
                // A key came twice: the rows are taken again one by one, so
                // that the later row takes the earlier one's place.
                QList<IndexedFile> rows = std::move(storedFiles);
                storedFiles = QList<IndexedFile>();
                storedByPath.clear();
                for (IndexedFile &file : rows) {
                    QString key = AssetGrouping::pathKey(file.path);
                    keep(std::move(file), std::move(key));
                }
            }
        } else {
            QSqlQuery query(m_connection);
            query.setForwardOnly(true);
            QString error;
            if (!runStatement(query, QString::fromLatin1(StoredFileReader::folderRowsStatement()), {folderId}, &error)) {
                appendMessage(messages, error);
                return 0;
            }
            while (query.next()) {
                IndexedFile file = storedFileFromRow(query, pool);
                QString key = AssetGrouping::pathKey(file.path);
                keep(std::move(file), std::move(key));
            }
        }
    }

    phases.lap("stored");
    QSet<QString> excludedKeys;
    {
        QSqlQuery query(m_connection);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT asset_key FROM asset_exclusions"))) {
            qWarning() << "Reading asset exclusions failed:" << query.lastError();
            appendMessage(messages, query.lastError().text());
            return 0;
        }
        while (query.next())
            excludedKeys.insert(query.value(0).toString());
    }
    // The drives found mounted inside the folder by earlier scans: once
    // unplugged, their mount point is a plain empty folder of its parent.
    QStringList rememberedMounts;
    {
        QSqlQuery query(m_connection);
        query.setForwardOnly(true);
        if (runStatement(query, QStringLiteral("SELECT path FROM mount_points WHERE folder_id=?"),
                         {folderId}, nullptr)) {
            while (query.next())
                rememberedMounts.append(query.value(0).toString());
        }
    }
    entriesReady.wait();
    phases.lap("walk");
    // A bind mount of a folder on the same drive has its parent's device:
    // the system's mount table names it.
    for (const QString &mount : MountTable::mountPointsBelow(folderPath)) {
        if (!mountPoints.contains(mount))
            mountPoints.append(mount);
    }

    // A folder the walk could not read is not an empty one, and neither is a
    // library folder found empty while the library holds rows for it (the
    // mount point of a drive that is not connected): their stored files are
    // taken as they were, so their assets are kept, and the scan says so.
    // So is a drive's mount point inside the folder (on another device than
    // its parent now, or at an earlier scan) found empty while the library
    // holds rows below it: the drive is not connected.
    const bool rootUnavailable = entries.empty() && !storedFiles.isEmpty();
    if (!rootUnavailable && !storedFiles.isEmpty()
        && !(rememberedMounts.isEmpty() && mountPoints.isEmpty())) {
        // The walk's thread may still be reading the entries: only read here.
        const QString rootKey = AssetGrouping::pathKey(folderPath);
        QList<QPair<QString, QString>> mounts; // path key, path as written
        for (const QStringList *list : {&rememberedMounts, &mountPoints}) {
            for (const QString &mount : *list) {
                const QString key = AssetGrouping::pathKey(mount);
                const bool known = std::any_of(mounts.cbegin(), mounts.cend(),
                                               [&key](const auto &m) { return m.first == key; });
                if (!known && isBelow(key, rootKey))
                    mounts.append({key, mount});
            }
        }
        // A mount point the walk could not list is reported as such already.
        for (const FolderWalker::Failure &failure : walkFailures) {
            const QString failed = AssetGrouping::pathKey(failure.folder);
            mounts.removeIf([&failed](const auto &m) {
                return m.first == failed || isBelow(m.first, failed);
            });
        }
        for (const auto &[key, path] : std::as_const(mounts)) {
            const bool listed = std::any_of(entries.cbegin(), entries.cend(),
                                            [&key](const FolderWalker::Entry &entry) {
                                                return isBelow(entry.path, key, Qt::CaseInsensitive);
                                            });
            const bool stored = !listed
                && std::any_of(storedByPath.keyBegin(), storedByPath.keyEnd(),
                               [&key](const QString &pathKey) { return isBelow(pathKey, key); });
            // Its files go after the walk's.
            if (stored)
                walkFailures.push_back({path, 0, size_t(-1)});
        }
    }
    // Whether everything below the folder was listed: a first scan that
    // could not is not taken for completed.
    const bool listedWhole = walkFailures.empty() && !rootUnavailable;
    if (!listedWhole) {
        // The walk's thread makes its records and lists from the entries:
        // it finishes before they change, and its keys are made again.
        if (walker.joinable())
            walker.join();
        joinWalker.dismiss();
        if (walkFailures.empty())
            walkFailures.push_back({folderPath, 0, 0});
        const std::vector<size_t> keptCounts =
            keepUnlistedFiles(entries, walkFailures, storedFiles, storedByPath);
        walkedFiles.resize(qsizetype(entries.size()));
        walkedKeys.reset();
        for (const QString &message : unreadFolderMessages(walkFailures, keptCounts, neverCompleted))
            appendMessage(messages, message);
    }

    // Reuse what did not change; analyse the rest. Texts that repeat from
    // file to file are shared, one pool per field.
    TextPool folders;
    TextPool extensions;
    TextPool types;
    TextPool channels;
    TextPool packedChannels;
    std::vector<char> indexed(entries.size(), 1); // not vector<bool>: written from several threads
    std::vector<size_t> toAnalyse;
    QMap<QString, QString> changedFolders;
    const auto markChanged = [&changedFolders](const QString &folder) {
        changedFolders.insert(AssetGrouping::pathKey(folder),
                              folder.startsWith(QLatin1Char('/'))
                                  ? folder
                                  : QFileInfo(folder).absoluteFilePath());
    };
    // The reuse test of each file stands alone: run it on a few threads, each
    // writing only its own files' slots; what it decides is then gathered in
    // walk order on this thread.
    std::vector<qsizetype> storedIndex(entries.size(), -1);
    std::vector<char> reused(entries.size(), 0);
    if (!storedByPath.isEmpty()) {
        const QHash<QString, qsizetype> &byPath = storedByPath;
        const QList<IndexedFile> &stored = storedFiles;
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
                    if (previous.settingsSignature != signature)
                        continue;
                    equalSignature = previous.settingsSignature;
                }
                reused[i] = 1;
            }
        });
    }
    // Stored files the walk did not meet are gone. A row met twice (two
    // walked paths of one key) is counted so: its record is then copied for
    // each, not handed over.
    std::vector<char> seen(size_t(storedFiles.size()), 0);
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
    // `walkedFiles`, one record per walked file, is filled in walk order,
    // then closed up over the files analysis drops: one list of records, not
    // a second copy of them. Its records are made beside the tests above.
    recordsReady.wait();
    IndexedFile *const walked = walkedFiles.data();
    // The reused records: a stored row met once hands its record over (its
    // texts change owner without touching their shared counts, which several
    // threads would otherwise contend for); only its folder is kept, which
    // the grouping still reads.
    if (!storedByPath.isEmpty()) {
        IndexedFile *const stored = storedFiles.data();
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
    phases.lap("reuse");
    // The analysis is pure and reentrant: spread it over a few threads.
    // Clean paths need no QFileInfo.
    parallelFor(toAnalyse.size(), [&](size_t n) {
        const size_t i = toAnalyse[n];
        const FolderWalker::Entry &entry = entries[i];
        walked[i] = cleanPaths ? AssetAnalyzer::analyze(entry.path, entry.folder, entry.size,
                                                        entry.modified, settings)
                               : AssetAnalyzer::analyze(QFileInfo(entry.path), entry.size,
                                                        entry.modified, settings);
        indexed[i] = !walked[i].type.isEmpty();
    });
    for (auto stored = storedByPath.cbegin(); stored != storedByPath.cend(); ++stored) {
        if (!seen[size_t(stored.value())])
            markChanged(storedFiles.at(stored.value()).folder);
    }
    phases.lap("analyse");
    const qint64 walkNs = total.nsecsElapsed();
    qsizetype kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!indexed[i])
            continue;
        IndexedFile &file = walked[i];
        // A reused record's texts are shared already (the stored rows' and
        // the walk's); an analysed one's are its own.
        if (!reused[i]) {
            if (file.settingsSignature == signature)
                file.settingsSignature = signature;
            // The walk gives one shared text per folder already: pooling
            // those would only hash every folder path once more.
            if (!cleanPaths)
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
    walkedFiles.resize(kept);
    keysReady.wait();
    if (walkedKeys)
        walkedKeys->keepOnly(indexed);
    phases.lap("compact");

    auto groupingOwner = walkedKeys
        ? std::make_unique<AssetGrouping>(folderPath, settings, walkedFiles, storedFiles,
                                          changedFolders, std::move(*walkedKeys))
        : std::make_unique<AssetGrouping>(folderPath, settings, walkedFiles, storedFiles,
                                          changedFolders);
    AssetGrouping &grouping = *groupingOwner;
    // Freeing the records and their indexes is left to a thread of its own
    // once this returns (the grouping first: it refers to the records).
    // The entries go too, once the listings are read from them.
    auto releaseAside = qScopeGuard([&] {
        if (walker.joinable())
            walker.join();
        DeferredRelease release;
        release.add(std::move(groupingOwner));
        release.add(std::move(walkedFiles));
        release.add(std::move(storedFiles));
        release.add(std::move(storedByPath));
        release.add(std::move(entries));
    });
    phases.lap("index");
    if (walker.joinable())
        walker.join();
    joinWalker.dismiss();
    grouping.useSubfolderListings(std::move(listings));
    grouping.findMeshFolders();
    phases.lap("meshes");
    // A source layout comes and goes with its "textures" folder, which may
    // hold no indexed file to mark: compare the stored mesh assets' folders.
    const QList<QPair<QString, QString>> sourceFolders = grouping.sourceFolderAssetFolders();
    if (!sourceFolders.isEmpty()) {
        QSqlQuery query(m_connection);
        query.setForwardOnly(true);
        if (!query.prepare(QStringLiteral(
                "SELECT DISTINCT a.folder FROM files f JOIN asset_files af ON af.file_id=f.id "
                "JOIN assets a ON a.id=af.asset_id WHERE f.folder_id=? AND f.path>? AND "
                "f.path<? AND f.folder=? AND f.type='Mesh' AND f.size>?"))) {
            appendMessage(messages, query.lastError().text());
            return 0;
        }
        for (const auto &[source, assetFolder] : sourceFolders) {
            // The folder's files as a range of the (folder_id, path) index.
            query.bindValue(0, folderId);
            query.bindValue(1, source + QLatin1Char('/'));
            query.bindValue(2, source + QLatin1Char('0'));
            query.bindValue(3, source);
            query.bindValue(4, settings.sizeThreshold);
            if (!query.exec()) {
                appendMessage(messages, query.lastError().text());
                return 0;
            }
            while (query.next()) {
                if (query.value(0).toString() != assetFolder) {
                    grouping.markFolderChanged(source);
                    break;
                }
            }
            query.finish();
        }
    }

    phases.lap("sources");
    const QList<QPair<QString, QStringList>> meshFolders = grouping.meshFolderMembers();
    if (!meshFolders.isEmpty() && meshlessRead) {
        QSet<QString> meshlessFolders;
        if (!meshlessRead->finish(&meshlessFolders)) {
            QSqlQuery query(m_connection);
            query.setForwardOnly(true);
            QString error;
            if (!runStatement(query, QString::fromLatin1(kMeshlessFolders),
                              {folderId, settings.sizeThreshold}, &error)) {
                appendMessage(messages, error);
                return 0;
            }
            while (query.next())
                meshlessFolders.insert(query.value(0).toString());
        }
        for (const auto &entry : meshFolders) {
            const bool hit = std::any_of(entry.second.cbegin(), entry.second.cend(),
                                         [&](const QString &m) { return meshlessFolders.contains(m); });
            if (hit)
                grouping.markMeshFolderAffected(entry.first);
        }
    }
    // What the stored assets span: a rewrite touching one of their folders
    // takes in all of them, so no stored asset is left half rebuilt.
    QList<QStringList> storedAssetFolders;
    if (grouping.needsWidening() && !storedFiles.isEmpty()) {
        QString error;
        if (!readStoredAssetFolders(folderId, &storedAssetFolders, &error)) {
            appendMessage(messages, error);
            return 0;
        }
    }
    phases.lap("meshless");
    grouping.widen(storedAssetFolders);
    phases.lap("widen");

    // Library folders taken into this one: the keys their files had as
    // their assets, for the user's rows to follow the files.
    QStringList takenIn;
    QHash<QString, QStringList> takenInKeys;
    {
        QString error;
        if (!takenInRoots(folderId, &takenIn, &error)) {
            appendMessage(messages, error);
            return 0;
        }
        if (!takenIn.isEmpty())
            takenInKeys = TakenInKeys::of(takenIn, walkedFiles, settings);
    }

    const auto countAssets = [this, folderId](QString *error) -> std::optional<int> {
        QSqlQuery query(m_connection);
        if (!runStatement(query, QStringLiteral("SELECT COUNT(*) FROM assets WHERE folder_id=?"),
                          {folderId}, error)
            || !query.next()) {
            if (error && error->isEmpty())
                *error = query.lastError().text();
            return std::nullopt;
        }
        return query.value(0).toInt();
    };

    if (grouping.changedFolders().isEmpty()) {
        QString error;
        if (!takenIn.isEmpty()) {
            TakenInMoves moves;
            if (!moveTakenInRowsAlone(folderId, takenInKeys, listedWhole, &moves, &error)) {
                appendMessage(messages, scanFailure(error));
                return 0;
            }
            m_lastScanKeys = QStringList(moves.changed.cbegin(), moves.changed.cend());
            m_lastScanRemovedKeys = moves.removed;
        }
        const std::optional<int> count = countAssets(&error);
        if (!count) {
            appendMessage(messages, error);
            return 0;
        }
        // A first scan that found nothing to index has completed too (as has
        // a folder scanned before the marks existed), when it could list
        // everything. Not worth failing the scan over: without the mark the
        // folder is only scanned again.
        QString markError;
        if ((neverCompleted || !mountPoints.isEmpty())
            && (!markFolderScanned(folderId, listedWhole, &markError)
                || !rememberMountPoints(folderId, mountPoints, &markError)))
            qWarning() << "Marking the library folder as scanned failed:" << markError;
        if (!listedWhole && neverCompleted)
            appendMessage(messages, incompleteScanMessage(folderPath, *count));
        qInfo() << "Rescan database no-change ns:" << total.nsecsElapsed()
                << "walk ns:" << walkNs;
        phases.lap("count");
        qInfo().noquote() << "Scan phases ms:" << phases.text();
        return *count;
    }

    // A stored HDRI thumbnail row carries the alias its group gave it, not
    // its own. Grouping so far reads neither; before assembly places the
    // files of the rewritten folders, those rows are analysed again so that
    // they are placed as a fresh file would be.
    const QString thumbnailAlias = AssetGrouping::hdriThumbnailAlias();
    for (IndexedFile &file : walkedFiles) {
        if (file.previewAlias == thumbnailAlias
            && grouping.changedFolders().contains(AssetGrouping::pathKey(file.folder)))
            file = AssetAnalyzer::analyze(QFileInfo(file.path), file.size, file.modified,
                                          settings);
    }
    grouping.assemble(excludedKeys);
    phases.lap("assemble");
    // With nothing stored before, the assembled assets are all of them.
    if (progress && !anyStored)
        progress->assetsFound.store(grouping.assets().size(), std::memory_order_relaxed);
    QElapsedTimer writeTimer;
    writeTimer.start();
    QStringList removedKeys;
    TakenInMoves moves;
    const qsizetype messagesBefore = messages ? messages->size() : 0;
    const bool written =
        writeScan(folderId, grouping, listedWhole, mountPoints, messages, &removedKeys,
                  takenIn.isEmpty() ? nullptr : &takenInKeys, &moves);
    if (!written && messages) {
        for (qsizetype i = messagesBefore; i < messages->size(); ++i)
            (*messages)[i] = scanFailure(messages->at(i));
    }
    const qint64 writeNs = writeTimer.nsecsElapsed();
    // A large write leaves the log at its full size, a failed one with the
    // pages it spilled: emptied now rather than at the application's exit.
    checkpoint();
    if (!written)
        return 0;
    qInfo() << "Rescan database write ns:" << writeNs << "walk ns:" << walkNs
            << "total ns:" << total.nsecsElapsed();
    phases.lap("write");
    qInfo().noquote() << "Scan phases ms:" << phases.text();

    m_lastScanKeys = grouping.assets().keys();
    m_lastScanRemovedKeys = std::move(removedKeys);
    if (!moves.changed.isEmpty() || !moves.removed.isEmpty()) {
        for (const QString &key : std::as_const(moves.changed)) {
            if (!grouping.assets().contains(key))
                m_lastScanKeys.append(key);
        }
        for (const QString &key : std::as_const(moves.removed))
            m_lastScanKeys.removeAll(key);
        m_lastScanRemovedKeys.append(moves.removed);
    }
    m_lastScanSmallFilesLeftOut = grouping.smallFilesLeftOut();
    QString error;
    const std::optional<int> count = countAssets(&error);
    if (!count) {
        appendMessage(messages, error);
        return int(grouping.assets().size());
    }
    if (!listedWhole && neverCompleted)
        appendMessage(messages, incompleteScanMessage(folderPath, *count));
    return *count;
}

bool Database::readStoredAssetFolders(qint64 folderId, QList<QStringList> *assetFolders,
                                      QString *error) const
{
    QHash<qint64, QStringList> byAsset;
    TextPool pool;
    const auto add = [&](qint64 assetId, const QString &folder) {
        if (folder.isEmpty())
            return;
        QStringList &folders = byAsset[assetId];
        if (!folders.contains(folder))
            folders.append(pool(folder));
    };
    QSqlQuery assets(m_connection);
    assets.setForwardOnly(true);
    if (!runStatement(assets, QStringLiteral("SELECT id,folder FROM assets WHERE folder_id=?"),
                      {folderId}, error))
        return false;
    while (assets.next())
        add(assets.value(0).toLongLong(), assets.value(1).toString());
    QSqlQuery links(m_connection);
    links.setForwardOnly(true);
    if (!runStatement(links,
                      QStringLiteral("SELECT af.asset_id,f.folder FROM asset_files af JOIN files f "
                                     "ON f.id=af.file_id WHERE f.folder_id=?"),
                      {folderId}, error))
        return false;
    while (links.next())
        add(links.value(0).toLongLong(), links.value(1).toString());
    assetFolders->reserve(byAsset.size());
    for (auto it = byAsset.cbegin(); it != byAsset.cend(); ++it) {
        if (it->size() > 1)
            assetFolders->append(*it);
    }
    return true;
}
