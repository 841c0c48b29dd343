/*
 * Each test but the last builds its own OnlineWorkspaceWindow, fills the controller behind it,
 * calls start() and then acts by clicks, keys or inserted controller values. Results are read from
 * two sides: the log of calls the views made on the controller, and the properties of QML items
 * found by object name. Filling before start() tests how the views open, and inserting after it
 * tests how they update in place. Where a test compares the whole call log, it clears the log just
 * before the action, since start-up makes calls too. The tests share the directory of generated
 * pictures and no other state.
 */
#include "MainWindowFixture.h"
#include "OnlineControllerStandIn.h"
#include "OnlineWorkspaceWindow.h"

#include "app/AppController.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

// The online workspace's views: the online browser (toolbar, grid, tiles)
// and the inspector's online view with the action bar, driven through a
// stand-in controller; and the same views entered in the main window on the
// real controller.
class TestOnlineWorkspace : public QObject
{
    Q_OBJECT

private:
    using Row = OnlineControllerStandIn::Row;

    // Lives as long as the test object, so a picture made in one test can be reused by the next.
    // Qt removes the directory when the object is destroyed.
    QTemporaryDir m_pictures;

    // A picture with a clear frame, so a screenshot shows how it is fitted.
    QString picture(const QString &name, const QSize &size, const QColor &colour)
    {
        // The name alone is the key: size and colour do not enter the path. A second call with a
        // known name returns the first file whatever size is passed, so callers reusing a name
        // must pass the same size and colour, as remoteResults does for catalog_0.
        const QString path = m_pictures.filePath(name + QStringLiteral(".png"));
        if (QFile::exists(path))
            return QUrl::fromLocalFile(path).toString();
        // A new QImage has undefined pixels. The gradient fill below covers the whole rectangle,
        // so nothing undefined reaches the file.
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Runs from the top left corner to the bottom right, from 1.5 times the brightness to the
        // colour divided by 1.8, so a cropped edge or corner can be told from the middle.
        QLinearGradient gradient(0, 0, size.width(), size.height());
        gradient.setColorAt(0, colour.lighter(150));
        gradient.setColorAt(1, colour.darker(180));
        painter.fillRect(image.rect(), gradient);
        painter.setPen(QPen(Qt::white, 3));
        // Half the picture's size and centred: for 320 x 160 it is 160 x 80 at (80, 40). Scaling
        // that keeps the proportions keeps it 2:1, stretching changes its shape, and cropping
        // brings it closer to the edges.
        painter.drawEllipse(QRectF(size.width() * 0.25, size.height() * 0.25, size.width() * 0.5,
                                   size.height() * 0.5));
        // Painting ends before the image is written, so no painter is still active on it when it
        // is saved.
        painter.end();
        image.save(path);
        return QUrl::fromLocalFile(path).toString();
    }

    void addCatalog(OnlineControllerStandIn &controller, int rows)
    {
        // The four arrays are read in parallel with i % 4, so row 5 is built like row 1. The empty
        // creator sits at position 2, which gives the badge test its row without a creator.
        static const char *const creators[] = {"Poly Haven", "ambientCG", "", "Poly Haven"};
        static const char *const types[] = {"HDRI", "PBR Material", "3D Model", "PBR Material"};
        static const char *const names[] = {"Kloppenheim Sunset", "Worn Red Brick Wall With Moss",
                                            "Antique Wooden Chair", "Oak Floor Planks"};
        static const QColor colours[] = {QColor(200, 120, 60), QColor(150, 60, 50),
                                         QColor(110, 90, 70), QColor(160, 120, 80)};
        for (int i = 0; i < rows; ++i) {
            Row row;
            // Ids start at 40, so tile n stands for catalog asset 40 + n. The tests count on this:
            // a click on tile 1 has to select asset 41, and selecting 44 has to mark tile 4.
            row.catalogAssetId = qint64(40 + i);
            // The first four names stay bare and later ones get their row number: row 1 is "Worn
            // Red Brick Wall With Moss", row 5 the same with " 5" added. Tests that compare the
            // inspector title use row 1 for that reason.
            row.name = QString::fromLatin1(names[i % 4]) + (i >= 4 ? QStringLiteral(" %1").arg(i) : QString());
            row.creator = QString::fromLatin1(creators[i % 4]);
            row.type = QString::fromLatin1(types[i % 4]);
            // The chair has no thumbnail yet; the sunset's is wider than high.
            if (i % 4 != 2)
                row.thumbnailUrl = picture(QStringLiteral("catalog_%1").arg(i % 4),
                                           i % 4 == 0 ? QSize(320, 160) : QSize(256, 256),
                                           colours[i % 4]);
            controller.appendCatalogRow(row);
        }
    }

    static QQuickItem *tile(OnlineWorkspaceWindow &view, int index)
    {
        // The result can be null, as the grid need not have built a tile for each row. Use it
        // unchecked just for rows near the top, and look it up again after the grid has been
        // rebuilt.
        return view.item(QStringLiteral("onlineTile_%1").arg(index));
    }

    static QString textOf(QQuickItem *scope, OnlineWorkspaceWindow &view, const char *name)
    {
        // Searches inside the given scope, because the same object names occur in each tile. A
        // missing item gives a text such as "<missing typeLabel>", so the comparison fails with a
        // readable message instead of a null access.
        QQuickItem *found = view.item(scope, QString::fromLatin1(name));
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }

    static QVariantList choices(const QStringList &labelValuePairs)
    {
        QVariantList list;
        // Takes two strings per entry: {"1K", "1k", "2K", "2k"} gives two maps, the first with
        // label 1K and value 1k. With an odd number of strings the last one is dropped, as i + 1
        // then reaches the size.
        for (int i = 0; i + 1 < labelValuePairs.size(); i += 2)
            list << QVariantMap{{QStringLiteral("label"), labelValuePairs.at(i)},
                                {QStringLiteral("value"), labelValuePairs.at(i + 1)}};
        return list;
    }

