// The online views on the real controller, its services pointed at fake ones
// on the local HTTPS server: the empty online grid while the catalog cannot
// be reached (its reason and a Retry), rows of the Sketchfab list routed to
// Sketchfab, the inspector's combo boxes keeping their arrow keys, and the
// Quick Search drawing catalog thumbnails only from the online cache.
#include "MainWindowFixture.h"
#include "SettingsDialogDriver.h"

#include "FakeHttpsServer.h"
#include "PolyHavenFixtures.h"
#include "TestCertificates.h"
#include "TestPictures.h"

#include "app/AppController.h"
#include "app/ApplicationEntry.h"
#include "app/OnlineServiceBases.h"
#include "online/OnlineCatalogDatabase.h"
#include "online/OnlineEndpoints.h"
#include "search/UnifiedSearchModel.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include <memory>

using Response = FakeHttpsServer::Response;

namespace {

// Used both for seedCatalog(), which parses it into the database, and as the fake server's answer
// in emptyGridShowsWhyAndRetries(). The slug "polyhaven" must stay, since the assets of these
// tests name it as their creator.
QByteArray creatorsJson()
{
    return R"([{"slug": "polyhaven", "name": "Poly Haven", "id": 1},
               {"slug": "sharetextures", "name": "Share Textures", "id": 3}])";
}

// The single type has the slug that asset() and the served page of stones give their assets, so
// the three places must change together.
QByteArray typesJson()
{
    return R"([{"slug": "3d-model", "name": "3D Model"}])";
}

} // namespace

// Each test runs against a fresh fake server made in init(). The service addresses are a
// process-wide default, so a test that changes them does so before its MainWindowFixture starts.
// The fixture is a local of the test function, so the window and controller are gone before
// cleanup() takes the server away.
class TestOnlineViews : public QObject
{
    Q_OBJECT

private:
    // Declared before m_api, which is built on a reference to this server. Members are destroyed
    // in reverse order, so the API goes first here as it does in cleanup().
    std::unique_ptr<FakeHttpsServer> m_server;
    std::unique_ptr<PolyHavenFixtures::FakeApi> m_api;
    // The process default as initTestCase() found it, before any test pointed it at the fake
    // server. cleanup() puts it back after each test.
    OnlineServiceBases m_closed;

    // Every online service of the controllers made from here on goes to the
    // fake server.
    void pointServicesAtTheFake()
    {
        // Needs both m_server and m_api, because the Poly Haven API address comes from the latter.
        OnlineServiceBases bases;
        bases.catalogApi = m_server->url(QStringLiteral("/api/v2"));
        bases.catalogSiteHost = QStringLiteral("127.0.0.1");
        bases.polyHavenApi = m_api->apiBase();
        bases.polyHavenSite = m_server->url(QStringLiteral("/"));
        bases.ambientCgApi = m_server->url(QStringLiteral("/acg"));
        bases.ambientCgSiteHost = QStringLiteral("127.0.0.2");
        bases.sketchfabApi = m_server->url(QStringLiteral("/"));
        bases.sketchfabSite = m_server->url(QStringLiteral("/"));
        OnlineServiceBases::setProcessDefault(bases);
    }

    // A catalog on disk with these assets (id, creator, name, thumbnail).
    static bool seedCatalog(const QList<OnlineCatalogAsset> &assets)
    {
        // The path is asked of AppController, so the rows land in the file the controller under
        // test uses. The tests call this from the fixture's setBeforeController() hook.
        const QString path = AppController::onlineCatalogPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        OnlineCatalogDatabase database(path);
        if (!database.open())
            return false;
        // Creators and types go in ahead of the assets, which refer to both by slug.
        database.replaceCreators(TrovexCatalog::parseCreators(QJsonDocument::fromJson(creatorsJson())));
        database.replaceTypes(TrovexCatalog::parseTypes(QJsonDocument::fromJson(typesJson())));
        // A partial write counts as failure: with two assets passed in, anything but 2 returned
        // gives false, so a test does not go on with fewer rows than it waits for.
        if (database.upsertAssets(assets) != assets.size())
            return false;
        // Marks the metadata as refreshed just now, so the seeded file carries a refresh time like
        // a catalog that has been synced.
        return database.setSyncState(QStringLiteral("metadata_refreshed_at"),
                                     TrovexCatalog::currentTimestamp());
    }

