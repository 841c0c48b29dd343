#include "MainWindowFixture.h"

#include "SettingsDialogDriver.h"

#include "app/AppController.h"
#include "app/FolderChooserModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSemaphore>
#include <QWheelEvent>
#include <QtTest>

// Choosing the HDRI environment through the settings dialog's Browse… where
// the desktop offers no file dialog (Xvfb): the window's own chooser in its
// file mode, driven as a user drives it. Typing a path and Return, a click on
// a file and Open, a double click; folders, missing files and files of other
// kinds are refused in the chooser; Cancel changes nothing.
class TestHdriChooser : public QObject
{
    Q_OBJECT

private:
    using Driver = SettingsDialogDriver;

    static QString homeFile(MainWindowFixture &fixture, const QString &name)
    {
        return QDir::cleanPath(QDir(fixture.homePath()).filePath(name));
    }

    // HDRI/ holds a subfolder, two environment files and a note.
    static bool makeFiles(MainWindowFixture &fixture)
    {
        QDir home(fixture.homePath());
        if (!home.mkpath(QStringLiteral("HDRI/Skies")))
            return false;
        for (const char *name : {"HDRI/studio.hdr", "HDRI/Preview.JPG", "HDRI/notes.txt", "HDRI/Skies/dusk.hdr"}) {
            QFile file(home.filePath(QLatin1String(name)));
            if (!file.open(QIODevice::WriteOnly))
                return false;
        }
        return true;
    }

    // The settings dialog with its HDRI chooser opened through Browse….
    struct Opened
    {
        QObject *settings = nullptr;
        QObject *wrapper = nullptr;
        QObject *chooser = nullptr;
    };

    static Opened openChooser(MainWindowFixture &fixture, QObject *settings = nullptr)
    {
        Opened opened;
        opened.settings = settings ? settings : Driver::open(fixture);
        if (!opened.settings)
            return opened;
        opened.wrapper = Driver::part(fixture, opened.settings, QStringLiteral("hdriDialog"));
        if (!opened.wrapper)
            return opened;
        Driver::click(fixture, opened.settings, QStringLiteral("hdriBrowseButton"));
        QObject *own = opened.wrapper->property("ownDialog").value<QObject *>();
        if (own && QTest::qWaitFor([own] { return own->property("opened").toBool(); }, 5000))
            opened.chooser = own;
        return opened;
    }

    static QQuickItem *field(MainWindowFixture &fixture, QObject *chooser)
    {
        return fixture.item(chooser, QStringLiteral("folderPathField"));
    }

    static void typePath(MainWindowFixture &fixture, QObject *chooser, const QString &path)
    {
        QQuickItem *pathField = field(fixture, chooser);
        QTRY_VERIFY(pathField->hasActiveFocus());
        QTest::keyClick(fixture.window(), Qt::Key_A, Qt::ControlModifier);
        Driver::typeText(fixture.window(), path);
        QTRY_COMPARE(pathField->property("text").toString(), path);
    }

    static QQuickItem *row(MainWindowFixture &fixture, QObject *chooser, int index)
    {
        QQuickItem *list = fixture.item(chooser, QStringLiteral("folderChooserList"));
        QQuickItem *found = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, found), Q_ARG(int, index));
        return found;
    }

    static QStringList rowNames(MainWindowFixture &fixture, QObject *chooser)
    {
        QQuickItem *list = fixture.item(chooser, QStringLiteral("folderChooserList"));
        QStringList names;
        for (int index = 0; index < list->property("count").toInt(); ++index) {
            QQuickItem *rowItem = row(fixture, chooser, index);
            QObject *label = rowItem ? fixture.object(rowItem, QStringLiteral("folderChooserRowName")) : nullptr;
            names << (label ? label->property("text").toString() : QString());
        }
        return names;
    }

    static QString status(MainWindowFixture &fixture, QObject *chooser)
    {
        return fixture.object(chooser, QStringLiteral("folderChooserStatus"))->property("text").toString();
    }

