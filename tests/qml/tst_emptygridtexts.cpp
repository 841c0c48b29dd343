#include "MainWindowFixture.h"

#include "app/AppController.h"
#include "library/AssetSummary.h"
#include "library/Database.h"
#include "tests/library/support/FullDisk.h"
#include "tests/library/support/LibraryFileDamage.h"
#include "tests/library/support/TestLibraryFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QtTest>

#include <sqlite3.h>

#include <future>

// What the local grid's area says when it shows no asset, told true: the
// favourites under a type chosen in the library, a library whose file was
// found damaged, a first scan that failed on a full disk. None of them is
// blamed on folders that hold no assets.
class TestEmptyGridTexts : public QObject
{
    Q_OBJECT

private:
    static bool writePicture(const QString &path, const QColor &colour)
    {
        return TestLibraryFiles::writePicture(path, colour);
    }

    static int count(QQuickItem *view) { return view ? view->property("count").toInt() : -1; }

    static QString text(MainWindowFixture &fixture, const char *name)
    {
        QObject *object = fixture.object(QString::fromLatin1(name));
        return object ? object->property("text").toString() : QStringLiteral("<missing>");
    }

private slots:
    void initTestCase()
    {
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // A type chosen in the library narrows the favourites as well: the chips
    // stay over them, say which type they show and offer All.
    void favouritesUnderAChosenType()
    {
        MainWindowFixture fixture({QSize(1280, 800), true, true});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        // Starred: a mesh and a material.
        for (const char *name : {"crate", "brick"}) {
            const qint64 id = fixture.assetIdNamed(QString::fromLatin1(name));
            QVERIFY2(id != 0, name);
            controller.toggleFavorite(id);
        }
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QQuickItem *row = fixture.item(QStringLiteral("localLibraryTypeRow"));
        QVERIFY(grid && row);
        fixture.click(fixture.item(QStringLiteral("localTypeChip_hdri")));
        QTRY_COMPARE(controller.collectionTechnicalClass(), QStringLiteral("hdri"));

        controller.setProperty("currentWorkspace", QStringLiteral("favorites"));
        QTRY_VERIFY(controller.favoritesOnly());
        QTRY_COMPARE(count(grid), 0);
        QVERIFY(fixture.waitForLayout());
        QVERIFY(row->isVisible());
        QVERIFY(fixture.item(QStringLiteral("localTypeChip_hdri"))->property("active").toBool());
        QVERIFY(fixture.item(QStringLiteral("emptyLibraryPanel"))->isVisible());
        QCOMPARE(text(fixture, "emptyLibraryTitle"), QStringLiteral("No favorite HDRIs"));
        QCOMPARE(text(fixture, "emptyLibrarySubtitle"),
                 QStringLiteral("Choose All above to see every favorite."));
        QVERIFY(!fixture.item(QStringLiteral("addLibraryFolderButton"))->isVisible());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("favorites-under-hdris")).isEmpty());

