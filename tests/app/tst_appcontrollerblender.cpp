/*
 * Follows assets from files on disk to the import request sent to Blender and back to the texts
 * the window shows, with a local TCP server in Blender's place. A test first builds a small
 * library, then selects an asset by name, and registers an instance where one is needed; selecting
 * depends on the asset table that building fills. The payload tests ask the controller what it
 * would send, the footer and hint tests what it offers the user, and the sending tests answer
 * requests over a socket. Home folder and settings are new for each test, so no instance or choice
 * carries over.
 */
#include "app/AppController.h"
#include "library/AssetAnalyzer.h"
#include "search/AssetListModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Integration::AssetImportPayload;
using Integration::IntegrationResult;

// The helpers return void because QVERIFY and QCOMPARE leave a function with a plain return when
// they fail.
class TestAppControllerBlender : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_home;
    // Keys are lower case, so tests can say "chair" whatever case the scan gave the name. Filled
    // by buildLibrary, so it is empty or out of date until that has run in the test.
    QHash<QString, AssetSummary> m_assets; // by asset name

    QString libraryPath() const { return m_home->filePath(QStringLiteral("Library")); }
    // Lies under the state folder that init names in XDG_STATE_HOME; the two have to agree, or
    // refresh will not find the registration written here.
    QString registrationFolder() const
    {
        return m_home->filePath(QStringLiteral("state/Kolvex/dcc_instances"));
    }

    // The content is a run of the letter x, so no file is a real mesh or image. What the tests
    // learn from the library comes from names, folders and sizes.
    static void writeFile(const QString &path, qint64 size)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(size, 'x')) == size);
    }

    // A small library, scanned through a second connection and loaded into
    // the controller's grid the way the start-up snapshot will.
    void buildLibrary(AppController &controller)
    {
        // Far above the 100 bytes of brick.usda, the one file meant to count as small.
        const qint64 big = 20000;
        const QString root = libraryPath();
        // Each folder serves a case: Chair a mesh with single maps, Table and Tiles two Base Color
        // files with and without a mesh, Lamp a glTF, Rock a mesh that is not sent, Sky an
        // environment, Plaster a plain material, and Glow a channel that is not sent. Adding a
        // file to a folder can change what its rows expect.
        for (const char *name : {"Chair/chair.fbx", "Chair/chair_basecolor.png",
                                 "Chair/chair_normal_gl.png", "Chair/chair_roughness.png",
                                 "Chair/chair_ao.png", "Table/table.fbx",
                                 "Table/table_basecolor_2k.png", "Table/table_basecolor_4k.png",
                                 "Lamp/lamp.gltf", "Lamp/lamp_basecolor.png", "Rock/rock.stl",
                                 "hdri/Sky/sky.hdr", "Plaster/plaster_basecolor.png",
                                 "Plaster/plaster_normal_gl.png", "Tiles/tiles_basecolor_2k.png",
                                 "Tiles/tiles_basecolor_4k.png", "Glow/glow_emission.png"})
            writeFile(QDir(root).filePath(QString::fromLatin1(name)), big);
        // A small material file joins an asset only beside a larger file.
        writeFile(QDir(root).filePath(QStringLiteral("Brick/brick.usda")), 100);
        writeFile(QDir(root).filePath(QStringLiteral("Brick/brick.zip")), big);

        // The same file the controller opened when it was built, since the path is static and
        // depends only on the home.
        Database db(AppController::databasePath());
        QString error;
        QVERIFY2(db.open(&error), qPrintable(error));
        const qint64 folderId = db.addFolder(root, &error);
        QVERIFY2(folderId > 0, qPrintable(error));
        // Starts from the default settings, so the grouping of files into assets is the
        // application's own, apart from the one extension added.
        Settings settings = AssetAnalyzer::defaultSettings();
        settings.meshExtensions.append(QStringLiteral("stl")); // a mesh Blender is not sent
        QVERIFY(db.scan(folderId, settings) > 0);
        const QList<AssetSummary> assets = db.assets();
        // The scan went past the controller, so its model knows nothing of the new rows until they
        // are put in here. Selection works on what the model holds.
        static_cast<AssetListModel *>(controller.assetsModel())->setAssets(assets);
        // Emptied first, because the map outlives the test function and could still hold ids from
        // an earlier test's database.
        m_assets.clear();
        for (const AssetSummary &asset : assets)
            m_assets.insert(asset.name.toLower(), asset);
    }

    void select(AppController &controller, const QString &name)
    {
        // A name that is not in the map gives a default asset, which the id check below turns into
        // a failure listing the names that are there.
        const AssetSummary asset = m_assets.value(name);
        QVERIFY2(asset.id > 0, qPrintable(name + QStringLiteral(" not in ")
                                          + QStringList(m_assets.keys()).join(u',')));
        // Selecting starts a look at the files on a worker thread. Tests that delete files must do
        // so before this call, or the look may still find them.
        controller.selectAsset(asset.id);
        QCOMPARE(controller.selectedAssetId(), asset.id);
        // The payload's files are as their look on a worker found them.
        QTRY_VERIFY(!controller.lookingAtAssetFiles(asset.id));
    }

    // Puts a registration file where the manager looks. The port matters only to tests that send:
    // those pass their server's port, while the others use 5000 and never connect.
    void registerBlender(AppController &controller, quint16 port)
    {
        QVERIFY(QDir().mkpath(registrationFolder()));
        QFile::setPermissions(registrationFolder(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QJsonObject object{{"protocol", 1},         {"integration", "blender"},
                                 {"pid", 4242},           {"session_id", "s"},
                                 {"port", int(port)},     {"blend_file", ""},
                                 {"updated_at", QDateTime::currentMSecsSinceEpoch()}};
        QFile file(QDir(registrationFolder()).filePath(QStringLiteral("blender-4242.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(object).toJson());
        // Closed before the refresh so that the whole JSON is on disk when it is read.
        file.close();
        // The folder is read within the call, so the instance can be counted on the next line
        // without waiting.
        controller.integrationManager().refresh();
        QCOMPARE(controller.blenderInstances().size(), 1);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("HOME", m_home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home->path() + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (m_home->path() + QStringLiteral("/.cache")).toLocal8Bit());
        qputenv("XDG_STATE_HOME", (m_home->path() + QStringLiteral("/state")).toLocal8Bit());
        // QSettings keeps the first store path it computed; point it at this home.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_home->path() + QStringLiteral("/.config"));
        // Removes any choice of program left in the settings, since a controller reads it when it
        // is built.
        QSettings().clear();
    }

    // The value is trimmed and lowered both when read from the settings and when set. A name the
    // controller does not accept becomes the empty string, and that is what gets stored.
    void selectedDccIsNormalisedAndKept()
    {
        QSettings().setValue(QStringLiteral("ui/selectedDcc"), QStringLiteral(" Blender "));
        {
            AppController controller;
            QCOMPARE(controller.selectedDcc(), QStringLiteral("blender"));
            QSignalSpy dcc(&controller, &AppController::selectedDccChanged);
            QSignalSpy footer(&controller, &AppController::inspectorFooterChanged);
            // Set through the property, as QML would. "Maya" is not accepted, so the choice goes
            // from "blender" to empty, which is a change and gives one signal of each kind.
            QVERIFY(controller.setProperty("selectedDcc", QStringLiteral("Maya")));
            QCOMPARE(controller.selectedDcc(), QString());
            QCOMPARE(QSettings().value(QStringLiteral("ui/selectedDcc")).toString(), QString());
            QCOMPARE(dcc.count(), 1);
            QCOMPARE(footer.count(), 1);
            // This too comes down to the empty string, which is already the value; the comparison
            // is made after the normalising, not on the text passed in.
            controller.setSelectedDcc(QStringLiteral("nothing"));
            QCOMPARE(dcc.count(), 1); // unchanged: no signal
            controller.setSelectedDcc(QStringLiteral("  BLENDER\t"));
            QCOMPARE(controller.selectedDcc(), QStringLiteral("blender"));
            QCOMPARE(dcc.count(), 2);
        }
        // Built after the first controller is gone, so the value can only have come from the
        // stored settings.
        AppController restarted;
        QCOMPARE(restarted.selectedDcc(), QStringLiteral("blender"));
    }

    // An empty error means that the asset can be sent and the columns between describe the
    // payload. With an error those columns are not looked at, as the test returns before them.
    void payloadFromTheLibrary_data()
    {
        QTest::addColumn<QString>("asset");
        QTest::addColumn<QStringList>("deleted"); // since the scan, under the library
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("assetType");
        QTest::addColumn<QString>("mesh"); // file name of the primary mesh
        QTest::addColumn<int>("materials");
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QString>("error");

        const QString noMap = QStringLiteral("This material cannot be sent to Blender: it has no "
                                             "Base Color, Normal, Roughness or Metallic map.");
        // The textures beside an FBX or OBJ are bound to its materials when
        // it is sent (tst_blendermaterialbinding).
        QTest::newRow("fbx with its textures")
            << "chair" << QStringList() << "mesh" << "Mesh" << "chair.fbx" << 0 << QStringList()
            << "";
        // Succeeds with no materials, like the row before: the textures are not part of this
        // payload, so losing one does not stop the mesh.
        QTest::newRow("fbx whose Normal map was deleted")
            << "chair" << QStringList{"Chair/chair_normal_gl.png"} << "mesh" << "Mesh"
            << "chair.fbx" << 0 << QStringList() << "";
        // The mesh is the one file a mesh payload cannot do without, though the scan still lists
        // it.
        QTest::newRow("fbx whose mesh file was deleted")
            << "chair" << QStringList{"Chair/chair.fbx"} << "" << "" << "" << 0 << QStringList()
            << "The primary mesh file no longer exists.";
        // Two candidates for one role are no obstacle here, because the payload names no textures.
        // The same pair without a mesh, in the tiles row, is refused.
        QTest::newRow("fbx with two Base Color files")
            << "table" << QStringList() << "mesh" << "Mesh" << "table.fbx" << 0 << QStringList()
            << "";
        QTest::newRow("fbx with two Base Color files, one deleted")
            << "table" << QStringList{"Table/table_basecolor_4k.png"} << "mesh" << "Mesh"
            << "table.fbx" << 0 << QStringList() << "";
        QTest::newRow("gltf with textures beside it")
            << "lamp" << QStringList() << "mesh" << "Mesh" << "lamp.gltf" << 0 << QStringList()
            << "";
        QTest::newRow("material")
            << "plaster" << QStringList() << "material" << "Material" << "" << 1
            << QStringList{"Base Color", "Normal"} << "";
        // One remaining map is enough to send. The roles still name both, the deleted one
        // included, as the asset's files in the library are unchanged.
        QTest::newRow("material with one map deleted")
            << "plaster" << QStringList{"Plaster/plaster_normal_gl.png"} << "material"
            << "Material" << "" << 1 << QStringList{"Base Color", "Normal"} << "";
        // A material with no map would replace the artist's with a blank one.
        QTest::newRow("material whose maps were all deleted")
            << "plaster"
            << QStringList{"Plaster/plaster_basecolor.png", "Plaster/plaster_normal_gl.png"}
            << "" << "" << "" << 0 << QStringList()
            << "This material cannot be sent to Blender: its files are missing.";
        // The asset is a material by its .usda file alone; with no image beside it there is no map
        // to send.
        QTest::newRow("material flag only") << "brick" << QStringList() << "" << "" << "" << 0
                                            << QStringList() << noMap;
        QTest::newRow("material of a channel Blender is not sent")
            << "glow" << QStringList() << "" << "" << "" << 0 << QStringList() << noMap;
        // Nothing says which of the 2k and 4k files should be the Base Color, so the material is
        // refused rather than one of them picked.
        QTest::newRow("material with two Base Color files")
            << "tiles" << QStringList() << "" << "" << "" << 0 << QStringList()
            << "This material cannot be sent to Blender: it has more than one Base Color map.";
        // The scan took rock.stl as a mesh because buildLibrary added the extension, but no
        // primary mesh comes out of it for Blender.
        QTest::newRow("no listed mesh extension") << "rock" << QStringList() << "" << "" << "" << 0
                                                  << QStringList()
                                                  << "A primary mesh path is required.";
        QTest::newRow("HDRI whose image was deleted")
            << "sky" << QStringList{"hdri/Sky/sky.hdr"} << "" << "" << "" << 0 << QStringList()
            << "The environment image file no longer exists.";
    }

    void payloadFromTheLibrary()
    {
        QFETCH(QString, asset);
        QFETCH(QStringList, deleted);
        QFETCH(QString, operation);
        QFETCH(QString, assetType);
        QFETCH(QString, mesh);
        QFETCH(int, materials);
        QFETCH(QStringList, roles);
        QFETCH(QString, error);

        AppController controller;
        buildLibrary(controller);
        // Without an instance the footer only offers to connect. With one registered it weighs the
        // asset, so its reason can be compared with the payload's error.
        registerBlender(controller, 5000);
        // After the scan and before the selection: the library must still list the files, and the
        // look at them must already find them gone.
        for (const QString &file : std::as_const(deleted))
            QVERIFY(QFile::remove(QDir(libraryPath()).filePath(file)));
        select(controller, asset);

        AssetImportPayload payload;
        // A marker that shows whether a refused call wrote to the payload.
        payload.displayName = QStringLiteral("untouched");
        QString text;
        QCOMPARE(controller.selectedAssetImportPayload(&payload, &text), error.isEmpty());
        QCOMPARE(text, error);
        // The payload, the support flag and the footer's reason have to agree, or the window could
        // enable a button whose send is then refused.
        QCOMPARE(controller.selectedAssetBlenderSupported(), error.isEmpty());
        // Said where the button is, not just with a disabled "Unsupported".
        QCOMPARE(controller.inspectorFooterState().value(QStringLiteral("reason")).toString(),
                 error);
        if (!error.isEmpty()) {
            QCOMPARE(payload.displayName, QStringLiteral("untouched"));
            return;
        }
        QCOMPARE(payload.operation, operation);
        QCOMPARE(payload.assetType, assetType);
        QCOMPARE(payload.assetId, m_assets.value(asset).id);
        QCOMPARE(payload.displayName, m_assets.value(asset).name);
        // For a material both sides are empty: the file name of an empty path is an empty string,
        // as is the suffix compared below.
        QCOMPARE(QFileInfo(payload.primaryMeshPath).fileName(), mesh);
        QCOMPARE(payload.meshPaths.size(), mesh.isEmpty() ? 0 : 1);
        QCOMPARE(payload.meshFormat, QFileInfo(mesh).suffix());
        QCOMPARE(payload.materials.size(), materials);
        if (materials > 0) {
            const Integration::AssetImportMaterial &material = payload.materials.first();
            QCOMPARE(material.bindingState, QStringLiteral("asset_group"));
            QCOMPARE(material.confidence, 1.0);
            QStringList got;
            for (const Integration::AssetImportTexture &texture : material.textures) {
                got.append(texture.role);
                // Taken from the file name: plaster_normal_gl.png gives the GL convention, which
                // decides how the green channel of a normal map is read.
                if (texture.role == QLatin1String("Normal"))
                    QCOMPARE(texture.normalConvention, QStringLiteral("GL"));
            }
            // The order of the textures is not part of the expectation; the roles in the rows are
            // written in sorted order to match.
            got.sort();
            QCOMPARE(got, roles);
        }
    }

    // No instance is registered here, and the payload is still built: what can be sent depends on
    // the asset and its files alone. The error pointer is left out, which the call allows.
    void environmentPayload()
    {
        AppController controller;
        buildLibrary(controller);
        select(controller, QStringLiteral("sky"));
        AssetImportPayload payload;
        QVERIFY(controller.selectedAssetImportPayload(&payload));
        QCOMPARE(payload.operation, QStringLiteral("environment"));
        QCOMPARE(payload.assetType, QStringLiteral("HDRI"));
        QCOMPARE(QFileInfo(payload.environmentPath).fileName(), QStringLiteral("sky.hdr"));
        QCOMPARE(payload.environmentFormat, QStringLiteral("hdr"));
    }

    void outcomeTexts_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("warnings");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("status");
        QTest::newRow("message and warnings") << true << "Imported Chair." << "a; b" << ""
                                              << "Imported Chair. Warnings: a; b";
        QTest::newRow("message") << true << "Imported Chair." << "" << "" << "Imported Chair.";
        // Without a message the text falls back to "Sent to Blender." and the warnings are added
        // to that.
        QTest::newRow("warnings") << true << "" << "a" << "" << "Sent to Blender. Warnings: a";
        QTest::newRow("neither") << true << "" << "" << "" << "Sent to Blender.";
        QTest::newRow("failure") << false << "" << "" << "No such file."
                                 << "Blender import failed: No such file.";
        // The leading spaces, the right-to-left override U+202E and the control character 1 are
        // taken out, leaving "Done." The text comes from another process and goes into the window,
        // so it must not be able to reorder or disturb what is shown.
        QTest::newRow("peer text is sanitised")
            << true << "  Done\u202e\x01." << "" << "" << "Done.";
    }

    void outcomeTexts()
    {
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(QString, warnings);
        QFETCH(QString, error);
        QFETCH(QString, status);
        AppController controller;
        IntegrationResult result;
        result.success = success;
        result.message = message;
        result.warnings = warnings;
        result.error = error;
        // The manager's signal is emitted by hand, so no socket is needed. An outcome from any
        // program other than Blender must leave the status blank.
        emit controller.integrationManager().sendFinished(QStringLiteral("maya"), QString(),
                                                          result);
        QCOMPARE(controller.statusMessage(), QString());
        // The same result under Blender's name. No request was sent in this test, so the status
        // text follows from the result alone.
        emit controller.integrationManager().sendFinished(QStringLiteral("blender"),
                                                          QStringLiteral("x"), result);
        QCOMPARE(controller.statusMessage(), status);
    }

    void footerFollowsSelectionAndBlender()
    {
        AppController controller;
        buildLibrary(controller);
        // Compares the state map and the single properties in one go, since QML can read either
        // and they must not differ. The website and download entries are false throughout, as the
        // assets here are local files.
        const auto check = [&](const QString &kind, const QString &label, bool enabled,
                               bool folder) {
            const QVariantMap state = controller.inspectorFooterState();
            // Six of the keys are checked below and the seventh is the reason, checked where it
            // matters. A new key in the map has to be counted here.
            QCOMPARE(state.size(), 7);
            QCOMPARE(state.value("kind").toString(), kind);
            QCOMPARE(state.value("label").toString(), label);
            QCOMPARE(state.value("enabled").toBool(), enabled);
            QCOMPARE(state.value("openFolderEnabled").toBool(), folder);
            QCOMPARE(state.value("openWebsiteEnabled").toBool(), false);
            QCOMPARE(state.value("showDownloadAction").toBool(), false);
            QCOMPARE(controller.property("inspectorPrimaryActionLabel").toString(), label);
            QCOMPARE(controller.property("inspectorPrimaryActionEnabled").toBool(), enabled);
            QCOMPARE(controller.property("inspectorDownloadActionVisible").toBool(), false);
        };

        // With nothing selected there is no folder to open either, the one difference from the
        // same check after chair is selected.
        check("none", "Connect", false, false);
        QSignalSpy footer(&controller, &AppController::inspectorFooterChanged);
        select(controller, QStringLiteral("chair"));
        // Selecting also waits out the look at the files; its end adds no second signal.
        QCOMPARE(footer.count(), 1);
        check("none", "Connect", false, true);

        // Nothing happens without Blender: the button is disabled, and the
        // window can say how to connect one.
        controller.executeInspectorPrimaryAction();
        QCOMPARE(controller.statusMessage(), QString());
        QVERIFY(controller.blenderConnectHint().startsWith(
            QStringLiteral("Enable the Zarnith Blender addon in Blender first. ")));
        QVERIFY(controller.blenderConnectHint().contains(
            QStringLiteral("./scripts/install-blender-addon.sh")));

        registerBlender(controller, 5000);
        QCOMPARE(footer.count(), 2); // through blenderInstancesChanged
        QCOMPARE(controller.blenderConnectHint(), QString());
        check("send", "Send to Blender", true, true);
        QCOMPARE(controller.inspectorFooterState().value("reason").toString(), QString());
        // With an instance present the label turns from "Connect" to a verdict on the asset. The
        // folder can still be opened, since that does not depend on Blender.
        select(controller, QStringLiteral("rock"));
        check("none", "Unsupported", false, true);
        // Not just a disabled button: why.
        QCOMPARE(controller.inspectorFooterState().value("reason").toString(),
                 QStringLiteral("A primary mesh path is required."));
    }

    void sendWithoutInstanceOrSelection()
    {
        AppController controller;
        buildLibrary(controller);
        // The selection is checked first: the instance id is as unknown here as in the last call,
        // but the user is told about the missing asset.
        controller.sendSelectedToBlender(QStringLiteral("blender-1-x"));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Select a supported asset first."));
        select(controller, QStringLiteral("chair"));
        // An empty id means that no instance was chosen, which gets the advice on the add-on and
        // not a failed import.
        controller.sendSelectedToBlender(QString());
        QCOMPARE(controller.statusMessage(),
                 QStringLiteral("Enable the Zarnith Blender addon in Blender first."));
        // An instance that went away is reported inside the call.
        controller.sendSelectedToBlender(QStringLiteral("blender-1-x"));
        QCOMPARE(controller.statusMessage(),
                 QStringLiteral("Blender import failed: Blender instance is no longer available."));
    }

    // Two sends in flight and a refusal in between: each outcome lands with
    // the asset whose request it answers, in whatever order Blender answers.
    void outcomesBelongToTheirAssets()
    {
        const QString noMesh = QStringLiteral("A primary mesh path is required.");
        QTcpServer peer;
        // Port 0 lets the system choose a free one, so tests running at the same time do not
        // collide; serverPort gives the number to register.
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        QHash<QString, QTcpSocket *> waiting; // by the sent asset's name
        connect(&peer, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = peer.nextPendingConnection();
            // One buffer per connection, as a request can arrive in several pieces and two
            // connections are open at once. It is freed together with its socket.
            auto *request = new QByteArray;
            connect(socket, &QObject::destroyed, [request] { delete request; });
            connect(socket, &QTcpSocket::readyRead, socket, [&waiting, socket, request] {
                *request += socket->readAll();
                // A request is one line of JSON, so it is complete when the newline has arrived;
                // parsing earlier would give an empty object.
                if (!request->endsWith('\n'))
                    return;
                const QJsonObject asset =
                    QJsonDocument::fromJson(*request).object().value("asset").toObject();
                // The socket is kept without a reply, which holds the send in flight until answer
                // is called with the asset's name.
                waiting.insert(asset.value("display_name").toString().toLower(), socket);
            });
        });
        const auto answer = [&waiting](const QString &name) {
            QTcpSocket *socket = waiting.value(name);
            QVERIFY(socket);
            socket->write(QStringLiteral("{\"protocol\":1,\"status\":\"completed\",\"message\":"
                                         "\"Imported %1.\"}\n")
                              .arg(name)
                              .toUtf8());
        };

        AppController controller;
        buildLibrary(controller);
        registerBlender(controller, peer.serverPort());
        const QString instance =
            controller.blenderInstances().constFirst().toMap().value("id").toString();
        select(controller, QStringLiteral("chair"));
        controller.sendSelectedToBlender(instance);
        select(controller, QStringLiteral("lamp"));
        controller.sendSelectedToBlender(instance);
        // Both requests must have arrived before the refusal, or the test would not show that a
        // refusal leaves sends in flight alone.
        QTRY_COMPARE(waiting.size(), 2);
        // Refused at once, while both are in flight.
        select(controller, QStringLiteral("rock"));
        controller.sendSelectedToBlender(instance);
        // The outcome is there as soon as the call returns, because a payload that cannot be built
        // is refused without asking Blender.
        QCOMPARE(controller.blenderSendOutcome(), noMesh);

        // Blender answers the later send first.
        QSignalSpy outcome(&controller, &AppController::blenderSendOutcomeChanged);
        // Rock is selected at this point. The status line tells of any finished send, while the
        // outcome text belongs to the selected asset, so only the status may change.
        answer(QStringLiteral("lamp"));
        QTRY_COMPARE(controller.statusMessage(), QStringLiteral("Imported lamp."));
        QCOMPARE(outcome.count(), 0); // not the selected asset's
        QCOMPARE(controller.blenderSendOutcome(), noMesh);
        select(controller, QStringLiteral("chair"));
        // Neither lamp's answer nor rock's refusal has touched chair, whose request is still
        // waiting for its reply.
        QCOMPARE(controller.blenderSendOutcome(), QStringLiteral("Sending to Blender\u2026"));
        answer(QStringLiteral("chair"));
        QTRY_COMPARE(controller.blenderSendOutcome(), QStringLiteral("Imported chair."));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Imported chair."));
        select(controller, QStringLiteral("lamp"));
        // Lamp was not selected when its answer came, so the outcome must have been stored under
        // the asset and not just shown.
        QCOMPARE(controller.blenderSendOutcome(), QStringLiteral("Imported lamp."));
        select(controller, QStringLiteral("rock"));
        QCOMPARE(controller.blenderSendOutcome(), noMesh);
    }

    // The hint names the install command that lies beside the running
    // program (an install's bin, a build folder), else how to get one.
    void connectHintNamesTheCommandBesideTheProgram()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        // An empty folder gives an empty string, which the hint takes as having no command to
        // name.
        QCOMPARE(AppController::blenderAddonInstallCommand(bin.path()), QString());
        const QString command = bin.filePath(QStringLiteral("kolvex-install-blender-addon"));
        // Written with ordinary permissions, so the file exists but cannot be run; the name alone
        // must not be enough.
        writeFile(command, 10);
        // Not executable: no command.
        QCOMPARE(AppController::blenderAddonInstallCommand(bin.path()), QString());
        QVERIFY(QFile::setPermissions(command, QFile::permissions(command) | QFile::ExeOwner));
        QCOMPARE(AppController::blenderAddonInstallCommand(bin.path()), command);
        QCOMPARE(AppController::blenderAddonInstallCommand(QString()), QString());

        // This test program has no command beside it.
        AppController controller;
        // With no command to name, the hint offers both ways to get one: the command an installed
        // copy has and the script in a source folder.
        const QString hint = controller.blenderConnectHint();
        QVERIFY2(hint.contains(
                     QStringLiteral("kolvex-install-blender-addon (installed beside Zarnith)"))
                     && hint.contains(QStringLiteral("./scripts/install-blender-addon.sh")),
                 qPrintable(hint));
    }

    // With the add-on in Blender's own add-on folder and no Blender
    // answering, the hint says Blender is not running instead of asking for
    // an install.
    void connectHintSaysBlenderIsNotRunningWhenTheAddonIsInstalled()
    {
        // Under the .config folder that init names in XDG_CONFIG_HOME, inside a folder for one
        // Blender version. The add-on counts as installed while this folder with its __init__.py
        // is there.
        const QString addon =
            m_home->filePath(QStringLiteral(".config/blender/3.4/scripts/addons/zarnith"));
        AppController controller;
        QVERIFY(controller.blenderConnectHint().startsWith(
            QStringLiteral("Enable the Zarnith Blender addon in Blender first. ")));
        QVERIFY(QDir().mkpath(addon));
        writeFile(addon + QStringLiteral("/__init__.py"), 10);
        QSignalSpy changed(&controller, &AppController::blenderInstancesChanged);
        // Refresh looks for the add-on again as well as for instances. It sends
        // blenderInstancesChanged although the list stays empty, so that a window reading the hint
        // on that signal gets the new text.
        controller.integrationManager().refresh();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(controller.blenderConnectHint(),
                 QStringLiteral("Blender is not running. The Zarnith add-on is installed: start "
                                "Blender, then send."));
        // Only the hint changes; the button cannot send while no instance answers, whether or not
        // the add-on is installed.
        QCOMPARE(controller.inspectorPrimaryActionLabel(), QStringLiteral("Connect"));

        QVERIFY(QDir(addon).removeRecursively());
        // Removal is noticed in the same way, with one more signal, and the hint goes back to
        // asking for the add-on.
        controller.integrationManager().refresh();
        QCOMPARE(changed.count(), 2);
        QVERIFY(controller.blenderConnectHint().startsWith(
            QStringLiteral("Enable the Zarnith Blender addon in Blender first. ")));
    }

    // The whole road: a registered peer, a selected mesh, the primary action.
    void primaryActionSendsToTheFirstInstance()
    {
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        // Collects what arrives over all connections, so it has to be emptied between two sends.
        QByteArray request;
        int replies = 0;
        connect(&peer, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = peer.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [&request, &replies, socket] {
                request += socket->readAll();
                if (!request.endsWith('\n'))
                    return;
                // The first send gets a message and a warning, later ones neither.
                socket->write(replies++ == 0
                                  ? "{\"protocol\":1,\"status\":\"accepted\"}\n"
                                    "{\"protocol\":1,\"status\":\"completed\",\"message\":"
                                    "\"Imported Chair.\",\"warnings\":[\"Scale applied\"]}\n"
                                  : "{\"protocol\":1,\"status\":\"completed\"}\n");
            });
        });

        AppController controller;
        // Emptied so that the check after the action proves that sending itself made Blender the
        // chosen program.
        controller.setSelectedDcc(QString());
        buildLibrary(controller);
        registerBlender(controller, peer.serverPort());
        select(controller, QStringLiteral("chair"));

        QSignalSpy status(&controller, &AppController::statusMessageChanged);
        controller.executeInspectorPrimaryAction();
        QCOMPARE(controller.selectedDcc(), QStringLiteral("blender"));
        // Set before the call returns, as no reply can be handled until the event loop runs again.
        QCOMPARE(controller.statusMessage(), QStringLiteral("Sending to Blender\u2026"));
        // The reply has two lines. "accepted" does not end the send; the "completed" line brings
        // the message and the warnings that make up this text.
        QTRY_COMPARE(controller.statusMessage(),
                     QStringLiteral("Imported Chair. Warnings: Scale applied"));

        // The outcome stays readable with the asset it belongs to, also
        // when the answer arrives after another asset was selected.
        QSignalSpy outcome(&controller, &AppController::blenderSendOutcomeChanged);
        QCOMPARE(controller.blenderSendOutcome(),
                 QStringLiteral("Imported Chair. Warnings: Scale applied"));
        // Lamp was never sent, so its outcome is empty, and the change from chair's text has to be
        // announced.
        select(controller, QStringLiteral("lamp"));
        QCOMPARE(controller.blenderSendOutcome(), QString());
        QVERIFY(outcome.count() >= 1);
        select(controller, QStringLiteral("chair"));
        QCOMPARE(controller.blenderSendOutcome(),
                 QStringLiteral("Imported Chair. Warnings: Scale applied"));
        // Without this the newline of the first request would satisfy the wait below at once, and
        // the parsing at the end would meet two requests in one text.
        request.clear();
        controller.executeInspectorPrimaryAction();
        QCOMPARE(controller.blenderSendOutcome(), QStringLiteral("Sending to Blender\u2026"));
        // Leaves the asset while its send is under way: the answer must reach the status line and
        // be kept for chair, and not appear under lamp.
        select(controller, QStringLiteral("lamp"));
        QTRY_VERIFY(request.endsWith('\n'));
        QTRY_COMPARE(controller.statusMessage(), QStringLiteral("Sent to Blender."));
        QCOMPARE(controller.blenderSendOutcome(), QString());
        select(controller, QStringLiteral("chair"));
        QCOMPARE(controller.blenderSendOutcome(), QStringLiteral("Sent to Blender."));

        // Holds the second request only. Lamp was selected while it was under way, yet the content
        // has to be chair's, as the payload is fixed when the action runs.
        const QJsonObject sent = QJsonDocument::fromJson(request).object();
        QCOMPARE(sent.value("command").toString(), QStringLiteral("import_asset"));
        QCOMPARE(sent.value("protocol").toInt(), 1);
        const QJsonObject asset = sent.value("asset").toObject();
        QCOMPARE(asset.value("operation").toString(), QStringLiteral("mesh"));
        // The id travels as text, so it is compared with a string and not with a number.
        QCOMPARE(asset.value("asset_id").toString(),
                 QString::number(m_assets.value(QStringLiteral("chair")).id));
        QVERIFY(asset.value("primary_mesh_path").toString().endsWith(QLatin1String("/chair.fbx")));
        // The app cannot read this FBX (it is not one): nothing is bound to
        // it, and Blender imports it as it is.
        QCOMPARE(asset.value("materials").toArray(), QJsonArray());
    }
};

QTEST_MAIN(TestAppControllerBlender)
#include "tst_appcontrollerblender.moc"
