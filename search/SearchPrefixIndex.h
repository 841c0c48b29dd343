#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <span>
#include <vector>

// Every prefix of two or more code units of the keyed strings of a search
// index (names, tags, creators and their tokens), up to kMaxKeyLength units,
// each mapped to the ascending, repeat-free positions of the entries holding
// it. The cap keeps a word's cost linear in its length: every prefix of a
// word is a key of its own, so an uncapped word of n units would cost n²/2. A large
// library has a few hundred thousand keys: they live in one buffer of code
// units and one array of postings, found through an open-addressing table,
// so a key costs its text and a few integers instead of two allocations.
//
// Immutable once built; read from any thread.
class SearchPrefixIndex
{
public:
    // The longest key kept; a longer prefix is found through its first
    // kMaxKeyLength units.
    static constexpr qsizetype kMaxKeyLength = 64;

    // Collects keys one entry at a time, entries in ascending position order.
    class Builder
    {
    public:
        // Starts the keys of the entry at position (not below any before).
        void beginEntry(int position) { m_position = position; }
        // Adds every prefix of two to kMaxKeyLength code units of text. The
        // text must stay alive and unchanged until build().
        void addPrefixes(QStringView text);

    private:
        friend class SearchPrefixIndex;
        int keyFor(QStringView key);

        int m_position = -1;
        QHash<QStringView, int> m_ids;
        std::vector<QStringView> m_keys;
        std::vector<int> m_lastPosition;                 // per key: the last position added
        std::vector<std::pair<int, int>> m_pairs;        // (key, position), positions ascending
    };

    // The keys of builders that each cover a run of entries, the runs in
    // ascending order; the result does not depend on how entries were split.
    static SearchPrefixIndex build(const std::vector<Builder> &builders);

    // The positions holding key, ascending; empty when no entry does. For a
    // key longer than kMaxKeyLength: the positions holding its first
    // kMaxKeyLength units, a superset the caller confirms against the
    // entries' own text.
    std::span<const qint32> postings(QStringView key) const;
    bool contains(QStringView key) const { return find(key) >= 0; }
    QList<int> value(QStringView key) const;
    qsizetype size() const { return qsizetype(m_keyStart.size()) - 1; }
    bool isEmpty() const { return size() <= 0; }
    QStringList keys() const;
    qsizetype keyUnits() const { return qsizetype(m_text.size()); }
    qsizetype postingCount() const { return qsizetype(m_postings.size()); }
    // Bytes held by the arrays, for the benchmark.
    size_t memoryBytes() const;

private:
    qsizetype find(QStringView key) const;
    QStringView keyAt(qsizetype i) const
    {
        return QStringView(m_text.data() + m_keyStart[size_t(i)], qsizetype(m_keyStart[size_t(i) + 1] - m_keyStart[size_t(i)]));
    }

    std::vector<char16_t> m_text;          // every key's code units, one after another
    std::vector<quint32> m_keyStart{0};    // key i spans [m_keyStart[i], m_keyStart[i + 1])
    std::vector<quint32> m_postingStart{0};
    std::vector<qint32> m_postings;
    std::vector<quint32> m_slots;          // key index + 1, 0 for an empty slot; size a power of two
};