private slots:
    void initTestCase()
    {
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // Tab completes the file's name; Return takes it: the field and the live
    // HDRI path get its file URL, and the settings dialog stays open.
    void typedPathWithReturn()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QVERIFY(makeFiles(fixture));
        const Opened opened = openChooser(fixture);
        QVERIFY(opened.chooser);
        // Xvfb has no desktop: the window's own chooser stands in.
        QVERIFY(!opened.wrapper->property("usesPlatformDialog").toBool());
        QVERIFY(opened.wrapper->property("visible").toBool());
        QCOMPARE(opened.chooser->property("title").toString(), QStringLiteral("Choose HDRI environment"));
        QQuickItem *pathField = field(fixture, opened.chooser);
        QCOMPARE(pathField->property("text").toString(), QDir::homePath() + "/");
        QCOMPARE(pathField->property("placeholderText").toString(), QStringLiteral("Type a file path"));

        typePath(fixture, opened.chooser, homeFile(fixture, "HDRI/stu"));
        QTest::keyClick(fixture.window(), Qt::Key_Tab);
        const QString studio = homeFile(fixture, "HDRI/studio.hdr");
        QTRY_COMPARE(pathField->property("text").toString(), studio);
        // The file named, the whole folder shows again with the file picked.
        QTRY_COMPARE(rowNames(fixture, opened.chooser), (QStringList{"Skies", "Preview.JPG", "studio.hdr"}));
        QVERIFY(row(fixture, opened.chooser, 2)->property("picked").toBool());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-hdri-chooser-typed")).isEmpty());

        // Readable: light text on the field's dark fill.
        const QImage image = fixture.grab();
        const qreal ratio = fixture.window()->devicePixelRatio();
        const QPoint topLeft = fixture.windowPoint(pathField, QPointF(0, 0)) * ratio;
        const QRect fieldRect(topLeft, pathField->size().toSize() * ratio);
        QVERIFY(MainWindowFixture::countPixels(image, fieldRect, QColor("#F2F2F2"), 60) > 20);
        QVERIFY(MainWindowFixture::countPixels(image, fieldRect, QColor("#1C1C1C"), 8)
                > fieldRect.width() * fieldRect.height() / 2);

        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QTRY_VERIFY(!opened.wrapper->property("visible").toBool());
        QVERIFY(opened.settings->property("visible").toBool());
        // The setting holds the chosen file's path, not its URL.
        QCOMPARE(Driver::text(fixture, opened.settings, QStringLiteral("hdriPath")), studio);
        QCOMPARE(fixture.controller().hdriPath(), studio);
    }

    // The rows hold the subfolders, then the environment files whatever the
    // case of their extension; a click on a folder goes into it, a click on a
    // file names it in the field and leaves the rows in place.
    void clickAFile_data()
    {
        QTest::addColumn<QString>("take");
        QTest::newRow("Open") << "open";
        QTest::newRow("double click") << "double click";
        QTest::newRow("Return in the list") << "list return";
    }

    void clickAFile()
    {
        QFETCH(QString, take);
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QVERIFY(makeFiles(fixture));
        const Opened opened = openChooser(fixture);
        QVERIFY(opened.chooser);
        QQuickItem *pathField = field(fixture, opened.chooser);
        typePath(fixture, opened.chooser, homeFile(fixture, "HDRI") + "/");
        const QStringList listed{"Skies", "Preview.JPG", "studio.hdr"};
        QTRY_COMPARE(rowNames(fixture, opened.chooser), listed);

        // Into the subfolder and back up.
        fixture.click(fixture.item(row(fixture, opened.chooser, 0), QStringLiteral("folderChooserRowMouse")));
        QTRY_COMPARE(pathField->property("text").toString(), homeFile(fixture, "HDRI/Skies") + "/");
        QTRY_COMPARE(rowNames(fixture, opened.chooser), QStringList{"dusk.hdr"});
        fixture.click(fixture.item(opened.chooser, QStringLiteral("folderUpButton")));
        QTRY_COMPARE(pathField->property("text").toString(), homeFile(fixture, "HDRI") + "/");
        QTRY_COMPARE(rowNames(fixture, opened.chooser), listed);
        QQuickItem *open = fixture.item(opened.chooser, QStringLiteral("folderOpenButton"));
        QVERIFY(!open->isEnabled());

        const QString preview = homeFile(fixture, "HDRI/Preview.JPG");
        QQuickItem *previewRow = row(fixture, opened.chooser, 1);
        QCOMPARE(fixture.object(previewRow, QStringLiteral("folderChooserRowIcon"))->property("text").toString(),
                 QStringLiteral("\u25C7"));
        QQuickItem *previewMouse = fixture.item(previewRow, QStringLiteral("folderChooserRowMouse"));
        if (take == QStringLiteral("double click")) {
            QTest::mouseDClick(fixture.window(), Qt::LeftButton, Qt::NoModifier, fixture.windowPoint(previewMouse));
        } else {
            fixture.click(previewMouse);
            QTRY_COMPARE(pathField->property("text").toString(), preview);
            QCOMPARE(rowNames(fixture, opened.chooser), listed);
            QVERIFY(previewRow->property("picked").toBool());
            QVERIFY(open->isEnabled());
            QVERIFY(opened.wrapper->property("visible").toBool());
            if (take == QStringLiteral("open")) {
                QVERIFY(fixture.waitForFrame());
                QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-hdri-chooser-file")).isEmpty());
                fixture.click(open);
            } else {
                // Down into the list, down again to the picked file, Return.
                QTest::keyClick(fixture.window(), Qt::Key_Down);
                QTest::keyClick(fixture.window(), Qt::Key_Down);
                QTRY_COMPARE(fixture.item(opened.chooser, QStringLiteral("folderChooserList"))
                                 ->property("currentIndex").toInt(),
                             1);
                QTest::keyClick(fixture.window(), Qt::Key_Return);
            }
        }
        QTRY_VERIFY(!opened.wrapper->property("visible").toBool());
        QVERIFY(opened.settings->property("visible").toBool());
        // The setting holds the chosen file's path, not its URL.
        QCOMPARE(Driver::text(fixture, opened.settings, QStringLiteral("hdriPath")), preview);
        QCOMPARE(fixture.controller().hdriPath(), preview);
    }

    // Beside the environment files the chooser offers "All files": a file of
    // another kind can then be chosen, and the settings field says why it
    // cannot light the previews.
    void allFilesCanBeChosen()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QVERIFY(makeFiles(fixture));
        const Opened opened = openChooser(fixture);
        QVERIFY(opened.chooser);
        typePath(fixture, opened.chooser, homeFile(fixture, "HDRI") + "/");
        QTRY_COMPARE(rowNames(fixture, opened.chooser), (QStringList{"Skies", "Preview.JPG", "studio.hdr"}));

        QQuickItem *combo = fixture.item(opened.chooser, QStringLiteral("fileFilterCombo"));
        QVERIFY(combo && combo->isVisible());
        QCOMPARE(combo->property("displayText").toString(),
                 QStringLiteral("Environment files (*.hdr *.png *.jpg *.jpeg)"));
        fixture.click(combo);
        QObject *popup = combo->property("popup").value<QObject *>();
        QVERIFY(popup);
        QTRY_VERIFY(popup->property("opened").toBool());
        QQuickItem *list = popup->property("contentItem").value<QQuickItem *>();
        QQuickItem *allFiles = nullptr;
        QTRY_VERIFY(QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, allFiles),
                                              Q_ARG(int, 1))
                    && allFiles);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-hdri-chooser-filters")).isEmpty());
        fixture.click(allFiles);
        QTRY_COMPARE(combo->property("displayText").toString(), QStringLiteral("All files (*)"));
        const QStringList all{"Skies", "notes.txt", "Preview.JPG", "studio.hdr"};
        QTRY_COMPARE(rowNames(fixture, opened.chooser), all);

        fixture.click(fixture.item(row(fixture, opened.chooser, 1), QStringLiteral("folderChooserRowMouse")));
        const QString notes = homeFile(fixture, "HDRI/notes.txt");
        QTRY_COMPARE(field(fixture, opened.chooser)->property("text").toString(), notes);
        fixture.click(fixture.item(opened.chooser, QStringLiteral("folderOpenButton")));
        QTRY_VERIFY(!opened.wrapper->property("visible").toBool());
        QCOMPARE(fixture.controller().hdriPath(), notes);
        const QString problem =
            QStringLiteral("HDRI format not supported: %1. The preview reads Radiance .hdr files and "
                           "pictures such as PNG and JPEG, not .txt files. Using the bundled environment.")
                .arg(notes);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.controller().hdriError(), problem, 10000);
        QQuickItem *status = Driver::item(fixture, opened.settings, QStringLiteral("hdriStatus"));
        QTRY_VERIFY(status->isVisible());
        QCOMPARE(status->property("text").toString(), problem);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-hdri-chose-another-kind")).isEmpty());
    }

    // What is no environment file is refused in the chooser, which says why
    // and stays open; the HDRI path is untouched.
    void refused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("a folder") << "HDRI" << "This is a folder. Choose a file in it.";
        QTest::newRow("a folder with its slash") << "HDRI/Skies/" << "This is a folder. Choose a file in it.";
        QTest::newRow("another kind of file")
            << "HDRI/notes.txt" << "Only Environment files (*.hdr *.png *.jpg *.jpeg) can be chosen.";
        QTest::newRow("a missing file") << "HDRI/gone.hdr" << "No file at this path.";
    }

    void refused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QVERIFY(makeFiles(fixture));
        const QString opening = homeFile(fixture, "opening.hdr");
        fixture.controller().setHdriPath(opening);
        const Opened opened = openChooser(fixture);
        QVERIFY(opened.chooser);

        QString path = homeFile(fixture, typed);
        if (typed.endsWith('/'))
            path += '/';
        typePath(fixture, opened.chooser, path);
        QVERIFY(!fixture.item(opened.chooser, QStringLiteral("folderOpenButton"))->isEnabled());
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QTRY_COMPARE(status(fixture, opened.chooser), message);
        QVERIFY(opened.wrapper->property("visible").toBool());
        if (QTest::currentDataTag() == QByteArray("another kind of file")) {
            QVERIFY(fixture.waitForFrame());
            QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-hdri-chooser-refused")).isEmpty());
        }
        QCOMPARE(Driver::text(fixture, opened.settings, QStringLiteral("hdriPath")), opening);
        QCOMPARE(fixture.controller().hdriPath(), opening);

        // The next edit clears the message.
        QTest::keyClick(fixture.window(), Qt::Key_Backspace);
        QTRY_VERIFY(status(fixture, opened.chooser) != message);
    }

    // A path on a share that stops answering: Return is taken once the
    // share answers; meanwhile the chooser says it is looking and the window
    // keeps drawing.
    void pathOnASilentShareIsTakenWhenItAnswers()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        const Opened opened = openChooser(fixture);
        QVERIFY(opened.chooser);
        auto *model = qobject_cast<FolderChooserModel *>(opened.chooser->property("model").value<QObject *>());
        QVERIFY(model);
        const QString sky = homeFile(fixture, "share/sky.hdr");
        QSemaphore answer;
        model->setPathProbe([&](const QString &path, const QList<QRegularExpression> &) {
            if (path != sky)
                return FolderChooserModel::NoPath;
            answer.tryAcquire(1, 30000);
            return FolderChooserModel::MatchingFile;
        });
        auto answerAtLast = qScopeGuard([&answer] { answer.release(); });

        typePath(fixture, opened.chooser, sky);
        QVERIFY(model->checking());
        QVERIFY(!fixture.item(opened.chooser, QStringLiteral("folderOpenButton"))->isEnabled());
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QTRY_COMPARE(status(fixture, opened.chooser), QStringLiteral("Looking at this path\u2026"));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-hdri-chooser-looking")).isEmpty());
        QVERIFY(opened.wrapper->property("visible").toBool());

        answerAtLast.dismiss();
        answer.release();
        QTRY_VERIFY(!opened.wrapper->property("visible").toBool());
        QCOMPARE(fixture.controller().hdriPath(), sky);
    }

    // Cancel closes the chooser and leaves the field and the live path as
    // they were, with a file named in it or not.
    void cancelChangesNothing()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QVERIFY(makeFiles(fixture));
        const QString opening = homeFile(fixture, "opening.hdr");
        fixture.controller().setHdriPath(opening);
        Opened opened = openChooser(fixture);
        QVERIFY(opened.chooser);
        typePath(fixture, opened.chooser, homeFile(fixture, "HDRI/studio.hdr"));
        // Answered by the folder's listing, which arrives from its worker.
        QTRY_VERIFY(fixture.item(opened.chooser, QStringLiteral("folderOpenButton"))->isEnabled());
        fixture.click(fixture.item(opened.chooser, QStringLiteral("folderCancelButton")));
        QTRY_VERIFY(!opened.wrapper->property("visible").toBool());
        QVERIFY(opened.settings->property("visible").toBool());
        QCOMPARE(Driver::text(fixture, opened.settings, QStringLiteral("hdriPath")), opening);
        QCOMPARE(fixture.controller().hdriPath(), opening);
        QCOMPARE(opened.settings->property("originalHdriPath").toString(), opening);

        // Opened again, it shows where it was left; the settings dialog's own
        // Cancel then keeps the path held at its opening.
        opened = openChooser(fixture, opened.settings);
        QVERIFY(opened.chooser);
        QCOMPARE(field(fixture, opened.chooser)->property("text").toString(), homeFile(fixture, "HDRI/studio.hdr"));
        fixture.click(fixture.item(opened.chooser, QStringLiteral("folderCancelButton")));
        QTRY_VERIFY(!opened.wrapper->property("visible").toBool());
        Driver::click(fixture, opened.settings, QStringLiteral("settingsCancelButton"));
        QVERIFY(Driver::waitClosed(opened.settings));
        QCOMPARE(fixture.controller().hdriPath(), opening);
    }

    // A folder with more subfolders than the list shows: the mouse wheel
    // over the list scrolls it down to its last row, as it does in the
    // folder chooser of the main window. Both choosers of the settings
    // dialog open over it, a modal popup under a modal popup.
    void listScrollsWithTheWheel_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("wrapperName");
        QTest::addColumn<QString>("browseButton");
        QTest::addColumn<int>("rows");
        QTest::newRow("HDRI chooser") << "generalTab" << "hdriDialog" << "hdriBrowseButton" << 15;
        QTest::newRow("download folder chooser")
            << "libraryTab" << "downloadLocationDialog" << "downloadBrowseButton" << 14;
    }

    void listScrollsWithTheWheel()
    {
        QFETCH(QString, tab);
        QFETCH(QString, wrapperName);
        QFETCH(QString, browseButton);
        QFETCH(int, rows);
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QDir home(fixture.homePath());
        for (int i = 1; i <= 14; ++i)
            QVERIFY(home.mkpath(QStringLiteral("Skies/Set %1").arg(i, 2, 10, QLatin1Char('0'))));
        QFile last(home.filePath(QStringLiteral("Skies/zenith.hdr")));
        QVERIFY(last.open(QIODevice::WriteOnly));
        last.close();

        QObject *settings = Driver::open(fixture);
        QVERIFY(settings);
        Driver::showTab(fixture, settings, tab);
        QObject *wrapper = Driver::part(fixture, settings, wrapperName);
        QVERIFY(wrapper);
        Driver::click(fixture, settings, browseButton);
        QObject *chooser = wrapper->property("ownDialog").value<QObject *>();
        QTRY_VERIFY(chooser->property("opened").toBool());
        typePath(fixture, chooser, homeFile(fixture, "Skies") + QLatin1Char('/'));
        QQuickItem *list = fixture.item(chooser, QStringLiteral("folderChooserList"));
        QTRY_COMPARE(list->property("count").toInt(), rows);
        QVERIFY(list->property("contentHeight").toReal() > list->height());
        QCOMPARE(list->property("contentY").toReal(), 0.0);
        QVERIFY(fixture.waitForFrame());

        // Turns of a wheel, apart in time as a hand makes them.
        const QPointF local = fixture.windowPoint(list);
        const qreal atEnd = list->property("contentHeight").toReal() - list->height();
        ulong timestamp = 1000;
        for (int turn = 0; turn < 40 && list->property("contentY").toReal() < atEnd - 0.5; ++turn) {
            auto *event = new QWheelEvent(local, fixture.window()->mapToGlobal(local.toPoint()), QPoint(),
                                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                                          Qt::NoScrollPhase, false);
            timestamp += 150;
            event->setTimestamp(timestamp);
            QCoreApplication::postEvent(fixture.window(), event);
            QCoreApplication::sendPostedEvents(fixture.window());
            QTest::qWait(20);
        }
        QTRY_VERIFY2(list->property("contentY").toReal() > atEnd - 0.5,
                     qPrintable(QString::number(list->property("contentY").toReal())));
        QVERIFY(row(fixture, chooser, rows - 1) && row(fixture, chooser, rows - 1)->isVisible());

        // The settings dialog stays behind the chooser, and modal again once
        // it is gone.
        QVERIFY(settings->property("visible").toBool());
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        QTRY_VERIFY(!wrapper->property("visible").toBool());
        QVERIFY(settings->property("visible").toBool());
        QVERIFY(settings->property("modal").toBool());
    }
};

KOLVEX_MAIN_WINDOW_TEST_MAIN(TestHdriChooser)
#include "tst_hdrichooser.moc"
