/*
 * Reads the flat arrays of a built index back by entry position. One part spells an entry out by
 * walking its token ids and field counts in the stored order; the others answer type, filter and
 * tie-break questions from the flag bytes and source rows without spelling anything out. The tag
 * digest stands apart: it reduces the tags a build reads to one comparable value. Nothing here
 * changes the index.
 */
#include "search/SearchIndex.h"

#include <QCryptographicHash>

QByteArray SearchIndex::tagsDigest(const QList<AssetSummary> &assets, const QHash<qint64, QStringList> &tagsByAssetId)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // Hashes the number's in-memory bytes, so the digest depends on the platform's byte order.
    const auto addNumber = [&digest](qint64 number) {
        digest.addData(QByteArrayView(reinterpret_cast<const char *>(&number), sizeof(number)));
    };
    for (const AssetSummary &asset : assets) {
        const auto tags = tagsByAssetId.constFind(asset.id);
        addNumber(asset.id);
        // An asset missing from the hash counts as one with an empty tag list: both add a 0 and no
        // tags.
        addNumber(tags == tagsByAssetId.cend() ? 0 : tags->size());
        if (tags == tagsByAssetId.cend())
            continue;
        // Each tag's length first: no two different lists give the same bytes.
        for (const QString &tag : *tags) {
            addNumber(tag.size());
            digest.addData(QByteArrayView(reinterpret_cast<const char *>(tag.constData()),
                                          tag.size() * qsizetype(sizeof(QChar))));
        }
    }
    return digest.result();
}

SearchIndex::Entry SearchIndex::entry(int position) const
{
    Entry entry;
    entry.kind = kind(position);
    const EntryTokens &layout = entryTokens.at(position);
    const int *ids = tokenIds.constData() + layout.firstToken;
    const int *counts = fieldTokenCounts.constData() + layout.firstField;
    // Takes the next field and moves both cursors past it, so the calls below must follow the
    // stored field order exactly; skipping even an empty field would shift every later one.
    auto nextField = [&]() {
        Field field;
        const int count = *counts++;
        field.tokens.reserve(count);
        for (int i = 0; i < count; ++i)
            field.tokens.append(vocabulary.at(*ids++));
        field.text = count == 1 ? field.tokens.constFirst() : field.tokens.join(QString());
        return field;
    };
    entry.name = nextField();
    // Library entries store a count of 0 here, which yields an empty field but still has to be
    // consumed.
    entry.creator = nextField();
    for (int i = 0; i < layout.fileCount; ++i)
        entry.fileNames.append(nextField());
    for (int i = 0; i < layout.tagCount; ++i)
        entry.tags.append(nextField());
    // Both kinds keep one field in this slot; only the kind tells whether its words are a folder's
    // or a type's.
    if (entry.kind == EntryKind::Local)
        entry.folder = nextField();
    else
        entry.type = nextField();
    entry.description = nextField();

    const quint8 bits = flags.at(size_t(position));
    entry.hasLod = bits & HasLod;
    entry.hasPacked = bits & HasPacked;
    if (entry.kind == EntryKind::Local) {
        entry.local = localAsset(position);
        entry.foldedName = entry.local.name.toCaseFolded();
        entry.resolutions = entry.local.resolutions;
    } else {
        entry.online = onlineAsset(position);
        entry.foldedName = entry.online.assetName.toCaseFolded();
        // Labels in order of first appearance among the name's, then the tags' tokens.
        auto collect = [&entry](const QStringList &tokens) {
            for (const QString &token : tokens) {
                if (resolutionLabels().contains(token) && !entry.resolutions.contains(token))
                    entry.resolutions.append(token);
            }
        };
        collect(entry.name.tokens);
        for (const Field &tag : std::as_const(entry.tags))
            collect(tag.tokens);
    }
    return entry;
}

QString SearchIndex::typeName(EntryType type)
{
    switch (type) {
    case MeshType:
        return QStringLiteral("mesh");
    case MaterialType:
        return QStringLiteral("material");
    case HdriType:
        return QStringLiteral("hdri");
    case AssetType:
        return QStringLiteral("asset");
    case OtherType:
        break;
    }
    return QString();
}

QString SearchIndex::typeName(int position) const
{
    // The mask drops the LOD and packed bits: flags 0x0B (HasLod plus 3) give MeshType.
    const auto type = EntryType(flags.at(size_t(position)) & TypeMask);
    if (type == OtherType)
        return onlineAsset(position).assetTypeSlug.toCaseFolded();
    return typeName(type);
}

bool SearchIndex::matchesFilter(int position, const SearchFilter &filter) const
{
    // An invalid filter rejects every entry, even when negated, because it returns before the
    // negation below.
    if (!filter.valid)
        return false;
    const quint8 bits = flags.at(size_t(position));
    bool matches = false;
    switch (filter.key) {
    case SearchFilterKey::Type:
        matches = typeName(position) == filter.value;
        break;
    case SearchFilterKey::Resolution:
        if (position < localCount) {
            matches = localAsset(position).resolutions.contains(filter.value);
        } else {
            const qsizetype label = resolutionLabels().indexOf(filter.value);
            // For "4k" the label index is 2, so bit value 4 is tested. An unknown label gives -1
            // and matches no catalog entry, which a negated filter then turns into a match.
            matches = label >= 0 && (catalogResolutionBits.at(size_t(position - localCount)) & (1u << label));
        }
        break;
    case SearchFilterKey::Lod:
        // Any value other than "true" asks for entries without the flag.
        matches = (filter.value == u"true") == bool(bits & HasLod);
        break;
    case SearchFilterKey::Packed:
        matches = (filter.value == u"true") == bool(bits & HasPacked);
        break;
    default:
        return false;
    }
    return matches != filter.negated;
}

bool SearchIndex::idLess(int a, int b) const
{
    const bool localA = a < localCount;
    const bool localB = b < localCount;
    if (localA != localB)
        return localA;
    if (localA)
        return localAsset(a).id < localAsset(b).id;
    return onlineAsset(a).catalogAssetId < onlineAsset(b).catalogAssetId;
}

// The order fixes the bit numbers in catalogResolutionBits, which the builder sets through this
// same list; a quint8 has room for eight labels.
const QStringList &SearchIndex::resolutionLabels()
{
    static const QStringList labels{QStringLiteral("1k"), QStringLiteral("2k"), QStringLiteral("4k"),
                                    QStringLiteral("8k"), QStringLiteral("16k")};
    return labels;
}
