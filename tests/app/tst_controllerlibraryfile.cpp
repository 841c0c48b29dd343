// The library file as the controller meets it: files that cannot be opened
// are shown and kept, never replaced; a read-only place opens read-only; the
// start-up upkeep finds damage, empties the log and keeps a daily copy; the
// user's edits wait out another connection's write lock.
#include "LibraryFixture.h"
#include "LogCapture.h"
#include "ScanFixture.h"
#include "app/KeptEdits.h"
#include "app/LibraryEdits.h"
#include "library/AppSettings.h"
#include "library/DiskFullNotice.h"
#include "library/LibraryFile.h"
#include "library/SetAsideRecord.h"
#include "tests/library/support/FullDisk.h"
#include "tests/library/support/LibraryFileDamage.h"
#include "tests/library/support/PermissionsApplyToRoot.h"
#include "tests/library/support/TestLibraryFiles.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlError>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <sqlite3.h>

using namespace ScanFixture;

class TestControllerLibraryFile : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

    static QString path() { return AppController::databasePath(); }

    static QByteArray bytesOf(const QString &file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    static bool writeBytes(const QString &file, const QByteArray &bytes)
    {
        return TestLibraryFiles::writeBytes(file, bytes);
    }

    // The files beside the library whose names start with its own.
    static QStringList besideLibrary()
    {
        const QFileInfo info(path());
        return QDir(info.absolutePath())
            .entryList({info.fileName() + QLatin1Char('*')}, QDir::Files, QDir::Name);
    }

    static bool bootstrap(AppController &controller)
    {
        controller.startAsyncBootstrap();
        return QTest::qWaitFor([&] {
            return controller.bootstrapApplied() && !controller.libraryLoading()
                   && !controller.libraryUpkeepRunning() && !controller.taxonomyMaintenanceRunning();
        }, 30000);
    }

    // Another program, the sqlite3 shell, holding the library's write lock
    // until it lets go (or ends with the test).
    class OutsideHolder
    {
    public:
        ~OutsideHolder()
        {
            letGo();
            if (m_shell.state() != QProcess::NotRunning) {
                m_shell.kill();
                m_shell.waitForFinished();
            }
        }
        // True once the lock is seen held: a try of our own is refused.
        bool take(const QString &file)
        {
            m_shell.setProcessChannelMode(QProcess::ForwardedChannels);
            m_shell.start(QStringLiteral("sqlite3"), {file});
            if (!m_shell.waitForStarted(10000))
                return false;
            m_shell.write("BEGIN IMMEDIATE;\n");
            for (QDeadlineTimer bound(60000); !bound.hasExpired(); QTest::qWait(50)) {
                if (m_shell.state() != QProcess::Running)
                    return false;
                sqlite3 *handle = nullptr;
                int code = sqlite3_open_v2(QFile::encodeName(file).constData(), &handle,
                                           SQLITE_OPEN_READWRITE, nullptr);
                if (code == SQLITE_OK) {
                    code = sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                    if (code == SQLITE_OK)
                        sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
                }
                sqlite3_close(handle);
                if (code == SQLITE_BUSY)
                    return true;
            }
            return false;
        }
        void letGo()
        {
            if (m_shell.state() != QProcess::Running)
                return;
            m_shell.write("ROLLBACK;\n.quit\n");
            m_shell.closeWriteChannel();
            m_shell.waitForFinished(10000);
        }
        // As the window names it.
        QString named() const
        {
            return QStringLiteral("another program (sqlite3, process %1)").arg(m_shell.processId());
        }

    private:
        QProcess m_shell;
    };

    // A library with the fixture tree scanned in and its daily copy kept.
    bool libraryWithCopy()
    {
        const QString root = m_fixture.libraryPath();
        if (!m_fixture.writeTree(root) || !LibraryFixture::scanInto(root))
            return false;
        return LibraryFile::maintain(path()).backupWritten;
    }

    // The damage banner says what the grid shows: the number of assets, or
    // that none are shown.
    static bool bannerMatchesGrid(AppController &controller)
    {
        const int shown = static_cast<AssetListModel *>(controller.assetsModel())->assets().size();
        const QString problem = controller.libraryProblem();
        return shown > 0 ? problem.contains(
                   QStringLiteral("What could be read is shown (%1 assets)").arg(shown))
                         : problem.contains(QStringLiteral("so none are shown"));
    }

    static int rows(const QString &sql, const QString &file = path())
    {
        Database database(file);
        if (!database.open())
            return -1;
        QSqlQuery query(QSqlDatabase::database(database.connectionName(), false));
        return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
    }

    // Runs one statement on a file outside the library's own connections.
    static bool execOn(const QString &file, const char *sql)
    {
        sqlite3 *handle = nullptr;
        const bool done = sqlite3_open_v2(QFile::encodeName(file).constData(), &handle,
                                          SQLITE_OPEN_READWRITE, nullptr)
                              == SQLITE_OK
                          && sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(handle);
        return done;
    }

    static int favourites(const QString &key)
    {
        return rows(QStringLiteral("SELECT COUNT(*) FROM favorites WHERE asset_key='%1'").arg(key));
    }

    // A library whose folder lies on a disk the test can fill, scanned in.
    // The folder of the library is the disk's link, which messages name.
    static bool libraryOnDisk(const FullDisk &disk, const QString &root)
    {
        const QString data = QFileInfo(path()).absolutePath();
        if (QFileInfo::exists(data) && !QDir(data).removeRecursively())
            return false;
        return QDir().mkpath(QFileInfo(data).absolutePath()) && QFile::link(disk.path(), data)
               && LibraryFixture::scanInto(root);
    }

    // Empties the library's log, so that the next write must grow it: a
    // log with room left in it would take a write on a full disk.
    static bool emptyTheLog()
    {
        Database database(path());
        return database.open() && database.checkpoint();
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    void init() { QVERIFY(m_fixture.makeHome()); }
    void cleanup() { LibraryFile::release(path()); }

    // Damaged, emptied and missing files where a library was kept: the
    // window is told which file and why, the file is set aside (never
    // reused), and no connection makes a new library in its place.
    void unopenableLibraryIsShownAndKept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("setAside");
        QTest::addColumn<bool>("copyOffered");
        QTest::newRow("not a database") << "damaged" << "could not be opened: file is not a database"
                                        << true << false;
        QTest::newRow("damaged, copy kept") << "damaged+copy"
                                            << "could not be opened: file is not a database" << true
                                            << true;
        QTest::newRow("0 bytes where a library was kept")
            << "empty+copy" << "was empty (0 bytes), though a library was kept there" << true
            << true;
        QTest::newRow("missing where a library was kept")
            << "missing+copy" << "is missing. No new library was made in its place." << false
            << true;
    }

    void unopenableLibraryIsShownAndKept()
    {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        QFETCH(bool, setAside);
        QFETCH(bool, copyOffered);
        if (kind.endsWith(QLatin1String("+copy")))
            QVERIFY(libraryWithCopy());
        QByteArray before;
        if (kind.startsWith(QLatin1String("damaged"))) {
            before = QByteArray("SQLite format 2 but not really\n").repeated(300);
            QVERIFY(QFile::remove(path()) || !QFileInfo::exists(path()));
            QVERIFY(writeBytes(path(), before));
        } else if (kind.startsWith(QLatin1String("empty"))) {
            QVERIFY(writeBytes(path(), QByteArray()));
        } else {
            QVERIFY(QFile::remove(path()));
        }

        AppController controller;
        QVERIFY(!controller.libraryOpen());
        const QString problem = controller.libraryProblem();
        QVERIFY2(problem.contains(QDir::toNativeSeparators(path())), qPrintable(problem));
        QVERIFY2(problem.contains(says), qPrintable(problem));
        QCOMPARE(controller.libraryBackupLabel().startsWith(QLatin1String("Restore the copy of ")),
                 copyOffered);
        QCOMPARE(controller.libraryCanStartNew(), true);
        QVERIFY(!QFileInfo::exists(path()));
        const QStringList aside = besideLibrary().filter(QStringLiteral(".damaged-"));
        QCOMPARE(aside.size(), setAside ? 1 : 0);
        if (setAside) {
            QVERIFY2(problem.contains(QStringLiteral("set aside as ") + aside.first()),
                     qPrintable(problem));
            QCOMPARE(bytesOf(QFileInfo(path()).absolutePath() + QLatin1Char('/') + aside.first()),
                     before);
        }

        // The start-up load, edits and scans make no new file at the path.
        QVERIFY(bootstrap(controller));
        QVERIFY(QDir().mkpath(m_fixture.libraryPath()));
        controller.addLibraryFolder(QUrl::fromLocalFile(m_fixture.libraryPath()));
        QCOMPARE(controller.statusMessage(),
                 QStringLiteral("The library is not open, so nothing was changed."));
        controller.rescanAll();
        QVERIFY(!controller.scanning());
        QVERIFY(!QFileInfo::exists(path()));
        QVERIFY(!controller.libraryOpen());

        if (copyOffered) {
            // The copy comes back with the library's folders and assets.
            controller.restoreLibraryBackup();
            QVERIFY2(controller.libraryOpen(), qPrintable(controller.libraryProblem()));
            QCOMPARE(controller.libraryProblem(), QString());
            QVERIFY2(controller.statusMessage().startsWith(
                         QStringLiteral("The library was restored from its copy of ")),
                     qPrintable(controller.statusMessage()));
            QVERIFY(waitSettled(controller));
            QCOMPARE(controller.foldersModel()->rowCount(), 1);
            QVERIFY(controller.assetsModel()->rowCount() > 0);
        } else {
            controller.startNewLibrary();
            QVERIFY(controller.libraryOpen());
            QCOMPARE(controller.libraryProblem(), QString());
            QCOMPARE(controller.statusMessage(), QStringLiteral("A new, empty library was started."));
            QVERIFY(QFileInfo::exists(path()));
        }
        // What was set aside stays.
        QCOMPARE(besideLibrary().filter(QStringLiteral(".damaged-")).size(), setAside ? 1 : 0);
    }

    // A worker opening the library while it is tried again or its copy is
    // restored (the window between the damaged file set aside and the copy
    // put in its place) is refused: it would make a new, empty library at
    // the path, set aside by the restore or read into it.
    void restoreKeepsOtherConnectionsOut()
    {
        QVERIFY(libraryWithCopy());
        QVERIFY(QFile::remove(path()));
        QVERIFY(writeBytes(path(), QByteArray("not a library any more\n").repeated(200)));
        AppController controller;
        QVERIFY(!controller.libraryOpen());
        QVERIFY(bootstrap(controller));
        QCOMPARE(besideLibrary().filter(QStringLiteral(".damaged-")).size(), 1);

        // Opens as a worker would, as fast as it can, until told to stop.
        std::atomic<bool> stop = false;
        std::atomic<int> opened = 0;
        std::atomic<int> tries = 0;
        std::thread worker([&] {
            while (!stop) {
                Database database(path());
                if (database.open() && !stop)
                    ++opened;
                ++tries;
            }
        });
        const auto stopWorker = [&] {
            stop = true;
            if (worker.joinable())
                worker.join();
        };
        auto joinAtExit = qScopeGuard(stopWorker);
        QVERIFY(QTest::qWaitFor([&] { return tries > 50; }, 10000));
        // "Try Again" finds the file still missing: no opening meanwhile.
        for (int i = 0; i < 300; ++i)
            controller.retryOpenLibrary();
        QVERIFY(!controller.libraryOpen());
        QVERIFY(!QFileInfo::exists(path()));
        QCOMPARE(opened.load(), 0);
        controller.restoreLibraryBackup();
        const bool open = controller.libraryOpen();
        stopWorker();
        QVERIFY2(open, qPrintable(controller.statusMessage() + QLatin1Char(' ')
                                  + controller.libraryProblem()));
        QVERIFY2(controller.statusMessage().startsWith(
                     QStringLiteral("The library was restored from its copy of ")),
                 qPrintable(controller.statusMessage()));
        // Only the damaged file was set aside: no empty library was made.
        QCOMPARE(besideLibrary().filter(QStringLiteral(".damaged-")).size(), 1);
        QVERIFY(waitSettled(controller));
        QVERIFY(controller.assetsModel()->rowCount() > 0);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM assets")),
                 controller.assetsModel()->rowCount());
    }

    // A restore that cannot make its copy (as on a full disk) moves
    // nothing and changes nothing shown: a file set aside at start stays set
    // aside with the path held, a damaged one stays open and reported; the
    // restore works once the copy can be made.
    void failedRestoreMovesNothing_data()
    {
        QTest::addColumn<bool>("setAside");
        QTest::newRow("set aside at start") << true;
        QTest::newRow("damage found while open") << false;
    }

    void failedRestoreMovesNothing()
    {
        QFETCH(bool, setAside);
        QVERIFY(libraryWithCopy());
        const QByteArray copy = bytesOf(LibraryFile::backupPath(path()));
        if (setAside) {
            QVERIFY(QFile::remove(path()));
            QVERIFY(writeBytes(path(), QByteArray("not a library any more\n").repeated(200)));
        } else {
            QVERIFY(LibraryFileDamage::damagePagesPastTheSchema(path()));
        }
        AppController controller;
        QVERIFY(bootstrap(controller));
        QCOMPARE(controller.libraryOpen(), !setAside);
        const QString problem = controller.libraryProblem();
        QVERIFY(!problem.isEmpty());
        const QStringList aside = besideLibrary().filter(QStringLiteral(".damaged-"));
        QCOMPARE(aside.size(), setAside ? 1 : 0);
        const QByteArray damaged = setAside ? QByteArray() : bytesOf(path());

        // The restore's working copy cannot be written.
        const QString partial = path() + QStringLiteral(".restore.new");
        QVERIFY(QDir().mkpath(partial + QStringLiteral("/in the way")));
        controller.restoreLibraryBackup();
        QVERIFY2(controller.statusMessage().startsWith(QStringLiteral("Could not copy ")),
                 qPrintable(controller.statusMessage()));
        QCOMPARE(controller.libraryOpen(), !setAside);
        QCOMPARE(controller.libraryProblem(), problem);
        QCOMPARE(besideLibrary().filter(QStringLiteral(".damaged-")), aside);
        QCOMPARE(bytesOf(LibraryFile::backupPath(path())), copy);
        if (setAside) {
            Database other(path());
            QVERIFY(!other.open());
            QVERIFY(!QFileInfo::exists(path()));
        } else {
            QCOMPARE(bytesOf(path()), damaged);
        }

        QVERIFY(QDir(partial).removeRecursively());
        controller.restoreLibraryBackup();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.statusMessage()));
        QCOMPARE(controller.libraryProblem(), QString());
        QVERIFY(waitSettled(controller));
        QVERIFY(controller.assetsModel()->rowCount() > 0);
    }

    // Nothing was kept there before (no copy yet, as on a whole first run):
    // an empty file is still set aside, never reused in silence, and the
    // new library says where the old file went.
    void emptyFileWithoutACopyIsSetAsideAndTold()
    {
        QVERIFY(writeBytes(path(), QByteArray()));
        AppController controller;
        QVERIFY(controller.libraryOpen());
        const QStringList aside = besideLibrary().filter(QStringLiteral(".damaged-"));
        QCOMPARE(aside.size(), 1);
        const QString asidePath = QDir::toNativeSeparators(QFileInfo(path()).absolutePath()
                                                           + QLatin1Char('/') + aside.first());
        QCOMPARE(controller.libraryProblem(),
                 QStringLiteral("The library file %1 was empty (0 bytes). It was set aside as %2, "
                                "and a new, empty library was started in its place.")
                     .arg(QDir::toNativeSeparators(path()), asidePath));
        QCOMPARE(QFileInfo(asidePath).size(), 0);
        // A notice: the new library is whole, so no copy is offered over it.
        QCOMPARE(controller.libraryBackupLabel(), QString());
        QVERIFY(bootstrap(controller));
        QVERIFY(controller.libraryOpen());
        QVERIFY(!controller.libraryReadOnly());
    }

    // The copy is not left to the next start: the first completed scan of a
    // library with no copy, or with one taken before its assets were
    // scanned (folders only), keeps one with its assets.
    void firstScanKeepsACopy_data()
    {
        QTest::addColumn<bool>("assetlessCopy");
        QTest::newRow("no copy yet") << false;
        QTest::newRow("copy taken before the first scan") << true;
    }

    void firstScanKeepsACopy()
    {
        QFETCH(bool, assetlessCopy);
        const QString copy = LibraryFile::backupPath(path());
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        if (assetlessCopy) {
            {
                Database database(path());
                QVERIFY(database.open());
                QVERIFY(database.addFolder(root) > 0);
            }
            QVERIFY(LibraryFile::maintain(path()).backupWritten);
            QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM assets"), copy), 0);
        }
        AppController controller;
        QVERIFY(bootstrap(controller));
        QVERIFY(waitSettled(controller));
        if (!assetlessCopy)
            controller.addLibraryFolder(QUrl::fromLocalFile(root));
        // The unscanned folder of the seeded library is scanned at start.
        QTRY_VERIFY_WITH_TIMEOUT(controller.assetsModel()->rowCount() > 0, 30000);
        QVERIFY(waitSettled(controller));
        QTRY_VERIFY_WITH_TIMEOUT(!controller.libraryUpkeepRunning()
                                     && rows(QStringLiteral("SELECT COUNT(*) FROM assets"), copy) > 0,
                                 30000);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM folders"), copy), 1);
        QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".part")));
    }

    // Sets the copy's time `seconds` back; its new time, or an invalid one.
    static QDateTime ageCopy(qint64 seconds)
    {
        QFile copy(LibraryFile::backupPath(path()));
        const QDateTime when = QDateTime::currentDateTime().addSecs(-seconds);
        if (!copy.open(QIODevice::ReadWrite)
            || !copy.setFileTime(when, QFileDevice::FileModificationTime))
            return {};
        copy.close();
        return LibraryFile::backupTime(path());
    }

    // Two texture sets the copy lacks, scanned into the library.
    bool scanNewAssets()
    {
        const QString root = m_fixture.libraryPath();
        for (const QString &file : {QStringLiteral("Moss/moss_floor_BaseColor_2K.png"),
                                    QStringLiteral("Brick/red_brick_BaseColor_2K.png")}) {
            if (!LibraryFixture::writeFile(root + QLatin1Char('/') + file))
                return false;
        }
        Database database(path());
        const qint64 folder = folderIdFor(root);
        return database.open() && folder > 0
               && database.scan(folder, AssetAnalyzer::defaultSettings()) > 0;
    }

    // A copy lacking assets the library holds is renewed within the hour,
    // not a day later: at once when it is an hour old, at the hour when it
    // is younger (said by renewAt); never when it lacks nothing. The start's
    // pass and the one after a scan agree.
    void copyRenewedForAssetsItLacks_data()
    {
        QTest::addColumn<bool>("afterScan");
        QTest::addColumn<int>("copyAge");
        QTest::addColumn<bool>("newAssets");
        QTest::addColumn<bool>("renewed");
        for (const bool afterScan : {false, true}) {
            const char *pass = afterScan ? "after a scan: " : "at start: ";
            QTest::addRow("%san hour old, lacking", pass) << afterScan << 3700 << true << true;
            QTest::addRow("%sten minutes old, lacking", pass) << afterScan << 600 << true << false;
            QTest::addRow("%san hour old, lacking nothing", pass) << afterScan << 3700 << false << false;
        }
    }

    void copyRenewedForAssetsItLacks()
    {
        QFETCH(bool, afterScan);
        QFETCH(int, copyAge);
        QFETCH(bool, newAssets);
        QFETCH(bool, renewed);
        QVERIFY(libraryWithCopy());
        const QString copy = LibraryFile::backupPath(path());
        const QString count = QStringLiteral("SELECT COUNT(*) FROM assets");
        const int inCopy = rows(count, copy);
        if (newAssets)
            QVERIFY(scanNewAssets());
        QCOMPARE(rows(count), inCopy + (newAssets ? 2 : 0));
        const QDateTime copied = ageCopy(copyAge);
        QVERIFY(copied.isValid());
        QCOMPARE(LibraryFile::copyLacksAssets(path()), newAssets);

        const LibraryFile::Maintenance result =
            afterScan ? LibraryFile::renewCopy(path()) : LibraryFile::maintain(path());
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.backupWritten, renewed);
        QCOMPARE(rows(count, copy), renewed ? rows(count) : inCopy);
        QCOMPARE(result.renewAt, newAssets && !renewed ? copied.addSecs(LibraryFile::kRenewAge)
                                                       : QDateTime());
        QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".part")));
    }

    // The window's scan that finds new assets puts them in the copy: at once
    // when the copy is an hour old, when the hour is out when it is younger.
    void scanRenewsTheCopy_data()
    {
        QTest::addColumn<int>("copyAge");
        QTest::newRow("an hour old") << 3700;
        QTest::newRow("a few seconds short of an hour") << int(LibraryFile::kRenewAge) - 6;
    }

    void scanRenewsTheCopy()
    {
        QFETCH(int, copyAge);
        QVERIFY(libraryWithCopy());
        const QString copy = LibraryFile::backupPath(path());
        const QString count = QStringLiteral("SELECT COUNT(*) FROM assets");
        AppController controller;
        QVERIFY(bootstrap(controller));
        QVERIFY(waitSettled(controller));
        const int inCopy = rows(count, copy);
        const QString root = m_fixture.libraryPath();
        for (const QString &file : {QStringLiteral("Moss/moss_floor_BaseColor_2K.png"),
                                    QStringLiteral("Brick/red_brick_BaseColor_2K.png")})
            QVERIFY(LibraryFixture::writeFile(root + QLatin1Char('/') + file));
        const QDateTime copied = ageCopy(copyAge);
        QVERIFY(copied.isValid());
        controller.rescanAll();
        QVERIFY(waitSettled(controller));
        QCOMPARE(rows(count), inCopy + 2);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.libraryUpkeepRunning() && rows(count, copy) == inCopy + 2,
                                 30000);
        // Never sooner than an hour after the copy it replaced.
        QVERIFY(LibraryFile::backupTime(path()) >= copied.addSecs(LibraryFile::kRenewAge));
    }

    // A copy taken before the first scan holds no asset. A later start that
    // finds the library holding some writes the copy at once, not a day
    // later; and a restore of such a copy scans the folders it never
    // scanned, whatever the damaged file gave.
    void assetlessCopyIsNotKept_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::newRow("a start after the scan") << false;
        QTest::newRow("a restore of the copy") << true;
    }

    void assetlessCopyIsNotKept()
    {
        QFETCH(bool, restore);
        const QString copy = LibraryFile::backupPath(path());
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        {
            Database database(path());
            QVERIFY(database.open());
            const qint64 folder = database.addFolder(root);
            QVERIFY(folder > 0);
            QVERIFY(LibraryFile::maintain(path()).backupWritten);
            QVERIFY(database.scan(folder, AssetAnalyzer::defaultSettings()) > 0);
        }
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM assets"), copy), 0);
        if (restore) {
            QVERIFY(QFile::remove(path()));
            QVERIFY(writeBytes(path(), QByteArray("not a library any more\n").repeated(200)));
        }
        AppController controller;
        QVERIFY(bootstrap(controller));
        if (!restore) {
            const QString count = QStringLiteral("SELECT COUNT(*) FROM assets");
            QTRY_VERIFY_WITH_TIMEOUT(!controller.libraryUpkeepRunning() && rows(count, copy) > 0,
                                     30000);
            QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM assets"), copy),
                     rows(QStringLiteral("SELECT COUNT(*) FROM assets")));
            return;
        }
        QVERIFY(!controller.libraryOpen());
        controller.restoreLibraryBackup();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.statusMessage()));
        QVERIFY(controller.scanning());
        QVERIFY(waitSettled(controller));
        QCOMPARE(controller.assetsModel()->rowCount(), 3);
    }

    // Files that scans found after the copy was made are on the disk, not in
    // the copy: a restore scans every folder again, so the grid shows what
    // the disk holds (new files back, files gone since left out) without a
    // rescan of the user's, and it says so. Whether the damage was found at
    // this start (set aside) or while the library was open.
    void restoreShowsTheFilesOnDisk_data()
    {
        QTest::addColumn<bool>("damagedWhileOpen");
        QTest::newRow("set aside at the start") << false;
        QTest::newRow("found damaged while open") << true;
    }

    void restoreShowsTheFilesOnDisk()
    {
        QFETCH(bool, damagedWhileOpen);
        QVERIFY(libraryWithCopy());
        const QString copy = LibraryFile::backupPath(path());
        const QString count = QStringLiteral("SELECT COUNT(*) FROM assets");
        const int inCopy = rows(count, copy);
        QVERIFY(inCopy > 0);
        // Found by rescans since the copy: two texture sets and an HDRI; and
        // one file of the copy's gone from the disk.
        const QString root = m_fixture.libraryPath();
        for (const QString &file : {QStringLiteral("Moss/moss_floor_BaseColor_2K.png"),
                                    QStringLiteral("Moss/moss_floor_Normal_2K.png"),
                                    QStringLiteral("Brick/red_brick_BaseColor_2K.png"),
                                    QStringLiteral("Night/night_sky_4k.hdr")})
            QVERIFY(LibraryFixture::writeFile(root + QLatin1Char('/') + file));
        QVERIFY(QFile::remove(root + QStringLiteral("/Sky/sunset_sky_4k.hdr")));
        {
            Database database(path());
            QVERIFY(database.open());
            const qint64 folder = folderIdFor(root);
            QVERIFY(folder > 0);
            QVERIFY(database.scan(folder, AssetAnalyzer::defaultSettings()) > 0);
        }
        const int onDisk = rows(count);
        QCOMPARE(onDisk, inCopy + 2);
        QCOMPARE(rows(count, copy), inCopy);

        if (!damagedWhileOpen) {
            // Not a database at all: set aside as the controller opens it.
            QVERIFY(emptyTheLog());
            for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QVERIFY(!QFileInfo::exists(path() + suffix) || QFile::remove(path() + suffix));
            QVERIFY(writeBytes(path(), QByteArray("not a library any more\n").repeated(200)));
        }
        AppController controller;
        QVERIFY(bootstrap(controller));
        if (damagedWhileOpen) {
            QVERIFY(waitSettled(controller));
            QCOMPARE(controller.assetsModel()->rowCount(), onDisk);
            // The whole file unreadable under the open library, as a disk
            // fault leaves it.
            QVERIFY(writeBytes(path(), QByteArray("not a library any more\n").repeated(2000)));
        } else {
            QVERIFY2(!controller.libraryOpen(), qPrintable(controller.libraryProblem()));
        }
        controller.restoreLibraryBackup();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.statusMessage()));
        const QString status = controller.statusMessage();
        QVERIFY(waitSettled(controller));
        QCOMPARE(controller.assetsModel()->rowCount(), onDisk);
        QCOMPARE(rows(count), onDisk);
        QVERIFY2(status.contains(QStringLiteral("Its folders are being scanned again, so that "
                                                "files found since the copy was made come back.")),
                 qPrintable(status));
    }

    // A restore cut between its two renames leaves the library set aside and
    // its working copy (the copy with the edits carried into it) beside it;
    // a kill may also take the working copy. The next start offers Restore,
    // which carries the edits over from that working copy, or from the file
    // set aside last, and then removes the working copy.
    void cutRestoreLosesNoEdit_data()
    {
        QTest::addColumn<bool>("workingCopyLeft");
        QTest::newRow("cut between the two renames") << true;
        QTest::newRow("working copy lost too") << false;
    }

    void cutRestoreLosesNoEdit()
    {
        QFETCH(bool, workingCopyLeft);
        QVERIFY(libraryWithCopy());
        QStringList keys;
        {
            Database database(path());
            QVERIFY(database.open());
            for (const AssetSummary &asset : database.assets())
                keys.append(asset.key);
            QCOMPARE(keys.size(), 3);
            for (const QString &key : std::as_const(keys)) {
                QVERIFY(database.setFavorite(key, true));
                QVERIFY(database.addUserTag(key, QStringLiteral("Mossy")));
                QVERIFY(database.addUserTag(key, QStringLiteral("Old Wall")));
            }
        }
        const QString partial = LibraryFile::restorePartPath(path());
        if (workingCopyLeft) {
            // As the restore leaves it: the copy, with the edits carried in.
            QVERIFY(QFile::copy(LibraryFile::backupPath(path()), partial));
            LibrarySalvage::Carried carried;
            QVERIFY(LibrarySalvage::carryOver(path(), partial, &carried));
            QCOMPARE(carried.favourites, 3);
        } else {
            // A file set aside earlier, that holds none of them.
            QVERIFY(writeBytes(path() + QStringLiteral(".damaged-20000101-000000"),
                               QByteArray("old damage\n").repeated(50)));
        }
        // The first of the two renames: the library set aside.
        const QString aside = LibraryFile::setAside(path());
        QVERIFY(!aside.isEmpty());
        QVERIFY(!QFileInfo::exists(path()));
        // The working copy may be all that holds the edits (it may have
        // carried them from another damaged file).
        if (workingCopyLeft)
            QVERIFY(writeBytes(aside, QByteArray("unreadable now\n").repeated(50)));

        AppController controller;
        QVERIFY(!controller.libraryOpen());
        QVERIFY(controller.libraryBackupLabel().startsWith(QStringLiteral("Restore the copy of ")));
        controller.restoreLibraryBackup();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.statusMessage()));
        // Said with the file it came from.
        const QString from = workingCopyLeft
                                 ? QStringLiteral("the working copy of the restore cut short (%1)")
                                       .arg(QFileInfo(partial).fileName())
                                 : QFileInfo(aside).fileName();
        QVERIFY2(controller.statusMessage().contains(
                     QStringLiteral(" Carried over from %1: 3 favourites, 6 tags.").arg(from)),
                 qPrintable(controller.statusMessage()));
        QVERIFY(waitSettled(controller));
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM favorites")), 3);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM asset_tags WHERE source='user'")), 6);
        QVERIFY(!QFileInfo::exists(partial));
        QCOMPARE(besideLibrary().filter(QStringLiteral(".restore.")), QStringList());
    }

    // With the library missing, a restore carries from the file the last
    // restore set aside, as the record it keeps beside the library says:
    // never from one set aside before the copy was made, nor from one a
    // completed restore carried already, nor from one of the library a new
    // one replaced, whatever the time in the files' names or their file
    // times (the clock may be set back, or run ahead); without a record (an
    // earlier version set them aside) only a file written after the copy
    // can qualify. What it carried, from which file, and what it left, is
    // said.
    void restoreCarriesOnlyWhatTheCopyLacks_data()
    {
        QTest::addColumn<QString>("since");
        QTest::addColumn<bool>("carried");
        QTest::newRow("a stale file named later") << "nothing" << true;
        QTest::newRow("the clock set back") << "clock set back" << true;
        QTest::newRow("a new library started since") << "new library" << false;
        QTest::newRow("a restore completed since") << "restored" << false;
        QTest::newRow("a newer copy written since") << "newer copy" << false;
        QTest::newRow("no record, written after the copy") << "no record" << true;
        // What the file holds places it after the copy, whatever its time.
        QTest::newRow("no record, its file time before the copy's") << "no record, older" << true;
        // Files and a copy an earlier version wrote hold nothing that tells:
        // their file times decide.
        QTest::newRow("no record nor marks, written after the copy") << "no record nor marks"
                                                                      << true;
        QTest::newRow("no record nor marks, written before the copy")
            << "no record nor marks, older" << false;
    }

    void restoreCarriesOnlyWhatTheCopyLacks()
    {
        QFETCH(QString, since);
        QFETCH(bool, carried);
        QVERIFY(libraryWithCopy());
        QStringList keys;
        {
            Database database(path());
            QVERIFY(database.open());
            for (const AssetSummary &asset : database.assets())
                keys.append(asset.key);
        }
        QCOMPARE(keys.size(), 3);
        const QString removedSince = keys.at(0);
        const QString madeSince = keys.at(1);
        // A file set aside long ago, while the clock ran ahead: it holds a
        // favourite the user took away before the copy was made.
        {
            Database database(path());
            QVERIFY(database.open());
            QVERIFY(database.setFavorite(removedSince, true));
            QVERIFY(database.checkpoint());
        }
        const auto setWritten = [](const QString &file, const QDateTime &when) {
            QFile f(file);
            return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
        };
        const QString stale = path() + QStringLiteral(".damaged-20991231-235959");
        QVERIFY(writeBytes(stale, bytesOf(path())));
        QVERIFY(setWritten(stale, QDateTime::currentDateTime().addDays(-30)));
        {
            Database database(path());
            QVERIFY(database.open());
            QVERIFY(database.setFavorite(removedSince, false));
        }
        QVERIFY(LibraryFile::maintain(path(), 0).backupWritten);
        // Made since the copy, then a restore set the library aside and was
        // cut before it put the copy in place (its working copy lost).
        {
            Database database(path());
            QVERIFY(database.open());
            QVERIFY(database.setFavorite(madeSince, true));
            QVERIFY(database.addUserTag(madeSince, QStringLiteral("Mossy")));
            QVERIFY(database.checkpoint());
        }
        const QString aside = LibraryFile::setAside(path());
        QVERIFY(!aside.isEmpty());
        const QDateTime copyWritten = LibraryFile::backupTime(path());
        if (since == QLatin1String("clock set back")) {
            QVERIFY(setWritten(aside, copyWritten.addDays(-400)));
        } else if (since == QLatin1String("new library")) {
            LibraryFile::noteNewLibrary(path());
        } else if (since == QLatin1String("restored")) {
            QVERIFY(SetAsideRecord::noteRestored(path()));
        } else if (since == QLatin1String("newer copy")) {
            // The file was put back by hand and a copy made of it; then it
            // went missing again.
            QVERIFY(QFile::copy(aside, path()));
            QVERIFY(LibraryFile::maintain(path(), 0).backupWritten);
            QVERIFY(QFile::remove(path()));
        } else if (since.startsWith(QLatin1String("no record"))) {
            QVERIFY(QFile::remove(SetAsideRecord::recordPath(path())));
            if (since.contains(QLatin1String("nor marks"))) {
                for (const QString &file : {LibraryFile::backupPath(path()), aside})
                    QVERIFY(execOn(file, "DROP TABLE library_marks"));
                QVERIFY(setWritten(LibraryFile::backupPath(path()), copyWritten));
                QVERIFY(setWritten(aside, copyWritten.addSecs(60)));
            }
            if (since.endsWith(QLatin1String("older")))
                QVERIFY(setWritten(aside, copyWritten.addSecs(-60)));
        }
        QVERIFY(!QFileInfo::exists(path()));

        AppController controller;
        QVERIFY(!controller.libraryOpen());
        controller.restoreLibraryBackup();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.statusMessage()));
        const QString status = controller.statusMessage();
        QVERIFY(waitSettled(controller));
        // Never what the user took away before the copy.
        QCOMPARE(favourites(removedSince), 0);
        // What was made since is carried over, and the file named; or, where
        // the file is older than the copy, the copy holds it already or the
        // file is left as it is.
        QCOMPARE(favourites(madeSince), carried || since == QLatin1String("newer copy") ? 1 : 0);
        const QString carriedText = QStringLiteral(" Carried over from %1: 1 favourite, 1 tag.")
                                        .arg(QFileInfo(aside).fileName());
        QVERIFY2(status.contains(carriedText) == carried, qPrintable(status));
        // The files left as they are are named.
        const qsizetype notCarried = status.indexOf(QStringLiteral(" Not carried over"));
        QVERIFY2(notCarried >= 0, qPrintable(status));
        QVERIFY2(status.mid(notCarried).contains(QFileInfo(stale).fileName()), qPrintable(status));
        QCOMPARE(status.mid(notCarried).contains(QFileInfo(aside).fileName()), !carried);
    }

    // A set-aside file whose marks are gone (its table lost with a damaged
    // page) beside a marked copy: nothing in it says it is another
    // library's. It is judged as an earlier version's file is, by when it
    // was last written against the copy, unless the record names it; and
    // the words say why it was left.
    void unmarkedSetAsideFileIsJudgedByItsTime_data()
    {
        QTest::addColumn<bool>("recordKept");
        QTest::addColumn<bool>("writtenBeforeCopy");
        QTest::addColumn<bool>("carried");
        QTest::newRow("record kept") << true << false << true;
        QTest::newRow("record lost, written since the copy") << false << false << true;
        QTest::newRow("record lost, written before the copy") << false << true << false;
    }

    void unmarkedSetAsideFileIsJudgedByItsTime()
    {
        QFETCH(bool, recordKept);
        QFETCH(bool, writtenBeforeCopy);
        QFETCH(bool, carried);
        QVERIFY(libraryWithCopy());
        QStringList keys;
        {
            Database database(path());
            QVERIFY(database.open());
            for (const AssetSummary &asset : database.assets())
                keys.append(asset.key);
        }
        QCOMPARE(keys.size(), 3);
        keys.sort();
        // Made since the copy: 2 favourites, 1 tag, 1 removal.
        {
            Database database(path());
            QVERIFY(database.open());
            QVERIFY(database.setFavorite(keys.at(0), true));
            QVERIFY(database.setFavorite(keys.at(1), true));
            QVERIFY(database.addUserTag(keys.at(1), QStringLiteral("Mossy")));
            QVERIFY(database.removeAsset(keys.at(2)));
            QVERIFY(database.checkpoint());
        }
        const QString aside = LibraryFile::setAside(path());
        QVERIFY(!aside.isEmpty());
        QVERIFY(execOn(aside, "DROP TABLE library_marks"));
        QVERIFY(!QFileInfo::exists(aside + QStringLiteral("-wal"))
                || QFileInfo(aside + QStringLiteral("-wal")).size() == 0);
        if (writtenBeforeCopy) {
            QFile file(aside);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(LibraryFile::backupTime(path()).addSecs(-3600),
                                     QFileDevice::FileModificationTime));
        }
        if (!recordKept)
            QVERIFY(QFile::remove(SetAsideRecord::recordPath(path())));
        QVERIFY(!QFileInfo::exists(path()));

        AppController controller;
        QVERIFY(!controller.libraryOpen());
        controller.restoreLibraryBackup();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.statusMessage()));
        const QString status = controller.statusMessage();
        QVERIFY(waitSettled(controller));
        const QString name = QFileInfo(aside).fileName();
        QVERIFY2(!status.contains(QStringLiteral("another library")), qPrintable(status));
        if (carried) {
            QVERIFY2(status.contains(QStringLiteral(" Carried over from %1: 2 favourites, 1 tag, "
                                                    "1 removed asset.")
                                         .arg(name)),
                     qPrintable(status));
            QCOMPARE(favourites(keys.at(0)), 1);
            QCOMPARE(favourites(keys.at(1)), 1);
        } else {
            QVERIFY2(status.contains(QStringLiteral(" Not carried over, as holding no marks of its "
                                                    "history and last written before this copy "
                                                    "was made: %1.")
                                         .arg(name)),
                     qPrintable(status));
            QCOMPARE(favourites(keys.at(0)), 0);
        }
    }

    // With the library missing and the record beside it lost, damaged,
    // misleading, or naming files a copy of the folder away and back gave
    // new identities, a restore finds the file set aside since the copy by
    // what the files hold: it carries that one's edits, never an old
    // incident's file (a restore carried it long ago; the user took some of
    // its favourites away since), however late that one's name and file
    // time, nor a file a completed restore carried already; and it says
    // truthfully why each file was left.
    void restoreFindsItsFileByWhatItHolds_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("restoredSince");
        QTest::newRow("record intact") << "intact" << false;
        QTest::newRow("record removed") << "removed" << false;
        QTest::newRow("record garbled") << "garbled" << false;
        QTest::newRow("record naming the decoy") << "naming the decoy" << false;
        QTest::newRow("folder copied away and back") << "copied away and back" << false;
        QTest::newRow("a restore completed since, record removed") << "removed" << true;
        QTest::newRow("a restore completed since, folder copied away and back")
            << "copied away and back" << true;
    }

    void restoreFindsItsFileByWhatItHolds()
    {
        QFETCH(QString, record);
        QFETCH(bool, restoredSince);
        QVERIFY(libraryWithCopy());
        QStringList keys;
        {
            Database database(path());
            QVERIFY(database.open());
            for (const AssetSummary &asset : database.assets())
                keys.append(asset.key);
        }
        QCOMPARE(keys.size(), 3);
        keys.sort();
        const auto edit = [](const std::function<bool(Database &)> &change) {
            Database database(path());
            return database.open() && change(database) && database.checkpoint();
        };
        // The old incident: the library was found damaged and set aside, and
        // a restore carried its rows into the copy put back.
        QVERIFY(edit([&keys](Database &database) {
            return database.setFavorite(keys.at(0), true) && database.setFavorite(keys.at(1), true)
                   && database.addUserTag(keys.at(2), QStringLiteral("Old"));
        }));
        const QString incident = LibraryFile::setAside(path());
        QVERIFY(!incident.isEmpty());
        QString error;
        QVERIFY2(LibraryFile::restoreBackup(path(), nullptr, &error, incident), qPrintable(error));
        QCOMPARE(favourites(keys.at(0)), 1);
        // Since then the user took those edits back, and the copy was made.
        QVERIFY(edit([&keys](Database &database) {
            return database.setFavorite(keys.at(0), false) && database.setFavorite(keys.at(1), false)
                   && database.removeUserTag(keys.at(2), QStringLiteral("Old"));
        }));
        QVERIFY(LibraryFile::maintain(path(), 0).backupWritten);
        // The edits the copy lacks; then the library is set aside (a restore
        // cut short, or damage found at a start).
        const QStringList made{QStringLiteral("Moss"), QStringLiteral("Worn"),
                               QStringLiteral("Blue"), QStringLiteral("Tall")};
        QVERIFY(edit([&keys, &made](Database &database) {
            bool ok = database.setFavorite(keys.at(2), true);
            for (const QString &key : std::as_const(keys)) {
                for (const QString &tag : made)
                    ok = ok && database.addUserTag(key, tag);
            }
            return ok;
        }));
        QString aside = LibraryFile::setAside(path());
        QVERIFY(!aside.isEmpty());
        QString carriedAlready;
        if (restoredSince) {
            // A restore completed, carrying it; the user took the favourite
            // back; the restored library was set aside in turn.
            QVERIFY2(LibraryFile::restoreBackup(path(), nullptr, &error, aside), qPrintable(error));
            QCOMPARE(favourites(keys.at(2)), 1);
            QVERIFY(edit([&keys](Database &database) {
                return database.setFavorite(keys.at(2), false);
            }));
            carriedAlready = aside;
            aside = LibraryFile::setAside(path());
            QVERIFY(!aside.isEmpty());
        }
        // The old incident's file carries a later name and file time (its
        // clock ran ahead).
        const QString decoy = path() + QStringLiteral(".damaged-20991231-235959");
        QVERIFY(QFile::rename(incident, decoy));
        {
            QFile file(decoy);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(1),
                                     QFileDevice::FileModificationTime));
        }
        const QString recordPath = SetAsideRecord::recordPath(path());
        if (record == QLatin1String("removed")) {
            QVERIFY(QFile::remove(recordPath));
        } else if (record == QLatin1String("garbled")) {
            QByteArray bytes = bytesOf(recordPath);
            for (qsizetype i = 0; i < bytes.size(); i += 3)
                bytes[i] = char(0xff - bytes.at(i));
            QVERIFY(writeBytes(recordPath, bytes));
        } else if (record == QLatin1String("naming the decoy")) {
            QVERIFY(writeBytes(recordPath, QStringLiteral("aside\t%1\t%2\n")
                                               .arg(QFileInfo(decoy).fileName(),
                                                    SetAsideRecord::copyIdentity(path()))
                                               .toUtf8()));
        } else if (record == QLatin1String("copied away and back")) {
            const QString data = QFileInfo(path()).absolutePath();
            const QString away = m_fixture.home->filePath(QStringLiteral("away"));
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), data, away}), 0);
            QVERIFY(QDir(data).removeRecursively());
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), away, data}), 0);
        }
        QVERIFY(!QFileInfo::exists(path()));

        AppController controller;
        QVERIFY(!controller.libraryOpen());
        controller.restoreLibraryBackup();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.statusMessage()));
        const QString status = controller.statusMessage();
        QVERIFY(waitSettled(controller));
        // The edits made since the copy, as the user left them; nothing of
        // the old incident's.
        QCOMPARE(favourites(keys.at(0)), 0);
        QCOMPARE(favourites(keys.at(1)), 0);
        QCOMPARE(favourites(keys.at(2)), restoredSince ? 0 : 1);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM asset_tags a JOIN tags t ON "
                                     "t.id=a.tag_id WHERE a.source='user' AND "
                                     "t.normalized_name='old'")),
                 0);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM asset_tags WHERE source='user'")),
                 int(keys.size() * made.size()));
        const QString carried = restoredSince ? QStringLiteral("12 tags") : QStringLiteral("1 favourite, 12 tags");
        QVERIFY2(status.contains(QStringLiteral(" Carried over from %1: %2.")
                                     .arg(QFileInfo(aside).fileName(), carried)),
                 qPrintable(status));
        QVERIFY2(status.contains(QStringLiteral(" Not carried over, as set aside before this copy "
                                                "was made: %1.")
                                     .arg(QFileInfo(decoy).fileName())),
                 qPrintable(status));
        if (restoredSince)
            QVERIFY2(status.contains(QStringLiteral(" Not carried over, as carried over by an "
                                                    "earlier restore: %1.")
                                         .arg(QFileInfo(carriedAlready).fileName())),
                     qPrintable(status));
    }

    // A restore keeps the record of the files each removed asset held, the
    // copy's own and that of a removal made since the copy (carried with
    // it, or read from the copy's rows of the asset), so that the removal
    // holds when those files later get another key (the scan reads it for
    // files whose rows a rescan rewrote): the maps of a removed chair stay
    // removed once its mesh is gone.
    void restoreKeepsWhatARemovalRemoved_data()
    {
        QTest::addColumn<bool>("removedSinceCopy");
        QTest::addColumn<bool>("recordReadable");
        QTest::newRow("removed before the copy") << false << true;
        QTest::newRow("removed since the copy") << true << true;
        QTest::newRow("removed since the copy, its record unreadable") << true << false;
    }

    void restoreKeepsWhatARemovalRemoved()
    {
        QFETCH(bool, removedSinceCopy);
        QFETCH(bool, recordReadable);
        const QString root = m_fixture.libraryPath();
        const QString mesh = root + QStringLiteral("/Seat/chair.fbx");
        const QString map = root + QStringLiteral("/Seat/Textures/wood_normal.png");
        QVERIFY(m_fixture.writeTree(root));
        QVERIFY(LibraryFixture::writeFile(mesh) && LibraryFixture::writeFile(map));
        QVERIFY(LibraryFixture::scanInto(root));
        QString chair;
        {
            Database database(path());
            QVERIFY(database.open());
            for (const AssetSummary &asset : database.assets()) {
                if (asset.key.endsWith(QStringLiteral("/seat|chair")))
                    chair = asset.key;
            }
        }
        QVERIFY(!chair.isEmpty());
        const QString removedFiles =
            QStringLiteral("SELECT COUNT(*) FROM removed_asset_files WHERE asset_key='%1' AND "
                           "path<>''")
                .arg(chair);
        const auto remove = [&chair] {
            Database database(path());
            return database.open() && database.removeAsset(chair) && database.checkpoint();
        };
        if (!removedSinceCopy)
            QVERIFY(remove());
        QVERIFY(LibraryFile::maintain(path(), 0).backupWritten);
        if (removedSinceCopy)
            QVERIFY(remove());
        QCOMPARE(rows(removedFiles), 2);
        if (!recordReadable)
            QVERIFY(execOn(path(), "DROP TABLE removed_asset_files"));
        const QString aside = LibraryFile::setAside(path());
        QVERIFY(!aside.isEmpty());

        AppController controller;
        QVERIFY(!controller.libraryOpen());
        controller.restoreLibraryBackup();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.statusMessage()));
        QVERIFY(waitSettled(controller));
        QCOMPARE(rows(removedFiles), 2);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM asset_exclusions WHERE asset_key='%1'")
                          .arg(chair)),
                 1);
        // The map rewritten and rescanned first: its folder's rows are
        // written anew, and the removal must still be known by its files.
        QVERIFY(LibraryFixture::writeFile(map, 30000));
        controller.rescanFolder(folderIdFor(root));
        QVERIFY(waitSettled(controller));
        // The mesh gone: the map gets a key of its own, and stays removed.
        QVERIFY(QFile::remove(mesh));
        controller.rescanFolder(folderIdFor(root));
        QVERIFY(waitSettled(controller));
        const auto &grid = *static_cast<AssetListModel *>(controller.assetsModel());
        for (const AssetSummary &asset : grid.assets())
            QVERIFY2(!asset.key.contains(QStringLiteral("/seat")), qPrintable(asset.key));
        QVERIFY(grid.rowCount() > 0);
    }

    // A setting aside cut between the file's rename and its log's leaves
    // the log and index at the library's path with no file there: they join
    // the file they belong to before it is read (its last writes are in the
    // log), and no set-aside log or index is kept without its file.
    void cutSettingAsideLeavesNoLoneLog()
    {
        QVERIFY(libraryWithCopy());
        QString key;
        {
            Database database(path());
            QVERIFY(database.open());
            key = database.assets().value(0).key;
        }
        // The library with its last write in the log, as a running
        // application leaves it.
        sqlite3 *handle = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path()).constData(), &handle), SQLITE_OK);
        QCOMPARE(sqlite3_exec(handle, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        const QByteArray insert = QStringLiteral("INSERT INTO favorites VALUES('%1','2026-01-01')")
                                      .arg(key)
                                      .toUtf8();
        QCOMPARE(sqlite3_exec(handle, insert.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        const QByteArray file = bytesOf(path());
        const QByteArray log = bytesOf(path() + QStringLiteral("-wal"));
        QVERIFY(log.size() > 0);
        sqlite3_close(handle);
        QVERIFY(writeBytes(path(), file));
        QVERIFY(writeBytes(path() + QStringLiteral("-wal"), log));
        // Cut after the file was renamed: its log stays at the path.
        const QString aside = path() + QStringLiteral(".damaged-20260101-120000");
        QVERIFY(SetAsideRecord::noteSetAside(path(), aside));
        QVERIFY(QFile::rename(path(), aside));
        // And an older run's log and index, set aside without their file.
        QVERIFY(writeBytes(path() + QStringLiteral(".damaged-20250101-000000-wal"), log));
        QVERIFY(writeBytes(path() + QStringLiteral(".damaged-20250101-000000-shm"), "index"));

        AppController controller;
        QVERIFY(!controller.libraryOpen());
        QVERIFY(!QFileInfo::exists(path() + QStringLiteral("-wal")));
        QCOMPARE(bytesOf(aside + QStringLiteral("-wal")), log);
        controller.restoreLibraryBackup();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.statusMessage()));
        QVERIFY2(controller.statusMessage().contains(
                     QStringLiteral(" Carried over from %1: 1 favourite.")
                         .arg(QFileInfo(aside).fileName())),
                 qPrintable(controller.statusMessage()));
        QVERIFY(waitSettled(controller));
        QCOMPARE(favourites(key), 1);
        // The next start's upkeep removes the log and index of no file.
        controller.shutdown();
        AppController next;
        QVERIFY(bootstrap(next));
        for (const QString &name : besideLibrary()) {
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("^(.*\\.damaged-[0-9-]+)-(wal|shm)$")).match(name);
            if (match.hasMatch())
                QVERIFY2(besideLibrary().contains(match.captured(1)), qPrintable(name));
        }
        QVERIFY(!besideLibrary().contains(QFileInfo(path()).fileName()
                                          + QStringLiteral(".damaged-20250101-000000-wal")));
    }

    // What a kill leaves beside the library while a copy or a restore is
    // being made is removed at the next start, unless it holds what the
    // library lacks: a restore's working copy with such rows waits for the
    // next restore.
    void leftoversAreCleanedAtStart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a cut working copy") << ".restore.part" << "cut" << false;
        QTest::newRow("a working copy being made") << ".restore.new" << "copy" << false;
        QTest::newRow("its journal") << ".restore.new-journal" << "cut" << false;
        QTest::newRow("a daily copy being made") << ".backup.part" << "cut" << false;
        QTest::newRow("the daily copy's journal") << ".backup.part-journal" << "cut" << false;
        QTest::newRow("a journal beside the copy") << ".backup-journal" << "cut" << false;
        QTest::newRow("a working copy the library holds") << ".restore.part" << "copy" << false;
        QTest::newRow("a working copy holding more") << ".restore.part" << "more" << true;
    }

    void leftoversAreCleanedAtStart()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, kept);
        QVERIFY(libraryWithCopy());
        const QString leftover = path() + name;
        const QByteArray copy = bytesOf(LibraryFile::backupPath(path()));
        const bool cut = kind == QLatin1String("cut");
        QVERIFY(writeBytes(leftover, cut ? copy.left(copy.size() / 2) : copy));
        if (kind == QLatin1String("more")) {
            sqlite3 *handle = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(leftover).constData(), &handle), SQLITE_OK);
            QCOMPARE(sqlite3_exec(handle, "PRAGMA journal_mode=DELETE; INSERT INTO favorites "
                                          "VALUES('only|here','2026-01-01T00:00:00Z')",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(handle);
        }
        AppController controller;
        QVERIFY(bootstrap(controller));
        QCOMPARE(QFileInfo::exists(leftover), kept);
        QStringList left = besideLibrary();
        left.removeAll(QFileInfo(path()).fileName());
        left.removeAll(QFileInfo(path()).fileName() + QStringLiteral("-wal"));
        left.removeAll(QFileInfo(path()).fileName() + QStringLiteral("-shm"));
        left.removeAll(QFileInfo(LibraryFile::backupPath(path())).fileName());
        QCOMPARE(left, kept ? QStringList{QFileInfo(leftover).fileName()} : QStringList());
    }

    // A restore on a full disk says so, moves nothing, and works once there
    // is room again. (Where no disk can be mounted to fill, a file-size limit
    // stands in for it, and the system's "File too large" is told instead.)
    void restoreOnAFullDiskSaysSo()
    {
        QVERIFY(libraryWithCopy());
        FullDisk disk(8192);
        const QString data = QFileInfo(path()).absolutePath();
        for (const QString &file : {path(), LibraryFile::backupPath(path())})
            QVERIFY(QFile::copy(file, disk.path() + QLatin1Char('/') + QFileInfo(file).fileName()));
        QVERIFY(QDir(data).removeRecursively());
        QVERIFY(QFile::link(disk.path(), data));
        QVERIFY(writeBytes(path(), QByteArray("not a library any more\n").repeated(200)));
        AppController controller;
        QVERIFY(bootstrap(controller));
        QVERIFY(!controller.libraryOpen());
        const QStringList before = besideLibrary();
        QVERIFY(disk.fill());
        controller.restoreLibraryBackup();
        const QString status = controller.statusMessage();
        disk.release();
        if (disk.mounted()) {
            QCOMPARE(status, QStringLiteral("The copy of the library could not be put back: the "
                                            "disk holding %1 is full; the library file was left "
                                            "as it was.")
                                 .arg(QDir::toNativeSeparators(data)));
        } else {
            QVERIFY2(status.startsWith(QStringLiteral("Could not copy ")), qPrintable(status));
        }
        QVERIFY(!controller.libraryOpen());
        QCOMPARE(besideLibrary(), before);
        controller.restoreLibraryBackup();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.statusMessage()));
        QVERIFY(waitSettled(controller));
        QVERIFY(controller.assetsModel()->rowCount() > 0);
    }

    // Every write that meets a full disk says what failed, on which disk,
    // and what was kept, in the user's words (never "database or disk is
    // full Unable to fetch row"), and stays for its reading time; the
    // library is as it was.
    void fullDiskIsSaidInTheUsersWords_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("failed"); // %1: the asset's name, %2: a folder
        QTest::newRow("a favourite") << "favourite" << "The favourite could not be saved";
        QTest::newRow("a tag") << "tag" << "The tag could not be saved";
        QTest::newRow("a removal") << "removal" << "The removal of %1 could not be saved";
        QTest::newRow("a library folder") << "folder" << "The library folder %2 could not be added";
        QTest::newRow("a scan") << "scan" << "The scan of %2 could not be saved";
    }

    void fullDiskIsSaidInTheUsersWords()
    {
        QFETCH(QString, write);
        QFETCH(QString, failed);
        FullDisk disk(2048);
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        QVERIFY(libraryOnDisk(disk, root));
        const QString data = QFileInfo(path()).absolutePath();
        AppController controller;
        QVERIFY(bootstrap(controller));
        QVERIFY(waitSettled(controller));
        auto &grid = *static_cast<AssetListModel *>(controller.assetsModel());
        QTRY_VERIFY(grid.rowCount() > 0);
        const AssetSummary asset = grid.asset(grid.index(0));
        const QString other = m_fixture.libraryPath(QStringLiteral("Other"));
        QVERIFY(QDir().mkpath(other));
        if (write == QLatin1String("tag"))
            controller.selectAsset(asset.id);
        if (write == QLatin1String("scan"))
            QVERIFY(LibraryFixture::writeFile(root + QStringLiteral("/Stone/stone_BaseColor_2K.png")));
        QVERIFY(emptyTheLog());
        const QStringList before = {QString::number(rows(QStringLiteral("SELECT COUNT(*) FROM favorites"))),
                                    QString::number(rows(QStringLiteral("SELECT COUNT(*) FROM assets"))),
                                    QString::number(rows(QStringLiteral("SELECT COUNT(*) FROM folders")))};
        QVERIFY(disk.fill());
        if (write == QLatin1String("favourite"))
            controller.toggleFavorite(asset.id);
        else if (write == QLatin1String("tag"))
            controller.addUserTag(QStringLiteral("Mossy"));
        else if (write == QLatin1String("removal"))
            controller.removeAsset(asset.id);
        else if (write == QLatin1String("folder"))
            controller.addLibraryFolder(QUrl::fromLocalFile(other));
        else
            controller.rescanFolder(folderIdFor(root));
        QVERIFY(waitSettled(controller));
        QTRY_VERIFY(controller.libraryWrites().waiting() == 0);
        const QString status = controller.statusMessage();
        // A routine text offered now waits behind it.
        controller.setStatus(QStringLiteral("Routine."));
        const QString held = controller.statusMessage();
        disk.release();
        const QString folder = QDir::toNativeSeparators(write == QLatin1String("scan") ? root : other);
        if (disk.mounted()) {
            QCOMPARE(status, QStringLiteral("%1: the disk holding %2 is full; the library is unchanged.")
                                 .arg(QString(failed)
                                          .replace(QStringLiteral("%1"), asset.name)
                                          .replace(QStringLiteral("%2"), folder),
                                      QDir::toNativeSeparators(data)));
        } else {
            QVERIFY2(!status.isEmpty(), "a failed write is said");
        }
        QVERIFY2(!status.contains(QStringLiteral("Unable to fetch row")), qPrintable(status));
        QCOMPARE(held, status);
        QCOMPARE((QStringList{QString::number(rows(QStringLiteral("SELECT COUNT(*) FROM favorites"))),
                              QString::number(rows(QStringLiteral("SELECT COUNT(*) FROM assets"))),
                              QString::number(rows(QStringLiteral("SELECT COUNT(*) FROM folders")))}),
                 before);
    }

    // A library on a full disk fails to open (SQLite cannot grow its log's
    // index and says "disk I/O error"): that is said as a full disk, the
    // sound file is neither set aside nor offered to be replaced by its
    // copy, and it opens once there is room again.
    void fullDiskAtOpenIsSaidAsOne()
    {
        FullDisk disk(2048);
        if (!disk.mounted())
            QSKIP("No disk could be mounted to fill.");
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        QVERIFY(libraryOnDisk(disk, root));
        QVERIFY(LibraryFile::maintain(path(), 0).backupWritten);
        const QStringList before = besideLibrary();
        QVERIFY(!before.contains(QFileInfo(path()).fileName() + QStringLiteral("-shm")));
        QVERIFY(disk.fill());
        AppController controller;
        const QString problem = controller.libraryProblem();
        const QString offered = controller.libraryBackupLabel();
        const QStringList after = besideLibrary();
        disk.release();
        QVERIFY(!controller.libraryOpen());
        QCOMPARE(problem, QStringLiteral("The library file %1 could not be opened: the disk "
                                         "holding %2 is full; the file was left as it is. Make "
                                         "room on that disk, then try again.")
                              .arg(QDir::toNativeSeparators(path()),
                                   QDir::toNativeSeparators(QFileInfo(path()).absolutePath())));
        QCOMPARE(offered, QString());
        QCOMPARE(after.filter(QStringLiteral(".damaged-")), QStringList());
        controller.retryOpenLibrary();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.libraryProblem()));
        QVERIFY(waitSettled(controller));
        QVERIFY(controller.assetsModel()->rowCount() > 0);
    }

    // A new folder's scan saved on a nearly full disk, whose tags then
    // cannot be saved, with a favourite clicked meanwhile: each failure is
    // said, and truly: the scan's assets are in the library, so it is not
    // called unchanged.
    void fullDiskAfterAScanIsSaidTruly_data()
    {
        QTest::addColumn<bool>("favouriteWaits");
        QTest::newRow("a favourite tried at once") << false;
        QTest::newRow("a favourite waiting for another writer") << true;
    }

    void fullDiskAfterAScanIsSaidTruly()
    {
        QFETCH(bool, favouriteWaits);
        FullDisk disk(2048);
        if (!disk.mounted())
            QSKIP("No disk could be mounted to fill.");
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        QVERIFY(libraryOnDisk(disk, root));
        std::promise<void> filled;
        std::shared_future<void> diskFilled = filled.get_future().share();
        std::atomic<bool> scanSaved{false};
        AppController controller;
        controller.setWorkerGate([diskFilled, &scanSaved](const QString &kind) {
            if (kind == QLatin1String("postScan")) {
                scanSaved = true;
                diskFilled.wait();
            }
        });
        auto release = qScopeGuard([&filled] { filled.set_value(); });
        QVERIFY(bootstrap(controller));
        QVERIFY(waitSettled(controller));
        auto &grid = *static_cast<AssetListModel *>(controller.assetsModel());
        QTRY_VERIFY(grid.rowCount() > 0);
        const AssetSummary asset = grid.asset(grid.index(0));
        const QString other = m_fixture.libraryPath(QStringLiteral("Other"));
        QVERIFY(m_fixture.writeTree(other));
        controller.addLibraryFolder(QUrl::fromLocalFile(other));
        QTRY_VERIFY_WITH_TIMEOUT(scanSaved, 30000);
        QVERIFY(emptyTheLog());
        // Another program holding the write lock makes the favourite wait;
        // the disk fills meanwhile.
        sqlite3 *holder = nullptr;
        if (favouriteWaits) {
            QCOMPARE(sqlite3_open(QFile::encodeName(path()).constData(), &holder), SQLITE_OK);
            QCOMPARE(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            controller.toggleFavorite(asset.id);
            QCOMPARE(controller.libraryWrites().waiting(), 1);
        }
        QVERIFY(disk.fill());
        if (favouriteWaits) {
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        } else {
            controller.toggleFavorite(asset.id);
        }
        release.dismiss();
        filled.set_value();
        QVERIFY(waitSettled(controller));
        QTRY_VERIFY(controller.libraryWrites().waiting() == 0);
        const QString status = controller.statusMessage();
        disk.release();
        const QString data = QDir::toNativeSeparators(QFileInfo(path()).absolutePath());
        QVERIFY2(status.contains(QStringLiteral("The favourite could not be saved: the disk "
                                                "holding %1 is full; the library is unchanged.")
                                     .arg(data)),
                 qPrintable(status));
        QVERIFY2(status.contains(QStringLiteral("The tags of the rescanned assets could not be "
                                                "saved: the disk holding %1 is full; the assets "
                                                "the scan found were saved, and their tags are "
                                                "worked out again at the next start.")
                                     .arg(data)),
                 qPrintable(status));
        QCOMPARE(status.count(QStringLiteral("the library is unchanged")), 1);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM assets")), 6);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM favorites")), 0);
    }

    // A restore that carries a folder whose scan then fails on a full disk:
    // the restore's account of what it put back and carried, and the
    // failed scan, both reach the screen and stay.
    void restoreAndAFailedScanAreBothSaid()
    {
        FullDisk disk(2048);
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        QVERIFY(libraryOnDisk(disk, root));
        QVERIFY(LibraryFile::maintain(path(), 0).backupWritten);
        // A folder added since the copy, not yet scanned; then the library
        // is found damaged.
        const QString other = m_fixture.libraryPath(QStringLiteral("Other"));
        QVERIFY(m_fixture.writeTree(other));
        {
            Database database(path());
            QVERIFY(database.open());
            QVERIFY(database.addFolder(other) > 0);
            QVERIFY(database.checkpoint());
        }
        QVERIFY(!LibraryFile::setAside(path()).isEmpty());

        std::promise<void> filled;
        std::shared_future<void> diskFilled = filled.get_future().share();
        AppController controller;
        controller.setWorkerGate([diskFilled](const QString &kind) {
            if (kind == QLatin1String("scan"))
                diskFilled.wait();
        });
        QVERIFY(!controller.libraryOpen());
        controller.restoreLibraryBackup();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.statusMessage()));
        QVERIFY(emptyTheLog());
        QVERIFY(disk.fill());
        filled.set_value();
        QVERIFY(waitSettled(controller));
        const QString status = controller.statusMessage();
        disk.release();
        QVERIFY2(status.contains(QStringLiteral("The library was restored from its copy of ")),
                 qPrintable(status));
        QVERIFY2(status.contains(QStringLiteral(": 1 folder.")), qPrintable(status));
        if (disk.mounted())
            QVERIFY2(status.contains(QStringLiteral("\nThe scan of %1 could not be saved: the disk "
                                                    "holding %2 is full; the library is unchanged.")
                                         .arg(QDir::toNativeSeparators(other),
                                              QDir::toNativeSeparators(
                                                  QFileInfo(path()).absolutePath()))),
                     qPrintable(status));
        QVERIFY2(!status.contains(QStringLiteral("Unable to")), qPrintable(status));
    }

    // A file that cannot be read is left exactly as it is, and opens once
    // it can be read again.
    void unreadableFileIsLeftAsItIs()
    {
        QVERIFY(libraryWithCopy());
        const QByteArray before = bytesOf(path());
        const QFile::Permissions permissions = QFile::permissions(path());
        QVERIFY(QFile::setPermissions(path(), QFile::Permissions()));
        auto restore = qScopeGuard([&] { QFile::setPermissions(path(), permissions); });
        {
            const PermissionsApplyToRoot permissionsApply;
            QVERIFY(permissionsApply.lowered());
            AppController controller;
            QVERIFY(!controller.libraryOpen());
            QVERIFY2(controller.libraryProblem().contains(
                         QStringLiteral("could not be opened: ")),
                     qPrintable(controller.libraryProblem()));
            QVERIFY2(controller.libraryProblem().endsWith(QStringLiteral("It was left as it is.")),
                     qPrintable(controller.libraryProblem()));
            QVERIFY(!controller.libraryCanStartNew());
            QVERIFY(controller.libraryCanRetry());
            QCOMPARE(besideLibrary().filter(QStringLiteral(".damaged-")).size(), 0);
            QVERIFY(QFile::setPermissions(path(), permissions));
            controller.retryOpenLibrary();
            QVERIFY(controller.libraryOpen());
            QCOMPARE(controller.libraryProblem(), QString());
        }
        restore.dismiss();
        QCOMPARE(bytesOf(path()), before);
    }

    // A library in a place that cannot be written (a snapshot, a share) opens
    // read-only: it is shown, and edits are refused with the reason.
    void readOnlyPlaceOpensReadOnly()
    {
        QVERIFY(libraryWithCopy());
        const QString folder = QFileInfo(path()).absolutePath();
        const QByteArray before = bytesOf(path());
        const QStringList filesBefore = QDir(folder).entryList(QDir::Files, QDir::Name);
        const QFile::Permissions permissions = QFile::permissions(folder);
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                  | QFile::ExeGroup | QFile::ReadOther
                                                  | QFile::ExeOther));
        auto restore = qScopeGuard([&] { QFile::setPermissions(folder, permissions); });
        {
            const PermissionsApplyToRoot permissionsApply;
            QVERIFY(permissionsApply.lowered());
            AppController controller;
            QVERIFY(controller.libraryOpen());
            QVERIFY(controller.libraryReadOnly());
            QVERIFY2(controller.libraryProblem().contains(QStringLiteral("opened read-only")),
                     qPrintable(controller.libraryProblem()));
            QVERIFY(bootstrap(controller));
            QVERIFY(controller.assetsModel()->rowCount() > 0);
            auto &grid = *static_cast<AssetListModel *>(controller.assetsModel());
            const AssetSummary first = grid.asset(grid.index(0));
            controller.toggleFavorite(first.id);
            QVERIFY2(controller.statusMessage().startsWith(QStringLiteral("The library is read-only")),
                     qPrintable(controller.statusMessage()));
            QVERIFY(!grid.assetById(first.id).favorite);
            controller.rescanAll();
            QVERIFY(!controller.scanning());
        }
        restore.dismiss();
        QVERIFY(QFile::setPermissions(folder, permissions));
        QCOMPARE(bytesOf(path()), before);
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), filesBefore);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM favorites")), 0);
    }

    // Damaged pages inside a file that opens: found by the start-up upkeep
    // and told; the daily copy is not replaced by the damaged file.
    void damagedPagesAreReportedAndTheCopyKept()
    {
        QVERIFY(libraryWithCopy());
        const QString copy = LibraryFile::backupPath(path());
        const QByteArray copyBefore = bytesOf(copy);
        // Make the copy due, so only the damage keeps it from being replaced.
        QFile copyFile(copy);
        QVERIFY(copyFile.open(QIODevice::ReadWrite));
        QVERIFY(copyFile.setFileTime(QDateTime::currentDateTime().addDays(-2),
                                     QFileDevice::FileModificationTime));
        copyFile.close();
        QVERIFY(LibraryFileDamage::damagePagesPastTheSchema(path()));

        AppController controller;
        QVERIFY(controller.libraryOpen());
        QCOMPARE(controller.libraryProblem(), QString());
        QVERIFY(bootstrap(controller));
        // In the user's words: SQLite's own report goes to the log.
        QVERIFY2(controller.libraryProblem().startsWith(
                     QStringLiteral("The library file %1 is damaged: parts of it cannot be read. ")
                         .arg(QDir::toNativeSeparators(path()))),
                 qPrintable(controller.libraryProblem()));
        for (const QString &raw : {QStringLiteral("btree"), QStringLiteral("Page "),
                                   QStringLiteral("error code"), QStringLiteral("***"),
                                   QStringLiteral("malformed")})
            QVERIFY2(!controller.libraryProblem().contains(raw, Qt::CaseInsensitive),
                     qPrintable(controller.libraryProblem()));
        QVERIFY(controller.libraryOpen());
        QCOMPARE(bytesOf(copy), copyBefore);
        QVERIFY(controller.libraryBackupLabel().startsWith(QStringLiteral("Restore the copy of ")));
        // The words say what the grid shows: here nothing could be read.
        QCOMPARE(controller.assetsModel()->rowCount(), 0);
        QVERIFY2(bannerMatchesGrid(controller), qPrintable(controller.libraryProblem()));
    }

    // Damage inside the file, edits made since the copy: putting the copy
    // back carries over the user's own rows the damaged file still reads
    // (those on pages past the damage too), and says what was carried.
    void restoreCarriesOverWhatTheDamagedFileHolds()
    {
        QVERIFY(libraryWithCopy());
        QString favourite;
        QString excluded;
        {
            Database database(path());
            QVERIFY(database.open());
            const QList<AssetSummary> assets = database.assets();
            QVERIFY(assets.size() >= 2);
            favourite = assets.at(0).key;
            excluded = assets.at(1).key;
            // Enough favourites to fill many pages, the one of a real asset
            // written last: past the page that is damaged below.
            QVERIFY(database.exec(QStringLiteral("BEGIN")));
            {
                QSqlQuery insert(QSqlDatabase::database(database.connectionName(), false));
                QVERIFY(insert.prepare(
                    QStringLiteral("INSERT INTO favorites(asset_key,created) VALUES(?,?)")));
                for (int i = 0; i < 1500; ++i) {
                    insert.addBindValue(QStringLiteral("filler-%1-%2")
                                            .arg(i, 4, 10, QLatin1Char('0'))
                                            .arg(QString(200, QLatin1Char('k'))));
                    insert.addBindValue(QStringLiteral("2026-01-01T00:00:00Z"));
                    QVERIFY(insert.exec());
                }
            }
            QVERIFY(database.exec(QStringLiteral("COMMIT")));
            QVERIFY(database.setFavorite(favourite, true));
            QVERIFY(database.addUserTag(favourite, QStringLiteral("Mossy")));
            QVERIFY(database.addUserTag(favourite, QStringLiteral("Castle Wall")));
            QVERIFY(database.removeAsset(excluded));
            QVERIFY(database.addFolder(m_fixture.libraryPath(QStringLiteral("Other"))) > 0);
            QVERIFY(database.checkpoint());
        }
        QVERIFY(QDir().mkpath(m_fixture.libraryPath(QStringLiteral("Other"))));
        const int fillers = rows(QStringLiteral("SELECT COUNT(*) FROM favorites WHERE asset_key "
                                                "LIKE 'filler-%'"));
        QCOMPARE(fillers, 1500);
        // One leaf page in the middle of the favourites, and the files
        // table's pages, overwritten.
        QList<qint64> pages;
        {
            sqlite3 *handle = nullptr;
            QCOMPARE(sqlite3_open_v2(QFile::encodeName(path()).constData(), &handle,
                                     SQLITE_OPEN_READONLY, nullptr),
                     SQLITE_OK);
            sqlite3_stmt *statement = nullptr;
            QCOMPARE(sqlite3_prepare_v2(handle,
                                        "SELECT pageno FROM dbstat WHERE name='favorites' AND "
                                        "pagetype='leaf' ORDER BY path",
                                        -1, &statement, nullptr),
                     SQLITE_OK);
            QList<qint64> leaves;
            while (sqlite3_step(statement) == SQLITE_ROW)
                leaves.append(sqlite3_column_int64(statement, 0));
            sqlite3_finalize(statement);
            QVERIFY(leaves.size() > 10);
            pages.append(leaves.at(leaves.size() / 2));
            QCOMPARE(sqlite3_prepare_v2(handle, "SELECT pageno FROM dbstat WHERE name='files'",
                                        -1, &statement, nullptr),
                     SQLITE_OK);
            while (sqlite3_step(statement) == SQLITE_ROW)
                pages.append(sqlite3_column_int64(statement, 0));
            sqlite3_finalize(statement);
            sqlite3_close(handle);
        }
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::ReadWrite));
            for (const qint64 page : std::as_const(pages)) {
                QVERIFY(file.seek((page - 1) * 4096));
                QCOMPARE(file.write(QByteArray(4096, char(0x5a))), 4096);
            }
        }

        AppController controller;
        QVERIFY(bootstrap(controller));
        // The folder added since the copy is scanned at start: let it end.
        QVERIFY(QTest::qWaitFor([&] {
            return waitSettled(controller, 0) && !controller.libraryUpkeepRunning();
        }, 30000));
        QVERIFY2(controller.libraryProblem().startsWith(
                     QStringLiteral("The library file %1 is damaged: ")
                         .arg(QDir::toNativeSeparators(path()))),
                 qPrintable(controller.libraryProblem()));
        QVERIFY2(bannerMatchesGrid(controller), qPrintable(controller.libraryProblem()));

        controller.restoreLibraryBackup();
        QVERIFY2(controller.libraryOpen(), qPrintable(controller.libraryProblem()));
        QCOMPARE(controller.libraryProblem(), QString());
        const QString status = controller.statusMessage();
        // Said with the name the damaged file was kept under.
        const QString kept = status.section(QStringLiteral("the file it replaced was kept as "), 1)
                                 .section(QLatin1Char('.'), 0, 2);
        QVERIFY2(kept.startsWith(QStringLiteral("kolvex.sqlite3.damaged-")), qPrintable(status));
        QVERIFY2(status.contains(QStringLiteral(" Carried over from %1: 1 folder, ").arg(kept)),
                 qPrintable(status));
        QVERIFY2(status.contains(QStringLiteral(", 2 tags, 1 removed asset.")), qPrintable(status));
        QVERIFY2(status.contains(QStringLiteral("Part of %1 could not be read").arg(kept)),
                 qPrintable(status));
        QVERIFY(waitSettled(controller));

        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM favorites WHERE asset_key='%1'")
                          .arg(favourite)),
                 1);
        const int carried = rows(QStringLiteral("SELECT COUNT(*) FROM favorites WHERE asset_key "
                                                "LIKE 'filler-%'"));
        // All but the rows of the damaged page.
        QVERIFY2(carried > fillers - 100 && carried < fillers, qPrintable(QString::number(carried)));
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM asset_tags WHERE asset_key='%1' AND "
                                     "source='user'")
                          .arg(favourite)),
                 2);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM asset_exclusions WHERE asset_key='%1'")
                          .arg(excluded)),
                 1);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM folders")), 2);
        // The restored file is sound, and the damaged one was kept whole
        // (with its log, if one was left).
        QCOMPARE(besideLibrary()
                     .filter(QRegularExpression(QStringLiteral("\\.damaged-[0-9-]+$")))
                     .size(),
                 1);
        {
            Database database(path());
            QVERIFY(database.open());
            QSqlQuery check(QSqlDatabase::database(database.connectionName(), false));
            QVERIFY(check.exec(QStringLiteral("PRAGMA quick_check")) && check.next());
            QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
        }
        // The grid shows the copy's assets, the favourite among them.
        auto &grid = *static_cast<AssetListModel *>(controller.assetsModel());
        QTRY_VERIFY(grid.rowCount() > 0);
        bool favouriteShown = false;
        for (const AssetSummary &asset : grid.assets())
            favouriteShown = favouriteShown || (asset.key == favourite && asset.favorite);
        QVERIFY(favouriteShown);
    }

    // Once a day at start, after a successful open: a copy by VACUUM INTO,
    // complete or not at all. A library without folders does not replace a
    // copy of one that had them.
    void dailyCopyIsWrittenOncePerDay()
    {
        const QString copy = LibraryFile::backupPath(path());
        {
            AppController controller;
            QVERIFY(bootstrap(controller));
            QVERIFY(!QFileInfo::exists(copy)); // nothing to keep yet
        }
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath()));
        {
            AppController controller;
            QVERIFY(bootstrap(controller));
            QVERIFY(QFileInfo::exists(copy));
            QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".part")));
            QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM folders"), copy), 1);
            QVERIFY(rows(QStringLiteral("SELECT COUNT(*) FROM assets"), copy) > 0);
        }
        const auto age = [&copy](int hours) {
            QFile file(copy);
            return file.open(QIODevice::ReadWrite)
                   && file.setFileTime(QDateTime::currentDateTime().addSecs(-3600 * hours),
                                       QFileDevice::FileModificationTime);
        };
        QVERIFY(age(2));
        QDateTime stamp = QFileInfo(copy).lastModified();
        {
            AppController controller;
            QVERIFY(bootstrap(controller));
        }
        QCOMPARE(QFileInfo(copy).lastModified(), stamp);
        QVERIFY(age(25));
        stamp = QFileInfo(copy).lastModified();
        {
            AppController controller;
            QVERIFY(bootstrap(controller));
        }
        QVERIFY(QFileInfo(copy).lastModified() > stamp);
    }

    // A daily copy that cannot be written is told, not only logged: the
    // copy is what a damaged library is restored from.
    void failedCopyIsTold()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath()));
        // Something of another kind where the copy is first written.
        QVERIFY(QDir().mkpath(LibraryFile::backupPath(path()) + QStringLiteral(".part/x")));
        AppController controller;
        QVERIFY(bootstrap(controller));
        QVERIFY2(controller.statusMessage().startsWith(
                     QStringLiteral("The daily copy of the library could not be written: ")),
                 qPrintable(controller.statusMessage()));
        QVERIFY(!QFileInfo::exists(LibraryFile::backupPath(path())));
    }

    // A log left at full size (a scan killed mid-write, another connection
    // still open) is emptied by the start-up upkeep, not at a clean exit.
    void startUpEmptiesTheLog()
    {
        QVERIFY(libraryWithCopy());
        Database other(path());
        QVERIFY(other.open());
        QVERIFY(other.exec(QStringLiteral("CREATE TABLE scratch(x)")));
        QVERIFY(other.exec(QStringLiteral("BEGIN")));
        QVERIFY(other.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 "
                                          "FROM n WHERE i<40000) INSERT INTO scratch SELECT "
                                          "randomblob(600) FROM n")));
        QVERIFY(other.exec(QStringLiteral("COMMIT")));
        const QString wal = path() + QStringLiteral("-wal");
        QVERIFY(QFileInfo(wal).size() > 16 * 1024 * 1024);
        AppController controller;
        QVERIFY(bootstrap(controller));
        QTRY_COMPARE(QFileInfo(wal).size(), 0);
    }

    // A favourite toggled while another connection holds the write lock (a
    // scan writing) shows at once, waits for the lock without blocking the
    // window, and is saved; edits made meanwhile land in their order.
    void favouriteDuringAWriteIsSaved()
    {
        QVERIFY(libraryWithCopy());
        AppController controller;
        QVERIFY(bootstrap(controller));
        auto &grid = *static_cast<AssetListModel *>(controller.assetsModel());
        const AssetSummary first = grid.asset(grid.index(0));
        const AssetSummary second = grid.asset(grid.index(1));
        QVERIFY(first.id != 0 && second.id != 0);

        Database holder(path());
        QVERIFY(holder.open());
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
        // Only the first edit tries the window's connection (the others
        // queue behind it); waiting for the lock there would take the
        // connection's busy timeout (250 ms), a toggle a few ms even on a
        // loaded machine.
        QElapsedTimer clock;
        clock.start();
        controller.toggleFavorite(first.id);
        const qint64 firstMs = clock.elapsed();
        controller.toggleFavorite(second.id);
        controller.toggleFavorite(second.id);
        controller.toggleFavorite(second.id);
        // The window did not wait for the lock.
        QVERIFY2(firstMs < 250, qPrintable(QString::number(firstMs)));
        QVERIFY(grid.assetById(first.id).favorite);
        QVERIFY(grid.assetById(second.id).favorite);
        QCOMPARE(controller.libraryWrites().waiting(), 4);
        QVERIFY(!controller.statusMessage().contains(QStringLiteral("locked")));
        // Held past any busy timeout before it is let go.
        QTest::qWait(600);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM favorites")), 0);
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK")));
        QTRY_COMPARE(controller.libraryWrites().waiting(), 0);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM favorites")), 2);
        QVERIFY(grid.assetById(first.id).favorite);
        QVERIFY(grid.assetById(second.id).favorite);
        QVERIFY(!controller.statusMessage().contains(QStringLiteral("locked")));
    }

    // Edits still waiting when the application quits are written before
    // it ends.
    void waitingEditsAreWrittenAtQuit()
    {
        QVERIFY(libraryWithCopy());
        {
            AppController controller;
            QVERIFY(bootstrap(controller));
            auto &grid = *static_cast<AssetListModel *>(controller.assetsModel());
            // The lock is held by a connection of another thread, which lets
            // go half a second after the controller began to quit.
            // The thread outlives this block: it owns its promise and future
            // and touches nothing on this stack.
            std::promise<void> locked;
            std::future<void> lockTaken = locked.get_future();
            std::promise<void> quitting;
            std::thread holder([file = QFile::encodeName(path()), locked = std::move(locked),
                                quit = quitting.get_future()]() mutable {
                sqlite3 *handle = nullptr;
                sqlite3_open_v2(file.constData(), &handle, SQLITE_OPEN_READWRITE, nullptr);
                sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                locked.set_value();
                quit.wait();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
                sqlite3_close(handle);
            });
            lockTaken.wait();
            controller.toggleFavorite(grid.asset(grid.index(0)).id);
            QCOMPARE(controller.libraryWrites().waiting(), 1);
            quitting.set_value();
            controller.shutdown();
            holder.detach();
        }
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM favorites")), 1);
    }

    // A disk found full by any writer (a thumbnail on the render thread) is
    // told once in the status.
    void fullDiskIsToldInTheStatus()
    {
        AppController controller;
        const QString folder = m_fixture.home->filePath(QStringLiteral("cache"));
        std::thread writer([&folder] { DiskFullNotice::instance().report(folder); });
        writer.join();
        QTRY_COMPARE(controller.statusMessage(), DiskFullNotice::message(folder));
        DiskFullNotice::instance().cleared(folder);
    }

    // The first start of a library an older version wrote, while another
    // program holds its write lock: the upgrade waits for it as edits do.
    // The window names the holder and neither offers the copy or a new
    // library nor calls the file unreadable; a quit meanwhile says why the
    // kept edits wait. Once the holder lets go the start goes on: the
    // library opens upgraded, its grid is read and the kept edits written.
    void heldOlderLibraryIsWaitedForAtStart()
    {
        QVERIFY(libraryWithCopy());
        QString key;
        QString other;
        {
            Database database(path());
            QVERIFY(database.open());
            key = database.assets().value(0).key;
            other = database.assets().value(1).key;
        }
        QVERIFY(!key.isEmpty() && !other.isEmpty());
        // As the previous version left it: no schema version, and the table
        // of carried marks' files that the upgrade retires.
        QVERIFY(execOn(path(), "CREATE TABLE carried_mark_files(folder_id INTEGER NOT NULL,path "
                               "TEXT NOT NULL,asset_key TEXT NOT NULL,PRIMARY "
                               "KEY(folder_id,path,asset_key))"));
        QVERIFY(execOn(path(), "PRAGMA user_version=0"));
        QVERIFY(KeptEdits::write(KeptEdits::pathFor(path()),
                                 {LibraryEdits::favourite(key, true).record,
                                  LibraryEdits::favourite(other, true).record},
                                 nullptr));
        OutsideHolder holder;
        QVERIFY(holder.take(path()));
        const auto saysHeld = [&holder](const AppController &controller) {
            const QString problem = controller.libraryProblem();
            return problem.contains(holder.named() + QStringLiteral(" holds the library"))
                   && !problem.contains(QStringLiteral("could not be opened"))
                   && controller.libraryBackupLabel().isEmpty() && !controller.libraryCanStartNew()
                   && !controller.libraryOpen();
        };
        {
            LogCapture quit(QStringLiteral("Quit:"));
            AppController controller;
            controller.startAsyncBootstrap();
            QVERIFY2(saysHeld(controller), qPrintable(controller.libraryProblem()));
            // Still so while it is held, the grid not waiting on it.
            QTest::qWait(1500);
            QVERIFY2(saysHeld(controller), qPrintable(controller.libraryProblem()));
            QVERIFY(!controller.bootstrapApplied());
            controller.shutdown();
            QCOMPARE(quit.lines(),
                     QStringList{QStringLiteral("Quit: 2 edits wait for the next start (%1 held "
                                                "the library); 0 written while quitting")
                                     .arg(holder.named())});
        }
        AppController controller;
        controller.startAsyncBootstrap();
        QVERIFY2(saysHeld(controller), qPrintable(controller.libraryProblem()));
        holder.letGo();
        QVERIFY(bootstrap(controller));
        QVERIFY(controller.libraryOpen());
        QCOMPARE(controller.libraryProblem(), QString());
        QVERIFY(controller.assetsModel()->rowCount() > 0);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE "
                                     "name='carried_mark_files'")),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(favourites(key) + favourites(other), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(KeptEdits::pathFor(path())), 30000);
    }

    // A start that rescans on open while another program holds the library
    // says who holds it, in the window's words, not SQLite's; its folders
    // wait, and are scanned once the lock is let go: a file added since the
    // last scan shows.
    void rescanOnOpenWaitsForAHeldLibrary()
    {
        QVERIFY(libraryWithCopy());
        Settings settings = AppSettings::load();
        settings.rescanOnOpen = true;
        QVERIFY(AppSettings::save(settings));
        QVERIFY(LibraryFixture::writeFile(m_fixture.libraryPath() + QStringLiteral("/Barrel/barrel.fbx")));
        const int before = rows(QStringLiteral("SELECT COUNT(*) FROM assets"));
        QVERIFY(before > 0);
        OutsideHolder holder;
        QVERIFY(holder.take(path()));
        AppController controller;
        QVERIFY(bootstrap(controller));
        QVERIFY(controller.libraryOpen());
        const QString said = QStringLiteral("Scanning waits: %1 holds the library").arg(holder.named());
        QTRY_VERIFY2_WITH_TIMEOUT(controller.statusMessage().startsWith(said),
                                  qPrintable(controller.statusMessage()), 60000);
        QVERIFY(controller.scanning());
        QCOMPARE(controller.assetsModel()->rowCount(), before);
        holder.letGo();
        QTRY_VERIFY_WITH_TIMEOUT(rows(QStringLiteral("SELECT COUNT(*) FROM assets")) == before + 1,
                                 60000);
        QVERIFY(waitSettled(controller, 60000));
        QCOMPARE(controller.assetsModel()->rowCount(), before + 1);
        QVERIFY2(!controller.statusMessage().contains(QStringLiteral("Unable to start")),
                 qPrintable(controller.statusMessage()));
    }

    // A new library started in place of one that was damaged (set aside) or
    // is missing never takes the copy's place while the copy is all that is
    // left of the old one: a folder added and scanned, the copy an hour old,
    // a restart, and the copy is the old library's still, said above the
    // grid with both ways out. Restored, it brings the old library's
    // favourite back; let go, a copy of the new library replaces it.
    void copyOfAReplacedLibraryIsKept_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("restore");
        QTest::newRow("damaged, then restored") << true << true;
        QTest::newRow("damaged, then let go") << true << false;
        QTest::newRow("missing, then restored") << false << true;
    }

    void copyOfAReplacedLibraryIsKept()
    {
        QFETCH(bool, damaged);
        QFETCH(bool, restore);
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root) && LibraryFixture::scanInto(root));
        QString key;
        {
            Database database(path());
            QVERIFY(database.open());
            key = database.assets().value(0).key;
            QVERIFY(database.setFavorite(key, true));
        }
        QVERIFY(LibraryFile::maintain(path()).backupWritten);
        const QString copy = LibraryFile::backupPath(path());
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path() + suffix);
        if (damaged)
            QVERIFY(writeBytes(path(), QByteArray("not a library any more\n").repeated(200)));
        const QString second = m_fixture.libraryPath(QStringLiteral("Second"));
        QVERIFY(m_fixture.writeTree(second));
        {
            AppController controller;
            QVERIFY(bootstrap(controller));
            QVERIFY(!controller.libraryOpen());
            QVERIFY(controller.libraryCanStartNew());
            controller.startNewLibrary();
            QVERIFY(controller.libraryOpen());
            controller.addLibraryFolder(QUrl::fromLocalFile(second));
            QVERIFY(waitSettled(controller));
            QTRY_VERIFY(!controller.libraryUpkeepRunning());
            QVERIFY(controller.assetsModel()->rowCount() > 0);
        }
        // An hour later.
        {
            QFile file(copy);
            QVERIFY(file.open(QIODevice::ReadWrite)
                    && file.setFileTime(QDateTime::currentDateTime().addSecs(-7200),
                                        QFileDevice::FileModificationTime));
        }
        const QByteArray kept = bytesOf(copy);
        AppController controller;
        QVERIFY(bootstrap(controller));
        QVERIFY(controller.libraryOpen());
        QCOMPARE(bytesOf(copy), kept);
        const QString problem = controller.libraryProblem();
        QVERIFY2(problem.contains(QStringLiteral("is the last sound record of the library it "
                                                 "replaced")),
                 qPrintable(problem));
        QCOMPARE(problem.contains(QStringLiteral("(set aside as kolvex.sqlite3.damaged-")), damaged);
        QVERIFY(controller.libraryBackupLabel().startsWith(QStringLiteral("Restore the copy of ")));
        QVERIFY(controller.libraryCopyCanGo());
        // A completed scan of the new library does not replace it either.
        controller.rescanAll();
        QVERIFY(waitSettled(controller));
        QTRY_VERIFY(!controller.libraryUpkeepRunning());
        QCOMPARE(bytesOf(copy), kept);
        if (restore) {
            controller.restoreLibraryBackup();
            QVERIFY2(controller.libraryOpen(), qPrintable(controller.libraryProblem()));
            QCOMPARE(controller.libraryProblem(), QString());
            QVERIFY(!controller.libraryCopyCanGo());
            QVERIFY(waitSettled(controller));
            QCOMPARE(favourites(key), 1);
            return;
        }
        controller.letLibraryCopyGo();
        QTRY_VERIFY_WITH_TIMEOUT(bytesOf(copy) != kept && !controller.libraryUpkeepRunning(), 30000);
        QCOMPARE(controller.libraryProblem(), QString());
        QVERIFY(!controller.libraryCopyCanGo());
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM favorites"), copy), 0);
        QVERIFY(rows(QStringLiteral("SELECT COUNT(*) FROM assets"), copy) > 0);
    }
};

QTEST_MAIN(TestControllerLibraryFile)
#include "tst_controllerlibraryfile.moc"
