/*
 * Drives the Quick Search window with synthetic keys and clicks, then checks what its items show
 * against what the controller holds. init() writes the meshes, starts a fixture and has the
 * controller build the window; cleanup() drops both, so text, chips and selection never pass from
 * one test or data row to the next. A typical test types into the focused search field, waits for
 * the grid's row count, and compares the window's properties with the controller's text, selected
 * asset and result model. The text reaches the controller with the key press itself, while rows
 * and online errors arrive later, so the latter are read after waitForRows() or in a retrying
 * check. The helpers work through m_fixture and m_window and need a completed init().
 */
#include "MainWindowFixture.h"

#include "app/AppController.h"
#include "app/ApplicationEntry.h"
#include "library/AssetSummary.h"
#include "library/Database.h"
#include "search/UnifiedSearchModel.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include <memory>

// The Quick Search window on the real controller and a small scanned
// library, created by the entry's factory and shown through the controller:
// typing, the filter chips, the keys, the preview and the hand-over.
class TestQuickSearchWindow : public QObject
{
    Q_OBJECT

private:
    // In four columns nine rows make lines of 4, 4 and 1. The selections expected in
    // keysMoveTheSelection_data(), such as 4 and 8, rest on this number.
    static constexpr int kRocks = 9;

    // Made anew by init(); controller() and the item lookups dereference it without a check.
    std::unique_ptr<MainWindowFixture> m_fixture;
    // A guarded pointer that owns nothing: it turns null by itself if the window is destroyed.
    QPointer<QQuickWindow> m_window;

