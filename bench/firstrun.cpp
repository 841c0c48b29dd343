// A large library's first run through the real controller: the first scan of
// a generated library, the post-scan step (derived tags and classifications,
// the library read, the search index and the grid) until the grid is filled,
// the background work that follows until the application is idle (CPU seconds
// of the process and its import workers), then a restart on the same library.
// Run it under an X server (xvfb-run -a): thumbnails render with GL.
//
//   kolvex_bench_firstrun [--files N] [--dir PATH] [--keep] [--meshes M]
//                         [--idle-timeout S]
//   kolvex_bench_firstrun --derive-only LIBRARY.sqlite3   (the derivation pass alone,
//                         three rounds; KOLVEX_BENCH_PER_ASSET=1 adds the asset-by-asset
//                         writers it replaced)
//
// The floor, timed in the same run on the same tree, is the scan alone: the
// same folders scanned straight into a fresh database, with nothing after it.
// The derivation pass is also timed alone on that database (its aim:
// 1 s for the 16,176 assets of 100,000 files).
//
// The results are checked: the grid must equal one filled straight from the
// database, every listed asset must carry its derived rows' mark, the
// restart must find nothing to scan or derive, and it must not try again an
// import that failed in the first run (its files unchanged). Any difference
// exits with status 1.
#include "app/AllocatorSettings.h"
#include "app/AppController.h"
#include "app/LibrarySnapshot.h"
#include "app/TaxonomySynchronization.h"
#include "bench/support/GridComparison.h"
#include "bench/support/LibraryGenerator.h"
#include "library/AssetAnalyzer.h"
#include "library/ImageResolutionCache.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

namespace {

QTextStream out(stdout);

// Processor time of this process (every thread) and of its live children
// (the confined mesh-import workers), in nanoseconds.
qint64 cpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_usec * 1000; };
    qint64 total = ns(usage.ru_utime) + ns(usage.ru_stime);
    getrusage(RUSAGE_CHILDREN, &usage); // children already waited for
    total += ns(usage.ru_utime) + ns(usage.ru_stime);
    const long ticks = sysconf(_SC_CLK_TCK);
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile children(tasks.next() + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : children.readAll().split(' ')) {
            if (pid.trimmed().isEmpty())
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.trimmed())));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            // Fields after the command's closing parenthesis; utime and stime
            // are the 14th and 15th of the whole line.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 12)
                total += (fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000000000 / ticks;
        }
    }
    return total;
}

QString seconds(qint64 ns)
{
    return QString::number(ns / 1e9, 'f', 2) + QStringLiteral(" s");
}

// A UV sphere as OBJ text: a small real mesh a thumbnail can be made of,
// larger than the size a mesh needs to count.
QByteArray sphereObj(int rings, int segments)
{
    QByteArray text = "# generated sphere\n";
    for (int r = 0; r <= rings; ++r) {
        const double theta = M_PI * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2 * M_PI * s / segments;
            text += QByteArray("v ") + QByteArray::number(std::sin(theta) * std::cos(phi), 'f', 5) + ' '
                    + QByteArray::number(std::cos(theta), 'f', 5) + ' '
                    + QByteArray::number(std::sin(theta) * std::sin(phi), 'f', 5) + '\n';
        }
    }
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            const int a = r * segments + s + 1;
            const int b = r * segments + (s + 1) % segments + 1;
            const int c = a + segments;
            const int d = b + segments;
            text += "f " + QByteArray::number(a) + ' ' + QByteArray::number(c) + ' '
                    + QByteArray::number(d) + ' ' + QByteArray::number(b) + '\n';
        }
    }
    return text;
}

bool writeMeshes(const QString &root, int count)
{
    const QByteArray obj = sphereObj(16, 24);
    for (int i = 0; i < count; ++i) {
        const QString folder = QStringLiteral("%1/sphere_%2").arg(root).arg(i, 3, 10, QLatin1Char('0'));
        const QString path = QStringLiteral("%1/sphere_%2.obj").arg(folder).arg(i, 3, 10, QLatin1Char('0'));
        if (QFileInfo(path).size() == obj.size())
            continue;
        QFile file(path);
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(obj) != obj.size())
            return false;
    }
    return true;
}

// Timestamps (ns since the run's clock started) of the pipeline's steps, as
// the controller's probe reports them from its workers.
struct Steps
{
    QElapsedTimer clock;
    QMutex mutex;
    QHash<QString, qint64> last; // step -> its latest time
    void record(const QString &step)
    {
        const qint64 now = clock.nsecsElapsed();
        QMutexLocker lock(&mutex);
        last.insert(step, now);
    }
    qint64 at(const QString &step)
    {
        QMutexLocker lock(&mutex);
        return last.value(step, -1);
    }
};

