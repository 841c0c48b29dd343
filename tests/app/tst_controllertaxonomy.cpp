// Derived tags, classifications and taxonomy maintenance over a real library.
#include "LibraryFixture.h"

#include <QSemaphore>
#include <QSignalSpy>

namespace {

// Keeps the order of the tags and any duplicates, so a test can compare the exact sequence. With
// an empty source, the default, each tag passes; otherwise only those whose source is equal to it,
// for example "analyzer" or "filename".
QStringList names(const QList<TagValue> &tags, const QString &source = QString())
{
    QStringList result;
    for (const TagValue &tag : tags) {
        if (source.isEmpty() || tag.source == source)
            result.append(tag.name);
    }
    return result;
}

// Keeps the rows in the order the database returned them. Tests compare two such lists for
// equality, so a change in row order alone would also fail them.
QStringList paths(const QList<AssetClassification> &rows)
{
    QStringList result;
    for (const AssetClassification &row : rows)
        result.append(row.taxonomyPath);
    return result;
}

// The channel, level and packing are set by the caller and not read out of the name, so a test
// must pass both. A lod of -1 means no level, while 0 is a real one: the file with lod 0 is
// expected to give a LOD0 tag and plain.fbx none.
IndexedFile file(const QString &name, const QString &channel = {}, qint64 lod = -1,
                 const QString &packed = {})
{
    IndexedFile f;
    f.name = name;
    f.channel = channel;
    f.lod = lod;
    f.packed = packed;
    return f;
}

} // namespace

// Private slots are the test functions Qt Test finds and runs by itself; initTestCase runs once
// before them. The helpers above the slots section stay out of that list, so they may take
// arguments and return values.
class TestControllerTaxonomy : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;
    // Loaded once and then only read. Tests use it to work out the expected class paths and
    // signature instead of hard-coding them.
    Taxonomy m_taxonomy;

    // All three flags must be false at the same moment, as one kind of work may follow another.
    // The wait runs the event loop, so results queued for this thread are delivered meanwhile;
    // after 20 seconds it gives false.
    static bool waitIdle(AppController &controller)
    {
        return QTest::qWaitFor([&] {
            return !controller.libraryLoading() && !controller.taxonomyMaintenanceRunning()
                   && !controller.aiSearchIndexRebuilding();
        }, 20000);
    }

    // Returns null when the bootstrap is not applied within 20 seconds, so callers must check the
    // pointer first. QVERIFY cannot be used in here because it expands to a plain return, which a
    // function with a result does not allow. Maintenance begun by the bootstrap may still be
    // running on return.
    std::unique_ptr<AppController> bootstrapped()
    {
        auto controller = std::make_unique<AppController>();
        controller->startAsyncBootstrap();
        if (!QTest::qWaitFor([&] { return controller->bootstrapApplied(); }, 20000))
            return {};
        return controller;
    }