    static QVariantMap catalogDetails(qint64 id)
    {
        // Just the id varies. The name is that of row 1 in addCatalog, so 41 is the fitting id.
        // The description carries markup to show that it is displayed literally, and there is no
        // thumbnailUrl, so a test that needs a preview image adds one.
        return {{QStringLiteral("catalogAssetId"), id},
                {QStringLiteral("name"), QStringLiteral("Worn Red Brick Wall With Moss")},
                {QStringLiteral("creatorName"), QStringLiteral("ambientCG")},
                {QStringLiteral("providerNote"),
                 QStringLiteral("Free PBR materials, HDRIs and models under CC0.")},
                {QStringLiteral("assetType"), QStringLiteral("PBR Material")},
                {QStringLiteral("license"), QStringLiteral("CC0 1.0")},
                {QStringLiteral("tags"), QStringList{QStringLiteral("brick"), QStringLiteral("wall"),
                                                     QStringLiteral("moss")}},
                {QStringLiteral("description"),
                 QStringLiteral("Old red bricks with <b>moss</b> in the joints.")},
                {QStringLiteral("originalUrl"), QStringLiteral("https://example.invalid/brick")}};
    }

    static void setFooter(OnlineControllerStandIn &controller, const QString &kind,
                          const QString &label, bool enabled, bool downloadVisible)
    {
        // The footer is written twice, once as a map and once as three separate values, and both
        // must agree. Changing one form alone would let views that read different forms show
        // different states. The kind is in the map alone.
        controller.insert(QStringLiteral("inspectorFooterState"),
                          QVariantMap{{QStringLiteral("kind"), kind},
                                      {QStringLiteral("label"), label},
                                      {QStringLiteral("enabled"), enabled},
                                      {QStringLiteral("showDownloadAction"), downloadVisible},
                                      {QStringLiteral("openWebsiteEnabled"), true}});
        controller.insert(QStringLiteral("inspectorPrimaryActionLabel"), label);
        controller.insert(QStringLiteral("inspectorPrimaryActionEnabled"), enabled);
        controller.insert(QStringLiteral("inspectorDownloadActionVisible"), downloadVisible);
    }

    static void verifyNoWarnings(const OnlineWorkspaceWindow &view)
    {
        // A failing QVERIFY2 returns from this helper and not from the test that called it. The
        // failure is still recorded, but the caller runs on, which is why the tests call it as
        // their last step.
        QVERIFY2(view.warnings().isEmpty(), qPrintable(view.warnings().join(u'\n')));
    }

private slots:
    void initTestCase()
    {
        // Qt Test runs this once before the tests. A skip or a failure here keeps all of them from
        // running, so no test has to ask again whether a display or the picture directory is
        // available.
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        QVERIFY(m_pictures.isValid());
    }

    // --- Grid and tiles

    void catalogGrid()
    {
        OnlineWorkspaceWindow view;
        OnlineControllerStandIn &controller = view.controller();
        // The rows are in the model before start(), so the grid is filled when it first appears
        // and the count label can be checked without waiting.
        addCatalog(controller, 8);
        QVERIFY2(view.start(), qPrintable(view.error()));

        QQuickItem *grid = view.item(QStringLiteral("onlineGrid"));
        QVERIFY(grid);
        QCOMPARE(grid->property("count").toInt(), 8);
        // The window publishes the grid and the creator combo as properties of its own.
        // leavingAndReturning checks the other half of this rule: the grid's property is empty
        // again once the workspace has been left.
        QCOMPARE(view.window()->property("onlineGridItem").value<QQuickItem *>(), grid);
        QVERIFY(view.window()->property("onlineCreatorComboItem").value<QQuickItem *>());
        QCOMPARE(view.item(QStringLiteral("countLabel"))->property("text").toString(),
                 QStringLiteral("8 online assets"));
        // These two calls are made while the window starts, so the log must not be cleared before
        // this point.
        QVERIFY(controller.calls().contains(QStringLiteral("traceStartup(online shell ready)")));
        QVERIFY(controller.calls().contains(QStringLiteral("traceStartup(online grid shell ready)")));

        // Badges: the creator, or the catalog's own name without one.
        QCOMPARE(textOf(tile(view, 0), view, "sourceBadge"), QStringLiteral("Poly Haven"));
        QCOMPARE(textOf(tile(view, 2), view, "sourceBadge"), QStringLiteral("Trovex"));
        QCOMPARE(textOf(tile(view, 1), view, "typeLabel"), QStringLiteral("PBR Material"));
        // A catalog tile describes itself by result type and catalog id, here 40 for row 0, and
        // leaves the provider id empty.
        QCOMPARE(tile(view, 0)->property("keyboardResultType").toString(), QStringLiteral("online"));
        QCOMPARE(tile(view, 0)->property("keyboardCatalogAssetId").toLongLong(), 40);
        QCOMPARE(tile(view, 0)->property("keyboardProviderId").toString(), QString());

        // Every built tile asked for its thumbnail once, by catalog id.
        for (int i = 0; i < 8; ++i) {
            // A tile that was not built has asked for nothing, so it is passed over. The built
            // ones are counted by exact id, and having a thumbnail URL already makes no
            // difference: row 0 has one and row 2 has none, yet both ask once.
            if (tile(view, i))
                QCOMPARE(controller.callCount(QStringLiteral("requestOnlineThumbnail(%1)").arg(40 + i)), 1);
        }

        // The placeholder shows until the controller sets the row's image,
        // which replaces it in the same tile.
        QQuickItem *chair = tile(view, 2);
        // Row 2 has an empty thumbnailUrl. The pointer to its tile is kept on purpose, to find out
        // below whether the same item survives the change of image.
        QVERIFY(view.item(chair, QStringLiteral("placeholderGlyph"))->isVisible());
        // Status 1 is Image.Ready in QML. The image may finish loading after start() has returned,
        // so this polls for up to ten seconds and looks the tile up anew each time.
        QVERIFY(QTest::qWaitFor([&] {
            return view.item(tile(view, 0), QStringLiteral("thumbnailImage"))->property("status").toInt() == 1;
        }, 10000));
        // saveScreenshot reports what it saved, and an empty result counts as a failure. The same
        // check is used for the other screenshots.
        QVERIFY(!view.saveScreenshot(QStringLiteral("online_catalog_grid")).isEmpty());

        controller.setThumbnail(controller.catalogModel(), 2,
                                picture(QStringLiteral("chair"), QSize(200, 260), QColor(90, 120, 150)));
        QTRY_VERIFY(!view.item(chair, QStringLiteral("placeholderGlyph"))->isVisible());
        // Comparing pointers shows that the row's change updated the existing tile. A tile that
        // was destroyed and built again would look the same but fail here.
        QCOMPARE(tile(view, 2), chair);
        verifyNoWarnings(view);
    }

