// Send to Blender against the real thing: Debian's Blender as a window (on an
// X server of the test's own, so that it keeps an undo history as an
// artist's Blender does) with the Zarnith add-on put in place by
// scripts/install-blender-addon.sh, in a private home. The controller finds
// it through its registration file and sends a mesh of each format, a
// material and an HDRI, then the cases an artist meets: undo, names taken,
// material slots, Edit Mode, a send given up while Blender is busy, and
// files that refer to a FIFO by each name form Blender's importers try, to
// /dev/zero, or to more than they declare: each is refused in time, and a
// refused send leaves the scene as it was. A script of the test's own inside Blender
// (control_for_test.py) sets the scene up and reports what it holds.

#include "PrivateXServer.h"

#include "app/AppController.h"
#include "library/AssetAnalyzer.h"
#include "preview/MeshImporter.h"
#include "preview/PreviewMaterialResolver.h"
#include "search/AssetListModel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QVersionNumber>
#include <QtTest>

#include <cmath>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Blender starts in a second or three, but far slower on a loaded machine.
constexpr int kBlenderStartMs = 180000;
constexpr int kImportMs = 60000;
// Short enough that the test does not wait long for the app to give up.
constexpr int kGiveUpMs = 1500;
// What a refusal of a hostile file may take: a send that is not refused by
// then has Blender blocked on a FIFO.
constexpr int kRefusalMs = 20000;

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

bool writeText(const QString &path, const QByteArray &text)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

// A picture of one colour, as a texture set's map.
bool writePicture(const QString &path, QRgb colour)
{
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(colour);
    return picture.save(path, "PNG");
}

// An asset folder of the library: an OBJ (its text), its MTL and the maps of
// a texture set named after the folder.
bool writeObjAsset(const QString &folder, const QByteArray &obj, const QByteArray &mtl)
{
    const QString name = QFileInfo(folder).fileName().toLower();
    const QDir dir(folder);
    // A shade of each asset's own: the library takes equal files for copies.
    const int shade = int(qHash(name) % 64);
    return QDir().mkpath(folder) && writeText(dir.filePath(name + QStringLiteral(".obj")), obj)
           && writeText(dir.filePath(name + QStringLiteral(".mtl")), mtl)
           && writePicture(dir.filePath(name + QStringLiteral("_basecolor.png")), qRgb(200, 60 + shade, 40))
           && writePicture(dir.filePath(name + QStringLiteral("_normal_gl.png")), qRgb(128, 128 + shade / 8, 255))
           && writePicture(dir.filePath(name + QStringLiteral("_roughness.png")), qRgb(90 + shade, 90 + shade, 90 + shade));
}

// An OBJ of `side` x `side` quads (two faces each) of one material, its
// numbers written out long, as scanners and sculpting tools write them.
QByteArray largeObj(const QByteArray &name, int side, const QByteArray &material)
{
    QByteArray text = "mtllib " + name + ".mtl\no " + name + "\n";
    text.reserve(qsizetype(side + 1) * (side + 1) * 160 + qsizetype(side) * side * 80);
    const auto number = [](double value) { return QByteArray::number(value, 'f', 15); };
    for (int y = 0; y <= side; ++y) {
        for (int x = 0; x <= side; ++x) {
            const double u = x / double(side);
            const double v = y / double(side);
            const double height = 0.05 * std::sin(u * 12.0) * std::cos(v * 9.0);
            // With a colour, as scanners write them.
            text += "v " + number(u - 0.5) + ' ' + number(height) + ' ' + number(v - 0.5) + ' '
                    + number(u) + ' ' + number(v) + ' ' + number(0.5 + height) + '\n';
            text += "vt " + number(u) + ' ' + number(v) + '\n';
            text += "vn " + number(-height) + ' ' + number(0.998749217771909) + ' ' + number(height)
                    + '\n';
        }
    }
    text += "usemtl " + material + "\ns 1\n";
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const QByteArray a = QByteArray::number(y * (side + 1) + x + 1);
            const QByteArray b = QByteArray::number(y * (side + 1) + x + 2);
            const QByteArray c = QByteArray::number((y + 1) * (side + 1) + x + 1);
            const QByteArray d = QByteArray::number((y + 1) * (side + 1) + x + 2);
            const auto corner = [](const QByteArray &i) { return i + '/' + i + '/' + i; };
            text += "f " + corner(a) + ' ' + corner(b) + ' ' + corner(d) + "\nf " + corner(a) + ' '
                    + corner(d) + ' ' + corner(c) + '\n';
        }
    }
    return text;
}

QJsonObject byName(const QJsonArray &objects, const QString &name)
{
    for (const QJsonValue &value : objects)
        if (value.toObject().value(QStringLiteral("name")).toString() == name)
            return value.toObject();
    return {};
}

// "path -> colour space -> where it ends up" for each image node.
QStringList images(const QJsonArray &nodes)
{
    QStringList found;
    for (const QJsonValue &value : nodes) {
        const QJsonObject node = value.toObject();
        QStringList reaches;
        for (const QJsonValue &target : node.value(QStringLiteral("reaches")).toArray())
            reaches.append(target.toString());
        found.append(QStringLiteral("%1 %2 %3")
                         .arg(QFileInfo(node.value(QStringLiteral("path")).toString()).fileName(),
                              node.value(QStringLiteral("colorspace")).toString(),
                              reaches.join(u',')));
    }
    found.sort();
    return found;
}

QStringList names(const QJsonArray &list, const char *key = "name")
{
    QStringList found;
    for (const QJsonValue &value : list)
        found.append(value.isObject() ? value.toObject().value(QLatin1String(key)).toString()
                                      : value.toString());
    return found;
}

// One check of the table below against Blender's report; empty when it holds.
//   has NAME / lacks NAME          an object of that name is (not) in the scene
//   artist NAME                    the object of that name is the artist's own
//   slots NAME A,B                 its material slots hold A and B, in order
//   no-material NAME               no material of that name exists
//   mode MODE                      Blender's mode (every object's too)
//   active-undo NAME               the active step of Edit > Undo History
//   undo-has NAME                  a step of that name is in the history
//   selection A,B                  the selected objects, by name
//   active NAME                    the active object
//   fps N                          the scene's frame rate
QString failedCheck(const QJsonObject &report, const QString &check)
{
    const qsizetype blank = check.indexOf(u' ');
    const QString verb = check.left(blank);
    const QString argument = check.mid(blank + 1);
    const QJsonArray objects = report.value(QStringLiteral("objects")).toArray();
    const QStringList objectNames = names(objects);
    const QJsonArray undo = report.value(QStringLiteral("undo")).toArray();
    const auto fail = [&](const QString &seen) {
        return QStringLiteral("\"%1\" does not hold: %2").arg(check, seen);
    };
    if (verb == QLatin1String("has") || verb == QLatin1String("lacks"))
        return objectNames.contains(argument) == (verb == QLatin1String("has"))
                   ? QString()
                   : fail(objectNames.join(u','));
    if (verb == QLatin1String("artist"))
        return byName(objects, argument).value(QStringLiteral("artist")).toBool()
                   ? QString()
                   : fail(QString::fromUtf8(QJsonDocument(objects).toJson(QJsonDocument::Compact)));
    if (verb == QLatin1String("slots")) {
        const QString object = argument.section(u' ', 0, 0);
        const QStringList held =
            names(byName(objects, object).value(QStringLiteral("materials")).toArray());
        return held == argument.section(u' ', 1).split(u',') ? QString() : fail(held.join(u','));
    }
    if (verb == QLatin1String("no-material")) {
        const QStringList materials = report.value(QStringLiteral("materials")).toObject().keys();
        return materials.contains(argument) ? fail(materials.join(u',')) : QString();
    }
    if (verb == QLatin1String("mode")) {
        QStringList modes{report.value(QStringLiteral("mode")).toString()};
        for (const QJsonValue &object : objects)
            modes.append(object.toObject().value(QStringLiteral("mode")).toString());
        modes.removeDuplicates();
        return modes == QStringList{argument} ? QString() : fail(modes.join(u','));
    }
    if (verb == QLatin1String("selection")) {
        QStringList selected;
        for (const QJsonValue &object : objects)
            if (object.toObject().value(QStringLiteral("selected")).toBool())
                selected.append(object.toObject().value(QStringLiteral("name")).toString());
        selected.sort();
        return selected == argument.split(u',') ? QString() : fail(selected.join(u','));
    }
    if (verb == QLatin1String("active")) {
        const QString active = report.value(QStringLiteral("active")).toString();
        return active == argument ? QString() : fail(active);
    }
    if (verb == QLatin1String("fps")) {
        const int fps = report.value(QStringLiteral("fps")).toInt();
        return QString::number(fps) == argument ? QString() : fail(QString::number(fps));
    }
    if (verb == QLatin1String("active-undo") || verb == QLatin1String("undo-has")) {
        for (const QJsonValue &step : undo) {
            const QJsonObject entry = step.toObject();
            if (entry.value(QStringLiteral("name")).toString() == argument
                && (verb == QLatin1String("undo-has")
                    || entry.value(QStringLiteral("active")).toBool()))
                return {};
        }
        return fail(QString::fromUtf8(QJsonDocument(undo).toJson(QJsonDocument::Compact)));
    }
    return QStringLiteral("unknown check \"%1\"").arg(check);
}

