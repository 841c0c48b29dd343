/*
 * Builds trees of dummy files in a temporary folder, scans them into a real SQLite database and
 * compares the stored rows with what the file names should give. init() prepares an empty library
 * folder, a database and default settings before each test function and data row, and cleanup()
 * takes them down again. A typical test goes makeFile(), scan(), then a read through raw() on the
 * database's own connection; a second round with touch(), a deletion or a new file checks the
 * incremental rewrite. scan() works on the shared m_db, m_folderId and m_settings, so whatever
 * swaps or changes these alters what the next scan sees. The hooks on FolderWalker and MountTable
 * are static and outlive a test, so tests that set one clear it before they end.
 */
#include "library/AssetAnalyzer.h"
#include "library/AssetGrouping.h"
#include "library/Database.h"
#include "library/FolderWalker.h"
#include "library/MountTable.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include <sys/mount.h>
#include <unistd.h>

#include "tests/library/support/PermissionsApplyToRoot.h"
#include "tests/library/support/SiteLayouts.h"

// Scans of small generated trees: grouping, assembly, preview choice and the
// incremental rewrite.
class TestScan : public QObject
{
    Q_OBJECT

private:
    // Holds the library folder "Lib" and, beside it, the database files. QTemporaryDir deletes the
    // whole tree when it is destroyed, so m_db has to be gone first; cleanup() does it in that
    // order, and so does the reverse destruction of these members.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Database> m_db;
    // The id addFolder() gave for "Lib" in the database m_db currently points to. An id means
    // nothing in another database, so siteAssetsAfresh() replaces it together with m_db and puts
    // both back together.
    qint64 m_folderId = 0;
    // Set to the defaults in init(), so a test may change a value (ignoredTokens, sizeThreshold)
    // without the change reaching the next test.
    Settings m_settings;

    // Gives an absolute path below the library folder, or the folder itself without a trailing
    // slash when called with nothing. siteAssets() relies on the missing slash when it cuts
    // lib().size() + 1 characters off a path, and stored folder columns are compared with this
    // form directly.
    QString lib(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? m_dir->filePath(QStringLiteral("Lib"))
                                  : m_dir->filePath(QStringLiteral("Lib/") + relative);
    }

    // The asset key the analysis gives a file in `folder` whose remaining tokens are `name`.
    QString key(const QString &folder, const QString &name) const
    {
        // Only the folder part is lowered, so `name` has to be given in lower case already. With
        // the library at /tmp/T/Lib, key("Chair/Textures", "chair") is
        // "/tmp/t/lib/chair/textures|chair"; the temporary folder's own capitals are lowered as
        // well.
        return lib(folder).toLower() + QLatin1Char('|') + name;
    }

    // Creates missing parent folders and fills the file with `size` bytes of 'x'; no test here
    // needs real image content. The default of 20000 bytes is large enough to count under the
    // default settings, while the 100 bytes some tests pass are not. An existing file is
    // truncated, so a second call changes its size. QVERIFY in a helper leaves just the helper:
    // the failure is recorded, but the calling test runs on.
    void makeFile(const QString &relative, qint64 size = 20000)
    {
        const QString path = lib(relative);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(size, 'x')) == size);
    }

    // Makes a file look changed without altering its size or content, so the modification time is
    // the one thing a rescan can notice. ReadWrite is used because it does not truncate, and
    // setFileTime() needs an open file.
    void touch(const QString &relative)
    {
        QFile file(lib(relative));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Counts from the file's own time, not from the clock. A file made a moment ago therefore
        // gets a time a full minute later, which differs even when times are compared in whole
        // seconds, and repeated touches keep moving it on.
        const QDateTime later = file.fileTime(QFileDevice::FileModificationTime).addSecs(60);
        QVERIFY(file.setFileTime(later, QFileDevice::FileModificationTime));
    }

    // Returns the number of assets the library folder holds after the scan, unchanged ones
    // included, which is why a rescan that rewrites one asset of two still gives 2; a scan that
    // fails gives 0. What was rewritten is asked of lastScanKeys() instead. Without a list from
    // the caller, messages are printed as a warning so that they show up in the test log.
    int scan(QStringList *messages = nullptr)
    {
        QStringList local;
        const int count = m_db->scan(m_folderId, m_settings, messages ? messages : &local);
        if (!messages && !local.isEmpty())
            qWarning() << "scan messages:" << local;
        return count;
    }

    // The connection m_db itself uses, looked up by name; `false` stops Qt from opening it if it
    // is closed. Rows, triggers and deletions made through it are therefore on the same connection
    // the next scan() works with.
    QSqlDatabase raw() const { return QSqlDatabase::database(m_db->connectionName(), false); }

    // Runs one statement with its values bound in order and returns the first column of each row
    // as text, NULL as an empty string. A statement that fails gives a warning and an empty list,
    // so a test that expects an empty list should be read together with the log.
    QStringList column(const QString &sql, const QVariantList &values = {}) const
    {
        QStringList result;
        QSqlQuery query(raw());
        query.prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!query.exec())
            qWarning() << sql << query.lastError();
        while (query.next())
            result.append(query.value(0).toString());
        return result;
    }

    // First row of column(), or an empty string when there is none. No row, a NULL and an empty
    // text all look alike here, so a check for "empty" says nothing about whether the asset
    // exists.
    QString scalar(const QString &sql, const QVariantList &values = {}) const
    {
        const QStringList rows = column(sql, values);
        return rows.isEmpty() ? QString() : rows.first();
    }

    // Names of the files of the asset with that key, sorted.
    QStringList filesOf(const QString &assetKey) const
    {
        QStringList names = column(QStringLiteral("SELECT f.name FROM assets a JOIN asset_files "
                                                  "af ON af.asset_id=a.id JOIN files f ON "
                                                  "f.id=af.file_id WHERE a.key=?"),
                                   {assetKey});
        // Sorted here by character code, so expected lists put capitals first:
        // "Wood_BaseColor.png" comes before "wood_basecolor.png". A key no asset has gives an
        // empty list.
        names.sort();
        return names;
    }

    QStringList assetKeys() const
    {
        // The order comes from the query, so expected lists have to be written in key order, for
        // example "…/chair|chair" before "…/other|stone", whatever order the files were made in.
        return column(QStringLiteral("SELECT key FROM assets ORDER BY key"));
    }

    QString assetField(const QString &assetKey, const QString &field) const
    {
        // A column name cannot be bound as a value, so it is put into the text of the statement;
        // the key is bound. `field` must be the name of a column of assets.
        return scalar(QStringLiteral("SELECT %1 FROM assets WHERE key=?").arg(field), {assetKey});
    }

    QStringList looseFiles() const
    {
        // A file is loose when no row of asset_files points to it. Just the name is returned, so
        // two loose files of one name in different folders appear as two equal entries.
        QStringList names = column(QStringLiteral(
            "SELECT name FROM files WHERE id NOT IN (SELECT file_id FROM asset_files)"));
        names.sort();
        return names;
    }

    // The stored assets as the site layouts' lines say them, and the loose
    // files, sorted.
    QStringList siteAssets() const
    {
        // Turns each stored asset into one line of text, so that a test compares names, folders,
        // previews and the reading of each file in one step and a failure prints the whole
        // difference. Row ids are left out, which lets the result of a rescan be compared with
        // that of a fresh database.
        QStringList lines;
        QSqlQuery assets(raw());
        assets.exec(QStringLiteral("SELECT id,name,folder,preview FROM assets"));
        while (assets.next()) {
            // A second query runs while the outer one is still being stepped through, so it needs
            // a QSqlQuery of its own; reusing `assets` would end the outer loop's result.
            QSqlQuery files(raw());
            files.prepare(QStringLiteral("SELECT f.path,f.type,f.channel,f.packed,f.preview_alias,"
                                         "f.udim "
                                         "FROM asset_files af JOIN files f ON f.id=af.file_id "
                                         "WHERE af.asset_id=?"));
            files.addBindValue(assets.value(0));
            files.exec();
            // Each file's path is paired with the text siteReading() makes of its type, channel,
            // packing, preview alias and tile number, so a file that lands in the right asset but
            // is read wrongly still shows up as a difference.
            QList<std::pair<QString, QString>> read;
            while (files.next())
                read.append({files.value(0).toString(),
                             siteReading(files.value(1).toString(), files.value(2).toString(),
                                         files.value(3).toString(), files.value(4).toString(),
                                         files.value(5).toLongLong())});
            lines.append(siteAssetLine(lib(), assets.value(1).toString(),
                                       assets.value(2).toString(), assets.value(3).toString(), read));
        }
        for (const QString &path : column(QStringLiteral(
                 "SELECT path FROM files WHERE id NOT IN (SELECT file_id FROM asset_files)")))
            lines.append(QStringLiteral("loose ") + path.mid(lib().size() + 1));
        // Sorted after the loose files are added, so both kinds mix by plain text order, and
        // expected lists must follow it: "prop 2048 @Props" comes before "prop @Props" because '2'
        // sorts before '@', and "loose Props/hero_rock.png" comes before "stone @Props".
        lines.sort();
        return lines;
    }

    // siteAssets() of a first scan of the library folder as it stands.
    QStringList siteAssetsAfresh()
    {
        // Parks the test's database and puts a new one in its place, so scan() and siteAssets()
        // can be used as they are. Everything up to the restore below has to run without an early
        // return, or the test would go on with the wrong database and folder id.
        std::unique_ptr<Database> current = std::move(m_db);
        const qint64 currentId = m_folderId;
        const QString file = m_dir->filePath(QStringLiteral("afresh.sqlite3"));
        QStringList lines;
        {
            m_db = std::make_unique<Database>(file);
            QString error;
            if (m_db->open(&error)) {
                m_folderId = m_db->addFolder(lib(), &error);
                scan();
                lines = siteAssets();
            } else {
                // The error becomes the result, so the caller's comparison fails and prints the
                // reason.
                lines = {QStringLiteral("open failed: ") + error};
            }
            // The second database is destroyed before its file is removed further down, so the
            // file is closed by then.
            m_db.reset();
        }
        m_db = std::move(current);
        m_folderId = currentId;
        QFile::remove(file);
        return lines;
    }

    // Every row of the tables a scan writes, to compare states.
    QStringList dump() const
    {
        // Row ids are part of each line on purpose: a scan that deleted rows and wrote the same
        // content under new ids would still differ from the earlier dump. That makes this the
        // check for "nothing was written" and "everything was rolled back", while scanAfresh() is
        // the one to compare different databases with.
        QStringList rows;
        for (const QString &sql :
             {QStringLiteral("SELECT id||' '||key||' '||name||' '||folder||' '||preview FROM "
                             "assets ORDER BY id"),
              QStringLiteral("SELECT id||' '||path||' '||key||' '||size FROM files ORDER BY id"),
              QStringLiteral("SELECT asset_id||' '||file_id FROM asset_files ORDER BY 1"),
              QStringLiteral("SELECT asset_key FROM ai_analysis_state ORDER BY 1")})
            rows.append(column(sql));
        return rows;
    }

    // What a scan of the library folder into a database of its own stores,
    // without row ids: one line per asset with its folder, preview and
    // files, and the loose files.
    QStringList scanAfresh(const QString &name) const
    {
        // Each caller passes its own name, and the file lies beside "Lib", not in it, so the scan
        // does not meet the database. m_db is not touched; the scan shares just m_settings and the
        // files with it.
        const QString file = m_dir->filePath(name + QStringLiteral(".sqlite3"));
        QStringList lines;
        {
            // The inner block ends before QFile::remove() below. The queries in it are declared
            // after `fresh` and so are destroyed first, then the database is closed, and then the
            // file goes.
            Database fresh(file);
            QString error;
            if (!fresh.open(&error))
                return {QStringLiteral("open failed: ") + error};
            const qint64 id = fresh.addFolder(lib(), &error);
            QStringList messages;
            fresh.scan(id, m_settings, &messages);
            // Scan messages lead the result, so a scan that stores the same rows but complains
            // about something compares as different.
            lines.append(messages);
            const QSqlDatabase db = QSqlDatabase::database(fresh.connectionName(), false);
            const QString root = lib() + QLatin1Char('/');
            QSqlQuery assets(db);
            // The inner SELECT sorts the paths before group_concat joins them. Without it the
            // joined text could follow the order the rows were written in, and two scans that list
            // folders differently would seem to store different assets.
            assets.exec(QStringLiteral(
                "SELECT a.key,a.folder,a.preview,a.preview_alias,a.preview_source,"
                "(SELECT group_concat(path,' ') FROM (SELECT f.path FROM asset_files af JOIN "
                "files f ON f.id=af.file_id WHERE af.asset_id=a.id ORDER BY f.path)) FROM assets "
                "a ORDER BY a.key"));
            while (assets.next()) {
                QStringList fields;
                for (int c = 0; c < 6; ++c)
                    fields.append(assets.value(c).toString());
                // Removes the library path from the joined line to keep failure output short. The
                // replacement is case-sensitive and `root` holds the capital L of "Lib", so the
                // lower-cased key at the front keeps its full path.
                lines.append(fields.join(QStringLiteral(" | ")).replace(root, QString()));
            }
            QSqlQuery loose(db);
            loose.exec(QStringLiteral("SELECT path FROM files WHERE id NOT IN (SELECT file_id "
                                      "FROM asset_files) ORDER BY path"));
            while (loose.next())
                lines.append(QStringLiteral("loose ") + loose.value(0).toString().replace(root, QString()));
        }
        QFile::remove(file);
        return lines;
    }

