/*
 * Builds databases in two earlier table layouts from SQL scripts, opens them with the present
 * Database class and checks that favourites, tags and removals come through. The main test brings
 * a file to one of three starting points: a plain open, an open that fails inside the upgrade and
 * is repeated, or a restore from a copy. It then runs the same checks for each: version number,
 * dropped tables, three scans with the sets moved out and back, and a second open. Another test
 * opens a file already at the present version and checks that a missing table is added while
 * stored records stay as they were.
 */
#include "library/AssetAnalyzer.h"
#include "library/Database.h"
#include "library/LibrarySalvage.h"
#include "library/SchemaUpgrade.h"
#include "tests/library/support/UserRows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// Libraries written by earlier versions, made from each layout's own schema
// and rows (tests/library/data/schema): opened as they are, after a first
// open that stopped part-way, and put back from their daily copy, every
// favourite, tag and removal the user made survives the upgrade, this
// version's regroup of what the earlier one merged, and a rescan with every
// set moved away and back.
class TestSchemaUpgrade : public QObject
{
    Q_OBJECT

private:
    // Made anew by init() and deleted by cleanup() for each data row, so lib() and the paths built
    // from it are valid just between those two calls.
    std::unique_ptr<QTemporaryDir> m_dir;
    Settings m_settings;

    QString lib(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? m_dir->filePath(QStringLiteral("Lib"))
                                  : m_dir->filePath(QStringLiteral("Lib/") + relative);
    }

