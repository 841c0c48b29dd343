/*
 * Gathers the prefixes of each entry's text, merges those of several builders into flat arrays,
 * and answers key lookups from them. A Builder keeps only views and (key, position) pairs, so the
 * caller's text must outlive build(), which copies the units into m_text. A lookup hashes the key,
 * probes m_slots, checks the candidate's text through keyAt() and returns the slice of m_postings
 * that m_postingStart marks out.
 */
#include "search/SearchPrefixIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The seed is fixed because build() and find() must start probing at the same slot for the same
// key.
inline size_t keyHash(QStringView key)
{
    return qHash(key, size_t(0));
}

} // namespace

// Returns the builder's own id for key, adding it on first sight. The id indexes both m_keys and
// m_lastPosition, so the two must grow together.
int SearchPrefixIndex::Builder::keyFor(QStringView key)
{
    const auto found = m_ids.constFind(key);
    if (found != m_ids.constEnd())
        return *found;
    const int id = int(m_keys.size());
    m_ids.insert(key, id);
    m_keys.push_back(key);
    m_lastPosition.push_back(-1);
    return id;
}

void SearchPrefixIndex::Builder::addPrefixes(QStringView text)
{
    const qsizetype longest = std::min(text.size(), kMaxKeyLength);
    // "oak" yields "oa" and "oak"; a text of one unit adds nothing.
    for (qsizetype k = 2; k <= longest; ++k) {
        const int id = keyFor(text.first(k));
        // Two words of one entry may share a prefix. As entries come in ascending order,
        // remembering the last position per key is enough to keep its postings free of repeats.
        if (m_lastPosition[size_t(id)] != m_position) {
            m_lastPosition[size_t(id)] = m_position;
            m_pairs.emplace_back(id, m_position);
        }
    }
}

SearchPrefixIndex SearchPrefixIndex::build(const std::vector<Builder> &builders)
{
    // One id space for all builders, in order of first appearance.
    QHash<QStringView, int> ids;
    std::vector<QStringView> keys;
    std::vector<std::vector<int>> toGlobal(builders.size());
    for (size_t b = 0; b < builders.size(); ++b) {
        const Builder &builder = builders[b];
        toGlobal[b].reserve(builder.m_keys.size());
        for (const QStringView key : builder.m_keys) {
            auto it = ids.constFind(key);
            if (it == ids.constEnd()) {
                it = ids.insert(key, int(keys.size()));
                keys.push_back(key);
            }
            toGlobal[b].push_back(*it);
        }
    }

    SearchPrefixIndex index;
    const size_t count = keys.size();
    // One element more than there are keys, so the last key has an end too: "ab" and "abc" give 0,
    // 2, 5.
    index.m_keyStart.assign(count + 1, 0);
    index.m_postingStart.assign(count + 1, 0);
    size_t units = 0;
    for (size_t i = 0; i < count; ++i) {
        units += size_t(keys[i].size());
        index.m_keyStart[i + 1] = quint32(units);
    }
    index.m_text.resize(units);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(index.m_text.data() + index.m_keyStart[i], keys[i].utf16(), size_t(keys[i].size()) * sizeof(char16_t));

    // Postings: counted, then filled builder by builder, so each list stays
    // ascending (every builder's positions come after the previous one's).
    for (size_t b = 0; b < builders.size(); ++b) {
        // Each count goes one place after its key, so the running sum below turns counts into
        // starts: counts 2 and 1 are stored as 0, 2, 1 and become 0, 2, 3.
        for (const auto &pair : builders[b].m_pairs)
            ++index.m_postingStart[size_t(toGlobal[b][size_t(pair.first)]) + 1];
    }
    for (size_t i = 0; i < count; ++i)
        index.m_postingStart[i + 1] += index.m_postingStart[i];
    index.m_postings.resize(index.m_postingStart[count]);
    // The next free place per key, kept apart so that m_postingStart still holds the starts
    // afterwards.
    std::vector<quint32> fill(index.m_postingStart.begin(), index.m_postingStart.end() - 1);
    for (size_t b = 0; b < builders.size(); ++b) {
        for (const auto &pair : builders[b].m_pairs)
            index.m_postings[fill[size_t(toGlobal[b][size_t(pair.first)])]++] = pair.second;
    }

    if (count > 0) {
        // At least half the slots stay empty, which is what ends a probe for an absent key; three
        // keys get eight slots. The power of two lets the mask replace a modulo.
        index.m_slots.assign(std::bit_ceil(count * 2), 0);
        const size_t mask = index.m_slots.size() - 1;
        for (size_t i = 0; i < count; ++i) {
            size_t slot = keyHash(index.keyAt(qsizetype(i))) & mask;
            while (index.m_slots[slot] != 0)
                slot = (slot + 1) & mask;
            index.m_slots[slot] = quint32(i + 1);
        }
    }
    return index;
}

qsizetype SearchPrefixIndex::find(QStringView key) const
{
    // Without keys there is no table, and the mask below would wrap around.
    if (m_slots.empty())
        return -1;
    if (key.size() > kMaxKeyLength)
        key = key.first(kMaxKeyLength);
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = keyHash(key) & mask; m_slots[slot] != 0; slot = (slot + 1) & mask) {
        const qsizetype i = qsizetype(m_slots[slot]) - 1;
        if (keyAt(i) == key)
            return i;
    }
    return -1;
}

std::span<const qint32> SearchPrefixIndex::postings(QStringView key) const
{
    const qsizetype i = find(key);
    if (i < 0)
        return {};
    // The span points into m_postings, so it must not outlive this index.
    return std::span<const qint32>(m_postings.data() + m_postingStart[size_t(i)],
                                   m_postingStart[size_t(i) + 1] - m_postingStart[size_t(i)]);
}

QList<int> SearchPrefixIndex::value(QStringView key) const
{
    const std::span<const qint32> found = postings(key);
    return QList<int>(found.begin(), found.end());
}

QStringList SearchPrefixIndex::keys() const
{
    QStringList result;
    result.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        result.append(keyAt(i).toString());
    return result;
}

size_t SearchPrefixIndex::memoryBytes() const
{
    return m_text.capacity() * sizeof(char16_t) + m_keyStart.capacity() * sizeof(quint32)
        + m_postingStart.capacity() * sizeof(quint32) + m_postings.capacity() * sizeof(qint32)
        + m_slots.capacity() * sizeof(quint32);
}
