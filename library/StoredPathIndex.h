#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Files the path keys of the stored rows, as the reader hands them over, on
// a thread of its own: key -> place of the row in the read, a later row of
// one key winning. The rows' records are meanwhile put in place by the
// caller; the two share nothing but the order of the rows.
class StoredPathIndex
{
public:
    StoredPathIndex(QHash<QString, qsizetype> &byPath, qsizetype expectedRows);
    ~StoredPathIndex();
    StoredPathIndex(const StoredPathIndex &) = delete;
    StoredPathIndex &operator=(const StoredPathIndex &) = delete;

    // The keys of the next rows, in read order.
    void add(QList<QString> keys);
    // Waits until every key given is filed. False when a key came twice.
    bool finish();

private:
    void file(const QList<QString> &keys);
    void run();

    QHash<QString, qsizetype> &m_byPath;
    qsizetype m_rows = 0;
    bool m_repeated = false;

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<QList<QString>> m_pending;
    bool m_closed = false;
    std::thread m_thread;
};
