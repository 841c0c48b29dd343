// The online workspace on the real controller against the fake services:
// every online call goes by the kind of its row, whatever source the
// workspace shows; cached thumbnails reach every results model; the native
// download flag follows the provider; an unreachable catalog says so and
// syncs on a retry; repeated actions show their outcome each time.
#include "OnlineControllerFixture.h"

#include <QSignalSpy>

using Response = FakeHttpsServer::Response;

// Each test builds its own fixture, scripts the fake server's routes, and then drives a controller
// through its public calls. The answers arrive through the event loop, so a check without a wait
// covers what a call does before it returns, and the waiting checks cover what comes later.
// Results are read from the models, the status text, the signals and the server's request counts.
// The slots ending in _data feed rows to the test of the same name.
class TestControllerOnlineRouting : public QObject
{
    Q_OBJECT

private:
    // The three results models, each showing the catalog's "Rock Wall" (id 1).
    static bool searchEverywhere(AppController &controller)
    {
        // The three texts are set before the wait, so one wait covers all three searches. The
        // function returns false if a model still lacks the row after ten seconds, so callers wrap
        // it in QVERIFY.
        controller.setSearchText(QStringLiteral("rock"));
        controller.setOnlineSearchText(QStringLiteral("rock"));
        controller.setQuickSearchText(QStringLiteral("rock"));
        return QTest::qWaitFor([&] {
            return OnlineControllerFixture::catalogRow(controller.unifiedSearchModel(), 1) >= 0
                   && OnlineControllerFixture::catalogRow(controller.onlineResultsModel(), 1) >= 0
                   && OnlineControllerFixture::catalogRow(controller.quickSearchModel(), 1) >= 0;
        }, 10000);
    }

    static bool everyModelShows(AppController &controller, const QString &source)
    {
        // All three models must hold the address in the same poll. One that lags only delays the
        // result; one that never gets it makes the function return false after ten seconds.
        return QTest::qWaitFor([&] {
            return OnlineControllerFixture::catalogThumbnail(controller.unifiedSearchModel(), 1) == source
                   && OnlineControllerFixture::catalogThumbnail(controller.onlineResultsModel(), 1) == source
                   && OnlineControllerFixture::catalogThumbnail(controller.quickSearchModel(), 1) == source;
        }, 10000);
    }

private slots:
    // Qt Test calls this once, before the first test. State that belongs to one test lives in that
    // test's own fixture.
    void initTestCase() { OnlineControllerFixture::initTestCase(); }

    // A catalog tile asks for its thumbnail after a Sketchfab model was
    // chosen (the source stays "sketchfab"), or after the image was cached
    // by an earlier request: all three grids get the cached image.
    void catalogThumbnailReachesEveryGrid_data()
    {
        // QFETCH finds a column by its name, so these names must match the variables in the test.
        QTest::addColumn<bool>("sketchfabChosen");
        QTest::addColumn<bool>("cachedBefore");
        QTest::newRow("fetched, after a Sketchfab model") << true << false;
        QTest::newRow("already cached, catalog source") << false << true;
        QTest::newRow("already cached, after a Sketchfab model") << true << true;
    }

    void catalogThumbnailReachesEveryGrid()
    {
        QFETCH(bool, sketchfabChosen);
        QFETCH(bool, cachedBefore);

        OnlineControllerFixture f;
        QVERIFY(f.setUp());
        // The model's name contains "rock", so the one search text finds this row as well as the
        // catalog's Rock Wall.
        f.serveSketchfab({{QStringLiteral("chair0"), QStringLiteral("Rock Chair")}});
        auto controller = f.started();
        QVERIFY(controller);

        // The address every grid must show in the end. It is filled either here or after the
        // second request, depending on cachedBefore, and always before the comparison.
        QString cached;
        if (cachedBefore) {
            // Brought into the image cache earlier; the search index still
            // holds the catalog's remote address, as after a restart.
            controller->requestOnlineThumbnail(QStringLiteral("1"));
            // The request returns before the image has arrived, so the asset is read again on each
            // poll until its address has the local image prefix.
            QTRY_VERIFY_WITH_TIMEOUT(
                controller->catalog().model()->asset(1).thumbnailUrl.startsWith("image://online/"), 10000);
            cached = controller->catalog().model()->asset(1).thumbnailUrl;
        }
        QVERIFY(searchEverywhere(*controller));
        if (sketchfabChosen) {
            // searchEverywhere waits for catalog rows only, so the Sketchfab answer needs a wait
            // of its own before chair0 can be selected.
            QTRY_VERIFY_WITH_TIMEOUT(controller->sketchfab().searchModel()->rowCount() == 1, 10000);
            controller->selectGlobalSketchfabAsset(QStringLiteral("chair0"));
            // The selection alone moves the source. The id "1" requested below is therefore a
            // catalog id asked for under a Sketchfab source.
            QCOMPARE(controller->onlineSource(), QStringLiteral("sketchfab"));
        }
        // The grid must not show the cached image yet. If it did, the final check would pass
        // without the request below having done anything.
        if (cachedBefore)
            QVERIFY(!OnlineControllerFixture::catalogThumbnail(controller->onlineResultsModel(), 1)
                         .startsWith("image://"));

        // What each grid's tile asks when it is built.
        controller->requestOnlineThumbnail(QStringLiteral("1"));
        // In the cached rows the address was already taken above, so only a first fetch has to be
        // waited for.
        if (!cachedBefore) {
            QTRY_VERIFY_WITH_TIMEOUT(
                controller->catalog().model()->asset(1).thumbnailUrl.startsWith("image://online/"), 10000);
            cached = controller->catalog().model()->asset(1).thumbnailUrl;
        }
        QVERIFY2(everyModelShows(*controller, cached),
                 qPrintable(OnlineControllerFixture::catalogThumbnail(controller->onlineResultsModel(), 1)));
        // The cached rows ask twice, once above and once as the tile, yet the server may see one
        // fetch only: the second request has to be met from the cache.
        QCOMPARE(f.server->requestCount(QStringLiteral("/thumb/1.png")), 1);
    }

