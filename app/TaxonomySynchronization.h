#pragma once

#include "library/AssetClassification.h"
#include "library/AssetSummary.h"
#include "library/ImageResolutionCache.h"
#include "library/IndexedFile.h"
#include "library/TagValue.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class Database;
class Taxonomy;

// What the analysis and the taxonomy say about an asset: its derived tags
// (source "analyzer" or "filename") and the classifications its tags match.
// User and AI tags are never written here; they only feed classification.
class TaxonomySynchronization
{
public:
    TaxonomySynchronization() = delete;

    // Kind tags, then per file its taxonomy tags, channel, packed map and LOD.
    static QList<TagValue> derivedTags(const AssetSummary &asset, const QList<IndexedFile> &files,
                                       const Taxonomy &taxonomy);
    // The same from the parts of its member files the library's read gives.
    static QList<TagValue> derivedTags(const AssetSummary &asset, const QList<MemberFileParts> &files,
                                       const Taxonomy &taxonomy);
    // One classification per taxonomy node the tag names match, signature empty.
    static QList<AssetClassification> classificationsForTags(const QStringList &tagNames,
                                                             const Taxonomy &taxonomy);

    // Rewrites the derived tags of one asset through `database`.
    static bool writeDerivedTags(Database &database, const AssetSummary &asset,
                                 const Taxonomy &taxonomy, QString *error);
    // Recomputes one asset's classifications from all its stored tags and
    // stamps them with the taxonomy's signature.
    static bool writeClassifications(Database &database, const AssetSummary &asset,
                                     const Taxonomy &taxonomy, QString *error);
};

// The worker pass: rewrites the derived tags and then the classifications of
// every listed asset whose key is in `keys`, and marks them as derived under
// the taxonomy. Everything is read in a few queries, worked out (on several
// threads), then written in one transaction: the pass is written whole or not
// at all, and a cut (quit, kill, full disk) leaves the keys unmarked, so the
// next start finishes them. A failure or a cancel appends its text to
// `messages` and returns false. An unloaded taxonomy or an empty key set
// writes nothing and returns true. Usable on any thread's connection; it
// waits up to kDerivationLockWaitMs for the library's write lock.
// `reached`, when given, hears the pass's steps ("derivation-read",
// "derivation-written" before the commit, "derivation-committed").
bool synchronizeTaxonomyForKeys(Database &database, const Taxonomy &taxonomy,
                                const QSet<QString> &keys, QStringList *messages,
                                const std::function<bool()> &cancelled = {},
                                const std::function<void(const char *)> &reached = {});

// As long as the scan pipeline's workers wait for one another's writes.
inline constexpr int kDerivationLockWaitMs = 5000;