    // Type and license are the same for all seeded assets. The thumbnail may be a null string, for
    // tests that do not look at pictures.
    static OnlineCatalogAsset asset(qint64 id, const QString &creator, const QString &name,
                                    const QString &originalUrl, const QString &thumbnail)
    {
        OnlineCatalogAsset a;
        a.catalogAssetId = id;
        a.creatorSlug = creator;
        a.assetName = name;
        a.assetTypeSlug = QStringLiteral("3d-model");
        a.license = QStringLiteral("CC0");
        a.originalUrl = originalUrl;
        a.thumbnailUrl = thumbnail;
        return a;
    }

    // Read from the window property again on each call. The result is null if the property holds
    // no QQuickItem, and most callers use it unchecked, so call this only after the fixture has
    // started.
    static QQuickItem *onlineGrid(MainWindowFixture &fixture)
    {
        return qobject_cast<QQuickItem *>(fixture.windowProperty("onlineGridItem").value<QObject *>());
    }

    // A Qt Quick view creates delegates only for the rows it lays out, and itemAtIndex gives null
    // for the rest. Callers therefore wait for the layout first, after the count is right.
    static QQuickItem *tileOf(QQuickItem *grid, int index)
    {
        QQuickItem *found = nullptr;
        QMetaObject::invokeMethod(grid, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, found), Q_ARG(int, index));
        return found;
    }

    // Gives the fake Poly Haven API an info record and a file list for one id. The id is also
    // passed in upper case: "chair" goes with "CHAIR", which differs from the seeded catalog name
    // "Chair" that the test compares with.
    static void serveModelFiles(PolyHavenFixtures::FakeApi &api, const QString &id)
    {
        api.setInfo(id, id.toUpper(), 2, api.thumbnail(id));
        api.setFiles(id, api.model(id));
    }

