// The controller's online workspace against a fake catalog, a fake Poly Haven,
// ambientCG and Sketchfab on the local HTTPS server: the source and the
// online search, selecting catalog rows, downloads with their state in the
// inspector footer, the finished folder handed to the library, and failures.
#include "OnlineControllerFixture.h"

#include <QSignalSpy>

using Response = FakeHttpsServer::Response;
using namespace PolyHavenFixtures;

// Runs a real AppController against the fake services and checks what the online workspace shows
// through its getters, its footer map and its signals. A test usually sets up server routes or
// database rows first, then calls started(), selects an asset by its id, waits for the download
// choices and only then acts, because selecting is what makes the controller ask the provider. The
// fixture in m_online holds the server, the fake API and the list of opened URLs, and it is
// rebuilt around each test function and data row. Results that come from the network are awaited
// with a timeout, while states the controller must set at once are compared directly.
class TestControllerOnline : public QObject
{
    Q_OBJECT

private:
    // Created in init() and dropped in cleanup(). The controllers are locals of the test
    // functions, so they are destroyed before the fixture whose server they talk to.
    std::unique_ptr<OnlineControllerFixture> m_online;

    std::unique_ptr<AppController> started() { return m_online->started(); }
    OnlineServiceBases bases() const { return m_online->bases(); }
    void servePolyHaven(const QString &id) { m_online->servePolyHaven(id); }

    // Runs the event loop until the selected asset can be downloaded and a resolution has been
    // picked. It returns false after 10 seconds instead of failing the test itself, so callers
    // wrap it in QVERIFY.
    static bool waitForChoices(AppController &controller)
    {
        return QTest::qWaitFor([&] {
            return controller.onlineNativeDownloadAvailable()
                   && !controller.onlineDownloadResolution().isEmpty();
        }, 10000);
    }

