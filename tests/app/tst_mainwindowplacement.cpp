// Where the main window first opens on screens of every common size, beside
// panels and on a second monitor: inside the available area, at most its
// preferred size, centred.
#include "app/MainWindowPlacement.h"

#include <QtTest>

class TestMainWindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void placesWithinTheAvailableArea_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QSize>("minimum");
        // The preferred 1440x900 fits here, so only the offset is worked out: x is (1920 - 1440) /
        // 2 = 240, and y is the panel's 32 plus (1048 - 900) / 2 = 74, giving 106.
        QTest::newRow("1920x1080, a panel at the top")
            << QRect(0, 32, 1920, 1048) << QRect(240, 106, 1440, 900) << QSize(1050, 680);
        QTest::newRow("1440x900 exactly") << QRect(0, 0, 1440, 900) << QRect(0, 0, 1440, 900)
                                          << QSize(1050, 680);
        QTest::newRow("1280x800 laptop, a dock at the bottom")
            << QRect(0, 0, 1280, 752) << QRect(0, 0, 1280, 752) << QSize(1050, 680);
        QTest::newRow("1366x768, a panel on the left")
            << QRect(48, 0, 1318, 768) << QRect(48, 0, 1318, 768) << QSize(1050, 680);
        // Both sides are below the usual minimum of 1050x680, so the minimum shrinks to the area
        // itself; a larger one would push the window past the screen's edge.
        QTest::newRow("1024x600 netbook") << QRect(0, 0, 1024, 600) << QRect(0, 0, 1024, 600)
                                          << QSize(1024, 600);
        QTest::newRow("second monitor right of the first")
            << QRect(1920, 0, 2560, 1400) << QRect(1920 + 560, 250, 1440, 900) << QSize(1050, 680);
        // Each side is limited on its own: the width drops to 1280 while the height stays 900, and
        // y is -1080 + (1024 - 900) / 2 = -1018.
        QTest::newRow("monitor above, negative coordinates")
            << QRect(-200, -1080, 1280, 1024) << QRect(-200, -1018, 1280, 900)
            << QSize(1050, 680);
        // A default QRect is invalid; the expected answer is then the preferred size at the
        // origin, with the full minimum.
        QTest::newRow("no screen area known") << QRect() << QRect(0, 0, 1440, 900)
                                              << QSize(1050, 680);
    }

    void placesWithinTheAvailableArea()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, geometry);
        QFETCH(QSize, minimum);
        const QRect placed = MainWindowPlacement::initialGeometry(available);
        QCOMPARE(placed, geometry);
        // An invalid rectangle contains nothing, so this check would fail on the row without a
        // screen area.
        if (available.isValid())
            QVERIFY(available.contains(placed));
        QCOMPARE(MainWindowPlacement::minimumSizeWithin(available), minimum);
    }
};

QTEST_APPLESS_MAIN(TestMainWindowPlacement)
#include "tst_mainwindowplacement.moc"