// The materials of the objects a send or an import made (all but the
// startup scene's), by name: "colour" and "images" (see images()).
QHash<QString, QStringList> importedMaterials(const QJsonObject &report)
{
    QHash<QString, QStringList> found;
    const QJsonObject materials = report.value(QStringLiteral("materials")).toObject();
    for (const QJsonValue &value : report.value(QStringLiteral("objects")).toArray()) {
        const QJsonObject object = value.toObject();
        if (object.value(QStringLiteral("artist")).toBool()
            || QStringList{"Camera", "Cube", "Light"}.contains(
                object.value(QStringLiteral("name")).toString()))
            continue;
        for (const QString &name : names(object.value(QStringLiteral("materials")).toArray())) {
            const QJsonObject material = materials.value(name).toObject();
            QStringList facts = images(material.value(QStringLiteral("images")).toArray());
            QStringList colour;
            for (const QJsonValue &channel : material.value(QStringLiteral("colour")).toArray())
                colour.append(QString::number(channel.toDouble(), 'f', 2));
            facts.prepend(QStringLiteral("colour ") + colour.join(u' '));
            found.insert(name, facts);
        }
    }
    return found;
}

} // namespace

class TestBlenderSend : public QObject
{
    Q_OBJECT

private:
    PrivateXServer m_display;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<AppController> m_controller;
    QString m_blender;
    QVersionNumber m_blenderVersion;
    QProcess m_window;
    QHash<QString, AssetSummary> m_assets; // by lower-case asset name
    int m_commands = 0;

    QString library() const { return m_home->filePath(QStringLiteral("Library")); }
    QString bad() const { return m_home->filePath(QStringLiteral("Bad")); }
    QString control() const { return m_home->filePath(QStringLiteral("control")); }
    QString registrationFolder() const
    {
        return m_home->filePath(QStringLiteral("state/Kolvex/dcc_instances"));
    }

