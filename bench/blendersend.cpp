// Send to Blender benchmark: how soon Blender starts importing a large OBJ
// with a texture set after the inspector's button is pressed, against
// Blender's own import of the same file, timed in the same run.
//
//   kolvex_bench_blendersend [--side N] [--rounds R]
//
// A private home gets the add-on through scripts/install-blender-addon.sh
// and a headless Blender serving it (`blender -b`, as docs/README say); the
// application's controller, in this process, scans a library holding one
// OBJ of N x N quads (two faces each; N = 355 gives 40.8 MB and 252,050
// faces, the default) with a texture set beside it, and sends it R times.
// Each round, interleaved: the floor, a fresh background Blender importing
// the same file (`bpy.ops.wm.obj_import`, timed inside Blender, its start not
// counted), the app's own read of the whole mesh (what the send once waited
// for, printed), then the send, timed from the button to Blender's "accepted"
// (`BlenderIntegration::importStarted`) and to its end. The fastest of the
// rounds of each is compared: a send that read the mesh's geometry before
// sending, as it once did, starts no sooner than Blender's own import
// ends.
//
// Checked: every send ends "Imported slab into Blender." (a later round's
// object "slab.001"); from N = 200 on,
// the fastest start within kStartShare of the fastest floor. The 0.2 s
// aim of a quiet machine is printed, not checked. Any failure exits 1.

#include "app/AppController.h"
#include "integration/BlenderIntegration.h"
#include "library/AssetAnalyzer.h"
#include "library/Database.h"
#include "preview/MeshImporter.h"
#include "search/AssetListModel.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QTextStream out(stdout);

// Blender starts in seconds, far slower on a loaded machine.
constexpr int kBlenderStartMs = 180000;
constexpr int kImportMs = 120000;
// From this side on the start is held to the floor: below it Blender's
// import is too short to measure the send against.
constexpr int kTimedFromSide = 200;
// The send's start (the app's read of the OBJ's materials, the request,
// Blender taking it up) within this share of Blender's own import of the
// file. Reading the geometry first cost about as much as that import.
constexpr double kStartShare = 0.5;
// The aim on a quiet machine: Blender starts the import within 0.2 s.
constexpr qint64 kQuietAimMs = 200;

const QString kSending = QStringLiteral("Sending to Blender\u2026");

bool writeText(const QString &path, const QByteArray &text)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

