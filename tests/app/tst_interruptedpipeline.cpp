// A first scan's pipeline killed at each of its steps (a child process that
// sends itself SIGKILL there), then the application started again on the same
// library: once it settles, the library holds exactly what an uninterrupted
// run leaves (assets, derived tags, classifications, tag names), and the grid
// shows every asset.
#include "LibraryFixture.h"
#include "ScanFixture.h"

#include "library/AppSettings.h"
#include "library/DerivedMetadataStore.h"

#include <QProcess>

#include <atomic>
#include <QProcessEnvironment>

using namespace ScanFixture;

namespace {

// What a library holds for its assets, as sorted text (ids are the
// database's own and left out).
QStringList libraryRows()
{
    QStringList rows;
    Database database(AppController::databasePath());
    if (!database.open())
        return rows;
    QSqlQuery query(QSqlDatabase::database(database.connectionName(), false));
    const auto collect = [&](const QString &prefix, const QString &sql, int columns) {
        QStringList part;
        if (!query.exec(sql))
            return;
        while (query.next()) {
            QStringList values{prefix};
            for (int c = 0; c < columns; ++c)
                values.append(query.value(c).toString());
            part.append(values.join(QLatin1Char('|')));
        }
        part.sort();
        rows += part;
    };
    collect(QStringLiteral("asset"), QStringLiteral("SELECT key,name,preview FROM assets"), 3);
    collect(QStringLiteral("link"),
            QStringLiteral("SELECT at.asset_key,t.display_name,at.source FROM asset_tags at JOIN tags "
                           "t ON t.id=at.tag_id"),
            3);
    collect(QStringLiteral("class"),
            QStringLiteral("SELECT asset_key,taxonomy_path,facet,taxonomy_signature FROM "
                           "asset_classifications"),
            4);
    // In id order: the order names were first written in.
    QStringList tags;
    if (query.exec(QStringLiteral("SELECT normalized_name,display_name FROM tags ORDER BY id"))) {
        while (query.next())
            tags.append(QStringLiteral("tag|%1|%2").arg(query.value(0).toString(),
                                                        query.value(1).toString()));
    }
    return rows + tags;
}

// The user's own rows: favourites, user tags, AI state and exclusions.
QStringList userRows()
{
    QStringList rows;
    Database database(AppController::databasePath());
    if (!database.open())
        return rows;
    QSqlQuery query(QSqlDatabase::database(database.connectionName(), false));
    for (const QString &sql :
         {QStringLiteral("SELECT 'favourite|'||asset_key FROM favorites"),
          QStringLiteral("SELECT 'tag|'||at.asset_key||'|'||t.display_name FROM asset_tags at JOIN "
                         "tags t ON t.id=at.tag_id WHERE at.source='user'"),
          QStringLiteral("SELECT 'ai|'||asset_key||'|'||input_fingerprint FROM ai_analysis_state"),
          QStringLiteral("SELECT 'excluded|'||asset_key FROM asset_exclusions")}) {
        if (!query.exec(sql))
            return {QStringLiteral("failed: ") + sql};
        while (query.next())
            rows.append(query.value(0).toString());
    }
    rows.sort();
    return rows;
}

} // namespace

class TestInterruptedPipeline : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;
    QTemporaryDir m_library;
    QStringList m_clean;

    QString root() const { return m_library.filePath(QStringLiteral("Lib")); }

    // `labels`, when given, collects every background activity the start
    // showed.
    static std::unique_ptr<AppController> startedAndSettled(QStringList *labels = nullptr,
                                                            QStringList *statuses = nullptr)
    {
        auto controller = std::make_unique<AppController>();
        if (statuses) {
            AppController *watched = controller.get();
            QObject::connect(watched, &AppController::statusMessageChanged, watched,
                             [watched, statuses] { statuses->append(watched->statusMessage()); });
        }
        if (labels) {
            AppController *watched = controller.get();
            QObject::connect(watched, &AppController::backgroundActivityChanged, watched,
                             [watched, labels] {
                                 if (!labels->contains(watched->backgroundActivityLabel()))
                                     labels->append(watched->backgroundActivityLabel());
                             });
        }
        controller->startAsyncBootstrap();
        if (!QTest::qWaitFor([&] { return controller->bootstrapApplied(); }, 20000))
            return {};
        // The resumed scan starts one event-loop turn after the bootstrap.
        QTest::qWait(50);
        if (!waitSettled(*controller, 60000))
            return {};
        return controller;
    }

