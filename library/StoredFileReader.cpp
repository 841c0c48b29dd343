#include "library/StoredFileReader.h"

#include "library/AssetGrouping.h"
#include "library/HugePages.h"
#include "library/RowTexts.h"
#include "library/SqliteHandle.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QHash>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <future>
#include <memory>
#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

namespace {

const char kColumns[] = "SELECT path,name,folder,ext,type,channel,alias,preview_alias,packed,"
                        "packed_channels,normal_variant,lod,udim,size,key,modified,"
                        "settings_signature FROM files WHERE folder_id=?";

// Below this many rows one connection reads them all: opening others costs
// more than it saves.
constexpr qint64 kRowsPerRange = 16384;
constexpr int kMaxRanges = 16;
constexpr int kMaxReaders = 4;

IndexedFile fileFromRow(sqlite3_stmt *row, RowTexts &texts)
{
    IndexedFile file;
    file.path = texts.text(0);
    file.name = texts.text(1);
    file.folder = texts.shared(2);
    file.extension = texts.shared(3);
    file.type = texts.shared(4);
    file.channel = texts.shared(5);
    file.alias = texts.shared(6);
    file.previewAlias = texts.shared(7);
    file.packed = texts.shared(8);
    file.packedChannels = texts.shared(9);
    file.normalVariant = texts.shared(10);
    file.lod = sqlite3_column_int64(row, 11);
    file.udim = sqlite3_column_int64(row, 12);
    file.size = sqlite3_column_int64(row, 13);
    file.assetKey = texts.text(14);
    file.modified = sqlite3_column_int64(row, 15);
    file.settingsSignature = texts.shared(16);
    file.isPreview = !file.previewAlias.isEmpty();
    return file;
}

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>;

Statement prepare(sqlite3 *handle, const QByteArray &sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.constData(), int(sql.size()), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return Statement(statement, sqlite3_finalize);
}

// One range of the index: paths from `from` (none: the start) up to but not
// including `to` (none: the end).
struct Bounds
{
    std::optional<QByteArray> from;
    std::optional<QByteArray> to;
};

// Reads the rows of one range into `range`; false when SQLite fails.
bool readRange(sqlite3 *handle, qint64 folderId, const Bounds &bounds, qint64 expectedRows,
               StoredFileReader::Range *range)
{
    QByteArray sql(kColumns);
    if (bounds.from)
        sql += " AND path>=?2";
    if (bounds.to)
        sql += " AND path<?3";
    const Statement statement = prepare(handle, sql);
    if (!statement)
        return false;
    sqlite3_bind_int64(statement.get(), 1, folderId);
    if (bounds.from)
        sqlite3_bind_text(statement.get(), 2, bounds.from->constData(), int(bounds.from->size()),
                          SQLITE_STATIC);
    if (bounds.to)
        sqlite3_bind_text(statement.get(), 3, bounds.to->constData(), int(bounds.to->size()),
                          SQLITE_STATIC);
    // Sized up front: growing a list of many records moves them all.
    range->files.reserve(expectedRows);
    adviseHugePages(range->files.constData(), size_t(expectedRows) * sizeof(IndexedFile));
    range->keys.reserve(expectedRows);
    RowTexts texts(statement.get());
    int result;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
        range->files.append(fileFromRow(statement.get(), texts));
        range->keys.append(AssetGrouping::pathKey(range->files.constLast().path));
    }
    return result == SQLITE_DONE;
}

std::optional<qint64> rowCount(sqlite3 *handle, qint64 folderId)
{
    const Statement count = prepare(handle, "SELECT COUNT(*) FROM files WHERE folder_id=?1");
    if (!count)
        return std::nullopt;
    sqlite3_bind_int64(count.get(), 1, folderId);
    if (sqlite3_step(count.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(count.get(), 0);
}

// One pass over the folder's stretch of the (folder_id, path) index: its row
// count and the path of every kSampleStep-th row, from which the split points
// are picked (a query per split point would step the index again up to each
// one). No paths once a row has none: a range by path would miss it.
constexpr qint64 kSampleStep = 256;

struct PathSamples
{
    qint64 rows = 0;
    std::vector<QByteArray> paths;
    bool splittable = true;
};

std::optional<PathSamples> samplePaths(sqlite3 *handle, qint64 folderId)
{
    const Statement statement =
        prepare(handle, "SELECT path FROM files WHERE folder_id=?1 ORDER BY path");
    if (!statement)
        return std::nullopt;
    sqlite3_bind_int64(statement.get(), 1, folderId);
    PathSamples samples;
    int result;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (samples.splittable && samples.rows % kSampleStep == 0) {
            const char *bytes =
                reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 0));
            if (bytes)
                samples.paths.emplace_back(bytes, sqlite3_column_bytes(statement.get(), 0));
            else
                samples.splittable = false;
        }
        ++samples.rows;
    }
    if (result != SQLITE_DONE)
        return std::nullopt;
    // A row without a path sorts first, so a sample would have met it.
    if (!samples.splittable)
        samples.paths.clear();
    return samples;
}

