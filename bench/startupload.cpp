// Times the application's start-up load of a library (loadLibrarySnapshot,
// the read that fills the grid; it reads no image) and the check of every
// folder's image labels that follows it, in fresh processes, the way each
// start of the application meets them: once with no store of image header
// answers (every header is read), once with a store that is absent (every
// header is read, then saved) and once with the store that run saved (no
// header should be read). The three must give the same snapshot after the
// checks: a digest over every asset's id, files and resolution labels; any
// difference, or a header read by the last run, exits with status 1. The
// library's own file is only read.
//
//   kolvex_bench_startupload LIBRARY.sqlite3 [--rounds N]
//   kolvex_bench_startupload --fill-png LIBRARY.sqlite3
//
// A library made by kolvex_bench_scan holds zero-filled images: no header
// reader recognises them, the slowest case (every image format is tried).
// --fill-png rewrites every image of such a library as a small real PNG (of
// a width picked by its path, for a spread of labels), its name untouched.

#include "app/LibrarySnapshot.h"
#include "library/Database.h"
#include "library/ImageResolutionCache.h"
#include "library/LibraryLoadQueries.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

QTextStream out(stdout);

struct ChildRun
{
    bool ok = false;
    double loadMs = 0;
    quint64 reads = 0;
    qint64 assets = 0;
    QByteArray digest;
    double reloadMs = 0;
    double checkMs = 0;
};

// One start-up load in this process, the label checks of every folder, then
// a reload with every header answer in memory (it shows the checked labels);
// prints "ms reads assets digest reload-ms check-ms".
int runChild(const QString &library, const QString &store)
{
    if (!store.isEmpty())
        ImageResolutionCache::shared().setStorePath(store);
    QElapsedTimer clock;
    clock.start();
    Database database(library);
    if (!database.open())
        return 2;
    const LibrarySnapshot first = loadLibrarySnapshot(database);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    for (const Database::FolderEntry &folder : database.folders())
        checkFolderImageLabels(database, folder.first);
    const double checkMs = double(clock.nsecsElapsed()) / 1e6;

    clock.restart();
    const LibrarySnapshot snapshot = loadLibrarySnapshot(database);
    const double reloadMs = double(clock.nsecsElapsed()) / 1e6;
    if (first.assets.size() != snapshot.assets.size())
        return 2;

    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const AssetSummary &asset : snapshot.assets) {
        digest.addData(QByteArray::number(asset.id));
        digest.addData(asset.fileNames.join(QLatin1Char('|')).toUtf8());
        digest.addData(QByteArrayView("#"));
        digest.addData(asset.resolutions.join(QLatin1Char('|')).toUtf8());
        digest.addData(QByteArrayView("\n"));
    }
    const quint64 reads = ImageResolutionCache::shared().headerReads();
    std::printf("%.1f %llu %lld %s %.1f %.1f\n", ms, static_cast<unsigned long long>(reads),
                static_cast<long long>(snapshot.assets.size()), digest.result().toHex().constData(), reloadMs,
                checkMs);
    return 0;
}

ChildRun startChild(const QString &library, const QString &store)
{
    QStringList arguments{QStringLiteral("--child"), library};
    if (!store.isEmpty())
        arguments << QStringLiteral("--store") << store;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    ChildRun run;
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return run;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 6)
        return run;
    run.loadMs = fields.at(0).toDouble();
    run.reads = fields.at(1).toULongLong();
    run.assets = fields.at(2).toLongLong();
    run.digest = fields.at(3);
    run.reloadMs = fields.at(4).toDouble();
    run.checkMs = fields.at(5).toDouble();
    run.ok = true;
    return run;
}

int fillPng(const QString &library)
{
    static const int widths[] = {512, 1024, 2048, 4096, 8192};
    QList<QByteArray> images;
    for (const int width : widths) {
        QImage image(width, 1, QImage::Format_Grayscale8);
        image.fill(0);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        images.append(bytes);
    }
    Database database(library);
    if (!database.open())
        return 2;
    QSqlQuery members(QSqlDatabase::database(database.connectionName(), false));
    members.setForwardOnly(true);
    if (!members.exec(LibraryLoadQueries::assetMembers()))
        return 2;
    qint64 written = 0;
    while (members.next()) {
        const QString type = members.value(4).toString();
        if (!members.value(3).toString().isEmpty()
            || (type != QLatin1String("Texture") && type != QLatin1String("HDRI")))
            continue;
        const QString path = members.value(1).toString();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            continue;
        const QByteArray &image = images.at(int(qHash(path, 17) % images.size()));
        if (file.write(image) == image.size())
            ++written;
    }
    out << "rewrote " << written << " images as PNG\n";
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 3 && arguments.at(1) == QLatin1String("--child")) {
        const qsizetype store = arguments.indexOf(QStringLiteral("--store"));
        return runChild(arguments.at(2), store > 0 && store + 1 < arguments.size() ? arguments.at(store + 1) : QString());
    }
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--fill-png"))
        return fillPng(arguments.at(2));
    if (arguments.size() < 2 || !QFileInfo(arguments.at(1)).isFile()) {
        out << "usage: kolvex_bench_startupload LIBRARY.sqlite3 [--rounds N] | --fill-png LIBRARY.sqlite3\n";
        return 2;
    }
    const QString library = arguments.at(1);
    const qsizetype roundsAt = arguments.indexOf(QStringLiteral("--rounds"));
    const int rounds = roundsAt > 0 && roundsAt + 1 < arguments.size() ? std::max(1, arguments.at(roundsAt + 1).toInt()) : 1;

    QTemporaryDir folder;
    if (!folder.isValid())
        return 2;
    const QString store = folder.filePath(QStringLiteral("image-headers.bin"));
    QByteArray digest;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        QFile::remove(store);
        const ChildRun none = startChild(library, QString());
        const ChildRun first = startChild(library, store);
        const qint64 storeBytes = QFileInfo(store).size();
        const ChildRun second = startChild(library, store);
        for (const ChildRun *run : {&none, &first, &second}) {
            if (!run->ok) {
                out << "a load failed\n";
                return 1;
            }
            if (digest.isEmpty())
                digest = run->digest;
            ok = ok && run->digest == digest;
        }
        ok = ok && second.reads == 0 && none.reads == first.reads;
        out << "assets " << none.assets << ", images read " << none.reads << "\n"
            << "  start-up load, no store:           " << Qt::fixed << qSetRealNumberPrecision(0) << none.loadMs
            << " ms\n"
            << "  start-up load, store absent (save): " << first.loadMs << " ms (store " << storeBytes / 1024
            << " KiB)\n"
            << "  start-up load, store of that run:   " << second.loadMs << " ms, headers read " << second.reads
            << "\n"
            << "  label checks after it:              " << none.checkMs << " / " << first.checkMs << " / "
            << second.checkMs << " ms\n"
            << "  reload in the same process:         " << none.reloadMs << " / " << first.reloadMs << " / "
            << second.reloadMs << " ms\n";
        out.flush();
    }
    out << "snapshot digest " << digest << "\n";
    out << "results: " << (ok ? "OK" : "DIFFERENT") << "\n";
    return ok ? 0 : 1;
}