    // Runs `work` on a plain connection of its own to `path`.
    template<typename Work>
    static bool onRaw(const QString &path, Work work)
    {
        // A random connection name keeps this from replacing a connection that is already
        // registered.
        const QString name = QUuid::createUuid().toString();
        bool ok = false;
        {
            // The inner block ends the life of this handle before removeDatabase, as Qt requires:
            // a connection still referenced there is reported as in use. Queries local to `work`
            // are gone by then too, as it has returned.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            ok = db.open() && work(db);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }

    // Gives the first column of each row as text. A failed open or query leaves the list empty,
    // with a warning for the query.
    static QStringList rawColumn(const QString &path, const QString &sql)
    {
        QStringList rows;
        onRaw(path, [&](QSqlDatabase &db) {
            QSqlQuery query(db);
            if (!query.exec(sql)) {
                qWarning() << sql << query.lastError();
                return false;
            }
            while (query.next())
                rows.append(query.value(0).toString());
            return true;
        });
        return rows;
    }

    static bool rawExec(const QString &path, const QString &sql)
    {
        return onRaw(path, [&](QSqlDatabase &db) {
            QSqlQuery query(db);
            if (query.exec(sql))
                return true;
            qWarning() << sql << query.lastError();
            return false;
        });
    }

    bool writeFile(const QString &relative) const
    {
        if (!QDir().mkpath(QFileInfo(lib(relative)).absolutePath()))
            return false;
        QFile out(lib(relative));
        return out.open(QIODevice::WriteOnly) && out.write(QByteArray(20000, 'x')) == 20000;
    }

    // The library file of `layout` at `path`, with the files its rows name.
    bool makeLibrary(const QString &layout, const QString &path) const
    {
        QFile source(QStringLiteral(KOLVEX_TEST_DATA "/schema/layout-%1.sql").arg(layout));
        if (!source.open(QIODevice::ReadOnly))
            return false;
        QString text = QString::fromUtf8(source.readAll());
        // The two markers differ in case, and replace() is case-sensitive: @LIB@ becomes the
        // library path as it is, @lib@ the lower-cased form that asset keys begin with.
        text.replace(QStringLiteral("@LIB@"), lib()).replace(QStringLiteral("@lib@"), lib().toLower());
        QStringList paths;
        for (const QString &line : text.split(u'\n')) {
            const qsizetype at = line.indexOf(QLatin1String("INSERT INTO files("));
            if (at < 0)
                continue;
            // The path is the first quoted value.
            const qsizetype start = line.indexOf(u'\'', line.indexOf(QLatin1String("VALUES(")));
            // From VALUES('/t/Lib/Wood/wood_albedo.png', the text between the first two quotes is
            // taken, /t/Lib/Wood/wood_albedo.png. A path holding a quote would be cut short, so
            // the scripts must not use one.
            paths.append(line.mid(start + 1, line.indexOf(u'\'', start + 1) - start - 1));
        }
        for (const QString &file : std::as_const(paths)) {
            if (!writeFile(QDir(lib()).relativeFilePath(file)))
                return false;
        }
        return onRaw(path, [&](QSqlDatabase &db) {
            // Qt's SQLite driver takes one statement per exec, so a script has to keep each
            // statement whole on a line of its own. Empty lines and lines starting with -- are
            // passed over.
            for (const QString &line : text.split(u'\n')) {
                if (line.isEmpty() || line.startsWith(QLatin1String("--")))
                    continue;
                QSqlQuery query(db);
                if (!query.exec(line)) {
                    qWarning() << line << query.lastError();
                    return false;
                }
            }
            return true;
        });
    }

    // What the user made, as the library shows it now: the keys holding
    // each named file with their rows, and the removals.
    QStringList state(const Database &database, const QStringList &files) const
    {
        QStringList lines;
        for (const QString &file : files) {
            // Looks the asset up by file, not by key, because a regroup may give the file another
            // key. An empty key means that no asset shows the file, which is written as hidden.
            const QString key = UserRows::keyHolding(database, lib(file));
            QString line = file + QStringLiteral(": ");
            if (key.isEmpty()) {
                line += QStringLiteral("hidden");
            } else {
                QStringList rows = UserRows::of(database, key);
                rows.removeIf([](const QString &row) {
                    return row.startsWith(QLatin1String("class ")) || row.startsWith(QLatin1String("ai state"));
                });
                // Keys begin with the library folder's path, lower-cased.
                line += key.mid(lib().size() + 1) + u' ' + rows.join(u',');
            }
            // A finished line reads, for example, "Wood/wood_albedo.png: wood|wood favourite,user
            // tag oak": the file, its key without the library path and the slash after it, then
            // the rows.
            lines.append(line);
        }
        return lines;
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

    // Two layouts times three ways of opening give six rows. The test compares these texts
    // literally, so a way renamed here alone would take the route of a plain open.
    void earlierLibraryKeepsWhatTheUserMade_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("how");
        for (const char *layout : {"marked", "carried"}) {
            for (const char *how : {"opened", "first open stopped part-way", "restored from its copy"})
                QTest::addRow("%s layout, %s", layout, how)
                    << QString::fromLatin1(layout) << QString::fromLatin1(how);
        }
    }

    void earlierLibraryKeepsWhatTheUserMade()
    {
        QFETCH(QString, layout);
        QFETCH(QString, how);
        const QString path = m_dir->filePath(QStringLiteral("kolvex.sqlite3"));
        QVERIFY(makeLibrary(layout, path));
        QString error;

        if (how == QLatin1String("first open stopped part-way")) {
            // The disk fills as the upgrade writes its first row: the open
            // fails, and leaves the file as the earlier version wrote it.
            QVERIFY(rawExec(path, QStringLiteral(
                                      "CREATE TRIGGER full_disk BEFORE INSERT ON "
                                      "removed_asset_files BEGIN SELECT RAISE(FAIL,'database or "
                                      "disk is full'); END")));
            {
                Database first(path);
                QVERIFY(!first.open(&error));
                QVERIFY2(error.contains(QLatin1String("disk is full")), qPrintable(error));
                QVERIFY(first.openFailedInSchemaUpgrade());
            }
            // Still version 0, with the layout's own table present and its empty-path records
            // unchanged (none for marked, three for carried): a failed upgrade may leave none of
            // its changes behind. A half-changed file would give the next open a wrong starting
            // point.
            QCOMPARE(rawColumn(path, QStringLiteral("PRAGMA user_version")), QStringList{"0"});
            const QString earlierTable = layout == QLatin1String("marked")
                                             ? QStringLiteral("marked_asset_files")
                                             : QStringLiteral("carried_mark_files");
            QCOMPARE(rawColumn(path, QStringLiteral("SELECT name FROM sqlite_master WHERE "
                                                    "name IN ('marked_asset_files',"
                                                    "'carried_mark_files')")),
                     QStringList{earlierTable});
            QCOMPARE(rawColumn(path, QStringLiteral("SELECT COUNT(*) FROM removed_asset_files "
                                                    "WHERE path=''")),
                     QStringList{layout == QLatin1String("marked") ? "0" : "3"});
            // Room is made.
            QVERIFY(rawExec(path, QStringLiteral("DROP TRIGGER full_disk")));
        }

        // The file the rest of the test works on: the library itself, or its copy in the restored
        // case.
        QString opened = path;
        if (how == QLatin1String("restored from its copy")) {
            // The library as this version kept it, with a favourite made
            // since its daily copy (the earlier version's file), is put back
            // from that copy.
            const QString copy = m_dir->filePath(QStringLiteral("kolvex.sqlite3.backup"));
            // Copied before any Database opens the library, so the copy keeps the earlier layout
            // while the original is upgraded just below.
            QVERIFY(QFile::copy(path, copy));
            {
                Database current(path);
                QVERIFY2(current.open(&error), qPrintable(error));
                QVERIFY(current.setFavorite(lib().toLower() + QStringLiteral("/stone|stone"), true));
            }
            LibrarySalvage::Carried carried;
            // Takes what the library gained since the copy into that copy. The count of one
            // matches the stone favourite, the one mark made after the copy was taken.
            QVERIFY2(LibrarySalvage::carryOver(path, copy, &carried, &error), qPrintable(error));
            QCOMPARE(carried.favourites, 1);
            opened = copy;
        }

        Database database(opened);
        QVERIFY2(database.open(&error), qPrintable(error));
        QVERIFY(!database.openFailedInSchemaUpgrade());
        QCOMPARE(rawColumn(opened, QStringLiteral("PRAGMA user_version")),
                 QStringList{QString::number(SchemaUpgrade::kVersion)});
        QCOMPARE(rawColumn(opened, QStringLiteral("SELECT name FROM sqlite_master WHERE name IN "
                                                  "('marked_asset_files','carried_mark_files')")),
                 QStringList());
        const auto folders = database.folders();
        QCOMPARE(folders.size(), 1);
        const qint64 folder = folders.first().first;

        // The lists run in parallel: the expected line at an index is what state() must give for
        // the file at that index. rock_1001 and rock_1002 end under keys of their own, and each
        // keeps the favourite and the granite tag. The elm and crate files stay hidden because
        // their keys are among the removals.
        QStringList files{"Wood/wood_albedo.png", "Rocks/rock_1001.obj", "Rocks/rock_1002.obj",
                          "Elm/elm_diff.png",     "Elm/elm_nor.png",     "Crates/crate_1001.obj",
                          "Crates/crate_1002.obj"};
        QStringList expected{"Wood/wood_albedo.png: wood|wood favourite,user tag oak",
                             "Rocks/rock_1001.obj: rocks|rock_1001 favourite,user tag granite",
                             "Rocks/rock_1002.obj: rocks|rock_1002 favourite,user tag granite",
                             "Elm/elm_diff.png: hidden",
                             "Elm/elm_nor.png: hidden",
                             "Crates/crate_1001.obj: hidden",
                             "Crates/crate_1002.obj: hidden"};
        QStringList moved{"Wood", "Rocks", "Elm", "Crates"};
        QStringList removals{lib().toLower() + QStringLiteral("/crates|crate"),
                             lib().toLower() + QStringLiteral("/elm|elm")};
        // The carried layout has two sets more. Its bench keys go in front of the others because
        // the query for removals sorts by key, and bench comes before crates.
        if (layout == QLatin1String("carried")) {
            files += QStringList{"Chair/armchair.fbx", "Bench/settle.fbx"};
            expected += QStringList{"Chair/armchair.fbx: chair|armchair favourite,user tag comfy",
                                    "Bench/settle.fbx: hidden"};
            moved += QStringList{"Chair", "Bench"};
            removals = QStringList{lib().toLower() + QStringLiteral("/bench|bench"),
                                   lib().toLower() + QStringLiteral("/bench|settle")}
                       + removals;
        }

        // This version's regroup, then every set away for a rescan and back.
        QStringList messages;
        database.scan(folder, m_settings, &messages);
        QCOMPARE(messages, QStringList());
        QCOMPARE(state(database, files), expected);
        // This lies outside the library folder, so the next scan finds the sets gone and the one
        // after that meets them as returning files. Marks and removals have to outlast the time
        // without files.
        const QString aside = m_dir->filePath(QStringLiteral("aside"));
        QVERIFY(QDir().mkpath(aside));
        for (const QString &name : std::as_const(moved))
            QVERIFY(QDir().rename(lib(name), aside + u'/' + name));
        database.scan(folder, m_settings, &messages);
        QCOMPARE(messages, QStringList());
        for (const QString &name : std::as_const(moved))
            QVERIFY(QDir().rename(aside + u'/' + name, lib(name)));
        database.scan(folder, m_settings, &messages);
        QCOMPARE(messages, QStringList());
        QCOMPARE(state(database, files), expected);
        // Read from the table itself, since state() shows just that a file is hidden and not which
        // key is recorded as removed.
        QCOMPARE(UserRows::column(database, QStringLiteral("SELECT asset_key FROM "
                                                           "asset_exclusions ORDER BY 1")),
                 removals);
        // value(0) gives an empty string when the key has no rows, so a lost favourite fails the
        // comparison instead of reading past the end of the list.
        if (how == QLatin1String("restored from its copy"))
            QCOMPARE(UserRows::of(database, lib().toLower() + QStringLiteral("/stone|stone")).value(0),
                     QStringLiteral("favourite"));

        // Opened again, nothing is upgraded twice.
        database.close();
        QVERIFY2(database.open(&error), qPrintable(error));
        QCOMPARE(state(database, files), expected);
    }

    // A file of this version opened again only gains what is missing, and a
    // version above it is left as it is.
    void currentFileIsNotUpgradedAgain()
    {
        const QString path = m_dir->filePath(QStringLiteral("kolvex.sqlite3"));
        {
            Database database(path);
            QString error;
            QVERIFY2(database.open(&error), qPrintable(error));
            // Records a removal for an asset the library does not hold, in a new file that is at
            // the present version from its first open.
            QVERIFY(database.removeAsset(QStringLiteral("/lib|gone")));
        }
        QCOMPARE(rawColumn(path, QStringLiteral("PRAGMA user_version")),
                 QStringList{QString::number(SchemaUpgrade::kVersion)});
        // A record without the empty path: a version-1 file keeps it so.
        QVERIFY(rawExec(path, QStringLiteral("DELETE FROM removed_asset_files")));
        QVERIFY(rawExec(path, QStringLiteral("INSERT INTO removed_asset_files(path,asset_key) "
                                             "VALUES('/lib/a.png','/lib|gone')")));
        // The version number stays as it is, so the next open has to notice the missing table by
        // itself and create it.
        QVERIFY(rawExec(path, QStringLiteral("DROP TABLE mount_points")));
        {
            Database database(path);
            QString error;
            QVERIFY2(database.open(&error), qPrintable(error));
        }
        // The single row shows that the open added no record with an empty path beside it.
        QCOMPARE(rawColumn(path, QStringLiteral("SELECT path FROM removed_asset_files")),
                 QStringList{"/lib/a.png"});
        QCOMPARE(rawColumn(path, QStringLiteral("SELECT name FROM sqlite_master WHERE "
                                                "name='mount_points'")),
                 QStringList{"mount_points"});
    }
};

QTEST_MAIN(TestSchemaUpgrade)
#include "tst_schemaupgrade.moc"
