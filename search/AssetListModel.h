#pragma once

#include "library/AssetSummary.h"
#include "search/AssetSearchEntry.h"
#include "search/AssetTechnicalClass.h"
#include "search/CollectionNode.h"
#include "search/SearchQuery.h"
#include "search/TokenizedTextView.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>


// The local asset grid: the library snapshot with each asset's tags, category
// memberships and generated-thumbnail state, shown as a filtered, ranked
// selection of rows. Lives on the GUI thread; every change comes through the
// application controller.
class AssetListModel : public QAbstractListModel
{
public:
    enum Role {
        SummaryRole = Qt::UserRole + 1,
        AssetIdRole,
        AssetNameRole,
        AssetFolderRole,
        PreviewUrlRole,
        GeneratedThumbnailUrlRole,
        GeneratedThumbnailStateRole,
        PreviewAliasRole,
        PreviewSourceRole,
        MeshesRole,
        TexturesRole,
        ArchivesRole,
        FavoriteRole,
        // The asset's type as every view names it (assetTypeName).
        AssetTypeRole,
    };

    enum ThumbnailState {
        ThumbnailNone = 0,
        ThumbnailPending = 1,
        ThumbnailReady = 2,
        ThumbnailFailed = 3,
    };

    static constexpr int NoMatch = -1;

    explicit AssetListModel(QObject *parent = nullptr);
    ~AssetListModel() override;

    // Which assets are rows: the grid's text, favourite and scope rules.
    struct Filter
    {
        QString searchText; // trimmed
        bool favoritesOnly = false;
        AssetTechnicalClass technicalClass = AssetTechnicalClass::Any;
        QString taxonomyPath; // normalised
        bool operator==(const Filter &other) const = default;
    };
    Filter filter() const;

    // A library read turned into everything the grid derives from it (search
    // entries, folded names, normalised tags and memberships, the lookups)
    // and the rows it shows under `filter`. Built by prepareSnapshot on any
    // thread, so that a 100,000-asset library reaches the grid without the
    // GUI thread tokenising, filtering or sorting it.
    struct PreparedSnapshot
    {
        QList<AssetSummary> assets;
        QHash<qint64, QStringList> tags;
        QHash<qint64, QStringList> memberships;
        QList<AssetSearchEntry> searchIndex;
        QHash<qint64, int> positionById;
        bool duplicateIds = false;
        Filter filter;
        QList<int> rows;           // positions shown, in row order
        QHash<qint64, int> rowById; // the row of each shown id
    };
    // An asset whose name, file names and tags equal those of the same id in
    // `previous` (what reusableEntries() gave) takes its search entry and
    // folded name from there instead of tokenising them again: after a
    // rescan most of a large library is unchanged, and a second set of
    // entries built beside the one shown is a whole copy of the grid's texts.
    static PreparedSnapshot prepareSnapshot(QList<AssetSummary> assets,
                                            const QHash<qint64, QStringList> &tags,
                                            const QHash<qint64, QStringList> &memberships,
                                            const Filter &filter, const PreparedSnapshot &previous);
    static PreparedSnapshot prepareSnapshot(QList<AssetSummary> assets,
                                            const QHash<qint64, QStringList> &tags,
                                            const QHash<qint64, QStringList> &memberships,
                                            const Filter &filter);
    // The model's rows with their derived entries, shared (not copied) for a
    // worker's prepareSnapshot. While a worker holds them, the first edit of
    // the grid copies its lists once.
    PreparedSnapshot reusableEntries() const;

    // Loading the library.
    void setAssets(const QList<AssetSummary> &assets);
    void applySnapshot(const QList<AssetSummary> &assets, const QHash<qint64, QStringList> &tags,
                       const QHash<qint64, QStringList> &memberships);
    // Takes a prepared snapshot's data in place of the model's own, as
    // applySnapshot would with the same read; the rows are chosen again only
    // when the grid's filter changed since it was prepared. On return
    // `prepared` holds the data the model let go, so that the caller can
    // free it where it costs the window nothing.
    void applyPreparedSnapshot(PreparedSnapshot &prepared);
    void setAssetTags(const QHash<qint64, QStringList> &tags);
    void setTaxonomyMemberships(const QHash<qint64, QStringList> &memberships);
    void applyAssetMetadata(qint64 assetId, const QStringList &tags, const QStringList &memberships);

    // Generated thumbnails (mesh assets only).
    void setGeneratedThumbnailUrl(qint64 assetId, const QUrl &url);
    void setGeneratedThumbnailPending(qint64 assetId);
    void setGeneratedThumbnailFailed(qint64 assetId);
    void resetGeneratedThumbnail(qint64 assetId);
    QUrl generatedThumbnailUrl(qint64 assetId) const;
    int generatedThumbnailState(qint64 assetId) const;

