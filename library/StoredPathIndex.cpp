#include "library/StoredPathIndex.h"

#include <system_error>

StoredPathIndex::StoredPathIndex(QHash<QString, qsizetype> &byPath, qsizetype expectedRows)
    : m_byPath(byPath)
{
    // Sized up front: growing rehashes every key so far.
    m_byPath.reserve(expectedRows);
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        // No thread to be had: add() files the keys itself.
    }
}

StoredPathIndex::~StoredPathIndex()
{
    finish();
}

void StoredPathIndex::add(QList<QString> keys)
{
    if (!m_thread.joinable()) {
        file(keys);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(std::move(keys));
    }
    m_ready.notify_one();
}

bool StoredPathIndex::finish()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_one();
        m_thread.join();
    }
    return !m_repeated;
}

void StoredPathIndex::file(const QList<QString> &keys)
{
    for (const QString &key : keys) {
        // One lookup per key: a new key's slot is made and then filled.
        const qsizetype before = m_byPath.size();
        qsizetype &slot = m_byPath[key];
        if (m_byPath.size() == before)
            m_repeated = true;
        slot = m_rows++;
    }
}

void StoredPathIndex::run()
{
    for (;;) {
        QList<QString> keys;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_ready.wait(lock, [this] { return m_closed || !m_pending.empty(); });
            if (m_pending.empty())
                return;
            keys = std::move(m_pending.front());
            m_pending.pop_front();
        }
        file(keys);
    }
}
