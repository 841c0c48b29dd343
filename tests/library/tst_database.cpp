#include "library/Database.h"
#include "library/EditLimits.h"
#include "library/ImageResolutionCache.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QDateTime>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>

#include <atomic>
#include <thread>

#include <memory>

namespace {

// A second, raw connection to a library file, to look at it from outside or
// to hold locks the way another thread's connection would.
class RawConnection
{
public:
    explicit RawConnection(const QString &path)
        : m_name(QStringLiteral("raw-%1").arg(++s_counter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~RawConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool exec(const QString &sql) const
    {
        QSqlQuery query(db());
        if (!query.exec(sql)) {
            qWarning() << sql << query.lastError();
            return false;
        }
        return true;
    }
    QVariant scalar(const QString &sql, const QVariantList &values = {}) const
    {
        QSqlQuery query(db());
        query.prepare(sql);
        for (const QVariant &v : values)
            query.addBindValue(v);
        if (!query.exec() || !query.next())
            return QVariant();
        return query.value(0);
    }
    QStringList column(const QString &sql) const
    {
        QStringList result;
        QSqlQuery query(db());
        if (query.exec(sql)) {
            while (query.next())
                result.append(query.value(0).toString());
        }
        return result;
    }

private:
    static inline int s_counter = 0;
    QString m_name;
};

qint64 insertFile(const RawConnection &raw, qint64 folderId, const QString &path,
                  const QString &type, qint64 size, const QString &previewAlias = QString(),
                  const QString &packed = QString(), qint64 lod = -1)
{
    QSqlQuery query(raw.db());
    query.prepare(QStringLiteral(
        "INSERT INTO files(folder_id,path,name,folder,ext,type,channel,alias,preview_alias,packed,"
        "packed_channels,normal_variant,lod,udim,size,key,modified,settings_signature) "
        "VALUES(?,?,?,?,?,?,'','',?,?,'','',?,-1,?,'',0,'sig')"));
    const QFileInfo info(path);
    query.addBindValue(folderId);
    query.addBindValue(path);
    query.addBindValue(info.fileName());
    query.addBindValue(info.absolutePath());
    query.addBindValue(info.suffix().toLower());
    query.addBindValue(type);
    query.addBindValue(previewAlias);
    query.addBindValue(packed);
    query.addBindValue(lod);
    query.addBindValue(size);
    if (!query.exec())
        qWarning() << query.lastError();
    return query.lastInsertId().toLongLong();
}

qint64 insertAsset(const RawConnection &raw, qint64 folderId, const QString &key,
                   const QString &name, const QList<qint64> &fileIds)
{
    QSqlQuery query(raw.db());
    query.prepare(QStringLiteral("INSERT INTO assets(folder_id,key,name,folder,preview,"
                                 "preview_alias,preview_source) VALUES(?,?,?,'/lib','p','a','s')"));
    query.addBindValue(folderId);
    query.addBindValue(key);
    query.addBindValue(name);
    query.exec();
    const qint64 id = query.lastInsertId().toLongLong();
    for (qint64 fileId : fileIds) {
        QSqlQuery link(raw.db());
        link.prepare(QStringLiteral("INSERT INTO asset_files VALUES(?,?)"));
        link.addBindValue(id);
        link.addBindValue(fileId);
        link.exec();
    }
    return id;
}

void writeImage(const QString &path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QVERIFY(image.save(path));
}

const QStringList kTables{
    QStringLiteral("ai_analysis_state"), QStringLiteral("asset_classifications"),
    QStringLiteral("asset_derivations"), QStringLiteral("asset_exclusions"),
    QStringLiteral("asset_files"),       QStringLiteral("asset_tags"),
    QStringLiteral("assets"),            QStringLiteral("favorites"),         QStringLiteral("files"),
    QStringLiteral("folders"),           QStringLiteral("grouped_folders"),
    QStringLiteral("mount_points"),      QStringLiteral("removed_asset_files"), QStringLiteral("scanned_folders"),
    QStringLiteral("tags"),
    QStringLiteral("taken_in_folders"),  QStringLiteral("taken_in_keys")};

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Database> m_db;
    QString dbPath() const { return m_dir->filePath(QStringLiteral("kolvex.sqlite3")); }
    QString libPath(const QString &relative = QString()) const
    {
        return QDir::cleanPath(m_dir->filePath(QStringLiteral("lib/") + relative));
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(libPath()));
        m_db = std::make_unique<Database>(dbPath());
        QString error;
        QVERIFY2(m_db->open(&error), qPrintable(error));
    }

    void cleanup()
    {
        m_db.reset();
        m_dir.reset();
    }

    // ---- connection, schema, migrations -------------------------------

    void connectionNamesAreFreshUuids()
    {
        Database a(dbPath());
        Database b(dbPath());
        QCOMPARE(a.connectionName().size(), 38);
        QVERIFY(a.connectionName().startsWith(QLatin1Char('{')));
        QVERIFY(a.connectionName() != b.connectionName());
        QVERIFY(!a.isOpen());
        QVERIFY(!QSqlDatabase::contains(a.connectionName()));
    }