// The paths that split the sampled rows into `parts` ranges of about equal
// size (each within kSampleStep rows of an equal share); none when the rows
// cannot be split by path.
std::vector<QByteArray> splitPaths(const PathSamples &samples, int parts)
{
    if (!samples.splittable)
        return {};
    std::vector<QByteArray> paths;
    for (int part = 1; part < parts; ++part) {
        const size_t sample = size_t(samples.rows * part / parts / kSampleStep);
        if (sample >= samples.paths.size())
            return {};
        paths.push_back(samples.paths[sample]);
    }
    return paths;
}

QString errorText(sqlite3 *handle)
{
    return QString::fromUtf8(sqlite3_errmsg(handle));
}

} // namespace

const char *StoredFileReader::folderRowsStatement()
{
    return kColumns;
}

bool StoredFileReader::read(sqlite3 *handle, const QString &databasePath, qint64 folderId,
                            const std::function<void(Range &&)> &take, QString *error)
{
    const int threads = qMin(kMaxReaders, QThread::idealThreadCount());
    std::optional<qint64> rows;
    std::vector<QByteArray> splits;
    if (threads > 1 && QFileInfo(databasePath).isFile()) {
        if (const std::optional<PathSamples> samples = samplePaths(handle, folderId)) {
            rows = samples->rows;
            const int parts = int(qBound(qint64(1), *rows / kRowsPerRange, qint64(kMaxRanges)));
            splits = splitPaths(*samples, parts);
        }
    }
    if (!rows)
        rows = rowCount(handle, folderId);
    if (!rows) {
        *error = errorText(handle);
        return false;
    }
    std::vector<Bounds> bounds(splits.size() + 1);
    for (size_t i = 0; i < splits.size(); ++i) {
        bounds[i].to = splits[i];
        bounds[i + 1].from = splits[i];
    }
    // Split points fall on sampled rows: a range holds up to a sample step more.
    const qint64 expected = *rows / qint64(bounds.size()) + kSampleStep;

    // Helpers read the ranges, each helper on a connection of its own, while
    // this thread takes them in order as they come: taking the first ones
    // overlaps reading the last. A range whose connection does not open or
    // fails is read again here. The files table changes only in a scan's
    // write, which comes after this read.
    std::vector<Range> ranges(bounds.size());
    std::vector<std::promise<bool>> read(bounds.size());
    std::vector<std::future<bool>> readDone;
    for (std::promise<bool> &promise : read)
        readDone.push_back(promise.get_future());
    std::atomic<size_t> next{0};
    std::vector<std::thread> readers;
    readers.reserve(size_t(threads));
    const auto joinReaders = qScopeGuard([&readers] {
        for (std::thread &reader : readers)
            reader.join();
    });
    if (bounds.size() > 1) {
        // No more helpers than ranges.
        for (int t = 0; t < int(std::min<size_t>(size_t(threads), bounds.size())); ++t) {
            try {
                readers.emplace_back([&] {
                    sqlite3 *const own = openReadOnlySqlite(databasePath);
                    for (size_t i = next.fetch_add(1); i < bounds.size(); i = next.fetch_add(1))
                        read[i].set_value(own && readRange(own, folderId, bounds[i], expected, &ranges[i]));
                    sqlite3_close(own);
                });
            } catch (const std::system_error &) {
                // No thread to be had: the helpers already started take every
                // range; without any, this thread reads them all.
                break;
            }
        }
    }
    for (size_t i = 0; i < bounds.size(); ++i) {
        if (readers.empty() || !readDone[i].get()) {
            ranges[i] = Range();
            if (!readRange(handle, folderId, bounds[i], expected, &ranges[i])) {
                *error = errorText(handle);
                return false;
            }
        }
        ranges[i].totalRows = *rows;
        take(std::move(ranges[i]));
        ranges[i] = Range();
    }
    return true;
}
