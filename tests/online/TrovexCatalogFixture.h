/*
 * Runs a TrovexCatalog against canned HTTPS answers and a real database file, so tests can steer
 * both sides of a sync. Fixture::setUp starts the server, routes the four paths, opens the
 * database, loads the registry and then builds the client; seed and makeClient need the database
 * that setUp opens. The asset and feed routes read `catalog` and `feed` at each request, so a test
 * may change them between syncs. What happened is read back from the server's recorded requests
 * and, once captureMessage is installed as Qt's message handler, from the collected log lines.
 */
#pragma once

// The fake catalog service and the client fixture shared by the catalog
// client's tests: a creators, types, paged assets and feed service on the
// local HTTPS server, a catalog database in a temporary folder, a registry
// of two supported creators, and the log lines of the run.

#include "online/OnlineCatalogDatabase.h"
#include "online/OnlineError.h"
#include "online/OnlineNetworkService.h"
#include "online/OnlineProviderRegistry.h"
#include "online/TrovexCatalog.h"

#include "FakeHttpsServer.h"
#include "TestCertificates.h"

#include <QDateTime>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUrlQuery>

#include <functional>
#include <limits>
#include <memory>

// Lets a Response travel in a QVariant, such as a test data column. The macro has to stand at
// global scope, so it comes before the namespace.
Q_DECLARE_METATYPE(FakeHttpsServer::Response)

namespace CatalogTest {

// Every log line of the run, so tests can read the client's sync lines.
inline QStringList &logLines()
{
    // Static in an inline function, so all units including this header share one list. It grows
    // until a test clears it.
    static QStringList lines;
    return lines;
}

// While this is null, captureMessage records messages but passes none on.
inline QtMessageHandler previousHandler = nullptr;

inline void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    logLines().append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

// Matches the start of a line, case-sensitively; a prefix found further in doesn't count.
inline int logCount(const QString &prefix)
{
    int count = 0;
    for (const QString &line : logLines())
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

inline bool logHas(const QString &prefix)
{
    return logCount(prefix) > 0;
}

inline const QByteArray registryJson = R"([
  {"creator": "polyhaven", "displayName": "Poly Haven", "enabledByDefault": true, "priority": 100,
   "nativeDownload": "polyhaven", "description": ""},
  {"creator": "ambientcg", "displayName": "ambientCG", "enabledByDefault": true, "priority": 90,
   "nativeDownload": "ambientcg", "description": ""}
])";

// "other-site" is absent from registryJson, which gives tests a creator the service lists but the
// registry doesn't.
inline QByteArray creatorsJson()
{
    return R"([{"slug": "ambientcg", "name": "ambientCG", "id": 2},
               {"slug": "other-site", "name": "Other Site", "id": 3},
               {"slug": "polyhaven", "name": "Poly Haven", "id": 1}])";
}

inline QByteArray typesJson()
{
    return R"([{"slug": "hdri", "name": "HDRI"}, {"slug": "3d-model", "name": "3D model"}])";
}

// The title, link and thumbnail derive from the id, so a test can work out an asset's fields from
// its id alone.
inline QJsonObject assetJson(qint64 id, const QString &creator)
{
    return QJsonObject{{"id", id},
                       {"title", QStringLiteral("Asset %1").arg(id)},
                       {"creator", creator},
                       {"type", "hdri"},
                       {"url", QStringLiteral("https://example.invalid/a/%1").arg(id)},
                       {"thumbnail", QStringLiteral("https://example.invalid/t/%1.png").arg(id)},
                       {"tags", QJsonArray{"rock"}}};
}

// Names read "Stored 7" where assetJson gives "Asset 7", so a row's name tells whether it was
// seeded or came from the service.
inline OnlineCatalogAsset storedAsset(qint64 id, const QString &creator = QStringLiteral("polyhaven"))
{
    OnlineCatalogAsset asset;
    asset.catalogAssetId = id;
    asset.assetName = QStringLiteral("Stored %1").arg(id);
    asset.creatorSlug = creator;
    asset.assetTypeSlug = QStringLiteral("hdri");
    return asset;
}

// creatorName is the display name as the feed writes it, not the slug.
struct FeedItem
{
    qint64 id;
    QString creatorName;
    QString guid;
};

inline QByteArray feedXml(const QList<FeedItem> &items)
{
    QByteArray xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>New</title>";
    for (const FeedItem &item : items) {
        // The first arg() fills every %1 with the id; the two-argument one then fills %2 and %3 in
        // a single pass, so a guid containing "%3" stays intact. Nothing is escaped: names and
        // guids must already be valid XML text.
        xml += QStringLiteral("<item><title>Feed %1</title>"
                              "<link>https://trovex.invalid/asset?id=%1</link>"
                              "<guid>%2</guid>"
                              "<description>Feed %1 by %3 / Type: HDRI / Tags: sky,sun</description>"
                              "</item>")
                   .arg(item.id)
                   .arg(item.guid, item.creatorName)
                   .toUtf8();
    }
    return xml + "</channel></rss>";
}

// 20 feed items, ids 9001..9020, alternating the two supported creators.
inline QList<FeedItem> twentyItems()
{
    QList<FeedItem> items;
    // Odd ids go to Poly Haven: 9001 is "Poly Haven", 9002 "AMBIENTCG", whose capitals differ from
    // the registry's "ambientCG".
    for (int i = 1; i <= 20; ++i)
        items.append({9000 + i, i % 2 ? QStringLiteral("Poly Haven") : QStringLiteral("AMBIENTCG"),
                      QStringLiteral("guid-%1").arg(9000 + i)});
    return items;
}

