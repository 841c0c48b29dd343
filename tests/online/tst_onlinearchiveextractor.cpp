/*
 * Builds small ZIP archives, many of them damaged or hostile, and runs the extractor on them
 * inside a temporary directory. The failure tests compare the exact error message and mostly take
 * a snapshot of the whole directory before and after, so a leftover folder or partial file shows
 * up as a difference. The success tests check contents, order, progress and files that were there
 * already. Each test, and each data row, starts from a fresh directory prepared by init().
 */
#include "online/OnlineArchiveExtractor.h"

#include "TestZipWriter.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

namespace {

// These texts must match the extractor's messages exactly. As every fault has its expected text, a
// test also notices when an archive is refused by a different check than the intended one.
const QString unsafe = QStringLiteral("The ZIP archive contains an unsafe path.");
const QString corrupt = QStringLiteral("The downloaded ZIP archive is corrupt or unreadable.");
const QString incomplete = QStringLiteral("The ZIP archive contains an incomplete or oversized file.");
const QString overwrite = QStringLiteral("The ZIP archive would overwrite an existing asset file.");
const QString outside = QStringLiteral("The ZIP archive contains a path outside the managed directory.");
const QString budget = QStringLiteral("The ZIP archive exceeds its extraction size budget.");
const QString ratio = QStringLiteral("The ZIP archive exceeds its expansion ratio budget.");
const QString tooMany = QStringLiteral("The ZIP archive contains too many entries.");

quint32 crcOf(const QByteArray &bytes)
{
    // Starting from 0 gives the plain CRC-32 that ZIP headers store, so the result can also be
    // declared in an archive entry.
    return quint32(crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

// Every path below a folder with its kind, size and content digest.
QStringList snapshot(const QString &folder)
{
    QStringList lines;
    // Hidden entries are included because the extractor's partial files begin with a dot. Links
    // are listed but not entered, since FollowSymlinks is not set.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString line = info.filePath() + (info.isSymLink() ? QStringLiteral(" link") : info.isDir() ? QStringLiteral(" dir") : QStringLiteral(" file"));
        // isFile() looks through a link at its target, so links are excluded separately; a link is
        // recorded as a link and its target is not read.
        if (info.isFile() && !info.isSymLink()) {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            line += QString::number(crcOf(file.readAll()));
        }
        lines.append(line);
    }
    // The iterator promises no order, and without sorting two equal trees could compare as
    // different.
    lines.sort();
    return lines;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // WriteOnly truncates an existing file, which the tests use to replace an archive with a
    // shorter one. A failed check in here leaves only this helper; the calling test runs on but is
    // marked as failed.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file distinct from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestOnlineArchiveExtractor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void hostile_data();
    void hostile();
    void boundaries_data();
    void boundaries();
    void expansionRatioBoundary();
    void extractsInOrder();
    void keepsIdenticalExistingFile();
    void cancelRollsBack();
    void partialFileNeverHasItsName();
    void containment();

private:
    std::unique_ptr<QTemporaryDir> scratch;
    // The library and the archive lie side by side in the scratch directory, so a snapshot of that
    // directory also notices a changed archive or a file that escaped from the library.
    QString base() const { return scratch->path() + QStringLiteral("/library"); }
    QString archive() const { return scratch->path() + QStringLiteral("/a.zip"); }
};

void TestOnlineArchiveExtractor::init()
{
    // Assigning a new directory destroys the previous one and removes its files, so nothing passes
    // from one row to the next.
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    QVERIFY(QDir().mkpath(base() + QStringLiteral("/Rock")));
    // The "existing" scenario collides with this file, and other tests extract beside it.
    writeFile(base() + QStringLiteral("/Rock/user.txt"), "the user's own file");
    QVERIFY(QDir().mkpath(base() + QStringLiteral("/elsewhere")));
}

// The scenario selects a branch in hostile(), or is itself the entry name to be tested, as with
// "../x".
void TestOnlineArchiveExtractor::hostile_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("target"); // relative to base()

    // Neither "new" nor "deeper" exists beforehand, so a failed extraction must also remove both
    // folders for the snapshots to match.
    const QString fresh = QStringLiteral("Rock/new/deeper");
    QTest::newRow("truncated") << "truncated" << corrupt << fresh;
    QTest::newRow("not a zip") << "not a zip" << corrupt << fresh;
    QTest::newRow("10001 entries") << "10001 entries" << tooMany << fresh;
    QTest::newRow("symlink") << "symlink" << unsafe << fresh;
    QTest::newRow("absolute") << "/abs" << unsafe << fresh;
    QTest::newRow("drive letter") << "C:x" << unsafe << fresh;
    QTest::newRow("double slash") << "a//b" << unsafe << fresh;
    QTest::newRow("dot") << "./x" << unsafe << fresh;
    QTest::newRow("dot dot") << "../x" << unsafe << fresh;
    QTest::newRow("inner dot dot") << "a/../../x" << unsafe << fresh;
    QTest::newRow("folder with data") << "a/ with data" << unsafe << fresh;
    QTest::newRow("shorter than declared") << "lying long" << incomplete << fresh;
    QTest::newRow("longer than declared") << "lying short" << incomplete << fresh;
    QTest::newRow("bad crc") << "bad crc" << incomplete << fresh;
    QTest::newRow("duplicates") << "duplicates" << overwrite << fresh;
    // This row and the two link rows need what already lies in Rock, so they extract there and not
    // into a fresh folder.
    QTest::newRow("existing different file") << "existing" << overwrite << QStringLiteral("Rock");
    QTest::newRow("linked subfolder") << "linked outside" << outside << QStringLiteral("Rock");
    QTest::newRow("case twin link") << "case twin" << outside << QStringLiteral("Rock");
    QTest::newRow("only folders") << "only folders" << QStringLiteral("The ZIP archive contains no files.") << fresh;
    QTest::newRow("empty archive") << "empty" << QStringLiteral("The ZIP archive contains no files.") << fresh;
    QTest::newRow("no space") << "no space" << QStringLiteral("There is not enough free disk space to extract this ZIP archive.") << fresh;
    QTest::newRow("encrypted") << "encrypted" << corrupt << fresh;
    QTest::newRow("backslash climb") << "backslash climb" << unsafe << fresh;
    QTest::newRow("backslash root") << "backslash root" << unsafe << fresh;
    QTest::newRow("backslash drive") << "backslash drive" << unsafe << fresh;
    QTest::newRow("NUL in name") << "NUL in name" << unsafe << fresh;
    QTest::newRow("control character") << "control character" << unsafe << fresh;
    QTest::newRow("file then folder of that name")
        << "file then folder" << QStringLiteral("Cannot create an extracted asset subdirectory.") << fresh;
    QTest::newRow("folder then file of that name") << "folder then file" << overwrite << fresh;
}

void TestOnlineArchiveExtractor::hostile()
{
    QFETCH(QString, scenario);
    QFETCH(QString, message);
    QFETCH(QString, target);

    TestZipWriter zip;
    // A valid entry comes first, so faults found only while writing also test that a file already
    // extracted is removed again.
    zip.add("first.txt", "first file, written before the fault");
    OnlineArchiveExtractor::Options options;
    qint64 mostWritten = 0;
    // Keeps the highest byte count reported, which the checks on lying headers at the end compare
    // with their limits.
    options.progress = [&](qint64 done, qint64) { mostWritten = qMax(mostWritten, done); };
    const QByteArray payload(1000, 'p');

    // 10,000 folders and first.txt make 10,001 entries, so folders count towards the limit too.
    if (scenario == QLatin1String("10001 entries")) {
        for (int i = 0; i < 10000; ++i)
            zip.add(QByteArray("d") + QByteArray::number(i) + '/');
    } else if (scenario == QLatin1String("symlink")) {
        // Octal 0120000 is the Unix file type of a symbolic link and 0777 its permissions; the
        // data of such an entry is the link's target.
        zip.add("link", "/etc/passwd").unixMode(0120777);
    } else if (scenario.startsWith(QLatin1Char('/')) || scenario.contains(QLatin1Char(':'))
               || (scenario.contains(QLatin1String("/")) && !scenario.contains(QLatin1Char(' ')))) {
        // Here the scenario is the entry name. "a/ with data" also contains a slash, but its space
        // keeps it out of this branch and leads it to its own.
        zip.add(scenario.toUtf8(), "x");
    } else if (scenario == QLatin1String("a/ with data")) {
        zip.add("a/", "data in a folder").stored();
    } else if (scenario == QLatin1String("lying long")) {
        // The checksum fits the real 1000 bytes, so the declared 5000 is the only lie: the data
        // ends 4000 bytes early.
        zip.add("lie.bin", payload).declare(5000, crcOf(payload));
    } else if (scenario == QLatin1String("lying short")) {
        // The opposite case: 1000 bytes arrive where 100 are declared.
        zip.add("lie.bin", payload).declare(100, crcOf(payload));
    } else if (scenario == QLatin1String("bad crc")) {
        // Flipping the lowest bit always gives a wrong checksum, while the size stays right.
        zip.add("crc.bin", payload).declare(payload.size(), crcOf(payload) ^ 1);
    } else if (scenario == QLatin1String("duplicates")) {
        // Both entries have the same bytes and are still refused. Identical content is accepted
        // only for a file that was on disk before, as keepsIdenticalExistingFile() shows.
        zip.add("dup.txt", "one");
        zip.add("dup.txt", "one");
    } else if (scenario == QLatin1String("existing")) {
        zip.add("user.txt", "the archive's version");
    } else if (scenario == QLatin1String("linked outside")) {
        // The link leads from Rock to a folder that is still inside the library but outside the
        // target, so staying within the library is not enough.
        QVERIFY(QFile::link(base() + QStringLiteral("/elsewhere"), base() + QStringLiteral("/Rock/sub")));
        zip.add("sub/x.txt", "escape");
    } else if (scenario == QLatin1String("case twin")) {
        // Needs a file system on which "rock" and "Rock" are two folders. A comparison that
        // ignored case would take the link's target for the managed directory itself.
        QVERIFY(QDir().mkpath(base() + QStringLiteral("/rock")));
        QVERIFY(QFile::link(base() + QStringLiteral("/rock"), base() + QStringLiteral("/Rock/twin")));
        zip.add("twin/x.txt", "escape");
    } else if (scenario == QLatin1String("only folders")) {
        // Removes first.txt as well, otherwise the archive would contain a file.
        zip.entries.clear();
        zip.add("a/");
        zip.add("a/b/");
    } else if (scenario == QLatin1String("empty")) {
        zip.entries.clear();
    } else if (scenario == QLatin1String("no space")) {
        // Reports exactly the reserve as free, which leaves no room for even the few bytes of
        // first.txt.
        options.freeSpace = [](const QString &) { return OnlineArchiveExtractor::freeSpaceReserveBytes; };
    } else if (scenario == QLatin1String("encrypted")) {
        // The archive for this scenario is built separately below; the empty list only makes
        // firstSize 0.
        zip.entries.clear();
    } else if (scenario == QLatin1String("backslash climb")) {
        // With backslashes read as separators, the first ".." cancels "maps" and the next two
        // climb from Rock/new/deeper to Rock. Where a backslash is an ordinary character this
        // would be one odd file name, yet it must be refused there too.
        zip.add("maps\\..\\..\\..\\evil.txt", "x");
    } else if (scenario == QLatin1String("backslash root")) {
        zip.add("\\evil.txt", "x");
    } else if (scenario == QLatin1String("backslash drive")) {
        zip.add("C:\\evil.txt", "x");
    } else if (scenario == QLatin1String("NUL in name")) {
        zip.add("nul.txt#.png", "x"); // "#" becomes a NUL byte below
    } else if (scenario == QLatin1String("control character")) {
        zip.add("bell\a.txt", "x");
    } else if (scenario == QLatin1String("file then folder")) {
        // The second entry needs a folder "a" where a file "a" has just been extracted, so
        // creating the folder fails. In the reverse order, below, the file is refused as an
        // overwrite.
        zip.add("a", "a file");
        zip.add("a/b.txt", "a file below a file");
    } else if (scenario == QLatin1String("folder then file")) {
        zip.add("a/b.txt", "a file in a folder");
        zip.add("a", "a file where the folder is");
    }

    if (scenario == QLatin1String("not a zip")) {
        writeFile(archive(), "this is plain text, not an archive");
    } else if (scenario == QLatin1String("encrypted")) {
        // Flag bit 0 set by hand in the local and central headers.
        TestZipWriter plain;
        plain.add("secret.txt", "secret").stored();
        QVERIFY(plain.write(archive()));
        QByteArray bytes = readAll(archive());
        for (const QByteArray &signature : {QByteArray("PK\x03\x04", 4), QByteArray("PK\x01\x02", 4)}) {
            // The archive has a single entry, so the first match of each signature is the header
            // wanted.
            const int at = bytes.indexOf(signature);
            QVERIFY(at >= 0);
            // The flags are at byte 6 of a local header, whose third signature byte is 3, and at
            // byte 8 of a central one, which has an additional two-byte version field before them.
            const int flagOffset = at + (signature.at(2) == 3 ? 6 : 8);
            bytes[flagOffset] = char(bytes.at(flagOffset) | 1);
        }
        writeFile(archive(), bytes);
    } else {
        QVERIFY(zip.write(archive()));
        if (scenario == QLatin1String("truncated")) {
            const QByteArray bytes = readAll(archive());
            // The ZIP directory is at the end of the archive, so cutting off the second half
            // removes it.
            writeFile(archive(), bytes.left(bytes.size() / 2));
        }
        if (scenario == QLatin1String("NUL in name")) {
            QByteArray bytes = readAll(archive());
            QCOMPARE(bytes.count("nul.txt#"), 2); // local and central header
            // The length 8 is given explicitly because the literal would otherwise end at its NUL.
            // Old and new name are equally long, so the offsets and name lengths stored in the
            // archive stay valid.
            bytes.replace("nul.txt#", QByteArray("nul.txt\0", 8));
            writeFile(archive(), bytes);
        }
    }

    // Taken after the archive and any links are in place, so that only the extractor's own changes
    // count.
    const QStringList before = snapshot(scratch->path());
    // The entry is a sentinel: a failed extraction must leave the caller's list as it was, neither
    // cleared nor partly filled.
    QList<QString> extracted{QStringLiteral("untouched")};
    QString error;
    QVERIFY(!OnlineArchiveExtractor::extractZip(archive(), base() + QLatin1Char('/') + target, &extracted, &error,
                                                options));
    QCOMPARE(error, message);
    QCOMPARE(extracted, QList<QString>{QStringLiteral("untouched")});
    QCOMPARE(snapshot(scratch->path()), before);
    // A lying header costs at most its declared size, never its real one.
    const qint64 firstSize = zip.entries.isEmpty() ? 0 : zip.entries.first().data.size();
    // first.txt has 36 bytes, so at most 136 may be reported, although the entry really unpacks to
    // 1000.
    if (scenario == QLatin1String("lying short"))
        QVERIFY2(mostWritten <= firstSize + 100, qPrintable(QString::number(mostWritten)));
    // Here the real data is the smaller number: the limit is 36 + 1000, not 36 + 5000.
    if (scenario == QLatin1String("lying long"))
        QVERIFY2(mostWritten <= firstSize + payload.size(), qPrintable(QString::number(mostWritten)));
}

void TestOnlineArchiveExtractor::boundaries_data()
{
    QTest::addColumn<QList<qint64>>("declared");
    QTest::addColumn<int>("folders");
    QTest::addColumn<QString>("message");

    // The extractor checks the size budget before the ratio. A ratio message therefore proves that
    // a size was still within budget, and one byte more must change the message.
    const qint64 gib2 = OnlineArchiveExtractor::maxEntryBytes;
    // Sizes within the budgets reach the ratio check, which a small archive fails.
    QTest::newRow("entry of 2 GiB") << QList<qint64>{gib2} << 0 << ratio;
    QTest::newRow("entry of 2 GiB + 1") << QList<qint64>{gib2 + 1} << 0 << budget;
    QTest::newRow("total of 8 GiB") << QList<qint64>{gib2, gib2, gib2, gib2} << 0 << ratio;
    // Each entry is within its own limit here; only the sum is one byte too large.
    QTest::newRow("total of 8 GiB + 1") << QList<qint64>{gib2, gib2, gib2, gib2, 1} << 0 << budget;
    QTest::newRow("total of 8 GiB - 1") << QList<qint64>{gib2, gib2, gib2, gib2 - 1} << 0 << ratio;
    // 10,000 entries pass the count; the lying file then fails its read.
    QTest::newRow("10000 entries") << QList<qint64>{10} << 9999 << incomplete;
    QTest::newRow("10001 entries") << QList<qint64>{10} << 10000 << tooMany;
}

void TestOnlineArchiveExtractor::boundaries()
{
    QFETCH(QList<qint64>, declared);
    QFETCH(int, folders);
    QFETCH(QString, message);

    TestZipWriter zip;
    for (int i = 0; i < folders; ++i)
        zip.add(QByteArray("f") + QByteArray::number(i) + '/');
    // Every entry really holds one byte; only its header claims gigabytes, so the limits are
    // tested without large files.
    for (int i = 0; i < declared.size(); ++i)
        zip.add(QByteArray("e") + QByteArray::number(i), "x").declare(declared.at(i), 0);
    QVERIFY(zip.write(archive()));
    const QStringList before = snapshot(scratch->path());
    QString error;
    // Also shows that the list of extracted names is optional.
    QVERIFY(!OnlineArchiveExtractor::extractZip(archive(), base() + QStringLiteral("/B"), nullptr, &error));
    QCOMPARE(error, message);
    QCOMPARE(snapshot(scratch->path()), before);
}

void TestOnlineArchiveExtractor::expansionRatioBoundary()
{
    // The archive's size does not depend on the declared size, so a first
    // write measures it.
    TestZipWriter zip;
    zip.add("bomb", "x").declare(1, 0);
    QVERIFY(zip.write(archive()));
    const qint64 size = QFileInfo(archive()).size();

    zip.entries.first().declaredSize = 1000 * size;
    QVERIFY(zip.write(archive()));
    // The limit was computed from the first measurement, so this must hold for 1000 * size to lie
    // exactly on the boundary.
    QCOMPARE(QFileInfo(archive()).size(), size);
    QString error;
    QVERIFY(!OnlineArchiveExtractor::extractZip(archive(), base() + QStringLiteral("/R"), nullptr, &error));
    QCOMPARE(error, incomplete); // passed the ratio, then the data ran short

    // One byte above a thousandfold expansion, the archive is refused for its ratio before its
    // data is read.
    zip.entries.first().declaredSize = 1000 * size + 1;
    QVERIFY(zip.write(archive()));
    QVERIFY(!OnlineArchiveExtractor::extractZip(archive(), base() + QStringLiteral("/R"), nullptr, &error));
    QCOMPARE(error, ratio);
    QVERIFY(!QFileInfo::exists(base() + QStringLiteral("/R")));
}

void TestOnlineArchiveExtractor::extractsInOrder()
{
    // The 17 extra bytes make the size odd, so the last block read or written is a partial one.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) >> 5);
    TestZipWriter zip;
    // Sorts last but is stored first, so a list sorted by name would fail the comparison below.
    zip.add("z_last_name_first.txt", "first in archive");
    zip.add("textures/4k/rock_color.png", big);
    // The folder entry follows a file inside it: the extractor must accept a folder that already
    // exists and leave it out of the extracted names.
    zip.add("textures/");
    // Covers an uncompressed entry, and the next one the Zip64 fields, which a small file would
    // not need.
    zip.add("a/b/c/stored.bin", big.left(1000)).stored();
    zip.add("wide.bin", big.left(5000)).forceZip64();
    QVERIFY(zip.write(archive()));

    // Neither Fresh nor Rock below it exists yet; the extractor has to create both.
    const QString target = base() + QStringLiteral("/Fresh/Rock");
    qint64 lastDone = -1;
    qint64 total = 0;
    OnlineArchiveExtractor::Options options;
    options.progress = [&](qint64 done, qint64 all) {
        // Progress may repeat a value but must not go back, not even from one entry to the next.
        QVERIFY(done >= lastDone);
        lastDone = done;
        total = all;
    };
    QList<QString> extracted;
    // Success has to reset an old message to a null string; the check below would not accept a
    // merely empty one.
    QString error = QStringLiteral("stale");
    QVERIFY2(OnlineArchiveExtractor::extractZip(archive(), target, &extracted, &error, options), qPrintable(error));
    QVERIFY(error.isNull());
    QCOMPARE(extracted, (QList<QString>{QStringLiteral("z_last_name_first.txt"), QStringLiteral("textures/4k/rock_color.png"),
                                        QStringLiteral("a/b/c/stored.bin"), QStringLiteral("wide.bin")}));
    QCOMPARE(readAll(target + QStringLiteral("/textures/4k/rock_color.png")), big);
    QCOMPARE(readAll(target + QStringLiteral("/a/b/c/stored.bin")), big.left(1000));
    QCOMPARE(readAll(target + QStringLiteral("/wide.bin")), big.left(5000));
    QCOMPARE(lastDone, total);
    // The 16 bytes are "first in archive". The total counts unpacked bytes of all files: 16 +
    // 3145745 + 1000 + 5000 = 3151761.
    QCOMPARE(total, qint64(16 + big.size() + 1000 + 5000));
}

void TestOnlineArchiveExtractor::keepsIdenticalExistingFile()
{
    TestZipWriter zip;
    zip.add("same.txt", "identical bytes");
    zip.add("new.txt", "new bytes");
    QVERIFY(zip.write(archive()));
    const QString target = base() + QStringLiteral("/Rock");
    // Same name and same bytes as the archive's entry, so this is no overwrite. The file is still
    // listed as extracted, in archive order.
    writeFile(target + QStringLiteral("/same.txt"), "identical bytes");
    QList<QString> extracted;
    QString error;
    QVERIFY2(OnlineArchiveExtractor::extractZip(archive(), target, &extracted, &error), qPrintable(error));
    QCOMPARE(extracted, (QList<QString>{QStringLiteral("same.txt"), QStringLiteral("new.txt")}));

    // Again, everything already there: a re-download finishes.
    QVERIFY2(OnlineArchiveExtractor::extractZip(archive(), target, &extracted, &error), qPrintable(error));
    // The list still held two names from the first run, so a size of 2 shows that it is replaced
    // and not appended to.
    QCOMPARE(extracted.size(), 2);
    QCOMPARE(readAll(target + QStringLiteral("/user.txt")), QByteArray("the user's own file"));
}

// A file being written never has its real name, so an extraction cut short
// (a crash, a kill) leaves nothing that reads as a complete asset; the hidden
// partial file such a run leaves is replaced by the next one.
void TestOnlineArchiveExtractor::partialFileNeverHasItsName()
{
    // Large enough for progress to be reported before the file is complete; the count of such
    // calls is checked below.
    const QByteArray big(3 * 1024 * 1024, 'b');
    TestZipWriter zip;
    zip.add("maps/big.bin", big).stored();
    QVERIFY(zip.write(archive()));
    const QString target = base() + QStringLiteral("/Rock");
    const QString file = target + QStringLiteral("/maps/big.bin");
    QVERIFY(QDir().mkpath(target + QStringLiteral("/maps")));
    // This is the name the extractor itself uses for its partial file: a dot, the real name, then
    // ".part".
    writeFile(target + QStringLiteral("/maps/.big.bin.part"), "left by a run that was cut short");

    int seenWhileWriting = 0;
    int callsWhileWriting = 0;
    OnlineArchiveExtractor::Options options;
    options.progress = [&](qint64 done, qint64 total) {
        // Calls with done equal to total are left out, since the file may have its real name by
        // then.
        if (done < total) {
            ++callsWhileWriting;
            if (QFileInfo::exists(file))
                ++seenWhileWriting;
        }
    };
    QList<QString> extracted;
    QString error;
    QVERIFY2(OnlineArchiveExtractor::extractZip(archive(), target, &extracted, &error, options), qPrintable(error));
    // Without a call during writing, the zero in the next check would prove nothing.
    QVERIFY(callsWhileWriting > 0);
    QCOMPARE(seenWhileWriting, 0);
    QCOMPARE(readAll(file), big);
    // Hidden files are listed so that a remaining ".big.bin.part" would be seen.
    QCOMPARE(QDir(target + QStringLiteral("/maps")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("big.bin")});
}

void TestOnlineArchiveExtractor::cancelRollsBack()
{
    TestZipWriter zip;
    zip.add("one.bin", QByteArray(2 * 1024 * 1024, 'o'));
    zip.add("two.bin", QByteArray(2 * 1024 * 1024, 't'));
    QVERIFY(zip.write(archive()));
    // Must outlive the extraction, as the options hold only a pointer to it.
    std::atomic_bool cancelled{false};
    OnlineArchiveExtractor::Options options;
    options.cancelled = &cancelled;
    options.progress = [&](qint64 done, qint64) {
        // At more than 3 MiB, one.bin with its 2 MiB is finished and two.bin about half written,
        // so the rollback has to remove a complete file, a partial one and the new folders C and
        // D.
        if (done > 3 * 1024 * 1024)
            cancelled = true;
    };
    const QStringList before = snapshot(scratch->path());
    QString error;
    QVERIFY(!OnlineArchiveExtractor::extractZip(archive(), base() + QStringLiteral("/C/D"), nullptr, &error, options));
    QCOMPARE(error, QStringLiteral("Cancelled."));
    QCOMPARE(snapshot(scratch->path()), before);
}

void TestOnlineArchiveExtractor::containment()
{
    // A directory counts as inside itself.
    QVERIFY(OnlineArchiveExtractor::isInsideDirectory(QStringLiteral("/a/Rock"), QStringLiteral("/a/Rock")));
    // A trailing slash makes no difference, and ".." is resolved before comparing: the path
    // becomes /a/Rock/y.
    QVERIFY(OnlineArchiveExtractor::isInsideDirectory(QStringLiteral("/a/Rock/"), QStringLiteral("/a/Rock/x/../y")));
    // A plain prefix test would accept this one, as "/a/Rock2/x" begins with "/a/Rock".
    QVERIFY(!OnlineArchiveExtractor::isInsideDirectory(QStringLiteral("/a/Rock"), QStringLiteral("/a/Rock2/x")));
    QVERIFY(!OnlineArchiveExtractor::isInsideDirectory(QStringLiteral("/a/Rock"), QStringLiteral("/a/rock/x")));
    // Begins with the directory's path but resolves to /a/x, outside it.
    QVERIFY(!OnlineArchiveExtractor::isInsideDirectory(QStringLiteral("/a/Rock"), QStringLiteral("/a/Rock/../x")));
}

// The GUI-less main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestOnlineArchiveExtractor)
#include "tst_onlinearchiveextractor.moc"
