#include "library/AssetAnalyzer.h"
#include "library/Database.h"
#include "tests/library/support/UserRows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A library folder taken into a folder around it: whatever key its assets
// get from the outer folder's scan, the user's rows (favourite, tags of the
// user and the tagger, classifications, AI state, a removal) follow their
// files there, whether the folder was taken in when the user added the outer
// one, found nested at start (an earlier version let it be), or carried in
// by a restore without any rows of its own.
class TestFolderTakeIn : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    Settings m_settings;

    QString top(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? m_dir->filePath(QStringLiteral("Top"))
                                  : m_dir->filePath(QStringLiteral("Top/") + relative);
    }

    static QSqlDatabase raw(const Database &database) { return UserRows::raw(database); }
    static QStringList column(const Database &database, const QString &sql,
                              const QVariantList &values = {})
    {
        return UserRows::column(database, sql, values);
    }

    static int count(const Database &database, const QString &sql, const QVariantList &values)
    {
        return column(database, sql, values).value(0).toInt();
    }

    // The key a scan of `folder` alone gives the asset holding `file`.
    QString keyAlone(const QString &folder, const QString &file)
    {
        const QString path = m_dir->filePath(QStringLiteral("alone.sqlite3"));
        QString key;
        {
            Database alone(path);
            if (!alone.open())
                return QStringLiteral("not opened");
            const qint64 id = alone.addFolder(folder);
            alone.scan(id, m_settings);
            key = UserRows::keyHolding(alone, file);
        }
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        return key;
    }

    static qint64 insertFolder(const Database &database, const QString &path)
    {
        QSqlQuery query(raw(database));
        query.prepare(QStringLiteral("INSERT INTO folders(path,created,managed) VALUES(?,'',0)"));
        query.addBindValue(path);
        return query.exec() ? query.lastInsertId().toLongLong() : 0;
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

    // Every layout whose keys hang on the library folder, and one whose do
    // not, each taken in the three ways.
    void usersRowsFollowTheirFiles_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("inner");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("keyChanges");
        QTest::addColumn<bool>("partOfAnother"); // the files join an asset with others
        QTest::addColumn<QString>("way");
        struct Layout
        {
            const char *name;
            QStringList files;
            QString inner;
            QString probe;
            bool removed;
            bool keyChanges;
            bool partOfAnother = false;
        };
        const QList<Layout> layouts{
            {"an HDRI family named by the library folder",
             {"HDRIs/sky_4k.hdr", "HDRIs/sky_preview.jpg", "HDRIs/2k/sky_2k.exr"},
             "HDRIs", "HDRIs/sky_4k.hdr", false, true},
            {"an HDRI family the library folder's walk stopped below",
             {"Outdoor HDRI/pack/sun_2k.hdr", "Outdoor HDRI/pack/sun_4k.hdr"},
             "Outdoor HDRI/pack", "Outdoor HDRI/pack/sun_2k.hdr", false, true},
            {"a source layout right below the library folder: its maps",
             {"Chair/source/chair.fbx", "Chair/textures/chair_albedo.png"},
             "Chair", "Chair/textures/chair_albedo.png", false, true, true},
            {"a source layout right below the library folder: its mesh",
             {"Chair/source/chair.fbx", "Chair/textures/chair_albedo.png"},
             "Chair", "Chair/source/chair.fbx", false, false},
            {"maps that fold into a mesh above the library folder",
             {"Crate/crate.fbx", "Crate/Textures/crate_albedo.png", "Crate/Textures/crate_normal.png"},
             "Crate/Textures", "Crate/Textures/crate_albedo.png", false, true, true},
            {"a USD layer folder as the library folder",
             {"Car/car.usdc", "Car/0/paint_albedo.png"}, "Car/0", "Car/0/paint_albedo.png",
             false, true, true},
            {"a texture set whose key stays",
             {"Wood/wood_albedo.png", "Wood/wood_normal.png"}, "Wood", "Wood/wood_albedo.png",
             false, false},
            {"a removed HDRI family named by the library folder",
             {"HDRIs/sky_4k.hdr", "HDRIs/sky_preview.jpg", "Moon HDRI/moon_2k.hdr"},
             "HDRIs", "HDRIs/sky_4k.hdr", true, true},
            {"a removed HDRI family the walk stopped below",
             {"Outdoor HDRI/pack/sun_2k.hdr"}, "Outdoor HDRI/pack", "Outdoor HDRI/pack/sun_2k.hdr",
             true, true},
            {"removed maps that fold into a mesh",
             {"Crate/crate.fbx", "Crate/Textures/crate_albedo.png"}, "Crate/Textures",
             "Crate/Textures/crate_albedo.png", true, true, true},
            {"a removed texture set whose key stays",
             {"Wood/wood_albedo.png", "Stone/stone_albedo.png"}, "Wood", "Wood/wood_albedo.png",
             true, false},
        };
        for (const Layout &layout : layouts) {
            for (const char *way : {"added around it", "nested by an earlier version",
                                    "carried in by a restore"}) {
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(layout.name),
                                                                       QLatin1String(way))))
                    << layout.files << layout.inner << layout.probe << layout.removed
                    << layout.keyChanges << layout.partOfAnother << QString::fromLatin1(way);
            }
        }
    }

    void usersRowsFollowTheirFiles()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, inner);
        QFETCH(QString, probe);
        QFETCH(bool, removed);
        QFETCH(bool, keyChanges);
        QFETCH(bool, partOfAnother);
        QFETCH(QString, way);
        for (const QString &file : std::as_const(files)) {
            QVERIFY(QDir().mkpath(QFileInfo(top(file)).absolutePath()));
            QFile out(top(file));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(QByteArray(20000, 'x')), 20000);
        }
        const QString probeFile = top(probe);
        const QString oldKey = keyAlone(top(inner), probeFile);
        const QString newKey = keyAlone(top(), probeFile);
        QVERIFY(!oldKey.isEmpty() && !newKey.isEmpty());
        QCOMPARE(oldKey != newKey, keyChanges);

        Database database(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        QString error;
        QVERIFY2(database.open(&error), qPrintable(error));
        qint64 outer = 0;
        const auto giveUserRows = [&] {
            if (removed) {
                QVERIFY(database.removeAsset(oldKey));
                return;
            }
            QVERIFY(UserRows::give(database, oldKey));
        };
        if (way == QLatin1String("added around it")) {
            const qint64 innerId = database.addFolder(top(inner));
            QVERIFY(innerId > 0);
            QVERIFY(database.scan(innerId, m_settings) > 0);
            QCOMPARE(UserRows::keyHolding(database, probeFile), oldKey);
            giveUserRows();
            QStringList took;
            outer = database.addFolder(top(), &error, &took);
            QVERIFY2(outer > 0, qPrintable(error));
            QCOMPARE(took, QStringList{top(inner)});
        } else if (way == QLatin1String("nested by an earlier version")) {
            const qint64 innerId = database.addFolder(top(inner));
            QVERIFY(database.scan(innerId, m_settings) > 0);
            giveUserRows();
            outer = insertFolder(database, top());
            QVERIFY(outer > 0);
            // The folder around it lists the same files; those the user
            // removed it does not show either (the removed HDRI family is
            // all it holds).
            QStringList messages;
            const int assets = database.scan(outer, m_settings, &messages);
            QCOMPARE(messages, QStringList());
            QVERIFY(assets > 0 || removed);
            if (removed && !partOfAnother)
                QCOMPARE(UserRows::keyHolding(database, probeFile), QString());
            QVERIFY(database.takeInNestedFolders());
        } else {
            outer = database.addFolder(top());
            QVERIFY(database.scan(outer, m_settings) > 0);
            QVERIFY(insertFolder(database, top(inner)) > 0);
            giveUserRows();
            QVERIFY(database.takeInNestedFolders());
        }
        // The outer folder's scan is owed until the rows have followed.
        QVERIFY(database.unscannedFolders().contains(outer));
        QStringList messages;
        database.scan(outer, m_settings, &messages);
        QCOMPARE(messages, QStringList());
        QCOMPARE(database.folders().size(), 1);
        QCOMPARE(database.unscannedFolders(), QList<qint64>());

        if (removed && partOfAnother) {
            // Removed maps are one part of the mesh asset now: the mesh is
            // not the user's removal, and stays; the removal stays on the
            // key the maps had.
            QCOMPARE(UserRows::keyHolding(database, probeFile), newKey);
            QCOMPARE(UserRows::of(database, newKey), QStringList());
            QCOMPARE(UserRows::of(database, oldKey), QStringList{QStringLiteral("removed")});
            return;
        }
        if (removed) {
            // Removed it stays, by its files, under the key it has now; the
            // removal stays on the key the user removed, and goes to no other.
            QCOMPARE(UserRows::keyHolding(database, probeFile), QString());
            QCOMPARE(count(database, QStringLiteral("SELECT COUNT(*) FROM assets WHERE key=?"),
                           {newKey}),
                     0);
            QCOMPARE(UserRows::of(database, oldKey), QStringList{QStringLiteral("removed")});
            QCOMPARE(count(database, QStringLiteral("SELECT COUNT(*) FROM asset_exclusions"), {}), 1);
            QVERIFY(!database.lastScanKeys().contains(newKey));
            return;
        }
        QCOMPARE(UserRows::keyHolding(database, probeFile), newKey);
        QCOMPARE(UserRows::of(database, newKey), UserRows::every());
        if (keyChanges) {
            // The key the user gave them keeps the user's favourite and tags.
            QCOMPARE(UserRows::of(database, oldKey),
                     (QStringList{QStringLiteral("favourite"), QStringLiteral("ai tag sky ai"),
                                  QStringLiteral("user tag kept")}));
            // The grid is read again for it, and its derived rows made anew.
            QVERIFY(database.lastScanKeys().contains(newKey));
        }
    }

    // Rows a scan carried to the key it gave a favourite's files are plain
    // rows of that key: taken into the folder around it, the asset keeps
    // them; its files deleted, the key keeps them, and a set made there
    // again under that key shows them, as the user's own key does.
    void carriedRowsStayOnTheirKey()
    {
        const auto write = [this](const QString &file) {
            QFile out(top(file));
            return QDir().mkpath(QFileInfo(top(file)).absolutePath())
                && out.open(QIODevice::WriteOnly) && out.write(QByteArray(20000, 'x')) == 20000;
        };
        for (const char *file : {"Inner/Chair/chair.fbx", "Inner/Chair/Textures/wood_normal.png",
                                 "Inner/Stone/stone.fbx"})
            QVERIFY(write(QLatin1String(file)));
        Database database(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        QString error;
        QVERIFY2(database.open(&error), qPrintable(error));
        const qint64 innerId = database.addFolder(top(QStringLiteral("Inner")));
        QVERIFY(database.scan(innerId, m_settings) > 0);
        const QString map = top(QStringLiteral("Inner/Chair/Textures/wood_normal.png"));
        const QString key = UserRows::keyHolding(database, map);
        QVERIFY(UserRows::give(database, key));
        // Without its mesh, the map is an asset of its own, which the rows
        // were carried to.
        QVERIFY(QFile::remove(top(QStringLiteral("Inner/Chair/chair.fbx"))));
        database.scan(innerId, m_settings);
        const QString carried = UserRows::keyHolding(database, map);
        QVERIFY(!carried.isEmpty() && carried != key);
        QVERIFY(UserRows::of(database, carried).contains(QStringLiteral("favourite")));

        QStringList took;
        const qint64 outer = database.addFolder(top(), &error, &took);
        QVERIFY2(outer > 0, qPrintable(error));
        QCOMPARE(took, QStringList{top(QStringLiteral("Inner"))});
        QStringList messages;
        database.scan(outer, m_settings, &messages);
        QCOMPARE(messages, QStringList());
        QCOMPARE(UserRows::keyHolding(database, map), carried);
        const QStringList marks{QStringLiteral("favourite"), QStringLiteral("ai tag sky ai"),
                                QStringLiteral("user tag kept")};
        QCOMPARE(UserRows::of(database, carried).mid(0, 3), marks);

        QVERIFY(QFile::remove(map));
        database.scan(outer, m_settings, &messages);
        QCOMPARE(messages, QStringList());
        QCOMPARE(UserRows::of(database, carried), marks);
        QVERIFY(write(QStringLiteral("Inner/Chair/Textures/wood_albedo.png")));
        database.scan(outer, m_settings, &messages);
        QCOMPARE(messages, QStringList());
        QCOMPARE(UserRows::keyHolding(database,
                                      top(QStringLiteral("Inner/Chair/Textures/wood_albedo.png"))),
                 carried);
        QCOMPARE(UserRows::of(database, carried), marks);
        QStringList starred{key, carried};
        starred.sort();
        QCOMPARE(column(database, QStringLiteral("SELECT asset_key FROM favorites ORDER BY 1")),
                 starred);
    }
};

QTEST_MAIN(TestFolderTakeIn)
#include "tst_foldertakein.moc"