// Runs the event loop until `done` or `timeoutNs`; false on the time-out.
// `done` is asked every 20 ms: the loop sleeps in between, so the
// benchmark's own processor time stays out of the figures.
bool runUntil(const std::function<bool()> &done, qint64 timeoutNs)
{
    QElapsedTimer clock;
    clock.start();
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.nsecsElapsed() > timeoutNs)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    return done();
}

bool idle(AppController &controller)
{
    return controller.bootstrapApplied() && !controller.scanning() && !controller.libraryLoading()
           && !controller.taxonomyMaintenanceRunning() && !controller.aiSearchIndexRebuilding()
           && controller.rescanFollowUpQueue().isEmpty() && controller.thumbnailWorkIdle()
           && !controller.backgroundActivityActive() && !controller.imageLabelChecksRunning();
}

// The derivation pass alone, its steps timed, over a copy of a scanned
// library whose derived rows are removed: the pass after a first scan.
int timeDerivation(const QString &library)
{
    QTemporaryDir scratch;
    const QString copy = scratch.filePath(QStringLiteral("copy.sqlite3"));
    {
        Database source(library);
        if (!source.open() || !source.exec(QStringLiteral("VACUUM INTO '%1'").arg(copy)))
            return 1;
    }
    Database database(copy);
    if (!database.open())
        return 1;
    for (const char *sql : {"DELETE FROM asset_tags WHERE lower(source)<>'user'", "DELETE FROM asset_classifications",
                            "DELETE FROM asset_derivations"})
        database.exec(QString::fromLatin1(sql));
    const Taxonomy taxonomy = Taxonomy::load(QStringLiteral(":/config/taxonomy.json"));
    QSet<QString> keys;
    for (const AssetSummary &asset : database.assets())
        keys.insert(asset.key);
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        const qint64 cpuBefore = cpuNs();
        QStringList stepTimes;
        QStringList messages;
        const bool done = synchronizeTaxonomyForKeys(database, taxonomy, keys, &messages, {},
                                                     [&](const char *step) {
                                                         stepTimes.append(QStringLiteral("%1 %2 ms").arg(
                                                             QLatin1String(step)).arg(clock.elapsed()));
                                                     });
        out << "derivation of " << keys.size() << " assets, round " << round + 1 << ": " << clock.elapsed()
            << " ms, CPU " << (cpuNs() - cpuBefore) / 1000000 << " ms (" << stepTimes.join(QStringLiteral(", "))
            << ")" << (done ? "" : " FAILED") << Qt::endl;
    }
    // What the pass replaced, for comparison: each asset written after the
    // other, its tags and then its classifications a transaction each.
    if (qEnvironmentVariableIsSet("KOLVEX_BENCH_PER_ASSET")) {
        for (const char *sql : {"DELETE FROM asset_tags WHERE lower(source)<>'user'",
                                "DELETE FROM asset_classifications", "DELETE FROM asset_derivations"})
            database.exec(QString::fromLatin1(sql));
        QElapsedTimer clock;
        clock.start();
        bool done = true;
        for (const AssetSummary &asset : database.assets()) {
            done = done && TaxonomySynchronization::writeDerivedTags(database, asset, taxonomy, nullptr)
                   && TaxonomySynchronization::writeClassifications(database, asset, taxonomy, nullptr);
        }
        out << "the same assets one after the other: " << clock.elapsed() << " ms" << (done ? "" : " FAILED")
            << Qt::endl;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    AllocatorSettings::apply();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("First-run benchmark"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("files"), QStringLiteral("Files to generate."), QStringLiteral("N"),
                      QStringLiteral("100000")});
    parser.addOption({QStringLiteral("dir"), QStringLiteral("Work folder (default: temporary)."),
                      QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("keep"), QStringLiteral("Keep the generated library.")});
    parser.addOption({QStringLiteral("meshes"), QStringLiteral("Real meshes beside the library."),
                      QStringLiteral("M"), QStringLiteral("50")});
    parser.addOption({QStringLiteral("idle-timeout"),
                      QStringLiteral("Seconds to wait for the background work to end."),
                      QStringLiteral("S"), QStringLiteral("1800")});
    parser.addOption({QStringLiteral("derive-only"),
                      QStringLiteral("Only time the derivation pass over a copy of LIBRARY (a scanned "
                                     "library database), its derived rows removed first."),
                      QStringLiteral("LIBRARY")});
    parser.process(app);
    // The application's info lines (scan phases, thumbnails, start-up trace)
    // are not the benchmark's output.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtInfoMsg && type != QtDebugMsg && !message.startsWith(QLatin1String("Online")))
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    if (parser.isSet(QStringLiteral("derive-only")))
        return timeDerivation(parser.value(QStringLiteral("derive-only")));

    QTemporaryDir temporary;
    QString work = parser.value(QStringLiteral("dir"));
    if (work.isEmpty()) {
        if (!temporary.isValid())
            return 1;
        temporary.setAutoRemove(!parser.isSet(QStringLiteral("keep")));
        work = temporary.path();
    }
    const qint64 target = parser.value(QStringLiteral("files")).toLongLong();
    const int meshCount = parser.value(QStringLiteral("meshes")).toInt();
    const qint64 idleTimeoutNs = parser.value(QStringLiteral("idle-timeout")).toLongLong() * 1000000000;
    const QString root = QDir(work).filePath(QStringLiteral("library"));
    const QString meshes = QDir(work).filePath(QStringLiteral("meshes"));
    QString someTexture;
    if (!LibraryGenerator::prepare(work, root, target, &someTexture, out) || !writeMeshes(meshes, meshCount))
        return 1;

    // Every file the scans will see, read once: both runs meet a warm cache.
    qint64 files = 0;
    for (const QString &folder : {root, meshes}) {
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            files += it.fileInfo().size() >= 0 ? 1 : 0;
        }
    }
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        out << "load average: " << loadavg.readAll().trimmed() << Qt::endl;

    const Taxonomy taxonomy = Taxonomy::load(QStringLiteral(":/config/taxonomy.json"));
    bool ok = taxonomy.loaded;

    // The floor: the same folders scanned straight into a fresh database.
    qint64 floorNs = 0;
    qint64 derivationNs = 0;
    qint64 floorAssets = 0;
    {
        const QString floorPath = QDir(work).filePath(QStringLiteral("floor.sqlite3"));
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(floorPath + suffix);
        Database database(floorPath);
        ok = ok && database.open();
        QStringList messages;
        QElapsedTimer clock;
        clock.start();
        for (const QString &folder : {root, meshes})
            database.scan(database.addFolder(folder), AssetAnalyzer::defaultSettings(), &messages);
        floorNs = clock.nsecsElapsed();
        QSet<QString> keys;
        for (const AssetSummary &asset : database.assets())
            keys.insert(asset.key);
        floorAssets = keys.size();
        clock.start();
        ok = ok && synchronizeTaxonomyForKeys(database, taxonomy, keys, &messages);
        derivationNs = clock.nsecsElapsed();
        for (const QString &message : std::as_const(messages))
            out << "floor message: " << message << Qt::endl;
        ok = ok && messages.isEmpty();
    }

    // A fresh home: the application's first start.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", (home.path() + QStringLiteral("/.local/state")).toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("KolvexBench"));
    // As the application starts: the image header answers kept in the cache
    // folder, and none known yet (the floor's reads are not the first run's).
    ImageResolutionCache::shared().clear();
    ImageResolutionCache::shared().setStorePath(
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("image-headers.bin")));

    Steps steps;
    quint64 firstRunFailures = 0;
    quint64 firstRunImports = 0;
    bool firstRunSettled = false;
    {
        AppController controller;
        controller.setPipelineProbe([&steps](const QString &step) { steps.record(step); });
        controller.startAsyncBootstrap();
        ok = ok && runUntil([&] { return idle(controller); }, 60000000000LL);

        QAbstractItemModel *grid = controller.assetsModel();
        qint64 gridFilledNs = -1;
        qint64 scanEndedNs = -1;
        QObject::connect(&controller, &AppController::scanningChanged, &app, [&] {
            if (!controller.scanning() && scanEndedNs < 0)
                scanEndedNs = steps.clock.nsecsElapsed();
        });
        const auto checkFilled = [&] {
            if (gridFilledNs < 0 && grid->rowCount() >= floorAssets)
                gridFilledNs = steps.clock.nsecsElapsed();
        };
        QObject::connect(grid, &QAbstractItemModel::modelReset, &app, checkFilled);
        QObject::connect(grid, &QAbstractItemModel::rowsInserted, &app, checkFilled);

        const qint64 cpuStart = cpuNs();
        steps.clock.start();
        controller.addLibraryFolder(QUrl::fromLocalFile(root));
        controller.addLibraryFolder(QUrl::fromLocalFile(meshes));
        ok = ok && runUntil([&] { return gridFilledNs >= 0 && scanEndedNs >= 0; }, 600000000000LL);
        const qint64 cpuAtGrid = cpuNs();
        const qint64 scansNs = steps.at(QStringLiteral("scan-committed"));
        const qint64 derivedNs = steps.at(QStringLiteral("derivation-committed"));
        out << "files: " << files << ", assets: " << floorAssets << Qt::endl;
        out << "floor (the scan alone): " << seconds(floorNs) << Qt::endl;
        out << "derivation pass alone on the floor's database: " << seconds(derivationNs)
            << (derivationNs <= 1000000000LL ? " (within 1 s)" : " (OVER 1 s)") << Qt::endl;
        out << "in the application: scans committed at " << seconds(scansNs) << ", derived rows at "
            << seconds(derivedNs) << " (" << seconds(derivedNs - scansNs) << " after the scans), grid filled at "
            << seconds(gridFilledNs) << ", scanning ended at " << seconds(scanEndedNs) << Qt::endl;
        out << "post-scan steps: library read at " << seconds(steps.at(QStringLiteral("library-read")))
            << ", grid prepared and posted at " << seconds(steps.at(QStringLiteral("grid-posted"))) << Qt::endl;
        const double afterScan = double(gridFilledNs - scansNs) / double(floorNs);
        const double whole = double(gridFilledNs) / double(floorNs);
        out << QStringLiteral("grid filled %1 after the scans' commit = %2x the floor; from the add %3 = %4x the floor")
                   .arg(seconds(gridFilledNs - scansNs))
                   .arg(afterScan, 0, 'f', 2)
                   .arg(seconds(gridFilledNs))
                   .arg(whole, 0, 'f', 2)
            << Qt::endl;
        out << "CPU until the grid was filled: " << seconds(cpuAtGrid - cpuStart) << Qt::endl;

        QElapsedTimer background;
        background.start();
        const bool settled = runUntil([&] { return idle(controller); }, idleTimeoutNs);
        const qint64 cpuIdle = cpuNs();
        const PreviewThumbnailService::Stats stats = controller.thumbnailService()->stats();
        firstRunFailures = stats.failed;
        firstRunImports = stats.importsCompleted;
        firstRunSettled = settled;
        out << "background after the grid: " << seconds(background.nsecsElapsed()) << " wall, "
            << seconds(cpuIdle - cpuAtGrid) << " CPU (process and import workers)"
            << (settled ? "" : " (NOT IDLE at the time-out)") << "; thumbnails: " << stats.importsCompleted
            << " imports, " << stats.succeeded << " made, " << stats.failed << " failed, "
            << stats.cacheHits << " from the cache" << Qt::endl;
        ok = ok && settled;

        const bool same = BenchGrid::sameAsDirectLoad(grid);
        out << "grid: " << grid->rowCount() << " rows, " << (same ? "same as a direct load" : "DIFFERS from a direct load")
            << Qt::endl;
        ok = ok && same && grid->rowCount() == floorAssets;
        Database database(AppController::databasePath());
        ok = ok && database.open();
        const QSet<QString> left = keysToDerive(database, database.assets(), controller.taxonomy().signature);
        out << "assets without their derived rows: " << left.size() << Qt::endl;
        ok = ok && left.isEmpty() && database.unscannedFolders().isEmpty();
        controller.shutdown();
    }

    // The restart: nothing to scan or derive, and no failed import tried again.
    {
        AppController controller;
        controller.setPipelineProbe([&steps](const QString &step) { steps.record(QStringLiteral("restart ") + step); });
        QElapsedTimer clock;
        clock.start();
        const qint64 cpuStart = cpuNs();
        controller.startAsyncBootstrap();
        const bool loaded = runUntil([&] { return controller.bootstrapApplied(); }, 120000000000LL);
        const qint64 loadNs = clock.nsecsElapsed();
        const bool settled = runUntil([&] { return idle(controller); }, idleTimeoutNs);
        const PreviewThumbnailService::Stats stats = controller.thumbnailService()->stats();
        out << "restart: grid filled after " << seconds(loadNs) << ", idle after " << seconds(clock.nsecsElapsed())
            << ", " << seconds(cpuNs() - cpuStart) << " CPU; thumbnails: " << stats.importsCompleted
            << " imports, " << stats.failed << " failed" << (settled ? "" : " (NOT IDLE at the time-out)")
            << Qt::endl;
        const bool nothingRedone = steps.at(QStringLiteral("restart scan-started")) < 0
                                   && steps.at(QStringLiteral("restart maintenance-loaded")) < 0;
        out << "restart scanned or derived anything: " << (nothingRedone ? "no" : "YES") << Qt::endl;
        ok = ok && loaded && settled && nothingRedone;
        if (!firstRunSettled) {
            out << "CHECK NOT MADE: the first run's background work did not end within the time-out, so "
                   "the imports it would have tried are unknown; the restart tried "
                << stats.importsCompleted << " imports, " << stats.failed << " of them failed" << Qt::endl;
            ok = false;
        } else if (firstRunFailures > 0 && stats.failed > 0) {
            out << "CHECK FAILED: the restart tried again " << stats.failed << " of the " << firstRunFailures
                << " imports that failed in the first run (of " << firstRunImports
                << " imports); failed imports are remembered for the run only" << Qt::endl;
            ok = false;
        } else {
            out << "failed imports tried again after the restart: none (" << firstRunFailures
                << " failed in the first run)" << Qt::endl;
        }
        controller.shutdown();
    }
    out << (ok ? "results: OK" : "results: FAILED") << Qt::endl;
    return ok ? 0 : 1;
}
