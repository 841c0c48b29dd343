/*
 * Generates a library of small files, scans it in-process to get a base database, then changes the
 * files on disk and records the two states a rescan may leave, the one before and the one after.
 * Each data row copies the base to a work file, starts a worker process that rescans it, kills
 * that process at a chosen moment and reopens the file. The database must then pass SQLite's
 * integrity check and equal one of the two states, and one more scan must bring it to the second.
 * The setup has to run first, since the base file, folder id, asset ids and both states come from
 * it.
 */
#include "library/AssetAnalyzer.h"
#include "library/Database.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A scan whose process is killed part-way must leave the database as it was
// before that scan or as the complete scan leaves it, never a mix, and the
// file must stay sound. A helper process scans a generated library and is
// killed at several points, one of them while it is writing.
class TestScanInterrupt : public QObject
{
    Q_OBJECT

private:
    static constexpr int Folders = 300;
    QTemporaryDir m_dir;
    // Id that addFolder gave the library in the first database. The copies made from the base
    // carry the same row, so the worker and the later scans use it unchanged.
    qint64 m_folderId = 0;
    QStringList m_before;
    QStringList m_after;
    QHash<QString, QString> m_beforeIds; // asset key -> id before the rescan

    QString lib(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? m_dir.filePath(QStringLiteral("Lib"))
                                  : m_dir.filePath(QStringLiteral("Lib/") + relative);
    }
    QString basePath() const { return m_dir.filePath(QStringLiteral("base.sqlite3")); }
    QString workPath() const { return m_dir.filePath(QStringLiteral("work.sqlite3")); }

    // Sparse files: the scan only looks at names, sizes and times.
    static bool makeFile(const QString &path)
    {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(40000);
    }

    // Moves the modification time 120 seconds on from the file's own time rather than from the
    // clock, so it differs from the scanned one however soon after creation this runs.
    static bool touch(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return false;
        const QDateTime later = file.fileTime(QFileDevice::FileModificationTime).addSecs(120);
        return file.setFileTime(later, QFileDevice::FileModificationTime);
    }

    static QString setName(int i) { return QStringLiteral("Set%1").arg(i, 4, 10, QLatin1Char('0')); }

    // Returns the first column of each row as text, which is why the queries in state() join their
    // fields into one string. A query that fails is warned about and gives an empty list.
    static QStringList rows(const QSqlDatabase &db, const QString &sql)
    {
        QStringList result;
        QSqlQuery query(db);
        if (!query.exec(sql))
            qWarning() << sql << query.lastError();
        while (query.next())
            result.append(query.value(0).toString());
        return result;
    }

    // Everything a scan writes, with the ids of assets that existed before the
    // rescan kept (they must stay stable) and the ids of new ones left out.
    QStringList state(const Database &database) const
    {
        const QSqlDatabase db = QSqlDatabase::database(database.connectionName(), false);
        QStringList result;
        QSqlQuery assets(db);
        if (!assets.exec(QStringLiteral(
                "SELECT id,key,name,folder,preview,preview_alias,preview_source FROM assets")))
            qWarning() << assets.lastError();
        while (assets.next()) {
            const QString key = assets.value(1).toString();
            const QString id = assets.value(0).toString();
            QString shownId = QStringLiteral("new");
            // A key known before the rescan shows its id if that is unchanged and a marked text if
            // it is not. With id 2 stored for a key, a row with id 2 shows 2 and one with id 900
            // shows "changed id 900". An unknown key shows "new", since ids of new assets may
            // differ between runs.
            if (m_beforeIds.isEmpty() || m_beforeIds.value(key) == id)
                shownId = id;
            else if (m_beforeIds.contains(key))
                shownId = QStringLiteral("changed id ") + id;
            QStringList fields{QStringLiteral("asset"), shownId};
            for (int column = 1; column < 7; ++column)
                fields.append(assets.value(column).toString());
            result.append(fields.join(QLatin1Char('|')));
        }
        // Joining with a NULL makes the whole string NULL in SQL, hence IFNULL on two of the
        // columns. The link query drops pairs whose asset or file row is gone; the plain counts
        // beside it bring such leftovers to light.
        for (const QString &sql :
             {QStringLiteral("SELECT 'file|'||path||'|'||key||'|'||size||'|'||modified||'|'||"
                             "type||'|'||IFNULL(channel,'')||'|'||IFNULL(settings_signature,'') "
                             "FROM files"),
              QStringLiteral("SELECT 'link|'||a.key||'|'||f.path FROM asset_files af JOIN assets "
                             "a ON a.id=af.asset_id JOIN files f ON f.id=af.file_id"),
              QStringLiteral("SELECT 'counts|'||(SELECT COUNT(*) FROM asset_files)||'|'||"
                             "(SELECT COUNT(*) FROM files)||'|'||(SELECT COUNT(*) FROM assets)"),
              QStringLiteral("SELECT 'ai|'||asset_key FROM ai_analysis_state"),
              QStringLiteral("SELECT 'folder|'||id||'|'||path FROM folders")})
            result.append(rows(db, sql));
        // The queries set no order, so sorting is what makes two states comparable with ==.
        result.sort();
        return result;
    }

