#pragma once

#include "library/AssetClassification.h"
#include "library/AssetSummary.h"
#include "library/IndexedFile.h"
#include "library/TagValue.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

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

// The worker pass: for every asset whose key is in `keys`, in the database's
// order, rewrites its derived tags and then its classifications. Stops at the
// first failing write (its text appended to `messages`) and returns false;
// the assets after it keep their rows. An unloaded taxonomy or an empty key
// set writes nothing and returns true. Usable on any thread's connection.
bool synchronizeTaxonomyForKeys(Database &database, const Taxonomy &taxonomy,
                                const QSet<QString> &keys, QStringList *messages);
