/*
 * Drives the inspector pane of the real main window and compares what it shows with the
 * controller, the settings, the library database or a local TCP peer. A test builds its own
 * fixture, and start() writes extra assets before the scan and then waits until background
 * thumbnail work is idle. Tests select an asset through the controller, look items up by object
 * name, send mouse and key events, and poll with QTRY where the answer arrives later. Settings are
 * shared by the whole process, so a test that depends on a stored value sets it first.
 */
#include "MainWindowFixture.h"

#include "app/AppController.h"
#include "library/AssetSummary.h"
#include "library/Database.h"
#include "library/TagValue.h"
#include "search/AssetListModel.h"
#include "tests/library/support/TestLibraryFiles.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cmath>

#include <functional>

#include <unistd.h>


// The inspector pane on the real controller and a small scanned library:
// its width, the preview selection, the 3D preview and its still image, the
// tags and files modules and the action bar with a scripted Blender peer.
class TestInspector : public QObject
{
    Q_OBJECT

private:
    // The threshold default is 5 MiB: one byte under it loads by itself,
    // exactly it waits for the button.
    static constexpr qint64 kBelowThreshold = 5242879;
    // 5 * 1024 * 1024 = 5242880, so the pair pins a strict comparison: 5242879 bytes are below the
    // limit and load, 5242880 bytes are not and wait. Both constants assume the default of 5,
    // which previewLoadsBySize checks before it relies on them.
    static constexpr qint64 kAtThreshold = 5242880;

    static bool writeBytes(const QString &path, const QByteArray &bytes)
    {
        return TestLibraryFiles::writeBytes(path, bytes);
    }

    // Noise keeps the PNG above the library's 10 KiB floor.
    static bool writePicture(const QString &path, const QColor &colour)
    {
        return TestLibraryFiles::writePicture(path, colour, QSize(96, 96), 20, 88172645u);
    }

    // Extra assets written into the fixture's library before it is scanned.
    static bool writeExtraLibrary(MainWindowFixture &fixture)
    {
        // The folder name becomes the asset the tests look up: Small, Big, Gone and Rock. Gone
        // gets a mesh and no picture, because its test deletes the mesh and reads the error. Rock
        // holds four files of different kinds, and fileRows counts on exactly four rows, so a file
        // added there changes that test.
        const QString root = fixture.libraryPath();
        // The chain stops at the first write that fails and returns false. The mesh sizes must
        // come out to the byte: Small sits one byte under the loading threshold and Big exactly on
        // it, so a mesh rounded up or down would change sides.
        return writeBytes(root + "/Small/small.obj", TestLibraryFiles::cubeMesh(kBelowThreshold))
               && writePicture(root + "/Small/small_albedo.png", QColor(70, 140, 200))
               && writeBytes(root + "/Big/big.obj", TestLibraryFiles::cubeMesh(kAtThreshold))
               && writePicture(root + "/Big/big_albedo.png", QColor(200, 160, 60))
               && writeBytes(root + "/Gone/gone.obj", TestLibraryFiles::cubeMesh(kAtThreshold))
               && writeBytes(root + "/Rock/rock_LOD0.obj", TestLibraryFiles::cubeMesh(20000))
               && writePicture(root + "/Rock/rock_ARM_LOD2.png", QColor(120, 120, 120))
               && writeBytes(root + "/Rock/rock.usda", QByteArray("#usda 1.0\n"))
               && writeBytes(root + "/Rock/rock.zip", QByteArray(20000, 'z'));
    }

    // Brings a test to a quiet, scanned window, or returns false with the reason in error. The
    // order matters: the extra files must exist before fixture.start() scans, and the state folder
    // must be in the environment before the controller looks for Blender registrations.
    static bool start(MainWindowFixture &fixture, QString *error)
    {
        if (!writeExtraLibrary(fixture)) {
            *error = QStringLiteral("Cannot write the extra library");
            return false;
        }
        // Blender registrations are read from here.
        qputenv("XDG_STATE_HOME", (fixture.homePath() + QStringLiteral("/state")).toLocal8Bit());
        if (!fixture.start()) {
            *error = fixture.error();
            return false;
        }
        // The background thumbnails render on a GL context of their own while
        // the window draws; llvmpipe has crashed compiling shaders on both at
        // once, so the tests let the catch-up finish before they drive the view.
        AppController &controller = fixture.controller();
        // Four conditions must hold in the same poll, because the catch-up passes through stages:
        // a timer that is still running, a preparation step, the active run and the worker's own
        // queue. Testing just one could catch the gap between two stages and report idle too
        // early. The wait gives up after 60000 ms.
        const bool settled = QTest::qWaitFor(
            [&controller] {
                return !controller.thumbnailCatchUpTimerActive()
                       && !controller.thumbnailCatchUpPreparing()
                       && !controller.thumbnailCatchUpActive() && controller.thumbnailWorkIdle();
            },
            60000);
        if (!settled) {
            *error = QStringLiteral("The thumbnail catch-up did not settle");
            return false;
        }
        return true;
    }

    // The fixture scans the library behind the controller's back; derive its
    // tags the way the controller's taxonomy pass does.
    static void deriveTags(MainWindowFixture &fixture)
    {
        // Call this after start() and before the asset is selected, as the tag tests do, so that
        // the selected details already carry the derived tags when the chips are built.
        fixture.controller().synchronizeTaxonomyMetadata(true, {});
    }

    // Returns the first asset whose name matches without regard to case, or a default AssetSummary
    // when there is none. Callers check id > 0 before they use the result, so that a missing asset
    // fails there and not in a later comparison.
    static AssetSummary assetNamed(MainWindowFixture &fixture, const QString &name)
    {
        for (const AssetSummary &asset : fixture.libraryAssets()) {
            if (asset.name.compare(name, Qt::CaseInsensitive) == 0)
                return asset;
        }
        return {};
    }

    // True when the controller accepted the id and a frame was drawn afterwards. Selecting the id
    // that is already selected is meaningful too: the tests use it as a refresh of the same asset,
    // which must keep the user's choices, while a different id must drop them.
    static bool select(MainWindowFixture &fixture, qint64 assetId)
    {
        fixture.controller().selectAsset(assetId);
        // The inspector's layouts settle on the next frame.
        return fixture.controller().selectedAssetId() == assetId && fixture.waitForFrame();
    }

    // A null object, or one without the property, reads as an empty string. A comparison with some
    // text therefore also proves that the object exists, while a comparison with an empty string
    // does not.
    static QString text(QObject *object, const char *property = "text")
    {
        return object ? object->property(property).toString() : QString();
    }

    // Key by key, as a user types (there is no QWindow overload of keyClicks).
    static void typeText(MainWindowFixture &fixture, const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(fixture.window(), c.toLatin1());
    }

    // isVisible() is the effective state, so an item inside a hidden parent counts as hidden even
    // if its own flag is set. A null item counts as hidden too.
    static bool visible(QQuickItem *item) { return item && item->isVisible(); }