    // Returns false when the file can't be opened or fewer bytes are written than were given.
    static bool writeBytes(const QString &path, const QByteArray &bytes)
    {
        // QFile::open() does not create folders, so the parent path has to exist first. A failure
        // here shows up as a failed open below.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // Nine meshes that one word finds: enough rows for three grid lines.
    static bool writeRocks(const QString &root)
    {
        // One triangle; OBJ faces count their vertices from 1.
        QByteArray mesh("o rock\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        // Lines starting with # are comments in an OBJ file, so the padding brings it to at least
        // 12 KiB without changing the geometry.
        while (mesh.size() < 12 * 1024)
            mesh += "# padding line of the generated rock mesh\n";
        // The meshes hold the same bytes and differ only by path: i = 3 gives
        // Boulder3/boulder3.obj, and the tests expect the lower-case file name, "boulder3", on the
        // tile.
        for (int i = 1; i <= kRocks; ++i) {
            const QString name = QStringLiteral("Boulder%1").arg(i);
            if (!writeBytes(root + QLatin1Char('/') + name + QLatin1Char('/') + name.toLower()
                                + QStringLiteral(".obj"),
                            mesh))
                return false;
        }
        return true;
    }

    AppController &controller() { return m_fixture->controller(); }

    // Starts at this window's content item, because the same fixture also serves the main window.
    // A name that is not found gives null, which firstTileName() and the tag chip loop rely on.
    QQuickItem *item(const QString &name) const
    {
        return m_fixture->item(m_window->contentItem(), name);
    }

    // For names that occur once per tile or chip, such as previewTagLabel: the scope decides whose
    // label is returned.
    QQuickItem *item(QQuickItem *scope, const QString &name) const
    {
        return m_fixture->item(scope, name);
    }

    // Hides QObject::property() of the test class, so a bare property() in a test means the
    // window's. A name the window lacks gives an invalid QVariant, which reads as false, 0 or an
    // empty string.
    QVariant property(const char *name) const { return m_window->property(name); }

    // Runs a function of the window by its name, for steps that no key or click gives directly,
    // such as activating a row out of range.
    QVariant call(const char *function, const QVariantList &arguments = {}) const
    {
        return MainWindowFixture::callFunction(m_window, function, arguments);
    }

    // Waits up to five seconds until no item of the window is still due for polishing, the step in
    // which views and positioners place their children; false on timeout.
    bool waitForLayout() const { return QQuickTest::qWaitForPolish(m_window.data(), 5000); }

    // The result is in window coordinates, which the QTest mouse functions expect.
    QPoint centreOf(QQuickItem *target) const
    {
        // Before the layout has settled, the target may still have its old place or size, and the
        // click would land beside it.
        waitForLayout();
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }

    // The point is worked out once and used for both events, so the pointer is already over the
    // target when the button goes down.
    void click(QQuickItem *target)
    {
        const QPoint point = centreOf(target);
        QTest::mouseMove(m_window, point);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, point);
    }

    // One key click per character, so the window sees an edit after each of them. Characters
    // outside Latin-1 turn into 0, so keep the texts to plain ASCII.
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(m_window.data(), c.toLatin1());
    }
    void press(Qt::Key key) { QTest::keyClick(m_window.data(), key); }
    // The field's whole text replaced by one paste: one edit.
    void paste(const QString &text)
    {
        // Goes through the application's clipboard, whose former content is lost.
        QGuiApplication::clipboard()->setText(text);
        // Selects the old text so that the paste replaces it; without this the new text would be
        // inserted at the cursor.
        QTest::keyClick(m_window.data(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(m_window.data(), Qt::Key_V, Qt::ControlModifier);
    }

    // An empty string while the first tile does not exist yet, so a retrying comparison can call
    // this before the rows are there.
    QString firstTileName() const
    {
        QQuickItem *tile = item(QStringLiteral("quickSearchTile_0"));
        return tile ? item(tile, QStringLiteral("tileName"))->property("text").toString() : QString();
    }

    // Asks the grid, not the model, so a wait on it also covers the view having taken the rows in.
    int gridCount() const { return item(QStringLiteral("results"))->property("count").toInt(); }

    // Waits until the search for the current text has delivered its rows.
    bool waitForRows(int rows)
    {
        // Only the number is compared: if the grid already shows that many rows, the wait ends at
        // once. The layout is awaited as well, so that tiles can be measured or clicked
        // afterwards.
        if (QTest::qWaitFor([this, rows] { return gridCount() == rows; }, 10000))
            return waitForLayout();
        // After ten seconds without a match, the log gets the names in the model, which tells a
        // wrong search from one that never came back.
        QAbstractItemModel *model = controller().quickSearchModel();
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->index(row, 0).data(UnifiedSearchModel::AssetNameRole).toString();
        qWarning("expected %d rows for \"%s\", got: %s", rows,
                 qPrintable(controller().quickSearchText()), qPrintable(names.join(", ")));
        return false;
    }

    // Waits on this window; the fixture's own waitForFrame() takes no window.
    bool waitForFrame() { return MainWindowFixture::waitForFrameOf(m_window); }

    // The checks below return from this helper only: a failure marks the test as failed, but the
    // calling test runs on.
    void screenshot(const QString &name)
    {
        // The panel fades in with the first results: grab it when it is done.
        QQuickItem *panel = item(QStringLiteral("panelSurface"));
        // The remainder is 0 just for alpha 0 and 255, so both the clear idle panel and the opaque
        // one pass, while a half-faded value such as 128 is tried again.
        QTRY_VERIFY(panel->property("color").value<QColor>().alpha() % 255 == 0);
        // Layout first, then a frame: in the other order the frame could still show items at their
        // old places.
        QVERIFY(waitForLayout());
        QVERIFY(waitForFrame());
        // Also what the X server shows: under Qt's basic render loop the
        // window was once mapped and never painted.
        QVERIFY(!MainWindowFixture::saveWindowScreenshot(m_window, name).isEmpty());
    }

    // Read from the model, so it also works while the preview hides the grid.
    qint64 localIdOfRow(int row) const
    {
        QAbstractItemModel *model = m_fixture->controller().quickSearchModel();
        return model->index(row, 0).data(UnifiedSearchModel::LocalAssetIdRole).toLongLong();
    }

private slots:
    // A skip in initTestCase() skips the whole class, so no window is made where the fixture gives
    // a reason against it.
    void initTestCase()
    {
        const QString skip = MainWindowFixture::displaySkipReason();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
    }

    void init()
    {
        m_fixture = std::make_unique<MainWindowFixture>();
        // The meshes have to be on disk before start(): of all the tests only
        // hiddenPreviewDecodesNothing() asks for a rescan.
        QVERIFY(writeRocks(m_fixture->libraryPath()));
        QVERIFY2(m_fixture->start(), qPrintable(m_fixture->error()));

        // The entry's factory, run by the controller's first show.
        QQmlApplicationEngine *engine = &m_fixture->engine();
        // Collects what the engine reports while the window is created, so that a mistake in its
        // QML fails here with its message and not later as a missing item.
        QStringList warnings;
        // The lambda writes to a local list by reference, so the connection must be gone before
        // init() returns; disconnect() below sees to that.
        connect(engine, &QQmlApplicationEngine::warnings, this,
                [&warnings](const QList<QQmlError> &errors) {
                    for (const QQmlError &error : errors)
                        warnings << error.toString();
                });
        // Has to be set before showQuickSearch(), which calls it to get the window.
        controller().setQuickSearchWindowFactory(ApplicationEntry::quickSearchWindowFactory(
            std::make_shared<bool>(false), engine, &controller()));
        controller().showQuickSearch();
        disconnect(engine, &QQmlApplicationEngine::warnings, this, nullptr);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        // Null when the factory made nothing or something that is not a QQuickWindow; the check
        // below stops init() then.
        m_window = qobject_cast<QQuickWindow *>(controller().quickSearchWindow());
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QVERIFY(QTest::qWaitForWindowActive(m_window, 5000));
        // type() and press() send their keys to the window, which passes them to its focus item.
        // Without this wait the first characters could be lost.
        QTRY_VERIFY(item(QStringLiteral("searchField"))->hasActiveFocus());
    }

    void cleanup()
    {
        // Let go of the window before the fixture is torn down, so that nothing here refers to it
        // meanwhile.
        m_window.clear();
        m_fixture.reset();
    }

    void showsTheCapsuleAloneUntilTextIsTyped()
    {
        QCOMPARE(m_window->size(), QSize(820, 520));
        // A minimum equal to the size means that the window cannot be made smaller than its
        // layout.
        QCOMPARE(m_window->minimumSize(), m_window->size());
        QCOMPARE(property("activeSearch").toBool(), false);
        QVERIFY(!item(QStringLiteral("filterRow"))->isVisible());
        QVERIFY(!item(QStringLiteral("results"))->isVisible());
        QVERIFY(!item(QStringLiteral("footer"))->isVisible());
        // Alpha 0: the panel is there but clear, which is why screenshot() accepts 0 as a finished
        // fade.
        QCOMPARE(item(QStringLiteral("panelSurface"))->property("color").value<QColor>().alpha(), 0);
        QQuickItem *capsule = item(QStringLiteral("searchSurface"));
        // A margin of 32 on both sides of the 820 leaves 756, the width the preview's two panels
        // share in returnOpensThePreviewAndEscapeGoesBack().
        QCOMPARE(capsule->mapToScene(QPointF(0, 0)).toPoint(), QPoint(32, 32));
        QCOMPARE(capsule->height(), 48.0);
        screenshot(QStringLiteral("quicksearch-idle"));

        // Blanks only: the clear button shows, but no panel, chips or search.
        type(QStringLiteral("   "));
        // The controller gets the blanks untrimmed; it is the window's activeSearch that does not
        // count them as a search.
        QCOMPARE(controller().quickSearchText(), QStringLiteral("   "));
        QVERIFY(item(QStringLiteral("clearButton"))->isVisible());
        QVERIFY(!item(QStringLiteral("filterRow"))->isVisible());
        QCOMPARE(property("activeSearch").toBool(), false);
    }

    void typingFiltersTheResults()
    {
        type(QStringLiteral("boulder"));
        // Compared without a retry: the text must be with the controller as soon as the last key
        // is handled. Only the rows may take longer.
        QCOMPARE(controller().quickSearchText(), QStringLiteral("boulder"));
        QVERIFY(waitForRows(kRocks));
        QVERIFY(item(QStringLiteral("filterRow"))->isVisible());
        QVERIFY(item(QStringLiteral("footer"))->isVisible());
        QVERIFY(!item(QStringLiteral("statusLabel"))->isVisible());
        QCOMPARE(item(QStringLiteral("resultCountLabel"))->property("text").toString(),
                 QStringLiteral("%1 results").arg(kRocks));
        // 768 wide in four columns: 192 by 226.468 cells.
        QQuickItem *grid = item(QStringLiteral("results"));
        QCOMPARE(grid->width(), 768.0);
        // The height is a fraction, so it is compared with a small tolerance.
        QVERIFY(qAbs(grid->property("cellHeight").toReal() - 226.468) < 0.001);
        QQuickItem *tile = item(QStringLiteral("quickSearchTile_0"));
        QVERIFY(tile);
        // The 192 wide cell less 12 for the gap between tiles.
        QCOMPARE(tile->width(), 180.0);
        QCOMPARE(item(tile, QStringLiteral("sourceBadge"))->property("text").toString(),
                 QStringLiteral("Local"));
        screenshot(QStringLiteral("quicksearch-results"));

        // A closer text puts its row first.
        type(QStringLiteral("3"));
        QCOMPARE(controller().quickSearchText(), QStringLiteral("boulder3"));
        // Only the first row matters here, so the row count is left open. The check retries
        // because the rows of "boulder" stay until the new ones arrive.
        QTRY_COMPARE(firstTileName(), QStringLiteral("boulder3"));

        // Another word gives its own rows.
        for (int i = 0; i < 8; ++i)
            press(Qt::Key_Backspace);
        // The eight backspaces above have emptied the field of the eight characters of "boulder3",
        // so this is the whole new text.
        type(QStringLiteral("lamp"));
        QCOMPARE(controller().quickSearchText(), QStringLiteral("lamp"));
        // This row does not come from writeRocks(), which writes boulders only, but from the
        // library the fixture brings along.
        QVERIFY(waitForRows(1));
        QCOMPARE(firstTileName(), QStringLiteral("lamp"));
        // One row takes the singular; none and several take "results".
        QCOMPARE(item(QStringLiteral("resultCountLabel"))->property("text").toString(),
                 QStringLiteral("1 result"));

        // Added to the word still in the field: the search is for "lampzzq".
        type(QStringLiteral("zzq"));
        QVERIFY(waitForRows(0));
        QQuickItem *status = item(QStringLiteral("statusLabel"));
        QVERIFY(status->isVisible());
        QCOMPARE(status->property("text").toString(), QStringLiteral("No matching assets"));
        QCOMPARE(item(QStringLiteral("resultCountLabel"))->property("text").toString(),
                 QStringLiteral("0 results"));
        screenshot(QStringLiteral("quicksearch-no-results"));
    }

    // A Sketchfab search that fails (here: the tests' closed port) is said in
    // the footer, beside the local rows it leaves standing. Only a new
    // Sketchfab search clears it: a text that asks Sketchfab the same (a
    // negated word, a trailing blank, the Meshes chip) keeps it, a new word
    // clears it, and a local-only search asks nothing online.
    void failedOnlineSearchIsSaid()
    {
        type(QStringLiteral("boulder"));
        QVERIFY(waitForRows(kRocks));
        QQuickItem *error = item(QStringLiteral("onlineErrorLabel"));
        QVERIFY(error);
        // The error arrives apart from the local rows, so it gets its own wait.
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 10000);
        // Kept whole for the later comparisons. Only its fixed beginning is checked, since the
        // rest depends on how the request failed.
        const QString failure = error->property("text").toString();
        QVERIFY2(failure.startsWith(QStringLiteral("Sketchfab search unavailable: ")), qPrintable(failure));
        QCOMPARE(controller().quickSearchOnlineError(), failure);
        QCOMPARE(gridCount(), kRocks);
        QVERIFY(!item(QStringLiteral("statusLabel"))->isVisible());
        screenshot(QStringLiteral("quicksearch-online-failed"));

        // Each text given to it must still find all nine meshes and leave the first error
        // unchanged. The checks return from the lambda only, so the steps after a failed one still
        // run.
        const auto stillSaid = [&](const QString &sent) {
            QCOMPARE(controller().quickSearchText(), sent);
            QVERIFY(waitForRows(kRocks));
            QCOMPARE(controller().quickSearchOnlineError(), failure);
            QVERIFY(error->isVisible());
        };
        // Pasted whole: typed, " -" alone would be a word of its own.
        paste(QStringLiteral("boulder -moss"));
        stillSaid(QStringLiteral("boulder -moss"));
        paste(QStringLiteral("boulder "));
        stillSaid(QStringLiteral("boulder "));
        call("setFilter", {QStringLiteral("mesh")});
        // Two blanks: the one left in the field by the paste and the one that the chip's suffix
        // begins with.
        stillSaid(QStringLiteral("boulder  type:mesh"));
        // Setting the same filter again takes it off. The field then holds "boulder " and the
        // backspace removes its last blank.
        call("setFilter", {QStringLiteral("mesh")});
        press(Qt::Key_Backspace);
        stillSaid(QStringLiteral("boulder"));

        // Another word is another search: its outcome is not known yet.
        type(QStringLiteral("s"));
        QCOMPARE(controller().quickSearchText(), QStringLiteral("boulders"));
        // The old error must go with the key press itself, before the new search has had an
        // answer.
        QCOMPARE(controller().quickSearchOnlineError(), QString());
        QVERIFY(!error->isVisible());
        // Back to "boulder", but after another word this is a new online search, so the error has
        // to come up once more.
        press(Qt::Key_Backspace);
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 10000);

        controller().setQuickSearchLocalOnly(true);
        QVERIFY(!error->isVisible());
        QVERIFY(waitForRows(kRocks));
        // A fixed wait, since the error is already empty and a retrying check would pass at once.
        // It gives an unwanted online answer time to show itself.
        QTest::qWait(300);
        QCOMPARE(controller().quickSearchOnlineError(), QString());
        controller().setQuickSearchLocalOnly(false);
    }

