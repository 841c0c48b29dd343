#pragma once

#include "library/AssetClassification.h"
#include "library/AssetSummary.h"
#include "library/IndexedFile.h"
#include "library/TagValue.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class Database;

// The rows a derivation pass reads and writes for many assets at once: the
// derived tags (every source but "user" and "ai"), the taxonomy
// classifications, and the marks that say an asset's derived rows were written
// under a taxonomy. What the rows are is the caller's to work out (the
// taxonomy is the application's); this class reads what that needs in a few
// queries and writes the results in one transaction, so a pass is written
// whole or not at all, and a mark is never there without the rows it stands
// for.
//
// A pass: read(), work the results out, beginWrite() (which says whether
// another connection changed the library since the read: then read again
// inside the transaction and work them out again), write(), commit().
// Lives on the thread of the Database it is given, which must be open.
class DerivedMetadataStore
{
public:
    // What deriving the assets of some keys needs.
    struct Inputs
    {
        // The listed assets among the keys (with member files, not excluded),
        // in the order Database::assets lists them; without file names or
        // resolutions.
        QList<AssetSummary> assets;
        // Each asset's member files by asset id, in file-name order; only
        // name, channel, packed map and LOD are read.
        QHash<qint64, QList<IndexedFile>> files;
        // The display names of each key's user and AI tags, which stay.
        QHash<QString, QStringList> keptTagNames;
        // Every stored tag's display name by its normalised name.
        QHash<QString, QString> tagDisplayNames;
    };

    // One derived tag as it is stored: its normalised name, the display form
    // the name takes when it is new to the library, and its source.
    struct Tag
    {
        QString normalized;
        QString display;
        QString source;
    };

    // What one asset key gets.
    struct Derived
    {
        QString key;
        QList<Tag> tags;
        QList<AssetClassification> classifications;
    };

    // Normalises tag names, each distinct text once.
    class NameCache
    {
    public:
        const QString &normalized(const QString &name);

    private:
        QHash<QString, QString> m_normalized;
    };

    // `tags` as a derived writer stores them, in order: entries without a
    // name or with a "user" or "ai" source left out, each name and source
    // once.
    static QList<Tag> storedTags(const QList<TagValue> &tags, NameCache &names);

    explicit DerivedMetadataStore(Database &database);
    // Rolls back a write that was begun and not committed.
    ~DerivedMetadataStore();
    DerivedMetadataStore(const DerivedMetadataStore &) = delete;
    DerivedMetadataStore &operator=(const DerivedMetadataStore &) = delete;

    // The form a tag name is stored and compared under.
    static QString normalizedTag(const QString &name);
    // Whether a derived writer stores an entry of this source: one other than
    // "user" or "ai" (any letter case), blanks around it ignored.
    static bool isDerivedSource(const QString &source);

    bool read(const QSet<QString> &keys, Inputs *inputs, QString *error);
    // read() in parts, for a caller that reads the whole library anyway:
    // noteReadStart() before that read begins (what beginWrite() compares
    // with), readTagsOnly() for the keys' kept tags and every tag's display
    // name, then takeAssets() for the keys' assets from the rows that read
    // gave (readAssetRows). Their files are left to the caller, who has them
    // from the same read (readAssetMembers).
    void noteReadStart();
    bool readTagsOnly(const QSet<QString> &keys, Inputs *inputs, QString *error);
    static void takeAssets(const QSet<QString> &keys, const QList<AssetSummary> &rows, Inputs *inputs);
    // Takes the library's write lock, waiting up to `waitMs` for it. Sets
    // `changedSinceRead` when another connection committed since the last
    // read() began: the inputs may be stale, and a read now sees the library
    // as this transaction will change it.
    bool beginWrite(int waitMs, bool *changedSinceRead, QString *error);
    // Replaces the derived tags, the classifications and the marks of every
    // key of `results` (a key listed more than once takes its last entry).
    // New tag names go in in the order they first appear. Rolls back on
    // failure.
    bool write(const QList<Derived> &results, const QString &taxonomySignature, QString *error);
    bool commit(QString *error);
    void rollback();

    // Keys of the listed assets that carry no mark of `taxonomySignature`:
    // derived under another taxonomy, or never written whole.
    static QSet<QString> underivedKeys(const Database &database, const QString &taxonomySignature);

private:
    bool fillKeys(const QStringList &keys, QString *error);
    bool readTagNames(Inputs *inputs, QString *error);

    Database &m_database;
    qint64 m_readVersion = -1;
    bool m_writing = false;
};