// The fake catalog service: creators, types, a generated asset list paged by
// "offset"/"limit", and a feed. Tests bend a page through pageOverride.
struct FakeCatalog
{
    // Six full pages when the client asks for 500 at a time.
    int totalAssets = 6 * 500;
    std::function<QString(qint64 id)> creatorOf = [](qint64 id) {
        return id % 2 ? QStringLiteral("polyhaven") : QStringLiteral("ambientcg");
    };
    // Offset -> answer; absent offsets are generated.
    QHash<int, FakeHttpsServer::Response> pageOverride;
    // A service that answers at most this many assets a page (0: as asked).
    int pageCap = 0;

    FakeHttpsServer::Response page(const FakeHttpsServer::Request &request) const
    {
        const QUrlQuery query(request.query);
        const int offset = query.queryItemValue("offset").toInt();
        int limit = query.queryItemValue("limit").toInt();
        // The cap shortens the page without any sign to the client: asked for 500 with a cap of
        // 100, offset 0 yields ids 1 to 100.
        if (pageCap > 0)
            limit = qMin(limit, pageCap);
        // An override is sent whole, whatever limit or cap applies.
        if (pageOverride.contains(offset))
            return pageOverride.value(offset);
        QJsonArray array;
        // Ids are the offset plus one: offset 500 with limit 500 gives 501 to 1000. An offset at
        // or past totalAssets, or a missing limit (read as 0), gives an empty array.
        for (int i = offset; i < qMin(offset + limit, totalAssets); ++i)
            array.append(assetJson(i + 1, creatorOf(i + 1)));
        return FakeHttpsServer::Response::json(QJsonDocument(array).toJson(QJsonDocument::Compact));
    }
};

// Members are destroyed in reverse order, which the declaration order relies on: the client goes
// before the registry, database and network it was given, and the database before the folder
// holding its file.
struct Fixture
{
    QTemporaryDir dir;
    FakeHttpsServer server;
    FakeCatalog catalog;
    OnlineNetworkService network;
    std::unique_ptr<OnlineCatalogDatabase> database;
    OnlineProviderRegistry registry;
    std::unique_ptr<TrovexCatalog> client;
    QByteArray feed = feedXml({});

    // Returns false at the first step that fails. With loadRegistry false the registry stays as
    // constructed, yet the client is still made.
    bool setUp(bool loadRegistry = true)
    {
        if (!server.listen())
            return false;
        server.route("/api/v2/creators", FakeHttpsServer::Response::json(creatorsJson()));
        server.route("/api/v2/types", FakeHttpsServer::Response::json(typesJson()));
        server.route("/api/v2/assets", [this](const FakeHttpsServer::Request &r) { return catalog.page(r); });
        server.route("/api/v2/assets-rss",
                     [this](const FakeHttpsServer::Request &) { return FakeHttpsServer::Response::text(feed); });
        database = std::make_unique<OnlineCatalogDatabase>(dir.filePath("online-catalog.sqlite3"));
        if (!database->open())
            return false;
        if (loadRegistry) {
            QFile file(dir.filePath("providers.json"));
            if (!file.open(QIODevice::WriteOnly) || file.write(registryJson) != registryJson.size())
                return false;
            // Closing flushes the file, so load() finds the whole text on disk.
            file.close();
            if (!registry.load(file.fileName()))
                return false;
        }
        makeClient();
        return true;
    }

    // Calling this again gives a fresh client on the same database, much like a restart. The new
    // client is built before the old one is destroyed, so both exist briefly.
    void makeClient()
    {
        client = std::make_unique<TrovexCatalog>(network, *database, registry, nullptr,
                                                 server.url("/api/v2"));
    }

    // Creators, types and `assets` stored, metadata written `metadataAge` ago.
    void seed(int assets, const QString &metadataTime)
    {
        // Goes through the client's own parsers, so the seeded rows come from the same JSON the
        // service would send.
        database->replaceCreators(TrovexCatalog::parseCreators(QJsonDocument::fromJson(creatorsJson())));
        database->replaceTypes(TrovexCatalog::parseTypes(QJsonDocument::fromJson(typesJson())));
        QList<OnlineCatalogAsset> list;
        // Same odd and even split as FakeCatalog's default creatorOf, so seeded ids agree with the
        // generated pages.
        for (int i = 1; i <= assets; ++i)
            list.append(storedAsset(i, i % 2 ? QStringLiteral("polyhaven") : QStringLiteral("ambientcg")));
        if (!list.isEmpty())
            database->upsertAssets(list);
        // A null string leaves the sync state unwritten; an empty but non-null one is stored.
        if (!metadataTime.isNull())
            database->setSyncState("metadata_refreshed_at", metadataTime);
    }

    // In order of recording, repeats included, without the queries.
    QStringList paths() const
    {
        QStringList list;
        for (const FakeHttpsServer::Request &request : server.requests())
            list.append(request.path);
        return list;
    }

    // The exact path keeps the feed's "/api/v2/assets-rss" out. A request without an offset counts
    // as 0.
    QList<int> pageOffsets() const
    {
        QList<int> offsets;
        for (const FakeHttpsServer::Request &request : server.requests()) {
            if (request.path == "/api/v2/assets")
                offsets.append(QUrlQuery(request.query).queryItemValue("offset").toInt());
        }
        return offsets;
    }
};

// Counts finished feed syncs, good or failed. Neither prefix begins with the other, so no line
// counts twice.
inline int rssEnds()
{
    return logCount("[OnlineSync] RSS: ") + logCount("[OnlineSync] RSS failed:");
}

// UTC to whole seconds; a negative argument gives a time in the future.
inline QString timestampAgo(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODate);
}

} // namespace CatalogTest
