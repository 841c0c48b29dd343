// Folder scan benchmark: generates a synthetic library and times the walk
// floor, the first scan, a no-change rescan and a rescan after one touch.
//
//   kolvex_bench_scan [--files N] [--dir PATH] [--keep]
//
// Without --dir the library goes into a temporary folder that is removed at
// the end (unless --keep). Files are sparse: sizes are real, contents empty.

#include "library/AssetAnalyzer.h"
#include "library/Database.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>

namespace {

QTextStream out(stdout);

class LibraryGenerator
{
public:
    LibraryGenerator(const QString &root, qint64 target)
        : m_root(root)
        , m_target(target)
    {
    }

    bool generate()
    {
        static const char *const materials[] = {"Wood", "Stone", "Metal", "Fabric", "Brick",
                                                "Concrete", "Leather", "Marble", "Plaster", "Tiles"};
        static const char *const channels[] = {"BaseColor", "Normal_GL", "Roughness",
                                               "Metallic", "AO", "Height"};
        static const char *const resolutions[] = {"1K", "2K", "4K", "8K"};
        int n = 0;
        while (m_count < m_target) {
            const int kind = n % 10;
            const QString base = QStringLiteral("%1_%2").arg(QLatin1String(materials[n % 10])).arg(n, 5, 10, QLatin1Char('0'));
            if (kind < 4) {
                // Texture set: channels at one resolution, a packed map and a preview.
                const QString res = QLatin1String(resolutions[n % 4]);
                const QString dir = QStringLiteral("Materials/%1/%2").arg(QLatin1String(materials[n % 10]), base);
                for (const char *channel : channels)
                    file(dir, QStringLiteral("%1_%2_%3.png").arg(base, QLatin1String(channel), res));
                file(dir, QStringLiteral("%1_ARM_%2.png").arg(base, res));
                file(dir, QStringLiteral("%1_preview.jpg").arg(base));
            } else if (kind < 7) {
                // Mesh with LODs and a Textures folder, some with UDIM tiles.
                const QString dir = QStringLiteral("Models/%1").arg(base);
                file(dir, QStringLiteral("%1.fbx").arg(base), 200000);
                file(dir, QStringLiteral("%1_LOD1.fbx").arg(base), 100000);
                file(dir, QStringLiteral("%1_LOD2.fbx").arg(base), 50000);
                const QString textures = dir + QStringLiteral("/Textures");
                if (kind == 6) {
                    for (int tile = 1001; tile <= 1004; ++tile) {
                        file(textures, QStringLiteral("%1_BaseColor.%2.png").arg(base).arg(tile));
                        file(textures, QStringLiteral("%1_Normal.%2.png").arg(base).arg(tile));
                    }
                } else {
                    file(textures, QStringLiteral("%1_BaseColor.png").arg(base));
                    file(textures, QStringLiteral("%1_Normal.png").arg(base));
                    file(textures, QStringLiteral("%1_ORM.png").arg(base));
                }
                file(dir, QStringLiteral("%1_render.jpg").arg(base));
            } else if (kind < 9) {
                // HDRI family: resolutions in subfolders, JPG previews beside them.
                const QString dir = QStringLiteral("HDRIs/%1").arg(base);
                file(dir + QStringLiteral("/2k"), QStringLiteral("%1_2k.hdr").arg(base), 4000000);
                file(dir + QStringLiteral("/4k"), QStringLiteral("%1_4k.exr").arg(base), 16000000);
                file(dir + QStringLiteral("/4k"), QStringLiteral("%1_preview.jpg").arg(base));
            } else {
                // A USD asset with its layer folder, and an archive.
                const QString dir = QStringLiteral("USD/%1").arg(base);
                file(dir, QStringLiteral("%1.usdc").arg(base), 300000);
                file(dir + QStringLiteral("/0"), QStringLiteral("%1_albedo.png").arg(base));
                file(dir + QStringLiteral("/0"), QStringLiteral("%1_roughness.png").arg(base));
                file(dir, QStringLiteral("%1_source.zip").arg(base), 900000);
            }
            if (!m_ok)
                return false;
            ++n;
        }
        return true;
    }

    qint64 count() const { return m_count; }
    QString someTexture() const { return m_someTexture; }

private:
    void file(const QString &dir, const QString &name, qint64 size = 40000)
    {
        if (!m_ok || m_count >= m_target)
            return;
        const QString folder = m_root + QLatin1Char('/') + dir;
        if (!m_made.contains(folder)) {
            m_ok = QDir().mkpath(folder);
            m_made.insert(folder);
        }
        QFile f(folder + QLatin1Char('/') + name);
        m_ok = m_ok && f.open(QIODevice::WriteOnly) && f.resize(size);
        if (!m_ok) {
            out << "cannot create " << f.fileName() << Qt::endl;
            return;
        }
        if (m_someTexture.isEmpty() && name.endsWith(QLatin1String("_Roughness_2K.png")))
            m_someTexture = f.fileName();
        ++m_count;
    }

    QString m_root;
    qint64 m_target;
    qint64 m_count = 0;
    bool m_ok = true;
    QSet<QString> m_made;
    QString m_someTexture;
};

qint64 bareWalk(const QString &root, qint64 *files)
{
    QElapsedTimer timer;
    timer.start();
    qint64 count = 0;
    qint64 checksum = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        checksum += info.size() + info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
        ++count;
    }
    *files = count;
    if (checksum == 42)
        out << ""; // keep the work observable
    return timer.nsecsElapsed();
}

double peakMemoryMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Processor time of the whole process (every thread, user and system): on a
// machine shared with other work it moves far less than the elapsed time.
qint64 cpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_usec * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

void report(const char *label, qint64 ns, qint64 files, qint64 cpu)
{
    const double seconds = ns / 1e9;
    out << QStringLiteral("%1 %2 s  %3 files/s  cpu %4 s")
               .arg(QLatin1String(label), -28)
               .arg(seconds, 8, 'f', 3)
               .arg(files / seconds, 10, 'f', 0)
               .arg(cpu / 1e9, 7, 'f', 3)
        << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Folder scan benchmark"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("files"), QStringLiteral("Files to generate."),
                      QStringLiteral("N"), QStringLiteral("100000")});
    parser.addOption({QStringLiteral("dir"), QStringLiteral("Work folder (default: temporary)."),
                      QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("keep"), QStringLiteral("Keep the generated library.")});
    parser.process(app);

    // The scan logs its phase timings at info level; the figures below say the same.
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));

    QTemporaryDir temporary;
    QString work = parser.value(QStringLiteral("dir"));
    if (work.isEmpty()) {
        if (!temporary.isValid()) {
            out << "cannot create a temporary folder" << Qt::endl;
            return 1;
        }
        temporary.setAutoRemove(!parser.isSet(QStringLiteral("keep")));
        work = temporary.path();
    }
    const QString root = QDir(work).filePath(QStringLiteral("library"));
    const QString databasePath = QDir(work).filePath(QStringLiteral("bench.sqlite3"));
    QFile::remove(databasePath);
    QFile::remove(databasePath + QStringLiteral("-wal"));
    QFile::remove(databasePath + QStringLiteral("-shm"));

    const qint64 target = parser.value(QStringLiteral("files")).toLongLong();
    QElapsedTimer timer;
    timer.start();
    LibraryGenerator generator(root, target);
    if (!generator.generate())
        return 1;
    out << "generated " << generator.count() << " files in " << root << " ("
        << QString::number(timer.elapsed() / 1000.0, 'f', 1) << " s)" << Qt::endl;

    qint64 walked = 0;
    bareWalk(root, &walked); // warm the directory cache like a scan after a walk would find it
    qint64 cpu = cpuNs();
    const qint64 walkNs = bareWalk(root, &walked);
    const qint64 walkCpu = cpuNs() - cpu;
    out << "peak memory before scanning: " << QString::number(peakMemoryMiB(), 'f', 1) << " MiB"
        << Qt::endl;

    Database db(databasePath);
    QString error;
    if (!db.open(&error)) {
        out << "cannot open the database: " << error << Qt::endl;
        return 1;
    }
    const qint64 folderId = db.addFolder(root, &error);
    if (folderId <= 0) {
        out << "cannot add the folder: " << error << Qt::endl;
        return 1;
    }
    const Settings settings = AssetAnalyzer::defaultSettings();

    QStringList messages;
    cpu = cpuNs();
    timer.restart();
    const int assets = db.scan(folderId, settings, &messages);
    const qint64 firstNs = timer.nsecsElapsed();
    const qint64 firstCpu = cpuNs() - cpu;
    const qsizetype firstWritten = db.lastScanKeys().size();
    const double firstPeak = peakMemoryMiB();

    cpu = cpuNs();
    timer.restart();
    const int assetsAgain = db.scan(folderId, settings, &messages);
    const qint64 rescanNs = timer.nsecsElapsed();
    const qint64 rescanCpu = cpuNs() - cpu;
    const qsizetype rescanWritten = db.lastScanKeys().size();

    QFile touched(generator.someTexture());
    if (touched.open(QIODevice::ReadWrite))
        touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5),
                            QFileDevice::FileModificationTime);
    touched.close();
    cpu = cpuNs();
    timer.restart();
    db.scan(folderId, settings, &messages);
    const qint64 touchNs = timer.nsecsElapsed();
    const qint64 touchCpu = cpuNs() - cpu;
    const qsizetype touchWritten = db.lastScanKeys().size();

    for (const QString &message : std::as_const(messages))
        out << "message: " << message << Qt::endl;

    out << "files walked: " << walked << ", assets: " << assets << " (rescan " << assetsAgain
        << ")" << Qt::endl;
    report("bare walk", walkNs, walked, walkCpu);
    report("first scan", firstNs, walked, firstCpu);
    report("rescan, nothing changed", rescanNs, walked, rescanCpu);
    report("rescan, one texture touched", touchNs, walked, touchCpu);
    out << "assets written: first " << firstWritten << ", no-change " << rescanWritten
        << ", one touch " << touchWritten << Qt::endl;
    out << QStringLiteral("first scan / walk: %1x   no-change rescan / walk: %2x   touched "
                          "rescan / walk: %3x")
               .arg(double(firstNs) / walkNs, 0, 'f', 2)
               .arg(double(rescanNs) / walkNs, 0, 'f', 2)
               .arg(double(touchNs) / walkNs, 0, 'f', 2)
        << Qt::endl;
    out << "peak memory: after the first scan " << QString::number(firstPeak, 'f', 1)
        << " MiB, at the end " << QString::number(peakMemoryMiB(), 'f', 1) << " MiB" << Qt::endl;
    return messages.isEmpty() ? 0 : 1;
}