    // Searches all subfolders, hidden files included, for partial downloads. A root that does not
    // exist gives an empty list, just like a folder without leftovers.
    static QStringList partFilesUnder(const QString &root)
    {
        QStringList found;
        QDirIterator it(root, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }

    // Reads the folders from the database file through a connection of its own, so tests compare
    // what was stored and not what a model shows. If the file cannot be opened, the marker entry
    // makes the comparison fail; an empty list would look like an empty library.
    static QStringList libraryFolders()
    {
        Database database(AppController::databasePath());
        if (!database.open())
            return {QStringLiteral("<cannot open>")};
        QStringList paths;
        for (const Database::FolderEntry &folder : database.folders())
            paths << folder.second;
        return paths;
    }

private slots:
    void initTestCase() { OnlineControllerFixture::initTestCase(); }

    // Qt Test calls this before each test function and each data row. If the QVERIFY fails, the
    // test function it prepares is not run.
    void init()
    {
        m_online = std::make_unique<OnlineControllerFixture>();
        QVERIFY(m_online->setUp());
    }

    void cleanup() { m_online.reset(); }

    // The grid's model depends on source, search text and creator together. The test walks through
    // the combinations on one controller, so each step builds on the settings left by the one
    // before.
    void sourceChoosesTheGridModel()
    {
        auto controller = started();
        QVERIFY(controller);
        QCOMPARE(controller->onlineSource(), QStringLiteral("catalog"));
        QCOMPARE(controller->onlineModel(), controller->catalog().model());

        // Source ids are matched exactly: "Sketchfab" with a capital letter is refused, the source
        // stays "catalog" and no change is signalled.
        QSignalSpy source(controller.get(), &AppController::onlineSourceChanged);
        controller->setOnlineSource(QStringLiteral("Sketchfab"));
        QCOMPARE(controller->onlineSource(), QStringLiteral("catalog"));
        QCOMPARE(source.count(), 0);

        QStringList order;
        for (const char *name : {"onlineModelChanged", "onlineSourceChanged",
                                 "onlineSelectedChanged", "onlineVariantsChanged"}) {
            // The leading "2" is the code that Qt's SIGNAL() macro puts before a signature, giving
            // for example "2onlineModelChanged()". It is added by hand because the names come from
            // a loop.
            const QByteArray signal = QByteArray("2") + name + "()";
            connect(controller.get(), signal.constData(), this, SLOT(recordSignal()));
        }
        // Recording is on only during the one setOnlineSource() call. The connections outlive it,
        // so the pointer is cleared again to keep later signals out and to leave no pointer to the
        // local list behind.
        m_order = &order;
        controller->setOnlineSource(QStringLiteral("sketchfab"));
        m_order = nullptr;
        // Comparing the whole list checks the order and also that each of the four signals fires
        // exactly once.
        QCOMPARE(order, (QStringList{"onlineModelChanged", "onlineSourceChanged",
                                     "onlineSelectedChanged", "onlineVariantsChanged"}));
        QCOMPARE(controller->onlineModel(), controller->sketchfab().searchModel());

        // A catalog creator other than Sketchfab's gives Sketchfab no query.
        controller->setOnlineSearchText(QStringLiteral("rock"));
        QCOMPARE(controller->sketchfab().query(), QStringLiteral("rock"));
        controller->setOnlineCreator(QStringLiteral("polyhaven"));
        QCOMPARE(controller->sketchfab().query(), QString());
        // Text of blanks counts as no search, so the grid returns to Sketchfab's own model even
        // though the creator is still set to "polyhaven".
        controller->setOnlineSearchText(QStringLiteral("  "));
        QCOMPARE(controller->onlineModel(), controller->sketchfab().searchModel());

        controller->setOnlineSource(QStringLiteral("catalog"));
        // In the catalog source the creator filter alone, with blank text, is enough to show the
        // results model. Clearing it brings back the catalog's own model.
        QCOMPARE(controller->onlineModel(), controller->onlineResultsModel());
        controller->setOnlineCreator(QString());
        QCOMPARE(controller->onlineModel(), controller->catalog().model());
    }

    // Follows one query through the online search and another through the main search, then opens
    // a main search hit in the online workspace.
    void onlineSearchReachesTheCatalog()
    {
        auto controller = started();
        QVERIFY(controller);
        controller->setOnlineSearchText(QStringLiteral("rock"));
        QCOMPARE(controller->onlineModel(), controller->onlineResultsModel());
        UnifiedSearchModel *results = controller->onlineResultsModel();
        // Results arrive asynchronously and their order is not part of the check, so the ids are
        // collected in a set: row 1 must match "rock" and row 2 must not.
        QTRY_VERIFY_WITH_TIMEOUT(results->rowCount() >= 3, 10000);
        QSet<qint64> ids;
        for (int row = 0; row < results->rowCount(); ++row)
            ids.insert(results->index(row).data(UnifiedSearchModel::CatalogAssetIdRole).toLongLong());
        QVERIFY(ids.contains(1));
        QVERIFY(!ids.contains(2));
        // The catalog's own list shows the same search.
        QCOMPARE(controller->catalog().model()->rowCount(), results->rowCount());

        // The main search index holds the catalog rows.
        controller->setSearchText(QStringLiteral("planks"));
        auto *main = static_cast<UnifiedSearchModel *>(controller->unifiedSearchModel());
        QTRY_VERIFY_WITH_TIMEOUT(main->rowCount() >= 1, 10000);
        QCOMPARE(main->index(0).data(UnifiedSearchModel::CatalogAssetIdRole).toLongLong(), 2);
        QCOMPARE(main->index(0).data(UnifiedSearchModel::ResultTypeRole).toString(),
                 QStringLiteral("online"));

        // Opening it from the main grid selects it in the online workspace.
        controller->setCurrentWorkspace(QStringLiteral("library"));
        // The second argument is the catalog id as text. Activating the hit switches the workspace
        // and carries the main search text "planks" over into the online search.
        controller->activateGlobalOnlineResult("online", "2", QString(), QString());
        QCOMPARE(controller->currentWorkspace(), QStringLiteral("online"));
        QCOMPARE(controller->onlineSearchText(), QStringLiteral("planks"));
        QCOMPARE(controller->onlineSelectedDetails().value("name").toString(), QStringLiteral("Oak Planks"));
        // This "remote" result has no catalog id, and the earlier selection stays in place.
        controller->activateGlobalOnlineResult("remote", "", "polyhaven", "x");
        QCOMPARE(controller->onlineSelectedDetails().value("name").toString(), QStringLiteral("Oak Planks"));
    }

    // Selecting a row sets the provider at once, while its resolutions come later from the fake
    // service. That is why the provider is compared directly and the choices are awaited.
    void selectingARowLoadsItsProvider()
    {
        servePolyHaven(QStringLiteral("rock"));
        auto controller = started();
        QVERIFY(controller);
        QSignalSpy footer(controller.get(), &AppController::inspectorFooterChanged);
        controller->selectOnlineAsset(QStringLiteral("1"));
        QCOMPARE(controller->nativeDownloadProvider(), QStringLiteral("polyhaven"));
        QVERIFY(controller->onlineNativeDownloadSupported());
        QVERIFY(footer.count() >= 1);
        QVERIFY(waitForChoices(*controller));
        // Of the three resolutions offered, 2k is chosen without any input. An empty state and a
        // progress of 0 mean that no download has been started for this asset.
        QCOMPARE(controller->onlineDownloadResolution(), QStringLiteral("2k"));
        QCOMPARE(controller->onlineDownloadResolutions().size(), 3);
        QCOMPARE(controller->onlineDownloadState(), QString());
        QCOMPARE(controller->onlineDownloadProgress(), 0.0);
        const QVariantMap state = controller->inspectorFooterState();
        QCOMPARE(state.value("kind").toString(), QStringLiteral("download"));
        QCOMPARE(state.value("label").toString(), QStringLiteral("Download"));
        QVERIFY(state.value("enabled").toBool());
        QVERIFY(state.value("showDownloadAction").toBool());
        QVERIFY(state.value("openWebsiteEnabled").toBool());

        controller->setOnlineDownloadResolution(QStringLiteral("4k"));
        QCOMPARE(controller->onlineDownloadResolution(), QStringLiteral("4k"));

        // Switching the source keeps the catalog's selection.
        controller->setOnlineSource(QStringLiteral("sketchfab"));
        // The footer and the labels follow the active source. Sketchfab has no selection here, so
        // the footer kind is "none", while the size label is a fixed text that needs no asset.
        QCOMPARE(controller->onlineDownloadSizeLabel(), QStringLiteral("glTF archive"));
        QCOMPARE(controller->inspectorFooterState().value("kind").toString(), QStringLiteral("none"));
        controller->setOnlineSource(QStringLiteral("catalog"));
        QCOMPARE(controller->onlineSelectedDetails().value("catalogAssetId").toLongLong(), 1);
    }

    // Covers assets the application cannot download itself: the footer's main button then opens
    // the web page, provided the link is acceptable.
    void withoutNativeDownloadTheWebsiteOpens()
    {
        auto controller = started();
        QVERIFY(controller);
        controller->selectOnlineAsset(QStringLiteral("2"));
        QVERIFY(!controller->onlineNativeDownloadSupported());
        QVERIFY(!controller->onlineNativeDownloadAvailable());
        QCOMPARE(controller->onlineDownloadState(), QString());
        QCOMPARE(controller->onlineDownloadProgress(), 0.0);
        QVariantMap state = controller->inspectorFooterState();
        QCOMPARE(state.value("kind").toString(), QStringLiteral("open-website"));
        QCOMPARE(state.value("label").toString(), QStringLiteral("Open in Website"));
        QVERIFY(!state.value("showDownloadAction").toBool());
        // The primary action follows the footer's kind, so with "open-website" it opens the link.
        // The fixture notes the URL in its opened list.
        controller->executeInspectorPrimaryAction();
        QCOMPARE(m_online->opened, (QList<QUrl>{QUrl("https://example.invalid/oak")}));

        // A link with a user name in it is never opened.
        m_online->opened.clear();
        controller->selectOnlineAsset(QStringLiteral("6"));
        state = controller->inspectorFooterState();
        QCOMPARE(state.value("label").toString(), QStringLiteral("Unavailable"));
        QVERIFY(!state.value("openWebsiteEnabled").toBool());
        // Both ways to the website are tried, the direct call and the footer's primary action, as
        // each has to refuse the link.
        controller->openOnlineWebsite();
        controller->executeInspectorPrimaryAction();
        QVERIFY(m_online->opened.isEmpty());

        // Nothing selected in the Sketchfab source: every default.
        controller->setOnlineSource(QStringLiteral("sketchfab"));
        state = controller->inspectorFooterState();
        QCOMPARE(state.value("label").toString(), QStringLiteral("Connect"));
        QCOMPARE(state.value("kind").toString(), QStringLiteral("none"));
    }

    // A catalog link may be a redirect whose provider is known only once it has been resolved. The
    // answer may be used only if the row that asked for it is still selected.
    void redirectLinkResolvesOnlyForTheCurrentSelection()
    {
        servePolyHaven(QStringLiteral("rock"));
        // The request for row 4 is held until the test releases it, which lets the selection
        // change while the answer is outstanding. Other requests to this route are redirected
        // immediately.
        m_online->server->route(QStringLiteral("/go"), [this](const FakeHttpsServer::Request &request) {
            if (request.query == QLatin1String("id=4"))
                return Response::heldUntilReleased(Response::redirect(m_online->server->url("/a/rock")));
            return Response::redirect(m_online->server->url("/a/rock"));
        });
        m_online->server->route(QStringLiteral("/a/rock"), Response::text("page"));
        auto controller = started();
        QVERIFY(controller);

        controller->selectOnlineAsset(QStringLiteral("3"));
        // Nothing is known about the provider until the redirect has been followed, so it is empty
        // right after the selection.
        QCOMPARE(controller->nativeDownloadProvider(), QString());
        QVERIFY(!controller->onlineNativeDownloadAvailable());
        QTRY_COMPARE_WITH_TIMEOUT(controller->nativeDownloadProvider(), QStringLiteral("polyhaven"), 10000);
        QVERIFY(waitForChoices(*controller));

        controller->selectOnlineAsset(QStringLiteral("4"));
        // The selection may change only after the server has received the request for row 4;
        // otherwise there would be no late answer to test.
        QTRY_COMPARE_WITH_TIMEOUT(m_online->server->heldCount(), 1, 10000);
        controller->selectOnlineAsset(QStringLiteral("2"));
        QCOMPARE(m_online->server->releaseHeld(), 1);
        // That nothing happens cannot be awaited as a condition, so the event loop runs for a
        // fixed 200 ms to let the late redirect arrive.
        QTest::qWait(200);
        QCOMPARE(controller->nativeDownloadProvider(), QString());
        // Row 3 had loaded "rock" in the Poly Haven service earlier. Selecting row 2 has to clear
        // that too, and the late answer for row 4 must not bring it back.
        QCOMPARE(controller->polyHaven().currentAssetId(), QString());
    }

    void failedRedirectReachesTheStatus()
    {
        m_online->server->route(QStringLiteral("/go"), Response::withStatus(500));
        auto controller = started();
        QVERIFY(controller);
        controller->selectOnlineAsset(QStringLiteral("3"));
        // Only the beginning of the message is compared, as the rest describes the particular
        // error.
        QTRY_VERIFY_WITH_TIMEOUT(controller->onlineStatus().startsWith(
                                     QStringLiteral("Could not resolve the Poly Haven source link: ")),
                                 10000);
        QCOMPARE(controller->nativeDownloadProvider(), QString());
    }

    // Follows a download from the button to the scanned library folder. One file is held back on
    // the server so that the state in the middle can be examined.
    void downloadShowsProgressAndJoinsTheLibrary()
    {
        // Pictures above the analysis' size threshold, so the scan lists them.
        QJsonObject files;
        for (const QString &map : {QStringLiteral("Diffuse"), QStringLiteral("Rough")}) {
            // The name uses the first four letters in lower case: "Diffuse" gives rock_diff_2k.jpg
            // and "Rough" gives rock_roug_2k.jpg. The route held back further down depends on the
            // first of these names.
            const QString name = QStringLiteral("rock_%1_2k.jpg").arg(map.left(4).toLower());
            merge(files, nest(map, "2k", "jpg",
                              m_online->api->file("rock", name, QByteArray(24000, map.at(0).toLatin1()))));
        }
        m_online->api->setInfo(QStringLiteral("rock"), QStringLiteral("ROCK"), 1, m_online->api->thumbnail("rock"));
        m_online->api->setFiles(QStringLiteral("rock"), files);
        const QString held = QStringLiteral("/dl/rock/rock_diff_2k.jpg");
        // The held answer carries the same bytes that were registered with file() above, so the
        // download can finish normally once it is released.
        m_online->server->route(held, Response::heldUntilReleased(
                                  binary(m_online->api->bytesOf("rock", "rock_diff_2k.jpg"), "image/jpeg")));
        auto controller = started();
        QVERIFY(controller);
        controller->selectOnlineAsset(QStringLiteral("1"));
        QVERIFY(waitForChoices(*controller));

        // The spy is attached before the action, so a completion cannot be missed.
        QSignalSpy completed(&controller->downloads(), &DownloadManager::taskCompleted);
        controller->executeInspectorPrimaryAction();
        // Directly after the action the task may still be waiting or already running, so both
        // states are accepted. Once the server holds the diffuse request, only "downloading" is
        // right.
        QVERIFY(QStringList({"queued", "downloading"}).contains(controller->onlineDownloadState()));
        QTRY_VERIFY_WITH_TIMEOUT(m_online->server->heldCount() == 1, 10000);
        QCOMPARE(controller->onlineDownloadState(), QStringLiteral("downloading"));
        QVariantMap state = controller->inspectorFooterState();
        QCOMPARE(state.value("kind").toString(), QStringLiteral("none"));
        // How much of the set has arrived by now depends on timing, so the expected label is
        // computed from the current progress: 0.5 would give "Downloading 50%".
        QCOMPARE(state.value("label").toString(),
                 QStringLiteral("Downloading %1%").arg(qRound(controller->onlineDownloadProgress() * 100)));
        QVERIFY(!state.value("enabled").toBool());

        m_online->server->releaseHeld();
        QVERIFY(completed.wait(20000));
        // The third argument of taskCompleted is the finished folder, which the library checks and
        // the last action below rely on.
        const QString folder = completed.first().at(2).toString();
        QCOMPARE(controller->onlineDownloadState(), QStringLiteral("completed"));
        QCOMPARE(controller->onlineDownloadProgress(), 1.0);
        state = controller->inspectorFooterState();
        QCOMPARE(state.value("kind").toString(), QStringLiteral("open-download"));
        QCOMPARE(state.value("label").toString(), QStringLiteral("Downloaded"));

        // The folder joins the library as a managed folder and is scanned.
        QVERIFY(libraryFolders().contains(folder));
        // Not scanning is also true before a scan has begun, so the condition asks for listed
        // assets as well.
        const bool scanned = QTest::qWaitFor([&] {
            return !controller->scanning() && controller->assetsModel()->rowCount() > 0;
        }, 20000);
        QVERIFY2(scanned, qPrintable(controller->statusMessage() + " | " + folder + " | "
                                     + QString::number(controller->assetsModel()->rowCount())
                                     + " | " + QString::number(controller->scanning())));
        // The folder is stored in the database but is not listed in the folders model, which stays
        // empty for this managed folder.
        QVERIFY(controller->foldersModel()->rowCount() == 0);

        // With the kind now "open-download", the same primary action that started the download
        // opens the finished folder as a local file URL.
        controller->executeInspectorPrimaryAction();
        QTRY_COMPARE(m_online->opened, (QList<QUrl>{QUrl::fromLocalFile(folder)}));
    }

    // A folder the library holds is scanned, not added twice; one that
    // differs only in letter case is another folder on Linux, so the
    // download is not taken for it. A download into a library folder (the
    // download folder chosen inside the user's library) is that folder's to
    // scan: a folder of its own would show the files twice.
    void downloadFolderMatchesLibraryFolderExactly_data()
    {
        // The path is relative to the default download root. An empty value stands for the root
        // itself, added as the user's own folder; the other rows add a managed folder.
        QTest::addColumn<QString>("held");
        // True when the download must lead to a scan, false when the hand-over to the library must
        // fail with a message.
        QTest::addColumn<bool>("scanned");
        QTest::newRow("same folder") << QStringLiteral("/Materials/polyhaven/rock") << true;
        QTest::newRow("other case") << QStringLiteral("/MATERIALS/polyhaven/rock") << false;
        QTest::newRow("inside the user's library folder") << QString() << true;
    }

    void downloadFolderMatchesLibraryFolderExactly()
    {
        QFETCH(QString, held);
        QFETCH(bool, scanned);
        servePolyHaven(QStringLiteral("rock"));
        const QString folder = AppController::defaultDownloadRoot() + "/Materials/polyhaven/rock";
        const QString heldFolder = AppController::defaultDownloadRoot() + held;
        {
            // The folder is stored before the controller starts, and the block closes this
            // database connection before started() is called.
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            QVERIFY((held.isEmpty() ? database.addFolder(heldFolder)
                                    : database.addManagedFolder(heldFolder))
                    != 0);
        }
        auto controller = started();
        QVERIFY(controller);
        controller->selectOnlineAsset(QStringLiteral("1"));
        QVERIFY(waitForChoices(*controller));
        QSignalSpy completed(&controller->downloads(), &DownloadManager::taskCompleted);
        // Attached just before the download, so scans signalled during start-up are not counted.
        QSignalSpy scanning(controller.get(), &AppController::scanningChanged);
        controller->downloadOnlineAsset();
        QVERIFY(completed.wait(20000));
        QCOMPARE(completed.first().at(2).toString(), folder);
        if (scanned) {
            // The scan must already have been signalled when the wait for completion returns, so
            // this is checked without further waiting.
            QVERIFY(scanning.count() >= 1);
            QCOMPARE(controller->statusMessage().contains("handoff"), false);
        } else {
            QTRY_VERIFY(controller->statusMessage().contains("Downloaded, but analyzer handoff failed"));
            QCOMPARE(scanning.count(), 0);
        }
        // In each of the three cases the library still holds exactly the folder stored at the
        // start: neither a duplicate nor the downloaded folder has been added.
        QCOMPARE(libraryFolders(), QStringList{heldFolder});
    }

    void cancelledDownloadLeavesNoPart()
    {
        servePolyHaven(QStringLiteral("rock"));
        // The diffuse file never gets an answer, so the download cannot finish before it is
        // cancelled.
        m_online->server->route(QStringLiteral("/dl/rock/rock_diff_2k.jpg"), Response::hangForever());
        auto controller = started();
        QVERIFY(controller);
        controller->selectOnlineAsset(QStringLiteral("1"));
        QVERIFY(waitForChoices(*controller));
        controller->downloadOnlineAsset();
        QTRY_COMPARE_WITH_TIMEOUT(controller->onlineDownloadState(), QStringLiteral("downloading"), 10000);
        // Waits until the request has reached the server, so that the cancel hits a transfer under
        // way and not a task that is still queued.
        QTRY_VERIFY_WITH_TIMEOUT(m_online->server->requestCount("/dl/rock/rock_diff_2k.jpg") == 1, 10000);
        controller->cancelOnlineDownload();
        // Cancelling takes effect within the call: the state, the footer label and the removal of
        // partial files are compared without waiting.
        QCOMPARE(controller->onlineDownloadState(), QStringLiteral("cancelled"));
        QCOMPARE(controller->inspectorFooterState().value("label").toString(), QStringLiteral("Download"));
        QVERIFY(partFilesUnder(controller->onlineDownloadLocation()).isEmpty());
        QCOMPARE(libraryFolders(), QStringList());
    }

    void failedDownloadReachesTheStatus_data()
    {
        // Selects how the roughness file is broken: "500" makes the server refuse it, and the
        // other value delivers it with a checksum that does not match.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("status");
        QTest::newRow("server error") << "500" << "Download failed: HTTP 500";
        QTest::newRow("bad checksum") << "checksum" << "Checksum verification failed.";
    }

    void failedDownloadReachesTheStatus()
    {
        QFETCH(QString, failure);
        QFETCH(QString, status);
        // The set starts out complete. Only the roughness file is then spoiled, so the failure has
        // to discard the whole download although the other files are good.
        QJsonObject files = m_online->api->textureSet(QStringLiteral("rock"));
        if (failure == QLatin1String("500")) {
            m_online->server->route(QStringLiteral("/dl/rock/rock_rough_2k.jpg"), Response::withStatus(500));
        } else {
            const QJsonObject corrupt =
                m_online->api->corruptFile(QStringLiteral("rock"), QStringLiteral("rock_rough_2k.jpg"), "rough bytes");
            // Merged over the set's own entry for Rough, 2k, jpg, so the asset description points
            // to the corrupt file. This has to happen before setFiles() hands the object to the
            // fake API.
            merge(files, nest("Rough", "2k", "jpg", corrupt));
        }
        m_online->api->setInfo(QStringLiteral("rock"), QStringLiteral("ROCK"), 1, m_online->api->thumbnail("rock"));
        m_online->api->setFiles(QStringLiteral("rock"), files);
        auto controller = started();
        QVERIFY(controller);
        controller->selectOnlineAsset(QStringLiteral("1"));
        QVERIFY(waitForChoices(*controller));
        QSignalSpy completed(&controller->downloads(), &DownloadManager::taskCompleted);
        controller->executeInspectorPrimaryAction();
        QTRY_COMPARE_WITH_TIMEOUT(controller->onlineDownloadState(), QStringLiteral("failed"), 20000);
        QCOMPARE(controller->onlineStatus(), status);
        QCOMPARE(completed.count(), 0);
        // The button offers the download again; nothing half-done stays.
        const QVariantMap state = controller->inspectorFooterState();
        QCOMPARE(state.value("kind").toString(), QStringLiteral("download"));
        QVERIFY(state.value("enabled").toBool());
        QVERIFY(partFilesUnder(controller->onlineDownloadLocation()).isEmpty());
        QCOMPARE(libraryFolders(), QStringList());
        // The download manager must not remember the package as downloaded either. The lookup
        // takes the asset id, the identity of the selected package and the provider.
        QCOMPARE(controller->downloads().downloadedPath("rock", controller->polyHaven().selectedPackageIdentity(),
                                                        "polyhaven"),
                 QString());
    }

    // The asset's information is served but its file list fails with 503. Without files there is
    // nothing to download, so the footer falls back to opening the website.
    void providerFailureReachesTheStatus()
    {
        m_online->api->setInfo(QStringLiteral("broken"), QStringLiteral("BROKEN"), 1);
        m_online->api->setFilesResponse(QStringLiteral("broken"), Response::withStatus(503));
        auto controller = started();
        QVERIFY(controller);
        QSignalSpy status(controller.get(), &AppController::onlineStatusChanged);
        controller->selectOnlineAsset(QStringLiteral("7"));
        QTRY_VERIFY_WITH_TIMEOUT(status.count() >= 1, 10000);
        // The wording is left open; the failure only has to produce some message.
        QVERIFY(!controller->onlineStatus().isEmpty());
        QVERIFY(!controller->onlineNativeDownloadAvailable());
        QCOMPARE(controller->inspectorFooterState().value("kind").toString(), QStringLiteral("open-website"));
    }

    // The service never answers, which keeps the loading state in place. It must be visible
    // directly after the selection, with the button disabled.
    void ambientCgShowsLoadingUntilItsAnswer()
    {
        m_online->server->route(QStringLiteral("/acg/api/v3/assets"), Response::hangForever());
        auto controller = started();
        QVERIFY(controller);
        controller->selectOnlineAsset(QStringLiteral("5"));
        QCOMPARE(controller->nativeDownloadProvider(), QStringLiteral("ambientcg"));
        QVERIFY(controller->onlineDownloadLoading());
        const QVariantMap state = controller->inspectorFooterState();
        QCOMPARE(state.value("label").toString(), QStringLiteral("Loading\u2026"));
        QVERIFY(!state.value("enabled").toBool());
    }

    // Rows from a live Sketchfab search appear in the same results model as catalog hits and are
    // selected by their uid instead of a catalog number.
    void sketchfabRowsAndSignIn()
    {
        QJsonArray results;
        for (int i = 0; i < 3; ++i) {
            const QString uid = QStringLiteral("chair%1").arg(i);
            results.append(QJsonObject{
                {"uid", uid},
                {"name", "Chair " + QString::number(i)},
                {"viewerUrl", m_online->server->url("/3d-models/" + uid).toString()},
                {"user", QJsonObject{{"username", "ann"}, {"displayName", "Ann"}}},
                {"isDownloadable", i != 2},
            });
        }
        m_online->server->route(QStringLiteral("/v3/search"),
                        Response::json(QJsonDocument(QJsonObject{{"results", results}}).toJson()));
        auto controller = started();
        QVERIFY(controller);
        controller->setOnlineSource(QStringLiteral("sketchfab"));
        controller->setOnlineSearchText(QStringLiteral("chair"));
        UnifiedSearchModel *rows = controller->onlineResultsModel();
        QTRY_COMPARE_WITH_TIMEOUT(rows->rowCount(), 2, 10000);
        QCOMPARE(rows->index(0).data(UnifiedSearchModel::ProviderIdRole).toString(), QStringLiteral("sketchfab"));

        controller->selectOnlineAsset(QStringLiteral("chair0"));
        QCOMPARE(controller->onlineSelectedDetails().value("name").toString(), QStringLiteral("Chair 0"));
        QVERIFY(controller->onlineNativeDownloadAvailable());
        QCOMPARE(controller->inspectorFooterState().value("label").toString(), QStringLiteral("Download"));
        // The shipped build cannot sign in: the reason reaches the status
        // and nothing is queued.
        controller->executeInspectorPrimaryAction();
        // The refusal reaches the status asynchronously and is awaited. Only after that does an
        // empty queue show that the attempt added no task.
        QTRY_COMPARE_WITH_TIMEOUT(controller->onlineStatus(),
                                  QStringLiteral("Sketchfab authentication is not configured."), 10000);
        QCOMPARE(controller->downloads().rowCount(), 0);
        QCOMPARE(controller->onlineDownloadState(), QString());
    }

    // Each row gives a format as passed in and the value expected back: case and surrounding
    // blanks are ignored, and "webp" ends as "jpg".
    void downloadSettings_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("stored");
        QTest::newRow("png in capitals") << "PNG" << "png";
        QTest::newRow("padded") << " png " << "png";
        QTest::newRow("webp") << "webp" << "jpg";
    }

