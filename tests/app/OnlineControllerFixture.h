#pragma once

// The real controller against fake online services on the local HTTPS
// server: a catalog on disk (creators, types and one asset per kind of
// selection), a fake Poly Haven, ambientCG and Sketchfab, and the helpers
// the online controller tests share. A test function makes one fixture:
//     OnlineControllerFixture f;
//     QVERIFY(f.setUp());
//     auto controller = f.started();   // null when it could not start

#include "LibraryFixture.h"

#include "FakeHttpsServer.h"
#include "PolyHavenFixtures.h"
#include "TestCertificates.h"
#include "TestPictures.h"

#include "online/OnlineCatalogDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

struct OnlineControllerFixture
{
    using Response = FakeHttpsServer::Response;

    static QByteArray creatorsJson()
    {
        return R"([{"slug": "polyhaven", "name": "Poly Haven", "id": 1},
                   {"slug": "ambientcg", "name": "ambientCG", "id": 2},
                   {"slug": "sharetextures", "name": "Share Textures", "id": 3}])";
    }
    static QByteArray typesJson()
    {
        return R"([{"slug": "pbr-material", "name": "PBR Material"},
                   {"slug": "3d-model", "name": "3D Model"}])";
    }

    // Once per test program, in initTestCase.
    static void initTestCase()
    {
        LibraryFixture::initApplication();
        QVERIFY2(TestCertificates::instance().isValid(),
                 qPrintable(TestCertificates::instance().error()));
        TestCertificates::trustTestCa();
    }

    LibraryFixture library;
    std::unique_ptr<FakeHttpsServer> server;
    std::unique_ptr<PolyHavenFixtures::FakeApi> api;
    QList<QUrl> opened;
    // Catalog assets whose thumbnail the catalog already holds as a cached
    // "image://" source.
    QSet<qint64> cachedThumbnails;

    bool setUp()
    {
        if (!library.makeHome())
            return false;
        server = std::make_unique<FakeHttpsServer>();
        if (!server->listen())
            return false;
        api = std::make_unique<PolyHavenFixtures::FakeApi>(*server);
        // The catalog service keeps its answers: its rows come from disk.
        server->route(QStringLiteral("/api/v2/creators"), Response::hangForever());
        server->route(QStringLiteral("/api/v2/types"), Response::hangForever());
        server->route(QStringLiteral("/api/v2/assets-rss"), Response::hangForever());
        Response picture = Response::text(TestPictures::encoded("PNG", QSize(16, 16)));
        picture.headers = {{"Content-Type", "image/png"}};
        server->route(QStringLiteral("/thumb/1.png"), picture);
        server->route(QStringLiteral("/thumb/2.png"), picture);
        return true;
    }

    OnlineServiceBases bases() const
    {
        OnlineServiceBases b;
        b.catalogApi = server->url(QStringLiteral("/api/v2"));
        b.catalogSiteHost = QStringLiteral("127.0.0.1");
        b.polyHavenApi = api->apiBase();
        b.polyHavenSite = server->url(QStringLiteral("/"));
        b.ambientCgApi = server->url(QStringLiteral("/acg"));
        b.ambientCgSiteHost = QStringLiteral("127.0.0.2");
        b.sketchfabApi = server->url(QStringLiteral("/"));
        b.sketchfabSite = server->url(QStringLiteral("/"));
        return b;
    }

    OnlineCatalogAsset catalogAsset(qint64 id, const QString &creator, const QString &name,
                                    const QString &originalUrl) const
    {
        OnlineCatalogAsset asset;
        asset.catalogAssetId = id;
        asset.creatorSlug = creator;
        asset.assetName = name;
        asset.assetTypeSlug = QStringLiteral("pbr-material");
        asset.license = QStringLiteral("CC0");
        asset.originalUrl = originalUrl;
        asset.thumbnailUrl = cachedThumbnails.contains(id)
            ? QStringLiteral("image://online/cached%1").arg(id)
            : server->url(QStringLiteral("/thumb/%1.png").arg(id)).toString();
        asset.tags = {QStringLiteral("stone")};
        return asset;
    }

    // The catalog the controller finds on disk: one asset per case the
    // selection tells apart.
    QList<OnlineCatalogAsset> catalogAssets() const
    {
        return {
            catalogAsset(1, "polyhaven", "Rock Wall", server->url("/a/rock").toString()),
            catalogAsset(2, "sharetextures", "Oak Planks", "https://example.invalid/oak"),
            catalogAsset(3, "polyhaven", "Redirected Rock", server->url("/go?id=3").toString()),
            catalogAsset(4, "polyhaven", "Stalled Rock", server->url("/go?id=4").toString()),
            catalogAsset(5, "ambientcg", "Bricks", server->otherHostUrl("/a/Bricks075A").toString()),
            catalogAsset(6, "sharetextures", "Sneaky Link", "https://user:secret@example.invalid/x"),
            catalogAsset(7, "polyhaven", "Broken Rock", server->url("/a/broken").toString()),
        };
    }

    bool seedCatalog() const
    {
        const QString path = AppController::onlineCatalogPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        OnlineCatalogDatabase database(path);
        if (!database.open())
            return false;
        database.replaceCreators(TrovexCatalog::parseCreators(QJsonDocument::fromJson(creatorsJson())));
        database.replaceTypes(TrovexCatalog::parseTypes(QJsonDocument::fromJson(typesJson())));
        const QList<OnlineCatalogAsset> assets = catalogAssets();
        if (database.upsertAssets(assets) != assets.size())
            return false;
        return database.setSyncState(QStringLiteral("metadata_refreshed_at"),
                                     TrovexCatalog::currentTimestamp());
    }

    std::unique_ptr<AppController> make(const OnlineServiceBases &serviceBases)
    {
        auto controller = std::make_unique<AppController>(
            nullptr, AppController::ThumbnailRenderFunction{}, serviceBases);
        controller->setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
        return controller;
    }

    // The controller with the seeded catalog loaded, in the online workspace.
    std::unique_ptr<AppController> started()
    {
        if (!seedCatalog())
            return {};
        auto controller = make(bases());
        controller->startAsyncBootstrap();
        if (!QTest::qWaitFor([&] { return controller->catalog().model()->rowCount() == 7; }, 20000))
            return {};
        controller->setCurrentWorkspace(QStringLiteral("online"));
        return controller;
    }

    // "/v3/search" answering these models (uid, name), each downloadable,
    // with a picture at "/sketchfab-thumb/<uid>.png".
    void serveSketchfab(const QList<QPair<QString, QString>> &models)
    {
        QJsonArray results;
        Response picture = Response::text(TestPictures::encoded("PNG", QSize(16, 16), Qt::green));
        picture.headers = {{"Content-Type", "image/png"}};
        for (const auto &[uid, name] : models) {
            const QString thumbnail = QStringLiteral("/sketchfab-thumb/%1.png").arg(uid);
            server->route(thumbnail, picture);
            results.append(QJsonObject{
                {"thumbnails", QJsonObject{{"images", QJsonArray{QJsonObject{
                                                          {"url", server->url(thumbnail).toString()}}}}}},
                {"uid", uid},
                {"name", name},
                {"viewerUrl", server->url("/3d-models/" + uid).toString()},
                {"user", QJsonObject{{"username", "ann"}, {"displayName", "Ann"}}},
                {"license", QJsonObject{{"label", "CC Attribution"}}},
                {"isDownloadable", true},
            });
        }
        server->route(QStringLiteral("/v3/search"),
                      Response::json(QJsonDocument(QJsonObject{{"results", results}}).toJson()));
    }

    // Serves a texture set "<id>" on the fake Poly Haven.
    void servePolyHaven(const QString &id)
    {
        api->setInfo(id, id.toUpper(), 1, api->thumbnail(id));
        api->setFiles(id, api->textureSet(id));
    }

    // The row of a unified results model holding that catalog asset, or -1.
    static int catalogRow(const QAbstractItemModel *model, qint64 catalogAssetId)
    {
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data(UnifiedSearchModel::ResultTypeRole).toString() == QLatin1String("online")
                && index.data(UnifiedSearchModel::CatalogAssetIdRole).toLongLong() == catalogAssetId)
                return row;
        }
        return -1;
    }

    static QString catalogThumbnail(const QAbstractItemModel *model, qint64 catalogAssetId)
    {
        const int row = catalogRow(model, catalogAssetId);
        return row < 0 ? QStringLiteral("<no row>")
                       : model->index(row, 0).data(UnifiedSearchModel::ThumbnailUrlRole).toString();
    }
};
