// Storing one answer of the AI tagger: its tags, the analysis state that
// says what they were made from, and the classifications derived from all
// the asset's tags, written whole or not at all.
#include "library/Database.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Runs a single SQLite transaction from the asset lookup to the commit. After the lock is taken, a
// failed step leaves through one helper that rolls back, fills the optional error text and returns
// false. Tags and analysis state are written first, then the tags are read back, because the
// classifier takes its input from the database and not from the caller's list. The caller's result
// struct is filled last, from values read inside the transaction.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

bool Database::storeAiResult(const AiResultWrite &write, AiResultStored *stored, QString *error)
{
    if (!isOpen() || write.assetKey.isEmpty() || write.inputFingerprint.isEmpty()
        || write.modelSignature.isEmpty() || write.vectorSignature.isEmpty()) {
        setError(error, QStringLiteral("Asset key, input fingerprint, model signature, and "
                                       "vector signature are required."));
        return false;
    }

    // The write lock first (waiting the busy timeout), so that the asset's
    // row checked below cannot go before the commit: a deferred start would
    // read under a snapshot that a scan's commit can make stale.
    {
        QSqlQuery begin(m_connection);
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            noteFailure(begin.lastError());
            setError(error, begin.lastError().text());
            return false;
        }
    }
    // Use this for every exit between BEGIN and a successful commit: a plain return false would
    // leave the transaction open on the shared connection, with its write lock held.
    const auto fail = [this](QString *target, const QString &text) {
        rollback();
        setError(target, text);
        return false;
    };

    QString statementError;
    qint64 assetId = 0;
    {
        QSqlQuery query(m_connection);
        if (!runStatement(query,
                          QStringLiteral("SELECT id FROM assets WHERE key=? ORDER BY id LIMIT 1"),
                          {write.assetKey}, &statementError)) {
            query.finish();
            return fail(error, statementError);
        }
        if (query.next())
            assetId = query.value(0).toLongLong();
    }
    // Zero stands for no row, as assetId keeps its initial value when the query finds nothing.
    if (assetId == 0)
        return fail(error, QStringLiteral("AI asset disappeared before persistence."));

    QList<QPair<QString, QVariantList>> statements = aiTagStatements(write.assetKey, write.tags);
    statements.append(
        {QStringLiteral("INSERT OR REPLACE INTO ai_analysis_state(asset_key,input_fingerprint,"
                        "model_signature,vector_signature,completed_at_ms) VALUES(?,?,?,?,?)"),
         {write.assetKey, write.inputFingerprint, write.modelSignature, write.vectorSignature,
          qint64(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch())}});
    // Stops at the first failing statement; the ones already executed are undone by the rollback
    // in fail.
    const auto run = [this, &statementError](const QList<QPair<QString, QVariantList>> &list) {
        for (const auto &statement : list) {
            QSqlQuery query(m_connection);
            if (!runStatement(query, statement.first, statement.second, &statementError))
                return false;
        }
        return true;
    };
    if (!run(statements))
        return fail(error, statementError);

    // The same connection sees its own uncommitted writes, so this list includes the tags just
    // written.
    QList<TagValue> tags;
    if (!readTags(write.assetKey, &tags, &statementError))
        return fail(error, statementError);
    QStringList tagNames;
    tagNames.reserve(tags.size());
    for (const TagValue &tag : std::as_const(tags))
        tagNames.append(tag.name);

    // Without a classifier the stored classification rows are left alone, and the read below
    // returns what is there.
    if (write.classify) {
        if (!run(classificationStatements(write.assetKey, write.classify(tagNames),
                                          write.taxonomySignature)))
            return fail(error, statementError);
    }
    QList<AssetClassification> classifications;
    if (!readClassifications(write.assetKey, &classifications, &statementError))
        return fail(error, statementError);

    // Last point at which quitting can discard the work; once the commit succeeds, the result
    // stands.
    if (write.cancelled && write.cancelled())
        return fail(error, QStringLiteral("AI result not stored: the application is quitting."));
    if (!m_connection.commit()) {
        noteFailure(m_connection.lastError());
        // Copied before fail runs, since the rollback uses the same connection and may replace its
        // last error.
        const QString commitError = m_connection.lastError().text();
        return fail(error, commitError.isEmpty() ? QStringLiteral("Unable to commit AI analysis state.")
                                                 : commitError);
    }

    // Reached only after the commit, so on failure the caller's struct is unchanged.
    if (stored) {
        stored->assetId = assetId;
        stored->tagNames = tagNames;
        stored->classificationPaths.clear();
        for (const AssetClassification &classification : std::as_const(classifications))
            stored->classificationPaths.append(classification.taxonomyPath);
    }
    return true;
}