    // Single-asset changes.
    bool setFavorite(qint64 assetId, bool favorite);
    bool removeAsset(qint64 assetId);
    AssetSummary asset(const QModelIndex &index) const;
    AssetSummary assetById(qint64 assetId) const;
    // Every asset of the snapshot in model order, hidden rows included, as
    // read: a favourite flag changed since is given by asset() and assetById().
    const QList<AssetSummary> &assets() const { return m_assets; }

    // Which assets are rows, and the sidebar's category tree.
    void setSearchText(const QString &text);
    void setFavoritesOnly(bool favoritesOnly);
    bool favoritesOnly() const { return m_favoritesOnly; }
    void setBrowseScope(AssetTechnicalClass technicalClass, const QString &taxonomyPath);
    QList<CollectionNode> collectionNodes(AssetTechnicalClass technicalClass,
                                          const QString &parentPath) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The text rules of the grid, public so that they can be checked on their own.
    static QString normalizeTaxonomyPath(const QString &path);
    static QStringList normalizeTags(const QStringList &tags);
    static QStringList normalizeMemberships(const QStringList &memberships);
    static QString compactSearchText(const QString &text);
    static int termMatchScore(const QString &compactTerm, const TokenizedTextView &text);
    static int entryTermScore(const QString &compactTerm, const AssetSearchEntry &entry);
    static int resolutionLabelValue(const QString &label);

private:
    void buildSearchIndex(const QList<AssetSummary> &assets, const QHash<qint64, QStringList> &tags,
                          QList<AssetSearchEntry> *entries) const;
    // The grid's text, scope and favourite rules, prepared once per pass.
    struct RowFilter
    {
        Filter rules;
        SearchQuery query;
        QStringList includeTerms;
        QStringList excludeTerms;
        QStringList includePhrases;
        QStringList excludePhrases;
        QString scopePrefix;
    };
    static RowFilter rowFilterFor(const Filter &rules);
    RowFilter rowFilter() const { return rowFilterFor(filter()); }
    static bool admits(const RowFilter &filter, const AssetSummary &asset, bool favorite,
                       const AssetSearchEntry &entry,
                       const QHash<qint64, QStringList> &memberships, int *score);
    // Fills the rows of `prepared` for `rules`.
    static void selectRows(PreparedSnapshot &prepared, const Filter &rules,
                           const QHash<qint64, bool> &favoriteChanges = {});
    // Moves one asset into, within or out of the rows after a change of its
    // own, without touching any other row; notifies `changedRoles` when it stays.
    void placeAsset(int position, const QList<int> &changedRoles);
    static QList<int> visibleRowsFor(const RowFilter &filter, const QList<AssetSummary> &assets,
                                     const QList<AssetSearchEntry> &searchIndex,
                                     const QHash<qint64, QStringList> &memberships,
                                     const QHash<qint64, bool> &favoriteChanges);
    void rebuildVisibleAssets();
    void rebuildPositionIndex();
    void rebuildRowIndex();
    // Swaps the prepared data in and moves the views to its rows.
    void moveToVisibleRows(PreparedSnapshot &prepared);
    int positionOf(qint64 assetId) const;
    bool isFavorite(int position) const;
    // The flag of `asset` with `favoriteChanges` (those set since the read) applied.
    static bool currentFavorite(const AssetSummary &asset, const QHash<qint64, bool> &favoriteChanges);
    // The row at `position` with its current favourite flag.
    AssetSummary currentRow(int position) const;
    int rowOfPosition(int position) const;
    void notifyRow(int position, const QList<int> &roles);

    QList<AssetSummary> m_assets;
    QHash<qint64, bool> m_favoriteChanges; // flags set since the rows were read
    QList<AssetSearchEntry> m_searchIndex;
    QHash<qint64, QStringList> m_tagsByAsset;
    QHash<qint64, QStringList> m_membershipsByAsset;
    QHash<qint64, QUrl> m_generatedThumbnailUrls;
    QHash<qint64, int> m_generatedThumbnailStates;
    QList<int> m_visibleRows;
    QString m_searchText;
    bool m_favoritesOnly = false;
    AssetTechnicalClass m_technicalClass = AssetTechnicalClass::Any;
    QString m_taxonomyPath;

    // Lookups that keep single-asset updates O(1): a thumbnail catch-up over
    // every asset would otherwise cost quadratic time.
    QHash<qint64, int> m_positionById;   // first position of each id
    QList<int> m_rowByPosition;          // visible row of each position, -1 when hidden
};
