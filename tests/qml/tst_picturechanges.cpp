#include "MainWindowFixture.h"

#include "app/AppController.h"
#include "library/AssetSummary.h"
#include "tests/library/support/TestLibraryFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtMath>
#include <QtTest>

// A picture of the library repainted on disk: once a rescan has seen it, the
// card, the search result and the inspector show its new look while the
// program runs; nothing of the old one stays in the views' image caches.
class TestPictureChanges : public QObject
{
    Q_OBJECT

private:
    static bool writeBytes(const QString &path, const QByteArray &bytes)
    {
        return TestLibraryFiles::writeBytes(path, bytes);
    }

    // Noisy enough to stay above 10 KiB as a PNG.
    static bool writePicture(const QString &path, const QColor &colour)
    {
        return TestLibraryFiles::writePicture(path, colour, QSize(96, 96), 16);
    }

    static int count(QQuickItem *view) { return view ? view->property("count").toInt() : -1; }

    // The colour the window shows in the middle of a card's picture, once
    // the picture is read.
    static QColor shownColour(MainWindowFixture &fixture, QQuickItem *card)
    {
        QQuickItem *image = fixture.item(card, QStringLiteral("thumbnailImage"));
        if (!image || !QTest::qWaitFor([image] { return image->property("status").toInt() == 1; },
                                       10000))
            return {};
        if (!fixture.waitForFrame())
            return {};
        const QImage grabbed = fixture.grab();
        const qreal ratio = fixture.window()->devicePixelRatio();
        const QPoint centre = fixture.windowPoint(image);
        return MainWindowFixture::averageColor(grabbed,
                                               QRect((centre - QPoint(6, 6)) * ratio,
                                                     QSize(12, 12) * ratio));
    }

    static bool isRed(const QColor &colour)
    {
        return colour.red() > 150 && colour.green() < 90 && colour.blue() < 90;
    }
    static bool isYellow(const QColor &colour)
    {
        return colour.red() > 170 && colour.green() > 150 && colour.blue() < 100;
    }
    static QString text(const QColor &colour) { return colour.name(); }

private slots:
    void initTestCase()
    {
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void repaintedPictureShowsItsNewLook()
    {
        MainWindowFixture fixture;
        const QString root = fixture.libraryPath();
        const QString picture = root + QStringLiteral("/Statue/statue_render.png");
        QVERIFY(writeBytes(root + QStringLiteral("/Statue/statue.obj"),
                           TestLibraryFiles::torusMesh("ring", 1.0, 0.3, 16, 8)));
        QVERIFY(writePicture(picture, QColor(210, 40, 40)));
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        controller.setGridCardWidth(188);
        QVERIFY(fixture.waitForIdle(60000));
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QQuickItem *tile = MainWindowFixture::tileNamed(grid, QStringLiteral("statue"));
        QVERIFY(tile);
        // Its own picture is the card's, whatever is rendered for the mesh.
        const QUrl before = tile->property("cardPreviewUrl").toUrl();
        QCOMPARE(before.toLocalFile(), picture);
        QColor colour = shownColour(fixture, tile);
        QVERIFY2(isRed(colour), qPrintable(text(colour)));

        // Shown in the search results and the inspector as well, so that
        // every cache holds the red one.
        controller.setSearchText(QStringLiteral("statue"));
        QPointer<QQuickItem> results;
        QTRY_VERIFY((results = fixture.item(QStringLiteral("unifiedGrid"))) != nullptr
                    && results->isVisible() && count(results) >= 1);
        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = fixture.item(results, QStringLiteral("unifiedCard_0"))) != nullptr);
        colour = shownColour(fixture, card);
        QVERIFY2(isRed(colour), qPrintable(text(colour)));
        controller.setSearchText(QString());
        QTRY_VERIFY(!results || !results->isVisible());
        const qint64 id = fixture.assetIdNamed(QStringLiteral("statue"));
        QVERIFY(id != 0);
        controller.selectAsset(id);
        QQuickItem *inspectorPicture = fixture.item(QStringLiteral("staticPreview"));
        QVERIFY(inspectorPicture);
        QTRY_COMPARE(inspectorPicture->property("status").toInt(), 1 /* Ready */);
        const QString inspectorBefore = inspectorPicture->property("source").toString();
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("picture-before-repaint")).isEmpty());

        // Repainted, the scan's record of it changes (its time, at least).
        QVERIFY(writePicture(picture, QColor(235, 215, 40)));
        {
            QFile file(picture);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QFileInfo(picture).lastModified().addSecs(7),
                                     QFileDevice::FileModificationTime));
        }
        controller.rescanFolder(fixture.libraryFolderId());
        QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning(), 30000);
        QVERIFY(fixture.waitForIdle(60000));

        tile = MainWindowFixture::tileNamed(grid, QStringLiteral("statue"));
        QVERIFY(tile);
        const QUrl after = tile->property("cardPreviewUrl").toUrl();
        QCOMPARE(after.toLocalFile(), picture);
        QVERIFY2(after != before, qPrintable(after.toString()));
        QTRY_VERIFY(isYellow(shownColour(fixture, tile)));

        // The inspector beside it follows at once.
        QTRY_VERIFY(inspectorPicture->property("source").toString() != inspectorBefore);
        QTRY_COMPARE(inspectorPicture->property("status").toInt(), 1 /* Ready */);
        QVERIFY(inspectorPicture->property("source").toString().endsWith(
            QStringLiteral("?") + after.query()));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("picture-after-repaint")).isEmpty());

        controller.setSearchText(QStringLiteral("statue"));
        // The results grid is made anew for each search.
        QTRY_VERIFY((results = fixture.item(QStringLiteral("unifiedGrid"))) != nullptr
                    && results->isVisible() && count(results) >= 1);
        QTRY_VERIFY((card = fixture.item(results, QStringLiteral("unifiedCard_0"))) != nullptr);
        QTRY_VERIFY(isYellow(shownColour(fixture, card)));
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("picture-after-repaint-search")).isEmpty());
        controller.setSearchText(QString());

        // An unchanged file keeps its address: the caches still serve it.
        controller.rescanFolder(fixture.libraryFolderId());
        QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning(), 30000);
        QVERIFY(fixture.waitForIdle(60000));
        tile = MainWindowFixture::tileNamed(grid, QStringLiteral("statue"));
        QVERIFY(tile);
        QCOMPARE(tile->property("cardPreviewUrl").toUrl(), after);
    }
};

KOLVEX_MAIN_WINDOW_TEST_MAIN(TestPictureChanges)
#include "tst_picturechanges.moc"