// An OBJ of `side` x `side` quads of one material, its numbers written out
// long with a vertex colour, as scanners write them.
QByteArray gridObj(const QByteArray &name, int side, const QByteArray &material)
{
    QByteArray text = "mtllib " + name + ".mtl\no " + name + "\n";
    text.reserve(qsizetype(side + 1) * (side + 1) * 160 + qsizetype(side) * side * 80);
    const auto number = [](double value) { return QByteArray::number(value, 'f', 15); };
    for (int y = 0; y <= side; ++y) {
        for (int x = 0; x <= side; ++x) {
            const double u = x / double(side);
            const double v = y / double(side);
            const double height = 0.05 * std::sin(u * 12.0) * std::cos(v * 9.0);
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

bool writeSlab(const QString &folder, int side)
{
    const QDir dir(folder);
    const auto picture = [&dir](const char *name, QRgb colour) {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(colour);
        return image.save(dir.filePath(QLatin1String(name)), "PNG");
    };
    return QDir().mkpath(folder)
           && writeText(dir.filePath(QStringLiteral("slab.obj")), gridObj("slab", side, "slabPaint"))
           && writeText(dir.filePath(QStringLiteral("slab.mtl")), "newmtl slabPaint\nKd 0.7 0.7 0.7\n")
           && picture("slab_basecolor.png", qRgb(200, 90, 40))
           && picture("slab_normal_gl.png", qRgb(128, 130, 255))
           && picture("slab_roughness.png", qRgb(120, 120, 120));
}

// Runs a program to its end; its output, both channels.
bool run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
         QString *output)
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
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The floor: Blender's own OBJ import of the file in a fresh background
// Blender, timed inside it (its start is not counted); -1 when it failed.
double blenderImportMs(const QString &blender, const QString &mesh, const QProcessEnvironment &env)
{
    const QString script = QStringLiteral(
        "import bpy, sys, time\n"
        "path = sys.argv[sys.argv.index('--') + 1]\n"
        "start = time.perf_counter()\n"
        "result = bpy.ops.wm.obj_import(filepath=path)\n"
        "took = (time.perf_counter() - start) * 1000\n"
        "faces = sum(len(o.data.polygons) for o in bpy.context.scene.objects if o.type == 'MESH' and o.name.startswith('slab'))\n"
        "print('bench-import %s %.1f %d' % (result.pop(), took, faces))\n");
    QString output;
    if (!run(blender,
             {QStringLiteral("-b"), QStringLiteral("-noaudio"), QStringLiteral("--factory-startup"),
              QStringLiteral("--python-expr"), script, QStringLiteral("--"), mesh},
             env, &output)) {
        out << "Blender's own import failed:\n" << output << Qt::endl;
        return -1;
    }
    const QRegularExpressionMatch line =
        QRegularExpression(QStringLiteral("bench-import FINISHED ([0-9.]+) ([0-9]+)")).match(output);
    if (!line.hasMatch() || line.captured(2).toLongLong() <= 0) {
        out << "Blender's own import said:\n" << output << Qt::endl;
        return -1;
    }
    return line.captured(1).toDouble();
}

struct Send
{
    qint64 startedMs = -1;
    qint64 endedMs = -1;
    QString outcome;
};

Send sendOnce(AppController &controller, qint64 assetId)
{
    Send send;
    controller.selectAsset(assetId);
    QDeadlineTimer looked(kImportMs);
    while (controller.lookingAtAssetFiles(assetId) && !looked.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (controller.inspectorPrimaryActionLabel() != QLatin1String("Send to Blender")) {
        send.outcome = controller.inspectorPrimaryActionLabel();
        return send;
    }
    QElapsedTimer clock;
    const QMetaObject::Connection started = QObject::connect(
        &controller.integrationManager().blenderIntegration(),
        &Integration::BlenderIntegration::importStarted, &controller,
        [&](const QString &, qint64 id) {
            if (id == assetId && send.startedMs < 0)
                send.startedMs = clock.elapsed();
        });
    clock.start();
    controller.executeInspectorPrimaryAction();
    QDeadlineTimer deadline(kImportMs);
    while (controller.blenderSendOutcome() == kSending && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    send.endedMs = clock.elapsed();
    QObject::disconnect(started);
    send.outcome = controller.blenderSendOutcome();
    return send;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Send to Blender benchmark"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("side"), QStringLiteral("Quads a side of the OBJ."),
                      QStringLiteral("N"), QStringLiteral("355")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Sends (and floor imports)."),
                      QStringLiteral("R"), QStringLiteral("3")});
    parser.process(app);
    const int side = std::max(1, parser.value(QStringLiteral("side")).toInt());
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());

    QString blender = qEnvironmentVariable("BLENDER");
    if (blender.isEmpty())
        blender = QStandardPaths::findExecutable(QStringLiteral("blender"));
    if (blender.isEmpty()) {
        out << "Blender is needed: install the packages of scripts/packages.txt" << Qt::endl;
        return 1;
    }

    QTemporaryDir home;
    if (!home.isValid()) {
        out << "cannot create a temporary home" << Qt::endl;
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QList<std::pair<const char *, QString>> folders{
        {"HOME", home.path()},
        {"XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config"))},
        {"XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share"))},
        {"XDG_CACHE_HOME", home.filePath(QStringLiteral(".cache"))},
        {"XDG_STATE_HOME", home.filePath(QStringLiteral("state"))}};
    for (const auto &[name, path] : folders) {
        env.insert(QString::fromLatin1(name), path);
        qputenv(name, path.toLocal8Bit());
    }
    env.insert(QStringLiteral("BLENDER"), blender);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       home.filePath(QStringLiteral(".config")));

    const QString library = home.filePath(QStringLiteral("Library"));
    const QString mesh = QDir(library).filePath(QStringLiteral("Slab/slab.obj"));
    if (!writeSlab(QDir(library).filePath(QStringLiteral("Slab")), side)) {
        out << "cannot write the library" << Qt::endl;
        return 1;
    }
    out << "OBJ: " << QFileInfo(mesh).size() << " bytes, " << 2 * side * side << " faces"
        << Qt::endl;

    QString output;
    if (!run(QStringLiteral(KOLVEX_SOURCE_DIR "/scripts/install-blender-addon.sh"), {}, env,
             &output)) {
        out << "the add-on's install failed:\n" << output << Qt::endl;
        return 1;
    }
    QProcess served;
    served.setProcessEnvironment(env);
    served.setProcessChannelMode(QProcess::MergedChannels);
    served.setWorkingDirectory(home.path());
    served.start(blender, {QStringLiteral("-b"), QStringLiteral("-noaudio"),
                           QStringLiteral("--python-expr"),
                           QStringLiteral("import zarnith; zarnith.serve_until_stopped()")});
    if (!served.waitForStarted()) {
        out << "cannot start Blender" << Qt::endl;
        return 1;
    }
    const auto stopBlender = qScopeGuard([&served] {
        served.terminate();
        if (!served.waitForFinished(30000))
            served.kill();
        served.waitForFinished(5000);
    });

    AppController controller;
    qint64 assetId = 0;
    {
        Database db(AppController::databasePath());
        QString error;
        const qint64 folderId = db.open(&error) ? db.addFolder(library, &error) : 0;
        if (folderId <= 0 || db.scan(folderId, AssetAnalyzer::defaultSettings()) <= 0) {
            out << "cannot scan the library: " << error << Qt::endl;
            return 1;
        }
        const QList<AssetSummary> assets = db.assets();
        static_cast<AssetListModel *>(controller.assetsModel())->setAssets(assets);
        for (const AssetSummary &asset : assets)
            if (asset.name.compare(QLatin1String("slab"), Qt::CaseInsensitive) == 0)
                assetId = asset.id;
    }
    if (assetId <= 0) {
        out << "the library has no asset \"slab\"" << Qt::endl;
        return 1;
    }
    QDeadlineTimer registered(kBlenderStartMs);
    do {
        controller.integrationManager().refresh();
        if (!controller.blenderInstances().isEmpty())
            break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 200);
    } while (!registered.hasExpired() && served.state() == QProcess::Running);
    if (controller.blenderInstances().isEmpty()) {
        out << "Blender did not register:\n" << served.readAll() << Qt::endl;
        return 1;
    }

    bool ok = true;
    double floorMs = std::numeric_limits<double>::max();
    qint64 startMs = std::numeric_limits<qint64>::max();
    qint64 wholeMs = std::numeric_limits<qint64>::max();
    qint64 wholeReadMs = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        const double floor = blenderImportMs(blender, mesh, env);
        // What the send once waited for: the app's own read of the whole mesh.
        QElapsedTimer reading;
        reading.start();
        const bool read = MeshImporter::load(mesh).isDrawable();
        const qint64 readMs = reading.elapsed();
        const Send send = sendOnce(controller, assetId);
        out << QStringLiteral("round %1: Blender's own import %2 ms; the app's whole read of the "
                              "mesh %3 ms; send: Blender started after %4 ms, done after %5 ms: %6")
                   .arg(round + 1)
                   .arg(floor, 0, 'f', 0)
                   .arg(read ? readMs : -1)
                   .arg(send.startedMs)
                   .arg(send.endedMs)
                   .arg(send.outcome)
            << Qt::endl;
        wholeReadMs = std::min(wholeReadMs, readMs);
        // A later round's object is "slab.001", as Blender names a second.
        const bool imported = send.outcome.startsWith(QLatin1String("Imported slab"))
                              && send.outcome.endsWith(QLatin1String(" into Blender."));
        if (floor < 0 || send.startedMs < 0 || !imported) {
            out << "CHECK FAILED: round " << round + 1 << " did not import the slab" << Qt::endl;
            ok = false;
            break;
        }
        floorMs = std::min(floorMs, floor);
        startMs = std::min(startMs, send.startedMs);
        wholeMs = std::min(wholeMs, send.endedMs);
    }
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        out << "load average: " << loadavg.readAll().trimmed() << Qt::endl;
    if (ok) {
        const double share = startMs / floorMs;
        out << QStringLiteral("fastest of %1: Blender's own import %2 ms (the floor); the send "
                              "started Blender's import after %3 ms (%4x the floor; %5 the 0.2 s "
                              "aim) and ended after %6 ms; the app's whole read of the mesh %7 ms "
                              "(%8x the floor)")
                   .arg(rounds)
                   .arg(floorMs, 0, 'f', 0)
                   .arg(startMs)
                   .arg(share, 0, 'f', 2)
                   .arg(QLatin1String(startMs <= kQuietAimMs ? "within" : "past"))
                   .arg(wholeMs)
                   .arg(wholeReadMs)
                   .arg(wholeReadMs / floorMs, 0, 'f', 2)
            << Qt::endl;
        if (side >= kTimedFromSide && share > kStartShare) {
            out << "CHECK FAILED: the send started Blender's import after " << share
                << "x Blender's own import of the file, at most " << kStartShare << "x allowed"
                << Qt::endl;
            ok = false;
        } else if (side < kTimedFromSide) {
            out << "side under " << kTimedFromSide << ": the sends are checked, not their times"
                << Qt::endl;
        }
    }
    out << (ok ? "results: OK" : "results: FAILED") << Qt::endl;
    return ok ? 0 : 1;
}
