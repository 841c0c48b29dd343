#pragma once

#include "library/IndexedFile.h"
#include "library/SqliteRowStatement.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Turns the file rows of a scan's write into bound values on a thread of its
// own, one statement run's rows at a time, ahead of the thread that runs
// them: narrowing a few hundred thousand rows of texts needs no database and
// was a tenth of the write. A few runs wait at most, so memory stays small.
// Without a thread to be had, or when one run holds every row, next()
// encodes on the calling thread.
class FileRowEncoder
{
public:
    // The insert the rows are made for, ending in VALUES, and its columns.
    static const char *insertHead();
    static constexpr int kColumns = 19;
    // Hands `add` the values of `file` one by one, in the columns of
    // insertHead(): the one place that order is spelled out.
    template <typename Add>
    static void forEachValue(const IndexedFile &file, qint64 id, qint64 folderId, Add &&add)
    {
        add(id);
        add(folderId);
        add(file.path);
        add(file.name);
        add(file.folder);
        add(file.extension);
        add(file.type);
        add(file.channel);
        add(file.alias);
        add(file.previewAlias);
        add(file.packed);
        add(file.packedChannels);
        add(file.normalVariant);
        add(file.lod);
        add(file.udim);
        add(file.size);
        add(file.assetKey);
        add(file.modified);
        add(file.settingsSignature);
    }
    // The values of `file` in the columns of insertHead().
    static void addRow(SqliteRowStatement::Rows &rows, const IndexedFile &file, qint64 id,
                       qint64 folderId)
    {
        forEachValue(file, id, folderId, [&rows](const auto &value) { rows.add(value); });
    }

    // Encodes `files` in order, their ids counted up from `firstId`, into
    // rows sized for `statement`'s runs.
    FileRowEncoder(std::vector<const IndexedFile *> files, qint64 firstId, qint64 folderId,
                   const SqliteRowStatement &statement);
    ~FileRowEncoder();
    FileRowEncoder(const FileRowEncoder &) = delete;
    FileRowEncoder &operator=(const FileRowEncoder &) = delete;

    // The next run's rows, in order, waiting for them; null after the last.
    // Each is handed back with done() once it has run.
    SqliteRowStatement::Rows *next();
    void done(SqliteRowStatement::Rows *rows);

private:
    // Fills `rows` from the next files; returns whether those were the last.
    bool fill(SqliteRowStatement::Rows &rows);
    void encode();

    std::vector<const IndexedFile *> m_files;
    qint64 m_firstId;
    qint64 m_folderId;
    size_t m_position = 0; // the next file to encode
    std::vector<std::unique_ptr<SqliteRowStatement::Rows>> m_all;
    size_t m_wakeAt = 1; // spare runs that wake a waiting encoder

    std::mutex m_mutex;
    std::condition_variable m_filled;
    std::condition_variable m_freed;
    std::deque<SqliteRowStatement::Rows *> m_ready;
    std::vector<SqliteRowStatement::Rows *> m_spare;
    bool m_finished = false;
    bool m_stop = false;
    // Who sleeps on the other's condition: only they are woken.
    bool m_encoderWaiting = false;
    bool m_writerWaiting = false;
    std::thread m_thread;
};
