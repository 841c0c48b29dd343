#pragma once

#include "library/AssetSummary.h"
#include "online/OnlineCatalogAsset.h"
#include "search/SearchPrefixIndex.h"
#include "search/SearchQuery.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <span>
#include <vector>

// The immutable search index over the library's assets and the online
// catalog: entries are positions, library assets first, then catalog assets.
// It holds only what the passes read, in a few flat arrays: the tokens of
// every field as ids into one vocabulary, per-token postings, the prefix
// keys, name ranks and a byte of flags per entry. Everything else about an
// entry (ids, type, result rows) is read from the source rows by position.
//
// Built by SearchIndexBuilder; read from any thread.
class SearchIndex
{
public:
    enum class EntryKind : quint8 { Local = 0, Online = 1 };

    // One searchable string: its tokens and their concatenation.
    struct Field
    {
        QString text;       // the tokens joined with nothing
        QStringList tokens; // as AssetAnalyzer::tokens returns them
    };

    // An entry with its fields spelled out, made on request from the flat
    // arrays (see entry()); the reference scoring works on these.
    struct Entry
    {
        EntryKind kind = EntryKind::Local;
        AssetSummary local;        // empty for catalog entries
        OnlineCatalogAsset online; // the default value for library entries
        Field name;
        QString foldedName;        // the display name case-folded
        Field creator;             // catalog only: creator name and slug
        Field type;                // catalog only: type name and slug
        Field description;         // catalog only
        Field folder;              // library only: its folder's path below its library folder
        QList<Field> tags;
        QList<Field> fileNames;    // library only
        QStringList resolutions;
        bool hasLod = false;
        bool hasPacked = false;
    };

    // Where an entry's tokens and field token counts begin. An entry's fields
    // are laid out in the order name, creator, file names, tags, type,
    // description (creator, type and description empty for library entries).
    // A library entry's folder words take the type's place: the two never
    // meet in one entry and score alike, so the passes need no field more.
    struct EntryTokens
    {
        qsizetype firstToken = 0; // into tokenIds
        qsizetype firstField = 0; // into fieldTokenCounts
        int fileCount = 0;
        int tagCount = 0;
    };

    // What filters and the type filter read, one byte per entry.
    enum EntryFlag : quint8 {
        TypeMask = 0x07, // an EntryType
        HasLod = 0x08,
        HasPacked = 0x10,
    };
    enum EntryType : quint8 { AssetType = 0, MaterialType, HdriType, MeshType, OtherType };

    // The source rows: the library rows in an array of the index's own
    // (strings shared with the caller's), the catalog list shared.
    QList<AssetSummary> assets;
    QList<OnlineCatalogAsset> catalog;
    // A digest of the tags the index was built with (tagsDigest()), so that
    // a reload can tell whether a new build would give the same index
    // without keeping a second table of every asset's tags.
    QByteArray sourceTagsDigest;
    // The library folders the entries' folder words were taken below.
    QStringList libraryFolders;
    // SHA-256 over each asset's id and the tags it has in `tagsByAssetId`, in
    // the order of `assets`: exactly the tags a build reads.
    static QByteArray tagsDigest(const QList<AssetSummary> &assets, const QHash<qint64, QStringList> &tagsByAssetId);
    int localCount = 0;       // positions below this are library entries
    QList<int> onlineEntries; // the catalog entries' positions

    SearchPrefixIndex prefixIndex;

    // Every distinct token once, in order of first appearance; all tokens of
    // all entries as positions in it; the token count of every field.
    QStringList vocabulary;
    QList<int> tokenIds;
    QList<int> fieldTokenCounts;
    QList<EntryTokens> entryTokens; // one per entry
    // Per entry, the rank of its folded name among all entries (equal names
    // share a rank), so ranking compares numbers, not strings.
    QList<int> nameRanks;
    std::vector<quint8> flags; // per entry, EntryFlag bits
    // Per catalog entry, bit i: the i-th label of resolutionLabels() appears
    // among its name and tag tokens.
    std::vector<quint8> catalogResolutionBits;

    int entryCount() const { return int(entryTokens.size()); }
    EntryKind kind(int position) const { return position < localCount ? EntryKind::Local : EntryKind::Online; }
    const AssetSummary &localAsset(int position) const { return assets.at(position); }
    const OnlineCatalogAsset &onlineAsset(int position) const { return catalog.at(position - localCount); }

    // Which fields of an entry hold a token: one bit per kind of field the
    // fast scoring reads (the description is not marked), and where in them.
    enum FieldBit : quint8 {
        NameField = 0x01,
        CreatorField = 0x02,
        FileNameField = 0x04,
        TagField = 0x08,
        TypeField = 0x10,
        WholeName = 0x20, // the name is this token alone
        // The token begins / ends some field past the name (whose text can
        // then equal a string that spans tokens).
        FirstPastName = 0x40,
        LastPastName = 0x80,
    };

    // The ascending positions of the entries holding vocabulary token v.
    std::span<const qint32> tokenPostings(qsizetype v) const
    {
        return std::span<const qint32>(m_postings.data() + m_postingStart[size_t(v)],
                                       m_postingStart[size_t(v) + 1] - m_postingStart[size_t(v)]);
    }
    // Beside each of tokenPostings(v): the FieldBit set of the fields of that
    // entry holding v, so a pass can tell a tag from a name without reading
    // the entry.
    std::span<const quint8> tokenPostingFields(qsizetype v) const
    {
        return std::span<const quint8>(m_postingFields.data() + m_postingStart[size_t(v)],
                                       m_postingStart[size_t(v) + 1] - m_postingStart[size_t(v)]);
    }
    void setTokenPostings(std::vector<quint32> starts, std::vector<qint32> postings, std::vector<quint8> fields)
    {
        m_postingStart = std::move(starts);
        m_postings = std::move(postings);
        m_postingFields = std::move(fields);
    }

    // The entry's fields, flags and source row spelled out.
    Entry entry(int position) const;
    // "mesh", "material", "hdri", "asset", or a catalog type's folded slug.
    QString typeName(int position) const;
    bool matchesFilter(int position, const SearchFilter &filter) const;
    // Ties of score and name rank: library before catalog, then by id.
    bool idLess(int a, int b) const;

    static const QStringList &resolutionLabels();
    static QString typeName(EntryType type);

private:
    std::vector<quint32> m_postingStart{0};
    std::vector<qint32> m_postings;
    std::vector<quint8> m_postingFields;
};
