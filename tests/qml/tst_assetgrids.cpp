#include "MainWindowFixture.h"

#include "app/AppController.h"
#include "library/AssetSummary.h"
#include "library/LibraryFile.h"
#include "library/SetAsideRecord.h"
#include "online/OnlineCatalogAsset.h"
#include "search/AssetListModel.h"
#include "search/UnifiedSearchModel.h"
#include "search/UnifiedSearchRemoteResult.h"
#include "tests/library/support/PermissionsApplyToRoot.h"
#include "tests/library/support/TestLibraryFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSemaphore>
#include <QWheelEvent>
#include <QtMath>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>

#include <sqlite3.h>

// The asset grids of the main window: the local grid with its tiles, star,
// badges, image choice and failure memory, the type chips, card resizing by
// Ctrl+wheel, the empty and scanning panels, keyboard handling, and the
// unified search results with their no-results panel. Driven on the real
// controller over a generated library whose meshes render real thumbnails.
class TestAssetGrids : public QObject
{
    Q_OBJECT

private:
    // Holds the controller's workers of one kind at their start until released.
    struct Hold
    {
        explicit Hold(QString kind) : kind(std::move(kind)) {}
        ~Hold() { permits.release(100); }
        std::function<void(const QString &)> gate()
        {
            return [this](const QString &started) {
                if (started != kind)
                    return;
                ++arrived;
                permits.tryAcquire(1, 30000); // bounded: a failing test cannot hang
            };
        }
        void release() { permits.release(); }
        QString kind;
        QSemaphore permits;
        std::atomic<int> arrived{0};
    };

    // --- The generated library (added to the fixture's Crate, Brick and lamp)

    static bool writeBytes(const QString &path, const QByteArray &bytes)
    {
        return TestLibraryFiles::writeBytes(path, bytes);
    }

    // A torus (ring radius `major`, tube radius `minor`) as OBJ text, so the
    // thumbnails show something rounder than a cube.
    static QByteArray torusObj(double major, double minor)
    {
        return TestLibraryFiles::torusMesh("torus", major, minor, 24, 12);
    }

    static QByteArray noiseBytes(int size)
    {
        QByteArray bytes(size, '\0');
        quint32 state = 2463534242u;
        for (char &byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = char(state & 0xff);
        }
        return bytes;
    }

    static bool writePicture(const QString &path, const QColor &colour, const QSize &size = {96, 96})
    {
        return TestLibraryFiles::writePicture(path, colour, size);
    }

    // Seven assets beside the fixture's three: ten tiles in all.
    static bool writeExtraLibrary(const QString &root)
    {
        return writeBytes(root + "/Chair/chair.obj", torusObj(1.0, 0.35))
               && writePicture(root + "/Chair/chair_preview.png", QColor(70, 140, 200))
               && writeBytes(root + "/Table/table.obj", torusObj(1.0, 0.5))
               && writePicture(root + "/Table/table.png", QColor(200, 180, 60))
               && writeBytes(root + "/Stool/stool.obj", torusObj(1.0, 0.2))
               && writePicture(root + "/Stool/material_1.png", QColor(90, 180, 90))
               && writeBytes(root + "/Kit/kit_LOD0.zip", noiseBytes(14 * 1024))
               && writeBytes(root + "/Kit/kit_LOD1.zip", noiseBytes(15 * 1024))
               && writeBytes(root + "/Kit/kit_LOD2.zip", noiseBytes(16 * 1024))
               && writePicture(root + "/Wall/wall_albedo.png", QColor(180, 170, 160))
               && writePicture(root + "/Wall/wall_normal.png", QColor(128, 128, 255))
               && writePicture(root + "/Wall/wall_roughness.png", QColor(100, 100, 100))
               && writePicture(root + "/Wall/wall_height.png", QColor(60, 60, 60))
               && writeBytes(root + "/Wall/wall.zip", noiseBytes(13 * 1024))
               && writeBytes(root + "/Barrel/barrel.obj", torusObj(0.8, 0.6))
               && writePicture(root + "/Barrel/barrel_albedo.png", QColor(140, 80, 40))
               && writePicture(root + "/Barrel/barrel_normal.png", QColor(128, 128, 255))
               && writePicture(root + "/Barrel/barrel_roughness.png", QColor(120, 120, 120))
               && writePicture(root + "/Barrel/barrel_metallic.png", QColor(30, 30, 30))
               && writeBytes(root + "/HDRIs/sky.hdr", "#?RADIANCE\n" + noiseBytes(20 * 1024));
    }

    // Starts the window on the generated library and waits until every mesh
    // thumbnail has been rendered (or has failed) so no update lands mid-test.
    static bool startOnLibrary(MainWindowFixture &fixture)
    {
        if (!writeExtraLibrary(fixture.libraryPath())) {
            qWarning("Cannot write the extra test library");
            return false;
        }
        if (!fixture.start()) {
            qWarning("%s", qPrintable(fixture.error()));
            return false;
        }
        AppController &controller = fixture.controller();
        // The card width is a stored setting shared by the tests of this process.
        controller.setGridCardWidth(188);
        return QTest::qWaitFor([&controller] { return controller.thumbnailWorkIdle()
                                                      && !controller.thumbnailCatchUpTimerActive()
                                                      && !controller.thumbnailCatchUpPreparing(); },
                               60000)
               && fixture.waitForFrame();
    }

    // --- Reaching the view

    static AssetListModel *assetsModel(MainWindowFixture &fixture)
    {
        return static_cast<AssetListModel *>(fixture.controller().assetsModel());
    }

    static QQuickItem *tileAt(QQuickItem *view, int index)
    {
        QQuickItem *tile = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, tile),
                                  Q_ARG(int, index));
        return tile;
    }

    // The tile at `index`, scrolled into view first.
    static QQuickItem *shownTileAt(QQuickItem *view, int index)
    {
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, index),
                                  Q_ARG(int, 2 /* GridView.Contain */));
        return tileAt(view, index);
    }

    static int count(QQuickItem *view) { return view ? view->property("count").toInt() : -1; }

    static QStringList visibleBadges(MainWindowFixture &fixture, QQuickItem *tile)
    {
        QStringList texts;
        QQuickItem *badge = fixture.item(tile, QStringLiteral("countBadge"));
        QQuickItem *row = fixture.item(tile, QStringLiteral("countBadges"));
        if (!badge || !row || !badge->isVisible())
            return texts;
        for (QQuickItem *child : row->childItems()) {
            if (child->isVisible() && !child->property("text").toString().isEmpty())
                texts << child->property("text").toString();
        }
        return texts;
    }

    static bool hasControllerMethod(AppController &controller, const char *name)
    {
        const QMetaObject *meta = controller.metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).name() == name)
                return true;
        }
        return false;
    }

    // Selection may not be in the controller yet: false when it is not.
    static bool selectAsset(MainWindowFixture &fixture, qint64 assetId)
    {
        return hasControllerMethod(fixture.controller(), "selectAsset")
               && QMetaObject::invokeMethod(&fixture.controller(), "selectAsset", Q_ARG(qint64, assetId));
    }

    static void sendWheel(MainWindowFixture &fixture, QQuickItem *over, QPoint angleDelta,
                          Qt::KeyboardModifiers modifiers, QPoint pixelDelta = {})
    {
        const QPointF local = fixture.windowPoint(over);
        const QPointF global = fixture.window()->mapToGlobal(local.toPoint());
        // Posted like a real event: the window may look at it after delivery.
        auto *event = new QWheelEvent(local, global, pixelDelta, angleDelta, Qt::NoButton, modifiers,
                                      Qt::NoScrollPhase, false);
        // Apart in time as a hand turns a wheel: views derive their scroll
        // speed from the times.
        static ulong timestamp = 1000;
        timestamp += 150;
        event->setTimestamp(timestamp);
        QCoreApplication::postEvent(fixture.window(), event);
        QCoreApplication::sendPostedEvents(fixture.window());
    }

    static int cardWidth(MainWindowFixture &fixture)
    {
        return fixture.controller().property("gridCardWidth").toInt();
    }

