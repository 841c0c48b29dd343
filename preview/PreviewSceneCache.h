/*
 * Declares a cache whose list owns the entries and whose map finds them by key. Callers look a
 * scene up with find() and, after a miss, offer it with insert(), which says whether it was kept.
 * The overloads taking a path read the file's size and time on each call; those taking a Key do
 * not touch the disk.
 */
#pragma once

#include "preview/PreviewScene.h"

#include <QMutex>
#include <QString>

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

// Imported scenes kept in memory by file identity (clean path, size, modification time),
// bounded by a byte budget, least recently used evicted first. Thread-safe.
class PreviewSceneCache
{
public:
    struct Key
    {
        QString path;  // absolute, "/" separators, cleaned
        qint64 size = -1;
        qint64 mtime = -1;  // milliseconds since the epoch

        // A default Key is invalid through its empty path and its -1 values; the cache never
        // stores one.
        bool isValid() const { return !path.isEmpty() && size >= 0 && mtime >= 0; }
        bool operator==(const Key &other) const
        {
            return size == other.size && mtime == other.mtime && path == other.path;
        }
    };

    struct KeyHash
    {
        std::size_t operator()(const Key &key) const noexcept;
    };

    // Hits and misses add up to lookups; rejected inserts are counted in `inserts` too, and
    // eviction time is part of insert time.
    struct Stats
    {
        qint64 lookups = 0;
        qint64 hits = 0;
        qint64 misses = 0;
        qint64 inserts = 0;
        qint64 evictions = 0;
        qint64 rejected = 0;
        qint64 lookupNanoseconds = 0;
        qint64 insertNanoseconds = 0;
        qint64 evictionNanoseconds = 0;
        qint64 entries = 0;
        qint64 bytes = 0;
    };

    using ScenePointer = std::shared_ptr<const PreviewScene>;

    // A negative budget is taken as 0, which admits only scenes estimated at 0 bytes.
    explicit PreviewSceneCache(qint64 budgetBytes);
    PreviewSceneCache(const PreviewSceneCache &) = delete;
    PreviewSceneCache &operator=(const PreviewSceneCache &) = delete;

    static std::optional<Key> makeKey(const QString &path);

    ScenePointer find(const Key &key);
    ScenePointer find(const QString &path);

    // A negative estimate is replaced by estimateBytes(scene).
    bool insert(const Key &key, ScenePointer scene, qint64 estimatedBytes);
    bool insert(const Key &key, ScenePointer scene);
    bool insert(const QString &path, ScenePointer scene, qint64 estimatedBytes);
    bool insert(const QString &path, ScenePointer scene);

    static qint64 estimateBytes(const PreviewScene &scene);

    void clear();
    Stats stats() const;
    void resetStats();

    qint64 budget() const { return m_budget; }

private:
    struct Entry
    {
        Key key;
        ScenePointer scene;
        qint64 bytes = 0;
    };
    using EntryList = std::list<Entry>;

    // Guards all the members below except m_budget, which is constant and read without it. Mutable
    // because stats() is const.
    mutable QMutex m_mutex;
    const qint64 m_budget;
    EntryList m_recency;  // most recently used at the front
    // Has exactly one iterator per list entry, so both containers must change under the same lock.
    std::unordered_map<Key, EntryList::iterator, KeyHash> m_index;
    // The sum of Entry::bytes over the list, never above m_budget.
    qint64 m_bytes = 0;
    Stats m_counters;
};