private slots:
    void initTestCase()
    {
        LibraryFixture::initApplication();
        QVERIFY(m_library.isValid());
        QVERIFY(m_fixture.writeTree(root()));
        for (const QString &name :
             {QStringLiteral("Metal/brushed_steel_Metallic_4K.png"),
              QStringLiteral("Metal/brushed_steel_Roughness_4K.png"),
              QStringLiteral("Forest/pine_tree_LOD0.obj"), QStringLiteral("Forest/pine_tree_LOD1.obj"),
              QStringLiteral("Forest/Textures/pine_tree_BaseColor.png")})
            QVERIFY(LibraryFixture::writeFile(root() + QLatin1Char('/') + name));

        // The uninterrupted run.
        QVERIFY(m_fixture.makeHome());
        {
            AppController controller;
            controller.addLibraryFolder(QUrl::fromLocalFile(root()));
            QVERIFY(waitSettled(controller));
            QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete."));
        }
        m_clean = libraryRows();
        QVERIFY(m_clean.filter(QRegularExpression(QStringLiteral("^asset\\|"))).size() == 5);
        QVERIFY(!m_clean.filter(QRegularExpression(QStringLiteral("^class\\|"))).isEmpty());
    }

    void init() { QVERIFY(m_fixture.makeHome()); }

    void restartFinishesWhatTheKillCut_data()
    {
        QTest::addColumn<QString>("step");
        // Before the scan's commit: the folder has no rows and is scanned again.
        QTest::newRow("during the scan") << QStringLiteral("scan-started");
        // Rows written, nothing derived: the start-up maintenance derives.
        QTest::newRow("after the scan's commit") << QStringLiteral("scan-committed");
        QTest::newRow("derivation read") << QStringLiteral("derivation-read");
        // The derivation's transaction written, not committed.
        QTest::newRow("derivation written") << QStringLiteral("derivation-written");
        // Everything stored; the window never showed it.
        QTest::newRow("derivation committed") << QStringLiteral("derivation-committed");
    }

    void restartFinishesWhatTheKillCut()
    {
        QFETCH(QString, step);
        QProcess run;
        run.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QStringLiteral(KOLVEX_PIPELINE_FIXTURE), {root(), step});
        QVERIFY(run.waitForStarted());
        QVERIFY(run.waitForFinished(60000));
        // Killed at the step, not ended on its own.
        QCOMPARE(run.exitStatus(), QProcess::CrashExit);

        QStringList labels;
        auto controller = startedAndSettled(&labels);
        QVERIFY(controller);
        // A first scan taken up again is a scan.
        if (step == QLatin1String("scan-started")) {
            QVERIFY2(labels.contains(QStringLiteral("Scanning library")), qPrintable(labels.join(", ")));
            QVERIFY2(!labels.contains(QStringLiteral("Regrouping library")), qPrintable(labels.join(", ")));
        }
        QCOMPARE(controller->assetsModel()->rowCount(), 5);
        QCOMPARE(controller->foldersModel()->rowCount(), 1);
        const QStringList rows = libraryRows();
        if (rows != m_clean) {
            for (const QString &row : m_clean)
                if (!rows.contains(row))
                    qWarning() << "missing:" << row;
            for (const QString &row : rows)
                if (!m_clean.contains(row))
                    qWarning() << "extra:" << row;
        }
        QCOMPARE(rows, m_clean);
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        QVERIFY(database.unscannedFolders().isEmpty());
        QVERIFY(keysToDerive(database, database.assets(), controller->taxonomy().signature).isEmpty());
    }

    // A library stored under older grouping rules (by the previous version)
    // is regrouped at the next start, without a rescan asked for, keeping
    // every row of the user's; a regroup killed part-way is taken up at the
    // start after. A start with nothing to regroup scans nothing.
    void startRegroupsALibraryStoredUnderOlderRules_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("regrouped at the next start") << false;
        QTest::newRow("regroup killed, taken up at the start after") << true;
    }

    void startRegroupsALibraryStoredUnderOlderRules()
    {
        QFETCH(bool, killed);
        {
            AppController controller;
            controller.addLibraryFolder(QUrl::fromLocalFile(root()));
            QVERIFY(waitSettled(controller));
        }
        QString excluded;
        {
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            const QList<AssetSummary> assets = database.assets();
            QVERIFY(assets.size() == 5);
            for (const AssetSummary &asset : assets) {
                QVERIFY(database.setFavorite(asset.key, true));
                QVERIFY(database.addUserTag(asset.key, QStringLiteral("Keeper")));
                QVERIFY(database.replaceAiTagsAndAnalysisState(
                    asset.key, {}, QStringLiteral("seen"), QStringLiteral("model"),
                    QStringLiteral("vectors")));
            }
            excluded = assets.first().key;
            QVERIFY(database.removeAsset(excluded));
        }
        const QStringList grouped = libraryRows();
        const QStringList user = userRows();
        QVERIFY(user.contains(QStringLiteral("excluded|") + excluded));

        // As the previous version left it: other rules' signature on every
        // row, no mark of the current rules, its maps not the assets' own.
        {
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            QSqlQuery age(QSqlDatabase::database(database.connectionName(), false));
            QVERIFY(age.exec(QStringLiteral("UPDATE files SET settings_signature='older rules'")));
            QVERIFY(age.exec(QStringLiteral("DELETE FROM grouped_folders")));
            QVERIFY(age.exec(QStringLiteral("DELETE FROM asset_files WHERE file_id IN (SELECT id "
                                            "FROM files WHERE type='Texture')")));
            QVERIFY(age.exec(QStringLiteral("UPDATE assets SET preview='',preview_alias='',"
                                            "preview_source=''")));
        }
        const QStringList aged = libraryRows();
        QVERIFY(aged != grouped);

        if (killed) {
            QProcess run;
            run.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
            run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            run.start(QStringLiteral(KOLVEX_PIPELINE_FIXTURE),
                      {QStringLiteral("--start"), QStringLiteral("scan-started")});
            QVERIFY(run.waitForStarted());
            QVERIFY(run.waitForFinished(60000));
            // Killed as its regroup began, not ended on its own.
            QCOMPARE(run.exitStatus(), QProcess::CrashExit);
            QCOMPARE(libraryRows(), aged);
        }

        {
            // The user asked for no scan: the start says it regroups.
            QStringList labels;
            QStringList statuses;
            auto controller = startedAndSettled(&labels, &statuses);
            QVERIFY(controller);
            QCOMPARE(controller->assetsModel()->rowCount(), 4);
            QVERIFY2(labels.contains(QStringLiteral("Regrouping library")), qPrintable(labels.join(", ")));
            QVERIFY2(!labels.contains(QStringLiteral("Scanning library")), qPrintable(labels.join(", ")));
            // And it ends as a regroup.
            QVERIFY2(statuses.contains(QStringLiteral("Regroup complete.")), qPrintable(statuses.join(" | ")));
            QVERIFY2(statuses.filter(QStringLiteral("Scan complete")).isEmpty(),
                     qPrintable(statuses.join(" | ")));
        }
        QCOMPARE(libraryRows(), grouped);
        QCOMPARE(userRows(), user);
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        const Settings settings = AppSettings::load();
        QVERIFY(database.foldersToRegroup(AssetAnalyzer::settingsSignature(settings)).isEmpty());

        // Nothing left to regroup: the next start scans no folder.
        std::atomic<int> scans{0};
        AppController controller;
        controller.setPipelineProbe([&scans](const QString &step) {
            if (step == QLatin1String("scan-started"))
                ++scans;
        });
        controller.startAsyncBootstrap();
        QVERIFY(QTest::qWaitFor([&] { return controller.bootstrapApplied(); }, 20000));
        QTest::qWait(200);
        QVERIFY(waitSettled(controller));
        QCOMPARE(scans.load(), 0);
        QCOMPARE(controller.assetsModel()->rowCount(), 4);
    }

    // Older rules split a set whose name holds a map word into one asset per
    // map. Regrouped at the next start, the set is one asset again with the
    // favourite and every tag of its fragments (which keep theirs on their
    // own keys), and a set the user removed
    // fragment by fragment stays hidden, by its files.
    void startRegroupKeepsTheRowsOfSplitSets()
    {
        const QString plates = m_library.filePath(QStringLiteral("Plates"));
        const QStringList plate{"Plate/metal_plate_diff_1k.jpg", "Plate/metal_plate_nor_gl_1k.jpg",
                                "Plate/metal_plate_rough_1k.jpg"};
        const QStringList rusty{"Rusty/rusty_metal_02_diff_1k.jpg",
                                "Rusty/rusty_metal_02_rough_1k.jpg"};
        for (const QString &file : plate + rusty)
            QVERIFY(LibraryFixture::writeFile(plates + QLatin1Char('/') + file));
        {
            AppController controller;
            controller.addLibraryFolder(QUrl::fromLocalFile(plates));
            QVERIFY(waitSettled(controller));
            QCOMPARE(controller.assetsModel()->rowCount(), 2);
        }
        // As the older rules stored them (a key is its folder's path and the
        // asset's name).
        const QString plateKey = plates.toLower() + QStringLiteral("/plate|metal_plate");
        const QString rustyKey = plates.toLower() + QStringLiteral("/rusty|rusty_metal_02");
        const auto fragment = [](const QString &like, const char *name) {
            return like.section(QLatin1Char('|'), 0, 0) + QLatin1Char('|') + QLatin1String(name);
        };
        const QList<QPair<QString, QString>> fragments{
            {plate.at(0), fragment(plateKey, "plate_diff")},
            {plate.at(1), plateKey},
            {plate.at(2), fragment(plateKey, "plate_rough")},
            {rusty.at(0), fragment(rustyKey, "rusty_02_diff")},
            {rusty.at(1), fragment(rustyKey, "rusty_02_rough")}};
        {
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            QSqlQuery age(QSqlDatabase::database(database.connectionName(), false));
            QVERIFY(age.exec(QStringLiteral("DELETE FROM asset_files")));
            QVERIFY(age.exec(QStringLiteral("DELETE FROM assets")));
            for (const auto &[file, key] : fragments) {
                const QString path = plates + QLatin1Char('/') + file;
                age.prepare(QStringLiteral("INSERT INTO assets(folder_id,key,name,folder,preview,"
                                           "preview_alias,preview_source) SELECT folder_id,?,?,"
                                           "folder,'','','' FROM files WHERE path=?"));
                age.addBindValue(key);
                age.addBindValue(key.section(QLatin1Char('|'), 1).replace(QLatin1Char('_'), QLatin1Char(' ')));
                age.addBindValue(path);
                QVERIFY(age.exec());
                age.prepare(QStringLiteral("INSERT INTO asset_files SELECT (SELECT id FROM assets "
                                           "WHERE key=?),id FROM files WHERE path=?"));
                age.addBindValue(key);
                age.addBindValue(path);
                QVERIFY(age.exec());
                age.prepare(QStringLiteral("UPDATE files SET key=? WHERE path=?"));
                age.addBindValue(key);
                age.addBindValue(path);
                QVERIFY(age.exec());
            }
            QVERIFY(age.exec(QStringLiteral("UPDATE files SET settings_signature='older rules'")));
            QVERIFY(age.exec(QStringLiteral("DELETE FROM grouped_folders")));
            QVERIFY(database.setFavorite(fragments.at(0).second, true));
            QVERIFY(database.addUserTag(fragments.at(2).second, QStringLiteral("Worn")));
            QVERIFY(database.addUserTag(plateKey, QStringLiteral("Steel")));
            QVERIFY(database.removeAsset(fragments.at(3).second));
            QVERIFY(database.removeAsset(fragments.at(4).second));
        }

        {
            auto controller = startedAndSettled();
            QVERIFY(controller);
            QCOMPARE(controller->assetsModel()->rowCount(), 1);
        }
        const QStringList user = userRows();
        // The fragments' own rows stay on their keys as the user made them.
        QStringList marks = user.filter(QRegularExpression(QStringLiteral("^(favourite|tag)\\|")));
        marks.sort();
        QStringList expected{QStringLiteral("favourite|") + plateKey,
                             QStringLiteral("favourite|") + fragments.at(0).second,
                             QStringLiteral("tag|%1|Steel").arg(plateKey),
                             QStringLiteral("tag|%1|Worn").arg(plateKey),
                             QStringLiteral("tag|%1|Worn").arg(fragments.at(2).second)};
        expected.sort();
        QCOMPARE(marks, expected);
        // The removed fragments keep their files out by path: the set they
        // make now is not shown, and no removal goes to its key.
        QStringList excluded = user.filter(QRegularExpression(QStringLiteral("^excluded\\|")));
        excluded.sort();
        QStringList removedFragments{QStringLiteral("excluded|") + fragments.at(3).second,
                                     QStringLiteral("excluded|") + fragments.at(4).second};
        removedFragments.sort();
        QCOMPARE(excluded, removedFragments);
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        QCOMPARE(database.assets().size(), 1);
        QCOMPARE(database.assets().first().key, plateKey);
    }
};

QTEST_MAIN(TestInterruptedPipeline)
#include "tst_interruptedpipeline.moc"
