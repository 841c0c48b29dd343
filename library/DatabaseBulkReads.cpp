// Whole-library readers of the Database: tags and classifications of every
// asset key in one query each.
#include "library/Database.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

QHash<QString, QStringList> Database::tagNamesByAssetKey() const
{
    QHash<QString, QStringList> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    // Ordered within a key exactly as tagsForAsset orders it.
    if (!query.exec(QStringLiteral("SELECT at.asset_key,t.display_name FROM asset_tags at JOIN tags t "
                                   "ON t.id=at.tag_id ORDER BY at.asset_key,lower(t.display_name),"
                                   "at.source"))) {
        qWarning() << "Reading library tags failed:" << query.lastError();
        return result;
    }
    QString currentKey;
    QStringList *names = nullptr;
    while (query.next()) {
        const QString key = query.value(0).toString();
        if (!names || key != currentKey) {
            currentKey = key;
            names = &result[key];
        }
        names->append(query.value(1).toString());
    }
    return result;
}

QHash<QString, QList<AssetClassification>> Database::classificationsByAssetKey() const
{
    QHash<QString, QList<AssetClassification>> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    // Ordered within a key exactly as classificationsForAsset orders it.
    if (!query.exec(QStringLiteral("SELECT asset_key,taxonomy_path,facet,taxonomy_signature FROM "
                                   "asset_classifications ORDER BY asset_key,taxonomy_path,facet"))) {
        qWarning() << "Reading library classifications failed:" << query.lastError();
        return result;
    }
    QString currentKey;
    QList<AssetClassification> *rows = nullptr;
    while (query.next()) {
        const QString key = query.value(0).toString();
        if (!rows || key != currentKey) {
            currentKey = key;
            rows = &result[key];
        }
        rows->append({query.value(1).toString(), query.value(2).toString(),
                      query.value(3).toString()});
    }
    return result;
}