private slots:
    // Points QStandardPaths to test locations before any test runs, so that nothing the library
    // code stores there mixes with the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Clean absolute paths are their own key; anything else is cleaned.
    void pathKey_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        // Paths that come back unchanged. Several look close to ones that need cleaning: "..x",
        // "x..", ".b" and "..b" contain dots but are ordinary names, since just a part that is
        // exactly "." or ".." has a meaning in a path.
        const QStringList clean{"/", "/a", "/Lib/Wood/a.png", "/Lib/.hidden/x", "/Lib/..x/y",
                                "/Lib/x../y", "/Lib/a.b/c", "/a/.b", "/a/..b"};
        for (const QString &path : clean)
            QTest::newRow(qPrintable(path)) << path << path;
        QTest::newRow("double slash") << "/Lib//Wood/a.png" << "/Lib/Wood/a.png";
        QTest::newRow("dot part") << "/Lib/./Wood/a.png" << "/Lib/Wood/a.png";
        QTest::newRow("dot-dot part") << "/Lib/x/../Wood/a.png" << "/Lib/Wood/a.png";
        QTest::newRow("ends in dot") << "/Lib/Wood/." << "/Lib/Wood";
        QTest::newRow("ends in dot-dot") << "/Lib/Wood/.." << "/Lib";
        QTest::newRow("trailing slash") << "/Lib/Wood/" << "/Lib/Wood";
        // Unlike an asset key, a path key keeps its case, because "A.PNG" and "a.png" can be two
        // different files in one folder.
        QTest::newRow("case kept") << "/LIB/wood/A.PNG" << "/LIB/wood/A.PNG";
        // A relative path is resolved against the current directory. The expected value is worked
        // out at run time, so the row holds wherever the test is started.
        QTest::newRow("relative")
            << "Lib/Wood" << QDir::cleanPath(QDir::currentPath() + QStringLiteral("/Lib/Wood"));
    }

    void pathKey()
    {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QCOMPARE(AssetGrouping::pathKey(path), key);
    }

    // Qt Test calls this before each test function and again for each data row, so no row sees
    // files or database rows of another. If a check in here fails, the test function itself is not
    // run.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(lib()));
        // The database lies next to "Lib", outside the folder that is scanned.
        m_db = std::make_unique<Database>(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        QString error;
        QVERIFY2(m_db->open(&error), qPrintable(error));
        m_folderId = m_db->addFolder(lib(), &error);
        QVERIFY2(m_folderId > 0, qPrintable(error));
        m_settings = AssetAnalyzer::defaultSettings();
    }

    // Runs after each test function, failed ones included. The database is closed first, because
    // its file lies in the folder that the second line deletes.
    void cleanup()
    {
        m_db.reset();
        m_dir.reset();
    }

    // ---- layouts ---------------------------------------------------------

    void textureSetWithPreview()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Wood/wood_normal.png"));
        makeFile(QStringLiteral("Wood/preview.jpg"));
        QCOMPARE(scan(), 1);
        const QString wood = key(QStringLiteral("Wood"), QStringLiteral("wood"));
        QCOMPARE(m_db->lastScanKeys(), QStringList{wood});
        QCOMPARE(filesOf(wood), QStringList({QStringLiteral("preview.jpg"),
                                             QStringLiteral("wood_basecolor.png"),
                                             QStringLiteral("wood_normal.png")}));
        QCOMPARE(assetField(wood, QStringLiteral("preview")), lib(QStringLiteral("Wood/preview.jpg")));
        QCOMPARE(assetField(wood, QStringLiteral("preview_alias")), QStringLiteral("preview"));
        QCOMPARE(assetField(wood, QStringLiteral("preview_source")),
                 QStringLiteral("Explicit preview"));
        QCOMPARE(assetField(wood, QStringLiteral("name")), QStringLiteral("wood"));
        QCOMPARE(assetField(wood, QStringLiteral("folder")), lib(QStringLiteral("Wood")));

        // The preview is reused from the stored rows and chosen the same way.
        touch(QStringLiteral("Wood/wood_normal.png"));
        QCOMPARE(scan(), 1);
        QCOMPARE(m_db->lastScanKeys(), QStringList{wood});
        QCOMPARE(filesOf(wood).size(), 3);
        QCOMPARE(assetField(wood, QStringLiteral("preview")), lib(QStringLiteral("Wood/preview.jpg")));
        QCOMPARE(assetField(wood, QStringLiteral("preview_source")),
                 QStringLiteral("Explicit preview"));
    }

    // Sets laid out and named as asset sites and tools deliver them, side by
    // side in one library: one asset per set, every file in it, nothing loose;
    // a rescan after a change in each keeps them so.
    void setsAsSitesDeliverThem()
    {
        QStringList expected;
        for (const SiteLayout &layout : siteLayouts()) {
            for (const QString &file : layout.files)
                makeFile(file, siteFileSize(file));
            expected += layout.assets;
        }
        // The layouts' lines are gathered one layout after another, while siteAssets() sorts over
        // the whole library, so both sides need the same order. The count below can be compared
        // with the number of lines because each line stands for one asset, none for a loose file.
        expected.sort();
        QCOMPARE(scan(), int(expected.size()));
        QCOMPARE(siteAssets(), expected);

        // Touches one file per layout, so the rescan has to put each set together from one changed
        // file and otherwise unchanged ones, and must arrive at the same lines as the first scan.
        for (const SiteLayout &layout : siteLayouts())
            touch(layout.files.first());
        scan();
        QCOMPARE(siteAssets(), expected);
    }

    // A set's bare-named file read as its set's is stored so; when its set
    // goes, a rescan reads it as a fresh scan does, and when the set comes
    // back, as its set's again.
    void bareNamedFileFollowsItsSet_data()
    {
        // "files" are made first and "removed" is the part of them that goes away and comes back.
        // "together" and "apart" are the siteAssets() lines for the two states: name, folder after
        // "@", preview in brackets, then each file with its reading, "-" for none and "#1001" for
        // a tile. The lines must stand in sorted order.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("together");
        QTest::addColumn<QStringList>("apart");
        // "bump" is a map word. With its set beside it, speed_bump.png belongs to "speed bump" and
        // has no reading; alone, the word is taken off and the asset is called "speed".
        QTest::newRow("a map word no channel stands for")
            << QStringList{"Decals/speed_bump.png", "Decals/speed_bump_normal.png",
                           "Decals/speed_bump_roughness.png"}
            << QStringList{"Decals/speed_bump_normal.png", "Decals/speed_bump_roughness.png"}
            << QStringList{"speed bump @Decals [] speed_bump.png=- speed_bump_normal.png=Normal "
                           "speed_bump_roughness.png=Roughness"}
            << QStringList{"speed @Decals [] speed_bump.png=-"};
        // The id begins with "Metal". On its own, MetalPlates006.png is read as the Metallic map
        // of "plates006"; beside its colour and metalness maps the whole id is the name, "metal
        // plates006", and the bare file has no channel.
        QTest::newRow("an ambientCG id holding a channel word, unpacked flat")
            << QStringList{"Flat/MetalPlates006.png", "Flat/MetalPlates006_1K-PNG_Color.png",
                           "Flat/MetalPlates006_1K-PNG_Metalness.png"}
            << QStringList{"Flat/MetalPlates006_1K-PNG_Color.png",
                           "Flat/MetalPlates006_1K-PNG_Metalness.png"}
            << QStringList{"metal plates006 @Flat [MetalPlates006_1K-PNG_Color.png] "
                           "MetalPlates006.png=- MetalPlates006_1K-PNG_Color.png=Base Color "
                           "MetalPlates006_1K-PNG_Metalness.png=Metallic"}
            << QStringList{"plates006 @Flat [] MetalPlates006.png=Metallic"};
        // "hero" counts as a preview word. Beside its maps, hero_rock.png is the preview of "hero
        // rock", ahead of the base colour. Once they are gone the folder holds two other sets,
        // "stone" and "wood", and the picture belongs to neither, so it is loose.
        QTest::newRow("a preview word, beside another set")
            << QStringList{"Props/hero_rock.png", "Props/hero_rock_diff_1k.jpg",
                           "Props/hero_rock_rough_1k.jpg", "Props/stone_diff_1k.jpg",
                           "Props/wood_diff_1k.jpg"}
            << QStringList{"Props/hero_rock_diff_1k.jpg", "Props/hero_rock_rough_1k.jpg"}
            << QStringList{"hero rock @Props [hero_rock.png] hero_rock.png=hero "
                           "hero_rock_diff_1k.jpg=Base Color hero_rock_rough_1k.jpg=Roughness",
                           "stone @Props [stone_diff_1k.jpg] stone_diff_1k.jpg=Base Color",
                           "wood @Props [wood_diff_1k.jpg] wood_diff_1k.jpg=Base Color"}
            << QStringList{"loose Props/hero_rock.png",
                           "stone @Props [stone_diff_1k.jpg] stone_diff_1k.jpg=Base Color",
                           "wood @Props [wood_diff_1k.jpg] wood_diff_1k.jpg=Base Color"};
        // Here the owner is a mesh, not a set of maps. With metal_chest.fbx present the picture
        // belongs to it without a reading; without the mesh, "metal" is read as the channel and an
        // asset "chest" is left. The bare picture is the preview in neither state.
        QTest::newRow("a model's picture named as the model")
            << QStringList{"Models/Chest/metal_chest.fbx", "Models/Chest/metal_chest.png"}
            << QStringList{"Models/Chest/metal_chest.fbx"}
            << QStringList{"metal chest @Models/Chest [] metal_chest.fbx=Mesh metal_chest.png=-"}
            << QStringList{"chest @Models/Chest [] metal_chest.png=Metallic"};
        // The number a mesh's name and its maps' share is no tile beside
        // meshes numbered so; without them the maps are a set in tiles.
        QTest::newRow("maps of numbered meshes")
            << QStringList{"Scans/rock_1001.obj", "Scans/rock_1002.obj",
                           "Scans/rock_1001_albedo.png", "Scans/rock_1002_albedo.png"}
            << QStringList{"Scans/rock_1001.obj", "Scans/rock_1002.obj"}
            << QStringList{"rock 1001 @Scans [rock_1001_albedo.png] rock_1001.obj=Mesh "
                           "rock_1001_albedo.png=Base Color",
                           "rock 1002 @Scans [rock_1002_albedo.png] rock_1002.obj=Mesh "
                           "rock_1002_albedo.png=Base Color"}
            << QStringList{"rock @Scans [rock_1001_albedo.png] rock_1001_albedo.png=Base Color#1001 "
                           "rock_1002_albedo.png=Base Color#1002"};
        // A resolution word in a mesh's name is the name's own: meshes named
        // apart by one are assets of their own.
        QTest::newRow("meshes named apart by a resolution word")
            << QStringList{"Props/prop.fbx", "Props/prop_2048.fbx", "Props/prop_4096.fbx"}
            << QStringList{"Props/prop_2048.fbx", "Props/prop_4096.fbx"}
            << QStringList{"prop 2048 @Props [] prop_2048.fbx=Mesh",
                           "prop 4096 @Props [] prop_4096.fbx=Mesh", "prop @Props [] prop.fbx=Mesh"}
            << QStringList{"prop @Props [] prop.fbx=Mesh"};
    }

    // Runs three scans on one database: complete, reduced, complete again. How a bare-named file
    // is read depends on its neighbours, so its stored reading goes out of date although the file
    // itself has not changed; the middle and last scans check that such a row is read anew.
    void bareNamedFileFollowsItsSet()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, removed);
        QFETCH(QStringList, together);
        QFETCH(QStringList, apart);
        for (const QString &file : std::as_const(files))
            makeFile(file);
        scan();
        QCOMPARE(siteAssets(), together);

        for (const QString &file : std::as_const(removed))
            QVERIFY(QFile::remove(lib(file)));
        scan();
        QCOMPARE(siteAssets(), apart);
        // The same expectation against a database with no earlier rows. If the rescan above and
        // this one disagree, the incremental path has kept something from the former state.
        QCOMPARE(siteAssetsAfresh(), apart);

        for (const QString &file : std::as_const(removed))
            makeFile(file);
        scan();
        QCOMPARE(siteAssets(), together);
    }

    // A numbered series of props in one folder (as a kit or a generator
    // writes them, zero-padded): one asset each, the numbers that are UDIM
    // tiles for a map included, each with its maps.
    void numberedPropsStayApart()
    {
        // Enough props for the numbers to run through 1001 to 1999, where a number at the end of a
        // map's name can mean a UDIM tile. A scan that took them for tiles would merge those props
        // into one asset.
        constexpr int kProps = 2500;
        // The number is padded with zeros to five digits, so 1 gives prop_00001.fbx and 1500 gives
        // prop_01500.fbx. 10241 bytes are enough for a mesh to make an asset under the default
        // settings.
        for (int n = 1; n <= kProps; ++n)
            makeFile(QStringLiteral("Props/prop_%1.fbx").arg(n, 5, 10, QLatin1Char('0')), 10241);
        // The map carries the mesh's number and belongs to that mesh alone. The two maps that
        // follow have a second number: 01999 is part of the prop's name, and 1001 and 1002 after
        // it tell the two files of one map apart.
        makeFile(QStringLiteral("Props/prop_01500_albedo.png"));
        makeFile(QStringLiteral("Props/Textures/prop_01999_1001_normal.png"));
        makeFile(QStringLiteral("Props/Textures/prop_01999_1002_normal.png"));
        // The three maps add no asset of their own, so the count equals the number of meshes.
        QCOMPARE(scan(), kProps);
        QCOMPARE(looseFiles(), QStringList{});
        QCOMPARE(filesOf(key(QStringLiteral("Props"), QStringLiteral("prop_01001"))),
                 QStringList{QStringLiteral("prop_01001.fbx")});
        QCOMPARE(filesOf(key(QStringLiteral("Props"), QStringLiteral("prop_01500"))),
                 QStringList({QStringLiteral("prop_01500.fbx"),
                              QStringLiteral("prop_01500_albedo.png")}));
        QCOMPARE(filesOf(key(QStringLiteral("Props"), QStringLiteral("prop_01999"))),
                 QStringList({QStringLiteral("prop_01999.fbx"),
                              QStringLiteral("prop_01999_1001_normal.png"),
                              QStringLiteral("prop_01999_1002_normal.png")}));
        QCOMPARE(assetKeys().size(), kProps);
    }

    // A set's bare-named picture stored as its set's, then taken as an HDRI
    // group's thumbnail, is read as a fresh scan reads it.
    void bareNamedPictureBecomesAnHdriThumbnail()
    {
        makeFile(QStringLiteral("Previews/MetalPlates006.jpg"));
        makeFile(QStringLiteral("Previews/MetalPlates006_1K-JPG_Color.jpg"));
        makeFile(QStringLiteral("Previews/MetalPlates006_1K-JPG_Roughness.jpg"));
        scan();
        QCOMPARE(siteAssets(),
                 QStringList{"metal plates006 @Previews [MetalPlates006_1K-JPG_Color.jpg] "
                             "MetalPlates006.jpg=- MetalPlates006_1K-JPG_Color.jpg=Base Color "
                             "MetalPlates006_1K-JPG_Roughness.jpg=Roughness"});
        // Shares the name MetalPlates006 with the picture, so the picture is now wanted as the
        // thumbnail of an HDRI group too.
        makeFile(QStringLiteral("Outdoor HDRI/MetalPlates006_1K.hdr"));
        scan();
        const QStringList fresh = siteAssetsAfresh();
        // Pins down that the fresh reading really is a different one: "-" after the first scan,
        // Metallic now. Without this line the comparison below could pass with nothing having
        // changed.
        QVERIFY(fresh.join('\n').contains(QLatin1String("Previews/MetalPlates006.jpg=Metallic")));
        QCOMPARE(siteAssets(), fresh);
    }

    // A mesh with a folder of maps below it is one asset. oak_roughness.png shares no name with
    // the chair and still belongs to it, since it lies in the Textures folder of the only mesh
    // there. The key is made from the mesh's folder and name, not from those of the maps.
    void chairWithTexturesFolder()
    {
        makeFile(QStringLiteral("Chair/chair.fbx"));
        makeFile(QStringLiteral("Chair/Textures/chair_albedo.png"));
        makeFile(QStringLiteral("Chair/Textures/oak_roughness.png"));
        makeFile(QStringLiteral("Other/stone_albedo.png"));
        QCOMPARE(scan(), 2);
        const QString chair = key(QStringLiteral("Chair"), QStringLiteral("chair"));
        const QString stone = key(QStringLiteral("Other"), QStringLiteral("stone"));
        QCOMPARE(assetKeys(), QStringList({chair, stone}));
        QCOMPARE(filesOf(chair),
                 QStringList({QStringLiteral("chair.fbx"), QStringLiteral("chair_albedo.png"),
                              QStringLiteral("oak_roughness.png")}));
        QCOMPARE(assetField(chair, QStringLiteral("folder")), lib(QStringLiteral("Chair")));
        QCOMPARE(assetField(chair, QStringLiteral("preview_source")),
                 QStringLiteral("Base Color fallback"));
        QCOMPARE(assetField(chair, QStringLiteral("preview")),
                 lib(QStringLiteral("Chair/Textures/chair_albedo.png")));

        // Touching a texture rebuilds the whole chair, and only the chair.
        const QString chairId = assetField(chair, QStringLiteral("id"));
        // The row id of a file in a folder without changes. If the rescan deleted and inserted
        // rows outside the chair, this id could change even though the content stayed the same.
        const QString stoneFileId = scalar(QStringLiteral("SELECT id FROM files WHERE name=?"),
                                           {QStringLiteral("stone_albedo.png")});
        touch(QStringLiteral("Chair/Textures/oak_roughness.png"));
        QCOMPARE(scan(), 2);
        QCOMPARE(m_db->lastScanKeys(), QStringList{chair});
        // The asset was rewritten but keeps its id, so whatever refers to the asset by id still
        // finds it.
        QCOMPARE(assetField(chair, QStringLiteral("id")), chairId);
        QCOMPARE(filesOf(chair).size(), 3);
        QCOMPARE(scalar(QStringLiteral("SELECT id FROM files WHERE name=?"),
                        {QStringLiteral("stone_albedo.png")}),
                 stoneFileId);
    }

    // With two meshes in one folder a map goes by name: chair_albedo and chair_leg_albedo both
    // begin with "chair" and go to that mesh. wood_albedo matches neither mesh and is loose
    // instead of being given to one of them, and the table is left with its mesh alone.
    void texturesGoToTheMatchingMesh()
    {
        makeFile(QStringLiteral("Set/chair.fbx"));
        makeFile(QStringLiteral("Set/table.fbx"));
        makeFile(QStringLiteral("Set/chair_albedo.png"));
        makeFile(QStringLiteral("Set/chair_leg_albedo.png"));
        makeFile(QStringLiteral("Set/wood_albedo.png"));
        QCOMPARE(scan(), 2);
        QCOMPARE(filesOf(key(QStringLiteral("Set"), QStringLiteral("chair"))),
                 QStringList({QStringLiteral("chair.fbx"), QStringLiteral("chair_albedo.png"),
                              QStringLiteral("chair_leg_albedo.png")}));
        QCOMPARE(filesOf(key(QStringLiteral("Set"), QStringLiteral("table"))),
                 QStringList{QStringLiteral("table.fbx")});
        QCOMPARE(looseFiles(), QStringList{QStringLiteral("wood_albedo.png")});
    }

    // Mesh and maps lie in sibling folders, "source" and "textures". The key is made from the
    // folder the mesh lies in, Chair/source, while the folder column names the parent, Chair,
    // which holds both.
    void sourceLayout()
    {
        makeFile(QStringLiteral("Chair/source/chair.fbx"));
        makeFile(QStringLiteral("Chair/textures/chair_albedo.png"));
        QCOMPARE(scan(), 1);
        const QString chair = key(QStringLiteral("Chair/source"), QStringLiteral("chair"));
        QCOMPARE(assetKeys(), QStringList{chair});
        QCOMPARE(filesOf(chair), QStringList({QStringLiteral("chair.fbx"),
                                              QStringLiteral("chair_albedo.png")}));
        QCOMPARE(assetField(chair, QStringLiteral("folder")), lib(QStringLiteral("Chair")));

        // The changed file is not in the mesh's folder but in the one beside it. The rescan has to
        // bring the mesh's rows back in, or the asset would be rewritten without its mesh.
        touch(QStringLiteral("Chair/textures/chair_albedo.png"));
        QCOMPARE(scan(), 1);
        QCOMPARE(m_db->lastScanKeys(), QStringList{chair});
        QCOMPARE(filesOf(chair).size(), 2);
    }

    // The same two folder names one level higher. The parent would now be the library folder
    // itself, so they are not joined: the mesh and the map become two assets, each with its own
    // folder in its key.
    void sourceDirectlyInLibraryIsAnOrdinaryMeshFolder()
    {
        makeFile(QStringLiteral("source/chair.fbx"));
        makeFile(QStringLiteral("textures/chair_albedo.png"));
        QCOMPARE(scan(), 2);
        const QString chair = key(QStringLiteral("source"), QStringLiteral("chair"));
        QCOMPARE(filesOf(chair), QStringList{QStringLiteral("chair.fbx")});
        QCOMPARE(assetField(chair, QStringLiteral("folder")), lib(QStringLiteral("source")));
        QCOMPARE(filesOf(key(QStringLiteral("textures"), QStringLiteral("chair"))),
                 QStringList{QStringLiteral("chair_albedo.png")});
    }

    // A folder named "0" beside a USD file belongs to that file, while beside an FBX it is an
    // ordinary folder. Maps is joined to the mesh in both rows and shows that this difference
    // concerns the "0" folder alone.
    void usdLayerFolder_data()
    {
        QTest::addColumn<QString>("mesh");
        QTest::addColumn<bool>("folds");
        QTest::newRow("usd") << QStringLiteral("car.usdc") << true;
        QTest::newRow("fbx") << QStringLiteral("car.fbx") << false;
    }

    void usdLayerFolder()
    {
        QFETCH(QString, mesh);
        QFETCH(bool, folds);
        makeFile(QStringLiteral("Car/") + mesh);
        makeFile(QStringLiteral("Car/0/paint_albedo.png"));
        makeFile(QStringLiteral("Car/Maps/tyre_normal.png"));
        scan();
        const QStringList carFiles = filesOf(key(QStringLiteral("Car"), QStringLiteral("car")));
        QVERIFY(carFiles.contains(mesh));
        QVERIFY(carFiles.contains(QStringLiteral("tyre_normal.png")));
        QCOMPARE(carFiles.contains(QStringLiteral("paint_albedo.png")), folds);
        // When the folder is not folded in, paint_albedo.png makes an asset of its own, which
        // gives the second key.
        QCOMPARE(assetKeys().size(), folds ? 1 : 2);
    }

    // Files of one HDRI in folders named by resolution form one asset: sky_2k.hdr and sky_4k.exr
    // lose the resolution and share "sky". The group is not tied to either folder, so its key and
    // folder column name the library folder above "HDRIs".
    void hdriFamily()
    {
        makeFile(QStringLiteral("HDRIs/2k/sky_2k.hdr"));
        makeFile(QStringLiteral("HDRIs/4k/sky_4k.exr"));
        makeFile(QStringLiteral("HDRIs/4k/sky_preview.jpg"));
        makeFile(QStringLiteral("HDRIs/4k/stray.png")); // an HDRI of its own stem
        makeFile(QStringLiteral("HDRIs/4k/other.jpg"));  // no group: not written
        QVERIFY(scan() > 0);
        const QString sky = lib().toLower() + QStringLiteral("|sky");
        QCOMPARE(filesOf(sky), QStringList({QStringLiteral("sky_2k.hdr"),
                                            QStringLiteral("sky_4k.exr"),
                                            QStringLiteral("sky_preview.jpg")}));
        QCOMPARE(assetField(sky, QStringLiteral("folder")), lib());
        QCOMPARE(assetField(sky, QStringLiteral("preview")),
                 lib(QStringLiteral("HDRIs/4k/sky_preview.jpg")));
        QCOMPARE(assetField(sky, QStringLiteral("preview_alias")),
                 QStringLiteral("hdri-thumbnail"));
        QCOMPARE(assetField(sky, QStringLiteral("preview_source")),
                 QStringLiteral("Explicit preview"));
        QCOMPARE(assetField(sky, QStringLiteral("name")), QStringLiteral("sky"));
        QVERIFY(assetKeys().contains(lib().toLower() + QStringLiteral("|stray")));
        // Stronger than being loose: a picture in the HDRI folder that belongs to no group gets no
        // row in files at all.
        QVERIFY(scalar(QStringLiteral("SELECT COUNT(*) FROM files WHERE name='other.jpg'"))
                == QLatin1String("0"));

        // A change in one family folder rebuilds the group, keeping its id.
        const QString id = assetField(sky, QStringLiteral("id"));
        touch(QStringLiteral("HDRIs/2k/sky_2k.hdr"));
        QVERIFY(scan() > 0);
        QVERIFY(m_db->lastScanKeys().contains(sky));
        QCOMPARE(assetField(sky, QStringLiteral("id")), id);
        QCOMPARE(filesOf(sky).size(), 3);
    }

    // Three pictures are named "sky" in some form, and the group takes one,
    // Previews/sky_preview.jpg. Neither the picture in an unrelated folder nor sky.png, which lies
    // in the same Previews folder, joins it.
    void hdriThumbnailInPreviewsFolder()
    {
        makeFile(QStringLiteral("Outdoor HDRI/sky_4k.hdr"));
        makeFile(QStringLiteral("Previews/sky_preview.jpg"));
        makeFile(QStringLiteral("Elsewhere/sky.jpg"));
        makeFile(QStringLiteral("Previews/sky.png"));
        scan();
        const QString sky = lib().toLower() + QStringLiteral("|sky");
        QCOMPARE(filesOf(sky), QStringList({QStringLiteral("sky_4k.hdr"),
                                            QStringLiteral("sky_preview.jpg")}));
        QCOMPARE(assetField(sky, QStringLiteral("preview")),
                 lib(QStringLiteral("Previews/sky_preview.jpg")));
    }

    // removeAsset() has to outlast later scans. The touch makes the rescan look at the Wood folder
    // again; without it the asset might stay away just because nothing had changed there.
    void exclusionsAreNeverWritten()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Stone/stone_basecolor.png"));
        QCOMPARE(scan(), 2);
        const QString wood = key(QStringLiteral("Wood"), QStringLiteral("wood"));
        QVERIFY(m_db->addUserTag(wood, QStringLiteral("Mine")));
        QVERIFY(m_db->removeAsset(wood));
        touch(QStringLiteral("Wood/wood_basecolor.png"));
        QCOMPARE(scan(), 1);
        QVERIFY(!assetKeys().contains(wood));
        // Its file stays stored as the removal left it: in no asset.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM files WHERE folder=?"),
                        {lib(QStringLiteral("Wood"))}),
                 QStringLiteral("1"));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files af JOIN files f ON "
                                       "f.id=af.file_id WHERE f.folder=?"),
                        {lib(QStringLiteral("Wood"))}),
                 QStringLiteral("0"));
        // The one exclusion is still stored after the rescan, so the following scans will meet it
        // too.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM asset_exclusions")),
                 QStringLiteral("1"));
    }

    // The files alone decide the assets: however the folders list their
    // entries, a scan stores the same assets, files and previews. A mesh's
    // own render beside it is its preview even when its "Textures" folder
    // lists first; of several candidates the preview is chosen by path.
    void listingOrderGivesTheSameAssets_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("asset"); // folder|name of the asset checked
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("source");
        // Zero means that the row is used for the comparison of listing orders alone, and the
        // checks of the single asset at the end are skipped.
        QTest::addColumn<int>("fileCount");

        QTest::newRow("mesh render beside its textures folder")
            << QStringList{"Lamp_00001/Lamp_00001.obj", "Lamp_00001/Lamp_00001_render.jpg",
                           "Lamp_00001/Textures/lamp_00001_basecolor.png",
                           "Lamp_00001/Textures/lamp_00001_normal.png"}
            << "Lamp_00001|lamp_00001" << "Lamp_00001/Lamp_00001_render.jpg"
            << "Explicit preview" << 4;
        QTest::newRow("mesh preview beside its textures folder")
            << QStringList{"chair/chair.fbx", "chair/chair_preview.jpg",
                           "chair/Textures/chair_albedo.png", "chair/Textures/chair_roughness.png"}
            << "chair|chair" << "chair/chair_preview.jpg" << "Explicit preview" << 4;
        QTest::newRow("mesh render in front of a preview in its textures")
            << QStringList{"Zebra/zebra.fbx", "Zebra/zebra_render.jpg",
                           "Zebra/Maps/zebra_preview.png", "Zebra/Maps/zebra_basecolor.png"}
            << "Zebra|zebra" << "Zebra/zebra_render.jpg" << "Explicit preview" << 4;
        // The tiles are made in the order 1003, 1001, 1002, so neither the order of creation nor a
        // listing that follows it would give 1001 first; the choice has to come from the path.
        QTest::newRow("UDIM tiles: the first tile is the fallback")
            << QStringList{"Table/table_basecolor.1003.png", "Table/table_basecolor.1001.png",
                           "Table/table_basecolor.1002.png", "Table/table_normal.1001.png"}
            << "Table|table" << "Table/table_basecolor.1001.png" << "Base Color fallback" << 4;
        // Both pictures are explicit previews of equal standing. "rock_preview.jpg" sorts before
        // "rock_render.jpg", so it wins in each listing order.
        QTest::newRow("two explicit previews")
            << QStringList{"Rock/rock_basecolor.png", "Rock/rock_preview.jpg",
                           "Rock/rock_render.jpg", "Rock/rock_normal.png"}
            << "Rock|rock" << "Rock/rock_preview.jpg" << "Explicit preview" << 4;
        // "materials/oak" and "Materials/oak" are two folders on disk, but the key lowers the
        // folder, so both give "…/materials/oak|oak". The three files meet in one asset, and its
        // folder and preview must not depend on which of the two folders is listed first.
        QTest::newRow("folders differing only in case share a key")
            << QStringList{"materials/oak/oak_normal.png", "Materials/oak/oak_basecolor.png",
                           "Materials/oak/oak_roughness.png"}
            << "Materials/oak|oak" << "Materials/oak/oak_basecolor.png" << "Base Color fallback"
            << 3;
        // Four files are made and three are expected in the group, whose preview is the one in the
        // family's own folder, not HDRIs/Previews/sky.jpg. The test also requires that no file is
        // left loose.
        QTest::newRow("HDRI families differing only in case")
            << QStringList{"hdris/sky/sky_2k.hdr", "HDRIs/sky/sky_4k.hdr",
                           "HDRIs/Previews/sky.jpg", "hdris/sky/sky_preview.jpg"}
            << "|sky" << "hdris/sky/sky_preview.jpg" << "Explicit preview" << 3;
        // A site's preview picture of an HDRI download is a PNG, typed HDRI
        // by its folder: beside a true HDR or EXR it is the thumbnail.
        QTest::newRow("downloaded HDRI with its preview picture")
            << QStringList{"HDRIs/sky_2k.hdr", "HDRIs/sky-preview.png"}
            << "|sky" << "HDRIs/sky-preview.png" << "Explicit preview" << 2;
        // Both PNGs lie beside true HDR files. sky_small.png is the preview, while sky_1k.png
        // stays an ordinary member of the group, so all four files belong to one asset.
        QTest::newRow("HDRI package folder with a small preview")
            << QStringList{"HDRIs/sky/sky_4k.exr", "HDRIs/sky/sky_small.png",
                           "HDRIs/sky/sky_2k.hdr", "HDRIs/sky/sky_1k.png"}
            << "|sky" << "HDRIs/sky/sky_small.png" << "Explicit preview" << 4;
        // Without an HDR or EXR file the PNGs are the HDRIs themselves. The picture with "preview"
        // in its name is then one of them and not a thumbnail, so both preview columns are empty.
        QTest::newRow("PNG HDRIs alone keep their preview-named image")
            << QStringList{"HDRIs/sky.png", "HDRIs/sky_preview.png"}
            << "|sky" << "" << "" << 2;
        // Two source folders and two textures folders differ in case alone. Just the independence
        // from the listing order is checked here, so no asset is described and the count is zero.
        QTest::newRow("source layout with folders named alike")
            << QStringList{"Prop/source/prop.fbx", "Prop/Source/prop_lod1.fbx",
                           "Prop/textures/prop_albedo.png", "Prop/Textures/prop_normal.png"}
            << "Prop/source|prop" << "" << "" << 0;
    }

    // Scans the same files once in the order the file system gives and once per artificial order,
    // each time into a database of its own, so that no stored row can hide a difference.
    // Afterwards one asset is checked against the table, because four equal results could still
    // all be wrong.
    void listingOrderGivesTheSameAssets()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, asset);
        QFETCH(QString, preview);
        QFETCH(QString, source);
        QFETCH(int, fileCount);
        for (const QString &file : std::as_const(files))
            makeFile(file);

        const QStringList plain = scanAfresh(QStringLiteral("plain"));
        // A file system that lists each folder backwards, one that lists it
        // rotated by one, and one that lists the newest entry first (files
        // were made in table order).
        const QList<QPair<const char *, FolderWalker::ListingOrder>> orders{
            {"reversed", [](const QString &, QList<QByteArray> &names) {
                 std::reverse(names.begin(), names.end());
             }},
            {"rotated", [](const QString &, QList<QByteArray> &names) {
                 // On an empty list begin() + 1 would point past the end, so empty folders are
                 // skipped; with a single name there is nothing to rotate.
                 if (names.size() > 1)
                     std::rotate(names.begin(), names.begin() + 1, names.end());
             }},
            {"sorted descending", [](const QString &, QList<QByteArray> &names) {
                 std::sort(names.begin(), names.end(), std::greater<QByteArray>());
             }},
        };
        for (const auto &[name, order] : orders) {
            FolderWalker::setListingOrder(order);
            const QStringList listed = scanAfresh(QString::fromLatin1(name));
            // Cleared before the comparison, since a failed QVERIFY2 leaves the function at once
            // and the order would then stay set for the tests that follow.
            FolderWalker::setListingOrder({});
            QVERIFY2(listed == plain, qPrintable(QStringLiteral("%1:\n%2\nplain:\n%3")
                                                     .arg(QLatin1String(name),
                                                          listed.join(QLatin1Char('\n')),
                                                          plain.join(QLatin1Char('\n')))));
        }

        // And the asset checked holds what its files say it should.
        if (fileCount == 0)
            return;
        // "|sky" stands for a group that belongs to the library folder and becomes "<lib>|sky";
        // "Rock|rock" becomes "<lib>/rock|rock". Only the folder is lowered, so the tables give
        // the name after the bar in lower case. The local variable hides the method of the same
        // name.
        const QString key = asset.startsWith(QLatin1Char('|'))
            ? lib().toLower() + asset
            : lib(asset.section(QLatin1Char('|'), 0, 0)).toLower() + QLatin1Char('|')
                + asset.section(QLatin1Char('|'), 1);
        QVERIFY(scan() > 0);
        QCOMPARE(filesOf(key).size(), fileCount);
        QCOMPARE(assetField(key, QStringLiteral("preview")),
                 preview.isEmpty() ? QString() : lib(preview));
        QCOMPARE(assetField(key, QStringLiteral("preview_source")), source);
        // Holds for each row that gets this far: a file that belongs to the asset must not be left
        // over as loose.
        QVERIFY(looseFiles().isEmpty());
    }

    void looseFilesAndSmallFiles()
    {
        makeFile(QStringLiteral("Mixed/rock_basecolor.png"));
        makeFile(QStringLiteral("Mixed/moss_basecolor.png"));
        makeFile(QStringLiteral("Mixed/preview.jpg"));          // two keys: loose
        makeFile(QStringLiteral("Mixed/rock_height.png"), 100); // small, key carried: joins
        makeFile(QStringLiteral("Mixed/notes_mask.png"), 100);  // small, own key: loose
        QCOMPARE(scan(), 2);
        QCOMPARE(filesOf(key(QStringLiteral("Mixed"), QStringLiteral("rock"))),
                 QStringList({QStringLiteral("rock_basecolor.png"),
                              QStringLiteral("rock_height.png")}));
        QCOMPARE(looseFiles(), QStringList({QStringLiteral("notes_mask.png"),
                                            QStringLiteral("preview.jpg")}));
        const QString moss = key(QStringLiteral("Mixed"), QStringLiteral("moss"));
        // A base colour used as the preview is a fallback, not a picture named as a preview. The
        // source column says so and the alias stays empty, which is how the two cases can be told
        // apart in the database.
        QVERIFY(assetField(moss, QStringLiteral("preview_alias")).isEmpty());
        QCOMPARE(assetField(moss, QStringLiteral("preview_source")),
                 QStringLiteral("Base Color fallback"));
    }

    void noPreviewMeansEmptyPreviewColumns()
    {
        makeFile(QStringLiteral("Rough/rock_roughness.png"));
        QCOMPARE(scan(), 1);
        const QString rock = key(QStringLiteral("Rough"), QStringLiteral("rock"));
        QVERIFY(assetField(rock, QStringLiteral("preview")).isEmpty());
        QVERIFY(assetField(rock, QStringLiteral("preview_source")).isEmpty());
    }

    // Covers a hidden folder, a hidden file, and a file two levels below a hidden folder, which
    // shows that the whole branch is left out and not just the files directly in it.
    void hiddenAndIgnoredPartsAreSkipped()
    {
        // The word is compared with a whole folder name and without regard to case: "BACKUP" is
        // skipped, while "Backups" is a different name and is scanned.
        m_settings.ignoredTokens = {QStringLiteral("backup")};
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral(".cache/a_basecolor.png"));
        makeFile(QStringLiteral("Wood/.b_basecolor.png"));
        makeFile(QStringLiteral("Deep/.git/x/c_basecolor.png"));
        makeFile(QStringLiteral("BACKUP/d_basecolor.png"));
        makeFile(QStringLiteral("Backups/e_basecolor.png"));
        QCOMPARE(scan(), 2);
        QStringList names = column(QStringLiteral("SELECT name FROM files ORDER BY name"));
        QCOMPARE(names, QStringList({QStringLiteral("e_basecolor.png"),
                                     QStringLiteral("wood_basecolor.png")}));
    }

    // The rule about leading dots is for entries found below a library folder. The library folder
    // itself was chosen by the user and is scanned although its name starts with a dot.
    void hiddenLibraryFolderIsScanned()
    {
        const QString hidden = m_dir->filePath(QStringLiteral(".Hidden"));
        QVERIFY(QDir().mkpath(hidden));
        QFile file(hidden + QStringLiteral("/wood_basecolor.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(20000, 'x'));
        // QFile buffers what it writes, so it is closed here to have all 20000 bytes on disk
        // before the scan asks for the size.
        file.close();
        // A second library folder in the same database. scan() of this class works on m_folderId,
        // so the database is called directly with the new id.
        const qint64 id = m_db->addFolder(hidden);
        QStringList messages;
        QCOMPARE(m_db->scan(id, m_settings, &messages), 1);
        QVERIFY(messages.isEmpty());
    }

    // ---- incremental behaviour ----------------------------------------

    void noChangeRescanWritesNothing()
    {
        makeFile(QStringLiteral("Chair/chair.fbx"));
        makeFile(QStringLiteral("Chair/Textures/chair_albedo.png"));
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("HDRIs/sky_4k.hdr"));
        QCOMPARE(scan(), 3);
        QCOMPARE(m_db->lastScanKeys().size(), 3);
        const QStringList before = dump();
        // ignoreMessage() also makes the test fail when no such message comes. The line therefore
        // proves that the scan took its no-change path and did not merely rewrite equal rows.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("no-change ns:")));
        QCOMPARE(scan(), 3);
        QVERIFY(m_db->lastScanKeys().isEmpty());
        QCOMPARE(dump(), before);
    }

    // The files table does not forbid a path twice: the rescan reads such a
    // path as its later row, whichever of the two matches the file on disk.
    void aPathStoredTwiceIsReadAsItsLaterRow_data()
    {
        QTest::addColumn<bool>("laterMatches");
        QTest::newRow("the later row matches the file") << true;
        QTest::newRow("the earlier row matches the file") << false;
    }

    // Makes a second row for one path and lets exactly one of the two match the file on disk. When
    // the later row matches, the scan must see no change; when the earlier one does, the later row
    // counts as outdated and Wood is rewritten.
    void aPathStoredTwiceIsReadAsItsLaterRow()
    {
        QFETCH(bool, laterMatches);
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Stone/stone_basecolor.png"));
        QCOMPARE(scan(), 2);
        const QString path = lib(QStringLiteral("Wood/wood_basecolor.png"));
        // The columns without the id, so the copy gets a new and higher one, which makes it the
        // later row. The list goes into the statement twice, as target and as source.
        const QString columns = QStringLiteral(
            "folder_id,path,name,folder,ext,type,channel,alias,preview_alias,packed,"
            "packed_channels,normal_variant,lod,udim,size,key,modified,settings_signature");
        QSqlQuery copy(raw());
        QVERIFY(copy.prepare(QStringLiteral("INSERT INTO files(%1) SELECT %1 FROM files WHERE path=?")
                                 .arg(columns)));
        copy.addBindValue(path);
        QVERIFY2(copy.exec(), qPrintable(copy.lastError().text()));
        // Picks the row to spoil. If the later row is to match, the one with the smaller id is
        // made wrong, otherwise the one with the larger id. Adding one byte, 20001 instead of
        // 20000, is enough to differ from the file.
        const QString aggregate = laterMatches ? QStringLiteral("MIN") : QStringLiteral("MAX");
        const QString stale = scalar(QStringLiteral("SELECT %1(id) FROM files WHERE path=?").arg(aggregate),
                                     {path});
        QSqlQuery resize(raw());
        QVERIFY(resize.prepare(QStringLiteral("UPDATE files SET size=size+1 WHERE id=?")));
        resize.addBindValue(stale);
        QVERIFY2(resize.exec(), qPrintable(resize.lastError().text()));
        // Makes sure that both rows are there before the scan; with a single one the test would
        // prove nothing about the choice between them.
        QCOMPARE(column(QStringLiteral("SELECT id FROM files WHERE path=?"), {path}).size(), 2);

        QCOMPARE(scan(), 2);
        const QString wood = key(QStringLiteral("Wood"), QStringLiteral("wood"));
        QCOMPARE(m_db->lastScanKeys(), laterMatches ? QStringList() : QStringList{wood});
    }

    // A text file gets no row, so on a rescan it looks like a file that is new in its folder. Wood
    // is therefore reported as rewritten though nothing was touched, and Stone is not. The asset
    // keeps its id, so the extra work does not disturb what refers to it.
    void unindexedFileRewritesItsFolder()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Wood/readme.txt"));
        makeFile(QStringLiteral("Stone/stone_basecolor.png"));
        QCOMPARE(scan(), 2);
        const QString wood = key(QStringLiteral("Wood"), QStringLiteral("wood"));
        const QString id = assetField(wood, QStringLiteral("id"));
        QCOMPARE(scan(), 2);
        QCOMPARE(m_db->lastScanKeys(), QStringList{wood});
        QCOMPARE(assetField(wood, QStringLiteral("id")), id);
    }

    void touchKeepsIdsFavouritesAndTags()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Wood/wood_normal.png"));
        makeFile(QStringLiteral("Stone/stone_basecolor.png"));
        scan();
        const QString wood = key(QStringLiteral("Wood"), QStringLiteral("wood"));
        QVERIFY(m_db->setFavorite(wood, true));
        QVERIFY(m_db->addUserTag(wood, QStringLiteral("Oak")));
        // Ids of both assets, not just the touched one: the rewrite must neither renumber Wood nor
        // disturb Stone.
        const QStringList idsBefore = column(QStringLiteral("SELECT id FROM assets ORDER BY id"));
        touch(QStringLiteral("Wood/wood_normal.png"));
        scan();
        QCOMPARE(m_db->lastScanKeys(), QStringList{wood});
        QCOMPARE(column(QStringLiteral("SELECT id FROM assets ORDER BY id")), idsBefore);
        const QList<AssetSummary> assets = m_db->assets();
        // Looks the asset up by key, so the test does not depend on the order in which assets()
        // returns its list.
        const auto found = std::find_if(assets.cbegin(), assets.cend(),
                                        [&](const AssetSummary &a) { return a.key == wood; });
        QVERIFY(found != assets.cend());
        QVERIFY(found->favorite);
        QCOMPARE(m_db->tagsForAsset(wood).size(), 1);
    }

    void deletedFilesAndFolders()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Wood/wood_normal.png"));
        makeFile(QStringLiteral("Gone/gone_basecolor.png"));
        QCOMPARE(scan(), 2);
        const QString gone = key(QStringLiteral("Gone"), QStringLiteral("gone"));
        // Stores an analysis state with an empty list of tags. That gives a derived row to look
        // for after the deletion, and the user's tag added next remains the only one the asset
        // has.
        QVERIFY(m_db->replaceAiTagsAndAnalysisState(gone, {}, QStringLiteral("i"),
                                                    QStringLiteral("m"), QStringLiteral("v")));
        QVERIFY(m_db->addUserTag(gone, QStringLiteral("Kept")));
        // One file is taken from an asset that lives on, and the next line deletes all files of
        // another. The two have to be reported apart: Wood as rewritten, Gone as removed.
        QVERIFY(QFile::remove(lib(QStringLiteral("Wood/wood_normal.png"))));
        QVERIFY(QDir(lib(QStringLiteral("Gone"))).removeRecursively());
        QCOMPARE(scan(), 1);
        QCOMPARE(filesOf(key(QStringLiteral("Wood"), QStringLiteral("wood"))),
                 QStringList{QStringLiteral("wood_basecolor.png")});
        QCOMPARE(m_db->lastScanKeys(), QStringList{key(QStringLiteral("Wood"), QStringLiteral("wood"))});
        QCOMPARE(m_db->lastScanRemovedKeys(), QStringList{gone});
        QVERIFY(!assetKeys().contains(gone));
        QVERIFY(!m_db->aiAnalysisStateForAsset(gone));
        // The user's tag stays on its key: a set made later under it takes
        // it.
        QCOMPARE(m_db->tagsForAsset(gone).size(), 1);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM files")), QStringLiteral("1"));
    }

    // What a rescan reports when files only went away: the assets it
    // rebuilt and the ones it dropped. A later rescan reports neither.
    void deletionsAreReported_data()
    {
        // Paths are relative to the library and may name a file or a folder. The other two columns
        // hold "folder|name" pairs that the test turns into keys, since the temporary folder's
        // path is not known when the table is written.
        QTest::addColumn<QStringList>("removedPaths");
        QTest::addColumn<QStringList>("rewritten");
        QTest::addColumn<QStringList>("removed");
        QTest::newRow("one file of a texture set")
            << QStringList{"Wood/wood_normal.png"} << QStringList{"Wood|wood"} << QStringList{};
        QTest::newRow("one texture of a mesh asset")
            << QStringList{"Chair/Textures/chair_albedo.png"} << QStringList{"Chair|chair"}
            << QStringList{};
        QTest::newRow("a whole asset folder")
            << QStringList{"Stone"} << QStringList{} << QStringList{"Stone|stone"};
        QTest::newRow("the only file of an asset")
            << QStringList{"Stone/stone_basecolor.png"} << QStringList{} << QStringList{"Stone|stone"};
        QTest::newRow("a mesh asset's folder")
            << QStringList{"Chair"} << QStringList{} << QStringList{"Chair|chair"};
    }

    void deletionsAreReported()
    {
        QFETCH(QStringList, removedPaths);
        QFETCH(QStringList, rewritten);
        QFETCH(QStringList, removed);
        makeFile(QStringLiteral("Chair/chair.fbx"));
        makeFile(QStringLiteral("Chair/Textures/chair_albedo.png"));
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Wood/wood_normal.png"));
        makeFile(QStringLiteral("Stone/stone_basecolor.png"));
        QCOMPARE(scan(), 3);
        QVERIFY(m_db->lastScanRemovedKeys().isEmpty());
        // Splits a pair at the bar: "Wood|wood" becomes key("Wood", "wood"). The path columns of
        // the table have no bar and are used as they are.
        const auto keysOf = [this](const QStringList &pairs) {
            QStringList keys;
            for (const QString &pair : pairs)
                keys.append(key(pair.section(QLatin1Char('|'), 0, 0),
                                pair.section(QLatin1Char('|'), 1, 1)));
            return keys;
        };
        const QStringList removedKeys = keysOf(removed);
        // QDir removes folders and QFile removes files, so the kind is asked first. The expected
        // count below falls by one for each asset that loses its last file; an asset that loses
        // one file of several is still counted.
        for (const QString &path : removedPaths) {
            const QFileInfo info(lib(path));
            QVERIFY(info.isDir() ? QDir(info.filePath()).removeRecursively()
                                 : QFile::remove(info.filePath()));
        }
        QCOMPARE(scan(), 3 - int(removed.size()));
        QCOMPARE(m_db->lastScanKeys(), keysOf(rewritten));
        QCOMPARE(m_db->lastScanRemovedKeys(), removedKeys);
        for (const QString &gone : removedKeys)
            QVERIFY(!assetKeys().contains(gone));

        // The third scan finds nothing to do. Both lists describe the latest scan alone, so they
        // have to be empty now and must not repeat what the second scan reported.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("no-change ns:")));
        scan();
        QVERIFY(m_db->lastScanKeys().isEmpty());
        QVERIFY(m_db->lastScanRemovedKeys().isEmpty());
    }

    void settingsChangeReanalysesEverything()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Stone/stone_basecolor.png"));
        scan();
        // Another threshold, but one that the 20000-byte files still pass. The assets stay the
        // same two, and what makes the scan rewrite them is the changed settings signature, not a
        // different result.
        m_settings.sizeThreshold = 10241;
        QCOMPARE(scan(), 2);
        QCOMPARE(m_db->lastScanKeys().size(), 2);
        const QString signature = AssetAnalyzer::settingsSignature(m_settings);
        // DISTINCT gives one line only if all file rows carry the same signature, so a single row
        // left with the old settings would fail the comparison.
        QCOMPARE(column(QStringLiteral("SELECT DISTINCT settings_signature FROM files")),
                 QStringList{signature});
    }

    void meshRecognisedLaterAbsorbsStoredTextureSet()
    {
        // The mesh is small at first: the textures form an asset of their own.
        makeFile(QStringLiteral("Chair/Textures/chair_albedo.png"));
        // 100 bytes are too few for a mesh. The map beside it is therefore grouped by its own
        // folder, and its key names Chair/Textures.
        makeFile(QStringLiteral("Chair/chair.fbx"), 100);
        scan();
        QVERIFY(assetKeys().contains(key(QStringLiteral("Chair/Textures"),
                                         QStringLiteral("chair"))));
        // The same path with a new size. Only the mesh's folder has changed, yet the map in the
        // unchanged Textures folder has to move from its own asset to the chair, and the old key
        // has to disappear.
        makeFile(QStringLiteral("Chair/chair.fbx"), 20000);
        scan();
        const QString chair = key(QStringLiteral("Chair"), QStringLiteral("chair"));
        QCOMPARE(assetKeys(), QStringList{chair});
        QCOMPARE(filesOf(chair), QStringList({QStringLiteral("chair.fbx"),
                                              QStringLiteral("chair_albedo.png")}));
    }

    // The opposite way: the mesh goes and its map stays behind in a folder without changes. The
    // map must not be left without an asset; it becomes one keyed by its own folder, just as if
    // the mesh had never been there.
    void deletedMeshLeavesItsTexturesAsAnAsset()
    {
        makeFile(QStringLiteral("Chair/chair.fbx"));
        makeFile(QStringLiteral("Chair/Textures/chair_albedo.png"));
        QCOMPARE(scan(), 1);
        QVERIFY(QFile::remove(lib(QStringLiteral("Chair/chair.fbx"))));
        QCOMPARE(scan(), 1);
        const QString textures = key(QStringLiteral("Chair/Textures"), QStringLiteral("chair"));
        QCOMPARE(assetKeys(), QStringList{textures});
        QCOMPARE(filesOf(textures), QStringList{QStringLiteral("chair_albedo.png")});
        QCOMPARE(assetField(textures, QStringLiteral("folder")),
                 lib(QStringLiteral("Chair/Textures")));
    }

    // Names are lowered when files are grouped, so both files belong to "wood", but a path keeps
    // its case and each has its own row. Deleting one must take away that row alone; a comparison
    // without case would drop both or neither.
    void namesDifferingOnlyInCaseAreTwoFiles()
    {
        makeFile(QStringLiteral("Wood/Wood_BaseColor.png"));
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        QCOMPARE(scan(), 1);
        const QString wood = key(QStringLiteral("Wood"), QStringLiteral("wood"));
        QCOMPARE(filesOf(wood), QStringList({QStringLiteral("Wood_BaseColor.png"),
                                             QStringLiteral("wood_basecolor.png")}));
        QVERIFY(QFile::remove(lib(QStringLiteral("Wood/Wood_BaseColor.png"))));
        QCOMPARE(scan(), 1);
        QCOMPARE(filesOf(wood), QStringList{QStringLiteral("wood_basecolor.png")});
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM files")), QStringLiteral("1"));
    }

    // Three kinds of link lie in the library. A link to a folder is not entered, so
    // out_basecolor.png is not stored. A link to a file counts as a file under the link's own
    // name. A link to nothing must not stop the scan; whether it is stored is left open here.
    void symlinksAreNotFollowedIntoFolders()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        const QString outside = m_dir->filePath(QStringLiteral("Outside"));
        QVERIFY(QDir().mkpath(outside));
        QFile file(outside + QStringLiteral("/out_basecolor.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(20000, 'x'));
        file.close();
        QVERIFY(QFile::link(outside, lib(QStringLiteral("LinkedDir"))));
        QVERIFY(QFile::link(outside + QStringLiteral("/out_basecolor.png"),
                            lib(QStringLiteral("Wood/linked_basecolor.png"))));
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("nowhere.png")),
                            lib(QStringLiteral("Wood/broken_basecolor.png"))));
        QVERIFY(scan() >= 1);
        const QStringList names = column(QStringLiteral("SELECT name FROM files ORDER BY name"));
        QVERIFY(!names.contains(QStringLiteral("out_basecolor.png")));
        QVERIFY(names.contains(QStringLiteral("wood_basecolor.png")));
        QVERIFY(names.contains(QStringLiteral("linked_basecolor.png")));
    }

    // A folder whose listing fails is not an empty folder: its rows stay as
    // they were, the scan names it, and the rest of the library is scanned as
    // usual. The listing fails by permission (the capabilities that let root
    // past permission bits are dropped for the scan).
    void unreadableFolderKeepsItsAssets_data()
    {
        QTest::addColumn<QString>("locked");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("named"); // the folder the message names
        // No permission bits at all, so opening the folder to list it fails.
        const int none = 0;
        // Read without execute permission on a folder allows its names to be listed, but not the
        // entries to be looked at. The walk then gets names and an error for each file, which must
        // not be taken for files that have gone.
        const int listOnly = int(QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup
                                 | QFile::ReadOther);
        QTest::newRow("a folder that cannot be opened")
            << QStringLiteral("Locked") << none << QStringLiteral("Locked");
        QTest::newRow("a folder further down")
            << QStringLiteral("Locked/Inner") << none << QStringLiteral("Locked/Inner");
        // Its names can be read, but none of its files looked at.
        QTest::newRow("a folder whose entries cannot be looked at")
            << QStringLiteral("Locked") << listOnly << QStringLiteral("Locked");
    }

    void unreadableFolderKeepsItsAssets()
    {
        QFETCH(QString, locked);
        QFETCH(int, permissions);
        QFETCH(QString, named);
        // Wood stays readable throughout and gets a new file before the locked scan. It shows that
        // one folder that cannot be read does not keep changes elsewhere from being written.
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(locked + QStringLiteral("/stone_basecolor.png"));
        makeFile(locked + QStringLiteral("/stone_normal.png"));
        QCOMPARE(scan(), 2);
        const QString stone = key(locked, QStringLiteral("stone"));
        const QStringList stoneFiles{QStringLiteral("stone_basecolor.png"),
                                     QStringLiteral("stone_normal.png")};
        QCOMPARE(filesOf(stone), stoneFiles);
        const QString stoneId = scalar(QStringLiteral("SELECT id FROM assets WHERE key=?"), {stone});
        // A change elsewhere is still written.
        makeFile(QStringLiteral("Wood/wood_normal.png"));

        const QFile::Permissions before = QFile::permissions(lib(locked));
        QVERIFY(QFile::setPermissions(lib(locked), QFile::Permissions(permissions)));
        // Gives the folder its permissions back when a check fails and leaves the function early;
        // otherwise the temporary folder could not be deleted.
        auto unlock = qScopeGuard([&] { QFile::setPermissions(lib(locked), before); });
        int count = -1;
        QStringList messages;
        {
            // Lives in a block of its own, so the lowered rights last for the proof and the scan
            // and no longer.
            const PermissionsApplyToRoot permissionsApply;
            QVERIFY(permissionsApply.lowered());
            // Proof that the folder is really closed to this process.
            QVERIFY(!QFile(lib(locked + QStringLiteral("/stone_basecolor.png")))
                         .open(QIODevice::ReadOnly));
            count = scan(&messages);
        }
        // The guard is put aside because the next line restores the permissions itself and checks
        // the result; the scans that follow depend on it.
        unlock.dismiss();
        QVERIFY(QFile::setPermissions(lib(locked), before));

        // The kept asset is counted too: Stone as stored earlier, and Wood as just rewritten.
        QCOMPARE(count, 2);
        QCOMPARE(messages, QStringList{QStringLiteral("Could not read %1: Permission denied; its "
                                                      "assets were kept.")
                                           .arg(lib(named))});
        QCOMPARE(filesOf(stone), stoneFiles);
        QCOMPARE(scalar(QStringLiteral("SELECT id FROM assets WHERE key=?"), {stone}), stoneId);
        QCOMPARE(filesOf(key(QStringLiteral("Wood"), QStringLiteral("wood"))),
                 (QStringList{QStringLiteral("wood_basecolor.png"),
                              QStringLiteral("wood_normal.png")}));
        // An asset reported as removed could be dropped by whoever reads that list, so keeping its
        // rows is not enough.
        QVERIFY(!m_db->lastScanRemovedKeys().contains(stone));

        // Readable again: the next scan finds everything where it was.
        messages.clear();
        QCOMPARE(scan(&messages), 2);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        QCOMPARE(filesOf(stone), stoneFiles);
    }

    // The mount point of a drive that is not connected is an empty folder: a
    // library folder found empty while the library holds its assets keeps
    // them, and the scan says so.
    void emptiedLibraryFolderKeepsItsAssets()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Stone/stone_basecolor.png"));
        QCOMPARE(scan(), 2);
        const QStringList before = dump();
        QVERIFY(QDir(lib()).removeRecursively());
        // Recreated, because a folder that is gone is a different case with its own message and a
        // result of 0, as missingLibraryFolderKeepsRows() checks.
        QVERIFY(QDir().mkpath(lib()));
        QStringList messages;
        QCOMPARE(scan(&messages), 2);
        QCOMPARE(messages, QStringList{QStringLiteral("Could not read %1: the folder is empty (is "
                                                      "its drive connected?); its assets were "
                                                      "kept.")
                                           .arg(lib())});
        // Compared with ids, so the rows must have been left alone and not written again.
        QCOMPARE(dump(), before);
        QVERIFY(m_db->lastScanRemovedKeys().isEmpty());
    }

    // A drive mounted inside the library folder and unplugged leaves an empty
    // folder of its parent: its assets are kept, and the scan says so, whether
    // the folder is still a mount point or was one at an earlier scan. A
    // mount point shows as another device than its parent, or (a bind mount
    // of a folder on the same drive) only in the system's mount table, which
    // writes a blank in a name as "\040". A plain folder emptied loses its
    // assets.
    void unpluggedDriveKeepsItsAssets_data()
    {
        QTest::addColumn<QString>("via"); // "device", "mount table", "bind mount"
        QTest::addColumn<bool>("mountedAtFirstScan");
        QTest::addColumn<bool>("mountedAtRescan");
        QTest::addColumn<bool>("kept");
        // Runs the same three histories for two ways of recognising a mount point. The assets are
        // kept if the folder is a mount point at either scan; the row after the loop, where it is
        // one at neither, is the case in which they go.
        for (const QString &via : {QStringLiteral("device"), QStringLiteral("mount table")}) {
            const QByteArray by = " (" + via.toLatin1() + ")";
            QTest::newRow("still a mount point" + by) << via << true << true << true;
            QTest::newRow("a mount point at the last scan" + by) << via << true << false << true;
            QTest::newRow("a mount point found only now" + by) << via << false << true << true;
        }
        QTest::newRow("a plain folder emptied")
            << QStringLiteral("device") << false << false << false;
        // A real bind mount where this process may mount (as root); the
        // table stands in for it elsewhere.
        QTest::newRow("a bind mount unplugged")
            << QStringLiteral("bind mount") << true << false << true;
    }

    // Scans three assets, two of them on the pretended drive, then empties the drive's folder,
    // scans again and finally plugs it in once more. mountDrive() hides how the mount is produced,
    // so the steps are the same for a faked device number, a prepared mount table and a real bind
    // mount.
    void unpluggedDriveKeepsItsAssets()
    {
        QFETCH(QString, via);
        QFETCH(bool, mountedAtFirstScan);
        QFETCH(bool, mountedAtRescan);
        QFETCH(bool, kept);
        // The blank in the name is needed: the mount table writes it as "\040", and the scan has
        // to match that with the real name.
        const QString drive = lib(QStringLiteral("My Drive"));
        QVERIFY(QDir().mkpath(drive));
        const QString source = m_dir->filePath(QStringLiteral("bound"));
        QVERIFY(QDir().mkpath(source));
        const QString table = m_dir->filePath(QStringLiteral("mountinfo"));
        bool bound = false;
        const auto mountDrive = [&](bool mounted) {
            if (via == QLatin1String("device")) {
                // The probe gets a folder with its real device number and returns the one to use.
                // Adding one for the drive and all below it makes it differ from its parent "Lib",
                // which is what a mounted drive looks like. Unmounted, the real number is passed
                // through.
                FolderWalker::setDeviceProbe([drive, mounted](const QString &folder,
                                                              quint64 device) {
                    // The slash keeps a folder such as "My Drive2" from counting as part of "My
                    // Drive".
                    const bool onDrive =
                        folder == drive || folder.startsWith(drive + QLatin1Char('/'));
                    return mounted && onDrive ? device + 1 : device;
                });
                return;
            }
            if (via == QLatin1String("bind mount")) {
                if (mounted && !bound) {
                    bound = ::mount(QFile::encodeName(source).constData(),
                                    QFile::encodeName(drive).constData(), nullptr, MS_BIND, nullptr)
                            == 0;
                    // Only where mounting is not allowed does the table stand in.
                    QVERIFY2(bound || ::geteuid() != 0, strerror(errno));
                    // If the mount was refused, `bound` stays false and control runs on to the
                    // prepared table below, so the row still tests something for an ordinary user.
                    if (bound)
                        return;
                } else if (!mounted && bound) {
                    // MNT_DETACH takes the mount out of the tree even if something still has it
                    // open. What appears again is the empty folder underneath.
                    QCOMPARE(::umount2(QFile::encodeName(drive).constData(), MNT_DETACH), 0);
                    bound = false;
                    return;
                }
            }
            // The system's table as it reads with the drive bound there (the
            // device is its parent's), or without it.
            const auto escaped = [](const QString &path) {
                // The table lists resolved paths, so symbolic links in the temporary path have to
                // be followed first. This gives an empty string for a folder that does not exist,
                // so the drive's folder has to be there when mountDrive() is called.
                return QFile::encodeName(QFileInfo(path).canonicalFilePath()).replace(" ", "\\040");
            };
            // Another mount point whose name begins like the drive's.
            QByteArray lines = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                               "96 22 8:1 /srv " + escaped(lib()) + "/My\\040Drive2 rw - ext4 "
                               "/dev/sda1 rw\n";
            // The added line has the same device, 8:1, as the root line. Comparing device numbers
            // would therefore not show this mount; the path in the table is the only sign of it.
            if (mounted)
                lines += "97 22 8:1 /srv/bound " + escaped(drive)
                         + " rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
            QFile file(table);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(lines) == lines.size());
            MountTable::setTablePath(table);
        };
        // Clears both hooks and takes away a bind mount that is still there, also after a failed
        // check. It runs before cleanup() deletes the temporary folder, which would otherwise find
        // the drive still mounted in it.
        auto unmount = qScopeGuard([&] {
            FolderWalker::setDeviceProbe({});
            MountTable::setTablePath(QString());
            if (bound)
                ::umount2(QFile::encodeName(drive).constData(), MNT_DETACH);
        });
        // Comes before the files are made, so with a bind mount they are written to the source
        // folder and vanish from "My Drive" when it is unmounted.
        mountDrive(mountedAtFirstScan);
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("My Drive/Stone/stone_basecolor.png"));
        makeFile(QStringLiteral("My Drive/Stone/stone_normal.png"));
        makeFile(QStringLiteral("My Drive/Moss/moss_basecolor.png"));
        QCOMPARE(scan(), 3);
        const QStringList before = dump();

        // Without a real mount the drive has to be emptied by hand and its folder made again. With
        // one, unmounting does the same and the files live on in the source folder.
        if (!bound) {
            QVERIFY(QDir(drive).removeRecursively());
            QVERIFY(QDir().mkpath(drive));
        }
        mountDrive(mountedAtRescan);
        QStringList messages;
        const int count = scan(&messages);
        if (kept) {
            // Both assets on the drive are still counted along with Wood, and the single message
            // names the drive's folder, not the asset folders below it.
            QCOMPARE(count, 3);
            QCOMPARE(messages, QStringList{QStringLiteral("Could not read %1: the folder is empty "
                                                          "(is its drive connected?); its assets "
                                                          "were kept.")
                                               .arg(drive)});
            QCOMPARE(dump(), before);
            QVERIFY(m_db->lastScanRemovedKeys().isEmpty());
        } else {
            QCOMPARE(count, 1);
            QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
            QCOMPARE(assetKeys(), QStringList{key(QStringLiteral("Wood"), QStringLiteral("wood"))});
        }

        // Plugged in again: everything is where it was.
        mountDrive(true);
        // A real mount brings its files back by itself; in the other cases they are made again
        // with the same names and sizes.
        if (!bound) {
            makeFile(QStringLiteral("My Drive/Stone/stone_basecolor.png"));
            makeFile(QStringLiteral("My Drive/Stone/stone_normal.png"));
            makeFile(QStringLiteral("My Drive/Moss/moss_basecolor.png"));
        }
        messages.clear();
        QCOMPARE(scan(&messages), 3);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        QCOMPARE(filesOf(key(QStringLiteral("My Drive/Stone"), QStringLiteral("stone"))),
                 (QStringList{QStringLiteral("stone_basecolor.png"),
                              QStringLiteral("stone_normal.png")}));
    }

    // A first scan that cannot list everything (a folder, or the library
    // folder itself, that cannot be read) stores what it could, says what it
    // did not store, and is not taken for completed: the folder is listed for
    // the next start, whose scan completes it. A completed folder keeps its
    // mark through a later scan that cannot list everything.
    void incompleteFirstScanIsResumed_data()
    {
        QTest::addColumn<QString>("locked");
        QTest::addColumn<int>("permissions");
        // Relative to the library folder, so the empty entry in the second row stands for the
        // library folder itself. storedFirst is what can still be stored: moss and wood when just
        // Stone is closed, nothing when the library folder's entries cannot be looked at.
        QTest::addColumn<QStringList>("unread"); // the folders the scan names
        QTest::addColumn<int>("storedFirst");
        const int listOnly = int(QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup
                                 | QFile::ReadOther);
        QTest::newRow("a folder that cannot be opened")
            << QStringLiteral("Stone") << 0 << QStringList{QStringLiteral("Stone")} << 2;
        // Its names are read, but nothing below it can be looked at.
        QTest::newRow("the library folder's entries")
            << QString() << listOnly
            << QStringList{QString(), QStringLiteral("Stone"), QStringLiteral("Wood")} << 0;
    }

    void incompleteFirstScanIsResumed()
    {
        QFETCH(QString, locked);
        QFETCH(int, permissions);
        QFETCH(QStringList, unread);
        QFETCH(int, storedFirst);
        makeFile(QStringLiteral("moss_basecolor.png"));
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Stone/stone_basecolor.png"));
        makeFile(QStringLiteral("Stone/stone_normal.png"));
        // One scan with the folder closed, used twice. The locals are destroyed in reverse order:
        // first the rights are given back, then the guard restores the permissions. The caller
        // gets the result with the folder readable again, so it may touch files right away.
        const auto scanLocked = [&](QStringList *messages) {
            const QFile::Permissions before = QFile::permissions(lib(locked));
            // QVERIFY contains a plain return, which does not compile in a lambda that returns an
            // int. Wrapped in a lambda of its own it records a failure, though it does not stop
            // the scan.
            [&] { QVERIFY(QFile::setPermissions(lib(locked), QFile::Permissions(permissions))); }();
            auto unlock = qScopeGuard([&] { QFile::setPermissions(lib(locked), before); });
            const PermissionsApplyToRoot permissionsApply;
            [&] { QVERIFY(permissionsApply.lowered()); }();
            return scan(messages);
        };

        QStringList messages;
        QCOMPARE(scanLocked(&messages), storedFirst);
        QStringList expected;
        for (const QString &folder : std::as_const(unread))
            expected.append(QStringLiteral("Could not read %1: Permission denied; nothing in it "
                                           "is stored yet; it is scanned again at the next start.")
                                .arg(lib(folder)));
        // takeLast() must not be called on an empty list, so this is checked first. The summary of
        // the whole scan is the last message and is compared apart from the ones about single
        // folders.
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.takeLast(),
                 QStringLiteral("The scan of %1 is not complete: %2 assets stored so far; the "
                                "rest is scanned at the next start.")
                     .arg(lib())
                     .arg(storedFirst));
        // Sorted on both sides, because the order in which the walk reports its folders is not
        // part of what is tested.
        messages.sort();
        expected.sort();
        QCOMPARE(messages, expected);
        QCOMPARE(m_db->unscannedFolders(), QList<qint64>{m_folderId});

        // The next start's scan completes it.
        messages.clear();
        QCOMPARE(scan(&messages), 3);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        QVERIFY(m_db->unscannedFolders().isEmpty());
        // The stored mark itself is remembered. Comparing it at the end shows that the later,
        // incomplete scan neither removed it nor wrote a new one.
        const QString completed =
            scalar(QStringLiteral("SELECT scanned FROM scanned_folders WHERE folder_id=?"),
                   {m_folderId});

        // Completed once, a scan that cannot list everything keeps the mark.
        touch(QStringLiteral("Wood/wood_basecolor.png"));
        messages.clear();
        scanLocked(&messages);
        QVERIFY(!messages.isEmpty());
        QVERIFY(m_db->unscannedFolders().isEmpty());
        QCOMPARE(scalar(QStringLiteral("SELECT scanned FROM scanned_folders WHERE folder_id=?"),
                        {m_folderId}),
                 completed);
    }

    // A folder removed while its scan walks: the write finds it gone and
    // stores nothing (no rows under an id no folder has, no scan mark).
    void folderRemovedDuringItsScanGetsNoRows()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Stone/stone_basecolor.png"));
        const QString path = m_db->filePath();
        const qint64 folderId = m_folderId;
        // The probe can be called for several folders, and the removal should happen once.
        // call_once also makes other callers wait until it has finished.
        std::once_flag removal;
        bool removed = false;
        FolderWalker::setDeviceProbe([&](const QString &, quint64 device) {
            std::call_once(removal, [&] {
                // Goes through a second connection to the same file, as another user of the
                // database would. The path and the folder id were copied beforehand, so the probe
                // does not reach into m_db while it is scanning.
                Database other(path);
                removed = other.open() && other.removeFolder(folderId);
            });
            // The number is returned unchanged, so the walk goes on as if no probe were set.
            return device;
        });
        // The probe refers to local variables. The guard is declared after them and is therefore
        // destroyed first, so no probe is left that points to variables which are gone.
        auto unset = qScopeGuard([] { FolderWalker::setDeviceProbe({}); });
        QStringList messages;
        QCOMPARE(scan(&messages), 0);
        // Shows that the probe ran and the removal worked; otherwise a scan result of 0 could have
        // another cause.
        QVERIFY(removed);
        QCOMPARE(messages,
                 QStringList{QStringLiteral("Library folder no longer exists in the database.")});
        for (const QString &table : {QStringLiteral("assets"), QStringLiteral("files"),
                                     QStringLiteral("asset_files"),
                                     QStringLiteral("scanned_folders")})
            QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)),
                     QStringLiteral("0"));
        QVERIFY(m_db->lastScanKeys().isEmpty());
    }

    // Rows an earlier version left under a folder id that no longer exists
    // go with the next removal of any folder.
    void folderRemovalClearsRowsOfNoFolder()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        QCOMPARE(scan(), 1);
        const QString otherPath = m_dir->filePath(QStringLiteral("Other"));
        QVERIFY(QDir().mkpath(otherPath));
        const qint64 otherId = m_db->addFolder(otherPath);
        QVERIFY(otherId > 0);
        // The high ids 900 and 999 are chosen to stay clear of real rows, so the checks below can
        // name them. No folder has the id 999, and its asset, file and link together form a
        // complete set of leftover rows.
        QVERIFY(m_db->exec(QStringLiteral(
            "INSERT INTO assets(id,folder_id,key,name,folder) VALUES(900,999,'gone|a','a','/gone')")));
        QVERIFY(m_db->exec(QStringLiteral(
            "INSERT INTO files(id,folder_id,path,name,folder) VALUES(900,999,'/gone/a.png','a.png',"
            "'/gone')")));
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO asset_files VALUES(900,900)")));
        // The folder being removed is an empty one with no link to the leftovers. The Wood asset
        // of the remaining folder has to survive the clearing, with its file.
        QVERIFY(m_db->removeFolder(otherId));
        QCOMPARE(assetKeys(), QStringList{key(QStringLiteral("Wood"), QStringLiteral("wood"))});
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM files WHERE folder_id=999")),
                 QStringLiteral("0"));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files WHERE asset_id=900")),
                 QStringLiteral("0"));
        QCOMPARE(filesOf(key(QStringLiteral("Wood"), QStringLiteral("wood"))),
                 QStringList{QStringLiteral("wood_basecolor.png")});
    }

    // An asset whose files are gone takes its derived rows (derived tags,
    // classifications, their marks) along; the user's tags stay on its key,
    // and the rows of a key another library folder lists stay.
    void vanishedAssetTakesItsDerivedRows()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Stone/stone_basecolor.png"));
        QCOMPARE(scan(), 2);
        const QString wood = key(QStringLiteral("Wood"), QStringLiteral("wood"));
        const QString stone = key(QStringLiteral("Stone"), QStringLiteral("stone"));
        // Both assets get the same rows: a derived tag, a classification, a user tag and a mark.
        // Wood stays on disk and serves as the comparison, so the test notices a clearing that
        // takes too much as well as one that takes too little.
        for (const QString &asset : {wood, stone}) {
            QVERIFY(m_db->replaceDerivedTagsForAsset(
                asset, {TagValue{QStringLiteral("Texture"), QStringLiteral("analyzer")}}));
            QVERIFY(m_db->replaceClassificationsForAsset(
                asset, {AssetClassification{QStringLiteral("category/wood"), QString(), QString()}},
                QStringLiteral("sig")));
            QVERIFY(m_db->addUserTag(asset, QStringLiteral("Mine")));
            QVERIFY(m_db->exec(QStringLiteral("INSERT OR REPLACE INTO asset_derivations VALUES('%1','sig')")
                                   .arg(asset)));
        }
        QVERIFY(QDir(lib(QStringLiteral("Stone"))).removeRecursively());
        QCOMPARE(scan(), 1);
        QCOMPARE(m_db->lastScanRemovedKeys(), QStringList{stone});
        // Sums up one key in three texts: where its tags come from, how many classifications it
        // has and how many marks. Expected are "user", "0", "0" for the vanished stone and
        // "analyzer,user", "1", "1" for wood.
        const auto rowsOf = [this](const QString &asset) {
            return QStringList{
                column(QStringLiteral("SELECT source FROM asset_tags WHERE asset_key=? ORDER BY 1"),
                       {asset})
                    .join(QLatin1Char(',')),
                scalar(QStringLiteral("SELECT COUNT(*) FROM asset_classifications WHERE "
                                      "asset_key=?"),
                       {asset}),
                scalar(QStringLiteral("SELECT COUNT(*) FROM asset_derivations WHERE asset_key=?"),
                       {asset})};
        };
        QCOMPARE(rowsOf(stone), (QStringList{QStringLiteral("user"), QStringLiteral("0"),
                                             QStringLiteral("0")}));
        QCOMPARE(rowsOf(wood), (QStringList{QStringLiteral("analyzer,user"), QStringLiteral("1"),
                                            QStringLiteral("1")}));
    }

    // A library folder's first scan looks for rows of its own to drop only
    // when it has any: a file row or only an asset row of its own is dropped
    // as a rescan drops it; another folder's rows are never touched.
    void firstScanWithRowsStored_data()
    {
        QTest::addColumn<bool>("ownFile");
        QTest::addColumn<bool>("ownAsset");
        QTest::newRow("another folder's rows only") << false << false;
        QTest::newRow("a file row of its own") << true << false;
        QTest::newRow("an asset row of its own") << false << true;
        QTest::newRow("both of its own") << true << true;
    }

    // Puts rows into the tables by hand before the library folder has been scanned even once. One
    // complete asset belongs to another folder, and depending on the row there is an outdated
    // file, an outdated asset or both under this folder. Only the latter may go.
    void firstScanWithRowsStored()
    {
        QFETCH(bool, ownFile);
        QFETCH(bool, ownAsset);
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        const QString otherPath = m_dir->filePath(QStringLiteral("Other"));
        QVERIFY(QDir().mkpath(otherPath));
        QString error;
        const qint64 otherId = m_db->addFolder(otherPath, &error);
        QVERIFY2(otherId > 0, qPrintable(error));

        // Returns the new row's id, or 0 when the insert failed, so that callers can test the
        // result directly. The file does not exist on disk, and its time of 0 and signature 'old'
        // match nothing a scan would store.
        const auto insertFile = [this](qint64 folderId, const QString &folder,
                                       const QString &name, const QString &assetKey) {
            QSqlQuery query(raw());
            query.prepare(QStringLiteral(
                "INSERT INTO files(folder_id,path,name,folder,ext,type,lod,udim,size,key,"
                "modified,settings_signature) VALUES(?,?,?,?,'png','Texture',-1,-1,20000,?,0,"
                "'old')"));
            for (const QVariant &value :
                 QVariantList{folderId, folder + QLatin1Char('/') + name, name, folder, assetKey})
                query.addBindValue(value);
            return query.exec() ? query.lastInsertId().toLongLong() : qint64(0);
        };
        const auto insertAsset = [this](qint64 folderId, const QString &folder,
                                        const QString &assetKey) {
            QSqlQuery query(raw());
            query.prepare(QStringLiteral(
                "INSERT INTO assets(folder_id,key,name,folder) VALUES(?,?,'old',?)"));
            for (const QVariant &value : QVariantList{folderId, assetKey, folder})
                query.addBindValue(value);
            return query.exec() ? query.lastInsertId().toLongLong() : qint64(0);
        };
        const QString otherKey = otherPath.toLower() + QStringLiteral("|stone");
        // The tables are empty at this point, so the other folder's asset and file both take the
        // id 1. The ids expected at the end build on that.
        const qint64 otherAsset = insertAsset(otherId, otherPath, otherKey);
        const qint64 otherFile =
            insertFile(otherId, otherPath, QStringLiteral("stone.png"), otherKey);
        QVERIFY(otherAsset > 0 && otherFile > 0);
        QSqlQuery link(raw());
        QVERIFY(link.prepare(QStringLiteral("INSERT INTO asset_files VALUES(?,?)")));
        link.addBindValue(otherAsset);
        link.addBindValue(otherFile);
        QVERIFY(link.exec());
        // Lies in the Wood folder, where a real set exists too. The outdated rows therefore share
        // a folder with the files that are about to be stored.
        const QString gone = key(QStringLiteral("Wood"), QStringLiteral("gone"));
        if (ownFile)
            QVERIFY(insertFile(m_folderId, lib(QStringLiteral("Wood")),
                               QStringLiteral("gone_normal.png"), gone));
        if (ownAsset)
            QVERIFY(insertAsset(m_folderId, lib(QStringLiteral("Wood")), gone));
        // Lists a folder's assets with their files and, separately, its files, each with ids. For
        // the other folder that makes two lines, one from each half of the query. The left joins
        // keep an asset in the result even when its link or its file is gone.
        const auto folderRows = [this](qint64 folderId) {
            return column(QStringLiteral(
                              "SELECT a.id||' '||a.key||' '||a.name||' '||f.id||' '||f.path FROM "
                              "assets a LEFT JOIN asset_files af ON af.asset_id=a.id LEFT JOIN "
                              "files f ON f.id=af.file_id WHERE a.folder_id=? UNION ALL SELECT "
                              "f.id||' '||f.path FROM files f WHERE f.folder_id=? ORDER BY 1"),
                          {folderId, folderId});
        };
        const QStringList otherBefore = folderRows(otherId);
        QCOMPARE(otherBefore.size(), 2);

        QCOMPARE(scan(), 1);
        const QString wood = key(QStringLiteral("Wood"), QStringLiteral("wood"));
        QCOMPARE(column(QStringLiteral("SELECT key FROM assets WHERE folder_id=?"), {m_folderId}),
                 QStringList{wood});
        QCOMPARE(column(QStringLiteral("SELECT name FROM files WHERE folder_id=?"), {m_folderId}),
                 QStringList{QStringLiteral("wood_basecolor.png")});
        QCOMPARE(filesOf(wood), QStringList{QStringLiteral("wood_basecolor.png")});
        // New rows take the ids SQLite itself would give: one above the
        // largest left once the folder's own rows are gone.
        QCOMPARE(scalar(QStringLiteral("SELECT id FROM assets WHERE key=?"), {wood}),
                 QStringLiteral("2"));
        // Traced for a file row of its own: stone.png has id 1 and gone_normal.png has 2. Once the
        // latter is dropped the largest id left is 1, so the new file gets 2. Without that row it
        // follows 1 directly and gets 2 as well.
        QCOMPARE(scalar(QStringLiteral("SELECT id FROM files WHERE folder_id=?"), {m_folderId}),
                 QStringLiteral("2"));
        // Removed keys come from asset rows. A file row that merely carries the key was no asset,
        // so dropping it is not reported.
        QCOMPARE(m_db->lastScanRemovedKeys(), ownAsset ? QStringList{gone} : QStringList{});
        QCOMPARE(folderRows(otherId), otherBefore);
        // One link for the other folder's asset and one for wood; none may be left over from the
        // dropped rows.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files")), QStringLiteral("2"));
    }

    // ---- failures --------------------------------------------------------

    void missingLibraryFolderKeepsRows()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        QCOMPARE(scan(), 1);
        const QStringList before = dump();
        QVERIFY(QDir(lib()).removeRecursively());
        QStringList messages;
        QCOMPARE(scan(&messages), 0);
        QCOMPARE(messages, QStringList{QStringLiteral("Library folder is missing: %1").arg(lib())});
        QCOMPARE(dump(), before);
        QVERIFY(m_db->lastScanKeys().isEmpty());

        messages.clear();
        // An id that no folder row has gives a message of its own. The call after it passes no
        // list for messages, which has to be accepted as well.
        QCOMPARE(m_db->scan(4242, m_settings, &messages), 0);
        QCOMPARE(messages,
                 QStringList{QStringLiteral("Library folder no longer exists in the database.")});
        QCOMPARE(m_db->scan(4242, m_settings, nullptr), 0);
    }

    void failedWriteLeavesDatabaseAsItWas()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Stone/stone_basecolor.png"));
        QCOMPARE(scan(), 2);
        const QStringList before = dump();
        makeFile(QStringLiteral("Wood/wood_normal.png"));
        makeFile(QStringLiteral("Brick/brick_basecolor.png"));
        QSqlQuery trigger(raw());
        // Makes the write fail partway. The finished state needs four links: one for stone, two
        // for wood and one for brick. At least one insert passes while fewer than three are
        // stored, and a later one meets three and is stopped. The rollback therefore has something
        // to undo.
        QVERIFY(trigger.exec(QStringLiteral(
            "CREATE TRIGGER block BEFORE INSERT ON asset_files WHEN (SELECT COUNT(*) FROM "
            "asset_files)>=3 BEGIN SELECT RAISE(ABORT,'forced failure'); END")));
        // The failure is expected to be logged as well, and the test fails if that warning does
        // not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("forced failure")));
        QStringList messages;
        QCOMPARE(scan(&messages), 0);
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages.first().contains(QLatin1String("forced failure")));
        QVERIFY(m_db->lastScanKeys().isEmpty());
        QCOMPARE(dump(), before);
        // The log is emptied after the write, failed or not, not left at its
        // size until the application quits.
        QCOMPARE(QFileInfo(m_db->filePath() + QStringLiteral("-wal")).size(), 0);

        // The new files are still on disk, so once the obstacle is gone a plain scan must pick
        // them up. This shows that the failed attempt left no trace that would make them look
        // already stored.
        QVERIFY(trigger.exec(QStringLiteral("DROP TRIGGER block")));
        QCOMPARE(scan(), 3);
        QCOMPARE(filesOf(key(QStringLiteral("Wood"), QStringLiteral("wood"))).size(), 2);
    }

    // A rewrite drops the derivation marks of the assets it writes, in its
    // own transaction, and no others: their derived rows are now out of date
    // until a derivation pass marks them again.
    void rewriteDropsTheDerivationMarksOfItsAssets()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        makeFile(QStringLiteral("Stone/stone_basecolor.png"));
        QCOMPARE(scan(), 2);
        const QString wood = key(QStringLiteral("Wood"), QStringLiteral("wood"));
        const QString stone = key(QStringLiteral("Stone"), QStringLiteral("stone"));
        QSqlQuery query(raw());
        // Marks both assets by hand, as a derivation pass would, so that the scan has marks to
        // drop.
        QVERIFY(query.exec(QStringLiteral("INSERT INTO asset_derivations SELECT key,'t' FROM assets")));
        const auto marked = [this] {
            return column(QStringLiteral("SELECT asset_key FROM asset_derivations ORDER BY 1"));
        };
        QCOMPARE(marked(), (QStringList{stone, wood}));

        touch(QStringLiteral("Wood/wood_basecolor.png"));
        QCOMPARE(scan(), 2);
        QCOMPARE(m_db->lastScanKeys(), QStringList{wood});
        QCOMPARE(marked(), QStringList{stone});

        // A write that fails keeps them.
        touch(QStringLiteral("Stone/stone_basecolor.png"));
        // Has no condition, so the very first link the rewrite tries to store fails. The mark of
        // stone may have been dropped by then; that it is still there afterwards shows that
        // dropping it belongs to the transaction that was rolled back.
        QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER block BEFORE INSERT ON asset_files BEGIN "
                                          "SELECT RAISE(ABORT,'forced failure'); END")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("forced failure")));
        QStringList messages;
        QCOMPARE(scan(&messages), 0);
        QCOMPARE(marked(), QStringList{stone});
    }

    // A folder counts as scanned from its first completed scan on, written or
    // not; one that never completed one and holds no rows does not.
    void foldersWithoutACompletedScan()
    {
        // init() has just added the folder and nothing has scanned it.
        QCOMPARE(m_db->unscannedFolders(), QList<qint64>{m_folderId});
        // Missing: the scan fails, the folder stays unscanned.
        QVERIFY(QDir(lib()).removeRecursively());
        QStringList messages;
        QCOMPARE(scan(&messages), 0);
        QCOMPARE(m_db->unscannedFolders(), QList<qint64>{m_folderId});
        // Empty: nothing written, and yet scanned.
        QVERIFY(QDir().mkpath(lib()));
        // An empty library without stored assets is a normal result, not a drive that has gone,
        // since there is nothing to keep. The expected message shows that nothing was written, and
        // still the folder counts as scanned.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("no-change ns:")));
        QCOMPARE(scan(), 0);
        QVERIFY(m_db->unscannedFolders().isEmpty());

        // A folder with rows from before the marks existed counts as scanned.
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        QCOMPARE(scan(), 1);
        QSqlQuery query(raw());
        // Takes the marks away while the rows of Wood stay, which is the state of a database that
        // has never had marks.
        QVERIFY(query.exec(QStringLiteral("DELETE FROM scanned_folders")));
        QVERIFY(m_db->unscannedFolders().isEmpty());

        // A removed folder takes its mark along: a folder added later under
        // the same id starts unscanned.
        const QString other = m_dir->filePath(QStringLiteral("Other"));
        QVERIFY(QDir().mkpath(other));
        const qint64 otherId = m_db->addFolder(other);
        QCOMPARE(m_db->unscannedFolders(), QList<qint64>{otherId});
        QVERIFY(m_db->scan(otherId, m_settings, &messages) == 0);
        QVERIFY(m_db->unscannedFolders().isEmpty());
        QVERIFY(m_db->removeFolder(otherId));
        const qint64 again = m_db->addFolder(m_dir->filePath(QStringLiteral("Third")));
        // A precondition of the last check: the removed id was the largest, and it is handed out
        // again. If the new folder had another id, a leftover mark could not show itself.
        QCOMPARE(again, otherId);
        QCOMPARE(m_db->unscannedFolders(), QList<qint64>{again});
    }

    void scanWaitsOutOrFailsOnAnotherWriter()
    {
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        Database other(m_db->filePath());
        QVERIFY(other.open());
        QSqlDatabase otherDb = QSqlDatabase::database(other.connectionName(), false);
        QSqlQuery hold(otherDb);
        // BEGIN IMMEDIATE takes the write lock without writing anything, so the other connection
        // blocks writers for as long as its transaction is open.
        QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
        // Any text is accepted, because the wording of the warning comes from the database driver
        // and is not what is tested.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
        QStringList messages;
        QCOMPARE(scan(&messages), 0);
        QVERIFY(!messages.isEmpty());
        QVERIFY(m_db->lastScanKeys().isEmpty());
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        // After the rollback the lock is free and the same scan succeeds, so the failed attempt
        // has not left the connection in an open transaction.
        QCOMPARE(scan(), 1);
    }

    // More changed folders than one statement may bind values for: rows of
    // 16500 folders that have gone from the disk are all dropped at once.
    void rewriteOfManyFolders()
    {
        // One real file is needed so that the library folder is not empty. An empty one would be
        // taken for a drive that is not connected, and all the rows below would be kept instead of
        // dropped.
        makeFile(QStringLiteral("Wood/wood_basecolor.png"));
        const int folders = 16500;
        // All 49,500 inserts, three per folder, go into one transaction. Otherwise SQLite would
        // commit each of them on its own, which takes far longer.
        QVERIFY(raw().transaction());
        QSqlQuery file(raw());
        QSqlQuery asset(raw());
        QSqlQuery link(raw());
        QVERIFY(file.prepare(QStringLiteral(
            "INSERT INTO files(folder_id,path,name,folder,ext,type,lod,udim,size,key,modified,"
            "settings_signature) VALUES(?,?,?,?,'png','Texture',-1,-1,20000,?,0,'old')")));
        QVERIFY(asset.prepare(QStringLiteral(
            "INSERT INTO assets(folder_id,key,name,folder) VALUES(?,?,'gone',?)")));
        QVERIFY(link.prepare(QStringLiteral("INSERT INTO asset_files VALUES(?,?)")));
        // Each round makes one folder with one file, one asset and the link between them. For i =
        // 0 the folder is "<Lib>/Gone0" and the key its lower-cased path followed by "|gone".
        // After exec() the next addBindValue() starts again at the first placeholder, so the
        // prepared statements can be used over and over.
        for (int i = 0; i < folders; ++i) {
            const QString folder = lib(QStringLiteral("Gone%1").arg(i));
            const QString assetKey = folder.toLower() + QStringLiteral("|gone");
            file.addBindValue(m_folderId);
            file.addBindValue(folder + QStringLiteral("/gone_basecolor.png"));
            file.addBindValue(QStringLiteral("gone_basecolor.png"));
            file.addBindValue(folder);
            file.addBindValue(assetKey);
            QVERIFY(file.exec());
            asset.addBindValue(m_folderId);
            asset.addBindValue(assetKey);
            asset.addBindValue(folder);
            QVERIFY(asset.exec());
            link.addBindValue(asset.lastInsertId());
            link.addBindValue(file.lastInsertId());
            QVERIFY(link.exec());
        }
        // Ends the transaction before the scan, which opens its own on the same connection.
        QVERIFY(raw().commit());

        QStringList messages;
        // One asset is left and no message is given: folders that have gone one by one from a
        // library that still has files are deletions.
        QCOMPARE(scan(&messages), 1);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM files")), QStringLiteral("1"));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files")), QStringLiteral("1"));
        QCOMPARE(assetKeys(), QStringList{key(QStringLiteral("Wood"), QStringLiteral("wood"))});
    }

    // A glTF written "separate" (here Blender's own export of a cube, its
    // buffer and its map) is a mesh: its buffers count toward the size
    // threshold. Only buffers it names inside its folder count, or a
    // same-named ".bin" when it names none.
    void separateGltfCountsItsBuffers_data()
    {
        QTest::addColumn<QString>("gltf");   // the .gltf's text; empty: Blender's export
        QTest::addColumn<QStringList>("beside"); // more files, 20,000 bytes each
        QTest::addColumn<bool>("mesh");
        QTest::newRow("Blender export") << QString() << QStringList{} << true;
        QTest::newRow("buffer outside the folder")
            << QStringLiteral(R"({"buffers":[{"uri":"../Outside/crate.bin","byteLength":20000}]})")
            << QStringList{QStringLiteral("Outside/crate.bin")} << false;
        QTest::newRow("absolute buffer path")
            << QStringLiteral(R"({"buffers":[{"uri":"/etc/hostname"}]})") << QStringList{} << false;
        // The buffer is part of the .gltf text itself and so has no file whose size could be
        // added. The small text alone stays below the threshold.
        QTest::newRow("embedded data buffer")
            << QStringLiteral(R"({"buffers":[{"uri":"data:application/octet-stream;base64,AAAA"}]})")
            << QStringList{} << false;
        // The name in the JSON has to be decoded before it is looked up: "crate%20mesh.bin" is the
        // file "crate mesh.bin". A subfolder still counts as inside the glTF's folder.
        QTest::newRow("buffer in a subfolder, percent-encoded")
            << QStringLiteral(R"({"buffers":[{"uri":"geo/crate%20mesh.bin"}]})")
            << QStringList{QStringLiteral("Crate/geo/crate mesh.bin")} << true;
        // If the JSON cannot be read, no buffer is named, and the file crate.bin beside crate.gltf
        // is used.
        QTest::newRow("unreadable JSON, same-named bin")
            << QStringLiteral("{not json") << QStringList{QStringLiteral("Crate/crate.bin")} << true;
        QTest::newRow("no buffer at all") << QStringLiteral(R"({"asset":{"version":"2.0"}})")
                                          << QStringList{} << false;
    }

    void separateGltfCountsItsBuffers()
    {
        QFETCH(QString, gltf);
        QFETCH(QStringList, beside);
        QFETCH(bool, mesh);
        QVERIFY(QDir().mkpath(lib(QStringLiteral("Crate"))));
        if (gltf.isEmpty()) {
            // KOLVEX_TEST_DATA is a string literal given at build time and is joined to the path
            // by the compiler. The files are copied, so the scan works on the temporary folder and
            // the originals stay as they are.
            const QDir fixture(QStringLiteral(KOLVEX_TEST_DATA "/gltf-separate"));
            for (const QString &name : fixture.entryList(QDir::Files))
                QVERIFY(QFile::copy(fixture.filePath(name), lib(QStringLiteral("Crate/") + name)));
            // The .gltf by itself is below the threshold. If it then counts as a mesh, that can
            // only be due to its buffer, so this guards the meaning of the row.
            QVERIFY(QFileInfo(lib(QStringLiteral("Crate/crate.gltf"))).size() < m_settings.sizeThreshold);
        } else {
            QFile file(lib(QStringLiteral("Crate/crate.gltf")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(gltf.toUtf8());
        }
        for (const QString &relative : beside)
            makeFile(relative);
        scan();
        const QList<AssetSummary> assets = m_db->assets();
        // Searches by file name, because not each row has an asset with this file. The check that
        // follows therefore asks for the end of the list first and looks at the asset only when
        // there is one.
        const auto crate = std::find_if(assets.cbegin(), assets.cend(), [](const AssetSummary &asset) {
            return asset.fileNames.contains(QStringLiteral("crate.gltf"));
        });
        // A glTF that is no mesh makes no asset of its own.
        QCOMPARE(crate != assets.cend() && crate->hasMesh, mesh);
        if (gltf.isEmpty()) {
            // Its map is the mesh's: one asset, sent and rendered as a mesh.
            QCOMPARE(assets.size(), 1);
            // `crate` may be used here without another check: this row expects a mesh, so the
            // comparison above has already failed if no asset was found.
            QVERIFY(crate->fileNames.contains(QStringLiteral("crate_basecolor.png")));
        }
    }

    // The buffer arrives after the first scan (a copy still running): the
    // rescan finds the glTF changed and makes it a mesh.
    void separateGltfBecomesAMeshWhenItsBufferArrives()
    {
        const QDir fixture(QStringLiteral(KOLVEX_TEST_DATA "/gltf-separate"));
        QVERIFY(QDir().mkpath(lib(QStringLiteral("Crate"))));
        QVERIFY(QFile::copy(fixture.filePath(QStringLiteral("crate.gltf")), lib(QStringLiteral("Crate/crate.gltf"))));
        scan();
        // value(0) gives a default-made summary for an empty list instead of failing, so the check
        // holds whether or not the first scan stored an asset.
        QVERIFY(!m_db->assets().value(0).hasMesh);
        QVERIFY(QFile::copy(fixture.filePath(QStringLiteral("crate.bin")), lib(QStringLiteral("Crate/crate.bin"))));
        scan();
        QVERIFY(m_db->assets().value(0).hasMesh);
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The include below brings in
// the code moc generates for the class, which has to be compiled here because the class is
// declared in a .cpp file.
QTEST_GUILESS_MAIN(TestScan)
#include "tst_scan.moc"