    // Walks the visual tree depth first, parent before children, and goes on below a match, so the
    // result follows the order of the child items. It uses childItems() and not QObject children,
    // because items made by a repeater or view hang in the scene under their visual parent.
    static void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> *out)
    {
        if (!root)
            return;
        if (root->objectName() == name)
            out->append(root);
        for (QQuickItem *child : root->childItems())
            collect(child, name, out);
    }

    // Without a scope the search starts at the window's root item and so also reaches the
    // suggestion buttons inside their popup. The list is a snapshot of pointers the scene owns:
    // look items up again after a refresh, which may have replaced them.
    static QList<QQuickItem *> items(MainWindowFixture &fixture, const QString &name,
                                     QQuickItem *scope = nullptr)
    {
        QList<QQuickItem *> found;
        collect(scope ? scope : fixture.window()->contentItem(), name, &found);
        return found;
    }

    // Finds the drawn row by the name in its file map, and returns null if no row shows that name.
    // fileEntry() is the counterpart on the controller's side: it gives the data the row should be
    // showing.
    static QQuickItem *fileRow(MainWindowFixture &fixture, const QString &fileName)
    {
        for (QQuickItem *row : items(fixture, QStringLiteral("fileRow"))) {
            if (row->property("file").toMap().value(QStringLiteral("name")).toString() == fileName)
                return row;
        }
        return nullptr;
    }

    // Reads the entry from the current selection's details, so the asset must be selected first.
    // The copy can be changed freely, as previewLoadsBySize does when it sets the size to 0 before
    // handing the map to the inspector.
    static QVariantMap fileEntry(MainWindowFixture &fixture, const QString &fileName)
    {
        const QVariantList files =
            fixture.controller().selectedDetails().value(QStringLiteral("files")).toList();
        for (const QVariant &file : files) {
            if (file.toMap().value(QStringLiteral("name")).toString() == fileName)
                return file.toMap();
        }
        return {};
    }

    // The WCAG contrast ratio of two opaque colours (1 to 21).
    static double contrast(const QColor &a, const QColor &b)
    {
        // Each channel is first turned from its sRGB value into linear light, then weighted, green
        // most and blue least. Black gives 0 and white gives 1, so their ratio is (1 + 0.05) / (0
        // + 0.05) = 21, while two equal colours give 1.
        const auto luminance = [](const QColor &colour) {
            const auto channel = [](double value) {
                return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
                   + 0.0722 * channel(colour.blueF());
        };
        const double first = luminance(a) + 0.05;
        const double second = luminance(b) + 0.05;
        // Dividing the larger by the smaller makes the order of the arguments irrelevant and keeps
        // the result at 1 or above. The added 0.05 also keeps the divisor from being zero for
        // black.
        return std::max(first, second) / std::min(first, second);
    }

    // Matches the name exactly, case included, and returns the first such chip or null. tagChips
    // relies on this: finding a chip by the derived tag's name also shows that its spelling was
    // kept.
    static QQuickItem *tagChip(MainWindowFixture &fixture, const QString &name)
    {
        for (QQuickItem *chip : items(fixture, QStringLiteral("tagChip"))) {
            if (chip->property("tagName").toString() == name)
                return chip;
        }
        return nullptr;
    }

    // Scene coordinates give items with different parents a common frame. The suggestion popup is
    // not laid out inside the scroll area, so their local rectangles could not be compared
    // directly.
    static QRectF sceneRect(QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // Every tag suggestion lies whole inside the inspector's visible area,
    // on the side of the field the popup was put on.
    static bool suggestionsShownWhole(MainWindowFixture &fixture)
    {
        // The rectangles are read once, without waiting. Callers first wait until the popup
        // reports that it is open, and after a scroll or resize also for a frame, or the old
        // positions would be measured.
        QQuickItem *popup = fixture.object(QStringLiteral("tagSuggestionPopup"))
                                ->property("contentItem").value<QQuickItem *>();
        const QRectF view = sceneRect(fixture.item(QStringLiteral("inspectorScroll")));
        const QRectF input = sceneRect(fixture.item(QStringLiteral("tagInput")));
        const QList<QQuickItem *> buttons = items(fixture, QStringLiteral("tagSuggestion"));
        // No buttons means failure, not success: the loop below would otherwise have nothing to
        // object to and an empty popup would pass.
        if (!popup || buttons.isEmpty())
            return false;
        // The side is taken from where the popup really lies. If it ends at or over the field's
        // top edge it counts as above, and no button may then reach below that edge; otherwise no
        // button may start before the field's bottom edge. An overlap with the field therefore
        // fails on either side.
        const bool above = sceneRect(popup).bottom() <= input.top();
        for (QQuickItem *button : buttons) {
            const QRectF rect = sceneRect(button);
            if (!view.contains(rect) || (above ? rect.bottom() > input.top() : rect.top() < input.bottom())) {
                qWarning() << "suggestion" << rect << "view" << view << "input" << input;
                return false;
            }
        }
        return true;
    }

    // Brings an inspector item into view (the modules scroll).
    static void scrollTo(MainWindowFixture &fixture, QQuickItem *target)
    {
        QQuickItem *scroll = fixture.item(QStringLiteral("inspectorScroll"));
        QQuickItem *content = scroll->property("contentItem").value<QQuickItem *>();
        // Mapping to the content item gives a position that does not depend on how far the view is
        // scrolled now, so the result can be used directly as a scroll offset.
        const qreal y = target->mapToItem(content, QPointF(0, 0)).y();
        const qreal maximum = qMax<qreal>(0, scroll->property("contentHeight").toReal() - scroll->height());
        // Leaves 8 pixels over the target and stays within the scrollable range. With a content
        // height of 1000 and a view of 600 the maximum is 400, so a target at 700 asks for 692 and
        // gets 400. Content shorter than the view has maximum 0 and stays at the top.
        scroll->setProperty("contentY", qBound<qreal>(0, y - 8, maximum));
    }

    // The cast relies on the controller's assets model being an AssetListModel. Tests compare the
    // URL before and after an update: a new URL is what tells the grid that the picture has
    // changed.
    static QUrl gridThumbnail(MainWindowFixture &fixture, qint64 assetId)
    {
        return static_cast<AssetListModel *>(fixture.controller().assetsModel())
            ->generatedThumbnailUrl(assetId);
    }

    // Calls a function of the inspector by name. Functions written in QML take and return
    // QVariant, so arguments and result are passed as that type and not as int or map. If the call
    // cannot be made, the result stays an invalid QVariant.
    static QVariant callInspector(MainWindowFixture &fixture, const char *function,
                                  const QVariantList &arguments)
    {
        QVariant result;
        QObject *inspector = fixture.object(QStringLiteral("inspector"));
        auto a = [&arguments](int i) { return i < arguments.size() ? arguments.at(i) : QVariant(); };
        // invokeMethod needs its arguments written out, so an argument count needs a case of its
        // own. Cases exist for one and four; the default passes no arguments, so a function with
        // two or three needs a new case here.
        switch (arguments.size()) {
        case 1:
            QMetaObject::invokeMethod(inspector, function, Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, a(0)));
            break;
        case 4:
            QMetaObject::invokeMethod(inspector, function, Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, a(0)), Q_ARG(QVariant, a(1)),
                                      Q_ARG(QVariant, a(2)), Q_ARG(QVariant, a(3)));
            break;
        default:
            QMetaObject::invokeMethod(inspector, function, Q_RETURN_ARG(QVariant, result));
            break;
        }
        return result;
    }

    // A Blender instance as its add-on announces itself, answering every
    // request the way Blender does.
    struct BlenderPeer
    {
        // request gathers all bytes received over all connections until a test clears it, and
        // connections counts accepted sockets, which lets a test show that a peer was left alone.
        // The lambdas in listen() hold a reference to the peer, so it must stay in place while its
        // server is running.
        QTcpServer server;
        QByteArray request;
        int connections = 0;
    };

    void listen(BlenderPeer &peer)
    {
        // Port 0 lets the system choose a free port, so two peers can run side by side. The chosen
        // number is read back with serverPort() and goes into the registration file.
        QVERIFY(peer.server.listen(QHostAddress::LocalHost, 0));
        connect(&peer.server, &QTcpServer::newConnection, this, [&peer] {
            QTcpSocket *socket = peer.server.nextPendingConnection();
            ++peer.connections;
            // The socket is its own context object, so the connection ends with it, and the socket
            // itself is a child of the server and goes when the peer goes.
            connect(socket, &QTcpSocket::readyRead, socket, [&peer, socket] {
                // TCP may deliver one request in several pieces. They are joined, and the answer
                // is sent once the text ends in a newline, which closes a request here. Both reply
                // lines, accepted and completed, go out in one write.
                peer.request += socket->readAll();
                if (peer.request.endsWith('\n'))
                    socket->write("{\"protocol\":1,\"status\":\"accepted\"}\n"
                                  "{\"protocol\":1,\"status\":\"completed\",\"message\":"
                                  "\"Imported.\"}\n");
            });
        });
    }

    // `updatedAt` 0 stands for now.
    static void registerBlender(MainWindowFixture &fixture, int pid, quint16 port,
                                qint64 updatedAt = 0)
    {
        // The path lies under the state folder that start() put into XDG_STATE_HOME, so start()
        // must run first. The file is named after the pid, which keeps two registrations apart.
        // After writing, the tests call the integration manager's refresh() so that the new file
        // is taken in.
        const QString folder = fixture.homePath() + QStringLiteral("/state/Kolvex/dcc_instances");
        QVERIFY(QDir().mkpath(folder));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QJsonObject object{{"protocol", 1},
                                 {"integration", "blender"},
                                 {"pid", pid},
                                 {"session_id", QStringLiteral("session%1").arg(pid)},
                                 {"port", int(port)},
                                 {"blend_file", ""},
                                 {"updated_at", updatedAt != 0 ? updatedAt
                                                               : QDateTime::currentMSecsSinceEpoch()}};
        QFile file(QDir(folder).filePath(QStringLiteral("blender-%1.json").arg(pid)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(object).toJson());
    }

private slots:
    // A skip in initTestCase skips the whole class, so on a machine without a usable display the
    // tests are reported as skipped and not as failed.
    void initTestCase()
    {
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void withoutSelection()
    {
        MainWindowFixture fixture;
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        QCOMPARE(fixture.controller().selectedAssetId(), 0);

        QCOMPARE(text(fixture.object("inspectorKindLabel")), QStringLiteral("ASSET INSPECTOR"));
        QCOMPARE(text(fixture.object("inspectorTitle")), QStringLiteral("Select an asset"));
        QCOMPARE(text(fixture.object("sourceFolderLink")), QString());
        // The link's text is empty here, so the disabled mouse area is checked as well: nothing
        // may be opened while there is no folder.
        QVERIFY(!fixture.object("sourceFolderMouse")->property("enabled").toBool());
        // No asset, no counts: "0 meshes" would describe one.
        QVERIFY(!visible(fixture.item("overviewCounts")));
        for (const char *label : {"meshCountLabel", "textureCountLabel", "hdriLabel",
                                  "archiveCountLabel"})
            QVERIFY2(!visible(fixture.item(label)), label);
        QVERIFY(items(fixture, "tagChip").isEmpty());
        QVERIFY(items(fixture, "fileRow").isEmpty());
        QVERIFY(!fixture.object("addTagMouse")->property("enabled").toBool());
        QVERIFY(!visible(fixture.item("previewViewport")));
        QVERIFY(!visible(fixture.item("loadPreviewButton")));
        QVERIFY(visible(fixture.item("previewMessage")));
        QCOMPARE(text(fixture.object("previewMessage")), QStringLiteral("No preview image"));
        QCOMPARE(text(fixture.object("previewCaption")), QString());

        // The action bar: a disabled folder button and "Connect", no arrow.
        QCOMPARE(text(fixture.object("folderButton")), QStringLiteral("Open Folder"));
        QVERIFY(!fixture.item("folderButton")->isEnabled());
        QCOMPARE(text(fixture.object("primaryActionButton")), QStringLiteral("Connect"));
        QVERIFY(!fixture.item("primaryActionButton")->isEnabled());
        QVERIFY(!visible(fixture.item("dccArrowButton")));

        // The add chip does not react.
        fixture.click(fixture.item("addTagChip"));
        QVERIFY(!fixture.object("tagEditor")->property("editing").toBool());
        // The window reads the tag input's focus.
        QCOMPARE(fixture.windowProperty("tagInputField").value<QObject *>(), fixture.object("tagInput"));

        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-no-selection")).isEmpty());

        // Online: the online kind label and title, the local modules hidden
        // and the online texts of the bar.
        fixture.controller().setCurrentWorkspace(QStringLiteral("online"));
        QTRY_COMPARE(text(fixture.object("inspectorKindLabel")), QStringLiteral("ONLINE ASSET"));
        QCOMPARE(text(fixture.object("inspectorTitle")), QStringLiteral("Select an asset"));
        QVERIFY(fixture.object("onlineInspectorLoader")->property("active").toBool());
        QVERIFY(!visible(fixture.item("inspectorScroll")));
        QCOMPARE(text(fixture.object("folderButton")), QStringLiteral("Open in Website"));
        QVERIFY(!fixture.item("folderButton")->isEnabled());
        QVERIFY(!visible(fixture.item("primaryGroup")));
        // Going back to the library must also unload the online part: the loader has to be
        // inactive again, not merely hidden behind the local modules.
        fixture.controller().setCurrentWorkspace(QStringLiteral("library"));
        QTRY_VERIFY(visible(fixture.item("inspectorScroll")));
        QVERIFY(!fixture.object("onlineInspectorLoader")->property("active").toBool());
    }

    void widthPersistence()
    {
        MainWindowFixture fixture;
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        AppController &controller = fixture.controller();
        QQuickItem *inspector = fixture.item("inspector");
        QObject *timer = fixture.object("widthPersistenceTimer");
        QVERIFY(timer);
        // The settings outlive one fixture in this process: start from the default.
        controller.setInspectorWidth(442);
        QTRY_COMPARE(inspector->width(), 442.0);
        QVERIFY(inspector->property("persistWidth").toBool());

        // As just after creation: nothing is written until the timer fires.
        inspector->setProperty("persistWidth", false);
        QMetaObject::invokeMethod(timer, "restart");
        inspector->setWidth(470);
        QCOMPARE(controller.inspectorWidth(), 442);
        QTRY_VERIFY(inspector->property("persistWidth").toBool());
        // With the flag back, the next change is stored at once, in the controller and in
        // QSettings. A different number than 470 is needed, since setting the same width again
        // would signal no change.
        inspector->setWidth(480);
        QCOMPARE(controller.inspectorWidth(), 480);
        QCOMPARE(QSettings().value("ui/inspectorWidth").toInt(), 480);

        // Outside 280..560 nothing is written.
        inspector->setWidth(279);
        inspector->setWidth(561);
        QCOMPARE(controller.inspectorWidth(), 480);
        inspector->setWidth(300);
        QCOMPARE(controller.inspectorWidth(), 300);

        // The fit rule reads the stored width: 1100 - 245 - 14 < 442 + 420.
        QVERIFY(!callInspector(fixture, "widthMayPersist", {500, 1100, 245, 442}).toBool());
        // At 1200 the room beside the sidebar is 1200 - 245 - 14 = 941, enough for 442 + 420 =
        // 862. At 1100 it is 841 and falls 21 pixels short.
        QVERIFY(callInspector(fixture, "widthMayPersist", {500, 1200, 245, 442}).toBool());

        // Live: a stored 560 does not fit beside the browser at 1050 pixels
        // (the sidebar folds to 60: 1050 - 60 - 14 < 560 + 420).
        controller.setInspectorWidth(560);
        QVERIFY(fixture.resizeWindow(QSize(1050, 760)));
        // The room is 1050 - 60 - 14 = 976 and 980 are needed, so four pixels decide. A width
        // forced by a narrow window is thus not taken for the user's choice, and the stored 560 is
        // there again once the window grows.
        inspector->setWidth(500);
        QCOMPARE(controller.inspectorWidth(), 560);
        // At 1300 pixels it does (1300 - 245 - 14 >= 980).
        QVERIFY(fixture.resizeWindow(QSize(1300, 760)));
        // The sidebar unfolds after the resize. Its width is part of the fit rule, so the test
        // waits for 245 before it changes the width again.
        QTRY_COMPARE(fixture.item("sidebar")->width(), 245.0);
        inspector->setWidth(500);
        QCOMPARE(controller.inspectorWidth(), 500);
        QTRY_COMPARE(inspector->width(), 500.0);
        // Puts the default back, because the stored width is shared by the tests that run later in
        // this process.
        controller.setInspectorWidth(442);
    }

    void previewSelectionRules()
    {
        MainWindowFixture fixture;
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        QObject *inspector = fixture.object("inspector");
        // Reads the selection as one list so that a single comparison covers path, type, name and
        // size. QString::number writes a double with six significant digits, so the sizes used
        // with it stay short: 1234 reads as "1234", while 5242879 would turn into exponent form.
        auto state = [inspector] {
            return QStringList{inspector->property("previewSelectionPath").toString(),
                               inspector->property("previewSelectionType").toString(),
                               inspector->property("previewSelectionName").toString(),
                               QString::number(inspector->property("previewSelectionSize").toReal())};
        };
        // Builds an entry as the file list would hand it over. The paths need not exist, since the
        // test looks only at the recorded selection. An invalid size leaves the key out
        // altogether, which is a different case from a size of 0.
        auto file = [](const QString &type, const QVariant &size) {
            QVariantMap map{{"path", "/x/" + type + ".bin"},
                            {"type", type},
                            {"name", type + ".bin"},
                            {"url", QUrl::fromLocalFile("/x/" + type + ".bin")}};
            if (size.isValid())
                map.insert("size", size);
            return map;
        };
        const QStringList empty{QString(), QString(), QString(), QStringLiteral("-1")};
        QCOMPARE(state(), empty);

        // These types, and an entry with an empty type, have no preview of their own, so they must
        // leave the selection as it was. Here that is the empty state; further down a Mesh choice
        // must survive in the same way.
        for (const char *ignored : {"Material", "Archive", "HDRI", ""}) {
            callInspector(fixture, "selectPreviewFile", {file(QString::fromLatin1(ignored), 10)});
            QCOMPARE(state(), empty);
        }
        // A size of 0 and a missing size both end as -1, meaning unknown. previewLoadsBySize shows
        // the effect: a mesh of unknown size is never loaded by itself.
        callInspector(fixture, "selectPreviewFile", {file("Texture", 0)});
        QCOMPARE(state(), (QStringList{"/x/Texture.bin", "Texture", "Texture.bin", "-1"}));
        callInspector(fixture, "selectPreviewFile", {file("Mesh", QVariant())});
        QCOMPARE(state(), (QStringList{"/x/Mesh.bin", "Mesh", "Mesh.bin", "-1"}));
        callInspector(fixture, "selectPreviewFile", {file("Mesh", 1234)});
        QCOMPARE(state().last(), QStringLiteral("1234"));
        // A later Material entry leaves the choice alone.
        callInspector(fixture, "selectPreviewFile", {file("Material", 10)});
        QCOMPARE(state().at(1), QStringLiteral("Mesh"));
        callInspector(fixture, "resetPreviewSelection", {});
        QCOMPARE(state(), empty);
        QCOMPARE(inspector->property("previewSelectionAssetId").toReal(), 0.0);
    }

    void previewLoadsBySize()
    {
        MainWindowFixture fixture;
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        AppController &controller = fixture.controller();
        // The sizes of the test meshes are built around this default. If it changed, the
        // comparison would fail here and not in the loading checks further down.
        QCOMPARE(controller.previewAutoLoadThresholdMb(), 5);
        const AssetSummary small = assetNamed(fixture, "small");
        const AssetSummary big = assetNamed(fixture, "big");
        QVERIFY(small.id > 0 && big.id > 0);
        QQuickItem *viewport = fixture.item("previewViewport");
        QQuickItem *loadButton = fixture.item("loadPreviewButton");
        QQuickItem *updateButton = fixture.item("updateThumbnailButton");

        // One byte under the threshold: loads on selection.
        QVERIFY(select(fixture, small.id));
        QCOMPARE(text(fixture.object("inspectorTitle")), small.name);
        QTRY_VERIFY_WITH_TIMEOUT(viewport->property("ready").toBool(), 20000);
        QVERIFY(visible(viewport));
        QVERIFY(!visible(fixture.item("staticPreview")));
        QVERIFY(!visible(loadButton));
        // The update button is there before any drag (yaw -45, pitch 45).
        QVERIFY(controller.canRegenerateThumbnail(small.id));
        QTRY_VERIFY(visible(updateButton));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-3d-preview")).isEmpty());

        // Orbiting: 100 px right is 55 degrees of yaw; 200 px down from
        // pitch 45 stops at 82.
        QQuickItem *frame = fixture.item("previewFrame");
        // The starting angles fix the sums below: -45 + 55 = 10 for the yaw. The second drag has
        // only 82 - 45 = 37 degrees left before the pitch stops, and it must leave the yaw at 10.
        QCOMPARE(viewport->property("yaw").toReal(), -45.0);
        fixture.drag(fixture.windowPoint(frame), QPoint(100, 0), 10);
        QTRY_VERIFY(qAbs(viewport->property("yaw").toReal() - 10.0) < 0.01);
        QVERIFY(qAbs(viewport->property("pitch").toReal() - 45.0) < 0.01);
        fixture.drag(fixture.windowPoint(frame), QPoint(0, 200), 10);
        QTRY_VERIFY(qAbs(viewport->property("pitch").toReal() - 82.0) < 0.01);
        QVERIFY(qAbs(viewport->property("yaw").toReal() - 10.0) < 0.01);

        // "Update thumbnail" gives the grid a new URL.
        QTRY_VERIFY(!gridThumbnail(fixture, small.id).isEmpty());
        const QUrl before = gridThumbnail(fixture, small.id);
        fixture.click(updateButton);
        QTRY_VERIFY(gridThumbnail(fixture, small.id) != before);
        QCOMPARE(controller.statusMessage(), QStringLiteral("Updated thumbnail for %1.").arg(small.name));

        // At the threshold: waits for the button.
        QVERIFY(select(fixture, big.id));
        // Once the button shows, nothing may be loading or loaded: a mesh exactly at the threshold
        // waits for the user.
        QTRY_VERIFY(visible(loadButton));
        QVERIFY(!viewport->property("loading").toBool());
        QVERIFY(!viewport->property("ready").toBool());
        QVERIFY(!visible(viewport));
        QCOMPARE(text(loadButton), QStringLiteral("Load 3D Preview"));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-load-3d-preview")).isEmpty());

        // A chosen mesh follows the size rule: size 0 (no size) never loads.
        QVariantMap mesh = fileEntry(fixture, "big.obj");
        QVERIFY(!mesh.isEmpty());
        // The texture empties the viewport's source first. The mesh source seen afterwards then
        // comes from choosing the mesh and not from the asset's selection.
        callInspector(fixture, "selectPreviewFile", {fileEntry(fixture, "big_albedo.png")});
        QCOMPARE(viewport->property("source").toUrl(), QUrl());
        // The real size is 5242880; the 0 stands for an entry without a known size. The source is
        // set, so the button has something to load, but loading does not start.
        mesh.insert("size", 0);
        callInspector(fixture, "selectPreviewFile", {mesh});
        QCOMPARE(viewport->property("source").toUrl(), QUrl::fromLocalFile(big.folder + "/big.obj"));
        QVERIFY(visible(loadButton));
        QVERIFY(!viewport->property("loading").toBool());

        // A raised threshold loads the waiting mesh without a new selection.
        QVERIFY(select(fixture, big.id)); // refresh: the chosen mesh stays
        QCOMPARE(fixture.object("inspector")->property("previewSelectionType").toString(),
                 QStringLiteral("Mesh"));
        // Without a choice the preview falls back to the asset's own mesh with its true size,
        // which still sits at the threshold. The button must be there before the threshold is
        // raised, or the next step would prove nothing.
        callInspector(fixture, "resetPreviewSelection", {});
        QVERIFY(visible(loadButton));
        // 6 MiB are 6291456 bytes, so 5242880 now lies below the limit. Nothing is selected in
        // between: the change of the setting alone has to start the load.
        controller.setPreviewAutoLoadThresholdMb(6);
        QTRY_VERIFY_WITH_TIMEOUT(viewport->property("ready").toBool(), 20000);
        QVERIFY(!visible(loadButton));
    }

    void previewChoicesFromTheFileList()
    {
        MainWindowFixture fixture;
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        const AssetSummary small = assetNamed(fixture, "small");
        const AssetSummary big = assetNamed(fixture, "big");
        QVERIFY(small.id > 0 && big.id > 0);
        QQuickItem *viewport = fixture.item("previewViewport");
        QQuickItem *stillImage = fixture.item("staticPreview");
        QObject *inspector = fixture.object("inspector");

        QVERIFY(select(fixture, small.id));
        QTRY_VERIFY_WITH_TIMEOUT(viewport->property("ready").toBool(), 20000);
        // Without a choice the caption names the source the controller reports; after a choice it
        // names the chosen file.
        QCOMPARE(text(fixture.object("previewCaption")),
                 "Preview: " + controller(fixture).selectedDetails().value("previewSource").toString());

        // A chosen texture empties the viewport's source and is the still image.
        QQuickItem *textureRow = fileRow(fixture, "small_albedo.png");
        QVERIFY(textureRow);
        // Clicks are sent to a point in the window, so a row further down must be scrolled into
        // view first or the click would land on something else.
        scrollTo(fixture, textureRow);
        fixture.click(textureRow);
        QCOMPARE(inspector->property("previewSelectionType").toString(), QStringLiteral("Texture"));
        QCOMPARE(viewport->property("source").toUrl(), QUrl());
        QVERIFY(!visible(viewport));
        QVERIFY(visible(stillImage));
        // Read through the application's own provider, never as a file URL,
        // under the version the scan recorded (its size and time).
        const QUrl still = stillImage->property("source").toUrl();
        QCOMPARE(still.adjusted(QUrl::RemoveQuery),
                 QUrl(QStringLiteral("image://librarypictures") + small.folder + "/small_albedo.png"));
        const QFileInfo stillFile(small.folder + "/small_albedo.png");
        QCOMPARE(still.query(), QStringLiteral("v=%1.%2").arg(stillFile.size())
                                    .arg(stillFile.lastModified().toMSecsSinceEpoch()));
        QTRY_COMPARE(stillImage->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(text(fixture.object("previewCaption")), QStringLiteral("Preview: small_albedo.png"));
        QVERIFY(textureRow->property("isChosen").toBool());
        QCOMPARE(textureRow->property("border").value<QObject *>()->property("color").value<QColor>(),
                 QColor("#DCDCDC"));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-file-list-chosen")).isEmpty());
        fixture.item("inspectorScroll")->setProperty("contentY", 0);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-chosen-texture")).isEmpty());

        // A refresh of the same asset keeps the choice and the row's border.
        QVERIFY(select(fixture, small.id));
        // The row is looked up again after the refresh, because the old pointer may belong to a
        // row that has been replaced.
        QCOMPARE(inspector->property("previewSelectionType").toString(), QStringLiteral("Texture"));
        textureRow = fileRow(fixture, "small_albedo.png");
        QVERIFY(textureRow && textureRow->property("isChosen").toBool());
        // Clicking the chosen row again keeps it chosen.
        scrollTo(fixture, textureRow);
        fixture.click(textureRow);
        QVERIFY(textureRow->property("isChosen").toBool());

        // A chosen mesh loads by the size rule.
        QQuickItem *meshRow = fileRow(fixture, "small.obj");
        QVERIFY(meshRow);
        scrollTo(fixture, meshRow);
        fixture.click(meshRow);
        // Unlike the made-up entries in previewSelectionRules, this row carries the size the scan
        // found. The number is compared as a double, which holds an integer of this size exactly.
        QCOMPARE(inspector->property("previewSelectionSize").toReal(), double(kBelowThreshold));
        QCOMPARE(viewport->property("source").toUrl(), QUrl::fromLocalFile(small.folder + "/small.obj"));
        QTRY_VERIFY_WITH_TIMEOUT(viewport->property("ready").toBool(), 20000);
        QVERIFY(meshRow->property("isChosen").toBool());
        QVERIFY(!fileRow(fixture, "small_albedo.png")->property("isChosen").toBool());

        // Another asset drops the choice.
        QVERIFY(select(fixture, big.id));
        // The choice belongs to one asset. The inspector notes the new asset's id and clears the
        // type, and no row of the new list may be marked. If the choice survived, the new asset
        // would show a file of the old one.
        QCOMPARE(inspector->property("previewSelectionType").toString(), QString());
        QCOMPARE(inspector->property("previewSelectionAssetId").toReal(), double(big.id));
        for (QQuickItem *row : items(fixture, "fileRow"))
            QVERIFY(!row->property("isChosen").toBool());
        QVERIFY(!viewport->property("ready").toBool());
    }

    void failedLoadHidesTheButton()
    {
        MainWindowFixture fixture;
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        const AssetSummary gone = assetNamed(fixture, "gone");
        QVERIFY(gone.id > 0);
        QQuickItem *viewport = fixture.item("previewViewport");
        QQuickItem *loadButton = fixture.item("loadPreviewButton");
        QVERIFY(select(fixture, gone.id));
        QTRY_VERIFY(visible(loadButton));
        // The file goes after the selection, once the button is on offer. Removed earlier, the
        // asset could have been shown without a mesh to load, and the failing load would not be
        // reached.
        QVERIFY(QFile::remove(gone.folder + "/gone.obj"));
        fixture.click(loadButton);
        QTRY_COMPARE(viewport->property("error").toString(),
                     QStringLiteral("The selected mesh file could not be found."));
        QVERIFY(!visible(loadButton));
        QVERIFY(!visible(viewport));
        // The error shows only without a still image.
        QQuickItem *message = fixture.item("previewMessage");
        // Status 3 is Image.Error. A still image counts as long as it has a source and has not
        // failed, so one that is loading counts too. Whether this asset has a thumbnail is left
        // open, and the test accepts both outcomes by the same rule: message or picture, not both.
        const bool stillImage = !fixture.item("staticPreview")->property("source").toUrl().isEmpty()
                                && fixture.item("staticPreview")->property("status").toInt() != 3;
        QCOMPARE(visible(message), !stillImage);
        if (visible(message))
            QCOMPARE(text(message), QStringLiteral("The selected mesh file could not be found."));
        // A refresh of the same asset does not bring the button back.
        QVERIFY(select(fixture, gone.id));
        // The failed load is remembered for the asset: offering the button again after a refresh
        // would only lead to the same error.
        QVERIFY(!visible(loadButton));
    }

    void tagChips()
    {
        MainWindowFixture fixture;
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        AppController &controller = fixture.controller();
        deriveTags(fixture);
        const AssetSummary crate = assetNamed(fixture, "crate");
        QVERIFY(crate.id > 0);
        QVERIFY(select(fixture, crate.id));

        // Derived chips say where they came from and have no remove button.
        const QVariantList tags = controller.selectedDetails().value("tags").toList();
        QVERIFY(!tags.isEmpty());
        // The number of chips must equal the number of tags, so a tag may neither be left out nor
        // be drawn twice.
        QTRY_COMPARE(items(fixture, "tagChip").size(), tags.size());
        const QVariantMap derived = tags.constFirst().toMap();
        QQuickItem *chip = tagChip(fixture, derived.value("name").toString());
        QVERIFY(chip);
        QVERIFY(!visible(fixture.item(chip, "removeTagButton")));
        QCOMPARE(text(fixture.object(chip, "tagChipToolTip")),
                 "Derived from " + derived.value("source").toString());
        // Its tooltip is readable: its text stands out from its own box.
        scrollTo(fixture, chip);
        QObject *tip = fixture.object(chip, "tagChipToolTip");
        fixture.hover(chip);
        QTRY_VERIFY(tip->property("opened").toBool());
        const QColor tipText = tip->property("contentItem").value<QQuickItem *>()->property("color").value<QColor>();
        const QColor tipBox = tip->property("background").value<QQuickItem *>()->property("color").value<QColor>();
        // 4.5 is the WCAG minimum for normal text. Both colours are read from the live tooltip, so
        // a style that sets just one of them is noticed.
        QVERIFY2(contrast(tipText, tipBox) >= 4.5,
                 qPrintable(tipText.name() + QStringLiteral(" on ") + tipBox.name()));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-tag-tooltip")).isEmpty());
        // The pointer leaves the chip and the tooltip must be gone before the tag changes, so that
        // it does not hang over the chip clicked later.
        QTest::mouseMove(fixture.window(), QPoint(5, 5));
        QTRY_VERIFY(!tip->property("visible").toBool());

        // The user gives the same tag: one chip, a user chip with "×".
        controller.addUserTag(derived.value("name").toString().toUpper());
        QTRY_VERIFY(controller.selectedDetails().value("tags").toList().constFirst().toMap().value("user").toBool());
        int count = 0;
        // Counts without regard to case, so a second chip in upper case would be found too. The
        // comparison binds tighter than the addition: each matching chip adds 1, any other adds 0.
        for (QQuickItem *each : items(fixture, "tagChip"))
            count += each->property("tagName").toString().compare(derived.value("name").toString(),
                                                                  Qt::CaseInsensitive) == 0;
        QCOMPARE(count, 1);
        // This lookup is exact, so it passes only if the chip kept the derived tag's spelling and
        // not the upper case text given by the user.
        chip = tagChip(fixture, derived.value("name").toString());
        QVERIFY(chip && chip->property("userTag").toBool());
        QQuickItem *remove = fixture.item(chip, "removeTagButton");
        QVERIFY(visible(remove));
        QCOMPARE(text(remove), QStringLiteral("×"));
        QCOMPARE(text(fixture.object(chip, "tagChipToolTip")), QStringLiteral("Added by user"));
        QCOMPARE(chip->width(), fixture.item(chip, "tagChipLabel")->implicitWidth() + 24);

        // "×" removes the user's tag; the derived one stays.
        scrollTo(fixture, chip);
        fixture.click(remove);
        // Removing takes away only the user's part. The first tag loses its user mark, and the
        // derived tag under it comes back as a chip without a button.
        QTRY_VERIFY(!controller.selectedDetails().value("tags").toList().constFirst().toMap().value("user").toBool());
        chip = tagChip(fixture, derived.value("name").toString());
        QVERIFY(chip && !chip->property("userTag").toBool());
    }

    void tagEditor()
    {
        MainWindowFixture fixture;
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        AppController &controller = fixture.controller();
        deriveTags(fixture);
        const AssetSummary crate = assetNamed(fixture, "crate");
        const AssetSummary brick = assetNamed(fixture, "brick");
        QVERIFY(crate.id > 0 && brick.id > 0);
        QVERIFY(select(fixture, crate.id));
        QObject *editor = fixture.object("tagEditor");
        QQuickItem *input = fixture.item("tagInput");
        auto suggestions = [editor] { return editor->property("tagSuggestions").toStringList(); };
        auto openEditor = [&] {
            scrollTo(fixture, fixture.item("addTagChip"));
            fixture.click(fixture.item("addTagChip"));
        };
        // Opens a database connection of its own and reads the stored tags, so the checks cover
        // what was saved and not just what the pane shows. Derived tags are left out by their
        // source.
        auto userTags = [&](const AssetSummary &asset) {
            QStringList names;
            Database database(AppController::databasePath());
            if (database.open())
                for (const TagValue &tag : database.tagsForAsset(asset.key))
                    if (tag.source == QLatin1String("user"))
                        names << tag.name;
            return names;
        };

        openEditor();
        QVERIFY(editor->property("editing").toBool());
        // Key events go to whatever item has the focus, and the field gets it some time after the
        // click. Typing earlier would send the letters elsewhere.
        QTRY_VERIFY(input->hasActiveFocus());
        // Arrow keys stay with the input while it has the focus.
        QVERIFY(!fixture.call("keyboardNavigationAllowed").toBool());

        // Suggestions follow every keystroke.
        for (const QString &typed : {QStringLiteral("m"), QStringLiteral("ma"), QStringLiteral("mat")}) {
            // Only the last letter is sent in each round, since the earlier ones are in the field
            // already: m, then a, then t. The list is compared at once after each key, so the
            // suggestions may not lag behind the text.
            QTest::keyClick(fixture.window(), typed.back().toLatin1());
            QCOMPARE(input->property("text").toString(), typed);
            QCOMPARE(suggestions(), controller.autocompleteTags(typed));
        }
        QVERIFY2(suggestions().contains(QStringLiteral("Material")), qPrintable(suggestions().join(',')));
        QCOMPARE(items(fixture, "tagSuggestion").size(), suggestions().size());
        // The suggestions lie over the modules, whole and inside the
        // inspector's visible area, never under the action bar.
        QCOMPARE(fixture.item("tagEditor")->height(), 30.0);
        QTRY_VERIFY(fixture.object("tagSuggestionPopup")->property("opened").toBool());
        QVERIFY(suggestionsShownWhole(fixture));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-tag-editor")).isEmpty());
        QTest::keyClick(fixture.window(), Qt::Key_Escape);

        // In a shorter window the add chip sits at the bottom of the visible
        // area: opening scrolls the field into view, and the suggestions open
        // above it, clear of the action bar; with the field high up, below.
        const QSize tall = fixture.window()->size();
        QVERIFY(fixture.resizeWindow(QSize(1050, 640)));
        QQuickItem *scroll = fixture.item("inspectorScroll");
        QQuickItem *content = scroll->property("contentItem").value<QQuickItem *>();
        QQuickItem *addChip = fixture.item("addTagChip");
        // Measured in content coordinates, so the value does not change with scrolling. It is a
        // function because the layout may still be moving when it is first asked.
        const auto chipBottomOf = [&] {
            return addChip->mapToItem(content, QPointF(0, addChip->height())).y();
        };
        // The inspector lays itself out again after the window's frame: a
        // loaded machine can show the tall layout for a moment longer.
        QTRY_VERIFY2(chipBottomOf() > scroll->height(),
                     "the tags module fits the short window unscrolled");
        const qreal chipBottom = chipBottomOf();
        // Puts the chip's lower edge exactly on the view's lower edge: with the edge at 900 and a
        // view 500 high, the offset is 400. The field that opens next to it then has no room left
        // below.
        scroll->setProperty("contentY", chipBottom - scroll->height());
        QVERIFY(fixture.waitForFrame());
        fixture.click(addChip);
        QTRY_VERIFY(input->hasActiveFocus());
        QVERIFY(sceneRect(scroll).contains(sceneRect(input)));
        typeText(fixture, QStringLiteral("mat"));
        QTRY_VERIFY(fixture.object("tagSuggestionPopup")->property("opened").toBool());
        QTRY_VERIFY(fixture.object("tagEditor")->property("suggestionsAbove").toBool());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(suggestionsShownWhole(fixture));
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-tag-suggestions-above")).isEmpty());
        const qreal inputTop = input->mapToItem(content, QPointF(0, 0)).y();
        // Now the field sits 8 pixels under the top of the view, so the room is below. The popup
        // stays open during the scroll and must change sides by itself.
        scroll->setProperty("contentY", inputTop - 8);
        QTRY_VERIFY(!fixture.object("tagEditor")->property("suggestionsAbove").toBool());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(suggestionsShownWhole(fixture));
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        // The original size comes back before the remaining steps, which expect the taller layout.
        QVERIFY(fixture.resizeWindow(tall));
        openEditor();
        QTRY_VERIFY(input->hasActiveFocus());
        typeText(fixture, QStringLiteral("mat"));
        QTRY_VERIFY(fixture.object("tagSuggestionPopup")->property("opened").toBool());

        // Escape closes without a call, also while the add chip's tooltip shows.
        fixture.hover(fixture.item("addTagChip"));
        QTRY_VERIFY(fixture.object("addTagToolTip")->property("opened").toBool());
        const QVariantList tagsBefore = controller.selectedDetails().value("tags").toList();
        // A tooltip is a popup too and could take the key for itself. One press must still reach
        // the editor, so the tooltip is known to be open before Escape is sent.
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        QVERIFY(!editor->property("editing").toBool());
        QCOMPARE(input->property("text").toString(), QString());
        QVERIFY(suggestions().isEmpty());
        QCOMPARE(controller.selectedDetails().value("tags").toList(), tagsBefore);
        QCOMPARE(fixture.item("tagEditor")->height(), 0.0);

        // Return adds a user tag to the library.
        openEditor();
        QTRY_VERIFY(input->hasActiveFocus());
        typeText(fixture, QStringLiteral("weathered"));
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QVERIFY(!editor->property("editing").toBool());
        QVERIFY(suggestions().isEmpty());
        // The exact list is compared: one user tag so far, which also shows that the cancelled
        // "mat" was not saved.
        QCOMPARE(userTags(crate), QStringList{QStringLiteral("weathered")});
        QTRY_VERIFY(tagChip(fixture, "weathered") && tagChip(fixture, "weathered")->property("userTag").toBool());

        // A click on a suggestion adds it.
        openEditor();
        QTRY_VERIFY(input->hasActiveFocus());
        typeText(fixture, QStringLiteral("mat"));
        QTRY_VERIFY(!items(fixture, "tagSuggestion").isEmpty());
        QVERIFY(fixture.waitForFrame()); // the row lays its buttons out
        QQuickItem *first = items(fixture, "tagSuggestion").constFirst();
        // The text is read before the click, because the click closes the editor and the button
        // may go with it.
        const QString suggested = text(first);
        QVERIFY(fixture.waitForFrame());
        fixture.click(first);
        QVERIFY(!editor->property("editing").toBool());
        // A membership test is enough here, since "weathered" from the step before is stored as
        // well.
        QVERIFY(userTags(crate).contains(suggested));

        // A refresh of the same asset keeps the editor and its text ...
        openEditor();
        QTRY_VERIFY(input->hasActiveFocus());
        typeText(fixture, QStringLiteral("rusty"));
        QVERIFY(select(fixture, crate.id));
        QVERIFY(editor->property("editing").toBool());
        QCOMPARE(input->property("text").toString(), QStringLiteral("rusty"));
        // ... another asset closes and empties it: nothing lands on it.
        QVERIFY(select(fixture, brick.id));
        QVERIFY(!editor->property("editing").toBool());
        QCOMPARE(input->property("text").toString(), QString());
        // The editor is closed, so this Return has no text to add. If the draft had survived the
        // change of asset, "rusty" would now be saved on brick.
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QVERIFY(userTags(brick).isEmpty());
    }

    void fileRows()
    {
        MainWindowFixture fixture;
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        const AssetSummary rock = assetNamed(fixture, "rock");
        QVERIFY(rock.id > 0);
        QVERIFY(select(fixture, rock.id));
        QObject *inspector = fixture.object("inspector");
        QTRY_COMPARE(items(fixture, "fileRow").size(), 4);

        // Archive and material rows: no hover, no hand, no click.
        for (const char *name : {"rock.zip", "rock.usda"}) {
            QQuickItem *row = fileRow(fixture, QString::fromLatin1(name));
            QVERIFY2(row, name);
            QVERIFY(!row->property("previewable").toBool());
            QQuickItem *mouse = fixture.item(row, "fileMouse");
            QVERIFY(!mouse->property("enabled").toBool());
            scrollTo(fixture, row);
            fixture.hover(row);
            // The frame gives a wrong highlight time to appear; checked straight after the hover,
            // the old colour could pass by accident.
            QVERIFY(fixture.waitForFrame());
            QCOMPARE(row->property("color").value<QColor>(), QColor("#1C1C1C"));
            QCOMPARE(row->property("border").value<QObject *>()->property("width").toInt(), 0);
            fixture.click(row);
            QCOMPARE(inspector->property("previewSelectionType").toString(), QString());
        }

        // A previewable row lights up under the pointer.
        QQuickItem *meshRow = fileRow(fixture, "rock_LOD0.obj");
        scrollTo(fixture, meshRow);
        fixture.hover(meshRow);
        QTRY_COMPARE(meshRow->property("color").value<QColor>(), QColor("#242424"));
        QCOMPARE(fixture.item(meshRow, "fileMouse")->cursor().shape(), Qt::PointingHandCursor);

        // Detail lines: a mesh with LOD 0 only, a packed texture with LOD 2.
        QCOMPARE(text(fixture.object(meshRow, "fileDetailText")), QStringLiteral(" · LOD 0"));
        QQuickItem *packedRow = fileRow(fixture, "rock_ARM_LOD2.png");
        QVERIFY(packedRow);
        const QVariantMap packed = fileEntry(fixture, "rock_ARM_LOD2.png");
        QVERIFY(!packed.value("packedChannels").toString().isEmpty());
        QCOMPARE(text(fixture.object(packedRow, "fileDetailText")),
                 packed.value("packedChannels").toString() + QStringLiteral(" · LOD 2"));
        QVERIFY(text(fixture.object(packedRow, "fileAnalysisText")).startsWith("Texture · ARM"));
        QVERIFY(!visible(fixture.item(fileRow(fixture, "rock.zip"), "fileDetailText")));
        QCOMPARE(text(fixture.object(fileRow(fixture, "rock.zip"), "fileAliasText")),
                 fileEntry(fixture, "rock.zip").value("path").toString());
        // One file of a kind takes the singular, so both labels are checked with a count of 1.
        QCOMPARE(text(fixture.object("meshCountLabel")), QStringLiteral("1 mesh"));
        QCOMPARE(text(fixture.object("archiveCountLabel")), QStringLiteral("1 archive"));
    }

    // Another asset opens at its preview, not where the last one was left;
    // the same asset again keeps the place.
    void newSelectionStartsAtTheTop()
    {
        // The window is 760 pixels high so that the modules do not fit. The test needs something
        // to scroll and waits below until the content is over 100 pixels taller than the view.
        MainWindowFixture fixture({QSize(1440, 760), true, true});
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        const AssetSummary rock = assetNamed(fixture, "rock");
        const AssetSummary crate = assetNamed(fixture, "crate");
        QVERIFY(rock.id > 0 && crate.id > 0);
        QVERIFY(select(fixture, rock.id));
        QTRY_COMPARE(items(fixture, "fileRow").size(), 4);
        QQuickItem *scroll = fixture.item(QStringLiteral("inspectorScroll"));
        QTRY_VERIFY(scroll->property("contentHeight").toReal() > scroll->height() + 100);

        const auto scrollDown = [&] {
            scrollTo(fixture, fileRow(fixture, "rock.zip"));
            QVERIFY(scroll->property("contentY").toReal() > 100);
        };
        scrollDown();
        const qreal down = scroll->property("contentY").toReal();
        QVERIFY(select(fixture, rock.id));
        // Compared with the measured position, not just with zero: a refresh may not move the view
        // at all.
        QCOMPARE(scroll->property("contentY").toReal(), down);

        // A click on another tile, as a user selects.
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QQuickItem *tile = nullptr;
        for (int i = 0; i < grid->property("count").toInt() && !tile; ++i) {
            QQuickItem *candidate = nullptr;
            // itemAtIndex gives null for a tile the view has not created, so each candidate is
            // tested before its id is read. The loop ends at the first match, and the check after
            // it fails if crate has no tile in view.
            QMetaObject::invokeMethod(grid, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, candidate), Q_ARG(int, i));
            if (candidate && candidate->property("keyboardAssetId").toLongLong() == crate.id)
                tile = candidate;
        }
        QVERIFY(tile);
        fixture.click(tile);
        QTRY_COMPARE(fixture.controller().selectedAssetId(), crate.id);
        QTRY_COMPARE(scroll->property("contentY").toReal(), 0.0);
        QQuickItem *preview = fixture.item(QStringLiteral("previewModule"));
        // An offset of 0 is not the whole condition: the preview module itself must begin at the
        // view's top edge.
        QCOMPARE(preview->mapToItem(scroll, QPointF(0, 0)).y(), 0.0);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-new-selection-top")).isEmpty());
    }

    void actionBarWithoutBlender()
    {
        MainWindowFixture fixture;
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        AppController &controller = fixture.controller();
        QVERIFY(controller.blenderInstances().isEmpty());
        // Clears the chosen program, because the menu entry's check mark depends on it and this
        // test first wants the state without a choice.
        controller.setSelectedDcc(QString());
        const AssetSummary crate = assetNamed(fixture, "crate");
        QVERIFY(select(fixture, crate.id));

        QVERIFY(fixture.item("folderButton")->isEnabled());
        QCOMPARE(text(fixture.object("primaryActionButton")), QStringLiteral("Connect"));
        QVERIFY(!fixture.item("primaryActionButton")->isEnabled());
        QQuickItem *arrow = fixture.item("dccArrowButton");
        // The arrow works although the main button is disabled. Its menu holds the hint on how to
        // connect, which would otherwise be reachable only as a tooltip.
        QVERIFY(visible(arrow) && arrow->isEnabled());

        QVERIFY(fixture.waitForFrame());
        fixture.click(arrow);
        QObject *menu = fixture.object("blenderDestinations");
        QTRY_VERIFY(menu->property("opened").toBool());
        QObject *send = fixture.object(menu, "sendToBlenderItem");
        QObject *unreal = fixture.object(menu, "sendToUnrealItem");
        QVERIFY(send && unreal);
        QVERIFY(!send->property("enabled").toBool());
        QVERIFY(!send->property("checked").toBool());
        QVERIFY(!unreal->property("enabled").toBool());
        // Disabled entries are drawn disabled.
        const QColor disabled(QStringLiteral("#565656"));
        for (QObject *entry : {send, unreal})
            QCOMPARE(entry->property("contentItem").value<QQuickItem *>()->property("color")
                         .value<QColor>(),
                     disabled);
        // The menu and the button say how to connect Blender.
        const QString hint = controller.blenderConnectHint();
        QVERIFY(hint.startsWith(QStringLiteral("Enable the Zarnith Blender addon in Blender first.")));
        QVERIFY(hint.contains(QStringLiteral("./scripts/install-blender-addon.sh")));
        QObject *hintItem = fixture.object(menu, "blenderConnectHintItem");
        QVERIFY(hintItem && hintItem->property("visible").toBool());
        QCOMPARE(text(hintItem), hint);
        QCOMPARE(fixture.object("primaryActionToolTip")->property("text").toString(), hint);
        // Above the primary group, its left edge on the primary button's.
        QQuickItem *primary = fixture.item("primaryActionButton");
        QQuickItem *menuItem = qobject_cast<QQuickItem *>(send);
        // Either the menu's content or its first entry must line up with the button. The first may
        // be off by less than 2 pixels, the second by less than 8, which leaves room for the
        // entry's inset.
        const QPointF menuTopLeft = menu->property("contentItem").value<QQuickItem *>()->mapToScene(QPointF(0, 0));
        QVERIFY(qAbs(menuTopLeft.x() - primary->mapToScene(QPointF(0, 0)).x()) < 2
                || qAbs(menuItem->mapToScene(QPointF(0, 0)).x() - primary->mapToScene(QPointF(0, 0)).x()) < 8);
        // The entry has to end above the button's top edge. A menu that opened downward would
        // leave the window, since the bar sits at its bottom.
        QVERIFY(menuItem->mapToScene(QPointF(0, menuItem->height())).y() < primary->mapToScene(QPointF(0, 0)).y());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-destinations-menu")).isEmpty());
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());

        // With the DCC already "blender" the entry is checked, still disabled.
        controller.setSelectedDcc(QStringLiteral("blender"));
        QVERIFY(send->property("checked").toBool());
        QVERIFY(!send->property("enabled").toBool());

        // "Open Folder" and the folder link go through the URL handler.
        QList<QUrl> opened;
        // The opener stands in for the desktop: it notes each URL and returns true as if the
        // folder had been opened, so no file manager starts during the test.
        controller.setUrlOpener([&opened](const QUrl &url) {
            opened << url;
            return true;
        });
        // The folder is looked at on a worker first.
        fixture.click(fixture.item("folderButton"));
        QTRY_COMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(crate.folder)});
        QQuickItem *link = fixture.item("sourceFolderLink");
        QCOMPARE(text(link), crate.folder);
        QVERIFY(fixture.object("sourceFolderMouse")->property("enabled").toBool());
        scrollTo(fixture, link);
        fixture.click(link);
        // Two in total: the button's URL and now the link's. Waiting for the size first makes sure
        // that last() is not still the button's.
        QTRY_COMPARE(opened.size(), 2);
        QCOMPARE(opened.last(), QUrl::fromLocalFile(crate.folder));
    }

    // A registered Blender whose registration went stale while its process
    // runs (here this test's own) is busy: the button's tooltip and the menu
    // say so, not that Blender is not running.
    void actionBarWithBusyBlender()
    {
        MainWindowFixture fixture;
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        AppController &controller = fixture.controller();
        // Two things make a registration count as busy: the pid belongs to a running process, here
        // the test itself, and the last update is 60000 ms old. With a recent time it would be
        // listed as an instance.
        registerBlender(fixture, int(::getpid()), 5101,
                        QDateTime::currentMSecsSinceEpoch() - 60000);
        controller.integrationManager().refresh();
        QVERIFY(controller.blenderInstances().isEmpty());
        const AssetSummary crate = assetNamed(fixture, "crate");
        QVERIFY(select(fixture, crate.id));
        const QString busy =
            QStringLiteral("Blender is busy or not answering. Send once it responds again.");
        QTRY_COMPARE(controller.blenderConnectHint(), busy);
        QCOMPARE(text(fixture.object("primaryActionButton")), QStringLiteral("Connect"));
        QCOMPARE(fixture.object("primaryActionToolTip")->property("text").toString(), busy);
        QVERIFY(fixture.waitForFrame());
        fixture.click(fixture.item("dccArrowButton"));
        QObject *menu = fixture.object("blenderDestinations");
        QTRY_VERIFY(menu->property("opened").toBool());
        QObject *hintItem = fixture.object(menu, "blenderConnectHintItem");
        QVERIFY(hintItem && hintItem->property("visible").toBool());
        QCOMPARE(text(hintItem), busy);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-blender-busy")).isEmpty());
    }

    void actionBarSendsToBlender()
    {
        MainWindowFixture fixture;
        QString error;
        QVERIFY2(start(fixture, &error), qPrintable(error));
        AppController &controller = fixture.controller();
        controller.setSelectedDcc(QString());
        BlenderPeer first;
        BlenderPeer second;
        listen(first);
        listen(second);
        registerBlender(fixture, 5101, first.server.serverPort());
        registerBlender(fixture, 5102, second.server.serverPort());
        controller.integrationManager().refresh();
        const QVariantList instances = controller.blenderInstances();
        QCOMPARE(instances.size(), 2);
        // The instances come sorted by id; the first one receives.
        BlenderPeer &expected = instances.constFirst().toMap().value("id").toString().contains("5101")
                                    ? first : second;
        BlenderPeer &other = &expected == &first ? second : first;

        const AssetSummary crate = assetNamed(fixture, "crate");
        QVERIFY(select(fixture, crate.id));
        QQuickItem *primary = fixture.item("primaryActionButton");
        QTRY_COMPARE(text(primary), QStringLiteral("Send to Blender"));
        QVERIFY(primary->isEnabled());

        QVERIFY(fixture.waitForFrame());
        // The position is noted before anything is sent, while the bar has no outcome to show. The
        // later checks compare with it after a short outcome and after a long one.
        const qreal buttonTop = primary->mapToScene(QPointF(0, 0)).y();
        fixture.click(primary);
        QTRY_VERIFY(expected.request.endsWith('\n'));
        QCOMPARE(QJsonDocument::fromJson(expected.request).object().value("command").toString(),
                 QStringLiteral("import_asset"));
        // One click goes to one instance. The other peer has not even been connected to, which is
        // a stronger statement than an empty request.
        QCOMPARE(other.connections, 0);
        QCOMPARE(controller.selectedDcc(), QStringLiteral("blender"));
        QTRY_COMPARE(controller.statusMessage(), QStringLiteral("Imported."));
        // The outcome stays in the bar, in full, while the asset is selected.
        QQuickItem *outcome = fixture.item("blenderSendOutcome");
        QTRY_VERIFY(visible(outcome));
        QCOMPARE(text(outcome), QStringLiteral("Imported."));
        QCOMPARE(fixture.object("primaryActionToolTip")->property("text").toString(),
                 QStringLiteral("Send to Blender"));
        // The buttons stay where they were, whatever the outcome's length: a
        // second click at the same spot sends again.
        QTRY_COMPARE(primary->mapToScene(QPointF(0, 0)).y(), buttonTop);
        const qreal oneLine = outcome->height();
        // The result is built by hand and sent out through the manager's own signal, since the
        // peer answers with a short message only. The asset id must be that of the selected asset,
        // because the bar shows the outcome for that one.
        Integration::IntegrationResult wordy;
        wordy.success = true;
        wordy.assetId = crate.id;
        wordy.message = QStringLiteral("Imported crate into Blender.");
        wordy.warnings = QStringLiteral("The Normal texture is not a regular file: "
                                        "/home/artist/Library/Crate/textures/crate_normal_gl.png; "
                                        "it was left out of the material.");
        emit controller.integrationManager().sendFinished(
            QStringLiteral("blender"), instances.constFirst().toMap().value("id").toString(), wordy);
        // More than twice the one-line height means the text wrapped and was not cut off. The
        // button must not move even then.
        QTRY_VERIFY(outcome->height() > 2 * oneLine);
        QVERIFY(fixture.waitForFrame());
        QCOMPARE(primary->mapToScene(QPointF(0, 0)).y(), buttonTop);
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-send-outcome")).isEmpty());

        // The menu's entry sends to the same first instance.
        controller.setSelectedDcc(QString());
        // The buffer keeps the first request, which already ends in a newline. Without clearing
        // it, the wait below would be satisfied before the menu had sent anything.
        expected.request.clear();
        fixture.click(fixture.item("dccArrowButton"));
        QObject *menu = fixture.object("blenderDestinations");
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *send = fixture.item(menu, "sendToBlenderItem");
        QVERIFY(send->isEnabled());
        // The entry is checked even though no program is stored, because an instance is there. In
        // the test without Blender the same empty choice leaves it unchecked.
        QVERIFY(send->property("checked").toBool());
        fixture.click(send);
        QTRY_VERIFY(expected.request.endsWith('\n'));
        QCOMPARE(other.connections, 0);
        QCOMPARE(controller.selectedDcc(), QStringLiteral("blender"));
        QTRY_VERIFY(!menu->property("visible").toBool());
        QVERIFY(send->property("checked").toBool());

        // A mesh file deleted since the scan: the bar says so, in place of
        // the older outcome, not only with a disabled button.
        QVERIFY(QFile::remove(crate.folder + QStringLiteral("/crate.obj")));
        // Selecting another asset in between makes crate a new selection, so that its files are
        // looked at again and the old "Imported." has to give way.
        QVERIFY(select(fixture, assetNamed(fixture, "brick").id));
        QVERIFY(select(fixture, crate.id));
        QTRY_COMPARE(text(primary), QStringLiteral("Unsupported"));
        QVERIFY(!primary->isEnabled());
        QTRY_COMPARE(text(outcome), QStringLiteral("The primary mesh file no longer exists."));
        QVERIFY(visible(outcome));
    }

private:
    // Lets a test reach the controller without a local of its own. Most tests here declare a local
    // with the same name, which hides this function inside them.
    static AppController &controller(MainWindowFixture &fixture) { return fixture.controller(); }
};

// The class is declared in a .cpp file, so the generated meta-object code has to be included at
// its end. Without the .moc include the slots could not be found and the program would not link.
KOLVEX_MAIN_WINDOW_TEST_MAIN(TestInspector)
#include "tst_inspector.moc"