    void clickSelectsAndHoverLights()
    {
        OnlineWorkspaceWindow view;
        OnlineControllerStandIn &controller = view.controller();
        addCatalog(controller, 8);
        QVERIFY2(view.start(), qPrintable(view.error()));

        // Drops the calls made during start-up, such as traces and thumbnail requests, so that the
        // list compared below holds what the click caused and nothing more.
        controller.clearCalls();
        view.click(tile(view, 1));
        // The order is part of the check: the source is set first and the asset selected after it.
        // An id gets its meaning from the source, as remoteResults shows with two different assets
        // that both go by 42.
        QCOMPARE(controller.calls(),
                 (QStringList{QStringLiteral("setOnlineSource(catalog)"),
                              QStringLiteral("selectOnlineAsset(41)")}));
        QVERIFY(tile(view, 1)->property("selected").toBool());
        QVERIFY(!tile(view, 0)->property("selected").toBool());
        QQuickItem *grid = view.item(QStringLiteral("onlineGrid"));
        QCOMPARE(grid->property("currentIndex").toInt(), 1);
        // The click also has to move keyboard focus to the grid, or the keys pressed next would
        // not reach it.
        QVERIFY(grid->hasActiveFocus());
        QCOMPARE(view.item(QStringLiteral("inspectorTitle"))->property("text").toString(),
                 QStringLiteral("Worn Red Brick Wall With Moss"));

        // Hovering another card lights it; the selected one keeps its mark.
        view.hover(tile(view, 3));
        // Waits, as the hover state may change after the simulated move has returned. By then the
        // tile's border colour can be read at once.
        QTRY_VERIFY(tile(view, 3)->property("hovered").toBool());
        // The border is a grouped QML property, so it arrives as an object whose colour is read in
        // a second step. Hovered and selected use different colours, which keeps the two states
        // apart while both are on screen.
        QCOMPARE(tile(view, 3)->property("border").value<QObject *>()->property("color").value<QColor>(),
                 QColor(QStringLiteral("#6D6D6D")));
        QCOMPARE(tile(view, 1)->property("border").value<QObject *>()->property("color").value<QColor>(),
                 QColor(QStringLiteral("#DCDCDC")));
        QVERIFY(view.item(tile(view, 3), QStringLiteral("edgeLines"))->isVisible());
        QVERIFY(!view.item(tile(view, 0), QStringLiteral("edgeLines"))->isVisible());
        QVERIFY(!view.saveScreenshot(QStringLiteral("online_tile_selected_hovered")).isEmpty());

        // A selection made elsewhere moves the mark.
        controller.insert(QStringLiteral("onlineSelectedDetails"),
                          QVariantMap{{QStringLiteral("catalogAssetId"), qint64(44)}});
        // Asset 44 is row 4, since ids start at 40. There is no waiting here: the mark follows the
        // controller's value through bindings, which are updated before insert() returns.
        QVERIFY(tile(view, 4)->property("selected").toBool());
        QVERIFY(!tile(view, 1)->property("selected").toBool());
        verifyNoWarnings(view);
    }

    void remoteResults()
    {
        OnlineWorkspaceWindow view;
        OnlineControllerStandIn &controller = view.controller();
        // A catalog hit among the search results. It reuses the picture name catalog_0 with the
        // same size and colour as addCatalog, so the shared file is right for both.
        controller.appendResultRow({qint64(42), QStringLiteral("Kloppenheim Sunset"),
                                    QStringLiteral("Poly Haven"), QStringLiteral("HDRI"),
                                    picture(QStringLiteral("catalog_0"), QSize(320, 160),
                                            QColor(200, 120, 60)),
                                    QStringLiteral("online"), QString(), QString(), QString()});
        // A remote hit has catalog id 0 and is known by its provider and uid instead. The uid is
        // "42" on purpose, the same digits as the catalog id of the row before.
        controller.appendResultRow({qint64(0), QStringLiteral("Vintage Camera"), QStringLiteral("maker"),
                                    QStringLiteral("3D Model"), QString(), QStringLiteral("remote"),
                                    QStringLiteral("sketchfab"), QStringLiteral("42"),
                                    QStringLiteral("Sketchfab")});
        // Neither a creator nor a source name is given, so the badge has nothing to show but its
        // fallback.
        controller.appendResultRow({qint64(0), QStringLiteral("Robot"), QString(), QStringLiteral("3D Model"),
                                    QString(), QStringLiteral("remote"), QStringLiteral("sketchfab"),
                                    QStringLiteral("uid-robot"), QString()});
        // The results live in a model of their own, and the grid has to be pointed at it. Without
        // this the appended result rows would not be what the grid shows.
        controller.showModel(controller.resultsModel());
        controller.insert(QStringLiteral("onlineSearchText"), QStringLiteral("sun"));
        QVERIFY2(view.start(), qPrintable(view.error()));

        // Catalog hits show creator and type like catalog rows; remote hits
        // their source, or Sketchfab without one.
        QCOMPARE(textOf(tile(view, 0), view, "sourceBadge"), QStringLiteral("Poly Haven"));
        QCOMPARE(textOf(tile(view, 0), view, "typeLabel"), QStringLiteral("HDRI"));
        QCOMPARE(textOf(tile(view, 1), view, "sourceBadge"), QStringLiteral("Sketchfab"));
        QCOMPARE(textOf(tile(view, 2), view, "sourceBadge"), QStringLiteral("Sketchfab"));
        QVERIFY(tile(view, 1)->property("remoteResult").toBool());
        // Both rows go by 42, but each asks through the call for its own kind. One request of each
        // shows that the two ids are not mixed up when thumbnails are fetched.
        QCOMPARE(controller.callCount(QStringLiteral("requestSketchfabThumbnail(42)")), 1);
        QCOMPARE(controller.callCount(QStringLiteral("requestOnlineThumbnail(42)")), 1);

        // A remote tile's uid "42" never marks the catalog asset 42, and
        // back: the source decides.
        controller.clearCalls();
        view.click(tile(view, 1));
        // A remote tile makes this single call, where a catalog tile sets the source and then
        // selects.
        QCOMPARE(controller.calls(), QStringList{QStringLiteral("selectGlobalSketchfabAsset(42)")});
        QVERIFY(tile(view, 1)->property("selected").toBool());
        QVERIFY(!tile(view, 0)->property("selected").toBool());
        QVERIFY(!view.saveScreenshot(QStringLiteral("online_results_remote_selected")).isEmpty());
        // Going back to the catalog asset must also bring the source back to catalog. If it stayed
        // on the remote one, the comparison would use the wrong kind of id and the mark would be
        // on the wrong tile.
        view.click(tile(view, 0));
        QCOMPARE(controller.value(QStringLiteral("onlineSource")).toString(), QStringLiteral("catalog"));
        QVERIFY(tile(view, 0)->property("selected").toBool());
        QVERIFY(!tile(view, 1)->property("selected").toBool());
        verifyNoWarnings(view);
    }