    void downloadSettings()
    {
        QFETCH(QString, format);
        QFETCH(QString, stored);
        // Built directly and not through started(), as the settings work without the start-up
        // sequence.
        AppController controller(nullptr, {}, bases());
        const QString defaultRoot = AppController::defaultDownloadRoot();
        QCOMPARE(controller.onlineDownloadLocation(), defaultRoot);
        // Going through png first makes the following jpg a real change, whatever was stored
        // before. The rows expecting "png" must therefore switch away from jpg.
        controller.setOnlinePreferredImageFormat(QStringLiteral("png"));
        controller.setOnlinePreferredImageFormat(QStringLiteral("jpg"));
        controller.setOnlinePreferredImageFormat(format);
        QCOMPARE(controller.onlinePreferredImageFormat(), stored);
        QCOMPARE(controller.polyHaven().currentPreferredImageFormat(), stored);

        QSignalSpy settings(&controller, &AppController::settingsChanged);
        // The leading blank lies inside the path, after the home folder's slash, so trimming
        // removes only the trailing one: the manager gets "<home>/ Downloads" and the setting
        // keeps "<home>/ Downloads ".
        const QString padded = m_online->library.home->filePath(" Downloads ");
        controller.setOnlineDownloadLocation(padded);
        QCOMPARE(controller.onlineDownloadLocation(), padded);
        // The download manager trims what it is given; the setting keeps the text.
        QCOMPARE(controller.downloads().downloadRootPath(), padded.trimmed());
        controller.setOnlineDownloadLocation(QStringLiteral("   "));
        QCOMPARE(controller.onlineDownloadLocation(), defaultRoot);
        controller.setOnlineDownloadLocation(QStringLiteral(""));
        // Three calls give two signals: the padded path and the return to the default are changes,
        // but the empty text means the default again and changes nothing.
        QCOMPARE(settings.count(), 2);
    }