    // integrity_check returns a single row "ok" for a sound file and rows naming the problems
    // otherwise, so the caller can compare the joined text with "ok".
    static QString integrity(const Database &database)
    {
        const QSqlDatabase db = QSqlDatabase::database(database.connectionName(), false);
        return rows(db, QStringLiteral("PRAGMA integrity_check")).join(QLatin1Char('\n'));
    }

    // QFile::copy refuses to overwrite, so the old target goes first. Its -wal and -shm files go
    // too, since a log left by a killed round would otherwise sit beside a file it does not belong
    // to. The source's own log is not copied, so the source must be complete by itself.
    static bool copyDatabase(const QString &from, const QString &to)
    {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(to + suffix);
        return QFile::copy(from, to);
    }

    // A short description of where a state stands, for failure messages.
    QString describe(const QStringList &state) const
    {
        const QSet<QString> now(state.cbegin(), state.cend());
        const QSet<QString> before(m_before.cbegin(), m_before.cend());
        const QSet<QString> after(m_after.cbegin(), m_after.cend());
        return QStringLiteral("%1 rows; %2 not in the state before, %3 not in the state after")
            .arg(state.size())
            .arg((now - before).size())
            .arg((now - after).size());
    }

private slots:
    // Builds the base file, m_before, the changed library and m_after, in that order. The base has
    // to be written before the files change, since it is the starting point of each round.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        QVERIFY(QFileInfo::exists(QStringLiteral(KOLVEX_SCAN_WORKER)));
        const QStringList channels{"basecolor", "normal", "roughness", "metallic", "ao",
                                   "height", "opacity", "specular", "emissive", "displacement"};
        for (int i = 0; i < Folders; ++i)
            for (const QString &channel : channels)
                QVERIFY(makeFile(lib(QStringLiteral("%1/%2_%3.png")
                                         .arg(setName(i), setName(i).toLower(), channel))));

        // The first, complete scan, kept as the base every round starts from.
        {
            Database db(m_dir.filePath(QStringLiteral("first.sqlite3")));
            QString error;
            QVERIFY2(db.open(&error), qPrintable(error));
            m_folderId = db.addFolder(lib(), &error);
            QVERIFY2(m_folderId > 0, qPrintable(error));
            QStringList messages;
            QCOMPARE(db.scan(m_folderId, AssetAnalyzer::defaultSettings(), &messages), Folders);
            QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
            // VACUUM INTO writes the current content, including what still sits in a write-ahead
            // log, into one new file that copyDatabase can copy alone. The queries are declared
            // after db and so are destroyed before it.
            QSqlQuery vacuum(QSqlDatabase::database(db.connectionName(), false));
            QVERIFY(vacuum.prepare(QStringLiteral("VACUUM INTO ?")));
            vacuum.addBindValue(basePath());
            QVERIFY2(vacuum.exec(), qPrintable(vacuum.lastError().text()));
            QSqlQuery ids(QSqlDatabase::database(db.connectionName(), false));
            QVERIFY(ids.exec(QStringLiteral("SELECT key,id FROM assets")));
            while (ids.next())
                m_beforeIds.insert(ids.value(0).toString(), ids.value(1).toString());
        }
        {
            // The state before is read from an opened copy of the base, the same route a killed
            // round takes, so whatever opening changes is in it too.
            QVERIFY(copyDatabase(basePath(), workPath()));
            Database db(workPath());
            QVERIFY(db.open());
            m_before = state(db);
        }

        // Change most of the library so the rewrite is large: touched files in
        // two folders of three, new files, deleted files and deleted folders.
        for (int i = 0; i < Folders; ++i) {
            const QString folder = lib(setName(i));
            // Removed folders are skipped so that the steps below do not meet missing files. Those
            // steps can combine: folder 35 has its files touched, gains a translucency file and
            // loses its height file, while folder 21 just loses its height file.
            if (i % 11 == 0) {
                QVERIFY(QDir(folder).removeRecursively());
                continue;
            }
            if (i % 3 != 0)
                for (const QString &channel : channels)
                    QVERIFY(touch(QStringLiteral("%1/%2_%3.png")
                                      .arg(folder, setName(i).toLower(), channel)));
            if (i % 5 == 0)
                QVERIFY(makeFile(QStringLiteral("%1/%2_translucency.png")
                                     .arg(folder, setName(i).toLower())));
            if (i % 7 == 0)
                QVERIFY(QFile::remove(
                    QStringLiteral("%1/%2_height.png").arg(folder, setName(i).toLower())));
        }
        for (int i = Folders; i < Folders + 40; ++i)
            QVERIFY(makeFile(lib(QStringLiteral("%1/%2_basecolor.png")
                                     .arg(setName(i), setName(i).toLower()))));