private slots:
    void initTestCase()
    {
        LibraryFixture::initApplication();
        m_taxonomy = Taxonomy::load(QStringLiteral(":/config/taxonomy.json"));
        QVERIFY(m_taxonomy.loaded);
    }
    // Qt Test calls this before each test function, and again for each data row.
    void init() { QVERIFY(m_fixture.makeHome()); }

    // The rows pin down which kind wins. An HDRI hides both a material and textures. Textures
    // alone make a Material, but beside a mesh they do not: a mesh with 3 textures is only Mesh,
    // and it takes a material file to add Material.
    void derivedTags_data()
    {
        QTest::addColumn<bool>("mesh");
        QTest::addColumn<bool>("material");
        QTest::addColumn<bool>("hdri");
        QTest::addColumn<int>("textures");
        QTest::addColumn<QStringList>("kinds");
        QTest::newRow("hdri with textures") << false << false << true << 2 << QStringList{"HDRI"};
        QTest::newRow("hdri with material") << false << true << true << 0 << QStringList{"HDRI"};
        QTest::newRow("mesh and textures") << true << false << false << 3 << QStringList{"Mesh"};
        QTest::newRow("mesh with material") << true << true << false << 3 << QStringList{"Mesh", "Material"};
        QTest::newRow("textures only") << false << false << false << 1 << QStringList{"Material"};
        QTest::newRow("material file only") << false << true << false << 0 << QStringList{"Material"};
        QTest::newRow("nothing") << false << false << false << 0 << QStringList{};
    }

    void derivedTags()
    {
        QFETCH(bool, mesh);
        QFETCH(bool, material);
        QFETCH(bool, hdri);
        QFETCH(int, textures);
        QFETCH(QStringList, kinds);
        AssetSummary asset;
        asset.hasMesh = mesh;
        asset.hasMaterial = material;
        asset.hasHdri = hdri;
        asset.textures = textures;
        // The file list is empty, so the expected tags can come only from the fields of the
        // summary set above.
        const QList<TagValue> tags = TaxonomySynchronization::derivedTags(asset, QList<IndexedFile>(), m_taxonomy);
        // The comparison covers order too: Mesh has to come before Material.
        QCOMPARE(names(tags), kinds);
        for (const TagValue &tag : tags)
            QCOMPARE(tag.source, QStringLiteral("analyzer"));
    }

    void fileTagsFollowInFileOrder()
    {
        AssetSummary asset;
        asset.hasMesh = true;
        const QList<TagValue> tags = TaxonomySynchronization::derivedTags(
            asset,
            {file(QStringLiteral("rock_LOD0.fbx"), {}, 0), file(QStringLiteral("plain.fbx")),
             file(QStringLiteral("rock_ARM.png"), QStringLiteral("ARM"), -1, QStringLiteral("ARM")),
             file(QStringLiteral("x_LOD3.fbx"), {}, 3)},
            m_taxonomy);
        const QStringList analyzer = names(tags, QStringLiteral("analyzer"));
        // Mesh comes from the asset itself, then the files follow in list order. The first gives
        // LOD0, plain.fbx gives nothing, the third gives ARM twice because both its channel and
        // its packing are set, and the last gives LOD3. Repeats are not merged.
        QCOMPARE(analyzer, (QStringList{"Mesh", "LOD0", "ARM", "ARM", "LOD3"}));
        // The taxonomy's tags of the file names carry their own source.
        const QStringList fromNames = names(tags, QStringLiteral("filename"));
        QVERIFY2(!fromNames.isEmpty(), qPrintable(names(tags).join(',')));
        // Index 0 is Mesh, so the first tag from a file name sits directly behind it.
        QCOMPARE(names(tags).indexOf(fromNames.first()), 1); // before the first file's LOD tag
    }

    void userTagGivesThenLosesAClassification()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath()));
        auto controller = bootstrapped();
        QVERIFY(controller);
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        const AssetSummary chair = LibraryFixture::assetNamed(database.assets(), QStringLiteral("chair"));
        QVERIFY(chair.id != 0);
        const QStringList before = paths(database.classificationsForAsset(chair.key));

        // "boulder" is an alias of the rocks category.
        const QStringList rocks = m_taxonomy.classificationsForTags({QStringLiteral("boulder")});
        QVERIFY(!rocks.isEmpty());
        // Without this the later check would prove nothing, as the chair could have had the path
        // before the tag was added.
        QVERIFY(!before.contains(rocks.first()));
        // Stored with a capital letter while the expected path was looked up in lower case, so the
        // match must ignore case.
        QVERIFY(database.addUserTag(chair.key, QStringLiteral("Boulder")));
        // Forced, because the chair's rows may already carry the current signature and would then
        // be left alone. The rows are read right after the call, so the work has to be finished
        // when it returns.
        controller->reclassifyAsset(chair, true);
        QVERIFY(paths(database.classificationsForAsset(chair.key)).contains(rocks.first()));
        // The check above has shown that there is at least one row, so this loop cannot pass by
        // being empty.
        for (const AssetClassification &row : database.classificationsForAsset(chair.key))
            QCOMPARE(row.taxonomySignature, m_taxonomy.signature);

        QVERIFY(database.removeUserTag(chair.key, QStringLiteral("Boulder")));
        controller->reclassifyAsset(chair, true);
        // Removing the tag must bring back exactly the earlier list, not just drop the one path.
        QCOMPARE(paths(database.classificationsForAsset(chair.key)), before);
        QCOMPARE(controller->statusMessage(), QString());
    }

    void reclassifyWithoutForceSkipsACurrentAsset()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath()));
        AppController controller;
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        const AssetSummary chair = LibraryFixture::assetNamed(database.assets(), QStringLiteral("chair"));
        const QStringList before = paths(database.classificationsForAsset(chair.key));
        QVERIFY(!before.isEmpty());
        // Written straight to the database so that a recompute would show up as an extra path. If
        // the list stays the same, the call did skip the asset.
        QVERIFY(database.addUserTag(chair.key, QStringLiteral("boulder")));
        controller.reclassifyAsset(chair, false);
        QCOMPARE(paths(database.classificationsForAsset(chair.key)), before);

        // Stamped by another taxonomy, the same call recomputes.
        QVERIFY(LibraryFixture::execOnLibrary(
            QStringLiteral("UPDATE asset_classifications SET taxonomy_signature='old' WHERE asset_key=?"),
            {chair.key}));
        controller.reclassifyAsset(chair, false);
        // The tag stored earlier takes effect only now, adding its path to the ones that were
        // there.
        QVERIFY(paths(database.classificationsForAsset(chair.key)).size() > before.size());
    }

    void synchronousFormRewritesDerivedTags()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        // The second argument is false, so the scan leaves the assets without derived tags; the
        // check on the rock at the end depends on that.
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false));
        AppController controller;
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        const AssetSummary sky = LibraryFixture::assetNamed(database.assets(), QStringLiteral("sunset"));
        QVERIFY(database.addUserTag(sky.key, QStringLiteral("Mine")));
        // Only the one key is passed, which limits the rewrite to that asset. The tags are read on
        // the next line without running the event loop, so the call must do its work before it
        // returns.
        controller.synchronizeTaxonomyMetadata(true, {sky.key});
        const QStringList tags = names(database.tagsForAsset(sky.key));
        // A lone .hdr file counts as a texture set by the naming rules.
        QVERIFY2(tags.contains(sky.hasHdri ? QStringLiteral("HDRI") : QStringLiteral("Material")),
                 qPrintable(tags.join(',')));
        QVERIFY(tags.contains(QStringLiteral("sunset")));
        // A rewrite of derived tags must leave the user's own tags in place.
        QVERIFY(tags.contains(QStringLiteral("Mine")));
        QVERIFY(!database.classificationsForAsset(sky.key).isEmpty());
        // Other assets were not touched.
        const AssetSummary rock = LibraryFixture::assetNamed(database.assets(), QStringLiteral("rock"));
        QVERIFY(database.tagsForAsset(rock.key).isEmpty());
    }

    // Maintenance meeting a write lock held by another connection waits for
    // it instead of failing; a write that fails leaves its status and the
    // assets stale for the next start.
    void maintenanceWaitsForTheLockAndReportsFailures()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QSet<QString> keys;
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), true, &keys));
        auto controller = bootstrapped();
        QVERIFY(controller);
        // Maintenance from the start-up has to end first, since a start request made while one
        // runs is dropped.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->taxonomyMaintenanceRunning(), 20000);
        // The fixture's meshes get no thumbnails; that batch reports its own
        // end first, so the maintenance's word is told apart from it.
        QTRY_VERIFY_WITH_TIMEOUT(controller->thumbnailWorkIdle()
                                     && !controller->thumbnailBatch().active, 20000);
        const QString statusBefore = controller->statusMessage();

        {
            Database holder(AppController::databasePath());
            QVERIFY(holder.open());
            // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write, so
            // the lock is surely held before maintenance starts.
            QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
            // Sets the column to its own value: a real write inside the transaction that changes
            // no data.
            QVERIFY(holder.exec(QStringLiteral("UPDATE folders SET created=created")));
            controller->startTaxonomyMaintenance(keys);
            QVERIFY(controller->taxonomyMaintenanceRunning());
            controller->startTaxonomyMaintenance(keys); // dropped while one runs
            QTest::qWait(600); // well past the window connection's busy timeout
            // Still running means the worker is waiting for the lock; had it given up, the flag
            // would have gone down by now.
            QVERIFY(controller->taxonomyMaintenanceRunning());
            QVERIFY(holder.exec(QStringLiteral("ROLLBACK")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!controller->taxonomyMaintenanceRunning(), 20000);
        // An unchanged status shows that the wait was not reported as a failure.
        QCOMPARE(controller->statusMessage(), statusBefore);

        // The trigger makes each insert into this table abort with the text "refused", which gives
        // a write failure with a message the test can recognise.
        QVERIFY(LibraryFixture::execOnLibrary(
            QStringLiteral("CREATE TRIGGER refuse AFTER INSERT ON asset_derivations BEGIN SELECT "
                           "RAISE(ABORT,'refused'); END")));
        // Removing the rows makes the assets stale, so the next run has something to insert and
        // meets the trigger. The trigger fires on inserts only, so this delete goes through.
        QVERIFY(LibraryFixture::execOnLibrary(QStringLiteral("DELETE FROM asset_derivations")));
        // Created only now, so that it counts the changes of the failing run alone.
        QSignalSpy status(controller.get(), &AppController::statusMessageChanged);
        controller->startTaxonomyMaintenance(keys);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->taxonomyMaintenanceRunning(), 20000);
        QCOMPARE(status.count(), 1);
        QVERIFY2(controller->statusMessage().contains(QStringLiteral("refused")),
                 qPrintable(controller->statusMessage()));
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        // Both sides are sets of keys: after the failure each scanned asset must still be listed
        // as needing its derived rows.
        QCOMPARE(keysToDerive(database, database.assets(), m_taxonomy.signature), keys);
    }

    // A library whose assets never got their derived rows (the pass after
    // their scan was cut short) gets them from the start-up maintenance, and
    // the grid shows them.
    void startRepairsAssetsWithoutDerivedRows()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QSet<QString> keys;
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false, &keys));
        auto controller = bootstrapped();
        QVERIFY(controller);
        // Checked before the event loop runs again, so maintenance must have been started by the
        // bootstrap itself.
        QVERIFY(controller->taxonomyMaintenanceRunning());
        // The grid's own text filter reads the tags the maintenance wrote.
        auto *model = static_cast<AssetListModel *>(controller->assetsModel());
        QVERIFY(model);
        // Set while maintenance is still running, so the rows expected below appear only if the
        // grid filters again once the new tags arrive.
        model->setSearchText(QStringLiteral("material"));
        QTRY_VERIFY_WITH_TIMEOUT(!controller->taxonomyMaintenanceRunning(), 20000);
        QCOMPARE(controller->statusMessage(), QString());
        QStringList shown;
        for (int row = 0; row < model->rowCount(); ++row)
            shown.append(model->index(row, 0).data(AssetListModel::AssetNameRole).toString());
        // The rock matches through its Material tag and must be listed once; the chair has no such
        // tag and must be filtered out.
        QVERIFY2(shown.filter(QStringLiteral("rock"), Qt::CaseInsensitive).size() == 1,
                 qPrintable(shown.join(',')));
        QVERIFY(shown.filter(QStringLiteral("chair"), Qt::CaseInsensitive).isEmpty());

        Database database(AppController::databasePath());
        QVERIFY(database.open());
        QVERIFY(keysToDerive(database, database.assets(), m_taxonomy.signature).isEmpty());
        // Repaired once: the next start has nothing to do.
        controller.reset();
        // The first controller is destroyed before this one starts, so the second start sees only
        // what was stored in the library.
        controller = bootstrapped();
        QVERIFY(controller);
        QVERIFY(!controller->taxonomyMaintenanceRunning());
    }

    // A user tag added after the maintenance worker read the library (its
    // result not yet shown) stays in the grid, the controller's copy and the
    // asset's classifications.
    void tagAddedDuringMaintenanceIsKept()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QSet<QString> keys;
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), true, &keys));
        auto controller = bootstrapped();
        QVERIFY(controller);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->taxonomyMaintenanceRunning(), 20000);
        auto *model = static_cast<AssetListModel *>(controller->assetsModel());
        const AssetSummary chair = LibraryFixture::assetNamed(model->assets(), QStringLiteral("chair"));
        QVERIFY(chair.id != 0);
        // The tag is added below without naming an asset, so it goes to the selected one.
        controller->selectAsset(chair.id);

        QSemaphore loaded;
        // The probe has to run on the worker's thread: this thread blocks on the semaphore below,
        // and a probe waiting for its event loop would never release it.
        controller->setPipelineProbe([&loaded](const QString &step) {
            if (step == QLatin1String("maintenance-loaded"))
                loaded.release();
        });
        controller->startTaxonomyMaintenance(keys);
        // Held here, the window's thread delivers nothing: the worker's
        // result waits while the user adds a tag.
        QVERIFY(loaded.tryAcquire(1, 20000));
        controller->addUserTag(QStringLiteral("Boulder"));
        // This wait runs the event loop again, so the held result, read before the tag existed, is
        // delivered after the tag was added. That is the order which could overwrite the tag.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->taxonomyMaintenanceRunning(), 20000);
        // Loading and the search index rebuild may outlast maintenance, and the checks below
        // depend on both.
        QVERIFY(waitIdle(*controller));

        const QStringList rocks = m_taxonomy.classificationsForTags({QStringLiteral("boulder")});
        QVERIFY(!rocks.isEmpty());
        QStringList selectedNames;
        for (const QVariant &tag : controller->selectedTags())
            selectedNames.append(tag.toMap().value(QStringLiteral("name")).toString());
        QVERIFY2(selectedNames.contains(QStringLiteral("Boulder")), qPrintable(selectedNames.join(',')));
        // The grid matches on the tag and shows the asset under the tag's class.
        model->setSearchText(QStringLiteral("boulder"));
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0, 0).data(AssetListModel::AssetIdRole).toLongLong(), chair.id);
        model->setSearchText(QString());
        // The text filter is cleared first, so what is shown now depends on the class alone.
        controller->setCollectionScope(QString(), rocks.first());
        QVERIFY(model->rowCount() >= 1);
        // Other assets may fall under the same class, so the chair is looked for by id instead of
        // expecting a single row.
        bool chairShown = false;
        for (int row = 0; row < model->rowCount(); ++row)
            chairShown = chairShown
                         || model->index(row, 0).data(AssetListModel::AssetIdRole).toLongLong() == chair.id;
        QVERIFY(chairShown);
        // And the search index finds it by the tag.
        QSignalSpy results(controller->searchCoordinator(), &SearchCoordinator::globalResultsReady);
        // The spy is set up before the search begins, so the results signal cannot be missed.
        controller->setSearchText(QStringLiteral("boulder"));
        QVERIFY(results.wait(10000));
        QVERIFY(controller->unifiedSearchModel()->rowCount() >= 1);
    }
};

// Supplies main() and runs the slots above. The class is declared in a .cpp file, so its generated
// moc code has to be included after it.
QTEST_MAIN(TestControllerTaxonomy)
#include "tst_controllertaxonomy.moc"
