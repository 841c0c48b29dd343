// Times the reads the application controller makes of the Poly Haven
// provider at each change of its selection (package rows, resolution and
// format choices, the designated package's identity and size label), for an
// asset with five resolutions whose 2k package (1 GiB) is downloaded.
// The floor, measured in the same run, is the download manager's own
// answer for the five rows (isDownloaded), which every round asks.
//
//   kolvex_bench_polyhavenselection [rounds] [MiB] [folder]
//
// Checked: the rows, choices, identity and label are right; each round
// stays under 1 ms; a round reads no file of the package (bytes read by the
// thread per round, from /proc/thread-self/io, stay at the manifest's size). Then
// the big file is touched: its manifest stamp no longer matches, so it is
// verified again on a worker, and the rounds meanwhile must stay as fast.
#include "online/DownloadManager.h"
#include "online/FileDigest.h"
#include "online/OnlineNetworkService.h"
#include "online/polyhaven/PolyHavenProvider.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

#include <time.h>

namespace {

const QString assetId = QStringLiteral("bench_rock");
const QStringList resolutions = {"1k", "2k", "4k", "8k", "16k"};

// Bytes this thread has read (the worker's hashing is not counted).
qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

QString fileUrl(const QString &name)
{
    // Never fetched: every file of the package is on disk already.
    return QStringLiteral("https://127.0.0.1:1/files/") + name;
}

QJsonObject record(const QString &name, qint64 size, const QString &md5)
{
    return QJsonObject{{"url", fileUrl(name)}, {"md5", md5}, {"size", size}};
}

void put(QJsonObject &answer, const QString &role, const QString &res, const QString &format,
         const QJsonObject &leaf)
{
    QJsonObject byRes = answer.value(role).toObject();
    QJsonObject byFormat = byRes.value(res).toObject();
    byFormat.insert(format, leaf);
    byRes.insert(res, byFormat);
    answer.insert(role, byRes);
}

// Processor time of this thread: steady on a shared machine, where wall
// time also counts the turns other processes get.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Samples
{
    std::vector<double> wallMs;
    std::vector<double> cpuMs;
    std::vector<double> floorCpuMs;
    qint64 bytesPerRound = -1;
};

struct Reads
{
    QVariantList rows;
    QVariantList resolutionChoices;
    QVariantList formatChoices;
    QString identity;
    QString sizeLabel;
};

Reads readAll(const PolyHavenProvider &provider)
{
    Reads reads;
    reads.rows = provider.selectedVariants();
    reads.resolutionChoices = provider.selectedResolutions();
    reads.formatChoices = provider.selectedFormats();
    reads.identity = provider.selectedPackageIdentity();
    reads.sizeLabel = provider.selectedPackageSizeLabel();
    return reads;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;
    const qint64 mib = argc > 2 ? QByteArray(argv[2]).toLongLong() : 1024;
    QTemporaryDir root(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/phbench-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/phbench-XXXXXX"));
    if (!home.isValid() || !root.isValid() || rounds < 1 || mib < 1) {
        out << "cannot create scratch folders\n";
        return 1;
    }

    // The 2k package: a big colour map and three small maps, placed where
    // the download manager puts them, so completing it fetches nothing.
    const QString folder = root.path() + QStringLiteral("/Materials/polyhaven/") + assetId;
    QDir().mkpath(folder);
    const qint64 bigSize = mib * 1024 * 1024;
    qint64 packageBytes = bigSize;
    QString bigMd5;
    {
        QFile big(folder + QStringLiteral("/bench_rock_diff_2k.jpg"));
        if (!big.open(QIODevice::WriteOnly) || !big.resize(bigSize)) {
            out << "cannot write the package file\n";
            return 1;
        }
        QCryptographicHash hash(QCryptographicHash::Md5);
        const QByteArray zeros(1024 * 1024, '\0');
        for (qint64 i = 0; i < mib; ++i)
            hash.addData(zeros);
        bigMd5 = QString::fromLatin1(hash.result().toHex());
    }

    QJsonObject answer;
    for (const QString &res : resolutions) {
        for (const QString map : {"diff", "rough", "nor_gl"}) {
            for (const QString format : {"jpg", "png"}) {
                const QString name = QStringLiteral("%1_%2_%3.%4").arg(assetId, map, res, format);
                const QString role = map == QLatin1String("diff")    ? QStringLiteral("Diffuse")
                                     : map == QLatin1String("rough") ? QStringLiteral("Rough")
                                                                     : QStringLiteral("nor_gl");
                if (res == QLatin1String("2k") && format == QLatin1String("jpg")) {
                    if (map == QLatin1String("diff")) {
                        put(answer, role, res, format, record(name, bigSize, bigMd5));
                        continue;
                    }
                    const QByteArray bytes = name.toUtf8();
                    QFile small(folder + QLatin1Char('/') + name);
                    small.open(QIODevice::WriteOnly);
                    small.write(bytes);
                    small.close();
                    packageBytes += bytes.size();
                    put(answer, role, res, format,
                        record(name, bytes.size(),
                               QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())));
                    continue;
                }
                put(answer, role, res, format, record(name, 4 << 20, QStringLiteral("0123456789abcdef0123456789abcdef")));
            }
        }
        const QString disp = QStringLiteral("%1_disp_%2.exr").arg(assetId, res);
        if (res == QLatin1String("2k")) {
            QFile file(folder + QLatin1Char('/') + disp);
            file.open(QIODevice::WriteOnly);
            file.write("disp");
            file.close();
            packageBytes += 4;
            put(answer, QStringLiteral("Displacement"), res, QStringLiteral("exr"),
                record(disp, 4, QString::fromLatin1(QCryptographicHash::hash("disp", QCryptographicHash::Md5).toHex())));
        } else {
            put(answer, QStringLiteral("Displacement"), res, QStringLiteral("exr"),
                record(disp, 8 << 20, QStringLiteral("0123456789abcdef0123456789abcdef")));
        }
    }

    OnlineNetworkService network;
    DownloadManager downloads;
    downloads.setDownloadRoot(root.path());
    PolyHavenProvider provider(network, downloads);
    // No API: the asset's files come from the provider's cache; its requests
    // fail at once and change nothing.
    provider.setApiBase(QUrl(QStringLiteral("https://127.0.0.1:1/api")));
    provider.writeCache(QStringLiteral("files_") + assetId + QStringLiteral(".json"),
                        QJsonDocument(answer).toJson(QJsonDocument::Compact));
    provider.loadCatalogAsset(assetId, QStringLiteral("pbr-material"));
    if (provider.variantCount() == 0) {
        out << "the cached files list was not taken\n";
        return 1;
    }

    // Complete the 2k package: every file is in place, so the manager only
    // checks them (the big one on its worker) and writes the manifest.
    QElapsedTimer clock;
    clock.start();
    const int taskId = provider.downloadSelected();
    bool finished = false;
    QObject::connect(&downloads, &DownloadManager::taskCompleted, &app, [&] { finished = true; });
    while (!finished && downloads.taskById(taskId) && downloads.taskById(taskId)->state != QLatin1String("failed")
           && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (!finished) {
        out << "the package did not complete: "
            << (downloads.taskById(taskId) ? downloads.taskById(taskId)->error : QStringLiteral("no task")) << "\n";
        return 1;
    }
    out << "package of " << mib << " MiB completed (checked on the worker) in " << clock.elapsed() << " ms\n";

    bool ok = true;
    auto check = [&](bool condition, const QString &what) {
        if (!condition) {
            out << "WRONG: " << what << "\n";
            ok = false;
        }
    };
    auto checkReads = [&](const Reads &reads, bool downloaded) {
        check(reads.rows.size() == resolutions.size(), QStringLiteral("five package rows"));
        for (const QVariant &row : reads.rows) {
            const QVariantMap map = row.toMap();
            const bool is2k = map.value(QStringLiteral("identity")).toString() == QLatin1String("2k/all/all");
            check(map.value(QStringLiteral("downloaded")).toBool() == (is2k && downloaded),
                  QStringLiteral("downloaded flag of ") + map.value(QStringLiteral("identity")).toString());
        }
        check(reads.resolutionChoices.size() == resolutions.size(), QStringLiteral("five resolution choices"));
        check(reads.formatChoices.isEmpty(), QStringLiteral("no format choices for a texture set"));
        check(reads.identity == QLatin1String("2k/all/all"), QStringLiteral("identity ") + reads.identity);
        check(reads.sizeLabel == PolyHavenProvider::sizeLabel(packageBytes),
              QStringLiteral("size label ") + reads.sizeLabel);
    };

    auto measure = [&](int count, bool downloaded, Samples &samples) {
        const qint64 before = bytesReadSoFar();
        QElapsedTimer timer;
        for (int i = 0; i < count; ++i) {
            timer.start();
            const double cpu = threadCpuMs();
            const Reads reads = readAll(provider);
            samples.cpuMs.push_back(threadCpuMs() - cpu);
            samples.wallMs.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (i == 0)
                checkReads(reads, downloaded);
        }
        const qint64 after = bytesReadSoFar();
        samples.bytesPerRound = before < 0 || after < 0 ? -1 : (after - before) / count;
        const QList<OnlineAssetVariant> packages = PolyHavenProvider::groupedPackages(
            provider.fileVariants(), provider.currentAssetType(), nullptr, QStringLiteral("jpg"));
        for (int i = 0; i < count; ++i) {
            const double cpu = threadCpuMs();
            for (const OnlineAssetVariant &package : packages)
                downloads.isDownloaded(package.assetId, package.identity, QString());
            samples.floorCpuMs.push_back(threadCpuMs() - cpu);
        }
    };
    auto us = [](double ms) { return QString::number(ms * 1000.0, 'f', 1); };
    auto report = [&](const QString &title, const Samples &samples) {
        out << title << " (" << samples.cpuMs.size() << " rounds): processor time median "
            << us(percentile(samples.cpuMs, 0.5)) << " µs, p95 " << us(percentile(samples.cpuMs, 0.95))
            << " µs, max " << us(percentile(samples.cpuMs, 1.0)) << " µs; wall median "
            << us(percentile(samples.wallMs, 0.5)) << " µs, p95 " << us(percentile(samples.wallMs, 0.95))
            << " µs; floor (isDownloaded of the five rows) median " << us(percentile(samples.floorCpuMs, 0.5))
            << " µs; bytes read per round " << samples.bytesPerRound << "\n";
        check(percentile(samples.cpuMs, 0.95) < 1.0, title + QStringLiteral(": rounds under 1 ms"));
        check(samples.bytesPerRound >= 0 && samples.bytesPerRound < 64 * 1024,
              title + QStringLiteral(": a round reads no package file"));
    };

    Samples known;
    measure(rounds, true, known);
    report(QStringLiteral("reads per change, download known"), known);

    // Touched: the stamp no longer matches, the file is hashed again on a
    // worker, and until then the row reads as not downloaded.
    QFile touched(folder + QStringLiteral("/bench_rock_diff_2k.jpg"));
    touched.open(QIODevice::ReadWrite);
    touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5), QFileDevice::FileModificationTime);
    touched.close();
    clock.restart();
    Samples busy;
    measure(std::max(1, rounds / 10), false, busy);
    report(QStringLiteral("while the touched file is verified on the worker"), busy);
    bool verified = false;
    QObject::connect(&downloads, &DownloadManager::stateChanged, &app, [&] { verified = true; });
    while (!verified && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    out << "worker verification took " << clock.elapsed() << " ms\n";
    checkReads(readAll(provider), true);

    out << (ok ? "results checked: OK\n" : "results checked: FAILED\n");
    return ok ? 0 : 1;
}