    // Rows of the Sketchfab list still reach the Sketchfab provider through
    // the catalog's thumbnail call while Sketchfab is the source.
    void sketchfabListRowsKeepTheirProvider()
    {
        OnlineControllerFixture f;
        QVERIFY(f.setUp());
        f.serveSketchfab({{QStringLiteral("chair0"), QStringLiteral("Chair")}});
        auto controller = f.started();
        QVERIFY(controller);
        // The source is chosen before the text, so the search runs with Sketchfab as the source.
        controller->setOnlineSource(QStringLiteral("sketchfab"));
        controller->setOnlineSearchText(QStringLiteral("chair"));
        QTRY_VERIFY_WITH_TIMEOUT(controller->sketchfab().searchModel()->rowCount() == 1, 10000);
        // The spy starts after the row has arrived, so the single signal expected below belongs to
        // the thumbnail request and not to the search.
        QSignalSpy thumbnails(&controller->sketchfab(), &SketchfabProvider::thumbnailSourceChanged);
        controller->requestOnlineThumbnail(QStringLiteral("chair0"));
        // Read straight after the call, before the event loop runs again: an id mistaken for a
        // catalog row would still be waiting in this list.
        QVERIFY(controller->catalog().pendingThumbnailIds().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(thumbnails.count(), 1, 10000);
        QVERIFY(controller->sketchfab().searchModel()->asset(QStringLiteral("chair0"))
                    .thumbnailUrl.startsWith(QStringLiteral("image://online/")));
    }

    // Quick Search opens a catalog row in the catalog, whichever source the
    // online workspace showed last.
    void quickSearchOpensCatalogRowsInTheCatalog()
    {
        OnlineControllerFixture f;
        QVERIFY(f.setUp());
        f.serveSketchfab({{QStringLiteral("chair0"), QStringLiteral("Rock Chair")}});
        auto controller = f.started();
        QVERIFY(controller);
        controller->setOnlineSource(QStringLiteral("sketchfab"));
        controller->setOnlineSearchText(QStringLiteral("rock"));
        QTRY_VERIFY_WITH_TIMEOUT(controller->sketchfab().searchModel()->rowCount() == 1, 10000);
        // Puts a Sketchfab model in the details first, so the name Rock Wall further down can only
        // come from the quick search result.
        controller->selectOnlineAsset(QStringLiteral("chair0"));
        QCOMPARE(controller->onlineSelectedDetails().value("name").toString(), QStringLiteral("Rock Chair"));

        controller->setQuickSearchText(QStringLiteral("rock"));
        QTRY_VERIFY_WITH_TIMEOUT(OnlineControllerFixture::catalogRow(controller->quickSearchModel(), 1) >= 0,
                                 10000);
        // Leaves the online workspace, so that finding it current afterwards shows the activation
        // switched to it.
        controller->setCurrentWorkspace(QStringLiteral("library"));
        // The activation takes a row position and not an id, so the position of asset 1 is looked
        // up at the moment of the call.
        controller->activateQuickSearchResult(OnlineControllerFixture::catalogRow(controller->quickSearchModel(), 1));
        // None of these checks waits: workspace, source, details and download provider must all
        // have changed by the time the activation returns.
        QCOMPARE(controller->currentWorkspace(), QStringLiteral("online"));
        QCOMPARE(controller->onlineSource(), QStringLiteral("catalog"));
        QCOMPARE(controller->onlineSelectedDetails().value("name").toString(), QStringLiteral("Rock Wall"));
        QCOMPARE(controller->nativeDownloadProvider(), QStringLiteral("polyhaven"));
        QVERIFY(controller->onlineNativeDownloadSupported());
    }

    // With the thumbnail cached, selecting a row sends no later signal: the
    // flag must already be right when the selection is announced.
    void nativeDownloadFlagAfterACachedSelection_data()
    {
        QTest::addColumn<QString>("catalogId");
        QTest::addColumn<bool>("supported");
        QTest::newRow("Poly Haven row") << "1" << true;
        QTest::newRow("ambientCG row") << "5" << true;
        QTest::newRow("no native download") << "2" << false;
    }

    void nativeDownloadFlagAfterACachedSelection()
    {
        QFETCH(QString, catalogId);
        QFETCH(bool, supported);

        OnlineControllerFixture f;
        QVERIFY(f.setUp());
        // Holds every id the test selects, including the two it starts from, so no thumbnail
        // arrival can announce the flag a second time.
        f.cachedThumbnails = {1, 2, 5};
        // This route never answers, so the flag has to come out right without its reply.
        f.server->route(QStringLiteral("/acg/api/v3/assets"), Response::hangForever());
        f.servePolyHaven(QStringLiteral("rock"));
        auto controller = f.started();
        QVERIFY(controller);

        // Start from the other answer, so the flag has to change.
        controller->selectOnlineAsset(supported ? QStringLiteral("2") : QStringLiteral("1"));
        // For row "5" the start is asset 2, which gives false before the expected true; for row
        // "2" it is asset 1, which gives true before the expected false.
        QCOMPARE(controller->onlineNativeDownloadSupported(), !supported);

        // Stores the flag's value at each signal, not just the number of signals. It connects
        // after the first selection, so only the second one is recorded.
        QList<bool> announced;
        connect(controller.get(), &AppController::onlineSelectedChanged, this,
                [&] { announced.append(controller->onlineNativeDownloadSupported()); });
        controller->selectOnlineAsset(catalogId);
        // There is no wait after the selection, so the announcement must come during the call. The
        // list must also be known to be non-empty before last() reads it.
        QVERIFY(!announced.isEmpty());
        QCOMPARE(announced.last(), supported);
        QCOMPARE(controller->onlineNativeDownloadSupported(), supported);
    }

    // The redirect link answers later: the flag is announced again then.
    void nativeDownloadFlagAfterARedirect()
    {
        OnlineControllerFixture f;
        QVERIFY(f.setUp());
        f.cachedThumbnails = {3};
        f.servePolyHaven(QStringLiteral("rock"));
        // /go sends the client on to /a/rock on the same server, and that page needs a route too
        // so that the redirect ends in a real answer.
        f.server->route(QStringLiteral("/go"), Response::redirect(f.server->url("/a/rock")));
        f.server->route(QStringLiteral("/a/rock"), Response::text("page"));
        auto controller = f.started();
        QVERIFY(controller);
        QSignalSpy selected(controller.get(), &AppController::onlineSelectedChanged);
        controller->selectOnlineAsset(QStringLiteral("3"));
        // The redirect has not been followed yet, so the provider is unknown and the flag must be
        // false.
        QVERIFY(!controller->onlineNativeDownloadSupported());
        // Taken after the signals sent by the selection itself, so a higher count later proves a
        // separate announcement.
        const int before = selected.count();
        QTRY_COMPARE_WITH_TIMEOUT(controller->nativeDownloadProvider(), QStringLiteral("polyhaven"), 10000);
        QVERIFY(selected.count() > before);
        QVERIFY(controller->onlineNativeDownloadSupported());
    }

    // The catalog service cannot be reached at the first start: the status
    // says so, the catalog waits, and Retry fills it once the service answers.
    void unreachableCatalogRetries()
    {
        OnlineControllerFixture f;
        QVERIFY(f.setUp());
        f.server->route(QStringLiteral("/api/v2/creators"), Response::connectionDrop());
        f.server->route(QStringLiteral("/api/v2/types"), Response::connectionDrop());
        // Built with make() and started by hand below, which lets the spy connect before the
        // bootstrap can change any state.
        auto controller = f.make(f.bases());
        QSignalSpy state(controller.get(), &AppController::onlineCatalogStateChanged);
        controller->startAsyncBootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(controller->onlineStatus(),
                                  QStringLiteral("Online catalog sync paused: The catalog service is offline."),
                                  20000);
        QVERIFY(controller->onlineCatalogEmpty());
        // A failed sync must also clear the updating state, or the workspace would look busy with
        // nothing running.
        QVERIFY(!controller->onlineCatalogUpdating());
        QVERIFY(state.count() >= 1);
        // With creators and types unreachable the sync stops early and never asks for a page of
        // assets.
        QCOMPARE(f.server->requestCount(QStringLiteral("/api/v2/assets")), 0);

        QJsonArray page;
        for (int id = 1; id <= 3; ++id)
            page.append(QJsonObject{{"id", id},
                                    {"title", QStringLiteral("Stone %1").arg(id)},
                                    {"creator", "polyhaven"},
                                    {"type", "pbr-material"},
                                    {"url", f.server->url("/a/stone").toString()}});
        // Setting a route for the same path again replaces the dropped connection, so from here on
        // the service answers.
        f.server->route(QStringLiteral("/api/v2/creators"), Response::json(OnlineControllerFixture::creatorsJson()));
        f.server->route(QStringLiteral("/api/v2/types"), Response::json(OnlineControllerFixture::typesJson()));
        f.server->route(QStringLiteral("/api/v2/assets"), [&](const FakeHttpsServer::Request &request) {
            // Only offset 0 gets the three rows. A later offset gets an empty list, which gives
            // the paging an end and keeps the model at three.
            const bool first = QUrlQuery(request.query).queryItemValue("offset") == QLatin1String("0");
            return Response::json(first ? QJsonDocument(page).toJson() : QByteArray("[]"));
        });
        controller->refreshOnline();
        // The updating flag and the new status are set inside refreshOnline(), before any reply,
        // so the old offline message is gone at once.
        QVERIFY(controller->onlineCatalogUpdating());
        QCOMPARE(controller->onlineStatus(), QStringLiteral("Syncing online catalog..."));
        QTRY_COMPARE_WITH_TIMEOUT(controller->onlineStatus(), QStringLiteral("Online catalog ready"), 20000);
        QVERIFY(!controller->onlineCatalogEmpty());
        QCOMPARE(controller->catalog().model()->rowCount(), 3);
    }

    // The same outcome twice is shown twice.
    void repeatedActionsShowTheirOutcome_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("status");
        QTest::newRow("Connect Sketchfab") << "connect" << "Sketchfab authentication is not configured.";
        QTest::newRow("Download a Sketchfab model") << "sketchfab download"
                                                    << "Sketchfab authentication is not configured.";
        QTest::newRow("Select a row whose files fail") << "failing files"
                                                       << "Poly Haven is temporarily unavailable.";
    }

