// Search wiring: the input rules as tables, and the controller's setters and
// result handlers over a real scanned library.
#include "LibraryFixture.h"

#include "app/SearchInputRules.h"

#include <QSignalSpy>

// Qt Test runs a slot once per row of its "_data" partner and calls init() before each run, so no
// row may count on what an earlier one left. Tests of plain setters build a bare controller; those
// that wait for search results go through bootstrapped().
class TestControllerSearch : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

    // Returns null when the tree, the scan or the bootstrap fails, so callers must check the
    // pointer before using it. The library is written and scanned before the controller exists, so
    // the bootstrap finds it complete.
    std::unique_ptr<AppController> bootstrapped(bool withLibrary)
    {
        if (withLibrary) {
            if (!m_fixture.writeTree(m_fixture.libraryPath())
                || !LibraryFixture::scanInto(m_fixture.libraryPath()))
                return {};
        }
        auto controller = std::make_unique<AppController>();
        controller->startAsyncBootstrap();
        // The bootstrap is asynchronous and needs a turning event loop. qWaitFor() turns it while
        // polling and gives up after 20 seconds.
        if (!QTest::qWaitFor([&] { return controller->bootstrapApplied(); }, 20000))
            return {};
        return controller;
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    void init() { QVERIFY(m_fixture.makeHome()); }

    void typeFilterWords_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("online");
        // The empty word is accepted: it stands for no filter and maps to an empty online type.
        QTest::newRow("none") << QString() << true << QString();
        QTest::newRow("mesh") << QStringLiteral("mesh") << true << QStringLiteral("3d-model");
        QTest::newRow("material") << QStringLiteral("material") << true << QStringLiteral("pbr-material");
        QTest::newRow("hdri") << QStringLiteral("hdri") << true << QStringLiteral("hdri");
        // Type words are matched exactly, with no trimming and no case folding, so "Mesh" and "
        // mesh" are refused. Workspace names, tested further down, are treated more loosely.
        QTest::newRow("capital") << QStringLiteral("Mesh") << false << QString();
        QTest::newRow("upper") << QStringLiteral("HDRI") << false << QString();
        QTest::newRow("blank") << QStringLiteral(" mesh") << false << QString();
        QTest::newRow("unknown") << QStringLiteral("texture") << false << QString();
    }

    void typeFilterWords()
    {
        QFETCH(QString, word);
        QFETCH(bool, accepted);
        QFETCH(QString, online);
        QCOMPARE(SearchInputRules::isTypeFilterWord(word), accepted);
        // For accepted words the mapping must hold both ways: "mesh" gives "3d-model" and
        // "3d-model" gives "mesh" again. Refused words have no online type, so their third column
        // is not read.
        if (accepted) {
            QCOMPARE(SearchInputRules::onlineAssetTypeForWord(word), online);
            QCOMPARE(SearchInputRules::wordForOnlineAssetType(online), word);
        }

        // The controller's main filter takes the accepted words only.
        auto controller = std::make_unique<AppController>();
        QSignalSpy changed(controller.get(), &AppController::searchTypeFilterChanged);
        // Starting from "material" instead of the empty filter makes a refused word visible as one
        // that leaves the old filter standing, and makes the empty word a real change.
        controller->setSearchTypeFilter(QStringLiteral("material"));
        QCOMPARE(changed.count(), 1);
        controller->setSearchTypeFilter(word);
        QCOMPARE(controller->searchTypeFilter(), accepted ? word : QStringLiteral("material"));
        // "mesh" changes the filter a second time, giving 2. "material" again is no change and
        // "Mesh" is refused, so both stay at 1.
        QCOMPARE(changed.count(), accepted && word != QLatin1String("material") ? 2 : 1);
    }

    // One getter and setter pair serves two stored filters, and the workspace picks which. The
    // online one is kept in the online wording, so "mesh" is stored as "3d-model" and translated
    // back when read.
    void onlineWorkspaceTranslatesTheTypeFilter()
    {
        AppController controller;
        controller.setSearchTypeFilter(QStringLiteral("hdri"));
        controller.setCurrentWorkspace(QStringLiteral("online"));
        QCOMPARE(controller.searchTypeFilter(), QString()); // the online filter is unset
        // Created after the workspace switch, because the switch itself announces the type filter
        // too and would spoil the count.
        QSignalSpy changed(&controller, &AppController::searchTypeFilterChanged);
        controller.setSearchTypeFilter(QStringLiteral("material"));
        QCOMPARE(controller.onlineAssetType(), QStringLiteral("pbr-material"));
        QCOMPARE(controller.searchTypeFilter(), QStringLiteral("material"));
        QCOMPARE(changed.count(), 1);
        controller.setSearchTypeFilter(QStringLiteral("mesh"));
        QCOMPARE(controller.onlineAssetType(), QStringLiteral("3d-model"));
        QCOMPARE(controller.searchTypeFilter(), QStringLiteral("mesh"));
        // The local filter was not touched and reads again in the library.
        controller.setCurrentWorkspace(QStringLiteral("library"));
        QCOMPARE(controller.searchTypeFilter(), QStringLiteral("hdri"));
    }

    void workspaceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<bool>("favoritesOnly");
        // Names are trimmed and lower-cased before matching, so "  online \t" becomes "online".
        // What then matches no workspace falls back to "library", the spelling "favourites"
        // included.
        QTest::newRow("favourites capital") << QStringLiteral("Favorites") << QStringLiteral("favorites") << true;
        QTest::newRow("blanks") << QStringLiteral("  online \t") << QStringLiteral("online") << false;
        QTest::newRow("upper") << QStringLiteral("FAVORITES") << QStringLiteral("favorites") << true;
        QTest::newRow("unknown") << QStringLiteral("garage") << QStringLiteral("library") << false;
        QTest::newRow("empty") << QString() << QStringLiteral("library") << false;
        QTest::newRow("british") << QStringLiteral("favourites") << QStringLiteral("library") << false;
    }

    void workspaceNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, workspace);
        QFETCH(bool, favoritesOnly);
        AppController controller;
        QSignalSpy workspaceChanged(&controller, &AppController::currentWorkspaceChanged);
        QSignalSpy favoritesChanged(&controller, &AppController::favoritesOnlyChanged);
        QSignalSpy typeChanged(&controller, &AppController::searchTypeFilterChanged);
        controller.setCurrentWorkspace(name);
        QCOMPARE(controller.currentWorkspace(), workspace);
        QCOMPARE(controller.favoritesOnly(), favoritesOnly);
        // A fresh controller stands in "library", so a name that resolves there is no change:
        // "garage" gives no signal, "FAVORITES" gives one from each of the three spies.
        const bool changed = workspace != QLatin1String("library");
        QCOMPARE(workspaceChanged.count(), changed ? 1 : 0);
        // The type filter is announced along with the workspace even though both filters are empty
        // here, since the property may now read from the other store.
        QCOMPARE(typeChanged.count(), changed ? 1 : 0);
        QCOMPARE(favoritesChanged.count(), favoritesOnly ? 1 : 0);
        // The same name again changes nothing.
        controller.setCurrentWorkspace(name);
        QCOMPARE(workspaceChanged.count(), changed ? 1 : 0);
    }

    // The link runs one way: setting the flag does not move the workspace, but moving to another
    // workspace sets the flag anew.
    void favoritesSwitchLeavesTheWorkspace()
    {
        AppController controller;
        QSignalSpy spy(&controller, &AppController::favoritesOnlyChanged);
        controller.setFavoritesOnly(true);
        controller.setFavoritesOnly(true);
        QCOMPARE(spy.count(), 1);
        // Read by name through the meta-object, which is the way QML binds to it, so the check
        // also fails if the property is renamed.
        QVERIFY(controller.property("favoritesOnly").toBool());
        QCOMPARE(controller.currentWorkspace(), QStringLiteral("library"));
        controller.setCurrentWorkspace(QStringLiteral("online"));
        QVERIFY(!controller.favoritesOnly());
    }

    void sketchfabQuery_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("typeFilter");
        QTest::addColumn<bool>("localOnly");
        QTest::addColumn<QString>("query");
        // Plain terms come first and phrases after them without their quotes, so "oak table" in
        // quotes followed by wood becomes wood oak table. Excluded terms and phrases are left out.
        QTest::newRow("terms") << QStringLiteral("old chair") << QString() << false << QStringLiteral("old chair");
        QTest::newRow("excluded term") << QStringLiteral("chair -broken") << QString() << false << QStringLiteral("chair");
        QTest::newRow("phrase after terms") << QStringLiteral("\"oak table\" wood") << QString() << false
                                            << QStringLiteral("wood oak table");
        QTest::newRow("excluded phrase") << QStringLiteral("wood -\"oak table\"") << QString() << false
                                         << QStringLiteral("wood");
        QTest::newRow("type mesh") << QStringLiteral("chair type:mesh") << QString() << false << QStringLiteral("chair");
        // A condition other than type:mesh empties the whole query and is not merely dropped from
        // it: another type, a negated mesh, a resolution, a level of detail or an unknown value.
        QTest::newRow("type hdri") << QStringLiteral("sky type:hdri") << QString() << false << QString();
        QTest::newRow("negated mesh") << QStringLiteral("chair -type:mesh") << QString() << false << QString();
        QTest::newRow("resolution") << QStringLiteral("chair res:4k") << QString() << false << QString();
        QTest::newRow("lod") << QStringLiteral("chair lod:true") << QString() << false << QString();
        QTest::newRow("invalid filter") << QStringLiteral("chair type:banana") << QString() << false << QString();
        QTest::newRow("local only") << QStringLiteral("chair") << QString() << true << QString();
        // The separate type filter follows the same rule as a type written in the text: "mesh"
        // lets the query through, the two others empty it.
        QTest::newRow("material filter") << QStringLiteral("chair") << QStringLiteral("material") << false << QString();
        QTest::newRow("hdri filter") << QStringLiteral("chair") << QStringLiteral("hdri") << false << QString();
        QTest::newRow("mesh filter") << QStringLiteral("chair") << QStringLiteral("mesh") << false << QStringLiteral("chair");
        QTest::newRow("blank") << QStringLiteral("   ") << QString() << false << QString();
    }

    void sketchfabQuery()
    {
        QFETCH(QString, text);
        QFETCH(QString, typeFilter);
        QFETCH(bool, localOnly);
        QFETCH(QString, query);
        QCOMPARE(SearchInputRules::mainSketchfabQuery(text, typeFilter, localOnly), query);

        // The same row once more through the controller, which must hand its stored text, filter
        // and local flag to the rule just tested.
        AppController controller;
        controller.setSearchText(text);
        controller.setSearchTypeFilter(typeFilter);
        controller.setLocalSearchOnly(localOnly);
        QCOMPARE(controller.mainSketchfabQuery(), query);
    }

    void filterChips_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("after");
        // States are 1 for a filter that is present, -1 for a negated one and 0 for none. The last
        // column is the state read back after the edit.
        QTest::newRow("add") << QStringLiteral("chair") << QStringLiteral("type") << QStringLiteral("mesh") << 1 << 1;
        QTest::newRow("negate") << QStringLiteral("chair") << QStringLiteral("res") << QStringLiteral("4k") << -1 << -1;
        QTest::newRow("flip") << QStringLiteral("chair type:mesh") << QStringLiteral("type") << QStringLiteral("mesh")
                              << -1 << -1;
        QTest::newRow("remove") << QStringLiteral("chair -lod:true") << QStringLiteral("lod")
                                << QStringLiteral("true") << 0 << 0;
        // Asking for state 1 with an unknown value reads back as 0, so a chip cannot show as set
        // for a filter the search does not know.
        QTest::newRow("invalid") << QStringLiteral("chair") << QStringLiteral("type") << QStringLiteral("banana")
                                 << 1 << 0;
    }

    void filterChips()
    {
        QFETCH(QString, start);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, state);
        QFETCH(int, after);
        AppController controller;
        controller.setSearchText(start);
        controller.setSearchFilterState(key, value, state);
        QCOMPARE(controller.searchFilterState(key, value), after);
        // The free function of the same name gives the expected text, so the controller must store
        // exactly its result. Its own correctness is covered here just by the state and the kept
        // word.
        QCOMPARE(controller.searchText(), setSearchFilterState(start, key, value, state));
        QVERIFY(controller.searchText().contains(QStringLiteral("chair")));

        QSignalSpy onlineText(&controller, &AppController::onlineSearchTextChanged);
        controller.setOnlineSearchText(start);
        controller.setOnlineSearchFilterState(key, value, state);
        QCOMPARE(controller.onlineSearchFilterState(key, value), after);
        QCOMPARE(controller.onlineSearchText(), controller.searchText());
        // Setting the start text signals once. The filter edit signals again only if it alters the
        // text: "chair" with type:mesh added gives 2, an edit that leaves the text alone gives 1.
        QCOMPARE(onlineText.count(), controller.onlineSearchText() == start ? 1 : 2);
    }

    void quickTypingGivesOneSearchAndFastThenFullResults()
    {
        auto controller = bootstrapped(true);
        QVERIFY(controller);
        // Background upkeep started by the bootstrap must be over before the spies are set up, or
        // it could disturb the counts.
        QTRY_VERIFY(!controller->taxonomyMaintenanceRunning());
        QSignalSpy fast(controller->searchCoordinator(), &SearchCoordinator::globalFastResultsReady);
        QSignalSpy full(controller->searchCoordinator(), &SearchCoordinator::globalResultsReady);
        QSignalSpy reset(controller->unifiedSearchModel(), &QAbstractItemModel::modelReset);
        // The five edits follow each other without returning to the event loop, so they must fold
        // into a single search for the last text.
        for (const char *text : {"c", "ch", "cha", "chai", "chair"})
            controller->setSearchText(QString::fromLatin1(text));
        QVERIFY(full.wait(5000));
        QCOMPARE(fast.count(), 1);
        QCOMPARE(full.count(), 1);
        // A second, belated search would announce itself in this pause.
        QTest::qWait(100);
        QCOMPARE(full.count(), 1);
        QVERIFY(reset.count() >= 1);
        QCOMPARE(controller->unifiedSearchModel()->rowCount(), 1);
        QCOMPARE(controller->unifiedSearchModel()
                     ->index(0, 0)
                     .data(UnifiedSearchModel::ResultTypeRole)
                     .toString(),
                 QStringLiteral("local"));

        // A new filter clears the rows until its own results come.
        controller->setSearchTypeFilter(QStringLiteral("hdri"));
        // Read before the event loop turns again, so it is the setter that empties the model and
        // not the arrival of new results.
        QCOMPARE(controller->unifiedSearchModel()->rowCount(), 0);
        QVERIFY(full.wait(5000));
        QCOMPARE(controller->unifiedSearchModel()->rowCount(), 0);
    }

    void onlineResultsWithoutTextOrFilterReachNoResultModel()
    {
        auto controller = bootstrapped(false);
        QVERIFY(controller);
        QSignalSpy online(controller->searchCoordinator(), &SearchCoordinator::onlineResultsReady);
        // A model reset tells results that were handed over from results that were ignored, even
        // where neither leaves a row to count.
        QSignalSpy reset(controller->onlineResultsModel(), &QAbstractItemModel::modelReset);
        // Setting the creator to the empty value it may already have still submits a search. The
        // coordinator reports it, but with neither text nor filter the model stays untouched.
        controller->setOnlineCreator(QString());
        QVERIFY(online.wait(5000));
        QCOMPARE(reset.count(), 0);

        // With a creator filter the online results model takes them.
        controller->setOnlineCreator(QStringLiteral("polyhaven"));
        QVERIFY(online.wait(5000));
        QCOMPARE(reset.count(), 1);

        // A text change clears the model and submits again.
        QSignalSpy textChanged(controller.get(), &AppController::onlineSearchTextChanged);
        controller->setOnlineSearchText(QStringLiteral("rock"));
        // The repeated text is no change, so one signal is expected for the two calls.
        controller->setOnlineSearchText(QStringLiteral("rock"));
        QCOMPARE(textChanged.count(), 1);
        QVERIFY(online.wait(5000));
        // The count still holds the reset from the creator search, so this asks for at least one
        // more.
        QVERIFY(reset.count() >= 2);
    }
};

// The Q_OBJECT class is declared in a source file, so its moc output has to be included below,
// after the class.
QTEST_MAIN(TestControllerSearch)
#include "tst_controllersearch.moc"
