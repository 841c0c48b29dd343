#pragma once

#include "online/CatalogRowRoles.h"
#include "online/sketchfab/SketchfabAsset.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

// The rows of a Sketchfab search, in display order. It answers exactly the
// catalog row roles, so the same delegates show catalog and Sketchfab rows;
// what a catalog row reads from its database is here a constant or a field of
// the record. GUI thread only.
class SketchfabSearchModel : public QAbstractListModel, public CatalogRowRoles
{
    Q_OBJECT

public:
    // Which provider listed the row and its id there, named as the search
    // results name them, so a view routes the row to that provider whatever
    // source is current.
    enum Role {
        ProviderIdRole = CatalogRoleEnd, // 269: "sketchfab"
        ProviderAssetIdRole,             // 270: the model's uid
    };

    explicit SketchfabSearchModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces every row in one reset, as given: no filtering, no de-duplication.
    void setAssets(QList<SketchfabAsset> assets);
    // Appends, in one insert, the records whose uid is not listed yet; the
    // first of several equal uids in `assets` wins. Nothing new, no signal.
    void appendAssets(const QList<SketchfabAsset> &assets);
    // The first row of uid shows source as its thumbnail (role 265 changes,
    // even to the same value). An unknown uid changes nothing.
    void setThumbnailSource(const QString &uid, const QString &source);
    // A copy of the first row of uid, or a default record.
    SketchfabAsset asset(const QString &uid) const;

    const QList<SketchfabAsset> &assets() const { return m_assets; }

private:
    QList<SketchfabAsset> m_assets;
};