    static QProcessEnvironment homeEnvironment(const QString &home, const QString &blender)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        env.insert(QStringLiteral("BLENDER"), blender);
        return env;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = homeEnvironment(m_home->path(), m_blender);
        env.insert(QStringLiteral("DISPLAY"), m_display.display());
        return env;
    }

    // Runs a program to its end; its output, both channels, goes to *output.
    static bool run(const QString &program, const QStringList &arguments,
                    const QProcessEnvironment &env, QString *output)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(env.value(QStringLiteral("HOME")));
        process.start(program, arguments);
        const bool finished = process.waitForFinished(kBlenderStartMs);
        if (!finished)
            process.kill();
        *output = QString::fromUtf8(process.readAll());
        return finished && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }

    // A step of the test's script inside Blender; its answer (a report of
    // the scene after the step, for most).
    QJsonObject command(const QJsonObject &step, int limitMs = kImportMs)
    {
        const int number = ++m_commands;
        const QDir folder(control());
        if (!writeText(folder.filePath(QStringLiteral("command-%1.json").arg(number)),
                       QJsonDocument(step).toJson())) {
            qWarning("could not write command %d", number);
            return {};
        }
        QFile answer(folder.filePath(QStringLiteral("answer-%1.json").arg(number)));
        QDeadlineTimer deadline(limitMs);
        while (!answer.exists() && !deadline.hasExpired() && m_window.state() == QProcess::Running)
            QTest::qWait(50);
        if (!answer.open(QIODevice::ReadOnly)) {
            qWarning("no answer to %s; Blender wrote:\n%s",
                     QJsonDocument(step).toJson(QJsonDocument::Compact).constData(),
                     m_window.readAll().constData());
            return {};
        }
        return QJsonDocument::fromJson(answer.readAll()).object();
    }

    QJsonObject report()
    {
        return command({{QStringLiteral("command"), QStringLiteral("report")}});
    }

    void scanLibrary()
    {
        Database db(AppController::databasePath());
        QString error;
        QVERIFY2(db.open(&error), qPrintable(error));
        const qint64 folderId = db.addFolder(library(), &error);
        QVERIFY2(folderId > 0, qPrintable(error));
        QVERIFY(db.scan(folderId, AssetAnalyzer::defaultSettings()) > 0);
        const QList<AssetSummary> assets = db.assets();
        static_cast<AssetListModel *>(m_controller->assetsModel())->setAssets(assets);
        for (const AssetSummary &asset : assets)
            m_assets.insert(asset.name.toLower(), asset);
    }

    // Sends the asset the way the inspector's primary button does; returns
    // the outcome the send ends with, as the inspector shows it under the
    // asset (the status line may meanwhile report other work, thumbnails).
    QString send(const QString &name)
    {
        const AssetSummary asset = m_assets.value(name);
        if (asset.id <= 0)
            return name + QStringLiteral(" is not in the library");
        m_controller->selectAsset(asset.id);
        // The payload follows the look at the asset's files, on a worker.
        QDeadlineTimer looked(kImportMs);
        while (m_controller->lookingAtAssetFiles(asset.id) && !looked.hasExpired())
            QTest::qWait(20);
        // Blender rewrites its registration from its main thread: on a loaded
        // machine a long import before this one can leave it stale for a
        // while, and the button offers "Connect" until Blender has written it
        // again. The send waits for that, as a user would.
        QDeadlineTimer registered(kImportMs);
        while (m_controller->inspectorPrimaryActionLabel() == QLatin1String("Connect")
               && !registered.hasExpired()) {
            m_controller->integrationManager().refresh();
            QTest::qWait(100);
        }
        if (m_controller->inspectorPrimaryActionLabel() != QLatin1String("Send to Blender"))
            return m_controller->inspectorPrimaryActionLabel() + QStringLiteral(": ")
                   + m_controller->inspectorFooterState().value(QStringLiteral("reason")).toString();
        m_controller->executeInspectorPrimaryAction();
        QDeadlineTimer deadline(kImportMs + 10000);
        while (m_controller->blenderSendOutcome() == kSending && !deadline.hasExpired())
            QTest::qWait(20);
        return m_controller->blenderSendOutcome();
    }

    // The same send while Blender's main thread is taken: the app gives up
    // before Blender can look at the request, and Blender is let go after.
    QString sendGivenUp(const QString &name)
    {
        const QString release = QStringLiteral("release-%1").arg(m_commands + 1);
        const QJsonObject busy = command({{QStringLiteral("command"), QStringLiteral("busy")},
                                          {QStringLiteral("until"), release}});
        if (!busy.value(QStringLiteral("busy")).toBool())
            return QStringLiteral("Blender did not get busy");
        Integration::BlenderIntegration &integration =
            m_controller->integrationManager().blenderIntegration();
        integration.setRequestTimeoutForTesting(kGiveUpMs);
        const QString outcome = send(name);
        integration.setRequestTimeoutForTesting(Integration::BlenderIntegration::kRequestTimeoutMs);
        writeText(QDir(control()).filePath(release), {});
        return outcome;
    }

    quint16 port() const
    {
        const QList<Integration::ApplicationInstance> instances =
            m_controller->integrationManager().instances(QStringLiteral("blender"));
        return instances.isEmpty() ? 0 : instances.first().port;
    }

    // Writes one raw request line for `asset` to Blender's import port; the
    // status lines that come back within `limitMs`.
    QList<QJsonObject> exchange(const QByteArray &line, int limitMs = kImportMs)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port());
        if (!socket.waitForConnected(10000))
            return {};
        socket.write(line);
        QByteArray answer;
        const QDeadlineTimer deadline(limitMs);
        while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()
               && !answer.contains("\"completed\"") && !answer.contains("\"failed\""))
            if (socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                answer += socket.readAll();
        answer += socket.readAll();
        QList<QJsonObject> lines;
        for (const QByteArray &text : answer.split('\n'))
            if (!text.isEmpty())
                lines.append(QJsonDocument::fromJson(text).object());
        return lines;
    }

    // "completed: MESSAGE[ Warnings: W1; W2]" or "failed: ERROR"; "no answer
    // in time" when Blender has not answered within the refusal's bound.
    QString sendRaw(const QJsonObject &asset)
    {
        const QJsonObject request{{QStringLiteral("protocol"), 1},
                                  {QStringLiteral("command"), QStringLiteral("import_asset")},
                                  {QStringLiteral("asset"), asset}};
        const QList<QJsonObject> lines =
            exchange(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n', kRefusalMs);
        const QString status =
            lines.isEmpty() ? QString() : lines.last().value(QStringLiteral("status")).toString();
        if (status != QLatin1String("completed") && status != QLatin1String("failed")) {
            // Blender sits in open() on a FIFO: opening each for writing lets
            // it go (the importer may try the next one), so that the rows
            // after this one still run.
            const QDeadlineTimer stuck(kImportMs);
            do
                releaseFifos();
            while (command({{QStringLiteral("command"), QStringLiteral("report")}}, 500).isEmpty()
                   && !stuck.hasExpired());
            return QStringLiteral("no answer in time");
        }
        const QJsonObject last = lines.last();
        if (status != QLatin1String("completed"))
            return status + QStringLiteral(": ") + last.value(QStringLiteral("error")).toString();
        QString text = status + QStringLiteral(": ")
                       + last.value(QStringLiteral("message")).toString();
        const QStringList warnings = names(last.value(QStringLiteral("warnings")).toArray());
        if (!warnings.isEmpty())
            text += QStringLiteral(" Warnings: ") + warnings.join(QStringLiteral("; "));
        return text;
    }

    // The asset objects of the raw requests the table sends; %LIB% and %BAD%
    // stand for the library and the folder of hostile files.
    QJsonObject rawAsset(const QString &name) const
    {
        static const QHash<QString, QByteArray> assets{
            {QStringLiteral("fifo-mtl"), R"({"operation": "mesh", "display_name": "fifo",
                "meshes": [{"path": "%BAD%/fifo.obj", "format": "obj"}], "materials": []})"},
            {QStringLiteral("zero-buffer"), R"({"operation": "mesh", "display_name": "zero",
                "meshes": [{"path": "%BAD%/zero.gltf", "format": "gltf"}], "materials": []})"},
            {QStringLiteral("fifo-texture"), R"({"operation": "mesh", "display_name": "chair",
                "meshes": [{"path": "%LIB%/Chair/chair.fbx", "format": "fbx"}],
                "materials": [{"name": "", "textures": [
                    {"role": "Base Color", "path": "%LIB%/Chair/chair_basecolor.png"},
                    {"role": "Normal", "path": "%BAD%/fifo", "normal_convention": "GL"}]}]})"},
            {QStringLiteral("missing-texture"), R"({"operation": "mesh", "display_name": "chair",
                "meshes": [{"path": "%LIB%/Chair/chair.fbx", "format": "fbx"}],
                "materials": [{"name": "", "textures": [
                    {"role": "Base Color", "path": "%LIB%/Chair/chair_basecolor.png"},
                    {"role": "Normal", "path": "%LIB%/Chair/gone_normal.png"}]}]})"},
            {QStringLiteral("material-unreadable"), R"({"operation": "material",
                "display_name": "bad", "materials": [{"name": "bad", "textures": [
                    {"role": "Base Color", "path": "%BAD%/fifo"},
                    {"role": "Normal", "path": "%BAD%/gone.png"},
                    {"role": "Roughness", "path": "%BAD%/not_a_picture.png"},
                    {"role": "Metallic", "path": "\/\/fifo"}]}]})"},
            {QStringLiteral("material-missing"), R"({"operation": "material",
                "display_name": "bad", "materials": [{"name": "bad", "textures": [
                    {"role": "Base Color", "path": "%BAD%/gone.png"},
                    {"role": "Normal", "path": "%BAD%/lost.png"}]}]})"},
            {QStringLiteral("holz"), R"({"operation": "mesh", "display_name": "holz",
                "meshes": [{"path": "%BAD%/holz/holz.gltf", "format": "gltf"}]})"},
            {QStringLiteral("holz-broken"), R"({"operation": "mesh", "display_name": "holz",
                "meshes": [{"path": "%BAD%/holz/holz_broken.gltf", "format": "gltf"}]})"},
            {QStringLiteral("fbx-fifo-texture"), R"({"operation": "mesh", "display_name": "box",
                "meshes": [{"path": "%BAD%/fbx/box.fbx", "format": "fbx"}], "materials": []})"},
        };
        QByteArray text = assets.value(name);
        // A mesh of the hostile files' folders (each an OBJ, or a glTF with
        // its buffer).
        static const QByteArray hostile = "{\"operation\": \"mesh\", \"display_name\": "
                                          "\"hostile\", \"meshes\": [{\"path\": \"%MESH%\"}]}";
        if (text.isEmpty() && name.startsWith(QLatin1String("obj:")))
            text = QByteArray(hostile).replace("%MESH%", "%BAD%/" + name.mid(4).toUtf8() + "/m.obj");
        if (text.isEmpty() && name.startsWith(QLatin1String("gltf:")))
            text = QByteArray(hostile).replace("%MESH%",
                                               "%BAD%/buffer/" + name.mid(5).toUtf8() + ".gltf");
        text.replace("%LIB%", library().toUtf8()).replace("%BAD%", bad().toUtf8());
        return QJsonDocument::fromJson(text).object();
    }

    // Every FIFO under the hostile files' folder.
    QStringList fifos() const
    {
        QStringList found;
        QDirIterator it(bad(), QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat info {};
            if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode))
                found.append(path);
        }
        return found;
    }

    // A reader blocked in open() on a FIFO returns once a writer opens it,
    // and reads an end of file once the writer closes it.
    void releaseFifos() const
    {
        for (const QString &path : fifos()) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    }

    static bool makeFifo(const QString &path)
    {
        return QDir().mkpath(QFileInfo(path).absolutePath())
               && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }

    // An OBJ in BAD/<folder> whose material library <library> names `map`,
    // with a FIFO at `hazard` (all relative to the folder); the OBJ starts
    // with `statements` before its own mtllib.
    bool hostileObj(const QString &folder, const QString &library, const QByteArray &map,
                    const QString &hazard, const QByteArray &statements = {})
    {
        const QDir dir(QDir(bad()).filePath(folder));
        return QDir().mkpath(QFileInfo(dir.filePath(library)).absolutePath())
               && writeText(dir.filePath(QStringLiteral("m.obj")),
                            statements + "mtllib " + library.toUtf8()
                                + "\no hostile\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n")
               && writeText(dir.filePath(library), "newmtl m\nKd 1 1 1\n" + map + "\n")
               && makeFifo(dir.filePath(hazard));
    }

    void makeBadFiles()
    {
        QVERIFY(QDir().mkpath(bad()));
        QCOMPARE(::mkfifo(QFile::encodeName(bad() + QStringLiteral("/fifo")).constData(), 0600), 0);
        QVERIFY(writeText(bad() + QStringLiteral("/not_a_picture.png"), "no picture"));
        // An OBJ whose material library is that FIFO.
        QVERIFY(writeText(bad() + QStringLiteral("/fifo.obj"),
                          "mtllib fifo\no fifo\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
        // A glTF whose geometry is to be read from /dev/zero.
        QVERIFY(writeText(bad() + QStringLiteral("/zero.gltf"), gltfDocument("/dev/zero", 36)));
        // Each name form Blender's OBJ importer tries for a map, with a FIFO
        // where only that form leads.
        QVERIFY(hostileObj(QStringLiteral("options"), QStringLiteral("mat/a.mtl"),
                           "map_Kd -bm 0.5 old maps/paint.png",
                           QStringLiteral("mat/old maps/paint.png")));
        QVERIFY(hostileObj(QStringLiteral("exporter"), QStringLiteral("mat/a.mtl"),
                           "map_Bump -bm 1.000000 Stuhl gro\xc3\x9f_Normal.png",
                           QStringLiteral("mat/Stuhl gro\u00df_Normal.png")));
        QVERIFY(hostileObj(QStringLiteral("underscores"), QStringLiteral("mat/a.mtl"),
                           "map_Kd wood_maps/grain_col.png",
                           QStringLiteral("mat/wood maps/grain col.png")));
        QVERIFY(hostileObj(QStringLiteral("bare"), QStringLiteral("mat/a.mtl"),
                           "map_Kd maps/grain.png", QStringLiteral("mat/grain.png")));
        QByteArray gone;
        for (int number = 0; number < 4096; ++number)
            gone += "mtllib gone" + QByteArray::number(number) + ".mtl\n";
        QVERIFY(hostileObj(QStringLiteral("many"), QStringLiteral("sub/last.mtl"),
                           "map_Kd t/x.png", QStringLiteral("sub/t/x.png"), gone));
        // glTF buffers holding more than their documents declare.
        const QString buffers = QDir(bad()).filePath(QStringLiteral("buffer"));
        QVERIFY(QDir().mkpath(buffers));
        QVERIFY(writeText(buffers + QStringLiteral("/big.gltf"), gltfDocument("big.bin", 36)));
        QVERIFY(writeText(buffers + QStringLiteral("/big.bin"), QByteArray(1024 * 1024, '\1')));
        QVERIFY(writeText(buffers + QStringLiteral("/sparse.gltf"),
                          gltfDocument("sparse.bin", 64 * 1024 * 1024)));
        QFile sparse(buffers + QStringLiteral("/sparse.bin"));
        QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(64 * 1024 * 1024));
    }

    // A glTF of one triangle whose buffer is `uri`, declared `length` bytes.
    static QByteArray gltfDocument(const QByteArray &uri, qint64 length)
    {
        return QByteArray(R"({"asset": {"version": "2.0"},
            "buffers": [{"uri": "%URI%", "byteLength": %LENGTH%}],
            "bufferViews": [{"buffer": 0, "byteLength": 36}],
            "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                           "min": [0, 0, 0], "max": [1, 1, 0]}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
            "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0})")
            .replace("%URI%", uri)
            .replace("%LENGTH%", QByteArray::number(length));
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
        {
            QProcess version;
            version.start(m_blender, {QStringLiteral("--version")});
            QVERIFY(version.waitForFinished(120000));
            const QString first = QString::fromUtf8(version.readAllStandardOutput()).section(u'\n', 0, 0);
            m_blenderVersion = QVersionNumber::fromString(first.section(u' ', 1, 1));
            QVERIFY2(!m_blenderVersion.isNull(), qPrintable(first));
        }
        QVERIFY2(m_display.start(), qPrintable(m_display.error()));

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
        makeBadFiles();
        RETURN_IF_FAILED();

        QString output;
        QVERIFY2(run(m_blender,
                     {QStringLiteral("-b"), QStringLiteral("-noaudio"),
                      QStringLiteral("--factory-startup"), QStringLiteral("--python-exit-code"),
                      QStringLiteral("1"), QStringLiteral("--python"),
                      dataPath("make_fixtures.py"), QStringLiteral("--"), library(), bad()},
                     env, &output),
                 qPrintable(output));
        // The picture the hostile FBX's material names becomes a FIFO.
        const QString paint = QDir(bad()).filePath(QStringLiteral("fbx/box_paint.png"));
        QVERIFY(QFile::remove(paint));
        QVERIFY(makeFifo(paint));

        // A material the OBJ names as Assimp names "no material", and a mesh
        // of 40 MB and 252,050 faces, each with a texture set beside it.
        QVERIFY(writeObjAsset(QDir(library()).filePath(QStringLiteral("Tray")),
                              largeObj("tray", 8, "DefaultMaterial"),
                              "newmtl DefaultMaterial\nKd 0.8 0.8 0.8\n"));
        QVERIFY(writeObjAsset(QDir(library()).filePath(QStringLiteral("Slab")), largeObj("slab", 355, "slabPaint"),
                              "newmtl slabPaint\nKd 0.7 0.7 0.7\n"));
        // An OBJ naming a material library and no material: Assimp gives its
        // faces the library's last material, Blender none.
        QVERIFY(writeObjAsset(QDir(library()).filePath(QStringLiteral("Pail")),
                              largeObj("pail", 8, "Box_Paint").replace("usemtl Box_Paint\n", ""),
                              "newmtl Box_Paint\nKd 0.2 0.2 0.9\n"));

        // The user's way in: the install script, into this private home.
        QVERIFY2(run(QStringLiteral(KOLVEX_SOURCE_DIR "/scripts/install-blender-addon.sh"), {}, env,
                     &output),
                 qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Installed the Zarnith add-on in ")
                                 + m_home->path()),
                 qPrintable(output));

        // Blender's window, as the artist starts it (the add-on from the
        // saved preferences), small so that drawing it costs little.
        m_window.setProcessEnvironment(env);
        m_window.setProcessChannelMode(QProcess::MergedChannels);
        m_window.setWorkingDirectory(m_home->path());
        m_window.start(m_blender, {QStringLiteral("-noaudio"), QStringLiteral("-p"),
                                   QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("960"),
                                   QStringLiteral("720"), QStringLiteral("--python"),
                                   dataPath("control_for_test.py"), QStringLiteral("--"),
                                   control()});
        QVERIFY(m_window.waitForStarted());

        m_controller = std::make_unique<AppController>();
        scanLibrary();
        RETURN_IF_FAILED();
        const auto registered = [this] {
            m_controller->integrationManager().refresh();
            return !m_controller->blenderInstances().isEmpty()
                   || m_window.state() != QProcess::Running;
        };
        QTRY_VERIFY_WITH_TIMEOUT(registered(), kBlenderStartMs);
        QVERIFY2(m_window.state() == QProcess::Running, m_window.readAll().constData());
        // The add-on serves from its start; the test's script sets the scene
        // up at its first turn, which the first answer waits for.
        QCOMPARE(report().value(QStringLiteral("cursor")).toArray(), (QJsonArray{2.0, 3.0, 0.0}));
    }

    void cleanupTestCase()
    {
        m_controller.reset();
        if (m_window.state() != QProcess::NotRunning) {
            writeText(QDir(control()).filePath(QStringLiteral("command-%1.json").arg(++m_commands)),
                      R"({"command": "stop"})");
            if (!m_window.waitForFinished(30000))
                m_window.kill();
            m_window.waitForFinished(5000);
        }
    }

    void registersItsWindow()
    {
        const QList<Integration::ApplicationInstance> instances =
            m_controller->integrationManager().instances(QStringLiteral("blender"));
        QCOMPARE(instances.size(), 1);
        QCOMPARE(instances.first().pid, qint64(m_window.processId()));
        QCOMPARE(instances.first().displayName(), QStringLiteral("Blender \u2014 Untitled"));
        struct stat folder {};
        QCOMPARE(::stat(QFile::encodeName(registrationFolder()).constData(), &folder), 0);
        QCOMPARE(folder.st_mode & 0777, 0700u);
        const QStringList files = QDir(registrationFolder()).entryList(QDir::Files);
        QCOMPARE(files, QStringList{instances.first().id + QStringLiteral(".json")});
    }

    void sendsEachKindAndBlenderKeepsServingAfterBadRequests()
    {
        m_window.readAll(); // what Blender said so far
        // The startup scene's cube is selected: the material goes onto it.
        QCOMPARE(send(QStringLiteral("brick")),
                 QStringLiteral("Assigned the material brick to 1 selected mesh."));
        QCOMPARE(send(QStringLiteral("crate")), QStringLiteral("Imported crate into Blender."));

        const QJsonObject ghost{
            {QStringLiteral("operation"), QStringLiteral("mesh")},
            {QStringLiteral("display_name"), QStringLiteral("Ghost")},
            {QStringLiteral("meshes"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("path"), library() + QStringLiteral("/Ghost/ghost.fbx")},
                 {QStringLiteral("format"), QStringLiteral("fbx")},
                 {QStringLiteral("lod"), -1}}}},
            {QStringLiteral("materials"), QJsonArray()}};
        QCOMPARE(sendRaw(ghost), QStringLiteral("failed: The mesh file does not exist: ")
                                     + library() + QStringLiteral("/Ghost/ghost.fbx"));
        const QList<QJsonObject> lines = exchange("GET / HTTP/1.0\r\n");
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.last().value(QStringLiteral("protocol")).toInt(), 1);
        QCOMPARE(lines.last().value(QStringLiteral("status")).toString(), QStringLiteral("failed"));

        QCOMPARE(send(QStringLiteral("barrel")), QStringLiteral("Imported barrel into Blender."));
        QCOMPARE(send(QStringLiteral("chair")), QStringLiteral("Imported chair into Blender."));
        QCOMPARE(send(QStringLiteral("lamp")), QStringLiteral("Imported lamp into Blender."));
        QCOMPARE(send(QStringLiteral("sky")), QStringLiteral("Set sky as the world's environment."));

        const QJsonObject scene = report();
        // The add-on says nothing in Blender's console on these sends (a
        // Python warning would name its file).
        const QStringList said = QString::fromUtf8(m_window.readAll()).split(u'\n');
        QVERIFY2(said.filter(QStringLiteral("zarnith"), Qt::CaseInsensitive).isEmpty(),
                 qPrintable(said.join(u'\n')));
        const QJsonArray objects = scene.value(QStringLiteral("objects")).toArray();
        // Nothing of the failed requests; each sent mesh once, at the cursor.
        QStringList objectNames = names(objects);
        objectNames.sort();
        QCOMPARE(objectNames,
                 (QStringList{"Camera", "Cube", "Light", "barrel", "chair", "crate", "lamp"}));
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
        // The OBJ's own material keeps its name and its colour map; the
        // slots the app binds the texture set to (the bump map Blender reads
        // as colour, the roughness the file lacks) get the sent maps.
        QCOMPARE(byName(objects, QStringLiteral("lamp")).value(QStringLiteral("materials")).toArray(),
                 QJsonArray{QStringLiteral("LampPaint")});
        QVERIFY(!materials.contains(QStringLiteral("lamp")));
        QCOMPARE(imagesOf("LampPaint"),
                 (QStringList{"lamp_basecolor.png sRGB Base Color",
                              "lamp_normal_gl.png Non-Color NORMAL_MAP,Normal",
                              "lamp_roughness.png Non-Color Roughness"}));
        // Images are named after their files, as Blender's importers name
        // them, also where the importer had loaded the same maps first.
        for (const char *material : {"brick", "chair", "LampPaint"}) {
            for (const QJsonValue &node : materials.value(QString::fromLatin1(material)).toObject()
                                              .value(QStringLiteral("images")).toArray()) {
                const QJsonObject image = node.toObject();
                QCOMPARE(image.value(QStringLiteral("name")).toString(),
                         QFileInfo(image.value(QStringLiteral("path")).toString()).fileName());
            }
        }
        // The HDRI is a world of its own; the artist's world is kept.
        QCOMPARE(scene.value(QStringLiteral("world")).toString(), QStringLiteral("sky"));
        QCOMPARE(images(scene.value(QStringLiteral("world_images")).toArray()),
                 QStringList{QStringLiteral("sky.hdr Linear Color")});
        QVERIFY(scene.value(QStringLiteral("worlds")).toObject().value(QStringLiteral("World"))
                    .toObject().value(QStringLiteral("fake_user")).toBool());
    }

    // What Blender gets is what the app shows: a sent mesh keeps every
    // material its file defines as Blender's own import makes it (name,
    // colour, maps), and the texture set beside it fills only the slots the
    // app's preview binds it to.
    void sentMeshKeepsItsOwnMaterials_data()
    {
        QTest::addColumn<QString>("asset");
        QTest::addColumn<QString>("mesh");      // under the library
        QTest::addColumn<QStringList>("bound"); // "MATERIAL: image" the send puts in
        QTest::addColumn<QStringList>("replaced"); // "MATERIAL: image" of Blender's own it takes out

        QTest::newRow("OBJ of two materials: a wooden leg and a red seat")
            << "stool" << "Stool/stool.obj" << QStringList() << QStringList();
        QTest::newRow("FBX of two materials") << "bench" << "Bench/bench.fbx" << QStringList()
                                              << QStringList();
        QTest::newRow("OBJ of three materials") << "shelf" << "Shelf/shelf.obj" << QStringList()
                                                << QStringList();
        // Blender reads the file's bump map as colour; the app binds the
        // set's normal and roughness maps to the slots the file leaves empty.
        QTest::newRow("OBJ of one material")
            << "lamp" << "Lamp/lamp.obj"
            << QStringList{"LampPaint: lamp_normal_gl.png Non-Color NORMAL_MAP,Normal",
                           "LampPaint: lamp_roughness.png Non-Color Roughness"}
            << QStringList{"LampPaint: lamp_normal_gl.png sRGB NORMAL_MAP,Normal"};
    }

    void sentMeshKeepsItsOwnMaterials()
    {
        QFETCH(QString, asset);
        QFETCH(QString, mesh);
        QFETCH(QStringList, bound);
        QFETCH(QStringList, replaced);
        const QString path = QDir(library()).filePath(mesh);

        QVERIFY(!command({{QStringLiteral("command"), QStringLiteral("reset")}}).isEmpty());
        const QJsonObject own = command({{QStringLiteral("command"), QStringLiteral("own_import")},
                                         {QStringLiteral("path"), path},
                                         {QStringLiteral("format"), QFileInfo(path).suffix()}});
        QVERIFY2(!own.isEmpty() && !own.contains(QStringLiteral("error")),
                 qPrintable(own.value(QStringLiteral("error")).toString()));
        QHash<QString, QStringList> expected = importedMaterials(own);
        QVERIFY(!expected.isEmpty());
        for (const QString &entry : std::as_const(replaced))
            QVERIFY2(expected[entry.section(QStringLiteral(": "), 0, 0)].removeOne(
                         entry.section(QStringLiteral(": "), 1)),
                     qPrintable(entry));
        for (const QString &entry : std::as_const(bound))
            expected[entry.section(QStringLiteral(": "), 0, 0)].append(
                entry.section(QStringLiteral(": "), 1));
        for (QStringList &facts : expected)
            std::sort(facts.begin() + 1, facts.end());

        QVERIFY(!command({{QStringLiteral("command"), QStringLiteral("reset")}}).isEmpty());
        QVERIFY(send(asset).startsWith(QStringLiteral("Imported ")));
        const QHash<QString, QStringList> sent = importedMaterials(report());
        QStringList sentNames = sent.keys();
        sentNames.sort();
        QStringList expectedNames = expected.keys();
        expectedNames.sort();
        QCOMPARE(sentNames, expectedNames);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(sent.value(it.key()), it.value());

        // The app's preview binds the same: a material it shows with a
        // colour map has that map in Blender, one it shows plain has no
        // map there and the colour it shows.
        Database db(AppController::databasePath());
        QString error;
        QVERIFY2(db.open(&error), qPrintable(error));
        const PreviewScene shown = PreviewMaterialResolver::resolve(
            path, MeshImporter::load(path), db.files(m_assets.value(asset).id),
            AssetAnalyzer::defaultSettings());
        QVERIFY2(shown.isDrawable(), qPrintable(shown.error));
        for (const PreviewMeshResource &part : shown.meshes) {
            const PreviewMaterial &material = shown.materials.at(part.materialIndex);
            QVERIFY2(sent.contains(material.name), qPrintable(material.name));
            const QStringList facts = sent.value(material.name);
            const QStringList colourMaps = facts.filter(QStringLiteral(" Base Color"));
            if (!material.baseColorTexture.path.isEmpty()) {
                QCOMPARE(colourMaps.size(), 1);
                QVERIFY2(colourMaps.first().startsWith(
                             QFileInfo(material.baseColorTexture.path).fileName() + u' '),
                         qPrintable(colourMaps.first()));
            } else {
                QCOMPARE(colourMaps, QStringList());
                const QVector4D colour = material.baseColorFactor;
                QCOMPARE(facts.first(), QStringLiteral("colour %1 %2 %3")
                                            .arg(colour.x(), 0, 'f', 2)
                                            .arg(colour.y(), 0, 'f', 2)
                                            .arg(colour.z(), 0, 'f', 2));
            }
        }
    }

    // Each row starts from Blender's startup scene.
    void sendsAsTheArtistExpects_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("outcomes"); // of the sends, in order
        QTest::addColumn<QStringList>("checks");   // see failedCheck

        QTest::newRow("one undo step per send, Ctrl+Z takes back that send only")
            << QStringList{"send crate", "send barrel", "undo"}
            << QStringList{"Imported crate into Blender.", "Imported barrel into Blender."}
            << QStringList{"has crate", "lacks barrel", "active-undo Zarnith: Import crate",
                           "undo-has Zarnith: Import barrel"};
        QTest::newRow("the artist's object keeps its name")
            << QStringList{R"(setup {"command": "add_object", "name": "crate"})", "send crate"}
            << QStringList{"Imported crate.001 into Blender."}
            << QStringList{"artist crate", "has crate.001"};
        QTest::newRow("a material goes into the active slot, and once")
            << QStringList{R"(setup {"command": "two_slots", "name": "Slotted",
                                     "materials": ["Red", "Blue"], "active": 1})",
                           "send brick", "send brick"}
            << QStringList{"Assigned the material brick to 1 selected mesh.",
                           "Assigned the material brick to 1 selected mesh."}
            << QStringList{"slots Slotted Red,brick", "no-material brick.001"};
        // Blender's OBJ importer itself leaves the cube flagged in Edit Mode.
        // Where Blender does not show a running grab to add-ons (before 4.2;
        // Debian's is 3.4), leaving Edit Mode under one would crash it: the
        // artist is asked to leave it, and nothing changes.
        if (m_blenderVersion >= QVersionNumber(4, 2))
            QTest::newRow("Edit Mode is left first")
                << QStringList{R"(setup {"command": "edit_mode", "name": "Cube"})", "send lamp"}
                << QStringList{"Imported lamp into Blender."}
                << QStringList{"mode OBJECT", "has lamp"};
        else
            QTest::newRow("Edit Mode is kept, and the artist asked to leave it")
                << QStringList{R"(setup {"command": "edit_mode", "name": "Cube"})", "send lamp"}
                << QStringList{"Blender import failed: Blender is in Edit Mesh mode; switch to "
                               "Object Mode and send again."}
                << QStringList{"lacks lamp"};
        QTest::newRow("a texture that cannot be read is left out and named")
            << QStringList{"raw fifo-texture"}
            << QStringList{"completed: Imported chair into Blender. Warnings: The Normal texture "
                           "is a FIFO, not a file: %BAD%/fifo; it was left out of the material."}
            << QStringList{"has chair"};
        QTest::newRow("a texture that is missing is left out and named")
            << QStringList{"raw missing-texture"}
            << QStringList{"completed: Imported chair into Blender. Warnings: The Normal texture "
                           "does not exist: %LIB%/Chair/gone_normal.png; it was left out of the "
                           "material."}
            << QStringList{"has chair"};
        // Stored with holes: read like any file of its size, as Blender does.
        QTest::newRow("a glTF buffer stored with holes")
            << QStringList{"raw gltf:sparse"}
            << QStringList{"completed: Imported hostile into Blender."}
            << QStringList{"has hostile"};
        QTest::newRow("a material of two maps")
            << QStringList{R"(setup {"command": "two_slots", "name": "Slotted",
                                     "materials": ["Red", "Blue"], "active": 1})",
                           "send plaster"}
            << QStringList{"Assigned the material plaster to 1 selected mesh."}
            << QStringList{"slots Slotted Red,plaster"};
        // A material without maps would replace the artist's with a blank one.
        QTest::newRow("a material whose files were deleted since the scan is not sent")
            << QStringList{R"(setup {"command": "two_slots", "name": "Slotted",
                                     "materials": ["Red", "Blue"], "active": 1})",
                           "delete Plaster/plaster_basecolor.png",
                           "delete Plaster/plaster_normal_gl.png", "send plaster"}
            << QStringList{"Unsupported: This material cannot be sent to Blender: its files are "
                           "missing."}
            << QStringList{"slots Slotted Red,Blue", "selection Slotted"};
        // The later send is served after the given-up one was looked at.
        QTest::newRow("a send given up while Blender is busy is not imported")
            << QStringList{"given-up chair", "send crate"}
            << QStringList{"Blender import failed: Blender did not finish the import in time. "
                           "Blender was busy and did not start it; nothing was imported.",
                           "Imported crate into Blender."}
            << QStringList{"lacks chair", "has crate"};
    }

    void sendsAsTheArtistExpects()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, outcomes);
        QFETCH(QStringList, checks);
        QVERIFY(!command({{QStringLiteral("command"), QStringLiteral("reset")}}).isEmpty());

        QStringList seen;
        for (const QString &step : steps) {
            const QString verb = step.section(u' ', 0, 0);
            const QString argument = step.section(u' ', 1);
            if (verb == QLatin1String("setup")) {
                const QJsonObject answer = command(QJsonDocument::fromJson(argument.toUtf8()).object());
                QVERIFY2(!answer.isEmpty() && !answer.contains(QStringLiteral("error")),
                         qPrintable(step + QStringLiteral(": ")
                                    + answer.value(QStringLiteral("error")).toString()));
            } else if (verb == QLatin1String("send")) {
                seen.append(send(argument));
            } else if (verb == QLatin1String("raw")) {
                seen.append(sendRaw(rawAsset(argument)));
            } else if (verb == QLatin1String("given-up")) {
                seen.append(sendGivenUp(argument));
            } else if (verb == QLatin1String("delete")) {
                QVERIFY(QFile::remove(QDir(library()).filePath(argument)));
            } else if (verb == QLatin1String("undo")) {
                QVERIFY(!command({{QStringLiteral("command"), QStringLiteral("undo")}}).isEmpty());
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
        for (QString &outcome : outcomes)
            outcome.replace(QStringLiteral("%BAD%"), bad()).replace(QStringLiteral("%LIB%"), library());
        QCOMPARE(seen, outcomes);

        const QJsonObject scene = report();
        QVERIFY(!scene.isEmpty());
        for (const QString &check : checks) {
            const QString failure = failedCheck(scene, check);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
    }

    void hostileFilesAreRefusedInTime_data()
    {
        QTest::addColumn<QString>("asset"); // see rawAsset
        QTest::addColumn<QString>("outcome");
        const QString maps =
            QStringLiteral("failed: The texture of %1 is a FIFO, not a file: %BAD%/%2");
        QTest::newRow("an OBJ whose material library is a FIFO")
            << "fifo-mtl" << "failed: The material library (MTL) is a FIFO, not a file: %BAD%/fifo";
        QTest::newRow("a map after options, its name with blanks")
            << "obj:options" << maps.arg("a.mtl", "options/mat/old maps/paint.png");
        QTest::newRow("a map named as Blender's exporter names a normal map")
            << "obj:exporter" << maps.arg("a.mtl", "exporter/mat/Stuhl gro\u00df_Normal.png");
        QTest::newRow("a map whose underscores the importer reads as blanks")
            << "obj:underscores" << maps.arg("a.mtl", "underscores/mat/wood maps/grain col.png");
        QTest::newRow("a map found by its bare name beside the material library")
            << "obj:bare" << maps.arg("a.mtl", "bare/mat/grain.png");
        QTest::newRow("a map of the 4,097th material library")
            << "obj:many" << maps.arg("last.mtl", "many/sub/t/x.png");
        QTest::newRow("a glTF whose buffer is /dev/zero")
            << "zero-buffer" << "failed: The glTF buffer is a device, not a file: /dev/zero";
        QTest::newRow("a glTF buffer larger than its document declares")
            << "gltf:big"
            << "failed: The glTF buffer is larger than the 36 bytes the glTF file declares for "
               "it: %BAD%/buffer/big.bin";
        // Found while the importer runs, after it has deselected everything
        // and set the scene's frame rate.
        QTest::newRow("an FBX whose material's picture is a FIFO")
            << "fbx-fifo-texture" << "failed: The FBX texture is a FIFO, not a file: "
                                     "%BAD%/fbx/box_paint.png";
        QTest::newRow("a material none of whose maps can be read")
            << "material-unreadable"
            << "failed: None of the material's maps could be read: The Base Color texture is a "
               "FIFO, not a file: %BAD%/fifo; The Normal texture does not exist: %BAD%/gone.png; "
               "The Metallic texture path is not absolute: //fifo; Blender cannot read the "
               "Roughness texture %BAD%/not_a_picture.png. Nothing was changed.";
        QTest::newRow("a material whose files are missing")
            << "material-missing"
            << "failed: None of the material's maps could be read: its files are missing "
               "(gone.png, lost.png). Nothing was changed.";
    }

    // Each is refused within a bound, and the scene is as it was: the
    // startup scene, its cube selected and active, its frame rate kept.
    void hostileFilesAreRefusedInTime()
    {
        QFETCH(QString, asset);
        QFETCH(QString, outcome);
        QVERIFY(!command({{QStringLiteral("command"), QStringLiteral("reset")}}).isEmpty());
        const QJsonObject before = report();
        QCOMPARE(sendRaw(rawAsset(asset)), QString(outcome).replace(QStringLiteral("%BAD%"), bad()));

        const QJsonObject scene = report();
        QVERIFY2(!scene.isEmpty(), "Blender does not answer after the refusal");
        QStringList objects = names(scene.value(QStringLiteral("objects")).toArray());
        objects.sort();
        QCOMPARE(objects, (QStringList{"Camera", "Cube", "Light"}));
        for (const char *check : {"selection Cube", "active Cube", "fps 24", "slots Cube Material"}) {
            const QString failure = failedCheck(scene, QString::fromLatin1(check));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        QCOMPARE(scene.value(QStringLiteral("materials")).toObject().keys(),
                 before.value(QStringLiteral("materials")).toObject().keys());
    }

    // A glTF that uses, as its normal map, a picture the artist has loaded
    // (as colour, in a material of their own): Blender's importer reuses the
    // artist's image, packs it and reads it as data. A refused send leaves
    // it as it was; a completed one gives the send an image of its own.
    void artistsImageStaysAsItWas_data()
    {
        QTest::addColumn<QString>("asset"); // see rawAsset
        QTest::addColumn<QString>("outcome"); // its start
        QTest::newRow("refused after the importer changed it") << "holz-broken" << "failed: ";
        QTest::newRow("completed") << "holz" << "completed: Imported holz into Blender.";
    }

    void artistsImageStaysAsItWas()
    {
        QFETCH(QString, asset);
        QFETCH(QString, outcome);
        QVERIFY(!command({{QStringLiteral("command"), QStringLiteral("reset")}}).isEmpty());
        const QJsonObject set = command(
            {{QStringLiteral("command"), QStringLiteral("artist_image")},
             {QStringLiteral("name"), QStringLiteral("Artist Holz")},
             {QStringLiteral("path"), QDir(bad()).filePath(QStringLiteral("holz/holz_normal.png"))}});
        QVERIFY2(!set.isEmpty() && !set.contains(QStringLiteral("error")),
                 qPrintable(set.value(QStringLiteral("error")).toString()));
        const QJsonObject before = set.value(QStringLiteral("images")).toObject();
        QCOMPARE(before.value(QStringLiteral("Artist Holz")).toObject()
                     .value(QStringLiteral("colorspace")).toString(),
                 QStringLiteral("sRGB"));

        const QString seen = sendRaw(rawAsset(asset));
        QVERIFY2(seen.startsWith(outcome), qPrintable(seen));
        const QJsonObject scene = report();
        const QJsonObject after = scene.value(QStringLiteral("images")).toObject();
        // Colour space, packing, path and users, as they were.
        QCOMPARE(after.value(QStringLiteral("Artist Holz")).toObject(),
                 before.value(QStringLiteral("Artist Holz")).toObject());
        const QJsonObject materials = scene.value(QStringLiteral("materials")).toObject();
        if (outcome.startsWith(QLatin1String("failed"))) {
            QCOMPARE(after.keys(), before.keys());
            QVERIFY(!materials.contains(QStringLiteral("Board")));
            return;
        }
        // The send's material reads the picture as data, from its own image.
        QCOMPARE(images(materials.value(QStringLiteral("Board")).toObject()
                            .value(QStringLiteral("images")).toArray()),
                 QStringList{QStringLiteral("holz_normal.png Non-Color NORMAL_MAP,Normal")});
        QCOMPARE(after.value(QStringLiteral("holz_normal.png")).toObject()
                     .value(QStringLiteral("packed")).toBool(),
                 true);
    }

    // A material the file names "DefaultMaterial" (Assimp's name for none)
    // is a material of Blender's import like any other: the set's maps go
    // onto it, as the preview shows them.
    void sendsTheFilesDefaultMaterialByItsName()
    {
        QVERIFY(!command({{QStringLiteral("command"), QStringLiteral("reset")}}).isEmpty());
        QCOMPARE(send(QStringLiteral("tray")), QStringLiteral("Imported tray into Blender."));
        const QHash<QString, QStringList> sent = importedMaterials(report());
        QCOMPARE(sent.keys(), QStringList{QStringLiteral("DefaultMaterial")});
        QCOMPARE(sent.value(QStringLiteral("DefaultMaterial")).mid(1),
                 (QStringList{"tray_basecolor.png sRGB Base Color",
                              "tray_normal_gl.png Non-Color NORMAL_MAP,Normal",
                              "tray_roughness.png Non-Color Roughness"}));
    }

    // An OBJ that names no material has none in Blender's import, whatever
    // library it names: the set becomes the asset's material on its mesh.
    void sendsTheSetToTheBareMeshOfAnObjWithoutMaterials()
    {
        QVERIFY(!command({{QStringLiteral("command"), QStringLiteral("reset")}}).isEmpty());
        QCOMPARE(send(QStringLiteral("pail")), QStringLiteral("Imported pail into Blender."));
        const QHash<QString, QStringList> sent = importedMaterials(report());
        QCOMPARE(sent.keys(), QStringList{QStringLiteral("pail")});
        QCOMPARE(sent.value(QStringLiteral("pail")).mid(1),
                 (QStringList{"pail_basecolor.png sRGB Base Color",
                              "pail_normal_gl.png Non-Color NORMAL_MAP,Normal",
                              "pail_roughness.png Non-Color Roughness"}));
    }

    // The send of a large OBJ with a texture set: Blender says it started
    // the import ("accepted") before the send ends, and the set's maps reach
    // the file's material. How soon it starts (0.2 s on a quiet machine) is
    // measured by kolvex_bench_blendersend against Blender's own import of
    // the same file; no verdict here depends on the machine's speed.
    void startsALargeImportAtOnce()
    {
        const QString mesh = QDir(library()).filePath(QStringLiteral("Slab/slab.obj"));
        QVERIFY2(QFileInfo(mesh).size() >= 40 * 1000 * 1000, qPrintable(QString::number(QFileInfo(mesh).size())));
        QVERIFY(!command({{QStringLiteral("command"), QStringLiteral("reset")}}).isEmpty());
        const AssetSummary asset = m_assets.value(QStringLiteral("slab"));
        QVERIFY(asset.id > 0);
        m_controller->selectAsset(asset.id);
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->lookingAtAssetFiles(asset.id), kImportMs);
        QCOMPARE(m_controller->inspectorPrimaryActionLabel(), QStringLiteral("Send to Blender"));

        QElapsedTimer clock;
        clock.start();
        qint64 startedMs = -1;
        const QMetaObject::Connection started = connect(
            &m_controller->integrationManager().blenderIntegration(),
            &Integration::BlenderIntegration::importStarted, this,
            [&](const QString &, qint64 assetId) {
                if (assetId == asset.id && startedMs < 0)
                    startedMs = clock.elapsed();
            });
        clock.start();
        m_controller->executeInspectorPrimaryAction();
        QDeadlineTimer deadline(kImportMs + 10000);
        while (m_controller->blenderSendOutcome() == kSending && !deadline.hasExpired())
            QTest::qWait(5);
        const qint64 sentMs = clock.elapsed();
        disconnect(started);
        QCOMPARE(m_controller->blenderSendOutcome(), QStringLiteral("Imported slab into Blender."));
        qInfo("%lld bytes: from the click to Blender's start of the import %lld ms, to its end %lld ms",
              QFileInfo(mesh).size(), startedMs, sentMs);
        // Started, once, before the send ended.
        QVERIFY(startedMs >= 0);
        QVERIFY2(startedMs <= sentMs, qPrintable(QString::number(startedMs)));
        // The set's maps reached the file's material.
        QCOMPARE(importedMaterials(report()).value(QStringLiteral("slabPaint")).mid(1),
                 (QStringList{"slab_basecolor.png sRGB Base Color",
                              "slab_normal_gl.png Non-Color NORMAL_MAP,Normal",
                              "slab_roughness.png Non-Color Roughness"}));
    }

    // A registration file that cannot be written: the add-on says so once,
    // in its log and its preferences, keeps trying, and is listed again
    // once the cause is gone.
    void registrationTroubleIsToldOnceAndOvercome()
    {
        const QString folder = registrationFolder();
        const QString aside = folder + QStringLiteral(".aside");
        m_window.readAll(); // what Blender said so far
        QVERIFY(QDir().rename(folder, aside));
        QVERIFY(writeText(folder, "not a folder"));
        const auto problem = [this] {
            return report().value(QStringLiteral("addon_problem")).toString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(problem().startsWith(QStringLiteral(
                                     "cannot update the registration file ")),
                                 kImportMs);
        m_controller->integrationManager().refresh();
        QVERIFY(m_controller->blenderInstances().isEmpty());
        // Long enough for a few more attempts.
        QTest::qWait(4000);

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(aside, folder));
        QTRY_COMPARE_WITH_TIMEOUT(problem(), QString(), kImportMs);
        const auto listed = [this] {
            m_controller->integrationManager().refresh();
            return !m_controller->blenderInstances().isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(), kImportMs);
        QVERIFY(send(QStringLiteral("crate")).startsWith(QStringLiteral("Imported crate")));

        // Each cause once, however often it was met (a write caught half-way
        // through the swap may meet a second cause).
        const QStringList said = QString::fromUtf8(m_window.readAll()).split(u'\n');
        const QStringList causes =
            said.filter(QStringLiteral("Zarnith: cannot update the registration file"));
        QVERIFY2(!causes.isEmpty(), qPrintable(said.join(u'\n')));
        QCOMPARE(QSet<QString>(causes.begin(), causes.end()).size(), causes.size());
        QVERIFY(!said.filter(QStringLiteral("Zarnith: the registration file is updated again"))
                     .isEmpty());
    }

    // The install script's --remove, in a home of its own: it ends well on
    // Blender 3.4, twice, and leaves a Blender that starts without a word
    // about the add-on. Installing over an install asks for a restart.
    void removesTheAddonInAFreshHome()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QProcessEnvironment env = homeEnvironment(home.path(), m_blender);
        const QString script = QStringLiteral(KOLVEX_SOURCE_DIR "/scripts/install-blender-addon.sh");
        QString output;
        QVERIFY2(run(script, {}, env, &output), qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("Restart Blender")), qPrintable(output));
        QVERIFY2(run(script, {}, env, &output), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Restart Blender if it is running")),
                 qPrintable(output));
        const QString addons = home.filePath(QStringLiteral(".config/blender/3.4/scripts/addons"));
        QVERIFY(QFileInfo::exists(addons + QStringLiteral("/zarnith/__init__.py")));

        QVERIFY2(run(script, {QStringLiteral("--remove")}, env, &output), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Removed the Zarnith add-on")), qPrintable(output));
        QVERIFY(!QFileInfo::exists(addons + QStringLiteral("/zarnith")));
        QVERIFY2(run(script, {QStringLiteral("--remove")}, env, &output), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("was not installed")), qPrintable(output));

        QVERIFY2(run(m_blender,
                     {QStringLiteral("-b"), QStringLiteral("-noaudio"),
                      QStringLiteral("--python-expr"), QStringLiteral("print('started')")},
                     env, &output),
                 qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("started")), qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("zarnith"), Qt::CaseInsensitive), qPrintable(output));
    }

    // A Blender whose main thread is taken (a long import, a render) stops
    // renewing its registration and drops from the list: the app says it
    // is busy, not that it is not running, and lists it again once free.
    void tellsABusyBlenderFromNone()
    {
        const QString release = QStringLiteral("release-%1").arg(m_commands + 1);
        QVERIFY(command({{QStringLiteral("command"), QStringLiteral("busy")},
                         {QStringLiteral("until"), release}})
                    .value(QStringLiteral("busy"))
                    .toBool());
        const auto listed = [this] {
            m_controller->integrationManager().refresh();
            return !m_controller->blenderInstances().isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!listed(), kImportMs);
        QCOMPARE(m_controller->blenderConnectHint(),
                 QStringLiteral("Blender is busy or not answering. Send once it responds again."));
        QCOMPARE(m_controller->inspectorPrimaryActionLabel(), QStringLiteral("Connect"));
        QVERIFY(writeText(QDir(control()).filePath(release), {}));
        QTRY_VERIFY_WITH_TIMEOUT(listed(), kImportMs);
        QCOMPARE(m_controller->blenderConnectHint(), QString());
    }

    void quitsAndTakesItsRegistrationAlong()
    {
        const QJsonObject last = command({{QStringLiteral("command"), QStringLiteral("stop")}});
        QVERIFY(!last.isEmpty());
        QVERIFY(m_window.waitForFinished(kBlenderStartMs));
        QVERIFY2(m_window.exitStatus() == QProcess::NormalExit && m_window.exitCode() == 0,
                 m_window.readAll().constData());
        // Gone with the process: the app stops listing it at once.
        QCOMPARE(QDir(registrationFolder()).entryList(QDir::Files), QStringList());
        m_controller->integrationManager().refresh();
        QVERIFY(m_controller->blenderInstances().isEmpty());
        QVERIFY2(m_controller->blenderConnectHint().startsWith(
                     QStringLiteral("Blender is not running.")),
                 qPrintable(m_controller->blenderConnectHint()));
    }
};

QTEST_MAIN(TestBlenderSend)
#include "tst_blendersend.moc"
