#pragma once

#include "library/AssetClassification.h"
#include "library/DerivedMetadataStore.h"
#include "library/ImageResolutionCache.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class Database;
class Taxonomy;

// One derivation pass over some asset keys, in two halves: prepare() reads
// what the keys need and works their derived tags and classifications out
// without writing anything; commit() writes them in one transaction. Between
// the two the caller can show the library as it will read once the pass is
// written (overlay()), so a first scan's grid need not wait for the write.
// Lives on the thread of the Database it is given, which must be open.
class DerivationPass
{
public:
    using Cancelled = std::function<bool()>;
    using Reached = std::function<void(const char *)>;

    DerivationPass(Database &database, const Taxonomy &taxonomy, QSet<QString> keys);

    // Reads and works the rows out. False (its text appended to `messages`)
    // when the read failed or the pass was cancelled; an unloaded taxonomy or
    // no keys is a pass with nothing to write.
    bool prepare(QStringList *messages, const Cancelled &cancelled = {}, const Reached &reached = {});

    // prepare() for a caller that reads the whole library meanwhile (the
    // post-scan work): noteReadStart() before that read begins, readTags()
    // beside it, then prepareFrom() with the rows and member files it gave.
    // False (its text appended to `messages`) as prepare(); prepareFrom()
    // is also false when readTags() failed.
    void noteReadStart();
    bool readTags(QStringList *messages);
    bool prepareFrom(const QList<AssetSummary> &rows, const MemberFilePartsById &parts, QStringList *messages,
                     const Cancelled &cancelled = {}, const Reached &reached = {});

    // Lays the prepared rows over tag display names and classification rows
    // read by asset key, as a read of the library after commit() will return
    // them (same names, same order). Keys without rows are removed.
    void overlay(QHash<QString, QStringList> &tagsByKey,
                 QHash<QString, QList<AssetClassification>> &classificationsByKey) const;

    // Writes the prepared rows, waiting up to kDerivationLockWaitMs for the
    // write lock. When another connection wrote since prepare(), the rows are
    // read and worked out again inside the transaction, and `rederived` is
    // set: what overlay() showed may then differ from what was written.
    bool commit(QStringList *messages, bool *rederived = nullptr, const Cancelled &cancelled = {},
                const Reached &reached = {});

    bool hasWork() const { return !m_results.isEmpty(); }

private:
    bool skipped() const;
    bool deriveRead(const MemberFilePartsById *parts, QStringList *messages, const Cancelled &cancelled,
                    const Reached &reached);

    Database &m_database;
    const Taxonomy &m_taxonomy;
    QSet<QString> m_keys;
    DerivedMetadataStore m_store;
    DerivedMetadataStore::Inputs m_inputs;
    QList<DerivedMetadataStore::Derived> m_results;
    // Every tag's display name by normalised name as the write leaves it.
    QHash<QString, QString> m_displayNames;
    bool m_tagsRead = false;
};