        // One of the two under Materials, with the chip that says so.
        fixture.click(fixture.item(QStringLiteral("localTypeChip_material")));
        QTRY_COMPARE(count(grid), 1);
        QVERIFY(fixture.item(QStringLiteral("localTypeChip_material"))->property("active").toBool());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("favorites-under-materials")).isEmpty());

        // All brings every favourite back.
        fixture.click(fixture.item(QStringLiteral("localTypeChipAll")));
        QTRY_COMPARE(count(grid), 2);
        QCOMPARE(controller.collectionTechnicalClass(), QString());
        QVERIFY(!fixture.item(QStringLiteral("emptyLibraryPanel"))->isVisible());

        // With no favourite at all, the panel says there is none.
        for (const char *name : {"crate", "brick"})
            controller.toggleFavorite(fixture.assetIdNamed(QString::fromLatin1(name)));
        QTRY_COMPARE(count(grid), 0);
        QCOMPARE(text(fixture, "emptyLibraryTitle"), QStringLiteral("No favorites yet"));
    }

    // Damage found in the library file: an empty grid says the library
    // could not be read, not that the folders hold nothing.
    void damagedLibrary()
    {
        MainWindowFixture fixture({QSize(1280, 800), true, true});
        fixture.setBeforeController([] {
            return LibraryFileDamage::damagePagesPastTheSchema(AppController::databasePath());
        });
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QTRY_VERIFY_WITH_TIMEOUT(controller.libraryDamaged(), 20000);
        QVERIFY(fixture.waitForIdle());
        QCOMPARE(count(fixture.item(QStringLiteral("grid"))), 0);
        QVERIFY(fixture.item(QStringLiteral("libraryNoticeBar"))->isVisible());
        QVERIFY(fixture.item(QStringLiteral("emptyLibraryPanel"))->isVisible());
        QCOMPARE(text(fixture, "emptyLibraryTitle"), QStringLiteral("The library could not be read"));
        QCOMPARE(text(fixture, "emptyLibrarySubtitle"),
                 QStringLiteral("Its assets are not shown: the notice above says why."));
        QVERIFY(!fixture.item(QStringLiteral("addLibraryFolderButton"))->isVisible());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-damaged-library")).isEmpty());
    }

    // The first scan of a folder of assets fails on a full disk: the empty
    // grid says the scan failed; a scan that then succeeds fills it.
    void scanFailedOnAFullDisk()
    {
        FullDisk disk(4096);
        std::promise<void> filled;
        std::shared_future<void> diskFilled = filled.get_future().share();
        std::atomic<int> scans{0};
        MainWindowFixture::Options options;
        options.windowSize = QSize(1280, 800);
        options.generateLibrary = false;
        options.workerGate = [diskFilled, &scans](const QString &kind) {
            if (kind == QLatin1String("scan") && scans++ == 0)
                diskFilled.wait_for(std::chrono::seconds(30));
        };
        MainWindowFixture fixture(options);
        auto release = qScopeGuard([&] {
            filled.set_value();
            disk.release();
        });
        // The library's data folder is the disk.
        fixture.setBeforeController([&disk] {
            const QString data = QFileInfo(AppController::databasePath()).absolutePath();
            if (QFileInfo::exists(data) && !QDir(data).removeRecursively())
                return false;
            return QDir().mkpath(QFileInfo(data).absolutePath()) && QFile::link(disk.path(), data);
        });
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        const QString root = fixture.libraryPath();
        QVERIFY(writePicture(root + QStringLiteral("/Crate/crate_preview.png"), QColor(150, 110, 70)));
        QVERIFY(writePicture(root + QStringLiteral("/Brick/brick_albedo.png"), QColor(160, 60, 50)));
        QVERIFY(writePicture(root + QStringLiteral("/Brick/brick_normal.png"), QColor(128, 128, 255)));
        controller.addLibraryFolder(QUrl::fromLocalFile(root));
        QTRY_VERIFY_WITH_TIMEOUT(scans.load() == 1, 20000);
        // The log cut to nothing, so that the scan's write must grow a file (a
        // log with room left in it would take the scan). The start's own
        // writes may still land after a cut: cut again until one holds.
        const auto logCut = [] {
            sqlite3 *handle = nullptr;
            if (sqlite3_open(QFile::encodeName(AppController::databasePath()).constData(), &handle)
                != SQLITE_OK) {
                sqlite3_close(handle);
                return false;
            }
            const int truncated =
                sqlite3_exec(handle, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
            sqlite3_close(handle);
            return truncated == SQLITE_OK
                && QFileInfo(AppController::databasePath() + QStringLiteral("-wal")).size() == 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(logCut(), 20000);
        QVERIFY(disk.fill());
        release.dismiss();
        filled.set_value();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning(), 30000);
        disk.release();
        QVERIFY(fixture.waitForIdle());
        QVERIFY2(controller.lastScanFailed(), qPrintable(controller.statusMessage()));
        const QString failure = controller.lastScanFailure();
        QVERIFY2(failure.contains(QFileInfo(AppController::databasePath()).absolutePath()),
                 qPrintable(failure));
        QCOMPARE(count(fixture.item(QStringLiteral("grid"))), 0);
        QVERIFY(fixture.item(QStringLiteral("emptyLibraryPanel"))->isVisible());
        // The scan's own reason and the way out, in the panel; the status
        // line may have moved on.
        const auto saysTheFailure = [&] {
            QCOMPARE(text(fixture, "emptyLibraryTitle"), QStringLiteral("The scan failed"));
            QCOMPARE(text(fixture, "emptyLibraryReason"), failure);
            QVERIFY(fixture.item(QStringLiteral("emptyLibraryReason"))->isVisible());
            QCOMPARE(text(fixture, "emptyLibrarySubtitle"),
                     QStringLiteral("Rescan once that is mended."));
            QVERIFY(!fixture.item(QStringLiteral("addLibraryFolderButton"))->isVisible());
            QVERIFY(fixture.item(QStringLiteral("rescanAfterFailureButton"))->isVisible());
        };
        saysTheFailure();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-scan-failed")).isEmpty());

        // Whatever type is chosen, and in the favourites.
        for (const char *chip : {"localTypeChip_mesh", "localTypeChip_material", "localTypeChip_hdri"}) {
            fixture.click(fixture.item(QString::fromLatin1(chip)));
            QTRY_VERIFY(fixture.item(QString::fromLatin1(chip))->property("active").toBool());
            saysTheFailure();
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-scan-failed-under-hdris")).isEmpty());
        controller.setProperty("currentWorkspace", QStringLiteral("favorites"));
        QTRY_VERIFY(controller.favoritesOnly());
        saysTheFailure();
        if (QTest::currentTestFailed())
            return;
        controller.setProperty("currentWorkspace", QStringLiteral("library"));
        QTRY_VERIFY(!controller.favoritesOnly());
        fixture.click(fixture.item(QStringLiteral("localTypeChipAll")));
        QTRY_COMPARE(controller.collectionTechnicalClass(), QString());

        // Room again: the panel's Rescan fills the grid.
        QSignalSpy scanning(&controller, &AppController::scanningChanged);
        fixture.click(fixture.item(QStringLiteral("rescanAfterFailureButton")));
        QTRY_VERIFY_WITH_TIMEOUT(scanning.count() >= 2 && !controller.scanning(), 30000);
        QVERIFY(fixture.waitForIdle());
        QVERIFY(!controller.lastScanFailed());
        QTRY_VERIFY(count(fixture.item(QStringLiteral("grid"))) > 0);
    }
};

KOLVEX_MAIN_WINDOW_TEST_MAIN_ON_SCREEN(TestEmptyGridTexts, "1280x800x24")
#include "tst_emptygridtexts.moc"
