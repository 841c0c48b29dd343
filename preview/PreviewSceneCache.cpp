/*
 * Keeps scenes in a recency list with a hash index into it, both guarded by one mutex. A path is
 * first turned into a key from the file's current size and time, so a changed file misses and its
 * old entry stays until it is evicted or cleared. Lookups move an entry to the front; inserts
 * evict from the back until the new estimate fits the budget. Scenes are handed out as shared
 * pointers, so one that is evicted lives on while a caller still holds it.
 */
#include "preview/PreviewSceneCache.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHashFunctions>
#include <QMutexLocker>

#include <limits>
#include <utility>

namespace {

constexpr qint64 maxBytes = std::numeric_limits<qint64>::max();

// Expects `b` not to be negative; the test is made by subtraction so that it cannot overflow
// itself.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    return a > maxBytes - b ? maxBytes : a + b;
}

// Divides before multiplying, so a product too large for qint64 becomes maxBytes and does not
// wrap.
qint64 term(qsizetype capacity, qint64 bytesPerElement)
{
    if (capacity <= 0)
        return 0;
    if (qint64(capacity) > maxBytes / bytesPerElement)
        return maxBytes;
    return qint64(capacity) * bytesPerElement;
}

} // namespace

// Collisions are harmless: the index settles them with Key's operator==.
std::size_t PreviewSceneCache::KeyHash::operator()(const Key &key) const noexcept
{
    quint64 h = quint64(qHash(key.path, 0));
    h ^= quint64(key.size) + (h << 6) + (h >> 2) + quint64(0x9e3779b9u);
    h ^= quint64(key.mtime) + (h << 6) + (h >> 2) + quint64(0x9e3779b9u);
    return std::size_t(h);
}

PreviewSceneCache::PreviewSceneCache(qint64 budgetBytes)
    : m_budget(qMax<qint64>(budgetBytes, 0))
{
}

// Reads the file system. No key results for an empty path, anything but a regular file, or a time
// before the epoch, whose negative milliseconds fail isValid().
std::optional<PreviewSceneCache::Key> PreviewSceneCache::makeKey(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return std::nullopt;
    Key key;
    key.path = QDir::cleanPath(QDir::fromNativeSeparators(info.absoluteFilePath()));
    key.size = info.size();
    key.mtime = modified.toMSecsSinceEpoch();
    if (!key.isValid())
        return std::nullopt;
    return key;
}

// The timer starts before the lock is taken, so the time spent waiting for it is counted. An
// invalid key counts as a miss.
PreviewSceneCache::ScenePointer PreviewSceneCache::find(const Key &key)
{
    QElapsedTimer timer;
    timer.start();
    QMutexLocker locker(&m_mutex);
    ++m_counters.lookups;
    ScenePointer found;
    if (key.isValid()) {
        if (const auto it = m_index.find(key); it != m_index.end()) {
            // Splicing relinks the node without copying it, so the iterator held in m_index stays
            // valid.
            m_recency.splice(m_recency.begin(), m_recency, it->second);
            found = it->second->scene;
        }
    }
    if (found)
        ++m_counters.hits;
    else
        ++m_counters.misses;
    m_counters.lookupNanoseconds += timer.nsecsElapsed();
    return found;
}

PreviewSceneCache::ScenePointer PreviewSceneCache::find(const QString &path)
{
    if (const std::optional<Key> key = makeKey(path))
        return find(*key);
    return find(Key{});
}

