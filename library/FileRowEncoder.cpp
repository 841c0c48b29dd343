#include "library/FileRowEncoder.h"

#include <algorithm>
#include <system_error>

namespace {

// Runs encoded ahead of the one running: enough that the writing thread never
// waits for the next, few enough to stay a megabyte or so.
constexpr int kRunsAhead = 32;

} // namespace

const char *FileRowEncoder::insertHead()
{
    return "INSERT INTO files(id,folder_id,path,name,folder,ext,type,channel,alias,preview_alias,"
           "packed,packed_channels,normal_variant,lod,udim,size,key,modified,settings_signature) "
           "VALUES";
}

FileRowEncoder::FileRowEncoder(std::vector<const IndexedFile *> files, qint64 firstId,
                               qint64 folderId, const SqliteRowStatement &statement)
    : m_files(std::move(files))
    , m_firstId(firstId)
    , m_folderId(folderId)
{
    // No more runs than the files fill: a small rewrite sets up little.
    const size_t rowsPerRun = size_t(std::max(1, statement.rowsPerRun()));
    const size_t runs = std::clamp((m_files.size() + rowsPerRun - 1) / rowsPerRun, size_t(1),
                                   size_t(kRunsAhead));
    for (size_t i = 0; i < runs; ++i) {
        m_all.push_back(std::make_unique<SqliteRowStatement::Rows>(statement.makeRows()));
        m_spare.push_back(m_all.back().get());
    }
    m_wakeAt = std::max<size_t>(1, runs / 2);
    // Everything in one run: encoded when asked, no thread for it.
    if (runs == 1)
        return;
    try {
        m_thread = std::thread([this] { encode(); });
    } catch (const std::system_error &) {
        // No thread to be had: next() encodes each run when asked.
    }
}

FileRowEncoder::~FileRowEncoder()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_freed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool FileRowEncoder::fill(SqliteRowStatement::Rows &rows)
{
    while (!rows.isFull() && m_position < m_files.size()) {
        addRow(rows, *m_files[m_position], m_firstId + qint64(m_position), m_folderId);
        ++m_position;
    }
    return m_position == m_files.size();
}

void FileRowEncoder::encode()
{
    for (bool last = false; !last;) {
        SqliteRowStatement::Rows *rows = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_spare.empty()) {
                // Wake-ups cost a system call each: sleep until half the
                // runs are free again, not until the next one is.
                m_encoderWaiting = true;
                m_freed.wait(lock, [this] {
                    return m_stop || m_spare.size() >= m_wakeAt;
                });
                m_encoderWaiting = false;
            }
            if (m_stop)
                return;
            rows = m_spare.back();
            m_spare.pop_back();
        }
        last = fill(*rows);
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_ready.push_back(rows);
            m_finished = last;
            wake = m_writerWaiting;
        }
        if (wake)
            m_filled.notify_one();
    }
}

SqliteRowStatement::Rows *FileRowEncoder::next()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable()) {
        if (m_finished || m_spare.empty())
            return nullptr;
        SqliteRowStatement::Rows *rows = m_spare.back();
        m_spare.pop_back();
        m_finished = fill(*rows);
        return rows;
    }
    if (m_ready.empty() && !m_finished) {
        m_writerWaiting = true;
        m_filled.wait(lock, [this] { return !m_ready.empty() || m_finished; });
        m_writerWaiting = false;
    }
    if (m_ready.empty())
        return nullptr;
    SqliteRowStatement::Rows *rows = m_ready.front();
    m_ready.pop_front();
    return rows;
}

void FileRowEncoder::done(SqliteRowStatement::Rows *rows)
{
    rows->clear();
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_spare.push_back(rows);
        wake = m_encoderWaiting && m_spare.size() >= m_wakeAt;
    }
    if (wake)
        m_freed.notify_one();
}
