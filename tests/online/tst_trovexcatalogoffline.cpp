// The catalog client when its service cannot be had at the first start: an
// empty catalog waits for the next start or a refresh, says why, and keeps
// its full sync pending; the registry's warnings come only with the
// service's own list of creators.
#include "TrovexCatalogFixture.h"

using namespace CatalogTest;
using Response = FakeHttpsServer::Response;

class TestTrovexCatalogOffline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(TestCertificates::instance().isValid(),
                 qPrintable(TestCertificates::instance().error()));
        TestCertificates::trustTestCa();
        previousHandler = qInstallMessageHandler(captureMessage);
    }

    void init() { logLines().clear(); }

    void unreachableServiceWaitsForRefresh_data()
    {
        QTest::addColumn<Response>("creators");
        QTest::addColumn<Response>("types");
        QTest::addColumn<QString>("status");

        const QString offline =
            QStringLiteral("Online catalog sync paused: The catalog service is offline.");
        QTest::newRow("both hang up") << Response::connectionDrop() << Response::connectionDrop()
                                      << offline;
        QTest::newRow("creators hang up, types answer")
            << Response::connectionDrop() << Response::json(typesJson()) << offline;
        QTest::newRow("service unavailable")
            << Response::withStatus(503) << Response::withStatus(503)
            << QStringLiteral(
                   "Online catalog sync paused: The catalog service is temporarily unavailable.");
        QTest::newRow("creators not a list")
            << Response::json(R"({"creators": []})") << Response::json(typesJson())
            << QStringLiteral(
                   "Online catalog sync paused: The catalog service returned an invalid response.");
    }

    void unreachableServiceWaitsForRefresh()
    {
        QFETCH(Response, creators);
        QFETCH(Response, types);
        QFETCH(QString, status);

        Fixture f;
        QVERIFY(f.setUp());
        f.server.route("/api/v2/creators", creators);
        f.server.route("/api/v2/types", types);
        f.client->initialize();
        QTRY_COMPARE_WITH_TIMEOUT(f.client->status(), status, 20000);
        QVERIFY(!f.client->isUpdating());
        QCOMPARE(f.server.requestCount("/api/v2/assets"), 0);
        QCOMPARE(f.client->model()->rowCount(), 0);
        QVERIFY(f.database->syncState("full_sync_at").isEmpty());
        QVERIFY(f.database->syncState("metadata_refreshed_at").isEmpty());
        // Nothing read as a configuration fault.
        QCOMPARE(logCount("Online provider registry:"), 0);

        // The service answers again: a refresh fills the catalog.
        f.server.route("/api/v2/creators", Response::json(creatorsJson()));
        f.server.route("/api/v2/types", Response::json(typesJson()));
        f.client->refresh();
        QVERIFY(f.client->isUpdating());
        QCOMPARE(f.client->status(), QStringLiteral("Syncing online catalog..."));
        QTRY_COMPARE_WITH_TIMEOUT(f.client->status(), QStringLiteral("Online catalog ready"), 30000);
        QCOMPARE(f.client->model()->rowCount(), 3000);
        QVERIFY(!f.database->syncState("full_sync_at").isEmpty());
    }

    // A refresh while the service is still away says so again and keeps
    // nothing running; a second refresh during a fetch sends nothing more.
    void refreshWhileStillOffline()
    {
        Fixture f;
        QVERIFY(f.setUp());
        // A plain refusal: a dropped connection may be sent again by the
        // network layer, which would blur the count below.
        f.server.route("/api/v2/creators", Response::withStatus(503));
        f.server.route("/api/v2/types", Response::withStatus(503));
        QStringList statuses;
        QObject::connect(f.client.get(), &TrovexCatalog::statusChanged, f.client.get(),
                         [&] { statuses.append(f.client->status()); });
        f.client->initialize();
        const QString paused =
            QStringLiteral("Online catalog sync paused: The catalog service is temporarily unavailable.");
        QTRY_COMPARE_WITH_TIMEOUT(f.client->status(), paused, 20000);

        f.server.clearRequests();
        f.client->refresh();
        f.client->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(f.client->status(), paused, 20000);
        QCOMPARE(f.server.requestCount("/api/v2/creators"), 1);
        QCOMPARE(statuses, (QStringList{"Syncing online catalog...", paused,
                                        "Syncing online catalog...", paused}));
    }

    // The registry names creators the service may not have: that is worth one
    // warning per entry, once the service's list arrived, and never before.
    void registryWarningsOnlyFromTheServicesCreators()
    {
        Fixture f;
        QVERIFY(f.setUp());
        f.server.route("/api/v2/creators",
                       Response::json(R"([{"slug": "polyhaven", "name": "Poly Haven", "id": 1}])"));
        f.client->initialize();
        QTRY_COMPARE_WITH_TIMEOUT(f.client->status(), QStringLiteral("Online catalog ready"), 30000);
        QCOMPARE(logCount("Online provider registry:"), 1);
        QCOMPARE(f.client->creators().size(), 1);
    }
};

QTEST_MAIN(TestTrovexCatalogOffline)
#include "tst_trovexcatalogoffline.moc"