bool PreviewSceneCache::insert(const Key &key, ScenePointer scene, qint64 estimatedBytes)
{
    QElapsedTimer timer;
    timer.start();
    // Entries leave the cache into this list and die after the lock is released, so the
    // last reference to a large scene is never dropped under the lock.
    EntryList dropped;
    bool stored = false;
    {
        QMutexLocker locker(&m_mutex);
        ++m_counters.inserts;
        if (!key.isValid() || !scene) {
            ++m_counters.rejected;
        } else {
            qint64 estimate = estimatedBytes < 0 ? estimateBytes(*scene) : estimatedBytes;
            // An entry under the same key goes first, even if the new scene is then rejected as
            // too large. This is not counted as an eviction.
            if (const auto it = m_index.find(key); it != m_index.end()) {
                m_bytes -= it->second->bytes;
                dropped.splice(dropped.end(), m_recency, it->second);
                m_index.erase(it);
            }
            estimate = qMax<qint64>(estimate, 0);
            if (estimate > m_budget) {
                ++m_counters.rejected;
            } else {
                if (!m_recency.empty() && m_budget - m_bytes < estimate) {
                    QElapsedTimer evictionTimer;
                    evictionTimer.start();
                    // Compares the free space, as m_bytes + estimate could overflow. With a budget
                    // of 100 and entries of 40, 30 and 20 (oldest), an estimate of 50 evicts the
                    // 20 (30 free) and the 30 (60 free), then stops.
                    while (!m_recency.empty() && m_budget - m_bytes < estimate) {
                        auto last = std::prev(m_recency.end());
                        m_bytes -= last->bytes;
                        m_index.erase(last->key);
                        dropped.splice(dropped.end(), m_recency, last);
                        ++m_counters.evictions;
                    }
                    m_counters.evictionNanoseconds += evictionTimer.nsecsElapsed();
                }
                m_recency.push_front(Entry{key, std::move(scene), estimate});
                m_index.emplace(key, m_recency.begin());
                m_bytes += estimate;
                stored = true;
            }
        }
        m_counters.insertNanoseconds += timer.nsecsElapsed();
    }
    return stored;
}

bool PreviewSceneCache::insert(const Key &key, ScenePointer scene)
{
    // Estimated in its own statement, before `scene` is moved from and outside the lock. A null
    // scene is passed on so that it is counted as rejected.
    const qint64 estimate = scene ? estimateBytes(*scene) : 0;
    return insert(key, std::move(scene), estimate);
}

bool PreviewSceneCache::insert(const QString &path, ScenePointer scene, qint64 estimatedBytes)
{
    const std::optional<Key> key = makeKey(path);
    // Returns before any counter is touched, unlike find(path), which counts a miss.
    if (!key)
        return false;
    return insert(*key, std::move(scene), estimatedBytes);
}

bool PreviewSceneCache::insert(const QString &path, ScenePointer scene)
{
    const std::optional<Key> key = makeKey(path);
    if (!key)
        return false;
    return insert(*key, std::move(scene));
}

// Multiplies capacities, not sizes, by fixed byte figures. One mesh with room for 1000 vertices
// and 3000 indices, and nothing else, gives 160 + 88 + 48000 + 12000 = 60248.
qint64 PreviewSceneCache::estimateBytes(const PreviewScene &scene)
{
    qint64 total = 160;
    total = saturatingAdd(total, term(scene.meshes.capacity(), 88));
    total = saturatingAdd(total, term(scene.materials.capacity(), 448));
    total = saturatingAdd(total, term(scene.instances.capacity(), 72));
    total = saturatingAdd(total, term(scene.vertices.capacity(), 48));
    total = saturatingAdd(total, term(scene.error.capacity(), 2));
    for (const PreviewMeshResource &mesh : scene.meshes) {
        total = saturatingAdd(total, term(mesh.vertices.capacity(), 48));
        total = saturatingAdd(total, term(mesh.indices.capacity(), 4));
    }
    for (const PreviewMaterial &material : scene.materials)
        total = saturatingAdd(total, term(material.name.capacity(), 2));
    return total;
}

void PreviewSceneCache::clear()
{
    EntryList dropped;
    {
        QMutexLocker locker(&m_mutex);
        // Swapped out so that the scenes are released after the lock; the counters are kept.
        dropped.swap(m_recency);
        m_index.clear();
        m_bytes = 0;
    }
}

PreviewSceneCache::Stats PreviewSceneCache::stats() const
{
    QMutexLocker locker(&m_mutex);
    Stats snapshot = m_counters;
    // Taken from the live containers under the same lock, so both figures match the counters
    // beside them; resetStats() does not affect them.
    snapshot.entries = qint64(m_recency.size());
    snapshot.bytes = m_bytes;
    return snapshot;
}

void PreviewSceneCache::resetStats()
{
    QMutexLocker locker(&m_mutex);
    m_counters = Stats();
}
