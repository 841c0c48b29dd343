// Times ZIP extraction: a 1 GiB archive (size adjustable: kolvex_bench_extract
// [MiB] [folder]) of eight entries, half stored and half deflated, extracted
// by OnlineArchiveExtractor::extractZip beside a floor measured in the same
// run: minizip reading (inflating) every entry into a buffer without writing
// anything. Peak memory (VmHWM) is reported before and after extraction, to
// show that entries are streamed, never held whole.
#include "online/OnlineArchiveExtractor.h"

#include "bench/support/BenchFigures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

using namespace BenchFigures;

namespace {

// Texture-like bytes: a quarter noise, the rest repeating, so deflate has work.
void fill(QByteArray &block, quint32 &state)
{
    // Works in steps of 4096 bytes, so the block's size must be a multiple of that or the inner
    // loops run past its end. The state is the caller's and carries on between calls, which keeps
    // the noise from repeating from block to block.
    for (int i = 0; i < block.size(); i += 4096) {
        for (int j = 0; j < 1024; ++j) {
            // An xorshift step: a state of zero would stay zero for good, so the seed must be
            // nonzero.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            block[i + j] = char(state);
        }
        // The remainder is taken before the addition: byte 1500 of a step copies byte 476, so the
        // first 1024 bytes appear four times in all.
        for (int j = 1024; j < 4096; ++j)
            block[i + j] = block[i + j % 1024];
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // Text that is not a number gives 0, which the check for at least 8 MiB turns away.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    QTemporaryDir scratch(scratchTemplate(argc > 2 ? argv[2] : nullptr, QStringLiteral("extractbench")));
    if (!scratch.isValid() || mib < 8) {
        out << "cannot create a scratch folder (or fewer than 8 MiB asked)\n";
        return 1;
    }
    const QString archive = scratch.filePath(QStringLiteral("bench.zip"));
    const int entries = 8;
    // The division leaves no remainder, as a MiB is itself a multiple of 8. At the default 1024
    // MiB each entry holds 128 MiB.
    const qint64 entryBytes = mib * 1024 * 1024 / entries;

    zipFile zip = zipOpen64(QFile::encodeName(archive).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return 1;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (int e = 0; e < entries; ++e) {
        const QByteArray name = QByteArray("textures/entry") + QByteArray::number(e) + ".bin";
        const bool deflate = e % 2 == 1;
        zip_fileinfo info {};
        // Odd entries are deflated at level 1, even ones stored. The last argument asks for zip64
        // headers, which an entry of 4 GiB or more needs.
        if (zipOpenNewFileInZip64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  deflate ? Z_DEFLATED : 0, deflate ? 1 : 0, 1)
            != ZIP_OK)
            return 1;
        for (qint64 done = 0; done < entryBytes; done += block.size()) {
            fill(block, state);
            // Trims the last write to the entry's size: with 9 MiB asked, an entry has 1179648
            // bytes, written as 1048576 and then 131072.
            zipWriteInFileInZip(zip, block.constData(), unsigned(qMin<qint64>(block.size(), entryBytes - done)));
        }
        zipCloseFileInZip(zip);
    }
    // Writes the archive's central directory, without which neither reader below could find the
    // entries.
    zipClose(zip, nullptr);
    const qint64 total = entryBytes * entries;

    // Floor: inflate everything, write nothing.
    QElapsedTimer clock;
    clock.start();
    qint64 inflated = 0;
    {
        unzFile reader = unzOpen64(QFile::encodeName(archive).constData());
        for (int status = unzGoToFirstFile(reader); status == UNZ_OK; status = unzGoToNextFile(reader)) {
            unzOpenCurrentFile(reader);
            int read = 0;
            // Reuses the 1 MiB block as the read buffer. A negative result, an error, ends the
            // loop just as the end of the entry does; the shortfall then shows when the inflated
            // bytes are compared with the total.
            while ((read = unzReadCurrentFile(reader, block.data(), 256 * 1024)) > 0)
                inflated += read;
            unzCloseCurrentFile(reader);
        }
        unzClose(reader);
    }
    const qint64 floorMs = clock.elapsed();

    // The peak never falls, so building the archive and the floor pass are already in this figure;
    // only growth beyond them shows afterwards. Both peaks are read outside the timed span.
    const qint64 peakBefore = peakKiB();
    clock.restart();
    QList<QString> extracted;
    QString error;
    const bool ok = OnlineArchiveExtractor::extractZip(archive, scratch.filePath(QStringLiteral("out")), &extracted,
                                                       &error);
    const qint64 extractMs = clock.elapsed();
    const qint64 peakAfter = peakKiB();

    qint64 written = 0;
    // The listed paths are taken as relative to the output folder. A file that isn't there has
    // size 0, so it lowers the sum and fails the check.
    for (const QString &path : std::as_const(extracted))
        written += QFileInfo(scratch.filePath(QStringLiteral("out/") + path)).size();
    const bool correct = ok && inflated == total && written == total && extracted.size() == entries;

    out << "archive: " << mib << " MiB in " << entries << " entries (half stored, half deflated), "
        << QFileInfo(archive).size() / (1024 * 1024) << " MiB on disk\n";
    // Both rates count uncompressed bytes, not the archive's size on disk, so they can be compared
    // directly.
    out << "inflate floor: " << floorMs << " ms, " << qRound(mbPerSecond(total, floorMs)) << " MB/s\n";
    out << "extractZip: " << extractMs << " ms, " << qRound(mbPerSecond(total, extractMs)) << " MB/s\n";
    out << "peak memory: " << peakBefore / 1024 << " MiB before, " << peakAfter / 1024 << " MiB after\n";
    out << "result " << (correct ? "correct" : "WRONG: " + error) << "\n";
    return correct ? 0 : 1;
}
