// Send to Blender against the real thing: Debian's Blender in background mode
// with the Zarnith add-on put in place by scripts/install-blender-addon.sh,
// in a private home. The controller finds it through its registration file
// and sends a mesh of each format, a material and an HDRI; what Blender's
// scene then holds is read from a report its test script writes on the way
// out.

#include "app/AppController.h"
#include "library/AssetAnalyzer.h"
#include "search/AssetListModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

// Blender starts in a second or three, but far slower on a loaded machine.
constexpr int kBlenderStartMs = 180000;
constexpr int kImportMs = 60000;

const QString kSending = QStringLiteral("Sending to Blender\u2026");

// A helper's failed check ends only the helper; the test ends here.
#define RETURN_IF_FAILED()                                                                          \
    do {                                                                                           \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

QString dataPath(const char *name)
{
    return QDir(QStringLiteral(KOLVEX_TEST_DATA "/blender")).filePath(QString::fromLatin1(name));
}

} // namespace

class TestBlenderSend : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_blender;
    QProcess m_serve;
    QHash<QString, AssetSummary> m_assets; // by lower-case asset name

    QString library() const { return m_home->filePath(QStringLiteral("Library")); }
    QString control() const { return m_home->filePath(QStringLiteral("control")); }
    QString registrationFolder() const
    {
        return m_home->filePath(QStringLiteral("state/Kolvex/dcc_instances"));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = m_home->path();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        env.insert(QStringLiteral("BLENDER"), m_blender);
        return env;
    }

    // Runs a program to its end; its output, both channels, goes to *output.
    bool run(const QString &program, const QStringList &arguments, QString *output)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(m_home->path());
        process.start(program, arguments);
        const bool finished = process.waitForFinished(kBlenderStartMs);
        if (!finished)
            process.kill();
        *output = QString::fromUtf8(process.readAll());
        return finished && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }

    void scanLibrary(AppController &controller)
    {
        Database db(AppController::databasePath());
        QString error;
        QVERIFY2(db.open(&error), qPrintable(error));
        const qint64 folderId = db.addFolder(library(), &error);
        QVERIFY2(folderId > 0, qPrintable(error));
        QVERIFY(db.scan(folderId, AssetAnalyzer::defaultSettings()) > 0);
        const QList<AssetSummary> assets = db.assets();
        static_cast<AssetListModel *>(controller.assetsModel())->setAssets(assets);
        for (const AssetSummary &asset : assets)
            m_assets.insert(asset.name.toLower(), asset);
    }

    // Sends the asset the way the inspector's primary button does and waits
    // for Blender's answer.
    void send(AppController &controller, const QString &name, const QString &expected)
    {
        const AssetSummary asset = m_assets.value(name);
        QVERIFY2(asset.id > 0, qPrintable(name + QStringLiteral(" not in ")
                                          + QStringList(m_assets.keys()).join(u',')));
        controller.selectAsset(asset.id);
        Integration::AssetImportPayload payload;
        QString error;
        QVERIFY2(controller.selectedAssetImportPayload(&payload, &error),
                 qPrintable(name + QStringLiteral(": ") + error));
        QCOMPARE(controller.inspectorPrimaryActionLabel(), QStringLiteral("Send to Blender"));
        controller.executeInspectorPrimaryAction();
        QTRY_VERIFY_WITH_TIMEOUT(controller.statusMessage() != kSending, kImportMs);
        QCOMPARE(controller.statusMessage(), expected);
    }

    // Writes one raw line to Blender's import port; returns the status lines.
    QList<QJsonObject> exchange(quint16 port, const QByteArray &line)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        if (!socket.waitForConnected(10000))
            return {};
        socket.write(line);
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kImportMs))
            answer += socket.readAll();
        answer += socket.readAll();
        QList<QJsonObject> lines;
        for (const QByteArray &text : answer.split('\n'))
            if (!text.isEmpty())
                lines.append(QJsonDocument::fromJson(text).object());
        return lines;
    }

    static QJsonObject byName(const QJsonArray &objects, const QString &name)
    {
        for (const QJsonValue &value : objects)
            if (value.toObject().value(QStringLiteral("name")).toString() == name)
                return value.toObject();
        return {};
    }

    // "path -> colour space -> where it ends up" for each image node.
    static QStringList images(const QJsonArray &nodes)
    {
        QStringList found;
        for (const QJsonValue &value : nodes) {
            const QJsonObject node = value.toObject();
            QStringList reaches;
            for (const QJsonValue &target : node.value(QStringLiteral("reaches")).toArray())
                reaches.append(target.toString());
            found.append(QStringLiteral("%1 %2 %3")
                             .arg(QFileInfo(node.value(QStringLiteral("path")).toString())
                                      .fileName(),
                                  node.value(QStringLiteral("colorspace")).toString(),
                                  reaches.join(u',')));
        }
        found.sort();
        return found;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
        m_blender = qEnvironmentVariable("BLENDER");
        if (m_blender.isEmpty())
            m_blender = QStandardPaths::findExecutable(QStringLiteral("blender"));
        QVERIFY2(!m_blender.isEmpty(),
                 "Blender is needed: install the packages of scripts/packages.txt");

        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        const QProcessEnvironment env = environment();
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME"})
            qputenv(name, env.value(QString::fromLatin1(name)).toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_home->path() + QStringLiteral("/.config"));
        QSettings().clear();
        QVERIFY(QDir().mkpath(control()));

        QString output;
        QVERIFY2(run(m_blender,
                     {QStringLiteral("-b"), QStringLiteral("-noaudio"),
                      QStringLiteral("--factory-startup"), QStringLiteral("--python-exit-code"),
                      QStringLiteral("1"), QStringLiteral("--python"),
                      dataPath("make_fixtures.py"), QStringLiteral("--"), library()},
                     &output),
                 qPrintable(output));

        // The user's way in: the install script, into this private home.
        QVERIFY2(run(QStringLiteral(KOLVEX_SOURCE_DIR "/scripts/install-blender-addon.sh"), {},
                     &output),
                 qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Installed the Zarnith add-on in ")
                                 + m_home->path()),
                 qPrintable(output));

        m_serve.setProcessEnvironment(environment());
        m_serve.setProcessChannelMode(QProcess::MergedChannels);
        m_serve.setWorkingDirectory(m_home->path());
        m_serve.start(m_blender, {QStringLiteral("-b"), QStringLiteral("-noaudio"),
                                  QStringLiteral("--python-exit-code"), QStringLiteral("1"),
                                  QStringLiteral("--python"), dataPath("serve_for_test.py"),
                                  QStringLiteral("--"), control()});
        QVERIFY(m_serve.waitForStarted());
    }

    void cleanupTestCase()
    {
        if (m_serve.state() == QProcess::NotRunning)
            return;
        QFile(QDir(control()).filePath(QStringLiteral("stop"))).open(QIODevice::WriteOnly);
        if (!m_serve.waitForFinished(30000))
            m_serve.kill();
        m_serve.waitForFinished(5000);
    }

    void sendsEachKindAndBlenderKeepsServingAfterBadRequests()
    {
        AppController controller;
        scanLibrary(controller);
        const auto registered = [&controller] {
            controller.integrationManager().refresh();
            return !controller.blenderInstances().isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(registered(), kBlenderStartMs);
        const QList<Integration::ApplicationInstance> instances =
            controller.integrationManager().instances(QStringLiteral("blender"));
        QCOMPARE(instances.size(), 1);
        QCOMPARE(instances.first().pid, qint64(m_serve.processId()));
        QCOMPARE(instances.first().displayName(), QStringLiteral("Blender \u2014 Untitled"));
        struct stat folder {};
        QCOMPARE(::stat(QFile::encodeName(registrationFolder()).constData(), &folder), 0);
        QCOMPARE(folder.st_mode & 0777, 0700u);
        const QStringList files = QDir(registrationFolder()).entryList(QDir::Files);
        QCOMPARE(files, QStringList{instances.first().id + QStringLiteral(".json")});

        // The factory scene's cube is selected: the material goes onto it.
        send(controller, QStringLiteral("brick"),
             QStringLiteral("Assigned the material brick to 1 selected mesh."));
        RETURN_IF_FAILED();
        send(controller, QStringLiteral("crate"), QStringLiteral("Imported crate into Blender."));
        RETURN_IF_FAILED();

        const quint16 port = instances.first().port;
        const QJsonObject ghost{
            {QStringLiteral("operation"), QStringLiteral("mesh")},
            {QStringLiteral("display_name"), QStringLiteral("Ghost")},
            {QStringLiteral("meshes"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("path"), library() + QStringLiteral("/Ghost/ghost.fbx")},
                 {QStringLiteral("format"), QStringLiteral("fbx")},
                 {QStringLiteral("lod"), -1}}}},
            {QStringLiteral("materials"), QJsonArray()}};
        const QJsonObject request{{QStringLiteral("protocol"), 1},
                                  {QStringLiteral("command"), QStringLiteral("import_asset")},
                                  {QStringLiteral("asset"), ghost}};
        QList<QJsonObject> lines =
            exchange(port, QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last().value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
        QVERIFY2(lines.last().value(QStringLiteral("error")).toString().startsWith(
                     QStringLiteral("The mesh file does not exist: ")),
                 qPrintable(lines.last().value(QStringLiteral("error")).toString()));
        lines = exchange(port, "GET / HTTP/1.0\r\n");
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.last().value(QStringLiteral("protocol")).toInt(), 1);
        QCOMPARE(lines.last().value(QStringLiteral("status")).toString(), QStringLiteral("failed"));

        send(controller, QStringLiteral("barrel"), QStringLiteral("Imported barrel into Blender."));
        RETURN_IF_FAILED();
        send(controller, QStringLiteral("chair"), QStringLiteral("Imported chair into Blender."));
        RETURN_IF_FAILED();
        send(controller, QStringLiteral("lamp"), QStringLiteral("Imported lamp into Blender."));
        RETURN_IF_FAILED();
        send(controller, QStringLiteral("sky"),
             QStringLiteral("Set sky as the world's environment."));
    }

    void sceneHoldsWhatWasSent()
    {
        QVERIFY(QFile(QDir(control()).filePath(QStringLiteral("stop"))).open(QIODevice::WriteOnly));
        QVERIFY(m_serve.waitForFinished(kBlenderStartMs));
        const QString output = QString::fromUtf8(m_serve.readAll());
        QVERIFY2(m_serve.exitStatus() == QProcess::NormalExit && m_serve.exitCode() == 0,
                 qPrintable(output));
        // Gone with the process: the app stops listing it at once.
        QCOMPARE(QDir(registrationFolder()).entryList(QDir::Files), QStringList());

        QFile file(QDir(control()).filePath(QStringLiteral("scene.json")));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(output));
        const QJsonObject scene = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonArray objects = scene.value(QStringLiteral("objects")).toArray();

        // Nothing of the failed requests; each sent mesh once, at the cursor.
        QStringList names;
        for (const QJsonValue &value : objects)
            names.append(value.toObject().value(QStringLiteral("name")).toString());
        names.sort();
        QCOMPARE(names, (QStringList{"Camera", "Cube", "Light", "barrel", "chair", "crate", "lamp"}));
        for (const char *name : {"crate", "barrel", "chair", "lamp"}) {
            const QJsonObject object = byName(objects, QString::fromLatin1(name));
            QCOMPARE(object.value(QStringLiteral("type")).toString(), QStringLiteral("MESH"));
            QCOMPARE(object.value(QStringLiteral("location")).toArray(), (QJsonArray{2.0, 3.0, 0.0}));
            // The last import is the selection.
            QCOMPARE(object.value(QStringLiteral("selected")).toBool(), qstrcmp(name, "lamp") == 0);
        }
        QCOMPARE(scene.value(QStringLiteral("active")).toString(), QStringLiteral("lamp"));

        const QJsonObject materials = scene.value(QStringLiteral("materials")).toObject();
        const auto imagesOf = [&materials](const char *name) {
            return images(materials.value(QString::fromLatin1(name)).toObject()
                              .value(QStringLiteral("images")).toArray());
        };
        QCOMPARE(byName(objects, QStringLiteral("Cube")).value(QStringLiteral("materials")).toArray(),
                 QJsonArray{QStringLiteral("brick")});
        QCOMPARE(imagesOf("brick"),
                 (QStringList{"brick_basecolor.png sRGB Base Color",
                              "brick_metallic.png Non-Color Metallic",
                              "brick_normal_gl.png Non-Color NORMAL_MAP,Normal",
                              "brick_roughness.png Non-Color Roughness"}));
        // The DirectX normal map goes through the green flip.
        QCOMPARE(byName(objects, QStringLiteral("chair")).value(QStringLiteral("materials")).toArray(),
                 QJsonArray{QStringLiteral("chair")});
        QCOMPARE(imagesOf("chair"),
                 (QStringList{"chair_basecolor.png sRGB Base Color",
                              "chair_metallic.png Non-Color Metallic",
                              "chair_normal_dx.png Non-Color "
                              "COMBINE_COLOR,MATH,NORMAL_MAP,Normal,SEPARATE_COLOR",
                              "chair_roughness.png Non-Color Roughness"}));
        // The OBJ's own material read its maps as colour; the sent one replaces it.
        QCOMPARE(byName(objects, QStringLiteral("lamp")).value(QStringLiteral("materials")).toArray(),
                 QJsonArray{QStringLiteral("lamp")});
        QVERIFY(!materials.contains(QStringLiteral("LampPaint")));
        QCOMPARE(imagesOf("lamp"),
                 (QStringList{"lamp_basecolor.png sRGB Base Color",
                              "lamp_normal_gl.png Non-Color NORMAL_MAP,Normal",
                              "lamp_roughness.png Non-Color Roughness"}));
        QCOMPARE(images(scene.value(QStringLiteral("world")).toArray()),
                 QStringList{QStringLiteral("sky.hdr Linear Color")});
    }
};

QTEST_MAIN(TestBlenderSend)
#include "tst_blendersend.moc"