    // Checks the conversion on its own, without a server. Assets that are not downloadable or have
    // a plain http link are dropped, and at most 30 rows come back.
    void sketchfabRowsAreCappedAndFiltered()
    {
        QList<SketchfabAsset> assets;
        for (int i = 0; i < 45; ++i) {
            SketchfabAsset asset;
            asset.uid = QStringLiteral("u%1").arg(i);
            asset.name = QStringLiteral("Model %1").arg(i);
            asset.sourceUrl = QStringLiteral("https://example.invalid/%1").arg(i);
            asset.downloadable = true;
            assets << asset;
        }
        SketchfabAsset refused = assets.first();
        refused.downloadable = false;
        assets.prepend(refused);
        SketchfabAsset plain = assets.last();
        plain.sourceUrl = QStringLiteral("http://example.invalid/x");
        // The list now holds 47 assets: a copy of u44 with an http link, a copy of u0 that is not
        // downloadable, then u0 to u44. The limit counts accepted rows, so the result is u0 to
        // u29; counting inputs would leave only 28.
        assets.prepend(plain);
        const QList<UnifiedSearchRemoteResult> rows = AppController::sketchfabRows(assets);
        QCOMPARE(rows.size(), 30);
        QCOMPARE(rows.first().providerAssetId, QStringLiteral("u0"));
        QCOMPARE(rows.first().assetType, QStringLiteral("3D Model"));
        QCOMPARE(rows.first().source, QStringLiteral("Sketchfab"));
    }

