#pragma once

// A stand-in for the application controller's online workspace members,
// handed to the online views as "appController". Every property is a key of
// the map, so a test sets any state with insert() and the views' bindings
// follow; writes from the views land in the map as well. Invokables record
// their calls and do what the views need to see a reaction (a selection,
// a source change, a download choice).

#include <QQmlPropertyMap>
#include <QStringList>
#include <QVariant>

class QStandardItemModel;

class OnlineControllerStandIn : public QQmlPropertyMap
{
    Q_OBJECT

public:
    struct Row
    {
        QVariant catalogAssetId;
        QString name;
        QString creator;
        QString type;
        QString thumbnailUrl;
        // Online results rows only.
        QString resultType;
        QString providerId;
        QString providerAssetId;
        QString source;
    };

    explicit OnlineControllerStandIn(QObject *parent = nullptr);

    // Rows of the catalog model (catalog roles) and of the online results
    // model (the unified search roles).
    QStandardItemModel *catalogModel() const { return m_catalog; }
    QStandardItemModel *resultsModel() const { return m_results; }
    void appendCatalogRow(const Row &row);
    void appendResultRow(const Row &row);
    void setThumbnail(QStandardItemModel *model, int row, const QString &url);
    void showModel(QStandardItemModel *model);

    QStringList calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    int callCount(const QString &prefix) const;

    Q_INVOKABLE void traceStartup(const QString &marker);
    Q_INVOKABLE void setOnlineCreator(const QString &creator);
    Q_INVOKABLE void setOnlineSource(const QString &source);
    Q_INVOKABLE void selectOnlineAsset(const QString &assetId);
    Q_INVOKABLE void selectGlobalSketchfabAsset(const QString &assetId);
    Q_INVOKABLE void requestOnlineThumbnail(const QString &catalogAssetId);
    Q_INVOKABLE void requestSketchfabThumbnail(const QString &assetId);
    Q_INVOKABLE void requestNextOnlinePage();
    Q_INVOKABLE void connectSketchfab();
    Q_INVOKABLE void disconnectSketchfab();
    Q_INVOKABLE void setOnlineDownloadResolution(const QString &resolution);
    Q_INVOKABLE void setOnlineDownloadFormat(const QString &format);
    Q_INVOKABLE void executeInspectorPrimaryAction();
    Q_INVOKABLE void openOnlineWebsite();

signals:
    void called(const QString &call);

private:
    void record(const QString &call);
    QVariantMap detailsOf(const QString &assetId) const;

    QStandardItemModel *m_catalog = nullptr;
    QStandardItemModel *m_results = nullptr;
    QStringList m_calls;
};
