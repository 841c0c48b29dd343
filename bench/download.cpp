// Times the download manager's whole-file check: the streamed MD5 of a 1 GiB
// file (size adjustable: kolvex_bench_download [MiB] [folder]), beside a
// floor measured in the same run: reading the same file in the same chunks
// without hashing. Peak memory (VmHWM) is reported before and after the
// hash, to show that it stays flat whatever the file's size.
#include "online/FileDigest.h"

#include "bench/support/BenchFigures.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

using namespace BenchFigures;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    QTemporaryDir scratch(scratchTemplate(argc > 2 ? argv[2] : nullptr, QStringLiteral("dlbench")));
    if (!scratch.isValid() || mib < 1) {
        out << "cannot create a scratch folder\n";
        return 1;
    }
    const QString path = scratch.filePath(QStringLiteral("payload.bin"));

    // Real bytes, not a sparse file, so the reads touch the disk cache.
    QCryptographicHash expected(QCryptographicHash::Md5);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 i = 0; i < mib; ++i) {
            for (int j = 0; j < block.size(); j += 4096)
                block[j] = char(i + j / 4096);
            expected.addData(block);
            if (file.write(block) != block.size())
                return 1;
        }
    }
    const qint64 bytes = mib * 1024 * 1024;

    QElapsedTimer clock;
    clock.start();
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QByteArray buffer(1024 * 1024, Qt::Uninitialized);
        while (file.read(buffer.data(), buffer.size()) > 0) {
        }
    }
    const qint64 floorMs = clock.elapsed();

    const qint64 peakBefore = peakKiB();
    clock.restart();
    const QString digest = md5HexOfFile(path);
    const qint64 hashMs = clock.elapsed();
    const qint64 peakAfter = peakKiB();

    const bool correct = digest == QString::fromLatin1(expected.result().toHex());
    out << "file: " << mib << " MiB\n";
    out << "read floor: " << floorMs << " ms, " << qRound(mbPerSecond(bytes, floorMs)) << " MB/s\n";
    out << "streamed MD5: " << hashMs << " ms, " << qRound(mbPerSecond(bytes, hashMs)) << " MB/s\n";
    out << "peak memory: " << peakBefore / 1024 << " MiB before, " << peakAfter / 1024 << " MiB after\n";
    out << "digest " << (correct ? "correct" : "WRONG") << "\n";
    return correct ? 0 : 1;
}