private slots:
    // A QSKIP or a failed check here keeps Qt Test from running the test functions at all. The
    // test CA is trusted before any connection is made, since the fake services speak HTTPS.
    void initTestCase()
    {
        const QString skip = MainWindowFixture::displaySkipReason();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
        TestCertificates::trustTestCa();
        // Must be read before the first init(), which overwrites the process default.
        m_closed = OnlineServiceBases::processDefault();
    }

    void init()
    {
        m_server = std::make_unique<FakeHttpsServer>();
        QVERIFY2(m_server->listen(), qPrintable(m_server->errorString()));
        m_api = std::make_unique<PolyHavenFixtures::FakeApi>(*m_server);
        // The three catalog routes accept a request and never answer, so a sync started by a
        // fixture cannot change the seeded rows or their count while a test runs. A test that
        // needs an answer sets its own route over these.
        m_server->route(QStringLiteral("/api/v2/creators"), Response::hangForever());
        m_server->route(QStringLiteral("/api/v2/types"), Response::hangForever());
        m_server->route(QStringLiteral("/api/v2/assets-rss"), Response::hangForever());
        pointServicesAtTheFake();
    }

    // The default is restored first, so nothing new is pointed at a server about to go. Then the
    // API is dropped before the server it refers to.
    void cleanup()
    {
        OnlineServiceBases::setProcessDefault(m_closed);
        m_api.reset();
        m_server.reset();
    }

    // The first start with the catalog service out of reach: the empty grid
    // says why and offers a Retry, which fills it once the service answers.
    void emptyGridShowsWhyAndRetries()
    {
        // A dropped connection ends the request with an error. The hanging routes of init() would
        // leave the sync waiting, and the panel would have no reason to show.
        m_server->route(QStringLiteral("/api/v2/creators"), Response::connectionDrop());
        m_server->route(QStringLiteral("/api/v2/types"), Response::connectionDrop());
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        controller.setCurrentWorkspace(QStringLiteral("online"));

        const QString offline = QStringLiteral("Online catalog sync paused: The catalog service is offline.");
        QQuickItem *panel = fixture.item(QStringLiteral("onlineEmptyPanel"));
        QVERIFY(panel);
        // The wait is long because the text appears only after the sync has tried the service and
        // given up.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.item(QStringLiteral("onlineEmptyStatus"))->property("text").toString(),
                                  offline, 20000);
        QVERIFY(panel->isVisible());
        QCOMPARE(fixture.item(QStringLiteral("onlineEmptyTitle"))->property("text").toString(),
                 QStringLiteral("Online catalog unavailable"));
        // Plain text keeps a status message from being read as markup, whatever characters it
        // holds.
        QCOMPARE(fixture.item(QStringLiteral("onlineEmptyStatus"))->property("textFormat").toInt(),
                 int(Qt::PlainText));
        QQuickItem *retry = fixture.item(QStringLiteral("onlineRetryButton"));
        QTRY_VERIFY(retry->isVisible());
        QVERIFY(retry->isEnabled());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("online_empty_offline_1440")).isEmpty());
        // Taken again at a smaller window size, where the title, the reason and the button have
        // less room.
        QVERIFY(fixture.resizeWindow(QSize(1050, 680)));
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("online_empty_offline_1050")).isEmpty());

        // Three assets, "Stone 1" to "Stone 3", with the creator and type slugs that
        // creatorsJson() and typesJson() announce. The grid's count of 3 further down comes from
        // here.
        QJsonArray page;
        for (int id = 1; id <= 3; ++id)
            page.append(QJsonObject{{"id", id},
                                    {"title", QStringLiteral("Stone %1").arg(id)},
                                    {"creator", "polyhaven"},
                                    {"type", "3d-model"},
                                    {"url", m_server->url("/a/stone").toString()}});
        m_server->route(QStringLiteral("/api/v2/creators"), Response::json(creatorsJson()));
        m_server->route(QStringLiteral("/api/v2/types"), Response::json(typesJson()));
        // Answers by offset: offset=0 gets the three stones, any other or missing offset an empty
        // array. The empty page marks the end of the list; the same page again would look like
        // more assets. The page is captured by value because the route stays with m_server after
        // this function's locals are gone.
        m_server->route(QStringLiteral("/api/v2/assets"), [page](const FakeHttpsServer::Request &request) {
            const bool first = QUrlQuery(request.query).queryItemValue("offset") == QLatin1String("0");
            return Response::json(first ? QJsonDocument(page).toJson() : QByteArray("[]"));
        });
        // The click starts the sync, so the working routes have to be in place before it. The
        // checks that follow do not wait: they look at the state while the sync is still running.
        fixture.click(retry);
        // While the sync runs the panel says so and offers no second Retry.
        QVERIFY(controller.onlineCatalogUpdating());
        QCOMPARE(fixture.item(QStringLiteral("onlineEmptyTitle"))->property("text").toString(),
                 QStringLiteral("Updating online catalog"));
        QVERIFY(!retry->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(onlineGrid(fixture)->property("count").toInt(), 3, 20000);
        QTRY_VERIFY(!panel->isVisible());
        // The rows can show before the sync has finished its work, so the final status gets a wait
        // of its own.
        QTRY_COMPARE_WITH_TIMEOUT(controller.onlineStatus(), QStringLiteral("Online catalog ready"), 10000);
    }

    // A catalog without an address is not configured, not offline: nothing
    // is asked of it, nothing runs in its name, the empty grid says so and
    // where to set it, and offers no Retry. With Sketchfab chosen as the
    // creator, the empty grid speaks of Sketchfab in Sketchfab's words; a
    // library search counts its results as local only.
    void emptyGridSaysWhatItIs()
    {
        // Starts from the addresses set by init() and replaces just the two of the catalog, so a
        // Sketchfab search still reaches the fake server.
        OnlineServiceBases bases = OnlineServiceBases::processDefault();
        bases.catalogApi = OnlineEndpoints::trovexApiBase();
        bases.catalogSiteHost = OnlineEndpoints::trovexSiteHost();
        OnlineServiceBases::setProcessDefault(bases);
        // Makes the first Sketchfab search below fail with an HTTP error instead of a lost
        // connection.
        m_server->route(QStringLiteral("/v3/search"), Response::withStatus(503));
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QVERIFY(!controller.onlineCatalogConfigured());
        controller.setCurrentWorkspace(QStringLiteral("online"));

        QQuickItem *title = fixture.item(QStringLiteral("onlineEmptyTitle"));
        QQuickItem *status = fixture.item(QStringLiteral("onlineEmptyStatus"));
        QTRY_COMPARE(title->property("text").toString(), QStringLiteral("Online catalog not configured"));
        // The settings file's path is kept whole: no line breaks after its
        // slashes or hyphens (an invisible word joiner follows each).
        const QString shown = status->property("text").toString();
        // The joiners are taken out to compare the wording, while the text as shown is kept for
        // counting them and for the comparison with the settings dialog.
        const QString text = QString(shown).remove(QChar(0x2060));
        QVERIFY2(text.startsWith(QStringLiteral("Online catalog not configured. Set its address as "
                                                "endpoints/catalogApiBase in "))
                     && text.endsWith(QStringLiteral("Kolvex.conf.")),
                 qPrintable(text));
        // Each slash in the clean text must have its joiner in the shown one. For
        // "endpoints/catalogApiBase in /x/Kolvex.conf." that would be three slashes and three
        // pairs; a single slash without a joiner makes the counts differ. The next line does the
        // same for hyphens.
        QCOMPARE(shown.count(QStringLiteral("/\u2060")), text.count(QLatin1Char('/')));
        QCOMPARE(shown.count(QStringLiteral("-\u2060")), text.count(QLatin1Char('-')));
        QVERIFY(!fixture.item(QStringLiteral("onlineRetryButton"))->isVisible());
        QVERIFY(!controller.onlineCatalogUpdating());
        QVERIFY(controller.backgroundActivityLabel() != QStringLiteral("Updating online catalog"));
        QCOMPARE(m_server->requestCount(QStringLiteral("/api/v2/creators")), 0);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("online_empty_not_configured")).isEmpty());

        // Sketchfab chosen: its own words, also once its search failed.
        controller.setOnlineCreator(QStringLiteral("sketchfab"));
        // No search text has been set yet, so the status is an invitation to search. It has to
        // change as soon as there is text.
        QTRY_COMPARE(title->property("text").toString(), QStringLiteral("No Sketchfab models"));
        QCOMPARE(status->property("text").toString(), QStringLiteral("Search Sketchfab"));
        // This search gets the 503 from the route above. Only the start of the message is
        // compared, so the wording of the reason after the colon is left open.
        controller.setOnlineSearchText(QStringLiteral("chair"));
        QTRY_VERIFY_WITH_TIMEOUT(status->property("text").toString().startsWith(
                                     QStringLiteral("Sketchfab search unavailable: ")),
                                 10000);
        QCOMPARE(title->property("text").toString(), QStringLiteral("No Sketchfab models"));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("online_empty_sketchfab_failed")).isEmpty());

        // A search typed is never met with an invitation to search. Words
        // Sketchfab cannot look for are said to be so.
        controller.setOnlineSearchText(QStringLiteral("-moss"));
        QTRY_COMPARE(status->property("text").toString(),
                     QStringLiteral("Sketchfab is not searched: it looks for 3D models by words, and "
                                    "this search has none for it."));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("online_empty_sketchfab_no_words")).isEmpty());
        // After a search that found a model, a new word: until its search
        // starts Sketchfab says nothing, and the empty grid says it searches.
        const QJsonObject model{{"uid", "chair0"},
                                {"name", "Chair"},
                                {"viewerUrl", m_server->url("/3d-models/chair0").toString()},
                                {"user", QJsonObject{{"username", "ann"}}},
                                {"isDownloadable", true}};
        // Replaces the failing route with one that finds a single model, so the grid has a row to
        // lose when the next word is typed.
        m_server->route(QStringLiteral("/v3/search"),
                        Response::json(QJsonDocument(QJsonObject{{"results", QJsonArray{model}}}).toJson()));
        controller.setOnlineSearchText(QStringLiteral("chair"));
        QTRY_COMPARE_WITH_TIMEOUT(onlineGrid(fixture)->property("count").toInt(), 1, 10000);
        // A search that succeeded leaves no status text. The panel must therefore find its words
        // elsewhere once the grid is empty again.
        QCOMPARE(controller.sketchfabStatus(), QString());
        // The next search never ends, so the "Searching" text stays on screen to be checked
        // instead of flashing by.
        m_server->route(QStringLiteral("/v3/search"), Response::hangForever());
        controller.setOnlineSearchText(QStringLiteral("chairs"));
        // Checked without a wait, right after the text changed, to catch the moment before the new
        // search has reported anything.
        QCOMPARE(controller.sketchfabStatus(), QString());
        QTRY_VERIFY(fixture.item(QStringLiteral("onlineEmptyPanel"))->isVisible());
        QCOMPARE(status->property("text").toString(), QStringLiteral("Searching Sketchfab\u2026"));
        // Back to all creators: the catalog's own status again, not Sketchfab's.
        controller.setOnlineCreator(QString());
        controller.setOnlineSearchText(QString());
        QTRY_COMPARE(title->property("text").toString(), QStringLiteral("Online catalog not configured"));
        QVERIFY(status->property("text").toString().startsWith(QStringLiteral("Online catalog not configured.")));

        // Settings › Library says the same, in full (not elided), and offers
        // no Refresh or Rebuild of a catalog without an address.
        QObject *settings = SettingsDialogDriver::open(fixture);
        QVERIFY(settings);
        SettingsDialogDriver::showTab(fixture, settings, QStringLiteral("libraryTab"));
        QQuickItem *settingsStatus = SettingsDialogDriver::item(fixture, settings, QStringLiteral("onlineStatus"));
        // Compared with the text including its word joiners, so the dialog must keep the path
        // whole in the same way as the panel.
        QCOMPARE(settingsStatus->property("text").toString(), shown);
        QCOMPARE(settingsStatus->property("elide").toInt(), int(Qt::ElideNone));
        // 0 is Text.NoWrap. Without eliding, a long path needs wrapping to be readable in full.
        QVERIFY(settingsStatus->property("wrapMode").toInt() != 0);
        QVERIFY(!SettingsDialogDriver::item(fixture, settings, QStringLiteral("catalogRefreshButton"))->isEnabled());
        QVERIFY(!SettingsDialogDriver::item(fixture, settings, QStringLiteral("catalogRebuildButton"))->isEnabled());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-library-catalog-not-configured")).isEmpty());
        QMetaObject::invokeMethod(settings, "close");
        // The dialog has to be closed before the test goes on with the main window.
        QVERIFY(SettingsDialogDriver::waitClosed(settings));

        // Nothing online answered a library search: its results are local.
        controller.setCurrentWorkspace(QStringLiteral("library"));
        controller.setSearchText(QStringLiteral("a"));
        QQuickItem *count = fixture.item(QStringLiteral("countLabel"));
        // Compares the ending alone, so the number of results found for "a" does not matter, only
        // that they are counted as local.
        QTRY_VERIFY(count->property("text").toString().endsWith(QStringLiteral(" local results")));
        controller.setSearchText(QString());
    }

    // A row of the Sketchfab list is a Sketchfab model: its tile asks
    // Sketchfab for its picture, a click selects it there and marks it, and
    // the catalog's tiles still get their pictures afterwards.
    void sketchfabListRowsGoToSketchfab()
    {
        Response picture = Response::text(TestPictures::encoded("PNG", QSize(16, 16), Qt::green));
        // The body was built by the text helper, so the header is replaced to declare it as a PNG
        // image.
        picture.headers = {{"Content-Type", "image/png"}};
        m_server->route(QStringLiteral("/sf/chair0.png"), picture);
        m_server->route(QStringLiteral("/thumb/1.png"), picture);
        const QJsonObject model{
            {"uid", "chair0"},
            {"name", "Chair"},
            {"viewerUrl", m_server->url("/3d-models/chair0").toString()},
            {"user", QJsonObject{{"username", "ann"}}},
            {"thumbnails", QJsonObject{{"images", QJsonArray{QJsonObject{{"url", m_server->url("/sf/chair0.png").toString()}}}}}},
            {"isDownloadable", true}};
        m_server->route(QStringLiteral("/v3/search"),
                        Response::json(QJsonDocument(QJsonObject{{"results", QJsonArray{model}}}).toJson()));
        MainWindowFixture fixture;
        // The catalog gets one row of its own, so row 0 exists in both lists: "Rock Wall" in the
        // catalog and "Chair" in Sketchfab. A click routed by row number to the wrong list would
        // select the wrong name. The .invalid domain never resolves, so the asset's page cannot be
        // reached by accident.
        fixture.setBeforeController([this] {
            return seedCatalog({asset(1, "polyhaven", "Rock Wall", "https://example.invalid/rock",
                                      m_server->url("/thumb/1.png").toString())});
        });
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QTRY_COMPARE_WITH_TIMEOUT(controller.catalog().model()->rowCount(), 1, 20000);
        controller.setCurrentWorkspace(QStringLiteral("online"));
        controller.setOnlineSource(QStringLiteral("sketchfab"));
        controller.sketchfab().setQuery(QStringLiteral("chair"));
        QTRY_COMPARE_WITH_TIMEOUT(onlineGrid(fixture)->property("count").toInt(), 1, 10000);
        QVERIFY(fixture.waitForLayout());
        QQuickItem *tile = tileOf(onlineGrid(fixture), 0);
        QVERIFY(tile);
        // The tile must name Sketchfab as its provider, although the catalog has a row at the same
        // index.
        QCOMPARE(tile->property("keyboardResultType").toString(), QStringLiteral("remote"));
        QCOMPARE(tile->property("keyboardProviderId").toString(), QStringLiteral("sketchfab"));
        QTRY_VERIFY_WITH_TIMEOUT(tile->property("imageUrl").toString().startsWith("image://online/"), 10000);

        fixture.click(tile);
        QCOMPARE(controller.onlineSource(), QStringLiteral("sketchfab"));
        QCOMPARE(controller.onlineSelectedDetails().value("name").toString(), QStringLiteral("Chair"));
        QTRY_VERIFY(tile->property("selected").toBool());
        // The inspector shows the cached picture too.
        QQuickItem *preview = fixture.item(QStringLiteral("onlinePreviewImage"));
        QVERIFY(preview);
        QTRY_COMPARE_WITH_TIMEOUT(preview->property("status").toInt(), 1, 10000); // Image.Ready
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("online_sketchfab_list_selected")).isEmpty());

        // Back on the catalog, its tile gets its picture although a
        // Sketchfab model was the last one chosen.
        controller.setOnlineSource(QStringLiteral("catalog"));
        QTRY_COMPARE(onlineGrid(fixture)->property("count").toInt(), 1);
        QVERIFY(fixture.waitForLayout());
        QQuickItem *catalogTile = tileOf(onlineGrid(fixture), 0);
        QVERIFY(catalogTile);
        QTRY_VERIFY_WITH_TIMEOUT(catalogTile->property("imageUrl").toString().startsWith("image://online/"),
                                 10000);
    }

    // Up and Down in the inspector's format combo box change the format, not
    // the online grid's selection.
    void comboBoxesKeepTheirArrowKeys()
    {
        // Set before the first click, because selecting the chair is what makes its formats load.
        serveModelFiles(*m_api, QStringLiteral("chair"));
        MainWindowFixture fixture;
        // Two rows are needed: an arrow key that leaked to the grid could then move the selection
        // from "Chair" to "Table", and the checks below would notice.
        fixture.setBeforeController([this] {
            return seedCatalog({asset(1, "polyhaven", "Chair", m_server->url("/a/chair").toString(), QString()),
                                asset(2, "polyhaven", "Table", m_server->url("/a/table").toString(), QString())});
        });
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QTRY_COMPARE_WITH_TIMEOUT(controller.catalog().model()->rowCount(), 2, 20000);
        controller.setCurrentWorkspace(QStringLiteral("online"));
        QTRY_COMPARE(onlineGrid(fixture)->property("count").toInt(), 2);
        QVERIFY(fixture.waitForLayout());
        fixture.click(tileOf(onlineGrid(fixture), 0));
        QCOMPARE(controller.onlineSelectedDetails().value("name").toString(), QStringLiteral("Chair"));
        // With a single format, Down would have nothing to move to and the change checked below
        // could never happen.
        QTRY_VERIFY_WITH_TIMEOUT(controller.onlineDownloadFormats().size() > 1, 10000);

        QQuickItem *combo = nullptr;
        // The item is looked up anew on each try, since the combo box may not exist until the
        // inspector has its formats.
        QTRY_VERIFY((combo = fixture.item(QStringLiteral("onlineFormatCombo"))) && combo->isVisible());
        const QString before = controller.onlineDownloadFormat();
        combo->forceActiveFocus();
        QTRY_VERIFY(combo->hasActiveFocus());
        // The key is sent to the window, which hands it to the item with active focus; that is why
        // the focus is waited for first. Down moves to another format, and Up must bring back the
        // one kept in "before".
        QTest::keyClick(fixture.window(), Qt::Key_Down);
        QCOMPARE(controller.onlineSelectedDetails().value("name").toString(), QStringLiteral("Chair"));
        QCOMPARE(onlineGrid(fixture)->property("currentIndex").toInt(), 0);
        QTRY_VERIFY(controller.onlineDownloadFormat() != before);
        QTest::keyClick(fixture.window(), Qt::Key_Up);
        QTRY_COMPARE(controller.onlineDownloadFormat(), before);
        QCOMPARE(controller.onlineSelectedDetails().value("name").toString(), QStringLiteral("Chair"));

        // Open, its list takes them too.
        fixture.click(combo);
        QObject *popup = combo->property("popup").value<QObject *>();
        QTRY_VERIFY(popup && popup->property("visible").toBool());
        // In an open list the arrows move the highlight, so the highlighted index is compared here
        // and not the chosen format.
        const int highlighted = combo->property("highlightedIndex").toInt();
        QTest::keyClick(fixture.window(), Qt::Key_Down);
        QTRY_VERIFY(combo->property("highlightedIndex").toInt() != highlighted);
        QCOMPARE(controller.onlineSelectedDetails().value("name").toString(), QStringLiteral("Chair"));
        QCOMPARE(onlineGrid(fixture)->property("currentIndex").toInt(), 0);
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        // The list must be gone before the next key, or it would take that key instead of the
        // grid.
        QTRY_VERIFY(!popup->property("visible").toBool());

        // Back in the grid, the arrows move the selection again.
        onlineGrid(fixture)->forceActiveFocus();
        // Right moves from the first tile to the second, from "Chair" to "Table", which shows that
        // the grid's own keys still work after the combo box had the focus.
        QTest::keyClick(fixture.window(), Qt::Key_Right);
        QTRY_COMPARE(controller.onlineSelectedDetails().value("name").toString(), QStringLiteral("Table"));
    }

    // Quick Search rows whose thumbnail is still a remote address (a
    // Sketchfab model's, a catalog asset's in the preview): the window draws
    // none of them itself; the picture comes through the controller's online
    // cache, and a plain http address is never fetched at all.
    void quickSearchDrawsOnlyCachedThumbnails()
    {
        // A bare TCP server that stands for the plain http host. It listens on a port picked by
        // the system and closes what connects; any connection at all raises the counter, which has
        // to be 0 at the end.
        QTcpServer plainHttp;
        QVERIFY(plainHttp.listen(QHostAddress::LocalHost));
        int plainConnections = 0;
        connect(&plainHttp, &QTcpServer::newConnection, this, [&] {
            ++plainConnections;
            while (QTcpSocket *socket = plainHttp.nextPendingConnection())
                socket->close();
        });
        Response picture = Response::text(TestPictures::encoded("PNG", QSize(16, 16), QColor(90, 140, 200)));
        picture.headers = {{"Content-Type", "image/png"}};
        // The answer is held back until the test releases it, so the row can be examined while its
        // picture is still on the way.
        m_server->route(QStringLiteral("/sf/boulder.png"), Response::heldUntilReleased(picture));
        const QJsonObject model{
            {"uid", "boulder0"},
            {"name", "Boulder Scan"},
            {"viewerUrl", m_server->url("/3d-models/boulder0").toString()},
            {"user", QJsonObject{{"username", "ann"}}},
            {"thumbnails", QJsonObject{{"images", QJsonArray{QJsonObject{
                                                      {"url", m_server->url("/sf/boulder.png").toString()}}}}}},
            {"isDownloadable", true}};
        m_server->route(QStringLiteral("/v3/search"),
                        Response::json(QJsonDocument(QJsonObject{{"results", QJsonArray{model}}}).toJson()));
        const QString plainUrl = QStringLiteral("http://127.0.0.1:%1/thumb/1.png").arg(plainHttp.serverPort());

        MainWindowFixture fixture;
        fixture.setBeforeController([&] {
            return seedCatalog({asset(1, "polyhaven", "Boulder Plain", "https://example.invalid/1", plainUrl)});
        });
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QTRY_COMPARE_WITH_TIMEOUT(controller.catalog().model()->rowCount(), 1, 20000);
        // Set before showQuickSearch(), which needs the factory to make its window. It uses the
        // fixture's engine and controller, so the Quick Search works on the same catalog and
        // cache.
        controller.setQuickSearchWindowFactory(ApplicationEntry::quickSearchWindowFactory(
            std::make_shared<bool>(false), &fixture.engine(), &controller));
        controller.showQuickSearch();
        auto *window = qobject_cast<QQuickWindow *>(controller.quickSearchWindow());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Without a scope the whole window is searched, with one only the part below it. The scope
        // matters for the thumbnails, which have the same object name in each tile.
        const auto find = [window](QObject *scope, const QString &name) {
            return qobject_cast<QQuickItem *>(MainWindowFixture::findByObjectName(scope ? scope : window->contentItem(), name));
        };
        QQuickItem *field = find(nullptr, QStringLiteral("searchField"));
        QVERIFY(field);
        // Keys typed before the field has the focus would be lost, and the search would run with
        // part of the word.
        QTRY_VERIFY(field->hasActiveFocus());
        // A QByteArray is looped over instead of the literal, whose terminating zero would
        // otherwise be typed as well.
        for (const char c : QByteArray("boulder"))
            QTest::keyClick(window, c);

        QQuickItem *results = find(nullptr, QStringLiteral("results"));
        // One row from the catalog, "Boulder Plain", and one from Sketchfab, "Boulder Scan"; both
        // names contain the typed word.
        QTRY_COMPARE_WITH_TIMEOUT(results->property("count").toInt(), 2, 10000);
        QVERIFY(QQuickTest::qWaitForPolish(window, 5000));
        // Tiles and images are kept by asset name, so the test does not depend on which of the two
        // rows comes first.
        QHash<QString, QQuickItem *> tiles;
        QHash<QString, QQuickItem *> images;
        for (int i = 0; i < 2; ++i) {
            QQuickItem *tile = find(nullptr, QStringLiteral("quickSearchTile_%1").arg(i));
            QVERIFY(tile);
            const QString name = tile->property("assetName").toString();
            tiles.insert(name, tile);
            images.insert(name, find(tile, QStringLiteral("quickSearchThumbnail")));
            QVERIFY(images.value(name));
        }
        QQuickItem *scan = images.value(QStringLiteral("Boulder Scan"));
        QQuickItem *plain = images.value(QStringLiteral("Boulder Plain"));
        QVERIFY(scan && plain);

        // While the cache's fetch waits, the row carries the remote address
        // and the tile draws nothing from it.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldCount(), 1, 10000);
        QVERIFY(tiles.value(QStringLiteral("Boulder Scan"))->property("thumbnailUrl").toString().startsWith("https://"));
        QCOMPARE(scan->property("source").toUrl(), QUrl());
        QCOMPARE(m_server->releaseHeld(), 1);
        // The source goes from empty straight to an image: address, once the released picture is
        // in the cache.
        QTRY_VERIFY_WITH_TIMEOUT(scan->property("source").toUrl().scheme() == QLatin1String("image"), 10000);
        QTRY_COMPARE(scan->property("status").toInt(), 1); // Image.Ready
        // A single request shows that the window did not fetch the picture a second time by
        // itself.
        QCOMPARE(m_server->requestCount(QStringLiteral("/sf/boulder.png")), 1);
        // Looks at the last request the server saw, so nothing that sends another one may come
        // between the picture's arrival and this line. The agent string tells who made the fetch.
        QCOMPARE(m_server->lastRequest().header("User-Agent"), QByteArray("Kolvex/0.1 (Kolvex)"));
        QCOMPARE(plain->property("source").toUrl(), QUrl());
        QVERIFY(MainWindowFixture::waitForFrameOf(window));
        QVERIFY(!MainWindowFixture::saveWindowScreenshot(window, "quicksearch_online_rows").isEmpty());

        // The catalog row's preview: its details name the http address.
        QQuickItem *plainTile = tiles.value(QStringLiteral("Boulder Plain"));
        // The middle of the tile in scene coordinates, which are those of the window that
        // mouseClick() expects. A tile 200 wide and 60 high is hit 100 right of and 30 below its
        // top left corner.
        const QPoint point = plainTile->mapToScene(QPointF(plainTile->width() / 2, plainTile->height() / 2)).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point);
        QQuickItem *pictureItem = find(nullptr, QStringLiteral("quickPreviewPicture"));
        QTRY_VERIFY(pictureItem && pictureItem->isVisible());
        // The details do hold the http address, so the empty source checked next is not for want
        // of one: the preview has an address and does not draw from it.
        QCOMPARE(controller.onlineSelectedDetails().value("thumbnailUrl").toString(), plainUrl);
        QCOMPARE(pictureItem->property("source").toUrl(), QUrl());
        QVERIFY(find(nullptr, QStringLiteral("quickPreviewEmptyNotice"))->isVisible());
        QVERIFY(MainWindowFixture::waitForFrameOf(window));
        QVERIFY(!MainWindowFixture::saveWindowScreenshot(window, "quicksearch_online_preview").isEmpty());
        // Counted at the very end, after both the result row and the preview have been drawn, so
        // an attempt by either would be included.
        QCOMPARE(plainConnections, 0);
        controller.hideQuickSearch();
    }
};

// Supplies the program's entry point for this test class. As the Q_OBJECT class is defined in a
// .cpp file, its moc output has to be included after it.
KOLVEX_MAIN_WINDOW_TEST_MAIN(TestOnlineViews)
#include "tst_onlineviews.moc"