private slots:
    void initTestCase()
    {
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // Badges, type line and image choice of each kind of asset, with its
    // real generated thumbnail and again after that thumbnail is dropped.
    void libraryTiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("badges");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("withThumbnail");    // "preview", "generated" or "none"
        QTest::addColumn<QString>("withoutThumbnail"); // the same after it is dropped

        // An explicit preview named by a preview word wins over the render.
        QTest::newRow("explicit preview") << "chair" << QStringList{"1M"} << "Mesh" << "preview"
                                          << "preview";
        // Pictures found by folder name or as "material N" are weaker than it.
        QTest::newRow("folder-name preview") << "table" << QStringList{"1M"} << "Mesh"
                                             << "generated" << "preview";
        QTest::newRow("material-number preview") << "stool" << QStringList{"1M"} << "Mesh"
                                                 << "generated" << "preview";
        QTest::newRow("base colour fallback") << "barrel" << QStringList{"1M", "4T"} << "Mesh"
                                              << "generated" << "preview";
        QTest::newRow("mesh without a picture") << "lamp" << QStringList{"1M"} << "Mesh"
                                                << "generated" << "none";
        // Named as the type chips and search results name them.
        QTest::newRow("HDRI, counts 0/0/0") << "sky" << QStringList{} << "HDRI" << "none" << "none";
        QTest::newRow("counts 0/0/3") << "kit" << QStringList{"3Z"} << "Archive" << "none" << "none";
        QTest::newRow("texture set, counts 0/4/1") << "wall" << QStringList{"4T", "1Z"} << "Material" << "preview"
                                      << "preview";
    }

    void libraryTiles()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, badges);
        QFETCH(QString, type);
        QFETCH(QString, withThumbnail);
        QFETCH(QString, withoutThumbnail);

        MainWindowFixture fixture;
        QVERIFY(startOnLibrary(fixture));
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QVERIFY(grid);
        QCOMPARE(count(grid), 10);
        QQuickItem *tile = MainWindowFixture::tileNamed(grid, name);
        QVERIFY2(tile, qPrintable(name));

        QCOMPARE(visibleBadges(fixture, tile), badges);
        QCOMPARE(fixture.item(tile, QStringLiteral("typeLabel"))->property("text").toString(),
                 QString::fromUtf8("\u25C7  ") + type);
        QCOMPARE(tile->property("semanticType").toString(), type);

        auto shown = [tile] {
            const QString url = tile->property("cardPreviewUrl").toUrl().toString();
            if (url.isEmpty())
                return QStringLiteral("none");
            if (url == tile->property("previewUrl").toUrl().toString())
                return QStringLiteral("preview");
            if (url == tile->property("generatedThumbnailUrl").toUrl().toString())
                return QStringLiteral("generated");
            return QStringLiteral("other: ") + url;
        };
        const qint64 assetId = tile->property("keyboardAssetId").toLongLong();
        if (withThumbnail == QStringLiteral("generated"))
            QTRY_VERIFY(!tile->property("generatedThumbnailUrl").toUrl().isEmpty());
        QCOMPARE(shown(), withThumbnail);
        QQuickItem *placeholder = fixture.item(tile, QStringLiteral("placeholderGlyph"));
        QCOMPARE(placeholder->isVisible(), withThumbnail == QStringLiteral("none"));
        if (withThumbnail != QStringLiteral("none")) {
            QQuickItem *image = fixture.item(tile, QStringLiteral("thumbnailImage"));
            QTRY_COMPARE(image->property("status").toInt(), 1 /* Image.Ready */);
        }

        // The search results show the same picture for the asset.
        AppController &controller = fixture.controller();
        controller.setProperty("localSearchOnly", true);
        controller.setSearchText(name);
        QQuickItem *unified = nullptr;
        QTRY_VERIFY((unified = qobject_cast<QQuickItem *>(
                         fixture.windowProperty("unifiedGridItem").value<QObject *>())) != nullptr);
        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = MainWindowFixture::tileNamed(unified, name)) != nullptr);
        QCOMPARE(card->property("imageUrl").toString(), tile->property("cardPreviewUrl").toUrl().toString());
        // And name its type as the grid does.
        QCOMPARE(fixture.item(card, QStringLiteral("typeLabel"))->property("text").toString(), type);
        controller.setSearchText(QString());
        QTRY_VERIFY(!fixture.windowProperty("unifiedGridItem").value<QObject *>());

        // The inspector counts what the badges count, in words, and names an
        // HDRI instead of counting nothing.
        QStringList overview;
        QStringList archives;
        for (const QString &badge : badges) {
            const int number = badge.chopped(1).toInt();
            const QChar kind = badge.back();
            const QString word = kind == QLatin1Char('M') ? (number == 1 ? "mesh" : "meshes")
                                 : kind == QLatin1Char('T') ? (number == 1 ? "texture" : "textures")
                                                            : (number == 1 ? "archive" : "archives");
            (kind == QLatin1Char('Z') ? archives : overview)
                .append(QStringLiteral("%1 %2").arg(number).arg(word));
        }
        if (type == QStringLiteral("HDRI"))
            overview.append(QStringLiteral("HDRI"));
        overview += archives;
        controller.selectAsset(assetId);
        QTRY_COMPARE(controller.selectedAssetId(), assetId);
        QStringList shownCounts;
        for (const char *label : {"meshCountLabel", "textureCountLabel", "hdriLabel", "archiveCountLabel"}) {
            QQuickItem *item = fixture.item(QLatin1String(label));
            if (item && item->isVisible())
                shownCounts.append(item->property("text").toString());
        }
        QCOMPARE(shownCounts, overview);

        assetsModel(fixture)->resetGeneratedThumbnail(assetId);
        QTRY_VERIFY(tile->property("generatedThumbnailUrl").toUrl().isEmpty());
        QCOMPARE(shown(), withoutThumbnail);
        QCOMPARE(placeholder->isVisible(), withoutThumbnail == QStringLiteral("none"));
    }

    // A preview file that cannot be decoded (damaged, or not a picture) shows
    // the placeholder, not an empty box.
    void undecodablePreviewShowsThePlaceholder()
    {
        MainWindowFixture fixture;
        // The image element reports the failed decode itself.
        fixture.allowQmlWarnings(QRegularExpression(QStringLiteral("rug_preview\\.png")));
        const QString root = fixture.libraryPath();
        QVERIFY(writeBytes(root + "/Rug/rug.obj", torusObj(1.0, 0.3)));
        QVERIFY(writeBytes(root + "/Rug/rug_preview.png", QByteArray("\x89PNG\r\n\x1a\n") + noiseBytes(14 * 1024)));
        QVERIFY(startOnLibrary(fixture));
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QQuickItem *tile = MainWindowFixture::tileNamed(grid, QStringLiteral("rug"));
        QVERIFY(tile);
        QVERIFY(tile->property("cardPreviewUrl").toUrl().toLocalFile().endsWith(QStringLiteral("rug_preview.png")));
        QQuickItem *image = fixture.item(tile, QStringLiteral("thumbnailImage"));
        // Failed once, the picture is remembered as broken: the card lets go
        // of it and shows its placeholder.
        QTRY_VERIFY(image->property("source").toUrl().isEmpty());
        QVERIFY(image->property("status").toInt() != 1 /* Image.Ready */);
        QVERIFY(fixture.item(tile, QStringLiteral("placeholderGlyph"))->isVisible());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-undecodable-preview")).isEmpty());

        // Cards built again for it (here: the search results, three times)
        // show the placeholder without decoding it again: no new warning.
        static QAtomicInt decodeWarnings;
        static QtMessageHandler previous = nullptr;
        decodeWarnings = 0;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context,
                                             const QString &text) {
            if (text.contains(QStringLiteral("rug_preview.png")) || text.startsWith(QStringLiteral("libpng")))
                decodeWarnings.fetchAndAddRelaxed(1);
            if (previous)
                previous(type, context, text);
        });
        const auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
        AppController &controller = fixture.controller();
        for (int round = 0; round < 3; ++round) {
            controller.setSearchText(QStringLiteral("rug"));
            QQuickItem *results = fixture.item(QStringLiteral("unifiedGrid"));
            QTRY_VERIFY(results && results->isVisible() && count(results) >= 1);
            QQuickItem *card = nullptr;
            QTRY_VERIFY((card = fixture.item(results, QStringLiteral("unifiedCard_0"))) != nullptr);
            QVERIFY(fixture.item(card, QStringLiteral("placeholderGlyph"))->isVisible());
            QVERIFY(fixture.waitForFrame());
            controller.setSearchText(QString());
            QTRY_VERIFY(!results->isVisible());
        }
        QCOMPARE(decodeWarnings.loadRelaxed(), 0);

        // Repaired, the picture shows once a scan has run.
        QVERIFY(writePicture(root + "/Rug/rug_preview.png", QColor(200, 60, 60)));
        controller.rescanFolder(fixture.libraryFolderId());
        QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning(), 20000);
        tile = MainWindowFixture::tileNamed(grid, QStringLiteral("rug"));
        QVERIFY(tile);
        image = fixture.item(tile, QStringLiteral("thumbnailImage"));
        QTRY_COMPARE(image->property("status").toInt(), 1 /* Image.Ready */);
    }

    // The grid as the user sees it: thumbnails, badges, stars, one hovered and
    // one selected tile.
    void libraryScreenshot()
    {
        MainWindowFixture fixture;
        QVERIFY(startOnLibrary(fixture));
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QQuickItem *crate = MainWindowFixture::tileNamed(grid, QStringLiteral("crate"));
        QQuickItem *barrel = MainWindowFixture::tileNamed(grid, QStringLiteral("barrel"));
        QQuickItem *chair = MainWindowFixture::tileNamed(grid, QStringLiteral("chair"));
        QVERIFY(crate && barrel && chair);
        QMetaObject::invokeMethod(grid, "positionViewAtBeginning");

        fixture.controller().toggleFavorite(fixture.assetIdNamed(QStringLiteral("chair")));
        QTRY_VERIFY(chair->property("favorite").toBool());
        const bool canSelect = selectAsset(fixture, fixture.assetIdNamed(QStringLiteral("barrel")));
        if (canSelect)
            QTRY_VERIFY(barrel->property("selected").toBool());
        fixture.hover(crate);
        QTRY_VERIFY(crate->property("hovered").toBool());
        QVERIFY(fixture.item(crate, QStringLiteral("favoriteButton"))->isVisible());
        QVERIFY(fixture.waitForFrame());

        // Selected and hovered frames follow the theme.
        const QImage image = fixture.grab();
        const qreal ratio = fixture.window()->devicePixelRatio();
        auto frameColour = [&](QQuickItem *tile) {
            const QPoint centre = fixture.windowPoint(tile, QPointF(tile->width() / 2,
                                                                    tile->height() - 20));
            return MainWindowFixture::averageColor(image, QRect(centre * ratio, QSize(4, 4)));
        };
        QVERIFY(qAbs(frameColour(crate).red() - QColor("#242424").red()) <= 3);
        if (canSelect)
            QVERIFY(qAbs(frameColour(barrel).red() - QColor("#282828").red()) <= 3);
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-library")).isEmpty());
    }

    // A generated thumbnail that fails falls back to the preview; the next
    // render, under a new version, is tried again.
    void failureMemory()
    {
        MainWindowFixture fixture;
        // The provider reports the renders it does not have.
        fixture.allowQmlWarnings(QRegularExpression(QStringLiteral("no-such-thumbnail\\.webp")));
        QVERIFY(startOnLibrary(fixture));
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QQuickItem *tile = MainWindowFixture::tileNamed(grid, QStringLiteral("crate"));
        QVERIFY(tile);
        const qint64 assetId = tile->property("keyboardAssetId").toLongLong();
        const QString preview = tile->property("previewUrl").toUrl().toString();
        QVERIFY(!preview.isEmpty());
        QQuickItem *image = fixture.item(tile, QStringLiteral("thumbnailImage"));
        QSignalSpy sources(image, SIGNAL(sourceChanged(QUrl)));

        const QUrl first(QStringLiteral("image://thumbnails/no-such-thumbnail.webp?v=901"));
        assetsModel(fixture)->setGeneratedThumbnailUrl(assetId, first);
        QTRY_COMPARE(tile->property("generatedCardPreviewFailureFor").toUrl(), first);
        QVERIFY(tile->property("generatedCardPreviewFailed").toBool());
        QCOMPARE(tile->property("cardPreviewUrl").toUrl().toString(), preview);
        QTRY_COMPARE(image->property("status").toInt(), 1 /* Image.Ready */);

        sources.clear();
        const QUrl second(QStringLiteral("image://thumbnails/no-such-thumbnail.webp?v=902"));
        assetsModel(fixture)->setGeneratedThumbnailUrl(assetId, second);
        QVERIFY(!tile->property("generatedCardPreviewFailed").toBool());
        QTRY_COMPARE(tile->property("generatedCardPreviewFailureFor").toUrl(), second);
        QCOMPARE(tile->property("cardPreviewUrl").toUrl().toString(), preview);
        QVERIFY(sources.size() >= 2);
        QCOMPARE(sources.at(0).at(0).toUrl(), second);

        // A working render replaces the fallback at once.
        QString working;
        for (int i = 0; i < count(grid) && working.isEmpty(); ++i) {
            const QString url = tileAt(grid, i)->property("generatedThumbnailUrl").toUrl().toString();
            if (!url.isEmpty() && tileAt(grid, i) != tile)
                working = url;
        }
        QVERIFY(!working.isEmpty());
        assetsModel(fixture)->setGeneratedThumbnailUrl(assetId, QUrl(working));
        QCOMPARE(tile->property("cardPreviewUrl").toUrl().toString(), working);
        QTRY_COMPARE(image->property("status").toInt(), 1 /* Image.Ready */);
        QVERIFY(!tile->property("generatedCardPreviewFailed").toBool());
    }

    // The star: hidden until hover or selection, toggles without selecting,
    // and un-starring in the favourites workspace drops the tile.
    void favouriteStar()
    {
        MainWindowFixture fixture;
        QVERIFY(startOnLibrary(fixture));
        AppController &controller = fixture.controller();
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QQuickItem *tile = MainWindowFixture::tileNamed(grid, QStringLiteral("lamp"));
        QVERIFY(tile);
        QQuickItem *star = fixture.item(tile, QStringLiteral("favoriteButton"));
        QVERIFY(star);
        QTest::mouseMove(fixture.window(), QPoint(2, fixture.window()->height() - 2));
        QTRY_VERIFY(!tile->property("hovered").toBool());
        QVERIFY(!star->isVisible());

        fixture.hover(tile);
        QTRY_VERIFY(star->isVisible());
        QCOMPARE(star->property("text").toString(), QString::fromUtf8("\u2606"));
        const int currentBefore = grid->property("currentIndex").toInt();
        const qint64 selectedBefore = controller.selectedAssetId();
        // The star's tooltip as shown: a click within the tooltip's delay
        // must not leave it saying what the star was before.
        const auto shownTip = [&fixture, star]() -> QString {
            std::function<QObject *(QObject *)> find = [&find](QObject *root) -> QObject * {
                if (root->inherits("QQuickToolTip") && root->property("visible").toBool())
                    return root;
                for (QObject *child : root->children()) {
                    if (QObject *found = find(child))
                        return found;
                }
                return nullptr;
            };
            QObject *tip = find(star);
            if (!tip)
                tip = find(&fixture.engine());
            return tip ? tip->property("text").toString() : QString();
        };
        fixture.hover(star);
        fixture.click(star);
        QTRY_VERIFY(tile->property("favorite").toBool());
        QCOMPARE(star->property("text").toString(), QString::fromUtf8("\u2605"));
        QTRY_COMPARE_WITH_TIMEOUT(shownTip(), QStringLiteral("Remove from Favorites"), 5000);
        QTest::qWait(200);
        QCOMPARE(shownTip(), QStringLiteral("Remove from Favorites"));
        QCOMPARE(controller.selectedAssetId(), selectedBefore);
        QCOMPARE(grid->property("currentIndex").toInt(), currentBefore);
        // Hovering the star keeps the tile hovered.
        QVERIFY(tile->property("hovered").toBool());
        QTest::mouseMove(fixture.window(), QPoint(2, fixture.window()->height() - 2));
        QTRY_VERIFY(!tile->property("hovered").toBool());
        QVERIFY(star->isVisible());

        controller.setProperty("currentWorkspace", QStringLiteral("favorites"));
        QTRY_COMPARE(count(grid), 1);
        // The chips stay: they say which type the favourites show.
        QVERIFY(fixture.item(QStringLiteral("localLibraryTypeRow"))->isVisible());
        QQuickItem *favouriteTile = tileAt(grid, 0);
        QQuickItem *favouriteStar = fixture.item(favouriteTile, QStringLiteral("favoriteButton"));
        fixture.click(favouriteStar);
        QTRY_COMPARE(count(grid), 0);
        // No favourites left: the panel says so, and does not invite the user
        // to add folders to a library that has them.
        QQuickItem *panel = fixture.item(QStringLiteral("emptyLibraryPanel"));
        QTRY_VERIFY(panel->isVisible());
        QCOMPARE(fixture.item(QStringLiteral("emptyLibraryTitle"))->property("text").toString(),
                 QStringLiteral("No favorites yet"));
        QCOMPARE(fixture.item(QStringLiteral("emptyLibrarySubtitle"))->property("text").toString(),
                 QStringLiteral("Mark an asset with its star to find it here."));
        QVERIFY(!fixture.item(QStringLiteral("addLibraryFolderButton"))->isVisible());
    }

    // Scrolled to the end, the last row of either grid sits above the search
    // island, not under it.
    void lastRowClearsTheSearchIsland()
    {
        MainWindowFixture fixture({QSize(1050, 680), true, true});
        QVERIFY(startOnLibrary(fixture));
        QQuickItem *island = fixture.item(QStringLiteral("searchIsland"));
        const qreal islandTop = island->mapToScene(QPointF(0, 0)).y();
        // Wheel turns, as a user scrolls, until the view is at its end.
        const auto scrollToEnd = [&fixture](QQuickItem *view) {
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    sendWheel(fixture, view, QPoint(0, -120), Qt::NoModifier);
                    return view->property("atYEnd").toBool();
                }(),
                20000);
            QTRY_VERIFY(!view->property("moving").toBool());
        };
        const auto lastBottom = [](QQuickItem *view) {
            QQuickItem *last = tileAt(view, count(view) - 1);
            return last ? last->mapToScene(QPointF(0, last->height())).y() : 1e9;
        };

        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QCOMPARE(count(grid), 10);
        scrollToEnd(grid);
        QVERIFY2(lastBottom(grid) <= islandTop,
                 qPrintable(QStringLiteral("%1 > %2").arg(lastBottom(grid)).arg(islandTop)));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-last-row-above-island")).isEmpty());
        // The keys reach the last row too, and leave it in view above the island.
        grid->forceActiveFocus();
        QTest::keyClick(fixture.window(), Qt::Key_Home);
        QTRY_VERIFY(grid->property("atYBeginning").toBool());
        QTest::keyClick(fixture.window(), Qt::Key_End);
        QTRY_COMPARE(grid->property("currentIndex").toInt(), 9);
        QTRY_VERIFY(lastBottom(grid) <= islandTop);

        AppController &controller = fixture.controller();
        controller.setProperty("localSearchOnly", true);
        controller.setSearchText(QStringLiteral("a"));
        QQuickItem *unified = nullptr;
        QTRY_VERIFY((unified = qobject_cast<QQuickItem *>(
                         fixture.windowProperty("unifiedGridItem").value<QObject *>())) != nullptr);
        QTRY_VERIFY(count(unified) >= 6);
        QTest::qWait(300);
        scrollToEnd(unified);
        QVERIFY2(lastBottom(unified) <= islandTop,
                 qPrintable(QStringLiteral("%1 > %2").arg(lastBottom(unified)).arg(islandTop)));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-unified-last-row-above-island")).isEmpty());
    }

    // A right click opens the context menu without moving the keyboard
    // position.
    void rightClickOpensMenu()
    {
        MainWindowFixture fixture;
        QVERIFY(startOnLibrary(fixture));
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        grid->setProperty("currentIndex", 2);
        QQuickItem *tile = tileAt(grid, 0);
        QVERIFY(tile);
        fixture.click(tile, Qt::RightButton);
        QObject *menu = fixture.object(QStringLiteral("assetContextMenu"));
        QTRY_VERIFY(menu->property("visible").toBool());
        QCOMPARE(menu->property("contextAssetId").toLongLong(),
                 tile->property("keyboardAssetId").toLongLong());
        QCOMPARE(grid->property("currentIndex").toInt(), 2);
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());
    }

    // Ctrl+wheel resizes the cards in 12-pixel steps within 140..320; other
    // wheels scroll.
    void ctrlWheelResizes()
    {
        MainWindowFixture fixture;
        QVERIFY(startOnLibrary(fixture));
        AppController &controller = fixture.controller();
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QQuickItem *tile = tileAt(grid, 0);
        QCOMPARE(cardWidth(fixture), 188);
        QCOMPARE(tile->width(), 188.0);

        sendWheel(fixture, grid, QPoint(0, 120), Qt::ControlModifier);
        QCOMPARE(cardWidth(fixture), 200);
        QTRY_COMPARE(tileAt(grid, 0)->width(), 200.0);
        QCOMPARE(tileAt(grid, 0)->height(), 236.0);
        // A pixel delta counts when the angle delta is zero; zero deltas do nothing.
        sendWheel(fixture, grid, QPoint(0, 0), Qt::ControlModifier, QPoint(0, -3));
        QCOMPARE(cardWidth(fixture), 188);
        sendWheel(fixture, grid, QPoint(0, 0), Qt::ControlModifier, QPoint(0, 0));
        QCOMPARE(cardWidth(fixture), 188);

        controller.setProperty("gridCardWidth", 140);
        sendWheel(fixture, grid, QPoint(0, -120), Qt::ControlModifier);
        QCOMPARE(cardWidth(fixture), 140);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-cards-140")).isEmpty());

        controller.setProperty("gridCardWidth", 316);
        sendWheel(fixture, grid, QPoint(0, 120), Qt::ControlModifier);
        QCOMPARE(cardWidth(fixture), 320);
        sendWheel(fixture, grid, QPoint(0, 120), Qt::ControlModifier);
        QCOMPARE(cardWidth(fixture), 320);
        QTRY_COMPARE(tileAt(grid, 0)->width(), 320.0);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-cards-320")).isEmpty());

        // Ctrl+wheel does not scroll; without Ctrl, or with Shift as well,
        // the wheel scrolls the grid.
        QVERIFY(grid->property("contentHeight").toReal() > grid->height());
        QCOMPARE(grid->property("contentY").toReal(), 0.0);
        sendWheel(fixture, grid, QPoint(0, -120), Qt::ControlModifier);
        QCOMPARE(cardWidth(fixture), 308);
        QTest::qWait(50);
        QCOMPARE(grid->property("contentY").toReal(), 0.0);
        controller.setProperty("gridCardWidth", 320);
        QQuickItem *scrollBar = fixture.item(QStringLiteral("gridScrollBar"));
        QVERIFY(scrollBar && scrollBar->property("size").toReal() < 1.0);
        sendWheel(fixture, grid, QPoint(0, -120), Qt::ControlModifier | Qt::ShiftModifier);
        sendWheel(fixture, grid, QPoint(0, -120), Qt::NoModifier);
        QTRY_VERIFY(grid->property("contentY").toReal() > 0);
        QCOMPARE(cardWidth(fixture), 320);
    }

    // An empty library, then the same panel during a scan.
    void emptyAndScanningPanels()
    {
        MainWindowFixture::Options options;
        options.generateLibrary = false;
        MainWindowFixture fixture(options);
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QCOMPARE(count(grid), 0);
        QQuickItem *panel = fixture.item(QStringLiteral("emptyLibraryPanel"));
        QQuickItem *title = fixture.item(QStringLiteral("emptyLibraryTitle"));
        QQuickItem *subtitle = fixture.item(QStringLiteral("emptyLibrarySubtitle"));
        QQuickItem *button = fixture.item(QStringLiteral("addLibraryFolderButton"));
        QVERIFY(panel && title && subtitle && button);
        QVERIFY(panel->isVisible());
        QCOMPARE(title->property("text").toString(), QStringLiteral("Your asset library"));
        QCOMPARE(subtitle->property("text").toString(),
                 QStringLiteral("Add folders to start building your library."));
        QVERIFY(button->isEnabled());
        // Nothing to scroll: no scroll handle.
        auto *handle = fixture.item(QStringLiteral("gridScrollBar"))->property("contentItem").value<QQuickItem *>();
        QVERIFY(handle && !handle->isVisible());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-empty-library")).isEmpty());

        // The button opens the window's folder dialog.
        fixture.click(button);
        QObject *dialog = fixture.object(QStringLiteral("folderDialog"));
        QTRY_VERIFY(dialog->property("visible").toBool());
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(!dialog->property("visible").toBool());

        // A scan in progress: the grab happens before the scan's end is delivered.
        controller.rescanAll();
        QVERIFY(controller.scanning());
        QCOMPARE(title->property("text").toString(), QStringLiteral("Scanning library"));
        QCOMPARE(subtitle->property("text").toString(),
                 QStringLiteral("Reading folders and analyzing files."));
        // Nothing to add while the scan runs: the button is not offered.
        QVERIFY(!button->isVisible());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-scanning")).isEmpty());
        QVERIFY(fixture.waitForIdle());
        QTRY_COMPARE(title->property("text").toString(), QStringLiteral("Your asset library"));
        QVERIFY(button->isVisible());

        // A folder that holds no assets: the library has a folder, so the
        // panel says nothing was found rather than asking for folders.
        QTemporaryDir emptyFolder;
        QVERIFY(emptyFolder.isValid());
        controller.addLibraryFolder(QUrl::fromLocalFile(emptyFolder.path()));
        QVERIFY(fixture.waitForIdle());
        QTRY_COMPARE(title->property("text").toString(), QStringLiteral("No assets found"));
        QCOMPARE(subtitle->property("text").toString(),
                 QStringLiteral("The library holds no assets yet. Rescan your folders, or add "
                                "another folder."));
        QVERIFY(button->isVisible());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-no-assets-found")).isEmpty());

        // In unified search mode both the grid and this panel give way.
        controller.setSearchText(QStringLiteral("anything"));
        QTRY_VERIFY(!panel->isVisible());
        QVERIFY(!grid->isVisible());
        QVERIFY(fixture.item(QStringLiteral("noResultsPanel"))->isVisible());
    }

    // While the first read of a library that has assets runs, the grid area
    // says it is loading; it never invites the user to add folders to it.
    void loadingStateWhileTheFirstReadRuns()
    {
        Hold hold(QStringLiteral("bootstrap"));
        MainWindowFixture::Options options;
        options.workerGate = hold.gate();
        options.waitForLibrary = false;
        MainWindowFixture fixture(options);
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QTRY_COMPARE_WITH_TIMEOUT(hold.arrived.load(), 1, 20000);
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QQuickItem *panel = fixture.item(QStringLiteral("emptyLibraryPanel"));
        QQuickItem *title = fixture.item(QStringLiteral("emptyLibraryTitle"));
        QQuickItem *subtitle = fixture.item(QStringLiteral("emptyLibrarySubtitle"));
        QQuickItem *button = fixture.item(QStringLiteral("addLibraryFolderButton"));
        QVERIFY(grid && panel && title && subtitle && button);
        QCOMPARE(count(grid), 0);
        QVERIFY(panel->isVisible());
        QCOMPARE(title->property("text").toString(), QStringLiteral("Loading library"));
        QCOMPARE(subtitle->property("text").toString(), QStringLiteral("Reading your assets."));
        QVERIFY(!button->isVisible());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-loading-library")).isEmpty());

        // The read goes on: the tiles replace the panel, with no invitation
        // between (the panel hides as the rows arrive, whatever its title).
        QList<bool> shownWithTitle;
        connect(panel, &QQuickItem::visibleChanged, this, [&] { shownWithTitle.append(panel->isVisible()); });
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.controller().bootstrapApplied(), 20000);
        // The view tells its new count when it lays the rows out.
        QTRY_VERIFY(count(grid) > 0 && !panel->isVisible());
        QVERIFY(!shownWithTitle.contains(true));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(fixture.waitForIdle());
    }

    // The first scan of a library fills the panel with its counts, and the
    // header's activity counts with it.
    void scanningPanelCountsTheScan()
    {
        Hold hold(QStringLiteral("postScan"));
        MainWindowFixture::Options options;
        options.generateLibrary = false;
        options.workerGate = hold.gate();
        MainWindowFixture fixture(options);
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QVERIFY(writeExtraLibrary(fixture.libraryPath()));
        AppController &controller = fixture.controller();
        controller.addLibraryFolder(QUrl::fromLocalFile(fixture.libraryPath()));
        QTRY_COMPARE_WITH_TIMEOUT(hold.arrived.load(), 1, 20000);
        QVERIFY(controller.scanning());

        const QString counts = controller.backgroundActivityDetail();
        QVERIFY2(counts.contains(QStringLiteral(" files")) && counts.contains(QStringLiteral(" assets")),
                 qPrintable(counts));
        QCOMPARE(fixture.item(QStringLiteral("emptyLibraryTitle"))->property("text").toString(),
                 QStringLiteral("Scanning library"));
        QQuickItem *panelCounts = fixture.item(QStringLiteral("emptyLibraryCounts"));
        QVERIFY(panelCounts);
        QTRY_VERIFY(panelCounts->isVisible());
        QCOMPARE(panelCounts->property("text").toString(), counts);
        QVERIFY(!fixture.item(QStringLiteral("addLibraryFolderButton"))->isVisible());
        QQuickItem *indicator = fixture.item(QStringLiteral("backgroundActivityIndicator"));
        QQuickItem *counter = fixture.item(indicator, QStringLiteral("activityCounter"));
        QVERIFY(counter);
        QTRY_VERIFY(counter->isVisible());
        QCOMPARE(counter->property("text").toString(), counts);
        QCOMPARE(fixture.item(indicator, QStringLiteral("activityLabel"))->property("text").toString(),
                 QStringLiteral("Scanning"));
        // Counts that move: no sweep beside them.
        QVERIFY(!fixture.object(indicator, QStringLiteral("progressSweep"))->property("running").toBool());
        // The count line under the title counts the list, still empty, and
        // says what the scan has found for it.
        const qint64 found = controller.scanAssetsFound();
        QVERIFY(found > 0);
        QVERIFY2(counts.endsWith(QStringLiteral(" %1 %2").arg(QLocale(QLocale::English).toString(found),
                                                             found == 1 ? "asset" : "assets")),
                 qPrintable(counts));
        QTRY_COMPARE(fixture.item(QStringLiteral("countLabel"))->property("text").toString(),
                     QStringLiteral("0 assets · %1 found by the scan so far")
                         .arg(QLocale(QLocale::English).toString(found)));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-scanning-counts")).isEmpty());

        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning(), 20000);
        QTRY_VERIFY(count(fixture.item(QStringLiteral("grid"))) > 0);
        QTRY_COMPARE(fixture.item(QStringLiteral("countLabel"))->property("text").toString(),
                     QStringLiteral("%1 assets").arg(count(fixture.item(QStringLiteral("grid")))));
        QVERIFY(fixture.waitForIdle());
    }

    // A library file that cannot be opened: the window names it and says
    // why, whole, where the first-run panel would be, and offers the copy.
    void unopenableLibraryPanel()
    {
        MainWindowFixture fixture;
        fixture.setBeforeController([] {
            // The daily copy of the scanned library, then the file damaged.
            const QString path = AppController::databasePath();
            if (!LibraryFile::maintain(path).backupWritten)
                return false;
            QFile file(path);
            return file.open(QIODevice::WriteOnly)
                   && file.write(QByteArray("not a library any more\n").repeated(200)) > 0;
        });
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QVERIFY(!controller.libraryOpen());
        QCOMPARE(count(fixture.item(QStringLiteral("grid"))), 0);
        QVERIFY(!fixture.item(QStringLiteral("emptyLibraryPanel"))->isVisible());
        QQuickItem *panel = fixture.item(QStringLiteral("libraryUnavailablePanel"));
        QVERIFY(panel && panel->isVisible());
        QQuickItem *text = fixture.item(QStringLiteral("libraryProblemText"));
        QCOMPARE(text->property("text").toString(), controller.libraryProblem());
        QVERIFY(controller.libraryProblem().contains(AppController::databasePath()));
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        // The whole text shows: wrapped inside the area, nothing cut.
        QVERIFY(!text->property("truncated").toBool());
        QVERIFY(text->width() <= fixture.item(QStringLiteral("grid"))->width());
        QQuickItem *restore = fixture.item(QStringLiteral("restoreLibraryButton"));
        QVERIFY(restore->isVisible());
        QVERIFY(fixture.item(QStringLiteral("startNewLibraryButton"))->isVisible());
        QVERIFY(!fixture.item(QStringLiteral("retryLibraryButton"))->isVisible());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("library-unavailable")).isEmpty());
        QVERIFY(fixture.resizeWindow(QSize(1050, 680)));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("library-unavailable-1050")).isEmpty());

        // The copy comes back: the grid fills, the panel goes.
        // The restored library is read on a worker: give a loaded machine time.
        // A restore asked for while background work runs is refused: let it settle.
        QVERIFY(fixture.waitForIdle());
        fixture.click(restore);
        QTRY_VERIFY2_WITH_TIMEOUT(controller.libraryOpen(),
                                  qPrintable(controller.statusMessage() + QStringLiteral(" | ")
                                             + controller.libraryProblem()),
                                  20000);
        QTRY_VERIFY_WITH_TIMEOUT(count(fixture.item(QStringLiteral("grid"))) > 0, 20000);
        QVERIFY(!panel->isVisible());
        QVERIFY(!fixture.item(QStringLiteral("libraryNoticeBar"))->isVisible());
    }

    // The copy kept as the last record of the library a new one replaced
    // (the library holds assets the copy lacks, and the copy is old enough
    // to be renewed): the strip above the grid says why, whole, with its two
    // ways out beside it, and the grid shows the new library below.
    void copyKeptForAReplacedLibraryNotice()
    {
        MainWindowFixture fixture;
        fixture.setBeforeController([] {
            const QString path = AppController::databasePath();
            const QString copy = LibraryFile::backupPath(path);
            if (!LibraryFile::maintain(path).backupWritten)
                return false;
            sqlite3 *handle = nullptr;
            const bool lacking =
                sqlite3_open_v2(QFile::encodeName(copy).constData(), &handle, SQLITE_OPEN_READWRITE,
                                nullptr)
                    == SQLITE_OK
                && sqlite3_exec(handle, "DELETE FROM assets WHERE id=(SELECT MIN(id) FROM assets)",
                                nullptr, nullptr, nullptr)
                       == SQLITE_OK;
            sqlite3_close(handle);
            QFile file(copy);
            return lacking && SetAsideRecord::noteNewLibrary(path)
                   && file.open(QIODevice::ReadWrite)
                   && file.setFileTime(QDateTime::currentDateTime().addSecs(-7200),
                                       QFileDevice::FileModificationTime);
        });
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QVERIFY(controller.libraryOpen());
        QQuickItem *bar = fixture.item(QStringLiteral("libraryNoticeBar"));
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), 30000);
        QVERIFY(controller.libraryProblem().contains(QStringLiteral("last sound record")));
        QQuickItem *text = fixture.item(QStringLiteral("libraryNoticeText"));
        QCOMPARE(text->property("text").toString(), controller.libraryProblem());
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!text->property("truncated").toBool());
        QQuickItem *restore = fixture.item(QStringLiteral("libraryNoticeRestoreButton"));
        QQuickItem *letGo = fixture.item(QStringLiteral("libraryNoticeLetCopyGoButton"));
        QVERIFY(restore->isVisible() && letGo->isVisible());
        QVERIFY(fixture.waitForLayout());
        // Side by side, inside the strip.
        const qreal right = bar->mapToScene(QPointF(bar->width(), 0)).x();
        QVERIFY(text->mapToScene(QPointF(text->width(), 0)).x()
                <= restore->mapToScene(QPointF(0, 0)).x());
        QVERIFY(restore->mapToScene(QPointF(restore->width(), 0)).x()
                <= letGo->mapToScene(QPointF(0, 0)).x());
        QVERIFY(letGo->mapToScene(QPointF(letGo->width(), 0)).x() <= right);
        QTRY_VERIFY(count(fixture.item(QStringLiteral("grid"))) > 0);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("library-copy-kept")).isEmpty());
    }

    // Open but not whole (here: a library in a place that cannot be
    // written): a strip above the type chips says so, whole; the grid shows
    // the library below it.
    void readOnlyLibraryNotice()
    {
        QString folder;
        QFile::Permissions permissions;
        auto restorePermissions = qScopeGuard([&] {
            if (!folder.isEmpty())
                QFile::setPermissions(folder, permissions);
        });
        MainWindowFixture fixture;
        fixture.setBeforeController([&] {
            folder = QFileInfo(AppController::databasePath()).absolutePath();
            permissions = QFile::permissions(folder);
            return QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        });
        const PermissionsApplyToRoot permissionsApply;
        QVERIFY(permissionsApply.lowered());
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QVERIFY(controller.libraryReadOnly());
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QTRY_VERIFY(count(grid) > 0);
        QQuickItem *bar = fixture.item(QStringLiteral("libraryNoticeBar"));
        QVERIFY(bar && bar->isVisible());
        QQuickItem *text = fixture.item(QStringLiteral("libraryNoticeText"));
        QCOMPARE(text->property("text").toString(), controller.libraryProblem());
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!text->property("truncated").toBool());
        QVERIFY(!fixture.item(QStringLiteral("libraryNoticeRestoreButton"))->isVisible());
        QVERIFY(!fixture.item(QStringLiteral("libraryUnavailablePanel"))->isVisible());
        QVERIFY(fixture.waitForLayout());
        // Stacked: the strip, the type chips, the grid.
        QQuickItem *chips = fixture.item(QStringLiteral("localLibraryTypeRow"));
        const qreal barBottom = bar->mapToScene(QPointF(0, bar->height())).y();
        QVERIFY(chips->mapToScene(QPointF(0, 0)).y() >= barBottom);
        QVERIFY(grid->mapToScene(QPointF(0, 0)).y()
                >= chips->mapToScene(QPointF(0, chips->height())).y());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("library-read-only")).isEmpty());
    }

    // The window's keys on a local grid four columns wide holding ten tiles.
    void keyboardOnLocalGrid()
    {
        MainWindowFixture fixture;
        QVERIFY(startOnLibrary(fixture));
        AppController &controller = fixture.controller();
        QQuickWindow *window = fixture.window();
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QCOMPARE(count(grid), 10);
        // Cards just narrow enough for four columns.
        controller.setProperty("gridCardWidth", int(grid->width() / 4) - 12 - 1);
        QTRY_COMPARE(fixture.call("gridColumnCount", {QVariant::fromValue<QObject *>(grid)}).toInt(), 4);
        QCOMPARE(grid->property("currentIndex").toInt(), -1);
        QVERIFY(grid->hasActiveFocus());

        auto current = [grid] { return grid->property("currentIndex").toInt(); };
        QTest::keyClick(window, Qt::Key_Right);
        QCOMPARE(current(), 1);
        grid->setProperty("currentIndex", 7);
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(current(), 9);
        QTest::keyClick(window, Qt::Key_Right);
        QCOMPARE(current(), 9);
        grid->setProperty("currentIndex", 2);
        QTest::keyClick(window, Qt::Key_Up);
        QCOMPARE(current(), 0);
        QTest::keyClick(window, Qt::Key_Left);
        QCOMPARE(current(), 0);
        QTest::keyClick(window, Qt::Key_End);
        QCOMPARE(current(), 9);
        QTest::keyClick(window, Qt::Key_Home);
        QCOMPARE(current(), 0);
        const bool canSelect = hasControllerMethod(controller, "selectAsset");
        if (canSelect) {
            QTRY_COMPARE(controller.selectedAssetId(),
                         tileAt(grid, 0)->property("keyboardAssetId").toLongLong());
        }

        // Space toggles the current tile's star and leaves the selection alone.
        QTest::keyClick(window, Qt::Key_Right);
        QCOMPARE(current(), 1);
        QQuickItem *tile = tileAt(grid, 1);
        if (canSelect)
            QTRY_COMPARE(controller.selectedAssetId(), tile->property("keyboardAssetId").toLongLong());
        const qint64 selected = controller.selectedAssetId();
        const bool wasFavourite = tile->property("favorite").toBool();
        QTest::keyClick(window, Qt::Key_Space);
        QTRY_COMPARE(tile->property("favorite").toBool(), !wasFavourite);
        QCOMPARE(controller.selectedAssetId(), selected);
        QCOMPARE(current(), 1);

        // PageDown scrolls while held and stops at its release; the current
        // tile stays.
        controller.setProperty("gridCardWidth", 320);
        QTRY_VERIFY(grid->property("contentHeight").toReal() > grid->height() + 200);
        grid->setProperty("contentY", 0);
        QTest::keyPress(window, Qt::Key_PageDown);
        QTRY_VERIFY(grid->property("contentY").toReal() > 40);
        QTest::keyRelease(window, Qt::Key_PageDown);
        QVERIFY(!fixture.windowProperty("pageScrollView").value<QObject *>());
        const qreal stopped = grid->property("contentY").toReal();
        QTest::qWait(100);
        QCOMPARE(grid->property("contentY").toReal(), stopped);
        QCOMPARE(current(), 1);

        // Escape with no search text lets go of the focus.
        QVERIFY(grid->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(!grid->hasActiveFocus());
    }

    // The chips show and change the browse scope; a repeat click is silent.
    void typeChips()
    {
        MainWindowFixture fixture;
        QVERIFY(startOnLibrary(fixture));
        AppController &controller = fixture.controller();
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QQuickItem *row = fixture.item(QStringLiteral("localLibraryTypeRow"));
        QQuickItem *all = fixture.item(QStringLiteral("localTypeChipAll"));
        QQuickItem *meshes = fixture.item(QStringLiteral("localTypeChip_mesh"));
        QQuickItem *hdris = fixture.item(QStringLiteral("localTypeChip_hdri"));
        QVERIFY(row && all && meshes && hdris && fixture.item(QStringLiteral("localTypeChip_material")));
        QVERIFY(row->isVisible());
        QCOMPARE(row->height(), 28.0);
        // The grid starts below the row.
        QCOMPARE(grid->mapToItem(row->parentItem(), QPointF(0, 0)).y(), 28.0 + 16.0);
        QVERIFY(all->property("active").toBool());
        QVERIFY(!meshes->property("active").toBool());

        QSignalSpy collection(&controller, SIGNAL(collectionChanged()));
        QSignalSpy resets(controller.assetsModel(), &QAbstractItemModel::modelReset);
        fixture.click(meshes);
        QTRY_COMPARE(controller.collectionTechnicalClass(), QStringLiteral("mesh"));
        QCOMPARE(collection.size(), 1);
        QVERIFY(meshes->property("active").toBool());
        QVERIFY(!all->property("active").toBool());
        QCOMPARE(count(grid), 6); // crate, lamp, chair, table, stool, barrel

        collection.clear();
        resets.clear();
        fixture.click(meshes);
        QTest::qWait(50);
        QCOMPARE(collection.size(), 0);
        QCOMPARE(resets.size(), 0);
        QVERIFY(meshes->property("active").toBool());

        fixture.click(hdris);
        QTRY_COMPARE(controller.collectionTechnicalClass(), QStringLiteral("hdri"));
        QVERIFY(hdris->property("active").toBool());
        QVERIFY(!meshes->property("active").toBool());
        QCOMPARE(count(grid), 1);

        fixture.click(all);
        QTRY_COMPARE(controller.collectionTechnicalClass(), QString());
        QCOMPARE(count(grid), 10);
        collection.clear();
        resets.clear();
        fixture.click(all);
        QTest::qWait(50);
        QCOMPARE(collection.size(), 0);
        QCOMPARE(resets.size(), 0);

        // Without the sidebar's panel the chips read the controller's copy: a
        // taxonomy path chosen there leaves every type chip inactive.
        QQuickItem *sidebar = fixture.item(QStringLiteral("sidebar"));
        const bool panelShown = fixture.windowProperty("collectionPanel").value<QObject *>()
                                || (sidebar && sidebar->property("collectionPanel").value<QObject *>());
        if (!panelShown) {
            controller.setCollectionScope(QStringLiteral("mesh"), QStringLiteral("furniture"));
            QVERIFY(!meshes->property("active").toBool());
            QVERIFY(!all->property("active").toBool());
            controller.setCollectionScope(QString());
        }

        // Shown over the favourites too, which the scope narrows; hidden
        // while a search is shown. The scope stays.
        fixture.click(meshes);
        QTRY_VERIFY(meshes->property("active").toBool());
        controller.setProperty("currentWorkspace", QStringLiteral("favorites"));
        QVERIFY(fixture.waitForLayout());
        QVERIFY(row->isVisible());
        QVERIFY(meshes->property("active").toBool());
        QCOMPARE(controller.collectionTechnicalClass(), QStringLiteral("mesh"));
        controller.setProperty("currentWorkspace", QStringLiteral("library"));
        QTRY_VERIFY(row->isVisible());
        QVERIFY(meshes->property("active").toBool());
        controller.setSearchText(QStringLiteral("chair"));
        QTRY_VERIFY(!row->isVisible());
        controller.setSearchText(QString());
        QTRY_VERIFY(row->isVisible());
        QCOMPARE(grid->mapToItem(row->parentItem(), QPointF(0, 0)).y(), 44.0);
        controller.setProperty("currentWorkspace", QStringLiteral("favorites"));
        QVERIFY(fixture.waitForLayout());
        QCOMPARE(grid->mapToItem(row->parentItem(), QPointF(0, 0)).y(), 44.0);
        controller.setSearchText(QStringLiteral("chair"));
        QTRY_VERIFY(!row->isVisible());
        controller.setSearchText(QString());
        QTRY_VERIFY(row->isVisible());
    }

    // Unified results of real searches, the no-results panel, growth that
    // keeps the current card, Space on a local card, independent marks.
    void unifiedResults()
    {
        MainWindowFixture fixture;
        QVERIFY(startOnLibrary(fixture));
        AppController &controller = fixture.controller();
        QQuickWindow *window = fixture.window();
        QQuickItem *loader = fixture.item(QStringLiteral("unifiedGridLoader"));
        QQuickItem *noResults = fixture.item(QStringLiteral("noResultsPanel"));
        QVERIFY(loader && noResults);
        QVERIFY(!fixture.windowProperty("unifiedGridItem").value<QObject *>());
        QVERIFY(!noResults->isVisible());

        controller.setProperty("localSearchOnly", true);
        controller.setSearchText(QStringLiteral("barrel"));
        QTRY_VERIFY(fixture.windowProperty("unifiedGridItem").value<QObject *>() != nullptr);
        auto *unified = qobject_cast<QQuickItem *>(fixture.windowProperty("unifiedGridItem").value<QObject *>());
        QCOMPARE(unified->objectName(), QStringLiteral("unifiedGrid"));
        QVERIFY(!fixture.item(QStringLiteral("grid"))->isVisible());
        QTRY_VERIFY(count(unified) >= 1);
        QVERIFY(!noResults->isVisible());
        QQuickItem *card = tileAt(unified, 0);
        QCOMPARE(card->property("name").toString(), QStringLiteral("barrel"));
        QCOMPARE(card->property("keyboardResultType").toString(), QStringLiteral("local"));
        QVERIFY(!card->property("keyboardAssetId").isValid());
        QCOMPARE(fixture.item(card, QStringLiteral("sourceBadge"))->property("text").toString(),
                 QStringLiteral("Local"));
        QCOMPARE(fixture.item(card, QStringLiteral("typeLabel"))->property("text").toString(),
                 QStringLiteral("Mesh"));
        QVERIFY(fixture.item(card, QStringLiteral("unifiedThumbnailBox")));

        // A click makes it current and selects it.
        fixture.click(card);
        QTRY_COMPARE(unified->property("currentIndex").toInt(), 0);
        QVERIFY(unified->hasActiveFocus());
        const qint64 barrelId = card->property("keyboardLocalAssetId").toLongLong();
        if (hasControllerMethod(controller, "selectAsset"))
            QTRY_VERIFY(card->property("selected").toBool());

        // Space toggles the local card's favourite.
        QTest::keyClick(window, Qt::Key_Space);
        QTRY_VERIFY(assetsModel(fixture)->assetById(barrelId).favorite);

        // Growth from a first batch to more rows keeps the current card.
        auto *model = static_cast<UnifiedSearchModel *>(controller.unifiedSearchModel());
        QList<UnifiedSearchRemoteResult> remote;
        for (int i = 0; i < 3; ++i) {
            UnifiedSearchRemoteResult result;
            result.providerId = QStringLiteral("sketchfab");
            result.providerAssetId = QStringLiteral("uid-%1").arg(i);
            result.assetName = QStringLiteral("Remote barrel %1").arg(i);
            result.assetType = QStringLiteral("3D Model");
            result.thumbnailUrl = QStringLiteral("https://media.example.invalid/%1.jpg").arg(i);
            result.source = i == 0 ? QString() : QStringLiteral("Sketchfab");
            remote << result;
        }
        const int before = count(unified);
        QQuickItem *currentBefore = unified->property("currentItem").value<QQuickItem *>();
        model->appendRemoteResults(remote);
        QTRY_COMPARE(count(unified), before + 3);
        QCOMPARE(unified->property("currentIndex").toInt(), 0);
        QCOMPARE(unified->property("currentItem").value<QQuickItem *>(), currentBefore);
        QCOMPARE(tileAt(unified, 0), card);

        // Remote cards: their badge, a remote address never drawn, and no
        // selected look from the local selection.
        QQuickItem *first = shownTileAt(unified, before);
        QQuickItem *second = shownTileAt(unified, before + 1);
        QVERIFY(first && second);
        QCOMPARE(fixture.item(first, QStringLiteral("sourceBadge"))->property("text").toString(),
                 QStringLiteral("Online"));
        QCOMPARE(fixture.item(second, QStringLiteral("sourceBadge"))->property("text").toString(),
                 QStringLiteral("Sketchfab"));
        QVERIFY(fixture.item(first, QStringLiteral("placeholderGlyph"))->isVisible());
        QVERIFY(fixture.item(first, QStringLiteral("thumbnailImage"))->property("source").toUrl().isEmpty());
        QVERIFY(!first->property("selected").toBool());
        QVERIFY(!first->property("keyboardAssetId").isValid());
        QCOMPARE(first->property("keyboardProviderAssetId").toString(), QStringLiteral("uid-0"));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-unified-results")).isEmpty());

        // A blank search text: unified mode without results.
        controller.setSearchText(QStringLiteral("   "));
        QTRY_COMPARE(count(unified = qobject_cast<QQuickItem *>(
                               fixture.windowProperty("unifiedGridItem").value<QObject *>())),
                     0);
        QTRY_VERIFY(noResults->isVisible());
        QCOMPARE(fixture.item(QStringLiteral("noResultsTitle"))->property("text").toString(),
                 QStringLiteral("No matching assets"));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("grid-no-results")).isEmpty());

        // Escape in the grid clears the search text and leaves unified mode.
        unified->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE(controller.searchText(), QString());
        QTRY_VERIFY(!fixture.windowProperty("unifiedGridItem").value<QObject *>());
        QVERIFY(!noResults->isVisible());
        QVERIFY(fixture.item(QStringLiteral("grid"))->isVisible());
    }

    // The search island floats over the results; a click anywhere on it
    // (the field, the glyph, the gap beside the chips), with a result card
    // right under the point, stays in the field.
    void clickOnTheSearchIslandOverResults()
    {
        MainWindowFixture fixture({QSize(1050, 680), true, true});
        QVERIFY(startOnLibrary(fixture));
        AppController &controller = fixture.controller();
        QQuickItem *field = fixture.item(QStringLiteral("search"));
        QQuickItem *island = fixture.item(QStringLiteral("searchIsland"));
        fixture.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        controller.setProperty("localSearchOnly", true);
        QTest::keyClick(fixture.window(), 'a');
        QCOMPARE(controller.searchText(), QStringLiteral("a"));
        QQuickItem *unified = nullptr;
        QTRY_VERIFY((unified = qobject_cast<QQuickItem *>(
                         fixture.windowProperty("unifiedGridItem").value<QObject *>())) != nullptr);
        // Three rows of two: taller than the grid.
        QTRY_VERIFY(count(unified) >= 6);
        // The grids end above the island; one reaching under it, as they
        // did, shows that a press on the capsule never passes to a card.
        unified->property("anchors").value<QObject *>()->setProperty("bottomMargin", 24);
        QQuickItem *chip = fixture.item(QStringLiteral("typeChip_mesh"));
        QTRY_VERIFY(chip->isVisible());
        QVERIFY(fixture.waitForLayout());

        // The capsule's centre, its glyph and the gap between the field and
        // the first chip.
        const QRectF fieldRect = field->mapRectToScene(QRectF(0, 0, field->width(), field->height()));
        const QRectF chipRect = chip->mapRectToScene(QRectF(0, 0, chip->width(), chip->height()));
        const QList<QPoint> points{
            fixture.windowPoint(island),
            fixture.windowPoint(fixture.item(QStringLiteral("searchGlyph"))),
            QPointF((fieldRect.right() + chipRect.left()) / 2, fieldRect.center().y()).toPoint()};
        for (const QPoint &point : points) {
            QVERIFY2(fieldRect.right() < chipRect.left(), "the field and the chips overlap");
            // Scroll until a card lies under the point.
            int under = -1;
            unified->setProperty("contentY", 0);
            for (int step = 0; step < 60 && under < 0; ++step) {
                QVERIFY(fixture.waitForLayout());
                const QPointF inGrid = unified->mapFromScene(QPointF(point));
                if (inGrid.y() < unified->height()) {
                    QMetaObject::invokeMethod(unified, "indexAt", Q_RETURN_ARG(int, under),
                                              Q_ARG(qreal, inGrid.x()),
                                              Q_ARG(qreal, inGrid.y() + unified->property("contentY").toReal()));
                }
                if (under < 0)
                    unified->setProperty("contentY", unified->property("contentY").toReal() + 15);
            }
            QVERIFY2(under >= 0, qPrintable(QStringLiteral("no result card under %1,%2 (%3 cards, grid %4x%5, content %6)")
                                                 .arg(point.x()).arg(point.y()).arg(count(unified))
                                                 .arg(unified->width()).arg(unified->height())
                                                 .arg(unified->property("contentHeight").toReal())));
            QVERIFY(fixture.waitForFrame());
            const qint64 selected = controller.selectedAssetId();
            const QString text = controller.searchText();

            // The pointer comes from a card above, as a user's does.
            fixture.hover(shownTileAt(unified, 0));
            fixture.clickAt(point);
            QTest::qWait(100);
            QVERIFY(field->hasActiveFocus());
            QCOMPARE(unified->property("currentIndex").toInt(), -1);
            QCOMPARE(controller.selectedAssetId(), selected);
            QCOMPARE(controller.searchText(), text);
            // Typing goes on at the end of the query.
            QTest::keyClick(fixture.window(), 'o');
            QCOMPARE(controller.searchText(), text + QLatin1Char('o'));
            QTest::keyClick(fixture.window(), Qt::Key_Backspace);
            QCOMPARE(controller.searchText(), text);
            QTRY_VERIFY(count(unified) >= 6);
        }
        // Ctrl+A and Backspace reach the field.
        QTest::keyClick(fixture.window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(fixture.window(), Qt::Key_Backspace);
        QTRY_COMPARE(controller.searchText(), QString());
    }

    // Catalog rows in the real model: creator badge, "Online" without one,
    // local and online marks apart, and the rounded corners by pixels.
    void unifiedCatalogRowsAndCorners()
    {
        MainWindowFixture fixture;
        QVERIFY(startOnLibrary(fixture));
        AppController &controller = fixture.controller();
        controller.setProperty("localSearchOnly", true);
        controller.setSearchText(QStringLiteral("chair"));
        QTRY_VERIFY(fixture.windowProperty("unifiedGridItem").value<QObject *>() != nullptr);
        auto *unified = qobject_cast<QQuickItem *>(fixture.windowProperty("unifiedGridItem").value<QObject *>());
        QTRY_VERIFY(count(unified) >= 1);

        // Replace the rows through the model's own API: one local, two catalog.
        auto *model = static_cast<UnifiedSearchModel *>(controller.unifiedSearchModel());
        // The chair's own preview picture (a strong one: the card shows it,
        // not the rendered thumbnail) is a known colour.
        AssetSummary chair;
        for (const AssetSummary &asset : fixture.libraryAssets()) {
            if (asset.name == QStringLiteral("chair"))
                chair = asset;
        }
        QVERIFY(chair.id > 0);
        OnlineCatalogAsset withCreator;
        withCreator.catalogAssetId = 501;
        withCreator.assetName = QStringLiteral("Crate scan");
        withCreator.creatorName = QStringLiteral("Poly Haven");
        withCreator.assetTypeName = QStringLiteral("3D Model");
        withCreator.thumbnailUrl = QStringLiteral("https://cdn.example.invalid/crate.png");
        OnlineCatalogAsset anonymous = withCreator;
        anonymous.catalogAssetId = 502;
        anonymous.creatorName.clear();
        model->setResults({chair}, {withCreator, anonymous}, QStringLiteral("chair"));
        QTRY_COMPARE(count(unified), 3);

        QQuickItem *local = nullptr;
        QList<QQuickItem *> online;
        for (int i = 0; i < 3; ++i) {
            QQuickItem *card = tileAt(unified, i);
            if (card->property("keyboardResultType").toString() == QStringLiteral("local"))
                local = card;
            else
                online << card;
        }
        QVERIFY(local);
        QCOMPARE(online.size(), 2);
        QStringList badges;
        for (QQuickItem *card : online) {
            badges << fixture.item(card, QStringLiteral("sourceBadge"))->property("text").toString();
            QVERIFY(fixture.item(card, QStringLiteral("placeholderGlyph"))->isVisible());
            QVERIFY(!card->property("selected").toBool());
        }
        badges.sort();
        QCOMPARE(badges, (QStringList{QStringLiteral("Online"), QStringLiteral("Poly Haven")}));
        if (selectAsset(fixture, chair.id)) {
            QTRY_VERIFY(local->property("selected").toBool());
            for (QQuickItem *card : online)
                QVERIFY(!card->property("selected").toBool());
        }

        // The local card's picture is cut to the box's rounded corners: the
        // corner pixel shows the card, the top middle the picture.
        QQuickItem *box = fixture.item(local, QStringLiteral("unifiedThumbnailBox"));
        QQuickItem *image = fixture.item(local, QStringLiteral("thumbnailImage"));
        QTRY_COMPARE(image->property("status").toInt(), 1 /* Image.Ready */);
        QTest::mouseMove(fixture.window(), QPoint(2, fixture.window()->height() - 2));
        QVERIFY(fixture.waitForFrame());
        const QImage grabbed = fixture.grab();
        const qreal ratio = fixture.window()->devicePixelRatio();
        auto colourAt = [&](QPointF local) {
            const QPoint point = (fixture.windowPoint(box, local) * ratio);
            return MainWindowFixture::averageColor(grabbed, QRect(point, QSize(1, 1)));
        };
        const QColor picture(70, 140, 200);
        const QColor cardFill = local->property("color").value<QColor>();
        auto near = [](const QColor &a, const QColor &b, int tolerance) {
            return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
                   && qAbs(a.blue() - b.blue()) <= tolerance;
        };
        const QPoint top = fixture.windowPoint(box, QPointF(box->width() / 2 - 2, 1)) * ratio;
        const QColor middle = MainWindowFixture::averageColor(grabbed, QRect(top, QSize(5, 3)));
        QVERIFY2(near(middle, picture, 30), qPrintable(middle.name()));
        for (const QPointF corner : {QPointF(0.5, 0.5), QPointF(box->width() - 1.5, 0.5),
                                     QPointF(0.5, box->height() - 1.5),
                                     QPointF(box->width() - 1.5, box->height() - 1.5)}) {
            const QColor seen = colourAt(corner);
            QVERIFY2(near(seen, cardFill, 6), qPrintable(seen.name() + " at corner"));
        }
    }
};

KOLVEX_MAIN_WINDOW_TEST_MAIN(TestAssetGrids)

#include "tst_assetgrids.moc"