    void repeatedActionsShowTheirOutcome()
    {
        QFETCH(QString, action);
        QFETCH(QString, status);

        OnlineControllerFixture f;
        QVERIFY(f.setUp());
        f.serveSketchfab({{QStringLiteral("chair0"), QStringLiteral("Chair")}});
        f.api->setInfo(QStringLiteral("broken"), QStringLiteral("BROKEN"), 1);
        // The asset's info is served but its file list answers 503, which is the failure behind
        // the "temporarily unavailable" status.
        f.api->setFilesResponse(QStringLiteral("broken"), Response::withStatus(503));
        auto controller = f.started();
        QVERIFY(controller);
        // The download call has no argument and works on the selected model, so one is selected
        // first. The failing-files row stays with the catalog source.
        if (action != QLatin1String("failing files")) {
            controller->setOnlineSource(QStringLiteral("sketchfab"));
            controller->setOnlineSearchText(QStringLiteral("chair"));
            QTRY_VERIFY_WITH_TIMEOUT(controller->sketchfab().searchModel()->rowCount() == 1, 10000);
            controller->selectOnlineAsset(QStringLiteral("chair0"));
        }

        // Collects the status text at each change signal. It connects after the setup, so earlier
        // messages are not in the list.
        QStringList shown;
        connect(controller.get(), &AppController::onlineStatusChanged, this,
                [&] { shown.append(controller->onlineStatus()); });
        for (int click = 0; click < 2; ++click) {
            if (action == QLatin1String("connect"))
                controller->connectSketchfab();
            else if (action == QLatin1String("sketchfab download"))
                controller->downloadOnlineAsset();
            else
                controller->selectOnlineAsset(QStringLiteral("7"));
            // The first pass needs the text once and the second needs it twice; other messages in
            // between are not counted. If an unchanged text sent no signal, the count would stay
            // at 1 and the second pass would time out.
            QTRY_COMPARE_WITH_TIMEOUT(shown.count(status), click + 1, 10000);
        }
        QCOMPARE(controller->onlineStatus(), status);
    }
};

// Supplies main() with a Qt application. The include after it brings in the meta-object code,
// which a Q_OBJECT class declared in a .cpp file needs.
QTEST_MAIN(TestControllerOnlineRouting)
#include "tst_controlleronlinerouting.moc"
