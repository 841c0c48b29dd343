/*
 * Drives the real window with synthetic keys and clicks, then reads the outcome back from the
 * controller's folder model instead of trusting what the dialog displays. Each test builds its own
 * fixture, creates folders under that fixture's home, opens the chooser through the sidebar and
 * edits the path field. The exact list comparisons hold only because a test starts with no stored
 * folder. Chooser state is split in two: the wrapper's `visible` tells when the chooser has
 * closed, while the inner dialog is the root for finding the field, rows and buttons. Results that
 * arrive through the event loop are polled, not checked once.
 */
#include "MainWindowFixture.h"

#include "app/AppController.h"
#include "search/LibraryFolderModel.h"

#include <QApplication>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

// Adding a library folder through the window's own folder chooser, driven
// as a user drives it: typing a path, Tab, Return, the Up button, clicks on
// rows, Open and Cancel. The folder stored is always the one the path field
// names, never a highlighted row.
class TestFolderChooser : public QObject
{
    Q_OBJECT

private:
    // Reads every row's path in model order. An empty model gives an empty list, which is what the
    // cancelling test expects.
    static QStringList storedFolders(MainWindowFixture &fixture)
    {
        QAbstractItemModel *model = fixture.controller().foldersModel();
        QStringList paths;
        for (int row = 0; row < model->rowCount(); ++row)
            paths << model->index(row, 0).data(LibraryFolderModel::FolderPathRole).toString();
        return paths;
    }

    // Names are relative to the fixture's home. mkpath creates missing parents and accepts folders
    // that already exist, so "Assets/Textures/Wood" yields three levels. The first failure stops
    // the loop and leaves the earlier folders in place.
    static bool makeFolders(MainWindowFixture &fixture, const QStringList &names)
    {
        for (const QString &name : names) {
            if (!QDir(fixture.homePath()).mkpath(name))
                return false;
        }
        return true;
    }

    // cleanPath drops a final slash, so callers add "/" themselves where the field is expected to
    // end in one. Stored paths are compared without it.
    static QString homeFolder(MainWindowFixture &fixture, const QString &name)
    {
        return QDir::cleanPath(QDir(fixture.homePath()).filePath(name));
    }

    // The chooser behind `folderDialog`, opened the way a user opens it.
    static QObject *openChooser(MainWindowFixture &fixture)
    {
        // The add button is waited for after the section is expanded, because it cannot be clicked
        // until it shows. Null is returned if that takes over five seconds.
        fixture.object(QStringLiteral("sidebar"))->setProperty("localLibraryExpanded", true);
        QQuickItem *add = fixture.item(QStringLiteral("addFolderButton"));
        if (!add || !QTest::qWaitFor([add] { return add->isVisible(); }, 5000))
            return nullptr;
        fixture.waitForLayout();
        fixture.click(add);
        QObject *wrapper = fixture.object(QStringLiteral("folderDialog"));
        // A missing or empty property converts to a null pointer, which the next check turns into
        // a null return. Callers must verify the result before using it.
        QObject *dialog = wrapper ? wrapper->property("ownDialog").value<QObject *>() : nullptr;
        if (!dialog || !QTest::qWaitFor([dialog] { return dialog->property("opened").toBool(); }, 5000))
            return nullptr;
        return dialog;
    }

    static QQuickItem *field(MainWindowFixture &fixture, QObject *dialog)
    {
        return fixture.item(dialog, QStringLiteral("folderPathField"));
    }

    // Replaces the field's text by typing, as a user does after Ctrl+A.
    static void typePath(MainWindowFixture &fixture, QObject *dialog, const QString &path)
    {
        QQuickItem *pathField = field(fixture, dialog);
        QTRY_VERIFY(pathField->hasActiveFocus());
        // Selecting everything first makes the first typed character replace the old path instead
        // of adding to it.
        QTest::keyClick(fixture.window(), Qt::Key_A, Qt::ControlModifier);
        // Characters go one at a time through Latin-1, where anything outside that range becomes
        // 0. The whole path, the home folder's part included, must therefore stay within Latin-1.
        for (const QChar c : path)
            QTest::keyClick(fixture.window(), c.toLatin1());
        QTRY_COMPARE(pathField->property("text").toString(), path);
    }