    void offlineStartShowsNoSyncCount()
    {
        // An empty catalog and a service that cannot be reached.
        AppController controller;
        QStringList shown;
        // Connected before the start-up begins, so that each count shown under the sync label is
        // collected, even one that is replaced immediately.
        connect(&controller, &AppController::backgroundActivityChanged, this, [&] {
            if (controller.backgroundActivityLabel() == QLatin1String("Updating online catalog"))
                shown.append(QStringLiteral("%1/%2").arg(controller.backgroundActivityCompleted())
                                 .arg(controller.backgroundActivityTotal()));
        });
        controller.startAsyncBootstrap();
        QTRY_VERIFY_WITH_TIMEOUT(controller.onlineStatus().startsWith(QLatin1String("Online catalog sync paused:")),
                                 20000);
        QVERIFY2(!shown.join(u' ').contains(QLatin1String("/3000")), qPrintable(shown.join(u' ')));
        // A paused sync must not leave the activity label hanging: it still has to settle on the
        // finished text.
        QTRY_COMPARE(controller.backgroundActivityLabel(), QStringLiteral("Library up to date"));
    }

    void sketchfabSearchFailureIsShown_data()
    {
        QTest::addColumn<QString>("search");
        QTest::newRow("main search") << "main";
        QTest::newRow("online search of the catalog") << "online";
    }