    void openCreatesMissingFoldersAndFullSchema()
    {
        const QString nested = m_dir->filePath(QStringLiteral("a/b/c/kolvex.sqlite3"));
        {
            Database db(nested);
            QString error;
            // The journal mode is logged as plain text after the fixed prefix.
            QTest::ignoreMessage(QtInfoMsg, "SQLite journal mode: wal");
            QVERIFY2(db.open(&error), qPrintable(error));
            QVERIFY(db.isOpen());
            // NORMAL (1) with WAL: commits wait for no fsync.
            QSqlQuery pragma(QSqlDatabase::database(db.connectionName(), false));
            QVERIFY(pragma.exec(QStringLiteral("PRAGMA synchronous")) && pragma.next());
            QCOMPARE(pragma.value(0).toInt(), 1);
        }
        QVERIFY(QFileInfo::exists(nested));
        RawConnection raw(nested);
        QCOMPARE(raw.column(QStringLiteral(
                     "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")),
                 kTables);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE "
                                           "type='index' AND name LIKE 'idx_%'"))
                     .toInt(),
                 9);
        QCOMPARE(raw.scalar(QStringLiteral("PRAGMA journal_mode")).toString(),
                 QStringLiteral("wal"));

        // Opening again changes nothing.
        const QStringList before =
            raw.column(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name"));
        Database again(nested);
        QVERIFY(again.open());
        QCOMPARE(raw.column(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name")),
                 before);
    }

    void connectionIsRemovedOnDestruction()
    {
        QString name;
        {
            Database db(dbPath());
            QVERIFY(db.open());
            name = db.connectionName();
            QVERIFY(QSqlDatabase::contains(name));
        }
        QVERIFY(!QSqlDatabase::contains(name));
    }

    void openFailsOnCorruptFileWithoutTouchingIt()
    {
        const QString path = m_dir->filePath(QStringLiteral("corrupt.sqlite3"));
        QByteArray garbage(8192, 'x');
        garbage.prepend("this is not a database file");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
        }
        Database db(path);
        QString error;
        QVERIFY(!db.open(&error));
        QVERIFY2(error.startsWith(
                     QLatin1String("Database schema error: unable to enable SQLite WAL mode: ")),
                 qPrintable(error));
        QVERIFY(!db.isOpen());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), garbage);

        QCOMPARE(db.addFolder(libPath(), &error), 0);
        QCOMPARE(error, QStringLiteral("Database is not open."));
        QVERIFY(db.assets().isEmpty());
    }

    void openFailsWhenFolderCannotBeMade()
    {
        const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Database db(blocker + QStringLiteral("/sub/kolvex.sqlite3"));
        QString error;
        QVERIFY(!db.open(&error));
        QCOMPARE(error, QStringLiteral("Unable to create the database directory."));
        QVERIFY(!QSqlDatabase::contains(db.connectionName()));
    }

    void openFailsInReadOnlyLocation()
    {
        // /proc exists but never accepts a new file, whatever the user's rights.
        Database db(QStringLiteral("/proc/kolvex-test.sqlite3"));
        QString error;
        QVERIFY(!db.open(&error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!db.isOpen());
        QCOMPARE(db.setFavorite(QStringLiteral("k"), true, &error), false);
        QCOMPARE(error, QStringLiteral("Database is not open."));
    }

    void legacyFileMigrates()
    {
        const QString path = m_dir->filePath(QStringLiteral("legacy.sqlite3"));
        {
            RawConnection raw(path);
            QVERIFY(raw.exec(QStringLiteral(
                "CREATE TABLE folders(id INTEGER PRIMARY KEY,path TEXT UNIQUE,created TEXT)")));
            QVERIFY(raw.exec(QStringLiteral(
                "CREATE TABLE files(id INTEGER PRIMARY KEY,folder_id INTEGER,path TEXT,name "
                "TEXT,folder TEXT,ext TEXT,type TEXT,channel TEXT,alias TEXT,preview_alias "
                "TEXT,packed TEXT,packed_channels TEXT,normal_variant TEXT,lod INTEGER,udim "
                "INTEGER,size INTEGER,key TEXT)")));
            QVERIFY(raw.exec(QStringLiteral(
                "INSERT INTO folders(path,created) VALUES('/old/lib','2020-01-01T00:00:00Z')")));
            QVERIFY(raw.exec(QStringLiteral(
                "INSERT INTO files(folder_id,path,name,type,size,key) "
                "VALUES(1,'/old/lib/a.png','a.png','Texture',20000,'/old/lib|a')")));
            // User decisions keyed by asset key must come through the migration untouched.
            QVERIFY(raw.exec(QStringLiteral(
                "CREATE TABLE favorites(asset_key TEXT PRIMARY KEY,created TEXT)")));
            QVERIFY(raw.exec(QStringLiteral(
                "CREATE TABLE asset_exclusions(asset_key TEXT PRIMARY KEY,created TEXT)")));
            QVERIFY(raw.exec(QStringLiteral(
                "CREATE TABLE tags(id INTEGER PRIMARY KEY,normalized_name TEXT UNIQUE NOT "
                "NULL,display_name TEXT NOT NULL)")));
            QVERIFY(raw.exec(QStringLiteral(
                "CREATE TABLE asset_tags(asset_key TEXT NOT NULL,tag_id INTEGER NOT NULL,source "
                "TEXT NOT NULL,PRIMARY KEY(asset_key,tag_id,source),FOREIGN KEY(tag_id) "
                "REFERENCES tags(id))")));
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO favorites VALUES('/old/lib|a','t')")));
            QVERIFY(raw.exec(
                QStringLiteral("INSERT INTO asset_exclusions VALUES('/old/lib|b','t')")));
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO tags VALUES(1,'oak','Oak')")));
            QVERIFY(raw.exec(
                QStringLiteral("INSERT INTO asset_tags VALUES('/old/lib|a',1,'user')")));
        }
        Database db(path);
        QString error;
        QVERIFY2(db.open(&error), qPrintable(error));
        RawConnection raw(path);
        QCOMPARE(raw.column(QStringLiteral(
                     "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")),
                 kTables);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT managed FROM folders")).toInt(), 0);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT modified FROM files")).toLongLong(), 0);
        QVERIFY(raw.scalar(QStringLiteral("SELECT settings_signature FROM files")).isNull());
        QCOMPARE(db.userFolders().size(), 1);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT asset_key FROM favorites")).toString(),
                 QStringLiteral("/old/lib|a"));
        QCOMPARE(raw.scalar(QStringLiteral("SELECT asset_key FROM asset_exclusions")).toString(),
                 QStringLiteral("/old/lib|b"));
        const QList<TagValue> tags = db.tagsForAsset(QStringLiteral("/old/lib|a"));
        QCOMPARE(tags.size(), 1);
        QCOMPARE(tags.first().name, QStringLiteral("Oak"));
        QCOMPARE(tags.first().source, QStringLiteral("user"));
        QCOMPARE(raw.column(QStringLiteral("SELECT name FROM pragma_table_info('files')"))
                     .mid(17),
                 QStringList({QStringLiteral("modified"), QStringLiteral("settings_signature")}));
    }

    void execReportsFailure()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("statement failed")));
        QVERIFY(!m_db->exec(QStringLiteral("SELECT * FROM no_such_table")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("statement failed")));
        QString error;
        QVERIFY(!m_db->exec(QStringLiteral("SELECT * FROM no_such_table"), &error));
        QVERIFY(error.contains(QLatin1String("no_such_table")));
        QVERIFY(m_db->exec(QStringLiteral("SELECT 1"), &error));
    }

    void twoConnectionsOnTwoThreads()
    {
        const qint64 mainFolder = m_db->addFolder(libPath(QStringLiteral("main")));
        QVERIFY(mainFolder > 0);

        QString workerError;
        qint64 workerFolder = 0;
        QStringList workerSaw;
        QThread *thread = QThread::create([&] {
            Database db(dbPath());
            if (!db.open(&workerError))
                return;
            for (const auto &entry : db.folders())
                workerSaw.append(entry.second);
            workerFolder = db.addFolder(libPath(QStringLiteral("worker")), &workerError);
            db.setFavorite(QStringLiteral("worker|key"), true, &workerError);
        });
        thread->start();
        QVERIFY(thread->wait(10000));
        delete thread;
        QVERIFY2(workerFolder > 0, qPrintable(workerError));
        QCOMPARE(workerSaw, QStringList{libPath(QStringLiteral("main"))});
        QCOMPARE(m_db->folders().size(), 2);
        RawConnection raw(dbPath());
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM favorites")).toInt(), 1);
    }

    void writerFailsWhileAnotherConnectionHoldsTheWriteLock()
    {
        RawConnection other(dbPath());
        QVERIFY(other.exec(QStringLiteral("PRAGMA busy_timeout=0")));
        QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
        QVERIFY(other.exec(QStringLiteral("INSERT INTO favorites VALUES('held','t')")));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("locked")));
        QString error;
        QVERIFY(!m_db->setFavorite(QStringLiteral("mine"), true, &error));
        QVERIFY2(error.contains(QLatin1String("locked")), qPrintable(error));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
        error.clear();
        QVERIFY(!m_db->removeAsset(QStringLiteral("mine"), &error));
        QVERIFY(!error.isEmpty());

        // Reading still works under WAL while the other writer is busy.
        QCOMPARE(m_db->folders().size(), 0);

        QVERIFY(other.exec(QStringLiteral("ROLLBACK")));
        QVERIFY(m_db->setFavorite(QStringLiteral("mine"), true, &error));
    }

    // ---- folders, favourites, removal ----------------------------------

    void addFolderDuplicates_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("duplicate");
        QTest::newRow("trailing separator") << QStringLiteral("Lib/Wood/") << true;
        QTest::newRow("dot component") << QStringLiteral("Lib/./Wood") << true;
        QTest::newRow("dot-dot component") << QStringLiteral("Lib/Other/../Wood") << true;
        QTest::newRow("ascii case") << QStringLiteral("lib/WOOD") << true;
        QTest::newRow("non-ascii case") << QStringLiteral("Lib/Ä") << false;
        QTest::newRow("different folder") << QStringLiteral("Lib/Stone") << false;
    }

    void addFolderDuplicates()
    {
        QFETCH(QString, second);
        const QString root = m_dir->path() + QLatin1Char('/');
        QVERIFY(m_db->addFolder(root + QStringLiteral("Lib/Wood")) > 0);
        if (QString(QTest::currentDataTag()) == QLatin1String("non-ascii case"))
            QVERIFY(m_db->addFolder(root + QStringLiteral("Lib/ä")) > 0);
        QString error;
        const qint64 id = m_db->addFolder(root + second, &error);
        QFETCH(bool, duplicate);
        if (duplicate) {
            QCOMPARE(id, 0);
            QCOMPARE(error, QStringLiteral("Library folder already exists."));
        } else {
            QVERIFY2(id > 0, qPrintable(error));
        }
    }

    // A file lies in one library folder only. A folder inside a library
    // folder (by its name, its letter case aside, or through a link) is
    // refused naming that folder; one around library folders takes them in:
    // their rows go, what is keyed by asset key stays. A folder reached
    // through a link inside a library folder is not part of it (the walk
    // does not follow links to folders), nor is a sibling that shares a
    // name's beginning.
    void nestedFoldersAreRefusedOrTakenIn_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("refusal"); // "inside", "same" or none
        QTest::addColumn<QString>("named");   // the library folder the refusal names
        QTest::addColumn<QStringList>("takenIn");
        const QStringList small{QStringLiteral("small")};
        QTest::newRow("inside") << small << "small/Textures/Wood" << "inside" << "small"
                                << QStringList();
        QTest::newRow("inside, trailing slash")
            << small << "small/Wood/" << "inside" << "small" << QStringList();
        QTest::newRow("inside, other letter case")
            << small << "SMALL/Wood" << "inside" << "small" << QStringList();
        QTest::newRow("inside, through a link")
            << small << "alias/Wood" << "inside" << "small" << QStringList();
        QTest::newRow("the same folder through a link")
            << small << "alias" << "same" << "small" << QStringList();
        QTest::newRow("through a link inside a library folder")
            << small << "small/out/Wood" << QString() << QString() << QStringList();
        QTest::newRow("a sibling sharing the name's beginning")
            << small << "smaller" << QString() << QString() << QStringList();
        QTest::newRow("around") << QStringList{"small/Wood", "small/Textures/Stone", "other"}
                                << "small" << QString() << QString()
                                << QStringList{"small/Textures/Stone", "small/Wood"};
        QTest::newRow("around, trailing slash")
            << QStringList{"small/Wood"} << "small/" << QString() << QString()
            << QStringList{"small/Wood"};
        // Another folder on Linux, though its name differs only in case.
        QTest::newRow("another folder, inside only when case is ignored")
            << small << "Small/Bark" << QString() << QString() << QStringList();
        QTest::newRow("another folder, with a case twin in the library folder")
            << small << "Small/Wood" << "case:small/Wood" << "small" << QStringList();
        QTest::newRow("another folder, around only when case is ignored")
            << QStringList{"small/Textures/Stone"} << "SMALL" << QString() << QString()
            << QStringList();
        QTest::newRow("another folder, holding a case twin of a library folder")
            << QStringList{"small/Wood"} << "Small" << "holds:Small/Wood" << "small/Wood"
            << QStringList();
    }

    void nestedFoldersAreRefusedOrTakenIn()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, added);
        QFETCH(QString, refusal);
        QFETCH(QString, named);
        QFETCH(QStringList, takenIn);
        // Paths in the table are below the library's folder.
        const auto at = [this](const QString &relative) { return libPath(relative); };
        for (const char *folder : {"small/Wood", "small/Textures/Wood", "small/Textures/Stone",
                                   "smaller", "other", "Small/Bark", "Small/Wood", "SMALL"})
            QVERIFY(QDir().mkpath(at(folder)));
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("elsewhere/Wood"))));
        QVERIFY(QFile::link(at("small"), at("alias")));
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("elsewhere")), at("small/out")));

        RawConnection raw(dbPath());
        QHash<QString, qint64> ids;
        for (const QString &folder : std::as_const(existing)) {
            const qint64 id = m_db->addFolder(at(folder));
            QVERIFY(id > 0);
            ids.insert(folder, id);
            // Each folder's asset, with the user's own rows on its key.
            const QString key = at(folder).toLower() + QStringLiteral("|wood");
            const qint64 file = insertFile(raw, id, at(folder) + QStringLiteral("/wood.png"),
                                           QStringLiteral("Texture"), 20000);
            insertAsset(raw, id, key, QStringLiteral("wood"), {file});
            QVERIFY(m_db->setFavorite(key, true));
            QVERIFY(m_db->addUserTag(key, QStringLiteral("Oak")));
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO scanned_folders VALUES(%1,'x')").arg(id)));
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO grouped_folders VALUES(%1,'x')").arg(id)));
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO mount_points VALUES(%1,'%2/drive')")
                                 .arg(id)
                                 .arg(at(folder))));
        }
        QVERIFY(m_db->removeAsset(at("small/wood").toLower() + QStringLiteral("|gone")));

        QString text;
        QStringList took;
        // As typed: a trailing slash, "SMALL" in place of "small".
        const qint64 id = m_db->addFolder(m_dir->path() + QStringLiteral("/lib/") + added, &text,
                                          &took);
        if (!refusal.isEmpty()) {
            QCOMPARE(id, 0);
            if (refusal.startsWith(QLatin1String("case:"))
                || refusal.startsWith(QLatin1String("holds:"))) {
                const QString twin = at(refusal.section(QLatin1Char(':'), 1));
                const QString which =
                    refusal.startsWith(QLatin1String("case:"))
                        ? QStringLiteral("%1, in the library folder %2, differs from it").arg(twin, at(named))
                        : QStringLiteral("it holds %1, which differs from the library folder %2")
                              .arg(twin, at(named));
                QCOMPARE(text, QStringLiteral("The folder %1 cannot be added: %2 only in letter "
                                              "case, and the library counts folders that differ "
                                              "only in case as one.")
                                   .arg(at(added), which));
                QCOMPARE(m_db->folders().size(), existing.size());
                return;
            }
            const QString expected = refusal == QLatin1String("inside")
                ? QStringLiteral("The folder %1 is already in the library: it lies inside the "
                                 "library folder %2.")
                : QStringLiteral("The folder %1 is already in the library as %2.");
            QCOMPARE(text, expected.arg(at(added), at(named)));
            QCOMPARE(m_db->folders().size(), existing.size());
            return;
        }
        QVERIFY2(id > 0, qPrintable(text));
        QStringList expected;
        for (const QString &folder : std::as_const(takenIn))
            expected.append(at(folder));
        QCOMPARE(took, expected);
        QStringList left;
        for (const auto &folder : m_db->folders())
            left.append(folder.second);
        for (const QString &folder : std::as_const(existing)) {
            const qint64 innerId = ids.value(folder);
            const bool gone = takenIn.contains(folder);
            QCOMPARE(left.contains(at(folder)), !gone);
            const QString count = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE folder_id=?");
            for (const char *table :
                 {"assets", "files", "scanned_folders", "grouped_folders", "mount_points"})
                QCOMPARE(raw.scalar(count.arg(QLatin1String(table)), {innerId}).toInt(),
                         gone ? 0 : 1);
            // What the user made stays with the asset's key.
            const QString key = at(folder).toLower() + QStringLiteral("|wood");
            QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM favorites WHERE asset_key=?"),
                                {key}).toInt(), 1);
            QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM asset_tags WHERE asset_key=? "
                                               "AND source='user'"),
                                {key}).toInt(), 1);
        }
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM asset_exclusions")).toInt(), 1);
        // The remembered drives move to the folder that took them in, which
        // is left to its own first scan.
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM mount_points WHERE folder_id=?"),
                            {id}).toInt(), int(takenIn.size()));
        QCOMPARE(m_db->unscannedFolders(), QList<qint64>{id});
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files")).toInt(),
                 int(existing.size() - takenIn.size()));
    }

    // Folders nested by an older version (or carried in by a restore) are
    // taken into the outermost one, which becomes a user's folder when it
    // takes one in: a download folder must not hide the user's folder.
    void nestedFoldersAreTakenIntoTheOutermost()
    {
        RawConnection raw(dbPath());
        const auto add = [&raw, this](const QString &relative, int managed) {
            raw.exec(QStringLiteral("INSERT INTO folders(path,created,managed) VALUES('%1','',%2)")
                         .arg(libPath(relative))
                         .arg(managed));
            return raw.scalar(QStringLiteral("SELECT id FROM folders WHERE path=?"),
                              {libPath(relative)})
                .toLongLong();
        };
        const qint64 outer = add(QStringLiteral("dl"), 1);
        const qint64 middle = add(QStringLiteral("dl/Meshes"), 1);
        const qint64 inner = add(QStringLiteral("dl/Meshes/polyhaven/rock"), 0);
        const qint64 apart = add(QStringLiteral("dlx"), 0);
        // Nested only when case is ignored: on Linux another folder, which
        // the start cannot look at without waiting on the disk. Kept.
        const qint64 caseOnly = add(QStringLiteral("DL/Textures"), 0);
        for (const qint64 id : {outer, middle, inner, apart, caseOnly}) {
            const qint64 file = insertFile(raw, id, libPath(QStringLiteral("dl/a.png")),
                                           QStringLiteral("Texture"), 20000);
            insertAsset(raw, id, QStringLiteral("k|a"), QStringLiteral("a"), {file});
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO grouped_folders VALUES(%1,'sig')").arg(id)));
        }
        QVERIFY(m_db->addUserTag(QStringLiteral("k|a"), QStringLiteral("Rock")));
        QCOMPARE(m_db->foldersToRegroup(QStringLiteral("sig")), QList<qint64>{});
        QStringList took;
        QVERIFY(m_db->takeInNestedFolders(&took));
        // Until its scan finds the files it took in, the outer folder's rows
        // are not what its files make: a start before then regroups it.
        QCOMPARE(m_db->foldersToRegroup(QStringLiteral("sig")), QList<qint64>{outer});
        QCOMPARE(took, (QStringList{libPath(QStringLiteral("dl/Meshes")) + QStringLiteral(" -> ")
                                        + libPath(QStringLiteral("dl")),
                                    libPath(QStringLiteral("dl/Meshes/polyhaven/rock"))
                                        + QStringLiteral(" -> ") + libPath(QStringLiteral("dl"))}));
        const QStringList kept{QString::number(outer), QString::number(apart),
                               QString::number(caseOnly)};
        QCOMPARE(raw.column(QStringLiteral("SELECT id FROM folders ORDER BY id")), kept);
        QCOMPARE(m_db->userFolders().size(), 3);
        QCOMPARE(raw.column(QStringLiteral("SELECT folder_id FROM assets ORDER BY folder_id")),
                 kept);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM files")).toInt(), 3);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files")).toInt(), 3);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM asset_tags")).toInt(), 1);
        // Nothing nested is left: a second pass changes nothing.
        took.clear();
        QVERIFY(m_db->takeInNestedFolders(&took));
        QVERIFY(took.isEmpty());
    }

    void addFolderNormalisesAndValidates()
    {
        QString error;
        // A relative path resolves against the current folder.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(m_dir->path());
        const qint64 relative = m_db->addFolder(QStringLiteral("lib/./x/"), &error);
        QDir::setCurrent(previous);
        QVERIFY2(relative > 0, qPrintable(error));
        QCOMPARE(m_db->folders().first().second, libPath(QStringLiteral("x")));

        // A missing path is accepted; a regular file is not a folder.
        QVERIFY(m_db->addFolder(m_dir->filePath(QStringLiteral("does/not/exist")), &error) > 0);
        const QString filePath = m_dir->filePath(QStringLiteral("plain.txt"));
        QFile file(filePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(m_db->addFolder(filePath, &error), 0);
        QCOMPARE(error, QStringLiteral("Library path is not a folder."));
        QCOMPARE(m_db->addFolder(QString(), &error), 0);
        QCOMPARE(error, QStringLiteral("Library folder path is empty."));

        // Success leaves the error text untouched.
        error = QStringLiteral("untouched");
        QVERIFY(m_db->addFolder(libPath(QStringLiteral("y")), &error) > 0);
        QCOMPARE(error, QStringLiteral("untouched"));
    }

    void foldersOrderIgnoringAsciiCase()
    {
        const QString root = m_dir->path() + QLatin1Char('/');
        m_db->addFolder(root + QStringLiteral("b"));
        m_db->addFolder(root + QStringLiteral("C"));
        m_db->addFolder(root + QStringLiteral("a"));
        QStringList paths;
        for (const auto &entry : m_db->folders())
            paths.append(entry.second.mid(root.size()));
        QCOMPARE(paths, QStringList({QStringLiteral("a"), QStringLiteral("b"),
                                     QStringLiteral("C")}));
    }

    // The controller must guard against this itself: a download into a user
    // folder turns that folder into a managed one, which the folder list hides.
    void addManagedFolderOnUserFolderMarksItManaged()
    {
        const qint64 user = m_db->addFolder(libPath(QStringLiteral("dl")));
        QVERIFY(user > 0);
        QCOMPARE(m_db->userFolders().size(), 1);
        QString error;
        QCOMPARE(m_db->addManagedFolder(libPath(QStringLiteral("dl")), &error), user);
        QVERIFY(m_db->userFolders().isEmpty());
        QCOMPARE(m_db->folders().size(), 1);
        QCOMPARE(m_db->addManagedFolder(libPath(QStringLiteral("dl")), &error), user);
        QCOMPARE(m_db->addFolder(libPath(QStringLiteral("dl")), &error), 0);
        QCOMPARE(error, QStringLiteral("Library folder already exists."));
        QVERIFY(m_db->userFolders().isEmpty());

        const qint64 managed = m_db->addManagedFolder(libPath(QStringLiteral("new")), &error);
        QVERIFY(managed > 0 && managed != user);
        QVERIFY(m_db->userFolders().isEmpty());
    }

    void removeFolderCascadesAndKeepsUserDecisions()
    {
        RawConnection raw(dbPath());
        const qint64 folder = m_db->addFolder(libPath());
        const qint64 other = m_db->addFolder(libPath(QStringLiteral("../other")));
        const qint64 f1 = insertFile(raw, folder, libPath(QStringLiteral("a.png")),
                                     QStringLiteral("Texture"), 20000);
        const qint64 f2 = insertFile(raw, other, libPath(QStringLiteral("../other/b.png")),
                                     QStringLiteral("Texture"), 20000);
        insertAsset(raw, folder, QStringLiteral("k|a"), QStringLiteral("a"), {f1});
        insertAsset(raw, other, QStringLiteral("k|b"), QStringLiteral("b"), {f2});
        QVERIFY(m_db->setFavorite(QStringLiteral("k|a"), true));
        QVERIFY(m_db->removeAsset(QStringLiteral("k|gone")));
        QVERIFY(m_db->addUserTag(QStringLiteral("k|a"), QStringLiteral("Oak")));
        QVERIFY(m_db->addUserTag(QStringLiteral("k|b"), QStringLiteral("Stone")));
        QVERIFY(m_db->replaceClassificationsForAsset(
            QStringLiteral("k|a"), {{QStringLiteral("wood"), QStringLiteral("Category"), {}}},
            QStringLiteral("sig")));
        QVERIFY(m_db->replaceAiTagsAndAnalysisState(QStringLiteral("k|a"), {},
                                                    QStringLiteral("i"), QStringLiteral("m"),
                                                    QStringLiteral("v")));

        QString error;
        QVERIFY2(m_db->removeFolder(folder, &error), qPrintable(error));
        QCOMPARE(m_db->folders().size(), 1);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM files")).toInt(), 1);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM assets")).toInt(), 1);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files")).toInt(), 1);
        QVERIFY(m_db->tagsForAsset(QStringLiteral("k|a")).isEmpty());
        QCOMPARE(m_db->tagsForAsset(QStringLiteral("k|b")).size(), 1);
        QVERIFY(m_db->classificationsForAsset(QStringLiteral("k|a")).isEmpty());
        QVERIFY(!m_db->aiAnalysisStateForAsset(QStringLiteral("k|a")));
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM favorites")).toInt(), 1);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM asset_exclusions")).toInt(), 1);

        // An id without rows commits an empty change.
        QVERIFY(m_db->removeFolder(9999, &error));
    }

    void removeFolderRollsBackOnFailure()
    {
        RawConnection raw(dbPath());
        const qint64 folder = m_db->addFolder(libPath());
        const qint64 f1 = insertFile(raw, folder, libPath(QStringLiteral("a.png")),
                                     QStringLiteral("Texture"), 20000);
        insertAsset(raw, folder, QStringLiteral("k|a"), QStringLiteral("a"), {f1});
        QVERIFY(m_db->addUserTag(QStringLiteral("k|a"), QStringLiteral("Oak")));
        // The last statement of the removal fails: everything before it must be undone.
        QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER block BEFORE DELETE ON folders BEGIN "
                                        "SELECT RAISE(ABORT,'forced failure'); END")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("forced failure")));
        QString error;
        QVERIFY(!m_db->removeFolder(folder, &error));
        QVERIFY2(error.contains(QLatin1String("forced failure")), qPrintable(error));
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM files")).toInt(), 1);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM assets")).toInt(), 1);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files")).toInt(), 1);
        QCOMPARE(m_db->tagsForAsset(QStringLiteral("k|a")).size(), 1);
        QCOMPARE(m_db->assets().size(), 1);
        // The connection is usable afterwards: no transaction was left open.
        QVERIFY(raw.exec(QStringLiteral("DROP TRIGGER block")));
        QVERIFY2(m_db->removeFolder(folder, &error), qPrintable(error));
        QVERIFY(m_db->assets().isEmpty());
    }

    void readdedFolderRestoresFavouritesAndExclusions()
    {
        RawConnection raw(dbPath());
        qint64 folder = m_db->addFolder(libPath());
        QVERIFY(m_db->setFavorite(QStringLiteral("k|fav"), true));
        QVERIFY(m_db->removeAsset(QStringLiteral("k|hidden")));
        QVERIFY(m_db->removeFolder(folder));
        folder = m_db->addFolder(libPath());
        QVERIFY(folder > 0);
        const qint64 f1 = insertFile(raw, folder, libPath(QStringLiteral("fav.png")),
                                     QStringLiteral("Texture"), 20000);
        const qint64 f2 = insertFile(raw, folder, libPath(QStringLiteral("hidden.png")),
                                     QStringLiteral("Texture"), 20000);
        insertAsset(raw, folder, QStringLiteral("k|fav"), QStringLiteral("fav"), {f1});
        insertAsset(raw, folder, QStringLiteral("k|hidden"), QStringLiteral("hidden"), {f2});
        const QList<AssetSummary> assets = m_db->assets();
        QCOMPARE(assets.size(), 1);
        QCOMPARE(assets.first().key, QStringLiteral("k|fav"));
        QVERIFY(assets.first().favorite);
    }

    void setFavoriteBindsKeyUnchanged()
    {
        RawConnection raw(dbPath());
        QVERIFY(m_db->setFavorite(QStringLiteral(" k "), true));
        const QString first = raw.scalar(QStringLiteral("SELECT created FROM favorites")).toString();
        QTest::qWait(1100);
        QVERIFY(m_db->setFavorite(QStringLiteral(" k "), true));
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM favorites")).toInt(), 1);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT asset_key FROM favorites")).toString(),
                 QStringLiteral(" k "));
        QVERIFY(raw.scalar(QStringLiteral("SELECT created FROM favorites")).toString() > first);
        QVERIFY(m_db->setFavorite(QStringLiteral("k"), false));
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM favorites")).toInt(), 1);
        QVERIFY(m_db->setFavorite(QStringLiteral(" k "), false));
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM favorites")).toInt(), 0);
    }

    void removeAssetExcludesTrimmedKey()
    {
        RawConnection raw(dbPath());
        const qint64 folder = m_db->addFolder(libPath());
        const qint64 f1 = insertFile(raw, folder, libPath(QStringLiteral("a.png")),
                                     QStringLiteral("Texture"), 20000);
        insertAsset(raw, folder, QStringLiteral("k|a"), QStringLiteral("a"), {f1});
        QVERIFY(m_db->setFavorite(QStringLiteral("k|a"), true));
        QVERIFY(m_db->addUserTag(QStringLiteral("k|a"), QStringLiteral("Oak")));
        QString error;
        QVERIFY2(m_db->removeAsset(QStringLiteral("  k|a \t"), &error), qPrintable(error));
        QVERIFY(m_db->assets().isEmpty());
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM files")).toInt(), 1);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files")).toInt(), 0);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM favorites")).toInt(), 0);
        QVERIFY(m_db->tagsForAsset(QStringLiteral("k|a")).isEmpty());
        QCOMPARE(raw.scalar(QStringLiteral("SELECT asset_key FROM asset_exclusions")).toString(),
                 QStringLiteral("k|a"));

        QVERIFY(m_db->removeAsset(QStringLiteral("no|such"), &error));
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM asset_exclusions")).toInt(), 2);
        QVERIFY(!m_db->removeAsset(QStringLiteral("   "), &error));
        QCOMPARE(error, QStringLiteral("Asset identity is empty."));
    }

    // ---- asset and file queries -----------------------------------------

    void assetsCountsAndFlags()
    {
        RawConnection raw(dbPath());
        const qint64 folder = m_db->addFolder(libPath());
        const QList<qint64> files{
            insertFile(raw, folder, libPath(QStringLiteral("big.fbx")), QStringLiteral("Mesh"),
                       10241, {}, {}, 0),
            insertFile(raw, folder, libPath(QStringLiteral("small.fbx")), QStringLiteral("Mesh"),
                       10240),
            insertFile(raw, folder, libPath(QStringLiteral("t.png")), QStringLiteral("Texture"),
                       20000),
            insertFile(raw, folder, libPath(QStringLiteral("p.png")), QStringLiteral("Texture"),
                       20000, QStringLiteral("preview"), QStringLiteral("ARM")),
            insertFile(raw, folder, libPath(QStringLiteral("m.usda")), QStringLiteral("Material"),
                       100),
            insertFile(raw, folder, libPath(QStringLiteral("z.zip")), QStringLiteral("Archive"),
                       20000),
            insertFile(raw, folder, libPath(QStringLiteral("z2.zip")), QStringLiteral("Archive"),
                       20000),
        };
        insertAsset(raw, folder, QStringLiteral("k|b"), QStringLiteral("Beta"), files);
        insertAsset(raw, folder, QStringLiteral("k|a"), QStringLiteral("alpha"),
                    {insertFile(raw, folder, libPath(QStringLiteral("tiny.fbx")),
                                QStringLiteral("Mesh"), 10240, {}, QStringLiteral("ORM"))});
        insertAsset(raw, folder, QStringLiteral("k|empty"), QStringLiteral("empty"), {});

        const QList<AssetSummary> assets = m_db->assets();
        QCOMPARE(assets.size(), 2);
        const AssetSummary &alpha = assets.at(0);
        QCOMPARE(alpha.name, QStringLiteral("alpha"));
        QCOMPARE(alpha.meshes, 0);
        QVERIFY(!alpha.hasMesh);
        QVERIFY(alpha.hasPacked);
        QVERIFY(!alpha.hasLod);
        const AssetSummary &beta = assets.at(1);
        QCOMPARE(beta.key, QStringLiteral("k|b"));
        QCOMPARE(beta.meshes, 1);
        QCOMPARE(beta.textures, 1);
        QCOMPARE(beta.archives, 2);
        QVERIFY(beta.hasMesh);
        QVERIFY(beta.hasMaterial);
        QVERIFY(!beta.hasHdri);
        QVERIFY(beta.hasLod);
        QVERIFY(!beta.hasPacked); // the only packed file is a preview
        QVERIFY(!beta.favorite);
        QCOMPARE(beta.preview, QStringLiteral("p"));
        QCOMPARE(beta.previewAlias, QStringLiteral("a"));
        QCOMPARE(beta.previewSource, QStringLiteral("s"));
        QCOMPARE(beta.fileNames,
                 QStringList({QStringLiteral("big.fbx"), QStringLiteral("m.usda"),
                              QStringLiteral("p.png"), QStringLiteral("small.fbx"),
                              QStringLiteral("t.png"), QStringLiteral("z.zip"),
                              QStringLiteral("z2.zip")}));
    }

    void assetsResolutionsFromImageHeaders()
    {
        RawConnection raw(dbPath());
        const qint64 folder = m_db->addFolder(libPath());
        writeImage(libPath(QStringLiteral("a_wide.png")), 2048, 1024);
        writeImage(libPath(QStringLiteral("b_same.png")), 2048, 64);
        writeImage(libPath(QStringLiteral("c_big.png")), 4096, 16);
        writeImage(libPath(QStringLiteral("d_preview_8k.png")), 8192, 8);
        insertAsset(raw, folder, QStringLiteral("k|a"), QStringLiteral("a"),
                    {insertFile(raw, folder, libPath(QStringLiteral("c_big.png")),
                                QStringLiteral("Texture"), 20000),
                     insertFile(raw, folder, libPath(QStringLiteral("a_wide.png")),
                                QStringLiteral("Texture"), 20000),
                     insertFile(raw, folder, libPath(QStringLiteral("b_same.png")),
                                QStringLiteral("HDRI"), 20000),
                     insertFile(raw, folder, libPath(QStringLiteral("d_preview_8k.png")),
                                QStringLiteral("Texture"), 20000, QStringLiteral("preview")),
                     insertFile(raw, folder, libPath(QStringLiteral("missing_16k.png")),
                                QStringLiteral("Texture"), 20000)});
        // Never examined yet: the read knows the names only.
        QCOMPARE(m_db->assets().first().resolutions, QStringList{QStringLiteral("16k")});
        QVERIFY(checkFolderImageLabels(*m_db, folder));
        const QList<AssetSummary> assets = m_db->assets();
        QCOMPARE(assets.size(), 1);
        QCOMPARE(assets.first().resolutions,
                 QStringList({QStringLiteral("2k"), QStringLiteral("4k"), QStringLiteral("16k")}));
        QCOMPARE(assets.first().fileNames.size(), 5);
        // Examined again unchanged: nothing to read again.
        QVERIFY(!checkFolderImageLabels(*m_db, folder));
        // An image replaced by a larger one, and one removed, show at the
        // next read after their folder's check.
        writeImage(libPath(QStringLiteral("a_wide.png")), 8192, 8);
        QVERIFY(QFile::remove(libPath(QStringLiteral("c_big.png"))));
        QVERIFY(checkFolderImageLabels(*m_db, folder));
        QCOMPARE(m_db->assets().first().resolutions,
                 QStringList({QStringLiteral("8k"), QStringLiteral("2k"), QStringLiteral("16k")}));
    }

    // A library folder on a share that stops answering: every examination
    // of a file there stalls. The library read waits on no folder, and the
    // check of another folder finishes while that one's stalls.
    void stalledFolderHoldsOnlyItsOwnCheck()
    {
        RawConnection raw(dbPath());
        QVERIFY(QDir().mkpath(libPath(QStringLiteral("local"))));
        QVERIFY(QDir().mkpath(libPath(QStringLiteral("share"))));
        const qint64 local = m_db->addFolder(libPath(QStringLiteral("local")));
        const qint64 share = m_db->addFolder(libPath(QStringLiteral("share")));
        writeImage(libPath(QStringLiteral("local/wood.png")), 2048, 8);
        writeImage(libPath(QStringLiteral("share/rock.png")), 4096, 8);
        writeImage(libPath(QStringLiteral("share/moss_1k.png")), 4096, 8);
        insertAsset(raw, local, QStringLiteral("k|wood"), QStringLiteral("wood"),
                    {insertFile(raw, local, libPath(QStringLiteral("local/wood.png")), QStringLiteral("Texture"), 20000)});
        insertAsset(raw, share, QStringLiteral("k|rock"), QStringLiteral("rock"),
                    {insertFile(raw, share, libPath(QStringLiteral("share/rock.png")), QStringLiteral("Texture"), 20000),
                     insertFile(raw, share, libPath(QStringLiteral("share/moss_1k.png")), QStringLiteral("Texture"), 20000)});

        static QString stalledFolder;
        static QSemaphore answer;
        static std::atomic<int> examined{0};
        stalledFolder = libPath(QStringLiteral("share")) + QLatin1Char('/');
        examined = 0;
        ImageResolutionCache::setIdentityProbe([](const QString &path, quint64 *identity) {
            ++examined;
            if (path.startsWith(stalledFolder)) {
                answer.acquire();
                answer.release();
            }
            QFileInfo info(path);
            *identity = quint64(info.lastModified().toMSecsSinceEpoch()) ^ quint64(info.size());
            return info.exists();
        });
        const auto restore = qScopeGuard([] {
            answer.release();
            ImageResolutionCache::setIdentityProbe(nullptr);
        });

        QElapsedTimer timer;
        timer.start();
        const QList<AssetSummary> first = m_db->assets();
        QCOMPARE(first.size(), 2);
        QCOMPARE(examined.load(), 0);
        QCOMPARE(first.at(0).resolutions, QStringList{QStringLiteral("1k")}); // rock, by name

        std::atomic<bool> shareChecked{false};
        std::thread shareCheck([&] {
            Database other(dbPath());
            if (other.open())
                checkFolderImageLabels(other, share);
            shareChecked = true;
        });
        QVERIFY(checkFolderImageLabels(*m_db, local));
        const QList<AssetSummary> second = m_db->assets();
        QVERIFY(!shareChecked.load());
        QVERIFY2(timer.elapsed() < 5000, "a read or check waited on the stalled folder");
        QCOMPARE(second.at(1).resolutions, QStringList{QStringLiteral("2k")});
        QCOMPARE(second.at(0).resolutions, QStringList{QStringLiteral("1k")});

        // The share answers again: its check ends, and the next read shows it.
        answer.release();
        shareCheck.join();
        QCOMPARE(m_db->assets().at(0).resolutions, QStringList{QStringLiteral("4k")});
    }

    // Image labels are read a batch of images at a time: an asset whose
    // images straddle a batch boundary, and one after it, keep the labels in
    // order of first appearance, each once.
    void assetsResolutionsAcrossLabelBatches()
    {
        RawConnection raw(dbPath());
        const qint64 folder = m_db->addFolder(libPath());
        QVERIFY(raw.exec(QStringLiteral("BEGIN")));
        QList<qint64> first;
        for (int i = 0; i < 32767; ++i)
            first.append(insertFile(raw, folder, libPath(QStringLiteral("a_%1_2k.png").arg(i, 5, 10, QLatin1Char('0'))),
                                    QStringLiteral("Texture"), 20000));
        // The last image of the first batch, then the first of the next.
        first.append(insertFile(raw, folder, libPath(QStringLiteral("a_zz_4k.png")), QStringLiteral("Texture"), 20000));
        first.append(insertFile(raw, folder, libPath(QStringLiteral("a_zzz_8k.png")), QStringLiteral("HDRI"), 20000));
        first.append(insertFile(raw, folder, libPath(QStringLiteral("a_zzzz_2k.png")), QStringLiteral("Texture"), 20000));
        insertAsset(raw, folder, QStringLiteral("k|a"), QStringLiteral("a"), first);
        insertAsset(raw, folder, QStringLiteral("k|b"), QStringLiteral("b"),
                    {insertFile(raw, folder, libPath(QStringLiteral("b_1k.png")), QStringLiteral("Texture"), 20000)});
        QVERIFY(raw.exec(QStringLiteral("COMMIT")));

        const QList<AssetSummary> assets = m_db->assets();
        QCOMPARE(assets.size(), 2);
        QCOMPARE(assets.at(0).fileNames.size(), 32770);
        QCOMPARE(assets.at(0).resolutions,
                 QStringList({QStringLiteral("2k"), QStringLiteral("4k"), QStringLiteral("8k")}));
        QCOMPARE(assets.at(1).resolutions, QStringList{QStringLiteral("1k")});
    }

    void assetsFavouriteFollowsKeyNotRow()
    {
        RawConnection raw(dbPath());
        const qint64 folder = m_db->addFolder(libPath());
        QVERIFY(m_db->setFavorite(QStringLiteral("k|a"), true));
        const qint64 first = insertAsset(raw, folder, QStringLiteral("k|a"), QStringLiteral("a"),
                                         {insertFile(raw, folder, libPath(QStringLiteral("a.png")),
                                                     QStringLiteral("Texture"), 20000)});
        insertAsset(raw, folder, QStringLiteral("k|z"), QStringLiteral("z"), {});
        QVERIFY(raw.exec(QStringLiteral("DELETE FROM assets WHERE key='k|a'")));
        const qint64 second = insertAsset(raw, folder, QStringLiteral("k|a"), QStringLiteral("a"),
                                          {1});
        QVERIFY(first != second);
        const QList<AssetSummary> assets = m_db->assets();
        QCOMPARE(assets.size(), 1);
        QCOMPARE(assets.first().id, second);
        QVERIFY(assets.first().favorite);
    }

    void filesOfAsset()
    {
        RawConnection raw(dbPath());
        const qint64 folder = m_db->addFolder(libPath());
        const qint64 asset = insertAsset(
            raw, folder, QStringLiteral("k|a"), QStringLiteral("a"),
            {insertFile(raw, folder, libPath(QStringLiteral("b.png")), QStringLiteral("Texture"),
                        20000, QStringLiteral("preview")),
             insertFile(raw, folder, libPath(QStringLiteral("a.fbx")), QStringLiteral("Mesh"),
                        30000, {}, {}, 2)});
        const QList<IndexedFile> files = m_db->files(asset);
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0).name, QStringLiteral("a.fbx"));
        QCOMPARE(files.at(0).lod, 2);
        QCOMPARE(files.at(0).udim, -1);
        QCOMPARE(files.at(0).size, 30000);
        QCOMPARE(files.at(0).extension, QStringLiteral("fbx"));
        QVERIFY(!files.at(0).isPreview);
        QVERIFY(files.at(0).assetKey.isEmpty());
        QVERIFY(files.at(0).settingsSignature.isEmpty());
        QCOMPARE(files.at(0).modified, 0);
        QCOMPARE(files.at(1).path, libPath(QStringLiteral("b.png")));
        QVERIFY(files.at(1).isPreview);
        QVERIFY(m_db->files(asset + 100).isEmpty());
    }

    void clearGeneratedCacheKeepsUserData()
    {
        RawConnection raw(dbPath());
        const qint64 folder = m_db->addFolder(libPath());
        insertAsset(raw, folder, QStringLiteral("k|a"), QStringLiteral("a"),
                    {insertFile(raw, folder, libPath(QStringLiteral("a.png")),
                                QStringLiteral("Texture"), 20000)});
        QVERIFY(m_db->addUserTag(QStringLiteral("k|a"), QStringLiteral("Mine")));
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO asset_tags SELECT 'k|a',id,'USER' FROM tags")));
        QVERIFY(m_db->replaceDerivedTagsForAsset(
            QStringLiteral("k|a"), {{QStringLiteral("Mesh"), QStringLiteral("analyzer")}}));
        QVERIFY(m_db->replaceAiTagsAndAnalysisState(QStringLiteral("k|a"),
                                                    {{QStringLiteral("Rusty"), {}}},
                                                    QStringLiteral("i"), QStringLiteral("m"),
                                                    QStringLiteral("v")));
        QVERIFY(m_db->replaceClassificationsForAsset(
            QStringLiteral("k|a"), {{QStringLiteral("wood"), {}, {}}}, QStringLiteral("s")));
        QVERIFY(m_db->setFavorite(QStringLiteral("k|a"), true));

        QString error;
        QVERIFY2(m_db->clearGeneratedCache(&error), qPrintable(error));
        const QList<TagValue> tags = m_db->tagsForAsset(QStringLiteral("k|a"));
        QCOMPARE(tags.size(), 2);
        QCOMPARE(tags.at(0).source, QStringLiteral("USER"));
        QCOMPARE(tags.at(1).source, QStringLiteral("user"));
        QVERIFY(m_db->classificationsForAsset(QStringLiteral("k|a")).isEmpty());
        QVERIFY(!m_db->aiAnalysisStateForAsset(QStringLiteral("k|a")));
        QCOMPARE(raw.scalar(QStringLiteral("SELECT settings_signature FROM files")).toString(),
                 QString());
        const QList<AssetSummary> assets = m_db->assets();
        QCOMPARE(assets.size(), 1);
        QVERIFY(assets.first().preview.isEmpty());
        QVERIFY(assets.first().favorite);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM tags")).toInt(), 3);
    }

    void closedDatabaseAnswers()
    {
        Database closed(dbPath());
        QString error;
        QVERIFY(!closed.clearGeneratedCache(&error));
        QCOMPARE(error, QStringLiteral("Unable to start cache cleanup."));
        QVERIFY(!closed.removeFolder(1, &error));
        QCOMPARE(error, QStringLiteral("Database is not open."));
        QVERIFY(!closed.removeAsset(QStringLiteral("k"), &error));
        QCOMPARE(error, QStringLiteral("Database is not open."));
        QVERIFY(!closed.addUserTag(QStringLiteral("k"), QStringLiteral("t"), &error));
        QCOMPARE(error, QStringLiteral("Asset key and tag are required."));
        QVERIFY(!closed.replaceDerivedTagsForAsset(QStringLiteral("k"), {}, &error));
        QCOMPARE(error, QStringLiteral("Asset key is required."));
        QVERIFY(!closed.clearAiAnalysisStateForFolder(1, &error));
        QCOMPARE(error, QStringLiteral("A valid folder is required."));
        QVERIFY(!closed.clearAllAiTags(&error));
        QCOMPARE(error, QStringLiteral("Database is not open."));
        QVERIFY(!closed.clearAllAiAnalysisState(&error));
        QCOMPARE(error, QStringLiteral("Database is not open."));
        QVERIFY(closed.folders().isEmpty());
        QVERIFY(closed.tagsMatching(QString(), 10).isEmpty());
        QVERIFY(!closed.aiAnalysisStateForAsset(QStringLiteral("k")));
        QStringList messages;
        QCOMPARE(closed.scan(1, Settings(), &messages), 0);
        QCOMPARE(messages, QStringList{QStringLiteral("Database is not open.")});
    }

    // ---- tags, classifications, AI state ------------------------------

    void userTagsNormaliseAndLinkOnce()
    {
        const QString key = QStringLiteral("k|a");
        QVERIFY(m_db->addUserTag(key, QStringLiteral("  Oak Wood ")));
        QVERIFY(m_db->addUserTag(key, QStringLiteral("oak wood")));
        QVERIFY(m_db->addUserTag(QStringLiteral("k|b"), QStringLiteral("OAK WOOD")));
        QList<TagValue> tags = m_db->tagsForAsset(key);
        QCOMPARE(tags.size(), 1);
        QCOMPARE(tags.first().name, QStringLiteral("Oak Wood"));
        QCOMPARE(tags.first().source, QStringLiteral("user"));
        QCOMPARE(m_db->tagsForAsset(QStringLiteral("k|b")).first().name,
                 QStringLiteral("Oak Wood"));

        // A tag the AI gave as well is listed once per source, "ai" first.
        QVERIFY(m_db->replaceAiTagsForAsset(key, {{QStringLiteral("oak wood"),
                                                   QStringLiteral("whatever")}}));
        tags = m_db->tagsForAsset(key);
        QCOMPARE(tags.size(), 2);
        QCOMPARE(tags.at(0).source, QStringLiteral("ai"));
        QCOMPARE(tags.at(1).source, QStringLiteral("user"));

        QString error;
        QVERIFY(!m_db->addUserTag(key, QStringLiteral("   "), &error));
        QCOMPARE(error, QStringLiteral("Asset key and tag are required."));
        QVERIFY(!m_db->addUserTag(QString(), QStringLiteral("x"), &error));
        QVERIFY(!m_db->removeUserTag(key, QString(), &error));
        QCOMPARE(error, QStringLiteral("Asset key and tag are required."));
    }

    void removeUserTagKeepsOtherSources()
    {
        const QString key = QStringLiteral("k|a");
        QVERIFY(m_db->replaceAiTagsForAsset(key, {{QStringLiteral("Rust"), {}}}));
        QVERIFY(m_db->removeUserTag(key, QStringLiteral("rust")));
        QCOMPARE(m_db->tagsForAsset(key).size(), 1);
        QVERIFY(m_db->addUserTag(key, QStringLiteral("Rust")));
        QVERIFY(m_db->removeUserTag(key, QStringLiteral(" RUST ")));
        QCOMPARE(m_db->tagsForAsset(key).size(), 1);
        QCOMPARE(m_db->tagsForAsset(key).first().source, QStringLiteral("ai"));
    }

    // Edits past the bounds of EditLimits are refused with their reason and
    // write nothing; at the bound they are written. An over-long tag stored
    // before the bound can still be taken off.
    void overLongEditsAreRefused_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<qsizetype>("keyLength");
        QTest::addColumn<qsizetype>("tagLength");
        QTest::addColumn<QString>("refusal");
        const qsizetype key = EditLimits::kMaxAssetKeyLength;
        const qsizetype tag = EditLimits::kMaxTagLength;
        const QString longKey = QStringLiteral("An asset key can be at most 16384 characters long.");
        const QString longTag = QStringLiteral("A tag can be at most 1024 characters long.");
        QTest::newRow("tag at the bound") << "tag" << key << tag << QString();
        QTest::newRow("tag one past") << "tag" << qsizetype(8) << tag + 1 << longTag;
        QTest::newRow("tag of 1 MB") << "tag" << qsizetype(8) << qsizetype(1 << 20) << longTag;
        QTest::newRow("tag, key one past") << "tag" << key + 1 << qsizetype(4) << longKey;
        QTest::newRow("favourite at the bound") << "favourite" << key << qsizetype(0) << QString();
        QTest::newRow("favourite, key of 10 MB")
            << "favourite" << qsizetype(10 << 20) << qsizetype(0) << longKey;
        QTest::newRow("tag removal, key one past") << "untag" << key + 1 << qsizetype(4) << longKey;
        QTest::newRow("asset removal, key one past") << "remove" << key + 1 << qsizetype(0) << longKey;
    }

    void overLongEditsAreRefused()
    {
        QFETCH(QString, edit);
        QFETCH(qsizetype, keyLength);
        QFETCH(qsizetype, tagLength);
        QFETCH(QString, refusal);
        // Blanks around a tag do not count: it is stored trimmed.
        const QString key = QStringLiteral("k|") + QString(keyLength - 2, QLatin1Char('k'));
        const QString tag = QStringLiteral("  ") + QString(tagLength, QLatin1Char('t')) + QStringLiteral(" ");
        QString error;
        bool written = false;
        if (edit == QLatin1String("tag"))
            written = m_db->addUserTag(key, tag, &error);
        else if (edit == QLatin1String("favourite"))
            written = m_db->setFavorite(key, true, &error);
        else if (edit == QLatin1String("untag"))
            written = m_db->removeUserTag(key, tag, &error);
        else
            written = m_db->removeAsset(key, &error);
        QCOMPARE(written, refusal.isEmpty());
        QCOMPARE(error, refusal);
        RawConnection raw(dbPath());
        const int rows = raw.scalar(QStringLiteral("SELECT (SELECT COUNT(*) FROM tags)+(SELECT "
                                                   "COUNT(*) FROM favorites)+(SELECT COUNT(*) FROM "
                                                   "asset_exclusions)"))
                             .toInt();
        QCOMPARE(rows, refusal.isEmpty() && edit != QLatin1String("untag") ? 1 : 0);
    }

    void overLongStoredTagCanBeRemoved()
    {
        const QString key = QStringLiteral("k|a");
        const QString tag(EditLimits::kMaxTagLength * 4, QLatin1Char('t'));
        {
            RawConnection raw(dbPath());
            QSqlQuery insert(raw.db());
            QVERIFY(insert.prepare(QStringLiteral(
                "INSERT INTO tags(id,normalized_name,display_name) VALUES(7,?,?)")));
            insert.addBindValue(tag);
            insert.addBindValue(tag);
            QVERIFY(insert.exec());
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO asset_tags VALUES('k|a',7,'user')")));
        }
        QCOMPARE(m_db->tagsForAsset(key).size(), 1);
        QVERIFY(m_db->removeUserTag(key, tag));
        QVERIFY(m_db->tagsForAsset(key).isEmpty());
    }

    void derivedTagsSkipReservedSources()
    {
        const QString key = QStringLiteral("k|a");
        QVERIFY(m_db->addUserTag(key, QStringLiteral("Mine")));
        QVERIFY(m_db->replaceAiTagsForAsset(key, {{QStringLiteral("Robot"), {}}}));
        QVERIFY(m_db->replaceDerivedTagsForAsset(
            key, {{QStringLiteral("Mesh"), QStringLiteral("analyzer")},
                  {QStringLiteral("Wood"), QStringLiteral(" filename ")},
                  {QStringLiteral("Fake"), QStringLiteral("User")},
                  {QStringLiteral("Fake2"), QStringLiteral("AI")},
                  {QStringLiteral("  "), QStringLiteral("analyzer")},
                  {QStringLiteral("NoSource"), QStringLiteral(" ")}}));
        QList<TagValue> tags = m_db->tagsForAsset(key);
        QCOMPARE(tags.size(), 4);
        QCOMPARE(tags.at(0).name, QStringLiteral("Mesh"));
        QCOMPARE(tags.at(1).name, QStringLiteral("Mine"));
        QCOMPARE(tags.at(2).name, QStringLiteral("Robot"));
        QCOMPARE(tags.at(3).name, QStringLiteral("Wood"));
        QCOMPARE(tags.at(3).source, QStringLiteral("filename"));

        // Replacing again drops the old derived links only.
        QVERIFY(m_db->replaceDerivedTagsForAsset(
            key, {{QStringLiteral("HDRI"), QStringLiteral("analyzer")}}));
        tags = m_db->tagsForAsset(key);
        QCOMPARE(tags.size(), 3);
        QCOMPARE(tags.at(0).name, QStringLiteral("HDRI"));
    }

    void derivedTagsRollBackOnFailure()
    {
        RawConnection raw(dbPath());
        const QString key = QStringLiteral("k|a");
        QVERIFY(m_db->replaceDerivedTagsForAsset(
            key, {{QStringLiteral("Old"), QStringLiteral("analyzer")}}));
        QVERIFY(raw.exec(QStringLiteral(
            "CREATE TRIGGER block BEFORE INSERT ON asset_tags WHEN NEW.source='filename' BEGIN "
            "SELECT RAISE(ABORT,'forced failure'); END")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("forced failure")));
        QString error;
        QVERIFY(!m_db->replaceDerivedTagsForAsset(
            key, {{QStringLiteral("New"), QStringLiteral("analyzer")},
                  {QStringLiteral("Bad"), QStringLiteral("filename")}},
            &error));
        QVERIFY(error.contains(QLatin1String("forced failure")));
        const QList<TagValue> tags = m_db->tagsForAsset(key);
        QCOMPARE(tags.size(), 1);
        QCOMPARE(tags.first().name, QStringLiteral("Old"));
    }

    void aiStateRecordsAndCompares()
    {
        const QString key = QStringLiteral("k|a");
        QVERIFY(m_db->replaceAiTagsForAsset(key, {{QStringLiteral("Old"), {}}}));
        const qint64 before = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch();
        QString error;
        QVERIFY2(m_db->replaceAiTagsAndAnalysisState(key, {}, QStringLiteral("in"),
                                                     QStringLiteral("model"),
                                                     QStringLiteral("vec"), &error),
                 qPrintable(error));
        QVERIFY(m_db->tagsForAsset(key).isEmpty());
        const std::optional<AiAnalysisState> state = m_db->aiAnalysisStateForAsset(key);
        QVERIFY(state);
        QCOMPARE(state->assetKey, key);
        QCOMPARE(state->inputFingerprint, QStringLiteral("in"));
        QVERIFY(state->completedAtMs >= before);
        QVERIFY(m_db->aiAnalysisStateIsCurrent(key, QStringLiteral("in"), QStringLiteral("model"),
                                               QStringLiteral("vec")));
        QVERIFY(!m_db->aiAnalysisStateIsCurrent(key, QStringLiteral("IN"),
                                                QStringLiteral("model"), QStringLiteral("vec")));
        QVERIFY(!m_db->aiAnalysisStateIsCurrent(key, QStringLiteral("in"), QString(),
                                                QStringLiteral("vec")));
        QVERIFY(!m_db->aiAnalysisStateIsCurrent(QStringLiteral("other"), QStringLiteral("in"),
                                                QStringLiteral("model"), QStringLiteral("vec")));
        QVERIFY(!m_db->replaceAiTagsAndAnalysisState(key, {}, QStringLiteral("in"),
                                                     QStringLiteral(""), QStringLiteral("v"),
                                                     &error));
        QCOMPARE(error, QStringLiteral("Asset key, input fingerprint, model signature, and "
                                       "vector signature are required."));
    }

    void aiClearingOperations()
    {
        RawConnection raw(dbPath());
        const qint64 folder = m_db->addFolder(libPath());
        insertAsset(raw, folder, QStringLiteral("k|a"), QStringLiteral("a"), {});
        const auto give = [this](const QString &key) {
            QVERIFY(m_db->addUserTag(key, QStringLiteral("Mine")));
            QVERIFY(m_db->replaceAiTagsAndAnalysisState(key, {{QStringLiteral("Robot"), {}}},
                                                        QStringLiteral("i"), QStringLiteral("m"),
                                                        QStringLiteral("v")));
        };
        give(QStringLiteral("k|a"));
        give(QStringLiteral("k|b"));
        QString error;
        QVERIFY(m_db->clearAiTagsForFolder(folder, &error));
        QCOMPARE(m_db->tagsForAsset(QStringLiteral("k|a")).size(), 1);
        QVERIFY(!m_db->aiAnalysisStateForAsset(QStringLiteral("k|a")));
        QCOMPARE(m_db->tagsForAsset(QStringLiteral("k|b")).size(), 2);
        QVERIFY(!m_db->clearAiTagsForFolder(0, &error));
        QCOMPARE(error, QStringLiteral("A valid folder is required."));

        QVERIFY(m_db->clearAiAnalysisStateForAsset(QStringLiteral("k|b")));
        QCOMPARE(m_db->tagsForAsset(QStringLiteral("k|b")).size(), 2);
        QVERIFY(m_db->clearAiTagsForAsset(QStringLiteral("k|b")));
        QCOMPARE(m_db->tagsForAsset(QStringLiteral("k|b")).size(), 1);

        give(QStringLiteral("k|c"));
        QVERIFY(m_db->clearAllAiAnalysisState());
        QVERIFY(!m_db->aiAnalysisStateForAsset(QStringLiteral("k|c")));
        QCOMPARE(m_db->tagsForAsset(QStringLiteral("k|c")).size(), 2);
        QVERIFY(m_db->replaceAiTagsAndAnalysisState(QStringLiteral("k|c"),
                                                    {{QStringLiteral("Robot"), {}}},
                                                    QStringLiteral("i"), QStringLiteral("m"),
                                                    QStringLiteral("v")));
        QVERIFY(m_db->clearAllAiTags());
        QCOMPARE(m_db->tagsForAsset(QStringLiteral("k|c")).size(), 1);
        QVERIFY(!m_db->aiAnalysisStateForAsset(QStringLiteral("k|c")));
        QVERIFY(!m_db->clearAiTagsForAsset(QString(), &error));
        QCOMPARE(error, QStringLiteral("Asset key is required."));
    }

    // One AI answer: tags, state and the classifications derived from all
    // the asset's tags, read back from the same transaction.
    void aiResultStoresWhole()
    {
        RawConnection raw(dbPath());
        const qint64 folder = m_db->addFolder(libPath());
        const qint64 id = insertAsset(raw, folder, QStringLiteral("k|a"), QStringLiteral("a"), {});
        QVERIFY(m_db->addUserTag(QStringLiteral("k|a"), QStringLiteral("Mine")));
        QVERIFY(m_db->replaceAiTagsForAsset(QStringLiteral("k|a"), {{QStringLiteral("Old"), {}}}));

        QStringList classifiedFrom;
        Database::AiResultWrite write;
        write.assetKey = QStringLiteral("k|a");
        write.tags = {{QStringLiteral("Rusty"), {}}, {QStringLiteral("Metal"), {}}};
        write.inputFingerprint = QStringLiteral("2|/t/a.webp|1|2|15||appearance=resolved");
        write.modelSignature = QStringLiteral("m");
        write.vectorSignature = QStringLiteral("v");
        write.classify = [&classifiedFrom](const QStringList &names) {
            classifiedFrom = names;
            return QList<AssetClassification>{{QStringLiteral("metal"), QStringLiteral("Material"), {}},
                                              {QStringLiteral("props"), QStringLiteral("Category"), {}}};
        };
        write.taxonomySignature = QStringLiteral("tax");
        Database::AiResultStored stored;
        QString error;
        QVERIFY2(m_db->storeAiResult(write, &stored, &error), qPrintable(error));

        const QStringList all{QStringLiteral("Metal"), QStringLiteral("Mine"), QStringLiteral("Rusty")};
        QCOMPARE(classifiedFrom, all);
        QCOMPARE(stored.assetId, id);
        QCOMPARE(stored.tagNames, all);
        QCOMPARE(stored.classificationPaths, (QStringList{QStringLiteral("metal"), QStringLiteral("props")}));
        QCOMPARE(m_db->tagsForAsset(QStringLiteral("k|a")).size(), 3);
        QVERIFY(m_db->aiAnalysisStateIsCurrent(QStringLiteral("k|a"), write.inputFingerprint,
                                               QStringLiteral("m"), QStringLiteral("v")));
        const QList<AssetClassification> rows = m_db->classificationsForAsset(QStringLiteral("k|a"));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.first().taxonomySignature, QStringLiteral("tax"));

        // Without a taxonomy the classifications stay as they are.
        write.classify = {};
        write.tags = {};
        QVERIFY2(m_db->storeAiResult(write, &stored, &error), qPrintable(error));
        QCOMPARE(stored.tagNames, QStringList{QStringLiteral("Mine")});
        QCOMPARE(stored.classificationPaths, (QStringList{QStringLiteral("metal"), QStringLiteral("props")}));
    }

    // Nothing is written for a key without an asset row, for a write that is
    // cancelled, or while another connection holds the write lock.
    void aiResultWritesNothingWhenRefused_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("error"); // a fragment of it
        QTest::newRow("asset removed") << "removed" << "AI asset disappeared before persistence.";
        QTest::newRow("never scanned") << "unknown" << "AI asset disappeared before persistence.";
        QTest::newRow("cancelled before the commit") << "cancelled" << "quitting";
        QTest::newRow("write lock held elsewhere") << "locked" << "locked";
        QTest::newRow("no signature") << "unsigned" << "are required";
    }

    void aiResultWritesNothingWhenRefused()
    {
        QFETCH(QString, situation);
        QFETCH(QString, error);
        RawConnection raw(dbPath());
        const qint64 folder = m_db->addFolder(libPath());
        const QString key = situation == QLatin1String("unknown") ? QStringLiteral("k|other")
                                                                  : QStringLiteral("k|a");
        insertAsset(raw, folder, QStringLiteral("k|a"), QStringLiteral("a"), {});
        if (situation == QLatin1String("removed"))
            QVERIFY(m_db->removeAsset(QStringLiteral("k|a")));

        bool askedToStop = false;
        Database::AiResultWrite write;
        write.assetKey = key;
        write.tags = {{QStringLiteral("Rusty"), {}}};
        write.inputFingerprint = QStringLiteral("fp");
        write.modelSignature = QStringLiteral("m");
        write.vectorSignature = situation == QLatin1String("unsigned") ? QString() : QStringLiteral("v");
        write.classify = [](const QStringList &) {
            return QList<AssetClassification>{{QStringLiteral("metal"), {}, {}}};
        };
        write.taxonomySignature = QStringLiteral("tax");
        write.cancelled = [&] { return askedToStop = situation == QLatin1String("cancelled"); };
        if (situation == QLatin1String("locked"))
            QVERIFY(raw.exec(QStringLiteral("BEGIN IMMEDIATE")));

        Database::AiResultStored stored;
        QString text;
        QVERIFY(!m_db->storeAiResult(write, &stored, &text));
        QVERIFY2(text.contains(error), qPrintable(text));
        QCOMPARE(askedToStop, situation == QLatin1String("cancelled"));
        QCOMPARE(stored.assetId, 0);
        // A lock held elsewhere is told apart from other failures.
        QCOMPARE(m_db->lastFailureWasBusy(), situation == QLatin1String("locked"));
        if (situation == QLatin1String("locked"))
            QVERIFY(raw.exec(QStringLiteral("ROLLBACK")));
        for (const QString &table : {QStringLiteral("asset_tags"), QStringLiteral("ai_analysis_state"),
                                     QStringLiteral("asset_classifications")})
            QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt(), 0);
        // The connection is usable afterwards: no transaction was left open.
        QVERIFY(m_db->addUserTag(QStringLiteral("k|a"), QStringLiteral("Mine")));
    }

    void classificationsReplaceWhole()
    {
        const QString key = QStringLiteral("k|a");
        QVERIFY(m_db->replaceClassificationsForAsset(
            key,
            {{QStringLiteral(" wood "), QStringLiteral(" Category "), QStringLiteral("ignored")},
             {QStringLiteral("   "), QStringLiteral("Material"), {}},
             {QStringLiteral("color.red"), QStringLiteral("Color"), {}},
             {QStringLiteral("wood"), QStringLiteral("Category"), {}}},
            QStringLiteral("tax-sig")));
        QList<AssetClassification> rows = m_db->classificationsForAsset(key);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).taxonomyPath, QStringLiteral("color.red"));
        QCOMPARE(rows.at(1).taxonomyPath, QStringLiteral("wood"));
        QCOMPARE(rows.at(1).facet, QStringLiteral("Category"));
        QCOMPARE(rows.at(1).taxonomySignature, QStringLiteral("tax-sig"));
        QVERIFY(m_db->replaceClassificationsForAsset(key, {}, QStringLiteral("x")));
        QVERIFY(m_db->classificationsForAsset(key).isEmpty());
        QString error;
        QVERIFY(!m_db->replaceClassificationsForAsset(QString(), {}, {}, &error));
        QCOMPARE(error, QStringLiteral("Asset key is required."));
    }

    void tagsMatchingIsALiteralPrefix()
    {
        const QString key = QStringLiteral("k|a");
        for (const QString &tag :
             {QStringLiteral("50% grey"), QStringLiteral("500 grit"), QStringLiteral("50 cal"),
              QStringLiteral("a_b"), QStringLiteral("axb"), QStringLiteral("back\\slash"),
              QStringLiteral("backslash"), QStringLiteral("Wooden"), QStringLiteral("wood"),
              QStringLiteral("Aardvark")})
            QVERIFY(m_db->addUserTag(key, tag));

        QCOMPARE(m_db->tagsMatching(QStringLiteral("50%"), 12),
                 QStringList{QStringLiteral("50% grey")});
        QCOMPARE(m_db->tagsMatching(QStringLiteral("a_"), 12), QStringList{QStringLiteral("a_b")});
        QCOMPARE(m_db->tagsMatching(QStringLiteral("back\\"), 12),
                 QStringList{QStringLiteral("back\\slash")});
        QCOMPARE(m_db->tagsMatching(QStringLiteral("50"), 12),
                 QStringList({QStringLiteral("50 cal"), QStringLiteral("50% grey"),
                              QStringLiteral("500 grit")}));
        // The exact match comes first, whatever its display name.
        QCOMPARE(m_db->tagsMatching(QStringLiteral(" WOOD"), 12),
                 QStringList({QStringLiteral("wood"), QStringLiteral("Wooden")}));
        QCOMPARE(m_db->tagsMatching(QStringLiteral("   "), 2),
                 QStringList({QStringLiteral("50 cal"), QStringLiteral("50% grey")}));
        QVERIFY(m_db->tagsMatching(QStringLiteral("w"), 0).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