    // A list view creates its row items as needed, so this returns null until the row at that
    // index exists. Callers poll for a non-null result before they read or click the row.
    static QQuickItem *row(MainWindowFixture &fixture, QObject *dialog, int index)
    {
        QQuickItem *list = fixture.item(dialog, QStringLiteral("folderChooserList"));
        QQuickItem *found = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, found),
                                  Q_ARG(int, index));
        return found;
    }

    // The label is searched for inside the given row, since every row carries the same object
    // name. A missing label gives an empty string, so the comparison fails instead of
    // dereferencing null.
    static QString rowName(MainWindowFixture &fixture, QQuickItem *rowItem)
    {
        QObject *label = fixture.object(rowItem, QStringLiteral("folderChooserRowName"));
        return label ? label->property("text").toString() : QString();
    }

private slots:
    void initTestCase()
    {
        // A skip raised in initTestCase skips all the tests of the class, not just this function.
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void typedPathWithReturn()
    {
        MainWindowFixture fixture({QSize(1300, 860), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QVERIFY(makeFolders(fixture, {"Assets/Textures/Wood", "Assets/Meshes"}));
        QObject *wrapper = fixture.object(QStringLiteral("folderDialog"));
        // Xvfb has no desktop: the window's own chooser stands in.
        QVERIFY(!wrapper->property("usesPlatformDialog").toBool());

        QObject *dialog = openChooser(fixture);
        QVERIFY(dialog);
        QVERIFY(wrapper->property("visible").toBool());
        QVERIFY(fixture.windowProperty("typeToSearchBlocked").toBool());
        // It starts in the home folder, listing its subfolders.
        QQuickItem *pathField = field(fixture, dialog);
        QCOMPARE(pathField->property("text").toString(), QDir::homePath() + "/");
        QTRY_VERIFY(row(fixture, dialog, 0) != nullptr);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("folder-chooser")).isEmpty());

        // Readable: light text on the field's dark fill.
        const QImage image = fixture.grab();
        // The field's geometry is in logical units but the grabbed image is in device pixels, so
        // both position and size are scaled. At a ratio of 2, a 400 by 30 field at (100, 50)
        // becomes an 800 by 60 rectangle at (200, 100).
        const qreal ratio = fixture.window()->devicePixelRatio();
        const QPoint topLeft = fixture.windowPoint(pathField, QPointF(0, 0)) * ratio;
        const QRect fieldRect(topLeft, pathField->size().toSize() * ratio);
        QVERIFY(MainWindowFixture::countPixels(image, fieldRect, QColor("#F2F2F2"), 60) > 20);
        // More than half of the field must be fill: for 400 by 30 device pixels, over 6000 of the
        // 12000.
        QVERIFY(MainWindowFixture::countPixels(image, fieldRect, QColor("#1C1C1C"), 8)
                > fieldRect.width() * fieldRect.height() / 2);

        // Tab completes a half-typed name; Return adds the folder typed.
        typePath(fixture, dialog, homeFolder(fixture, "Assets/Tex"));
        // "Tex" matches Textures and not its sibling Meshes, so the completion has one answer. It
        // also appends the slash, and focus must stay in the field for the Return that follows.
        QTest::keyClick(fixture.window(), Qt::Key_Tab);
        QTRY_COMPARE(pathField->property("text").toString(), homeFolder(fixture, "Assets/Textures") + "/");
        QVERIFY(pathField->hasActiveFocus());
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QTRY_VERIFY(!wrapper->property("visible").toBool());
        // Comparing the whole list also proves that neither the half-typed path nor the subfolder
        // Wood was stored.
        QTRY_COMPARE(storedFolders(fixture), QStringList{homeFolder(fixture, "Assets/Textures")});
        // Work set off by adding the folder is left to settle before the chooser is opened again.
        QVERIFY(fixture.waitForIdle());
        QTRY_VERIFY(!fixture.windowProperty("typeToSearchBlocked").toBool());

        // A path typed without its final slash is added as typed too.
        dialog = openChooser(fixture);
        QVERIFY(dialog);
        typePath(fixture, dialog, homeFolder(fixture, "Assets/Meshes"));
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QTRY_VERIFY(!wrapper->property("visible").toBool());
        // Textures is already stored by now, so this looks for the new path without assuming an
        // order or a count.
        QTRY_VERIFY(storedFolders(fixture).contains(homeFolder(fixture, "Assets/Meshes")));
        QVERIFY(fixture.waitForIdle());
    }

    void highlightedRowIsNotTheChoice()
    {
        MainWindowFixture fixture({QSize(1300, 860), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QVERIFY(makeFolders(fixture, {"Assets/Meshes/Chairs", "Assets/Meshes/Tables"}));
        QObject *wrapper = fixture.object(QStringLiteral("folderDialog"));
        QObject *dialog = openChooser(fixture);
        QVERIFY(dialog);
        typePath(fixture, dialog, homeFolder(fixture, "Assets/Meshes") + "/");

        // Down highlights the first subfolder and the pointer rests on the
        // second; Open still adds the folder the field names.
        QTRY_VERIFY(row(fixture, dialog, 1) != nullptr);
        // Rows come in name order, Chairs at 0 and Tables at 1. The steps below depend on it to
        // highlight one and hover the other.
        QCOMPARE(rowName(fixture, row(fixture, dialog, 0)), QStringLiteral("Chairs"));
        QTest::keyClick(fixture.window(), Qt::Key_Down);
        QQuickItem *list = fixture.item(dialog, QStringLiteral("folderChooserList"));
        QTRY_COMPARE(list->property("currentIndex").toInt(), 0);
        fixture.hover(row(fixture, dialog, 1));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("folder-chooser-highlighted-row")).isEmpty());
        QQuickItem *open = fixture.item(dialog, QStringLiteral("folderOpenButton"));
        QVERIFY(open->isEnabled());
        fixture.click(open);
        QTRY_VERIFY(!wrapper->property("visible").toBool());
        // Had the highlight or the pointer decided, Chairs or Tables would be stored here instead
        // of their parent.
        QTRY_COMPARE(storedFolders(fixture), QStringList{homeFolder(fixture, "Assets/Meshes")});
        QVERIFY(fixture.waitForIdle());
    }

    void upAndRowsNavigate()
    {
        MainWindowFixture fixture({QSize(1300, 860), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QVERIFY(makeFolders(fixture, {"Assets/Textures/Wood", "Assets/Meshes"}));
        QObject *wrapper = fixture.object(QStringLiteral("folderDialog"));
        QObject *dialog = openChooser(fixture);
        QVERIFY(dialog);
        QQuickItem *pathField = field(fixture, dialog);

        // Up from a folder goes to its parent; Open adds the folder shown.
        typePath(fixture, dialog, homeFolder(fixture, "Assets/Textures/Wood") + "/");
        // Two clicks climb from Wood to Textures and then to Assets. The text is awaited after
        // each, so the second click starts from the parent already reached.
        fixture.click(fixture.item(dialog, QStringLiteral("folderUpButton")));
        QTRY_COMPARE(pathField->property("text").toString(), homeFolder(fixture, "Assets/Textures") + "/");
        fixture.click(fixture.item(dialog, QStringLiteral("folderUpButton")));
        QTRY_COMPARE(pathField->property("text").toString(), homeFolder(fixture, "Assets") + "/");

        // A click on a row goes into that folder.
        QQuickItem *meshes = nullptr;
        // The macro evaluates its expression repeatedly, and the assignment inside it leaves the
        // found row in `meshes` for the lines below.
        QTRY_VERIFY((meshes = row(fixture, dialog, 0)) != nullptr);
        QCOMPARE(rowName(fixture, meshes), QStringLiteral("Meshes"));
        fixture.click(fixture.item(meshes, QStringLiteral("folderChooserRowMouse")));
        QTRY_COMPARE(pathField->property("text").toString(), homeFolder(fixture, "Assets/Meshes") + "/");
        // Meshes was created without children, so entering it leaves no rows and the status line
        // says so.
        QTRY_COMPARE(fixture.object(dialog, QStringLiteral("folderChooserStatus"))->property("text").toString(),
                     QStringLiteral("No subfolders."));
        // Going back up makes Assets the folder shown. Storing it alone proves that browsing
        // through Meshes and Textures added nothing.
        fixture.click(fixture.item(dialog, QStringLiteral("folderUpButton")));
        QTRY_COMPARE(pathField->property("text").toString(), homeFolder(fixture, "Assets") + "/");
        fixture.click(fixture.item(dialog, QStringLiteral("folderOpenButton")));
        QTRY_VERIFY(!wrapper->property("visible").toBool());
        QTRY_COMPARE(storedFolders(fixture), QStringList{homeFolder(fixture, "Assets")});
        QVERIFY(fixture.waitForIdle());
    }

    void nothingAddedWithoutAFolder()
    {
        MainWindowFixture fixture({QSize(1300, 860), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QVERIFY(makeFolders(fixture, {"Assets"}));
        QObject *wrapper = fixture.object(QStringLiteral("folderDialog"));
        // The spy is created before the chooser opens, so it counts every status change for the
        // rest of the test. The closing check for zero shows that the refusal stays in the
        // chooser's own line.
        QSignalSpy status(&fixture.controller(), &AppController::statusMessageChanged);
        QObject *dialog = openChooser(fixture);
        QVERIFY(dialog);

        // A path that names no folder: Return keeps the chooser open and says why.
        typePath(fixture, dialog, homeFolder(fixture, "Assets/missing"));
        // Open is already disabled by the typed path alone, whereas the message appears only after
        // Return is pressed.
        QVERIFY(!fixture.item(dialog, QStringLiteral("folderOpenButton"))->isEnabled());
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QObject *line = fixture.object(dialog, QStringLiteral("folderChooserStatus"));
        QTRY_COMPARE(line->property("text").toString(), QStringLiteral("No folder at this path."));
        QVERIFY(wrapper->property("visible").toBool());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("folder-chooser-no-folder")).isEmpty());
        // The next edit clears the message.
        QTest::keyClick(fixture.window(), Qt::Key_Backspace);
        // The path now ends in "missin", which names no folder either. The message clears because
        // of the edit, not because the path became valid.
        QTRY_VERIFY(line->property("text").toString() != QStringLiteral("No folder at this path."));

        // Cancel and Escape close without adding anything.
        fixture.click(fixture.item(dialog, QStringLiteral("folderCancelButton")));
        // The cancelled text is kept: the reopened chooser must show "Assets/missin", the path
        // after the Backspace.
        QTRY_VERIFY(!wrapper->property("visible").toBool());
        dialog = openChooser(fixture);
        QVERIFY(dialog);
        // It opens where it was left.
        QCOMPARE(field(fixture, dialog)->property("text").toString(), homeFolder(fixture, "Assets/missin"));
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        QTRY_VERIFY(!wrapper->property("visible").toBool());
        // Polling cannot prove that nothing happens, so a fixed pause gives a late addition time
        // to appear before the list is checked.
        QTest::qWait(200);
        QVERIFY(storedFolders(fixture).isEmpty());
        QCOMPARE(status.count(), 0);
    }
};

// The .moc include below has to come after the class, since moc's generated code for a Q_OBJECT
// class defined in a source file needs its full definition.
KOLVEX_MAIN_WINDOW_TEST_MAIN(TestFolderChooser)
#include "tst_folderchooser.moc"