    // Even with the catalog as the source, both searches also query Sketchfab, and a failure there
    // must be reported in the online status.
    void sketchfabSearchFailureIsShown()
    {
        QFETCH(QString, search);
        m_online->server->route(QStringLiteral("/v3/search"), Response::withStatus(503));
        auto controller = started();
        QVERIFY(controller);
        QCOMPARE(controller->onlineSource(), QStringLiteral("catalog"));
        if (search == QLatin1String("main"))
            controller->setSearchText(QStringLiteral("rock chair"));
        else
            controller->setOnlineSearchText(QStringLiteral("rock chair"));
        QTRY_COMPARE_WITH_TIMEOUT(controller->onlineStatus(),
                                  QStringLiteral("Sketchfab search unavailable: "
                                                 "The service is temporarily unavailable."),
                                  10000);
        // Confirms that the message follows a request that really reached the server.
        QVERIFY(m_online->server->requestCount(QStringLiteral("/v3/search")) >= 1);
    }

    // Library reads and catalog changes both lead to a new search index. The test overlaps the two
    // and checks that the catalog's new row is not lost.
    void catalogRowsReachTheIndexWhateverLandsMeanwhile()
    {
        auto controller = started();
        QVERIFY(controller);
        // Waits until neither a library read nor an index rebuild is running. It is used once to
        // reach a quiet starting point and again after the overlap.
        const auto idle = [&] {
            return QTest::qWaitFor([&] {
                return !controller->libraryLoading() && !controller->aiSearchIndexRebuilding();
            }, 20000);
        };
        QVERIFY(idle());
        // A library read starts with the catalog as it is; the catalog then
        // gains a row while the read runs. Whichever index lands last must
        // hold the new row.
        controller->refresh(false);
        {
            // The row is written through a separate connection, so the controller learns of it
            // only through reloadModel(). No events are processed between refresh() and that call,
            // which keeps the two close together.
            OnlineCatalogDatabase database(AppController::onlineCatalogPath());
            QVERIFY(database.open());
            QCOMPARE(database.upsertAssets({m_online->catalogAsset(8, "polyhaven", "Granite Slab",
                                                                   "https://example.invalid/granite")}),
                     1);
        }
        controller->catalog().reloadModel();
        // The seven rows of the fixture plus the new one with id 8.
        QCOMPARE(controller->catalog().model()->rowCount(), 8);
        QVERIFY(idle());
        const SearchCoordinator::IndexPointer index = controller->searchCoordinator()->index();
        QVERIFY(index);
        QCOMPARE(index->catalog.size(), 8);

        controller->setSearchText(QStringLiteral("granite"));
        // The index having the row is not enough, so a search must find it too. A negative value
        // from catalogRow() means the row is not listed yet.
        QTRY_VERIFY_WITH_TIMEOUT(OnlineControllerFixture::catalogRow(controller->unifiedSearchModel(), 8) >= 0,
                                 10000);
    }

public slots:
    // Has to be a slot connected straight to the signals, because sender() and senderSignalIndex()
    // are valid only while a slot is being called by a signal.
    void recordSignal()
    {
        if (!m_order)
            return;
        const int index = senderSignalIndex();
        // The index is looked up in the sender's meta-object and gives the bare name without
        // parentheses, matching the names in the expected list.
        m_order->append(QString::fromLatin1(sender()->metaObject()->method(index).name()));
    }

private:
    // Borrowed pointer to a list on the stack of the running test, null whenever nothing is to be
    // recorded.
    QStringList *m_order = nullptr;
};

// The moc file is included after this because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_MAIN(TestControllerOnline)
#include "tst_controlleronline.moc"