    void paging_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("pages");
        // Paging starts at two characters, and blanks count: "a" has length 1 and does not page,
        // while "a " has length 2 and does. The text is therefore measured untrimmed.
        QTest::newRow("one character") << QStringLiteral("a") << false;
        QTest::newRow("two characters") << QStringLiteral("ab") << true;
        QTest::newRow("two with a blank") << QStringLiteral("a ") << true;
    }

    void paging()
    {
        QFETCH(QString, query);
        QFETCH(bool, pages);
        OnlineWorkspaceWindow view;
        OnlineControllerStandIn &controller = view.controller();
        // Sixty rows are meant to be taller than the grid. The check that end is above zero proves
        // it, since without room to scroll the positions below would mean nothing.
        addCatalog(controller, 60);
        controller.insert(QStringLiteral("onlineSearchText"), query);
        QVERIFY2(view.start(), qPrintable(view.error()));

        QQuickItem *grid = view.item(QStringLiteral("onlineGrid"));
        // The first page does not ask: only a change of position does.
        QCOMPARE(controller.callCount(QStringLiteral("requestNextOnlinePage")), 0);
        // The largest contentY at which the content still fills the grid: with a content height of
        // 3000 and a grid height of 800 it would be 2200.
        const qreal end = grid->property("contentHeight").toReal() - grid->height();
        QVERIFY(end > 0);
        // A move near the top changes the position but is far from the end, so it must not ask for
        // a page.
        grid->setProperty("contentY", 10);
        QCOMPARE(controller.callCount(QStringLiteral("requestNextOnlinePage")), 0);
        // Two changes of position close to the end give two requests, so the grid does not hold
        // back the second one itself. With a query that is too short the same moves give none.
        grid->setProperty("contentY", end - 20);
        grid->setProperty("contentY", end);
        QCOMPARE(controller.callCount(QStringLiteral("requestNextOnlinePage")), pages ? 2 : 0);
    }

    // Keys and Control-wheel steps go to the window's shared handlers.
    void gridHandsKeysAndWheelToTheWindow()
    {
        OnlineWorkspaceWindow view;
        addCatalog(view.controller(), 16);
        QVERIFY2(view.start(), qPrintable(view.error()));
        QQuickItem *grid = view.item(QStringLiteral("onlineGrid"));
        // The click is needed for its focus: the Home key is sent to the window, which passes it
        // to the item that has focus.
        view.click(tile(view, 0));
        QVERIFY(grid->hasActiveFocus());
        QTest::keyClick(view.window(), Qt::Key_Home);
        QCOMPARE(view.window()->property("gridKeyPresses").toInt(), 1);

        // A wheel event carries its position in window and in screen coordinates. The centre of
        // the grid is used so that the event lands on the grid and not on the toolbar or the
        // inspector.
        const QPointF centre = view.windowPoint(grid);
        const QPointF global = view.window()->mapToGlobal(centre);
        struct Step
        {
            QPoint pixel;
            QPoint angle;
            int expected;
        };
        // The expected numbers are running totals, so the order counts. An angle of 120, one notch
        // of a usual wheel, takes the total from 0 to 1. The second event has no angle and just a
        // pixel delta of -8, as touchpads may send, and takes it back to 0.
        for (const Step &step : {Step{{}, {0, 120}, 1}, Step{{0, -8}, {}, 0}}) {
            QWheelEvent event(centre, global, step.pixel, step.angle, Qt::NoButton, Qt::ControlModifier,
                              Qt::NoScrollPhase, false);
            // sendEvent delivers before it returns, so the total can be compared on the next line
            // without waiting.
            QCoreApplication::sendEvent(view.window(), &event);
            QCOMPARE(view.window()->property("wheelSteps").toInt(), step.expected);
        }
        // Without Control the wheel scrolls the grid and sizes nothing.
        QWheelEvent plain(centre, global, {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.window(), &plain);
        QCOMPARE(view.window()->property("wheelSteps").toInt(), 0);
        // The angle of -120 scrolls towards the end, so contentY grows from 0. The scrolling may
        // take some time, hence the wait.
        QTRY_VERIFY(grid->property("contentY").toReal() > 0);
    }

    // --- Toolbar

    void creatorCombo()
    {
        OnlineWorkspaceWindow view;
        OnlineControllerStandIn &controller = view.controller();
        addCatalog(controller, 4);
        // Each creator has a slug, which is handed to the controller, and a name, which is shown.
        // The last name contains markup to test how text from outside is displayed.
        controller.insert(QStringLiteral("onlineCreators"),
                          QVariantList{QVariantMap{{QStringLiteral("slug"), QStringLiteral("polyhaven")},
                                                   {QStringLiteral("name"), QStringLiteral("Poly Haven")}},
                                       QVariantMap{{QStringLiteral("slug"), QStringLiteral("ambientcg")},
                                                   {QStringLiteral("name"), QStringLiteral("ambientCG")}},
                                       QVariantMap{{QStringLiteral("slug"), QStringLiteral("odd")},
                                                   {QStringLiteral("name"), QStringLiteral("<i>Odd</i> Co")}}});
        QVERIFY2(view.start(), qPrintable(view.error()));

        QQuickItem *combo = view.item(QStringLiteral("onlineCreatorCombo"));
        QVERIFY(combo && combo->isVisible());
        // Two fixed entries come first, so creator n of the list is found at index n + 2:
        // ambientCG is creator 1 and stands at index 3.
        QCOMPARE(combo->property("model").toStringList(),
                 (QStringList{QStringLiteral("All creators"), QStringLiteral("Sketchfab"),
                              QStringLiteral("Poly Haven"), QStringLiteral("ambientCG"),
                              QStringLiteral("<i>Odd</i> Co")}));
        QCOMPARE(combo->property("currentIndex").toInt(), 0);

        // Choosing through the pop-up, as a user does.
        controller.clearCalls();
        // Index 3 leads back to creator 1 and sends its slug, index 1 sends the fixed slug
        // sketchfab, and index 0 sends an empty slug, which stands for no restriction.
        for (const auto &[index, call] : {std::pair{1, "setOnlineCreator(sketchfab)"},
                                          std::pair{3, "setOnlineCreator(ambientcg)"},
                                          std::pair{0, "setOnlineCreator()"}}) {
            // Emits the combo's signal directly, which runs its handler at once but does not move
            // currentIndex, as a choice made by hand would.
            QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, index));
            QCOMPARE(controller.calls().constLast(), QString::fromLatin1(call));
        }
        view.click(combo);
        QObject *popup = combo->property("popup").value<QObject *>();
        QTRY_VERIFY(popup->property("visible").toBool());
        // A name from the network is shown as it is written.
        QQuickItem *odd = nullptr;
        // The entries are built when the pop-up opens, so the assignment sits inside the waiting
        // check and is repeated until the entry is found. Entry 4 is creator 2, the one with
        // markup in its name.
        QTRY_VERIFY((odd = view.item(popup, QStringLiteral("onlineCreatorEntry_4"))));
        QQuickItem *oddText = odd->property("contentItem").value<QQuickItem *>();
        // With automatic or rich text the tags would be interpreted and the name shown in italics.
        // The format is checked as well as the text, because the text property holds the same
        // string either way.
        QCOMPARE(oddText->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(oddText->property("text").toString(), QStringLiteral("<i>Odd</i> Co"));
        QVERIFY(!view.saveScreenshot(QStringLiteral("online_creator_combo_open")).isEmpty());
        // Closes the pop-up before the list of creators is replaced beneath it.
        QTest::keyClick(view.window(), Qt::Key_Escape);

        // A new creator list keeps "All creators" first.
        controller.insert(QStringLiteral("onlineCreators"),
                          QVariantList{QVariantMap{{QStringLiteral("slug"), QStringLiteral("x")},
                                                   {QStringLiteral("name"), QStringLiteral("Xeno")}}});
        QTRY_COMPARE(combo->property("model").toStringList(),
                     (QStringList{QStringLiteral("All creators"), QStringLiteral("Sketchfab"),
                                  QStringLiteral("Xeno")}));
        verifyNoWarnings(view);
    }

    void sketchfabAccount_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("call");
        QTest::newRow("not connected") << false << QString() << QStringLiteral("Connect Sketchfab")
                                       << QStringLiteral("connectSketchfab()");
        QTest::newRow("connected") << true << QStringLiteral("alice") << QStringLiteral("Disconnect alice")
                                   << QStringLiteral("disconnectSketchfab()");
        // The account can be connected without a known user name. The button then names the
        // service, so that its text does not end after "Disconnect".
        QTest::newRow("connected, no name") << true << QString() << QStringLiteral("Disconnect Sketchfab")
                                            << QStringLiteral("disconnectSketchfab()");
    }

    void sketchfabAccount()
    {
        QFETCH(bool, connected);
        QFETCH(QString, user);
        QFETCH(QString, shown);
        QFETCH(QString, call);
        OnlineWorkspaceWindow view;
        OnlineControllerStandIn &controller = view.controller();
        // With this source the toolbar shows the account button in place of the creator combo.
        // Source and account are set before start(), so the toolbar opens in the tested state.
        controller.insert(QStringLiteral("onlineSource"), QStringLiteral("sketchfab"));
        controller.insert(QStringLiteral("sketchfabConnected"), connected);
        controller.insert(QStringLiteral("sketchfabConnectedUser"), user);
        QVERIFY2(view.start(), qPrintable(view.error()));

        QVERIFY(!view.item(QStringLiteral("onlineCreatorCombo"))->isVisible());
        QQuickItem *connect = view.item(QStringLiteral("connectSketchfabButton"));
        QQuickItem *disconnect = view.item(QStringLiteral("disconnectSketchfabButton"));
        // The two buttons exclude each other, and both are checked so that neither showing both
        // nor showing none can pass.
        QCOMPARE(connect->isVisible(), !connected);
        QCOMPARE(disconnect->isVisible(), connected);
        QQuickItem *shownButton = connected ? disconnect : connect;
        QCOMPARE(shownButton->property("text").toString(), shown);
        controller.clearCalls();
        view.click(shownButton);
        QCOMPARE(controller.calls(), QStringList{call});
        // The row's name becomes part of the file name: "connected, no name" first turns into
        // "connected,_no_name" and then, without the comma, into "connected_no_name". Each row
        // thus keeps its own picture.
        QVERIFY(!view.saveScreenshot(QStringLiteral("online_toolbar_sketchfab_")
                                     + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_')
                                           .remove(u','))
                     .isEmpty());
    }

    void typeChips()
    {
        OnlineWorkspaceWindow view;
        OnlineControllerStandIn &controller = view.controller();
        addCatalog(controller, 4);
        QVERIFY2(view.start(), qPrintable(view.error()));

        // A chip's object name ends in its filter value. The exception is "all", whose filter
        // value is the empty string.
        auto chip = [&view](const char *value) {
            return view.item(QStringLiteral("onlineTypeChip_") + QString::fromLatin1(value));
        };
        QVERIFY(chip("all")->property("active").toBool());
        view.click(chip("mesh"));
        QCOMPARE(controller.value(QStringLiteral("searchTypeFilter")).toString(), QStringLiteral("mesh"));
        // The second click on the active chip must leave the filter as it is. The chips work like
        // radio buttons, and the way back to no filter is the "all" chip.
        view.click(chip("mesh"));
        QCOMPARE(controller.value(QStringLiteral("searchTypeFilter")).toString(), QStringLiteral("mesh"));
        QVERIFY(chip("mesh")->property("active").toBool());
        QVERIFY(!chip("all")->property("active").toBool());
        QVERIFY(!view.saveScreenshot(QStringLiteral("online_type_chip_meshes")).isEmpty());
        view.click(chip("all"));
        QCOMPARE(controller.value(QStringLiteral("searchTypeFilter")).toString(), QString());
        view.click(chip("hdri"));
        QCOMPARE(controller.value(QStringLiteral("searchTypeFilter")).toString(), QStringLiteral("hdri"));
        verifyNoWarnings(view);
    }

    // --- Inspector

    void inspectorWithoutSelection()
    {
        OnlineWorkspaceWindow view;
        QVERIFY2(view.start(), qPrintable(view.error()));
        // The lookups below are limited to this module, so an item of the same name elsewhere in
        // the window cannot satisfy them.
        QQuickItem *module = view.item(view.object(QStringLiteral("onlineInspectorLoader")),
                                       QStringLiteral("previewModule"));
        QVERIFY(module);
        QCOMPARE(view.item(QStringLiteral("inspectorTitle"))->property("text").toString(),
                 QStringLiteral("Select an asset"));
        QVERIFY(view.item(module, QStringLiteral("onlinePreviewPlaceholder"))->isVisible());
        // The licence line stays visible without a selection and shows its fallback text, unlike
        // the labels in the list below, which are hidden when they have nothing to say.
        QCOMPARE(textOf(module, view, "onlineLicenseLabel"), QStringLiteral("License: See original source"));
        for (const char *hidden : {"onlineCreatorLabel", "onlineNoteLabel", "onlineLoadingLabel",
                                   "onlineUnavailableLabel", "onlineTypeLabel", "onlineTagsLabel",
                                   "onlineDescriptionLabel", "onlineResolutionChoice",
                                   "onlineFormatChoice", "onlinePackageLabel"})
            QVERIFY2(!view.item(module, QString::fromLatin1(hidden))->isVisible(), hidden);
        QVERIFY(!view.saveScreenshot(QStringLiteral("online_inspector_empty")).isEmpty());
        verifyNoWarnings(view);
    }

    void inspectorCatalogChoices()
    {
        OnlineWorkspaceWindow view;
        OnlineControllerStandIn &controller = view.controller();
        addCatalog(controller, 8);
        // Asset 41 is row 1 of the catalog. The preview reuses the picture name catalog_1, so size
        // and colour repeat those of addCatalog.
        QVariantMap details = catalogDetails(41);
        details.insert(QStringLiteral("thumbnailUrl"),
                       picture(QStringLiteral("catalog_1"), QSize(256, 256), QColor(150, 60, 50)));
        controller.insert(QStringLiteral("onlineSelectedDetails"), details);
        // A source can support direct downloads while this asset has none to offer, so the two
        // values are separate. Both are true here, which lets the choices appear.
        controller.insert(QStringLiteral("onlineNativeDownloadSupported"), true);
        controller.insert(QStringLiteral("onlineNativeDownloadAvailable"), true);
        controller.insert(QStringLiteral("onlineDownloadResolutions"),
                          choices({"1K", "1k", "2K", "2k", "4K", "4k", "8K", "8k"}));
        // The current choice is stored as a value, not as an index. "2k" is the second entry, so
        // the combo has to find index 1 and show the label 2K.
        controller.insert(QStringLiteral("onlineDownloadResolution"), QStringLiteral("2k"));
        controller.insert(QStringLiteral("onlineDownloadFormats"), choices({"JPG", "jpg", "PNG", "png"}));
        controller.insert(QStringLiteral("onlineDownloadFormat"), QStringLiteral("png"));
        controller.insert(QStringLiteral("onlineDownloadSizeLabel"), QStringLiteral("2K PNG · 48.2 MB"));
        setFooter(controller, QStringLiteral("download"), QStringLiteral("Download"), true, true);
        QVERIFY2(view.start(), qPrintable(view.error()));

        QQuickItem *module = view.item(view.object(QStringLiteral("onlineInspectorLoader")),
                                       QStringLiteral("previewModule"));
        QCOMPARE(textOf(module, view, "onlineCreatorLabel"), QStringLiteral("Creator: ambientCG"));
        QCOMPARE(textOf(module, view, "onlineNoteLabel"),
                 QStringLiteral("Note: Free PBR materials, HDRIs and models under CC0."));
        QCOMPARE(textOf(module, view, "onlineTypeLabel"), QStringLiteral("Type: PBR Material"));
        QCOMPARE(textOf(module, view, "onlineLicenseLabel"), QStringLiteral("License: CC0 1.0"));
        QCOMPARE(textOf(module, view, "onlineTagsLabel"), QStringLiteral("Tags: brick, wall, moss"));
        // The description contains <b> tags, and the plain format makes them appear as written
        // instead of turning the word bold.
        QQuickItem *description = view.item(module, QStringLiteral("onlineDescriptionLabel"));
        QCOMPARE(description->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(textOf(module, view, "onlinePackageLabel"),
                 QStringLiteral("Selected package: 2K PNG · 48.2 MB"));
        QVERIFY(!view.item(module, QStringLiteral("onlineLoadingLabel"))->isVisible());
        QVERIFY(!view.item(module, QStringLiteral("onlineUnavailableLabel"))->isVisible());

        QQuickItem *resolution = view.item(module, QStringLiteral("onlineResolutionCombo"));
        QQuickItem *format = view.item(module, QStringLiteral("onlineFormatCombo"));
        QVERIFY(resolution->isVisible() && format->isVisible());
        QCOMPARE(resolution->property("currentIndex").toInt(), 1);
        QCOMPARE(resolution->property("displayText").toString(), QStringLiteral("2K"));
        QCOMPARE(format->property("currentIndex").toInt(), 1);
        // Waits for status 1, Image.Ready, so that the screenshot below shows the picture and not
        // a half-loaded preview.
        QVERIFY(QTest::qWaitFor([&] {
            return view.item(module, QStringLiteral("onlinePreviewImage"))->property("status").toInt() == 1;
        }, 10000));
        QCOMPARE(view.item(QStringLiteral("primaryActionButton"))->property("text").toString(),
                 QStringLiteral("Download"));
        QVERIFY(!view.saveScreenshot(QStringLiteral("online_inspector_catalog_choices")).isEmpty());

        // A pick writes the entry's value; the controller's answer moves the
        // shown entry.
        controller.clearCalls();
        // Index 2 stands for the value "4k". The signal alone does not move the combo, so the new
        // index checked below comes from the value the controller now holds.
        QMetaObject::invokeMethod(resolution, "activated", Q_ARG(int, 2));
        QCOMPARE(controller.calls(), QStringList{QStringLiteral("setOnlineDownloadResolution(4k)")});
        QCOMPARE(resolution->property("currentIndex").toInt(), 2);
        // The same path without a pick: a value changed by the controller alone moves the combo,
        // here to "8k" at index 3.
        controller.insert(QStringLiteral("onlineDownloadResolution"), QStringLiteral("8k"));
        QCOMPARE(resolution->property("currentIndex").toInt(), 3);
        QMetaObject::invokeMethod(format, "activated", Q_ARG(int, 0));
        QCOMPARE(controller.calls().constLast(), QStringLiteral("setOnlineDownloadFormat(jpg)"));
        QCOMPARE(format->property("currentIndex").toInt(), 0);

        // A list without the current choice shows nothing and calls nothing.
        controller.clearCalls();
        // The controller still holds "8k", which the new list lacks, so the index becomes -1. It
        // matters that no call follows: a combo that wrote back its index after a change of list
        // would overwrite the user's choice.
        controller.insert(QStringLiteral("onlineDownloadResolutions"), choices({"16K", "16k"}));
        QCOMPARE(resolution->property("currentIndex").toInt(), -1);
        // One format: no choice to offer.
        controller.insert(QStringLiteral("onlineDownloadFormats"), choices({"EXR", "exr"}));
        QVERIFY(!view.item(module, QStringLiteral("onlineFormatChoice"))->isVisible());
        QCOMPARE(controller.calls(), QStringList());

        // The resolution list also has a single entry by now, but this combo stays visible and can
        // still be opened. The rule that hides a lone entry is thus seen for the format and not
        // for the resolution.
        view.click(resolution);
        QTRY_VERIFY(resolution->property("popup").value<QObject *>()->property("visible").toBool());
        QVERIFY(!view.saveScreenshot(QStringLiteral("online_inspector_resolution_open")).isEmpty());
        QTest::keyClick(view.window(), Qt::Key_Escape);
        verifyNoWarnings(view);
    }

    void inspectorDownloadOptionStates_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("sizeLabel");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        // The rows below pick from this list by index: 0 is loading, 1 unavailable, 2 the
        // resolution choice and 3 the package line. Each row divides all four between shown and
        // hidden, so none goes unchecked.
        const QStringList all{QStringLiteral("onlineLoadingLabel"), QStringLiteral("onlineUnavailableLabel"),
                              QStringLiteral("onlineResolutionChoice"), QStringLiteral("onlinePackageLabel")};
        QTest::newRow("loading") << QStringLiteral("catalog") << true << true << false << QString()
                                 << QStringList{all[0]} << QStringList{all[1], all[2], all[3]};
        // Differs from the loading row in one flag. "Unavailable" may be said just when loading
        // has ended without a package; before that it would be too early.
        QTest::newRow("unavailable") << QStringLiteral("catalog") << true << false << false << QString()
                                     << QStringList{all[1]} << QStringList{all[0], all[2], all[3]};
        // Without support for direct downloads all four stay hidden, even though nothing is
        // available: an asset meant for the website is not reported as unavailable.
        QTest::newRow("website only") << QStringLiteral("catalog") << false << false << false << QString()
                                      << QStringList{} << all;
        // A package can be available without a choice of resolution. The line with the size label
        // is then shown by itself.
        QTest::newRow("sketchfab model") << QStringLiteral("sketchfab") << true << false << true << QStringLiteral("glTF archive")
                                         << QStringList{all[3]} << QStringList{all[0], all[1], all[2]};
    }

    void inspectorDownloadOptionStates()
    {
        QFETCH(QString, source);
        QFETCH(bool, supported);
        QFETCH(bool, loading);
        QFETCH(bool, available);
        QFETCH(QString, sizeLabel);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        OnlineWorkspaceWindow view;
        OnlineControllerStandIn &controller = view.controller();
        // The flags are set before start(), so this tests the state in which the inspector opens,
        // not a change from one state to the next.
        controller.insert(QStringLiteral("onlineSource"), source);
        controller.insert(QStringLiteral("onlineSelectedDetails"), catalogDetails(41));
        controller.insert(QStringLiteral("onlineNativeDownloadSupported"), supported);
        controller.insert(QStringLiteral("onlineDownloadLoading"), loading);
        controller.insert(QStringLiteral("onlineNativeDownloadAvailable"), available);
        controller.insert(QStringLiteral("onlineDownloadSizeLabel"), sizeLabel);
        QVERIFY2(view.start(), qPrintable(view.error()));

        QQuickItem *module = view.item(view.object(QStringLiteral("onlineInspectorLoader")),
                                       QStringLiteral("previewModule"));
        // The name is passed as the message, so a failure tells which label was wrong and not just
        // that one of them was.
        for (const QString &name : shown)
            QVERIFY2(view.item(module, name)->isVisible(), qPrintable(name));
        for (const QString &name : hidden)
            QVERIFY2(!view.item(module, name)->isVisible(), qPrintable(name));
        // With an empty size label the package line is hidden, and its text is left out of the
        // comparison.
        if (!sizeLabel.isEmpty())
            QCOMPARE(textOf(module, view, "onlinePackageLabel"),
                     QStringLiteral("Selected package: ") + sizeLabel);
    }

    // The action bar follows the controller's footer through a download.
    void footerStates_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("downloadVisible");
        QTest::addColumn<QString>("shot");
        QTest::newRow("download") << QStringLiteral("download") << QStringLiteral("Download") << true << true << QStringLiteral("online_footer_download");
        // While a download runs, the button stays in place but is disabled, and its label carries
        // the progress. The kind is "none", as there is nothing to start at that moment.
        QTest::newRow("downloading") << QStringLiteral("none") << QStringLiteral("Downloading 42%") << false << true
                                     << QStringLiteral("online_footer_downloading");
        QTest::newRow("downloaded") << QStringLiteral("open-download") << QStringLiteral("Downloaded") << true << true
                                    << QStringLiteral("online_footer_downloaded");
        // Here the primary button is not shown at all, and the website button is what remains of
        // the action bar.
        QTest::newRow("website only") << QStringLiteral("open-website") << QStringLiteral("Open in Website") << true << false
                                      << QStringLiteral("online_footer_website_only");
    }

    void footerStates()
    {
        QFETCH(QString, kind);
        QFETCH(QString, label);
        QFETCH(bool, enabled);
        QFETCH(bool, downloadVisible);
        QFETCH(QString, shot);
        OnlineWorkspaceWindow view;
        OnlineControllerStandIn &controller = view.controller();
        addCatalog(controller, 8);
        QVERIFY2(view.start(), qPrintable(view.error()));
        // Selecting first gives the action bar an asset to act on. What follows is inserted into a
        // running window, so the bar has to change in place.
        view.click(tile(view, 1));
        controller.insert(QStringLiteral("onlineNativeDownloadSupported"), true);
        controller.insert(QStringLiteral("onlineNativeDownloadAvailable"), true);
        controller.insert(QStringLiteral("onlineDownloadResolutions"), choices({"1K", "1k", "2K", "2k"}));
        controller.insert(QStringLiteral("onlineDownloadResolution"), QStringLiteral("1k"));
        controller.insert(QStringLiteral("onlineDownloadSizeLabel"), QStringLiteral("1K JPG · 12.0 MB"));
        setFooter(controller, kind, label, enabled, downloadVisible);

        QQuickItem *primary = view.item(QStringLiteral("primaryActionButton"));
        QCOMPARE(view.item(QStringLiteral("primaryGroup"))->isVisible(), downloadVisible);
        // This button offers the website in all four states, whether or not a download is
        // possible.
        QCOMPARE(view.item(QStringLiteral("folderButton"))->property("text").toString(),
                 QStringLiteral("Open in Website"));
        // Text and state of the primary button are compared when its group is visible; in the
        // website row the group is hidden and they do not matter.
        if (downloadVisible) {
            QCOMPARE(primary->property("text").toString(), label);
            QCOMPARE(primary->isEnabled(), enabled);
        }
        QVERIFY(!view.saveScreenshot(shot).isEmpty());
        // A disabled button would make no call, so the click is limited to the rows "download" and
        // "downloaded". Both lead to the same call without arguments: the view does not pass on
        // the kind, and deciding what to do is left to the controller.
        if (downloadVisible && enabled) {
            controller.clearCalls();
            view.click(primary);
            QCOMPARE(controller.calls(), QStringList{QStringLiteral("executeInspectorPrimaryAction()")});
        }
        verifyNoWarnings(view);
    }

    // --- Lifecycle

    void leavingAndReturning()
    {
        OnlineWorkspaceWindow view;
        OnlineControllerStandIn &controller = view.controller();
        addCatalog(controller, 8);
        controller.insert(QStringLiteral("onlineCreators"),
                          QVariantList{QVariantMap{{QStringLiteral("slug"), QStringLiteral("polyhaven")},
                                                   {QStringLiteral("name"), QStringLiteral("Poly Haven")}}});
        QVERIFY2(view.start(), qPrintable(view.error()));
        QQuickItem *combo = view.item(QStringLiteral("onlineCreatorCombo"));
        // Index 2 is the first listed creator, after the two fixed entries.
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 2));
        // Emitting the signal does not move the combo, so the index is set by hand. Otherwise it
        // would still be 0, and the check for 0 after the return would prove nothing.
        combo->setProperty("currentIndex", 2);
        view.click(tile(view, 1));

        controller.insert(QStringLiteral("currentWorkspace"), QStringLiteral("library"));
        // The online views are destroyed when the workspace is left, possibly a little later,
        // hence the wait. Pointers taken before, such as combo, must not be used from here on; the
        // checks below look the items up again.
        QTRY_VERIFY(!view.item(QStringLiteral("onlineGrid")));
        QVERIFY(!view.window()->property("onlineGridItem").value<QQuickItem *>());
        QVERIFY(!view.item(QStringLiteral("onlineInspector")));

        // Forgets the requests of the first visit, so the single request counted below can come
        // from the rebuilt tile alone.
        controller.clearCalls();
        controller.insert(QStringLiteral("currentWorkspace"), QStringLiteral("online"));
        QTRY_VERIFY(view.item(QStringLiteral("onlineGrid")));
        QTRY_VERIFY(tile(view, 1));
        // State held by the views is lost with them: the combo starts again at "All creators".
        // State held by the controller lasts, so the selected tile and the inspector title are
        // back without another click.
        QCOMPARE(view.item(QStringLiteral("onlineCreatorCombo"))->property("currentIndex").toInt(), 0);
        QVERIFY(controller.callCount(QStringLiteral("requestOnlineThumbnail(40)")) == 1);
        QVERIFY(tile(view, 1)->property("selected").toBool());
        QCOMPARE(view.item(QStringLiteral("inspectorTitle"))->property("text").toString(),
                 QStringLiteral("Worn Red Brick Wall With Moss"));
        verifyNoWarnings(view);
    }

    // --- The main window on the real controller

    void realMainWindow()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        // The online views are not built before the workspace is first entered, so the main window
        // starts without them.
        QVERIFY(!fixture.item(QStringLiteral("onlineGrid")));
        fixture.controller().setCurrentWorkspace(QStringLiteral("online"));
        QTRY_VERIFY(fixture.item(QStringLiteral("onlineGrid")));
        QVERIFY(fixture.item(QStringLiteral("onlineGrid"))->isVisible());
        QVERIFY(fixture.item(QStringLiteral("onlineInspector")));
        // The local browser is hidden but still exists, unlike the online grid, which is removed
        // on leaving. That is why this checks visibility and the online check looks for a missing
        // item.
        QVERIFY(!fixture.item(QStringLiteral("localBrowserArea"))->isVisible());
        QCOMPARE(fixture.item(QStringLiteral("titleLabel"))->property("text").toString(),
                 QStringLiteral("Online assets"));
        QVERIFY(fixture.windowProperty("onlineGridItem").value<QQuickItem *>());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("online_workspace_main_window")).isEmpty());

        // Going back must remove the grid and also clear the window's reference to it, or code
        // using that property would be left with an item that is gone.
        fixture.controller().setCurrentWorkspace(QStringLiteral("library"));
        QTRY_VERIFY(!fixture.item(QStringLiteral("onlineGrid")));
        QVERIFY(!fixture.windowProperty("onlineGridItem").value<QQuickItem *>());
        QVERIFY(fixture.item(QStringLiteral("localBrowserArea"))->isVisible());
    }
};

// The class has Q_OBJECT inside a .cpp file, so the code moc generates is included after it, where
// the full class is known. Without that include its meta-object would be missing at link time.
KOLVEX_MAIN_WINDOW_TEST_MAIN(TestOnlineWorkspace)
#include "tst_onlineworkspace.moc"