        // The complete rescan, done here, is the only other state allowed.
        {
            QVERIFY(copyDatabase(basePath(), workPath()));
            Database db(workPath());
            QVERIFY(db.open());
            QStringList messages;
            QVERIFY(db.scan(m_folderId, AssetAnalyzer::defaultSettings(), &messages) > 0);
            QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
            m_after = state(db);
        }
        // If the two states were equal, or the reference itself had lost an id, the comparisons in
        // killedScan would prove little, so both are ruled out here.
        QVERIFY(m_after != m_before);
        QVERIFY(!m_after.join(QLatin1Char('\n')).contains(QLatin1String("changed id")));
    }

    // Kill points: right after the start, after delays from the moment the
    // worker begins its scan, and once the write transaction has spilled
    // pages into the write-ahead log. Where the kill lands varies from run to
    // run; the outcome may not.
    void killedScan_data()
    {
        // A delay of -1 kills without waiting for the scan; the rows that wait for the log leave
        // their delay unused. killedScan looks for the word "later" in the tag, so renaming the
        // last row changes the log size it waits for.
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("whileWriting");
        QTest::newRow("at start") << -1 << false;
        QTest::newRow("after 5 ms") << 5 << false;
        QTest::newRow("after 30 ms") << 30 << false;
        QTest::newRow("after 60 ms") << 60 << false;
        QTest::newRow("after 120 ms") << 120 << false;
        QTest::newRow("while writing") << 0 << true;
        QTest::newRow("while writing, later") << 0 << true;
    }

    void killedScan()
    {
        QFETCH(int, delayMs);
        QFETCH(bool, whileWriting);
        QVERIFY(copyDatabase(basePath(), workPath()));
        const QString wal = workPath() + QStringLiteral("-wal");
        // The second writing row waits for a larger log, to land later in the write.
        const qint64 walThreshold =
            QByteArray(QTest::currentDataTag()).contains("later") ? 512 * 1024 : 64 * 1024;

        QProcess worker;
        worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        worker.start(QStringLiteral(KOLVEX_SCAN_WORKER),
                     {workPath(), QString::number(m_folderId)});
        QVERIFY2(worker.waitForStarted(10000), qPrintable(worker.errorString()));

        QString landed = QStringLiteral("not killed: the scan had finished");
        if (delayMs < 0) {
            worker.kill();
            landed = QStringLiteral("killed at start");
        } else {
            QElapsedTimer timer;
            timer.start();
            bool scanning = false;
            QElapsedTimer sinceScanning;
            while (worker.state() != QProcess::NotRunning && timer.elapsed() < 15000) {
                // The delay counts from the worker's line starting with "scanning", not from
                // process start, so start-up time does not shift the kill point. The log size is
                // ignored before that line as well.
                if (!scanning && worker.canReadLine()) {
                    scanning = worker.readLine().startsWith("scanning");
                    if (scanning)
                        sinceScanning.start();
                }
                if (scanning && !whileWriting && sinceScanning.elapsed() >= delayMs) {
                    worker.kill();
                    landed = QStringLiteral("killed %1 ms into the scan")
                                 .arg(sinceScanning.elapsed());
                    break;
                }
                const qint64 walSize = QFileInfo(wal).size();
                if (scanning && whileWriting && walSize >= walThreshold) {
                    worker.kill();
                    landed = QStringLiteral("killed with %1 bytes in the log").arg(walSize);
                    break;
                }
                // No event loop runs here, so this call is what lets QProcess take in output and
                // notice that the worker has ended. It also paces the loop at about a millisecond.
                worker.waitForReadyRead(1);
            }
        }
        // The worker must be gone before the file is opened, since a live process could still hold
        // locks on it or write to it.
        if (worker.state() != QProcess::NotRunning)
            QVERIFY(worker.waitForFinished(15000));
        // A worker that was too quick to be killed must have succeeded; the round then checks a
        // plain completed scan.
        if (landed.startsWith(QLatin1String("not killed")))
            QCOMPARE(worker.exitCode(), 0);
        qInfo().noquote() << QTest::currentDataTag() << ":" << landed;

        // Reopening recovers from the log; the file must be sound and hold
        // one of the two states.
        Database db(workPath());
        QString error;
        QVERIFY2(db.open(&error), qPrintable(error));
        QCOMPARE(integrity(db), QStringLiteral("ok"));
        const QStringList afterKill = state(db);
        const bool isBefore = afterKill == m_before;
        const bool isAfter = afterKill == m_after;
        QVERIFY2(isBefore || isAfter, qPrintable(describe(afterKill)));
        qInfo().noquote() << QTest::currentDataTag() << ":"
                          << (isBefore ? "state before the scan" : "state after the scan");

        // The next scan completes the work.
        QStringList messages;
        // This also runs when the killed scan had already committed. The state must then stay
        // equal to m_after, so repeating a finished scan may not alter any row compared here.
        QVERIFY(db.scan(m_folderId, AssetAnalyzer::defaultSettings(), &messages) > 0);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        QCOMPARE(state(db), m_after);
        QCOMPARE(integrity(db), QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TestScanInterrupt)
#include "tst_scaninterrupt.moc"