    // "sent" is the text the controller must hold after the clicks. A type chip adds a blank and
    // its type:word to the typed text; the local chip changes only the flag.
    void chipsAddToTheQuery_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("localOnly");
        QTest::newRow("meshes") << "chair" << QStringList{"mesh"} << "chair type:mesh" << false;
        QTest::newRow("meshes twice") << "chair" << QStringList{"mesh", "mesh"} << "chair" << false;
        // The type chips exclude one another: the second click replaces the suffix and does not
        // add another.
        QTest::newRow("materials replaces meshes")
            << "chair" << QStringList{"mesh", "material"} << "chair type:material" << false;
        QTest::newRow("hdris") << "sky" << QStringList{"hdri"} << "sky type:hdri" << false;
        // The typed blank is kept, so "sky " and " type:hdri" join with two blanks.
        QTest::newRow("trailing blank")
            << "sky " << QStringList{"hdri"} << "sky  type:hdri" << false;
        QTest::newRow("local only keeps the text")
            << "chair" << QStringList{"local"} << "chair" << true;
        // The local chip is independent of the type chips, so both settings hold together.
        QTest::newRow("local and a type")
            << "chair" << QStringList{"local", "material"} << "chair type:material" << true;
        QTest::newRow("local twice") << "chair" << QStringList{"local", "local"} << "chair" << false;
    }

    void chipsAddToTheQuery()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, clicks);
        QFETCH(QString, sent);
        QFETCH(bool, localOnly);
        type(typed);
        QVERIFY(item(QStringLiteral("filterRow"))->isVisible());
        for (const QString &chip : clicks)
            click(item(QStringLiteral("filterChip_") + chip));
        QCOMPARE(controller().quickSearchText(), sent);
        QCOMPARE(controller().quickSearchLocalOnly(), localOnly);
        for (const char *chip : {"mesh", "material", "hdri"}) {
            // Which type chip must be lit follows from the expected text: "chair type:material"
            // lights material alone, and plain "chair" lights none.
            const bool on = sent.endsWith(QStringLiteral("type:") + QLatin1String(chip));
            QCOMPARE(item(QStringLiteral("filterChip_") + QLatin1String(chip))
                         ->property("selected")
                         .toBool(),
                     on);
        }
        QCOMPARE(item(QStringLiteral("filterChip_local"))->property("selected").toBool(), localOnly);
        // One picture is enough, taken in the row that has two chips lit.
        if (QTest::currentDataTag() == QByteArray("local and a type"))
            screenshot(QStringLiteral("quicksearch-chips"));

        // Typing goes on with the chip's suffix; the clear button resets all.
        click(item(QStringLiteral("clearButton")));
        // One click has to undo three things: the field's text, the type suffix and the local
        // flag, while the window stays open.
        QCOMPARE(controller().quickSearchText(), QString());
        QCOMPARE(controller().quickSearchLocalOnly(), false);
        QCOMPARE(property("filterType").toString(), QString());
        QVERIFY(m_window->isVisible());
    }

    void blanksWithAChipSendNoSuffix()
    {
        type(QStringLiteral("x"));
        click(item(QStringLiteral("filterChip_mesh")));
        QCOMPARE(controller().quickSearchText(), QStringLiteral("x type:mesh"));
        // Empties the field; no step here turns the mesh chip off. The blanks typed next must
        // still arrive as they are, not followed by " type:mesh".
        press(Qt::Key_Backspace);
        type(QStringLiteral("  "));
        QCOMPARE(controller().quickSearchText(), QStringLiteral("  "));
    }

    // Rows 0 to 3, 4 to 7 and 8 form the three lines. A vertical key moves by 4 and stops at the
    // ends; with nothing selected, Down takes the first row and Up the last.
    void keysMoveTheSelection_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("selected");
        QTest::newRow("down from none") << QList<int>{Qt::Key_Down} << 0;
        QTest::newRow("up from none") << QList<int>{Qt::Key_Up} << kRocks - 1;
        // None to 0, then one line down to 4.
        QTest::newRow("down a line") << QList<int>{Qt::Key_Down, Qt::Key_Down} << 4;
        // 0, 4, 8, and the fourth press stays on 8.
        QTest::newRow("down past the end")
            << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down} << kRocks - 1;
        // 0, 4, 0, and the last press stays on 0; it does not go back to no selection.
        QTest::newRow("up from the first line")
            << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Up} << 0;
        // From 0 straight to 8, the last row.
        QTest::newRow("page down") << QList<int>{Qt::Key_Down, Qt::Key_PageDown} << 8;
        // Up takes 8 first, and the page up then ends on 0.
        QTest::newRow("page up clamps") << QList<int>{Qt::Key_Up, Qt::Key_PageUp} << 0;
        // These belong to the text cursor, so the row chosen by the first key stays 0.
        QTest::newRow("left and right edit the text")
            << QList<int>{Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End}
            << 0;
    }

    void keysMoveTheSelection()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, selected);
        type(QStringLiteral("boulder"));
        QVERIFY(waitForRows(kRocks));
        // -1 stands for no selection: new results do not select their first row.
        QCOMPARE(property("selectedIndex").toInt(), -1);
        // Return with nothing selected opens nothing.
        press(Qt::Key_Return);
        QCOMPARE(property("previewMode").toBool(), false);
        for (int key : keys)
            press(Qt::Key(key));
        QCOMPARE(property("selectedIndex").toInt(), selected);
        // The window's index and the grid's own must move together, since the grid shows the
        // latter.
        QCOMPARE(item(QStringLiteral("results"))->property("currentIndex").toInt(), selected);
        // The keys never reached the field's text.
        QCOMPARE(controller().quickSearchText(), QStringLiteral("boulder"));
        // The third line starts 2 × 226.468 = 452.9 down the grid's content, more than the 440
        // left below the capsule in a window 520 high. So this row also shows the selection
        // scrolled into view.
        if (QTest::currentDataTag() == QByteArray("page down")) {
            QQuickItem *tile = item(QStringLiteral("quickSearchTile_8"));
            QVERIFY(tile);
            QVERIFY(tile->property("selected").toBool());
            screenshot(QStringLiteral("quicksearch-selection"));
        }
    }

    void returnOpensThePreviewAndEscapeGoesBack()
    {
        type(QStringLiteral("boulder"));
        QVERIFY(waitForRows(kRocks));
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        press(Qt::Key_Right); // a text key: the selection stays
        QCOMPARE(property("selectedIndex").toInt(), 4);
        // Read before Return, so that the asset the controller selects can be compared with the
        // row that was chosen.
        const qint64 assetId = localIdOfRow(4);
        QVERIFY(assetId > 0);
        press(Qt::Key_Return);
        QVERIFY(property("previewMode").toBool());
        QCOMPARE(property("previewIndex").toInt(), 4);
        // The controller selected the row's asset: the preview reads its map.
        QCOMPARE(controller().selectedAssetId(), assetId);
        QVERIFY(!item(QStringLiteral("results"))->isVisible());
        QVERIFY(!item(QStringLiteral("filterRow"))->isVisible());
        QVERIFY(item(QStringLiteral("footer"))->isVisible());
        QQuickItem *details = item(QStringLiteral("previewDetailsPanel"));
        QVERIFY(details->isVisible());
        QVERIFY(waitForLayout());
        // Of the 756, the details take 40 % (302.4) and the picture 60 % less a gap of 12 (441.6).
        QCOMPARE(details->width(), 756 * 0.4);
        QCOMPARE(item(QStringLiteral("previewImagePanel"))->width(), 756 * 0.6 - 12);
        // Taken from the model, because the order of nine equally good matches is not fixed by
        // this test.
        const QString name = controller().quickSearchModel()
                                 ->index(4, 0)
                                 .data(UnifiedSearchModel::AssetNameRole)
                                 .toString();
        QCOMPARE(item(QStringLiteral("previewName"))->property("text").toString(), name);
        QCOMPARE(item(QStringLiteral("previewSubtitle"))->property("text").toString(),
                 QStringLiteral("Local \u00B7 Mesh"));
        QCOMPARE(item(QStringLiteral("previewFormatLine"))->property("text").toString(),
                 QStringLiteral("Format: Mesh"));
        QQuickItem *folderLine = item(QStringLiteral("previewFolderLine"));
        QVERIFY(folderLine->isVisible());
        QCOMPARE(folderLine->property("text").toString(),
                 QStringLiteral("Folder: ")
                     + controller().selectedDetails().value(QStringLiteral("folder")).toString());
        QQuickItem *send = item(QStringLiteral("previewSendButton"));
        QCOMPARE(send->property("text").toString(), QStringLiteral("Connect"));
        QVERIFY(!send->isEnabled());
        QVERIFY(item(QStringLiteral("previewFolderButton"))->isEnabled());
        QVERIFY(!item(QStringLiteral("previewWebsiteButton"))->isVisible());
        // A mesh asset: the live view takes the panel.
        QQuickItem *viewport = item(QStringLiteral("quickPreviewViewport"));
        QVERIFY(viewport->isVisible());
        QVERIFY(viewport->property("source").toUrl().toLocalFile().endsWith(QStringLiteral(".obj")));
        // A mesh without texture files is loaded too.
        QTRY_VERIFY_WITH_TIMEOUT(viewport->property("ready").toBool(), 30000);
        QVERIFY(!item(QStringLiteral("quickPreviewPicture"))->isVisible());
        screenshot(QStringLiteral("quicksearch-preview"));

        // The arrows still move the hidden grid's selection; Return previews it.
        press(Qt::Key_Up);
        // From 4 one line up is 0.
        QCOMPARE(property("selectedIndex").toInt(), 0);
        press(Qt::Key_Return);
        QCOMPARE(property("previewIndex").toInt(), 0);
        QCOMPARE(controller().selectedAssetId(), localIdOfRow(0));

        // Escape works in two steps: the first leaves the preview with the window still open, the
        // second hides the window and clears text and filter.
        press(Qt::Key_Escape);
        QCOMPARE(property("previewMode").toBool(), false);
        QVERIFY(m_window->isVisible());
        QTRY_COMPARE(item(QStringLiteral("results"))->property("currentIndex").toInt(), 0);
        QVERIFY(item(QStringLiteral("results"))->isVisible());

        press(Qt::Key_Escape);
        QTRY_VERIFY(!m_window->isVisible());
        // Hiding by key has to reach the controller too, or its next showQuickSearch() would start
        // from a wrong state.
        QVERIFY(!controller().quickSearchVisible());
        QCOMPARE(controller().quickSearchText(), QString());
        QCOMPARE(property("filterType").toString(), QString());
    }

    // A long tag's chip in the preview is cut with an ellipsis inside the
    // details panel, and shows the tag on hover.
    void longTagChipsStayInThePreview()
    {
        type(QStringLiteral("boulder"));
        QVERIFY(waitForRows(kRocks));
        const qint64 assetId = localIdOfRow(0);
        QString key;
        // Tags are stored under an asset's key while the model row gives its id, so the key is
        // looked up through the library's list.
        for (const AssetSummary &asset : m_fixture->libraryAssets()) {
            if (asset.id == assetId)
                key = asset.key;
        }
        QVERIFY(!key.isEmpty());
        const QString sentence = QStringLiteral(
            "approved for the castle courtyard scene - client review 2026-12 v2 final, use the 4k maps only");
        // The sentence has 94 characters; eleven copies make 1034, cut to exactly 1024.
        const QString longest = sentence.repeated(11).left(1024);
        {
            // A connection of its own, closed at the end of this block. The tags are written
            // before the click below, which selects the asset and opens the preview.
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            for (const QString &tag : {QStringLiteral("oak"), sentence, longest})
                QVERIFY(database.addUserTag(key, tag));
        }
        click(item(QStringLiteral("quickSearchTile_0")));
        QVERIFY(property("previewMode").toBool());
        QCOMPARE(controller().selectedAssetId(), assetId);
        QVERIFY(waitForLayout());
        QQuickItem *flow = item(QStringLiteral("previewTagFlow"));
        // Flow and chips are both mapped to the scene, so that their edges can be compared
        // directly.
        const QRectF flowRect = flow->mapRectToScene(QRectF(0, 0, flow->width(), flow->height()));
        int longChips = 0;
        for (int i = 0; i < 8; ++i) {
            QQuickItem *chip = item(QStringLiteral("previewTagChip_%1").arg(i));
            // The chips are numbered from 0, so the first missing one ends the loop.
            if (!chip)
                break;
            const QRectF rect = chip->mapRectToScene(QRectF(0, 0, chip->width(), chip->height()));
            // Half a pixel of slack for rounding.
            QVERIFY2(rect.left() >= flowRect.left() - 0.5 && rect.right() <= flowRect.right() + 0.5,
                     qPrintable(chip->property("tagText").toString().left(20)));
            QQuickItem *label = item(chip, QStringLiteral("previewTagLabel"));
            // 90 parts the test's tags: "oak" has 3 characters, the others 94 and 1024.
            const bool isLong = chip->property("tagText").toString().size() > 90;
            QCOMPARE(label->property("truncated").toBool(), isLong);
            if (!isLong)
                continue;
            ++longChips;
            QObject *tip = m_fixture->object(chip, QStringLiteral("previewTagToolTip"));
            // The tool tip opens on hover alone; no click is sent, which could do something else.
            QTest::mouseMove(m_window, centreOf(chip));
            QTRY_VERIFY(tip->property("opened").toBool());
            const QString tipText = tip->property("text").toString();
            // The short sentence must be there in full, since left(300) leaves its 94 characters
            // whole; of the longest tag the first 300 are required.
            QVERIFY(tipText.startsWith(chip->property("tagText").toString().left(300)));
            // At most one character may follow the 300.
            QVERIFY(tipText.size() <= 301);
        }
        // Without this count the test would pass even if the loop had ended before it reached a
        // long chip.
        QCOMPARE(longChips, 2);
        screenshot(QStringLiteral("quicksearch-preview-long-tags"));
    }

    void tileClickOpensThePreviewAndEditingLeavesIt()
    {
        type(QStringLiteral("boulder"));
        QVERIFY(waitForRows(kRocks));
        click(item(QStringLiteral("quickSearchTile_1")));
        QVERIFY(property("previewMode").toBool());
        QCOMPARE(property("selectedIndex").toInt(), 1);
        // One click both selects the row and opens it, where the keyboard needs an arrow key and
        // then Return.
        QCOMPARE(controller().selectedAssetId(), localIdOfRow(1));

        click(item(QStringLiteral("previewBackButton")));
        QCOMPARE(property("previewMode").toBool(), false);

        click(item(QStringLiteral("quickSearchTile_2")));
        QVERIFY(property("previewMode").toBool());
        // A user edit closes the preview, clears the selection, sends the text.
        type(QStringLiteral("2"));
        QCOMPARE(property("previewMode").toBool(), false);
        QCOMPARE(property("selectedIndex").toInt(), -1);
        // The field still takes keys after two tiles and a button were clicked, and the new
        // character goes to the end of its text.
        QCOMPARE(controller().quickSearchText(), QStringLiteral("boulder2"));
    }

    void outOfRangeRowsChangeNothing()
    {
        type(QStringLiteral("boulder"));
        QVERIFY(waitForRows(kRocks));
        // Valid rows are 0 to 8, so 9 and -1 are the nearest wrong ones on either side.
        call("activateIndex", {kRocks});
        call("activateIndex", {-1});
        QCOMPARE(property("previewMode").toBool(), false);
        // Takes a list of member names and their arguments; when the controller has none of the
        // names the answer is false, not an error.
        QCOMPARE(call("callController", {QStringList{QStringLiteral("noSuchMember")}, QVariantList{}})
                     .toBool(),
                 false);
    }

    void handOverGivesTheTextToTheMainWindow()
    {
        type(QStringLiteral("boulder"));
        click(item(QStringLiteral("filterChip_mesh")));
        QCOMPARE(controller().quickSearchText(), QStringLiteral("boulder type:mesh"));
        // Hidden first, so that its being visible below can only come from the hand-over.
        m_fixture->window()->hide();
        click(item(QStringLiteral("openMainWindowButton")));
        QTRY_VERIFY(!m_window->isVisible());
        // The main window gets the typed word without the chip's " type:mesh".
        QCOMPARE(controller().searchText(), QStringLiteral("boulder"));
        QVERIFY(m_fixture->window()->isVisible());
        QCOMPARE(controller().quickSearchText(), QString());

        // Showing again starts empty, chips off.
        controller().showQuickSearch();
        // The same window object is shown again, so what it kept from the last time would be seen
        // here.
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QCOMPARE(item(QStringLiteral("searchField"))->property("text").toString(), QString());
        QCOMPARE(property("filterType").toString(), QString());
        QVERIFY(!item(QStringLiteral("filterChip_mesh"))->property("selected").toBool());
    }

    void controllerActivationOpensTheRowInTheMainWindow()
    {
        type(QStringLiteral("boulder7"));
        QTRY_COMPARE(firstTileName(), QStringLiteral("boulder7"));
        const qint64 assetId = localIdOfRow(0);
        // Kept for comparison, since the test does not fix what is selected at the start.
        const qint64 selectedBefore = controller().selectedAssetId();
        // The row count is one past the last row; like -1 it must neither hide the window nor
        // change the selection.
        controller().activateQuickSearchResult(controller().quickSearchModel()->rowCount());
        controller().activateQuickSearchResult(-1);
        QVERIFY(m_window->isVisible());
        QCOMPARE(controller().selectedAssetId(), selectedBefore);
        // Unlike Return in the window, which opens the preview, this closes Quick Search and shows
        // the asset in the main window's library.
        controller().activateQuickSearchResult(0);
        QTRY_VERIFY(!m_window->isVisible());
        QCOMPARE(controller().currentWorkspace(), QStringLiteral("library"));
        QCOMPARE(controller().selectedAssetId(), assetId);
        QVERIFY(m_fixture->window()->isVisible());
    }

    // Hidden, the preview decodes nothing: selecting an asset in the main
    // window leaves its picture unread here. Shown, it reads it.
    void hiddenPreviewDecodesNothing()
    {
        QImage picture(96, 96, QImage::Format_RGB32);
        // A fixed start value gives the same picture on each run. It must not be 0, or the shifts
        // below would yield nothing but 0.
        quint32 noise = 2463534242u;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                // The upper byte is alpha, set to opaque. Noise hardly compresses, so the PNG
                // stays near the 96 × 96 × 3 = 27,648 bytes of its pixels.
                picture.setPixel(x, y, noise | 0xff000000u);
            }
        }
        const QString path = m_fixture->libraryPath() + QStringLiteral("/Boulder1/boulder1_preview.png");
        QVERIFY(picture.save(path));
        // init() has already finished its scan, so the new picture is known only after another
        // one.
        controller().rescanAll();
        QVERIFY(m_fixture->waitForIdle());
        qint64 boulder = 0;
        for (const AssetSummary &asset : m_fixture->libraryAssets()) {
            // The folder is "Boulder1" and the mesh file "boulder1"; ignoring case matches either
            // form.
            if (asset.name.compare(QStringLiteral("Boulder1"), Qt::CaseInsensitive) == 0)
                boulder = asset.id;
        }
        QVERIFY(boulder > 0);

        // Hidden before the asset is selected, or the preview could take up the picture while
        // still shown.
        controller().hideQuickSearch();
        QTRY_VERIFY(!m_window->isVisible());
        controller().selectAsset(boulder);
        // The controller must know the picture first. Otherwise the empty source below would prove
        // nothing about the hidden preview.
        QTRY_VERIFY(controller().selectedDetails().value(QStringLiteral("previewUrl")).toUrl().path().endsWith(
            QStringLiteral("boulder1_preview.png")));
        QQuickItem *shown = item(QStringLiteral("quickPreviewPicture"));
        QCOMPARE(shown->property("source").toUrl(), QUrl());
        QCOMPARE(shown->property("status").toInt(), 0 /* Image.Null */);

        controller().showQuickSearch();
        QTRY_VERIFY(m_window->isVisible());
        type(QStringLiteral("boulder"));
        QVERIFY(waitForRows(kRocks));
        int row = -1;
        // Stops at the first row with the asset's id and leaves -1 when none has it. The row has
        // to be searched for, as its place among equal matches is not fixed.
        for (int i = 0; i < kRocks && row < 0; ++i)
            row = localIdOfRow(i) == boulder ? i : -1;
        QVERIFY(row >= 0);
        // The row goes in as a QVariant, the type QML functions take for their untyped parameters.
        QVERIFY(QMetaObject::invokeMethod(m_window.data(), "activateIndex", Q_ARG(QVariant, row)));
        QVERIFY(property("previewMode").toBool());
        QTRY_VERIFY(shown->property("source").toUrl().path().endsWith(QStringLiteral("boulder1_preview.png")));
        // In a QML image address the host names the image provider, so the picture is read through
        // that one and not as a plain file.
        QCOMPARE(shown->property("source").toUrl().host(), QStringLiteral("librarypictures"));
    }

    void controllerToggleHidesAndClears()
    {
        type(QStringLiteral("boulder"));
        click(item(QStringLiteral("filterChip_local")));
        QVERIFY(controller().quickSearchLocalOnly());
        // Called while the window is visible, the same function hides it, and text and local flag
        // are reset as they are with Escape.
        controller().showQuickSearch();
        QTRY_VERIFY(!m_window->isVisible());
        QCOMPARE(controller().quickSearchText(), QString());
        QCOMPARE(controller().quickSearchLocalOnly(), false);
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a source file and not
// in a header.
KOLVEX_MAIN_WINDOW_TEST_MAIN(TestQuickSearchWindow)
#include "tst_quicksearchwindow.moc"
