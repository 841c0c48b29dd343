#include "library/AssetAnalyzer.h"
#include "library/Database.h"
#include "library/LibrarySalvage.h"
#include "tests/library/support/UserRows.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A rescan that gives files another key than the one stored for them (rules
// that group otherwise, a mesh joining or leaving a folder of maps, a preview
// joining a set, a mesh renamed) keeps the user's rows: the favourite, the
// user's and the tagger's tags, classifications, AI state and a removal
// follow the files to the asset that holds them now; on a key no asset has,
// only what the user gave that key is left.
class TestRescanUserRows : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    Settings m_settings;

    QString lib(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? m_dir->filePath(QStringLiteral("Lib"))
                                  : m_dir->filePath(QStringLiteral("Lib/") + relative);
    }

    static QSqlDatabase raw(const Database &database) { return UserRows::raw(database); }
    static QStringList column(const Database &database, const QString &sql,
                              const QVariantList &values = {})
    {
        return UserRows::column(database, sql, values);
    }

    static bool run(const Database &database, const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(raw(database));
        query.prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!query.exec()) {
            qWarning() << sql << query.lastError();
            return false;
        }
        return true;
    }

    bool writeFile(const QString &relative) const
    {
        if (!QDir().mkpath(QFileInfo(lib(relative)).absolutePath()))
            return false;
        QFile out(lib(relative));
        return out.open(QIODevice::WriteOnly) && out.write(QByteArray(20000, 'x')) == 20000;
    }

    // Opens `database`, adds Lib as its library folder and scans it: the
    // folder's id, or 0 (with a warning) when any of that fails.
    qint64 scannedOnce(Database &database) const
    {
        QString error;
        if (!database.open(&error)) {
            qWarning() << "open:" << error;
            return 0;
        }
        const qint64 folder = database.addFolder(lib());
        QStringList messages;
        database.scan(folder, m_settings, &messages);
        if (folder <= 0 || !messages.isEmpty()) {
            qWarning() << "first scan:" << folder << messages;
            return 0;
        }
        return folder;
    }

    static QStringList filesOf(const Database &database, const QString &key)
    {
        return column(database,
                      QStringLiteral("SELECT f.path FROM assets a JOIN asset_files af ON "
                                     "af.asset_id=a.id JOIN files f ON f.id=af.file_id WHERE "
                                     "a.key=? ORDER BY f.path"),
                      {key});
    }

    // The rows on keys that name no asset, were not removed and are not
    // among the keys the user gave rows (`own`): left behind by a key that
    // changed, or by files a scan carried rows for that are gone.
    static QStringList orphans(const Database &database, const QStringList &own = {})
    {
        QStringList rows;
        QString unnamed = QStringLiteral(
            " WHERE asset_key NOT IN (SELECT key FROM assets) AND asset_key NOT IN (SELECT "
            "asset_key FROM asset_exclusions)");
        for (const QString &key : own)
            unnamed += QStringLiteral(" AND asset_key<>'%1'").arg(QString(key).replace(u'\'', QStringLiteral("''")));
        for (const QString &sql :
             {QStringLiteral("SELECT 'favourite '||asset_key FROM favorites"),
              QStringLiteral("SELECT 'tag '||asset_key FROM asset_tags"),
              QStringLiteral("SELECT 'class '||asset_key FROM asset_classifications"),
              QStringLiteral("SELECT 'ai state '||asset_key FROM ai_analysis_state")})
            rows.append(column(database, sql + unnamed));
        return rows;
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_settings = AssetAnalyzer::defaultSettings();
    }

    void cleanup() { m_dir.reset(); }

    // Edits after which the same files make an asset of another key. The
    // asset holding `probe` before the edit gets the user's rows (or is
    // removed); after the rescan, every asset holding one of its files that
    // is still there has them.
    void rowsFollowFilesToTheirNewKeys_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<int>("assetsHoldingItAfter");
        // Whether the assets holding its files after hold nothing else.
        QTest::addColumn<bool>("onlyItsFiles");
        QTest::addColumn<bool>("removed");
        struct Edit
        {
            const char *name;
            QStringList before;
            QStringList added;
            QStringList deleted;
            QString probe;
            int holding;
            bool onlyItsFiles;
        };
        const QList<Edit> edits{
            {"a folder of maps joins a mesh folder",
             {"Shelf/Textures/wood_albedo.png", "Shelf/Textures/wood_normal.png"},
             {"Shelf/shelf.fbx"}, {}, "Shelf/Textures/wood_albedo.png", 1, false},
            {"a folder of maps leaves a mesh folder",
             {"Shelf/shelf.fbx", "Shelf/Textures/wood_albedo.png",
              "Shelf/Textures/wood_normal.png"},
             {}, {"Shelf/shelf.fbx"}, "Shelf/Textures/wood_normal.png", 1, true},
            {"a mesh renamed: its maps follow the new name",
             {"Shelf/shelf.fbx", "Shelf/Textures/wood_albedo.png"},
             {"Shelf/cabinet.fbx"}, {"Shelf/shelf.fbx"}, "Shelf/Textures/wood_albedo.png", 1, false},
            {"a source layout forms",
             {"Chair/textures/chair_albedo.png", "Chair/textures/chair_normal.png"},
             {"Chair/source/chair.fbx"}, {}, "Chair/textures/chair_albedo.png", 1, false},
            {"a USD mesh takes in its layer folder",
             {"Car/0/paint_albedo.png", "Car/0/paint_normal.png"}, {"Car/car.usdc"}, {},
             "Car/0/paint_albedo.png", 1, false},
            {"one asset splits in two: a mesh folder loses its mesh",
             {"Kit/kit.fbx", "Kit/Textures/oak_albedo.png", "Kit/Textures/steel_albedo.png"},
             {}, {"Kit/kit.fbx"}, "Kit/Textures/oak_albedo.png", 2, true},
        };
        for (const Edit &edit : edits) {
            for (const bool removed : {false, true}) {
                QTest::newRow(qPrintable(QStringLiteral("%1%2").arg(
                    QLatin1String(edit.name),
                    removed ? QStringLiteral(", removed by the user") : QString())))
                    << edit.before << edit.added << edit.deleted << edit.probe << edit.holding
                    << edit.onlyItsFiles << removed;
            }
        }
    }

    void rowsFollowFilesToTheirNewKeys()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, added);
        QFETCH(QStringList, deleted);
        QFETCH(QString, probe);
        QFETCH(int, assetsHoldingItAfter);
        QFETCH(bool, onlyItsFiles);
        QFETCH(bool, removed);
        for (const QString &file : std::as_const(before))
            QVERIFY(writeFile(file));
        Database database(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        QString error;
        QVERIFY2(database.open(&error), qPrintable(error));
        const qint64 folder = database.addFolder(lib());
        QVERIFY(database.scan(folder, m_settings) > 0);
        const QString oldKey = UserRows::keyHolding(database, lib(probe));
        QVERIFY(!oldKey.isEmpty());
        const QStringList oldFiles = filesOf(database, oldKey);
        if (removed)
            QVERIFY(database.removeAsset(oldKey));
        else
            QVERIFY(UserRows::give(database, oldKey));

        for (const QString &file : std::as_const(added))
            QVERIFY(writeFile(file));
        for (const QString &file : std::as_const(deleted))
            QVERIFY(QFile::remove(lib(file)));
        QStringList messages;
        database.scan(folder, m_settings, &messages);
        QCOMPARE(messages, QStringList());

        // The files still there make assets of other keys now.
        QStringList newKeys;
        for (const QString &file : oldFiles) {
            if (!QFileInfo::exists(file))
                continue;
            const QString key = UserRows::keyHolding(database, file);
            if (removed && onlyItsFiles) {
                // Removed they stay, under whatever key they have now.
                QCOMPARE(key, QString());
                continue;
            }
            QVERIFY2(!key.isEmpty(), qPrintable(file));
            if (!newKeys.contains(key))
                newKeys.append(key);
        }
        QCOMPARE(orphans(database, {oldKey}), QStringList());
        if (removed && onlyItsFiles) {
            // The removal keeps its files out by path under the keys they
            // have now; it is not carried to those keys, which a set of
            // other files may take later.
            QCOMPARE(column(database, QStringLiteral("SELECT asset_key FROM asset_exclusions")),
                     QStringList{oldKey});
            QCOMPARE(UserRows::of(database, oldKey), QStringList{QStringLiteral("removed")});
            return;
        }
        if (removed) {
            // Its files are one part of an asset with others now, which is
            // not the user's removal; the removal stays on its own key.
            for (const QString &key : std::as_const(newKeys))
                QCOMPARE(UserRows::of(database, key), QStringList());
            QCOMPARE(UserRows::of(database, oldKey), QStringList{QStringLiteral("removed")});
            return;
        }
        QCOMPARE(newKeys.size(), assetsHoldingItAfter);
        QVERIFY2(!newKeys.contains(oldKey), qPrintable(oldKey));
        for (const QString &key : std::as_const(newKeys)) {
            QCOMPARE(UserRows::of(database, key), UserRows::every());
            QVERIFY(database.lastScanKeys().contains(key));
        }
        // The key the user gave them keeps the user's favourite and tags,
        // to apply again should an asset of that key come back.
        QCOMPARE(UserRows::of(database, oldKey),
                 (QStringList{QStringLiteral("favourite"), QStringLiteral("ai tag sky ai"),
                              QStringLiteral("user tag kept")}));
        QCOMPARE(orphans(database, {oldKey}), QStringList());
    }

    // A library grouped by older rules, which split a set whose name holds a
    // map word into one asset per map: regrouped, each set is one asset with
    // the favourite and the union of the tags of its fragments, and a set
    // every fragment of which the user removed stays removed, whether the
    // removal remembered its files or (an older version) did not.
    void olderRulesRegroupKeepsUserRows_data()
    {
        QTest::addColumn<bool>("removalRemembered");
        QTest::newRow("removal remembered with its files") << true;
        QTest::newRow("removal stored by a version that kept no files") << false;
    }

    void olderRulesRegroupKeepsUserRows()
    {
        QFETCH(bool, removalRemembered);
        const QStringList plate{"Plate/metal_plate_diff_1k.jpg", "Plate/metal_plate_nor_gl_1k.jpg",
                                "Plate/metal_plate_rough_1k.jpg", "Plate/metal_plate_ao_1k.jpg"};
        const QStringList rusty{"Rusty/rusty_metal_02_diff_1k.jpg",
                                "Rusty/rusty_metal_02_nor_gl_1k.jpg",
                                "Rusty/rusty_metal_02_rough_1k.jpg"};
        const QStringList bricks{"Bricks/red_bricks_diff_1k.jpg", "Bricks/red_bricks_rough_1k.jpg"};
        for (const QString &file : plate + rusty + bricks)
            QVERIFY(writeFile(file));
        Database database(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        QString error;
        QVERIFY2(database.open(&error), qPrintable(error));
        const qint64 folder = database.addFolder(lib());
        QCOMPARE(database.scan(folder, m_settings), 3);
        const QString plateKey = UserRows::keyHolding(database, lib(plate.first()));
        const QString rustyKey = UserRows::keyHolding(database, lib(rusty.first()));
        const QString bricksKey = UserRows::keyHolding(database, lib(bricks.first()));
        QVERIFY2(plateKey.endsWith(QLatin1String("plate|metal_plate")), qPrintable(plateKey));
        QVERIFY2(rustyKey.endsWith(QLatin1String("rusty|rusty_metal_02")), qPrintable(rustyKey));
        QCOMPARE(filesOf(database, plateKey).size(), 4);
        const auto key = [](const QString &like, const char *name) {
            return like.section(QLatin1Char('|'), 0, 0) + QLatin1Char('|') + QLatin1String(name);
        };

        // As the older rules stored them: one asset per fragment, each file
        // read under its fragment's key.
        const QString plateDiff = key(plateKey, "plate_diff");
        const QString plateRough = key(plateKey, "plate_rough");
        const QString plateAo = key(plateKey, "plate_ao");
        const QList<QPair<QString, QString>> fragments{
            {plate.at(0), plateDiff},
            {plate.at(1), plateKey},
            {plate.at(2), plateRough},
            {plate.at(3), plateAo},
            {rusty.at(0), key(rustyKey, "rusty_02_diff")},
            {rusty.at(1), key(rustyKey, "rusty_metal_02_nor")},
            {rusty.at(2), key(rustyKey, "rusty_02_rough")}};
        QVERIFY(run(database, QStringLiteral("DELETE FROM asset_files WHERE asset_id IN (SELECT id "
                                             "FROM assets WHERE key IN (?,?))"),
                    {plateKey, rustyKey}));
        QVERIFY(run(database, QStringLiteral("DELETE FROM assets WHERE key IN (?,?)"),
                    {plateKey, rustyKey}));
        for (const auto &[file, key] : fragments) {
            const QString folderPath = QFileInfo(lib(file)).absolutePath();
            QVERIFY(run(database,
                        QStringLiteral("INSERT INTO assets(folder_id,key,name,folder,preview,"
                                       "preview_alias,preview_source) VALUES(?,?,?,?,'','','')"),
                        {folder, key, key.section(QLatin1Char('|'), 1).replace(QLatin1Char('_'), QLatin1Char(' ')), folderPath}));
            QVERIFY(run(database,
                        QStringLiteral("INSERT INTO asset_files SELECT (SELECT id FROM assets "
                                       "WHERE key=?),id FROM files WHERE path=?"),
                        {key, lib(file)}));
            QVERIFY(run(database, QStringLiteral("UPDATE files SET key=? WHERE path=?"),
                        {key, lib(file)}));
        }
        QVERIFY(run(database, QStringLiteral("UPDATE files SET settings_signature='older rules'")));
        QVERIFY(run(database, QStringLiteral("DELETE FROM grouped_folders")));
        QCOMPARE(database.assets().size(), 8);

        QVERIFY(database.setFavorite(plateDiff, true));
        QVERIFY(database.addUserTag(plateRough, QStringLiteral("Worn")));
        QVERIFY(database.addUserTag(plateKey, QStringLiteral("Steel")));
        QVERIFY(database.addUserTag(plateAo, QStringLiteral("Steel")));
        QVERIFY(database.addUserTag(bricksKey, QStringLiteral("Red")));
        for (const auto &[file, key] : fragments) {
            if (file.startsWith(QLatin1String("Rusty/")))
                QVERIFY(database.removeAsset(key));
        }
        if (!removalRemembered)
            QVERIFY(run(database, QStringLiteral("DELETE FROM removed_asset_files")));

        QStringList messages;
        QCOMPARE(database.scan(folder, m_settings, &messages), 2);
        QCOMPARE(messages, QStringList());
        QCOMPARE(filesOf(database, plateKey).size(), 4);
        QCOMPARE(UserRows::of(database, plateKey),
                 (QStringList{QStringLiteral("favourite"), QStringLiteral("user tag steel"),
                              QStringLiteral("user tag worn")}));
        QCOMPARE(UserRows::of(database, bricksKey), QStringList{QStringLiteral("user tag red")});
        // The removed fragments' files stay out, by path: the set they make
        // now is not shown, and no removal goes to its key.
        QCOMPARE(filesOf(database, rustyKey), QStringList());
        for (const QString &file : rusty)
            QCOMPARE(UserRows::keyHolding(database, lib(file)), QString());
        QCOMPARE(UserRows::of(database, rustyKey), QStringList());
        // Each fragment's key keeps what the user gave it.
        QCOMPARE(orphans(database, {plateDiff, plateRough, plateAo}), QStringList());
        QCOMPARE(UserRows::of(database, plateDiff), QStringList{QStringLiteral("favourite")});
        QCOMPARE(UserRows::of(database, plateRough), QStringList{QStringLiteral("user tag worn")});
        QCOMPARE(UserRows::of(database, plateAo), QStringList{QStringLiteral("user tag steel")});
        // Settled: the next scan keeps it so.
        QCOMPARE(database.scan(folder, m_settings), 2);
        for (const QString &file : rusty)
            QCOMPARE(UserRows::keyHolding(database, lib(file)), QString());
    }

    // A removal is kept by the files it removed, whatever became of their
    // rows: a rewrite that held them back (a touch of one of them, a
    // regroup under older rules) or a folder taken in drops their rows, and
    // a later change of key (a mesh deleted, a naming rule that splits the
    // set) must not bring any of them back. The library folder starts as
    // Lib/Inner; "take in" adds Lib around it.
    void removalHoldsWhateverBecameOfItsRows_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("steps");
        const QStringList chair{"Chair/chair.fbx", "Chair/Textures/wood_normal.png"};
        const QStringList plate{"Plate/metal_plate_diff_1k.jpg", "Plate/metal_plate_nor_gl_1k.jpg",
                                "Plate/metal_plate_rough_1k.jpg"};
        QTest::newRow("a map touched, then its mesh deleted")
            << chair
            << QStringList{"touch:Chair/Textures/wood_normal.png", "delete:Chair/chair.fbx"};
        QTest::newRow("regrouped at a start, then a naming rule splits the set")
            << plate << QStringList{"older rules", "split rule"};
        QTest::newRow("taken into a folder around it, then a naming rule splits the set")
            << plate << QStringList{"take in", "split rule"};
        QTest::newRow("taken in, then its mesh deleted")
            << chair << QStringList{"take in", "delete:Chair/chair.fbx"};
        QTest::newRow("regrouped, then its mesh deleted")
            << chair << QStringList{"older rules", "delete:Chair/chair.fbx"};
    }

    void removalHoldsWhateverBecameOfItsRows()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, steps);
        const QString inner = lib(QStringLiteral("Inner"));
        for (const QString &file : std::as_const(files))
            QVERIFY(writeFile(QStringLiteral("Inner/") + file));
        Database database(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        QString error;
        QVERIFY2(database.open(&error), qPrintable(error));
        qint64 folder = database.addFolder(inner);
        QCOMPARE(database.scan(folder, m_settings), 1);
        const QString key = UserRows::keyHolding(database, inner + QLatin1Char('/') + files.first());
        QCOMPARE(filesOf(database, key).size(), files.size());
        QVERIFY(database.removeAsset(key));

        Settings settings = m_settings;
        qint64 clock = 1800000000;
        for (const QString &step : std::as_const(steps)) {
            const QString path = inner + QLatin1Char('/') + step.section(QLatin1Char(':'), 1);
            if (step.startsWith(QLatin1String("touch:"))) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(++clock),
                                         QFileDevice::FileModificationTime));
            } else if (step.startsWith(QLatin1String("delete:"))) {
                QVERIFY(QFile::remove(path));
            } else if (step == QLatin1String("older rules")) {
                // As a library stored under other rules is found at a start.
                QVERIFY(run(database,
                            QStringLiteral("UPDATE files SET settings_signature='older rules'")));
                QVERIFY(run(database, QStringLiteral("DELETE FROM grouped_folders")));
                QVERIFY(database.foldersToRegroup(AssetAnalyzer::settingsSignature(settings))
                            .contains(folder));
            } else if (step == QLatin1String("split rule")) {
                // "rough" no longer names roughness: the roughness map is a
                // set of its own.
                settings.channelAliases[QStringLiteral("roughness")].removeAll(
                    QStringLiteral("rough"));
            } else if (step == QLatin1String("take in")) {
                QStringList took;
                folder = database.addFolder(lib(), &error, &took);
                QVERIFY2(folder > 0, qPrintable(error));
                QCOMPARE(took, QStringList{inner});
            } else {
                QFAIL(qPrintable(step));
            }
            QStringList messages;
            database.scan(folder, settings, &messages);
            QCOMPARE(messages, QStringList());
            for (const QString &file : std::as_const(files)) {
                const QString removed = inner + QLatin1Char('/') + file;
                if (QFileInfo::exists(removed))
                    QVERIFY2(UserRows::keyHolding(database, removed).isEmpty(),
                             qPrintable(QStringLiteral("after %1: %2 shown in %3")
                                            .arg(step, file,
                                                 UserRows::keyHolding(database, removed))));
            }
            QCOMPARE(orphans(database), QStringList());
        }
    }

    // What a scan carried of the user's marks to the keys it derives for
    // the files: a removal is carried to no key, so once the removed files
    // are gone, a new set made under such a key (the same name read without
    // a map word, a folder's maps named anew) shows as a fresh scan shows
    // it, and none of its files counts as removed; a favourite and tags
    // carried are plain rows of their key, which such a set shows. The key
    // the user marked keeps the mark. Each step is edits ("delete:", "add:",
    // joined by ";") and a scan.
    void carriedMarksAfterTheirFiles_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QStringList>("steps");
        const QStringList ambient{"Download/MetalPlates006_1K-JPG_Color.jpg",
                                  "Download/MetalPlates006_1K-JPG_NormalGL.jpg",
                                  "Download/MetalPlates006_1K-JPG_Roughness.jpg",
                                  "Download/MetalPlates006_1K-JPG_Metalness.jpg",
                                  "Download/MetalPlates006.png",
                                  "Download/Bricks059_1K-JPG_Color.jpg"};
        const QString ambientMaps = QStringLiteral(
            "delete:Download/MetalPlates006_1K-JPG_Color.jpg;"
            "delete:Download/MetalPlates006_1K-JPG_NormalGL.jpg;"
            "delete:Download/MetalPlates006_1K-JPG_Roughness.jpg;"
            "delete:Download/MetalPlates006_1K-JPG_Metalness.jpg");
        const QString ambientPicture = QStringLiteral("delete:Download/MetalPlates006.png");
        const QString ambientNew = QStringLiteral(
            "add:Download/Plates006_1K-JPG_Color.jpg;add:Download/Plates006_1K-JPG_NormalGL.jpg;"
            "add:Download/Plates006_1K-JPG_Roughness.jpg;add:Download/Plates006.png");
        // A file the steps leave alone: a library folder found empty is
        // taken for a drive not connected.
        const QStringList chair{"Chair/chair.fbx", "Chair/Textures/wood_normal.png",
                                "Stone/stone.fbx"};
        const QString chairNew = QStringLiteral(
            "add:Chair/Textures/wood_albedo.png;add:Chair/Textures/wood_roughness.png");
        for (const bool remove : {true, false}) {
            const QString how = remove ? QStringLiteral("removed") : QStringLiteral("favourite");
            QTest::addRow("%s: ambientCG maps deleted, then the picture, then a new set",
                          qPrintable(how))
                << ambient << remove << QStringList{ambientMaps, ambientPicture, ambientNew};
            QTest::addRow("%s: chair mesh deleted, then its map, then new maps", qPrintable(how))
                << chair << remove
                << QStringList{"delete:Chair/chair.fbx", "delete:Chair/Textures/wood_normal.png",
                               chairNew};
        }
        QTest::addRow("removed: ambientCG maps deleted, then the picture and a new set at once")
            << ambient << true << QStringList{ambientMaps, ambientPicture + u';' + ambientNew};
        QTest::addRow("removed: chair deleted whole and new maps made at once")
            << chair << true
            << QStringList{"delete:Chair/chair.fbx;delete:Chair/Textures/wood_normal.png;"
                           + chairNew};
        QTest::addRow("removed: a map added to the removed set, then the removed files deleted")
            << chair << true
            << QStringList{"add:Chair/Textures/wood_roughness.png",
                           "delete:Chair/chair.fbx;delete:Chair/Textures/wood_normal.png"};
    }

    void carriedMarksAfterTheirFiles()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, remove);
        QFETCH(QStringList, steps);
        for (const QString &file : std::as_const(files))
            QVERIFY(writeFile(file));
        Database database(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        const qint64 folder = scannedOnce(database);
        QVERIFY(folder > 0);
        QStringList messages;
        const QString key = UserRows::keyHolding(database, lib(files.first()));
        QVERIFY(!key.isEmpty());
        // The last file stands beside the set the user marks.
        QCOMPARE(filesOf(database, key).size(), files.size() - 1);
        if (remove)
            QVERIFY(database.removeAsset(key));
        else
            QVERIFY(UserRows::give(database, key));
        QStringList added;
        for (const QString &step : std::as_const(steps)) {
            for (const QString &edit : step.split(u';')) {
                const QString relative = edit.section(u':', 1);
                if (edit.startsWith(QLatin1String("delete:"))) {
                    QVERIFY(QFile::remove(lib(relative)));
                } else {
                    QVERIFY(writeFile(relative));
                    added.append(lib(relative));
                }
            }
            database.scan(folder, m_settings, &messages);
            QCOMPARE(messages, QStringList());
            // What the user removed stays hidden while it is there.
            if (remove) {
                for (const QString &file : std::as_const(files)) {
                    if (QFileInfo::exists(lib(file)) && file != files.constLast())
                        QVERIFY2(UserRows::keyHolding(database, lib(file)).isEmpty(),
                                 qPrintable(step + QStringLiteral(": shown: ") + file));
                }
            }
        }
        // The files made after the user's mark are shown, under the keys a
        // fresh scan gives them, with none of the user's rows.
        Database fresh(m_dir->filePath(QStringLiteral("fresh.sqlite3")));
        QVERIFY(scannedOnce(fresh) > 0);
        const QString every = QStringLiteral(
            "SELECT a.key||' '||f.path FROM assets a JOIN asset_files af ON af.asset_id=a.id "
            "JOIN files f ON f.id=af.file_id ORDER BY 1");
        QCOMPARE(column(database, every), column(fresh, every));
        // A favourite and tags carried to a key are plain rows of it: a set
        // made later under that key shows them, as under the user's own.
        const QStringList marks{"favourite", "ai tag sky ai", "user tag kept"};
        for (const QString &file : std::as_const(added)) {
            const QString holder = UserRows::keyHolding(database, file);
            QVERIFY2(!holder.isEmpty(), qPrintable(file + QStringLiteral(" is not shown")));
            QCOMPARE(UserRows::of(database, holder), remove ? QStringList() : marks);
            QCOMPARE(column(database,
                            QStringLiteral("SELECT asset_key FROM removed_asset_files WHERE "
                                           "path=?"),
                            {file}),
                     QStringList());
        }
        // No removal went to another key; the key the user marked keeps the
        // mark.
        QCOMPARE(column(database, QStringLiteral("SELECT asset_key FROM asset_exclusions")),
                 remove ? QStringList{key} : QStringList());
        QCOMPARE(UserRows::of(database, key), remove ? QStringList{"removed"} : marks);
    }

    // What the user did on the key of the asset they saw (a favourite and a
    // tag on "wood", a removal of "elm") stays on that key, whatever files
    // are away at a scan: it applies again when an asset of that key is
    // written, and the removed set stays hidden. The same answer whether a
    // rescan ran between the edits or not. Each step is edits ("out:" a
    // folder moved out of the library, "back:" moved back, "delete:" a
    // folder's files deleted, "again:" written again as they were,
    // "convert:" every map saved in the other format, "new:" a different
    // material of the same name, "rename:from>to"), joined by ";", then a
    // scan.
    void userRowsKeepToTheirKey_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("woodFile"); // a file of the starred set after the steps
        QTest::newRow("moved out, a rescan, moved back")
            << QStringList{"out:Wood;out:Elm", "back:Wood;back:Elm"}
            << "Wood/wood_albedo.png";
        QTest::newRow("deleted, a rescan, downloaded again")
            << QStringList{"delete:Wood;delete:Elm", "again:Wood;again:Elm"}
            << "Wood/wood_albedo.png";
        QTest::newRow("every map converted")
            << QStringList{"convert:Wood;convert:Elm"} << "Wood/wood_albedo.jpg";
        QTest::newRow("every map converted, one folder at a time")
            << QStringList{"convert:Elm", "convert:Wood"} << "Wood/wood_albedo.jpg";
        QTest::newRow("a case-only rename")
            << QStringList{"rename:Elm/Elm_Diff_2k.jpg>Elm/elm_diff_2k.jpg;"
                           "rename:Elm/Elm_Nor_2k.jpg>Elm/elm_nor_2k.jpg;"
                           "rename:Wood/wood_albedo.png>Wood/Wood_Albedo.png"}
            << "Wood/Wood_Albedo.png";
        QTest::newRow("a new material of the same name, no rescan between")
            << QStringList{"delete:Wood;new:Wood"} << "Wood/wood_basecolor.png";
        QTest::newRow("a new material of the same name, a rescan between")
            << QStringList{"delete:Wood", "new:Wood"} << "Wood/wood_basecolor.png";
    }

    void userRowsKeepToTheirKey()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, woodFile);
        const QHash<QString, QStringList> sets{
            {"Wood", {"wood_albedo.png", "wood_normal.png"}},
            {"Elm", {"Elm_Diff_2k.jpg", "Elm_Nor_2k.jpg"}}};
        // Left alone: a library folder found empty is taken for a drive
        // not connected.
        QVERIFY(writeFile(QStringLiteral("Stone/stone.fbx")));
        for (auto it = sets.cbegin(); it != sets.cend(); ++it) {
            for (const QString &name : *it)
                QVERIFY(writeFile(it.key() + u'/' + name));
        }
        Database database(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        const qint64 folder = scannedOnce(database);
        QVERIFY(folder > 0);
        const QString wood = UserRows::keyHolding(database, lib(QStringLiteral("Wood/wood_albedo.png")));
        const QString elm = UserRows::keyHolding(database, lib(QStringLiteral("Elm/Elm_Diff_2k.jpg")));
        QVERIFY(!wood.isEmpty() && !elm.isEmpty());
        QVERIFY(database.setFavorite(wood, true));
        QVERIFY(database.addUserTag(wood, QStringLiteral("Wood")));
        QVERIFY(database.removeAsset(elm));

        const QString aside = m_dir->filePath(QStringLiteral("aside"));
        QVERIFY(QDir().mkpath(aside));
        for (const QString &step : std::as_const(steps)) {
            for (const QString &edit : step.split(u';')) {
                const QString what = edit.section(u':', 0, 0);
                const QString arg = edit.section(u':', 1);
                if (what == QLatin1String("out")) {
                    QVERIFY(QDir().rename(lib(arg), aside + u'/' + arg));
                } else if (what == QLatin1String("back")) {
                    QVERIFY(QDir().rename(aside + u'/' + arg, lib(arg)));
                } else if (what == QLatin1String("delete")) {
                    QVERIFY(QDir(lib(arg)).removeRecursively());
                } else if (what == QLatin1String("again")) {
                    for (const QString &name : sets.value(arg))
                        QVERIFY(writeFile(arg + u'/' + name));
                } else if (what == QLatin1String("convert")) {
                    for (const QString &name : sets.value(arg)) {
                        const QFileInfo info(name);
                        const QString other = info.suffix() == QLatin1String("png")
                            ? QStringLiteral("jpg")
                            : QStringLiteral("png");
                        QVERIFY(QFile::remove(lib(arg + u'/' + name)));
                        QVERIFY(writeFile(arg + u'/' + info.completeBaseName() + u'.' + other));
                    }
                } else if (what == QLatin1String("new")) {
                    for (const char *name : {"wood_basecolor.png", "wood_roughness.png",
                                             "wood_height.png"})
                        QVERIFY(writeFile(arg + u'/' + QLatin1String(name)));
                } else if (what == QLatin1String("rename")) {
                    QVERIFY(QDir().rename(lib(arg.section(u'>', 0, 0)),
                                          lib(arg.section(u'>', 1))));
                } else {
                    QFAIL(qPrintable(edit));
                }
            }
            QStringList messages;
            database.scan(folder, m_settings, &messages);
            QCOMPARE(messages, QStringList());
        }

        // The starred set is shown under its key with the user's star and
        // tag; the removed one is hidden, its removal kept.
        QCOMPARE(UserRows::keyHolding(database, lib(woodFile)), wood);
        QCOMPARE(UserRows::of(database, wood),
                 (QStringList{QStringLiteral("favourite"), QStringLiteral("user tag wood")}));
        const QStringList elmFiles = QDir(lib(QStringLiteral("Elm"))).entryList(QDir::Files);
        QVERIFY(!elmFiles.isEmpty());
        for (const QString &name : elmFiles)
            QVERIFY2(UserRows::keyHolding(database, lib(QStringLiteral("Elm/") + name)).isEmpty(),
                     qPrintable(name + QStringLiteral(" is shown")));
        QCOMPARE(UserRows::of(database, elm), QStringList{QStringLiteral("removed")});
        QCOMPARE(column(database, QStringLiteral("SELECT 1 FROM assets WHERE key=?"), {elm}),
                 QStringList());
        QCOMPARE(orphans(database, {wood}), QStringList());
    }

    // The same everyday moves on keys a scan derived for the user's files
    // (a mesh renamed, or deleted from a removed set; a naming rule changed;
    // this version's regroup of
    // numbered meshes an earlier version merged): the favourite and tag
    // carried to each new key stay on it, the removed files stay hidden, and
    // no removal goes to another key. Each step is edits ("out:", "back:",
    // "delete:", "again:" as in userRowsKeepToTheirKey), joined by ";", then
    // a scan.
    void carriedRowsKeepToTheirKey_data()
    {
        QTest::addColumn<QString>("carry");
        QTest::addColumn<QStringList>("steps");
        const QList<QPair<const char *, QStringList>> moves{
            {"moved out, a rescan, moved back", {"out:Starred;out:Removed", "back:Starred;back:Removed"}},
            {"deleted, a rescan, extracted again",
             {"delete:Starred;delete:Removed", "again:Starred;again:Removed"}},
            {"deleted and extracted again, no rescan between",
             {"delete:Starred;delete:Removed;again:Starred;again:Removed"}},
        };
        for (const char *carry : {"mesh renamed", "rules changed", "one-time regroup"}) {
            for (const auto &[name, steps] : moves)
                QTest::addRow("%s: %s", carry, name) << QString::fromLatin1(carry) << steps;
        }
    }

    void carriedRowsKeepToTheirKey()
    {
        QFETCH(QString, carry);
        QFETCH(QStringList, steps);
        // Left alone: a library folder found empty is taken for a drive not
        // connected.
        QVERIFY(writeFile(QStringLiteral("Stone/stone.fbx")));
        QStringList starred;
        QStringList removed;
        if (carry == QLatin1String("mesh renamed")) {
            // A renamed file counts as a new one, which a removal does not
            // hide: the removed set loses its mesh instead.
            starred = {"Starred/seat.fbx", "Starred/Textures/oak_albedo.png"};
            removed = {"Removed/bench.fbx", "Removed/Textures/pine_albedo.png",
                       "Removed/Textures/pine_normal.png"};
        } else if (carry == QLatin1String("rules changed")) {
            starred = {"Starred/metal_plate_diff_1k.jpg", "Starred/metal_plate_rough_1k.jpg"};
            removed = {"Removed/rusty_metal_diff_1k.jpg", "Removed/rusty_metal_rough_1k.jpg"};
        } else {
            starred = {"Starred/rock_1001.obj", "Starred/rock_1002.obj"};
            removed = {"Removed/crate_1001.obj", "Removed/crate_1002.obj"};
        }
        for (const QString &file : starred + removed)
            QVERIFY(writeFile(file));
        Database database(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        const qint64 folder = scannedOnce(database);
        QVERIFY(folder > 0);
        QString starredKey = UserRows::keyHolding(database, lib(starred.first()));
        QString removedKey = UserRows::keyHolding(database, lib(removed.first()));
        QVERIFY(!starredKey.isEmpty() && !removedKey.isEmpty());
        if (carry == QLatin1String("one-time regroup")) {
            // As an earlier version stored them: numbered meshes merged into
            // one asset, its files read under that key.
            for (QString *key : {&starredKey, &removedKey}) {
                const QStringList &files = key == &starredKey ? starred : removed;
                const QString merged = key->section(u'_', 0, -2);
                QVERIFY(run(database,
                            QStringLiteral("DELETE FROM asset_files WHERE file_id IN (SELECT id "
                                           "FROM files WHERE folder=?)"),
                            {QFileInfo(lib(files.first())).absolutePath()}));
                QVERIFY(run(database, QStringLiteral("DELETE FROM assets WHERE folder=?"),
                            {QFileInfo(lib(files.first())).absolutePath()}));
                QVERIFY(run(database,
                            QStringLiteral("INSERT INTO assets(folder_id,key,name,folder,preview,"
                                           "preview_alias,preview_source) VALUES(?,?,?,?,'','',"
                                           "'')"),
                            {folder, merged, merged.section(u'|', 1),
                             QFileInfo(lib(files.first())).absolutePath()}));
                for (const QString &file : files) {
                    QVERIFY(run(database,
                                QStringLiteral("INSERT INTO asset_files SELECT (SELECT id FROM "
                                               "assets WHERE key=?),id FROM files WHERE path=?"),
                                {merged, lib(file)}));
                    QVERIFY(run(database, QStringLiteral("UPDATE files SET key=? WHERE path=?"),
                                {merged, lib(file)}));
                }
                *key = merged;
            }
            QCOMPARE(filesOf(database, starredKey).size(), 2);
        }
        QVERIFY(database.setFavorite(starredKey, true));
        QVERIFY(database.addUserTag(starredKey, QStringLiteral("Mine")));
        QVERIFY(database.removeAsset(removedKey));

        // The carry: the files take other keys, which get the rows.
        Settings settings = m_settings;
        if (carry == QLatin1String("mesh renamed")) {
            QVERIFY(QDir().rename(lib(starred.first()), lib(QStringLiteral("Starred/armchair.fbx"))));
            QVERIFY(QFile::remove(lib(removed.first())));
            starred.first() = QStringLiteral("Starred/armchair.fbx");
            removed.removeFirst();
        } else if (carry == QLatin1String("rules changed")) {
            // "rough" no longer names roughness: the map is a set of its own.
            settings.channelAliases[QStringLiteral("roughness")].removeAll(QStringLiteral("rough"));
        } else {
            QVERIFY(run(database, QStringLiteral("UPDATE files SET settings_signature='older'")));
            QVERIFY(run(database, QStringLiteral("DELETE FROM grouped_folders")));
        }
        QStringList messages;
        database.scan(folder, settings, &messages);
        QCOMPARE(messages, QStringList());
        const QStringList marks{QStringLiteral("favourite"), QStringLiteral("user tag mine")};
        QStringList carriedTo;
        for (const QString &file : std::as_const(starred)) {
            const QString key = UserRows::keyHolding(database, lib(file));
            QVERIFY2(!key.isEmpty(), qPrintable(file));
            QCOMPARE(UserRows::of(database, key), marks);
            if (key != starredKey && !carriedTo.contains(key))
                carriedTo.append(key);
        }
        QVERIFY2(!carriedTo.isEmpty(), "no key was derived");
        for (const QString &file : std::as_const(removed))
            QVERIFY2(UserRows::keyHolding(database, lib(file)).isEmpty(), qPrintable(file));

        const QString aside = m_dir->filePath(QStringLiteral("aside"));
        QVERIFY(QDir().mkpath(aside));
        const QHash<QString, QStringList> sets{{QStringLiteral("Starred"), starred},
                                               {QStringLiteral("Removed"), removed}};
        for (const QString &step : std::as_const(steps)) {
            for (const QString &edit : step.split(u';')) {
                const QString what = edit.section(u':', 0, 0);
                const QString arg = edit.section(u':', 1);
                if (what == QLatin1String("out"))
                    QVERIFY(QDir().rename(lib(arg), aside + u'/' + arg));
                else if (what == QLatin1String("back"))
                    QVERIFY(QDir().rename(aside + u'/' + arg, lib(arg)));
                else if (what == QLatin1String("delete"))
                    QVERIFY(QDir(lib(arg)).removeRecursively());
                else if (what == QLatin1String("again")) {
                    for (const QString &file : sets.value(arg))
                        QVERIFY(writeFile(file));
                } else
                    QFAIL(qPrintable(edit));
            }
            database.scan(folder, settings, &messages);
            QCOMPARE(messages, QStringList());
        }

        // Every starred file is shown under a key with the user's star and
        // tag, each key the rows were carried to among them; the removed
        // files stay hidden, the removal on the user's key alone.
        for (const QString &file : std::as_const(starred)) {
            const QString key = UserRows::keyHolding(database, lib(file));
            QVERIFY2(!key.isEmpty(), qPrintable(file + QStringLiteral(" is not shown")));
            QCOMPARE(UserRows::of(database, key), marks);
            carriedTo.removeAll(key);
        }
        QCOMPARE(carriedTo, QStringList());
        for (const QString &file : std::as_const(removed))
            QVERIFY2(UserRows::keyHolding(database, lib(file)).isEmpty(),
                     qPrintable(file + QStringLiteral(" is shown")));
        QCOMPARE(column(database, QStringLiteral("SELECT asset_key FROM asset_exclusions")),
                 QStringList{removedKey});
    }

    // A removed set's folder away: the record keeps its files, the folder
    // is regrouped once (a rescan after it writes nothing), and back, the
    // files are hidden again, at once.
    void removedFilesAwayAreKeptAndRegroupedOnce()
    {
        QVERIFY(writeFile(QStringLiteral("Stone/stone.fbx")));
        for (const char *file : {"Elm/Textures/elm_diff.png", "Elm/Textures/elm_nor.png",
                                 "Elm/elm.fbx"})
            QVERIFY(writeFile(QLatin1String(file)));
        Database database(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        const qint64 folder = scannedOnce(database);
        QVERIFY(folder > 0);
        const QString elm = UserRows::keyHolding(database, lib(QStringLiteral("Elm/elm.fbx")));
        QVERIFY(database.removeAsset(elm));
        const QString records =
            QStringLiteral("SELECT path||' '||absent FROM removed_asset_files WHERE path<>'' "
                           "ORDER BY 1");
        const QString aside = m_dir->filePath(QStringLiteral("Elm"));
        QStringList messages;
        const auto scan = [&] {
            database.scan(folder, m_settings, &messages);
            return messages.isEmpty();
        };
        QVERIFY(QDir().rename(lib(QStringLiteral("Elm")), aside));
        QVERIFY(scan());
        const QStringList away{lib(QStringLiteral("Elm/Textures/elm_diff.png")) + " 1",
                               lib(QStringLiteral("Elm/Textures/elm_nor.png")) + " 1",
                               lib(QStringLiteral("Elm/elm.fbx")) + " 1"};
        QStringList sorted = away;
        sorted.sort();
        QCOMPARE(column(database, records), sorted);
        QVERIFY(scan());
        QCOMPARE(database.lastScanKeys(), QStringList());
        QCOMPARE(column(database, records), sorted);
        // Back without its mesh: the maps take a key of their own, and stay
        // hidden.
        QVERIFY(QFile::remove(aside + QStringLiteral("/elm.fbx")));
        QVERIFY(QDir().rename(aside, lib(QStringLiteral("Elm"))));
        QVERIFY(scan());
        for (const char *file : {"Elm/Textures/elm_diff.png", "Elm/Textures/elm_nor.png"})
            QCOMPARE(UserRows::keyHolding(database, lib(QLatin1String(file))), QString());
        sorted.replaceInStrings(QStringLiteral(".png 1"), QStringLiteral(".png 0"));
        QCOMPARE(column(database, records), sorted);
        QCOMPARE(column(database, QStringLiteral("SELECT asset_key FROM asset_exclusions")),
                 QStringList{elm});
    }

    // A favourite and tag hidden by a removal (the user starred "sun", a
    // mesh took its picture into "board", which the user removed, and the
    // mesh went) carry nothing: a set the picture joins later beside a new
    // mesh is shown unmarked, and the user's rows stay on "sun".
    void marksHiddenByARemovalStayOnTheirKey()
    {
        // Left alone: a library folder found empty is taken for a drive not
        // connected.
        QVERIFY(writeFile(QStringLiteral("Stone/stone.fbx")));
        QVERIFY(writeFile(QStringLiteral("Shelf/sun.png")));
        Database database(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        const qint64 folder = scannedOnce(database);
        QVERIFY(folder > 0);
        const QString picture = lib(QStringLiteral("Shelf/sun.png"));
        const QString sun = UserRows::keyHolding(database, picture);
        QVERIFY(!sun.isEmpty());
        QVERIFY(database.setFavorite(sun, true));
        QVERIFY(database.addUserTag(sun, QStringLiteral("Sun")));
        QStringList messages;
        const auto rescanAfter = [&](const QString &edit, const QString &relative) {
            if (edit == QLatin1String("add"))
                QVERIFY(writeFile(relative));
            else
                QVERIFY(QFile::remove(lib(relative)));
            database.scan(folder, m_settings, &messages);
            QCOMPARE(messages, QStringList());
        };
        rescanAfter(QStringLiteral("add"), QStringLiteral("Shelf/board.fbx"));
        const QString board = UserRows::keyHolding(database, picture);
        QVERIFY(!board.isEmpty() && board != sun);
        QVERIFY(database.removeAsset(board));
        rescanAfter(QStringLiteral("delete"), QStringLiteral("Shelf/board.fbx"));
        QCOMPARE(UserRows::keyHolding(database, picture), QString());
        rescanAfter(QStringLiteral("add"), QStringLiteral("Shelf/table.fbx"));
        const QString table = UserRows::keyHolding(database, lib(QStringLiteral("Shelf/table.fbx")));
        QVERIFY(!table.isEmpty() && table != sun && table != board);
        QCOMPARE(UserRows::of(database, table), QStringList());
        QCOMPARE(column(database, QStringLiteral("SELECT asset_key FROM favorites")),
                 QStringList{sun});
        QCOMPARE(column(database,
                        QStringLiteral("SELECT t.normalized_name FROM asset_tags a JOIN tags t ON "
                                       "t.id=a.tag_id WHERE a.asset_key=? AND a.source='user'"),
                        {sun}),
                 QStringList{QStringLiteral("sun")});
    }

    // A restore carries the favourite and tag made since the copy, and its
    // scan keeps them, whatever else lies in the folder the set came to (a
    // small loose file there once decided it).
    void restoreKeepsWhatItCarried_data()
    {
        QTest::addColumn<bool>("looseFile");
        QTest::newRow("a small loose file beside the new set") << true;
        QTest::newRow("no loose file") << false;
    }

    void restoreKeepsWhatItCarried()
    {
        QFETCH(bool, looseFile);
        QVERIFY(writeFile(QStringLiteral("Stone/stone.fbx")));
        if (looseFile) {
            QVERIFY(QDir().mkpath(lib(QStringLiteral("New"))));
            QFile small(lib(QStringLiteral("New/readme.png")));
            QVERIFY(small.open(QIODevice::WriteOnly));
            QCOMPARE(small.write(QByteArray(100, 'x')), 100);
        }
        const QString libraryPath = m_dir->filePath(QStringLiteral("kolvex.sqlite3"));
        const QString copyPath = m_dir->filePath(QStringLiteral("kolvex.sqlite3.backup"));
        QString key;
        {
            Database database(libraryPath);
            const qint64 folder = scannedOnce(database);
            QVERIFY(folder > 0);
            // The daily copy, before the set came.
            QVERIFY(run(database, QStringLiteral("VACUUM INTO '%1'").arg(copyPath)));
            for (const char *name : {"New/plank_albedo.png", "New/plank_normal.png"})
                QVERIFY(writeFile(QLatin1String(name)));
            QStringList messages;
            database.scan(folder, m_settings, &messages);
            QCOMPARE(messages, QStringList());
            key = UserRows::keyHolding(database, lib(QStringLiteral("New/plank_albedo.png")));
            QVERIFY(!key.isEmpty());
            QVERIFY(database.setFavorite(key, true));
            QVERIFY(database.addUserTag(key, QStringLiteral("Mine")));
        }
        // The copy put back, with what the library held carried into it.
        LibrarySalvage::Carried carried;
        QString error;
        QVERIFY2(LibrarySalvage::carryOver(libraryPath, copyPath, &carried, &error),
                 qPrintable(error));
        QCOMPARE(carried.favourites, 1);
        QCOMPARE(carried.userTags, 1);
        Database restored(copyPath);
        QVERIFY2(restored.open(&error), qPrintable(error));
        const auto folders = restored.folders();
        QCOMPARE(folders.size(), 1);
        QStringList messages;
        restored.scan(folders.first().first, m_settings, &messages);
        QCOMPARE(messages, QStringList());
        QCOMPARE(UserRows::keyHolding(restored, lib(QStringLiteral("New/plank_albedo.png"))), key);
        QCOMPARE(UserRows::of(restored, key),
                 (QStringList{QStringLiteral("favourite"), QStringLiteral("user tag mine")}));
    }

    // A favourite and tags the user gave a key stay on it whatever its
    // files do: a set made later under the key takes them, whichever files
    // it holds. Each edit is "delete:", "grow:" (a file large enough to make
    // an asset) or "shrink:" (one too small to).
    void marksKeepToTheirKey_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("holds");
        const QStringList set{"grow:Sky/sky_basecolor.png", "grow:Sky/sky_roughness.png",
                              "grow:Stone/stone_basecolor.png"};
        // A folder named like the set's in another case: its small map has
        // the set's key.
        QTest::newRow("a map named like the set in a case twin, grown after the set went")
            << (set + QStringList{"shrink:sky/sky_ao.png"})
            << QStringList{"delete:Sky/sky_basecolor.png;delete:Sky/sky_roughness.png",
                           "grow:sky/sky_ao.png"}
            << "sky/sky_ao.png";
        QTest::newRow("the set's maps shrunk, then deleted, then a new map")
            << set
            << QStringList{"shrink:Sky/sky_basecolor.png;shrink:Sky/sky_roughness.png",
                           "delete:Sky/sky_basecolor.png;delete:Sky/sky_roughness.png",
                           "grow:Sky/sky_normal.png"}
            << "Sky/sky_normal.png";
        QTest::newRow("the set's maps shrunk, then a new map joins them")
            << set
            << QStringList{"shrink:Sky/sky_basecolor.png;shrink:Sky/sky_roughness.png",
                           "grow:Sky/sky_normal.png"}
            << "Sky/sky_basecolor.png";
        QTest::newRow("the set's maps shrunk and one grown again")
            << set
            << QStringList{"shrink:Sky/sky_basecolor.png;shrink:Sky/sky_roughness.png",
                           "grow:Sky/sky_basecolor.png"}
            << "Sky/sky_basecolor.png";
        QTest::newRow("shrunk, one grown again beside a new map")
            << set
            << QStringList{"shrink:Sky/sky_basecolor.png;shrink:Sky/sky_roughness.png",
                           "grow:Sky/sky_normal.png;grow:Sky/sky_roughness.png"}
            << "Sky/sky_roughness.png";
    }

    void marksKeepToTheirKey()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, steps);
        QFETCH(QString, holds);
        const auto edit = [this](const QString &what) {
            const QString relative = what.section(u':', 1);
            if (what.startsWith(QLatin1String("delete:")))
                return QFile::remove(lib(relative));
            QFile out(lib(relative));
            const int size = what.startsWith(QLatin1String("grow:")) ? 20000 : 100;
            return QDir().mkpath(QFileInfo(lib(relative)).absolutePath())
                && out.open(QIODevice::WriteOnly) && out.write(QByteArray(size, 'x')) == size;
        };
        for (const QString &file : std::as_const(files))
            QVERIFY(edit(file));
        Database database(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        const qint64 folder = scannedOnce(database);
        QVERIFY(folder > 0);
        QStringList messages;
        const QString key = UserRows::keyHolding(database, lib(QStringLiteral("Sky/sky_basecolor.png")));
        QVERIFY(!key.isEmpty());
        QVERIFY(UserRows::give(database, key));
        for (const QString &step : std::as_const(steps)) {
            for (const QString &what : step.split(u';'))
                QVERIFY2(edit(what), qPrintable(what));
            database.scan(folder, m_settings, &messages);
            QCOMPARE(messages, QStringList());
        }
        // The set made last has the key the user marked, and the marks
        // (what was derived for the asset that went is derived again).
        QCOMPARE(UserRows::keyHolding(database, lib(holds)), key);
        QCOMPARE(UserRows::of(database, key),
                 (QStringList{QStringLiteral("favourite"), QStringLiteral("ai tag sky ai"),
                              QStringLiteral("user tag kept")}));
        QCOMPARE(orphans(database), QStringList());
    }
};

QTEST_MAIN(TestRescanUserRows)
#include "tst_rescanuserrows.moc"
