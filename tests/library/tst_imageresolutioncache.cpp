#include "library/AssetAnalyzer.h"
#include "library/ImageResolutionCache.h"
#include "library/ImageResolutionStore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeImage(const QString &path, const QSize &size)
{
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(0);
    return image.save(path, "PNG");
}

bool writeBytes(const QString &path, int count)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(count, 'x')) == count;
}

bool writeContent(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Images of every label and files that give none (too small, not an image,
// missing), enough of them to be read on several threads.
struct Library
{
    QStringList paths;
    QList<QStringList> expected;
    quint64 headers = 0; // files with a header to read (all but the missing)
};

Library makeLibrary(const QString &folder, int count)
{
    static const QList<QSize> sizes{{1024, 2}, {2, 2048}, {4096, 1}, {8192, 1}, {16384, 1}, {1000, 8}};
    Library library;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("t%1_4k.png").arg(i));
        if (i % 7 == 6) {
            // Missing: its name alone counts, and there is nothing to read.
            library.paths.append(path);
            library.expected.append(QStringList{QStringLiteral("4k")});
            continue;
        }
        if (i % 7 == 5 ? !writeBytes(path, 40) : !writeImage(path, sizes.at(i % 7)))
            return {};
        library.paths.append(path);
        library.expected.append(AssetAnalyzer::resolutionTokens(QFileInfo(path)));
        ++library.headers;
    }
    return library;
}

// A first run: lists `paths` with a fresh cache on `store` and saves it.
bool saveFirstRun(const QString &store, const QStringList &paths)
{
    ImageResolutionCache first;
    first.setStorePath(store);
    first.labelsFor(paths);
    return first.saveStore();
}

} // namespace

class tst_imageresolutioncache : public QObject
{
    Q_OBJECT

private slots:
    // Tests and benches never write into the user's folders: the process's
    // cache keeps nothing on disk unless the application says where.
    void initTestCase() { QVERIFY(ImageResolutionCache::shared().storePath().isEmpty()); }

    void init() { ImageResolutionCache::shared().clear(); }

    void labelsAsTheAnalyzerGivesThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("imageSize"); // 0 x 0: not an image; -1 x -1: no file
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("header wins over name") << "sky_8k.png" << QSize(3000, 1500) << QStringList{"2k"};
        QTest::newRow("small image uses name") << "sky_8k.png" << QSize(512, 512) << QStringList{"8k"};
        QTest::newRow("not an image") << "sky_4k.png" << QSize(0, 0) << QStringList{"4k"};
        QTest::newRow("missing file") << "missing_1k.png" << QSize(-1, -1) << QStringList{"1k"};
        QTest::newRow("missing, no label") << "gone.png" << QSize(-1, -1) << QStringList{};
        QTest::newRow("16k") << "strip.png" << QSize(16384, 1) << QStringList{"16k"};
    }

    void labelsAsTheAnalyzerGivesThem()
    {
        QFETCH(QString, name);
        QFETCH(QSize, imageSize);
        QFETCH(QStringList, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString path = root.filePath(name);
        if (imageSize == QSize(0, 0))
            QVERIFY(writeBytes(path, 300));
        else if (imageSize.width() > 0)
            QVERIFY(writeImage(path, imageSize));

        QCOMPARE(AssetAnalyzer::resolutionTokens(QFileInfo(path)), expected);
        // Twice: once read, once remembered.
        QCOMPARE(ImageResolutionCache::shared().labelsFor({path}), QList<QStringList>{expected});
        QCOMPARE(ImageResolutionCache::shared().labelsFor({path}), QList<QStringList>{expected});
    }

    // A missing texture once took the size of whatever image sat beside it
    // under its name plus an image suffix: the reader tried those names too.
    void missingFileDoesNotBorrowASiblingsHeader()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString path = root.filePath(QStringLiteral("rock.png"));
        QVERIFY(writeImage(path + QStringLiteral(".png"), QSize(4096, 16)));
        QCOMPARE(AssetAnalyzer::resolutionTokens(QFileInfo(path)), QStringList{});
        QCOMPARE(ImageResolutionCache::shared().labelsFor({path}), QList<QStringList>{QStringList{}});
    }

    void rereadsOnlyChangedFiles()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QStringList paths;
        QList<QStringList> expected;
        // Enough files to be read on several threads.
        for (int i = 0; i < 1500; ++i) {
            const QString path = root.filePath(QStringLiteral("t%1_4k.png").arg(i));
            const bool image = i % 3 == 0;
            QVERIFY(image ? writeImage(path, QSize(i % 2 ? 2048 : 16, 4)) : writeBytes(path, 10));
            paths.append(path);
            expected.append(AssetAnalyzer::resolutionTokens(QFileInfo(path)));
        }
        paths.append(root.filePath(QStringLiteral("absent_2k.png")));
        expected.append(QStringList{QStringLiteral("2k")});

        ImageResolutionCache &cache = ImageResolutionCache::shared();
        const quint64 start = cache.headerReads();
        QCOMPARE(cache.labelsFor(paths), expected);
        QCOMPARE(cache.headerReads() - start, quint64(1500)); // the absent file has no header to read
        QCOMPARE(cache.labelsFor(paths), expected);
        QCOMPARE(cache.headerReads() - start, quint64(1500));

        // Rewritten with another size: that file alone is read again.
        QVERIFY(writeImage(paths.at(3), QSize(8192, 2)));
        expected[3] = QStringList{QStringLiteral("8k")};
        QCOMPARE(cache.labelsFor(paths), expected);
        QCOMPARE(cache.headerReads() - start, quint64(1501));
    }

    // A pipe, and a link to it, named like textures: opening either for a
    // header once held the scan until something wrote to the pipe.
    void pipesNeverBlock()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString pipe = root.filePath(QStringLiteral("pipe_4k.png"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const QString link = root.filePath(QStringLiteral("linked_2k.png"));
        QVERIFY(QFile::link(pipe, link));

        std::atomic_bool done{false};
        QList<QStringList> labels;
        std::thread reader([&] {
            labels = ImageResolutionCache::shared().labelsFor({pipe, link});
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < 10000)
            QThread::msleep(5);
        const bool blocked = !done;
        // A blocked open is let go by a writer, so the test ends either way.
        while (!done) {
            const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            QThread::msleep(5);
        }
        reader.join();
        QVERIFY2(!blocked, "reading the headers blocked on a pipe");
        QCOMPARE(labels, (QList<QStringList>{{QStringLiteral("4k")}, {QStringLiteral("2k")}}));
    }

    void emptyListGivesNothing() { QVERIFY(ImageResolutionCache::shared().labelsFor({}).isEmpty()); }

    // The label depends on the content alone: whatever the name's suffix
    // says, each file gives the label its bytes give to a reader that knows
    // no name (a reader told the suffix's format must not answer otherwise).
    void labelsWhateverTheSuffixSays()
    {
        const auto encoded = [](const char *format) {
            QImage image(2048, 4, QImage::Format_ARGB32);
            image.fill(Qt::gray);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            return image.save(&buffer, format) ? bytes : QByteArray();
        };
        const QByteArray png = encoded("PNG");
        QList<QPair<QString, QByteArray>> contents{
            {QStringLiteral("png"), png},
            {QStringLiteral("jpeg"), encoded("JPEG")},
            {QStringLiteral("tiff"), encoded("TIFF")},
            {QStringLiteral("webp"), encoded("WEBP")},
            {QStringLiteral("bmp"), encoded("BMP")},
            {QStringLiteral("tga"), encoded("TGA")},
            {QStringLiteral("png cut in its header"), png.left(20)},
            {QStringLiteral("png cut after its header"), png.left(40)},
            {QStringLiteral("png signature on text"), png.left(8) + QByteArray(200, 'x')},
            {QStringLiteral("zeros"), QByteArray(4096, '\0')},
            {QStringLiteral("text"), QByteArray("not an image at all\n")},
            {QStringLiteral("empty"), QByteArray()},
        };
        const QStringList suffixes{QStringLiteral("png"), QStringLiteral("PNG"), QStringLiteral("jpg"),
                                   QStringLiteral("jpeg"), QStringLiteral("tif"), QStringLiteral("tiff"),
                                   QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("tga"),
                                   QStringLiteral("exr"), QStringLiteral("hdr")};
        QTemporaryDir root;
        QVERIFY(root.isValid());
        int real = 0;
        for (const auto &[kind, bytes] : std::as_const(contents)) {
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            const QSize size = QImageReader(&buffer).size();
            const QString expected = size.isValid() && std::max(size.width(), size.height()) >= 2048
                                         ? QStringLiteral("2k")
                                         : QString();
            real += expected.isEmpty() ? 0 : 1;
            for (const QString &suffix : suffixes) {
                const QString path = root.filePath(QStringLiteral("image.") + suffix);
                QVERIFY(writeContent(path, bytes));
                QVERIFY2(ImageResolutionCache::headerLabel(path) == expected,
                         qPrintable(kind + QStringLiteral(" named .") + suffix));
            }
        }
        // The PNG, JPEG, TIFF, WebP and BMP written must have been readable,
        // or this proves nothing (a TGA is not recognised by its content).
        QVERIFY2(real >= 5, qPrintable(QString::number(real)));

        // Nothing to read: a folder and a link to nowhere named like images.
        const QString folder = root.filePath(QStringLiteral("folder.png"));
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(ImageResolutionCache::headerLabel(folder), QString());
        const QString dangling = root.filePath(QStringLiteral("dangling.jpg"));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("nowhere.png")), dangling));
        QCOMPARE(ImageResolutionCache::headerLabel(dangling), QString());
    }

    // The store's keys must mean the same in the next process and the next
    // build: fixed values, not whatever this process hashes to (Qt seeds its
    // string hashes per process, which once made every store useless).
    void storeKeysAreTheSameInEveryProcess()
    {
        QCOMPARE(ImageResolutionStore::pathKey(u"/textures/rock/rock_albedo_4k.png"),
                 Q_UINT64_C(0x45db7e737ddfbe89));
        QCOMPARE(ImageResolutionStore::pathKey(u"/a"), Q_UINT64_C(0xc413e92db5a55c55));
        QCOMPARE(ImageResolutionStore::identityKey(0x803, 1234567, 16777216, 1700000000, 123456789, 1700000001,
                                                   987654321, 0100644),
                 Q_UINT64_C(0xc1bddcac0ab470b1));

        // Near paths and identities differing in one field each: all apart.
        const QStringList paths{QStringLiteral("/textures/rock/rock_albedo_4k.png"),
                                QStringLiteral("/textures/rock/rock_albedo_4k.pnh"),
                                QStringLiteral("/textures/rock/rock_albedo_4k.png/"),
                                QStringLiteral("/textures/rock/rock_albedo_4k.pn"),
                                QStringLiteral("/textures/rock/rock_albedo_4k.png\u00e9"), QString()};
        QSet<quint64> keys;
        for (const QString &path : paths)
            keys.insert(ImageResolutionStore::pathKey(path));
        const quint64 base[8] = {0x803, 1234567, 16777216, 1700000000, 123456789, 1700000001, 987654321, 0100644};
        for (int field = -1; field < 8; ++field) {
            quint64 f[8];
            std::copy(std::begin(base), std::end(base), f);
            if (field >= 0)
                f[field] += 1;
            keys.insert(ImageResolutionStore::identityKey(f[0], f[1], qint64(f[2]), qint64(f[3]), qint64(f[4]),
                                                          qint64(f[5]), qint64(f[6]), quint32(f[7])));
        }
        QCOMPARE(keys.size(), paths.size() + 9);
    }

    // A later run starts from the saved answers: the same labels, no header
    // read, until a file changes; then that file alone is read again.
    void storedAnswersServeTheNextRun()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const Library library = makeLibrary(root.filePath(QString()), 1400);
        QVERIFY(!library.paths.isEmpty());
        const QString store = root.filePath(QStringLiteral("cache/headers.bin"));

        {
            ImageResolutionCache first;
            first.setStorePath(store);
            QCOMPARE(first.labelsFor(library.paths), library.expected);
            QCOMPARE(first.headerReads(), library.headers);
            QVERIFY(first.saveStore());
        }
        QVERIFY(QFile::exists(store));
        {
            ImageResolutionCache second;
            second.setStorePath(store);
            QCOMPARE(second.labelsFor(library.paths), library.expected);
            QCOMPARE(second.headerReads(), quint64(0));
        }

        // Changed after the save: a bigger image, and an image where no
        // image was.
        QList<QStringList> expected = library.expected;
        QVERIFY(writeImage(library.paths.at(0), QSize(8192, 3)));
        expected[0] = QStringList{QStringLiteral("8k")};
        QVERIFY(writeImage(library.paths.at(5), QSize(2048, 3)));
        expected[5] = QStringList{QStringLiteral("2k")};
        {
            ImageResolutionCache third;
            third.setStorePath(store);
            QCOMPARE(third.labelsFor(library.paths), expected);
            QCOMPARE(third.headerReads(), quint64(2));
            QVERIFY(third.saveStore());
        }
        ImageResolutionCache fourth;
        fourth.setStorePath(store);
        QCOMPARE(fourth.labelsFor(library.paths), expected);
        QCOMPARE(fourth.headerReads(), quint64(0));
    }

    // Several listings at once on a fresh cache: the store is read once and
    // serves them all.
    void storeIsReadOnceUnderConcurrentListings()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const Library library = makeLibrary(root.filePath(QString()), 700);
        QVERIFY(!library.paths.isEmpty());
        const QString store = root.filePath(QStringLiteral("headers.bin"));
        QVERIFY(saveFirstRun(store, library.paths));
        ImageResolutionCache cache;
        cache.setStorePath(store);
        std::vector<QList<QStringList>> results(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] { results[size_t(t)] = cache.labelsFor(library.paths); });
        for (std::thread &thread : threads)
            thread.join();
        for (const QList<QStringList> &labels : results)
            QCOMPARE(labels, library.expected);
        QCOMPARE(cache.headerReads(), quint64(0));
    }

    // A store that is not a whole file of this version gives nothing: every
    // header is read as if there were none, the labels stay right, and the
    // next save leaves a good store behind.
    void unusableStoreIsIgnored_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("absent") << "remove";
        QTest::newRow("empty") << "empty";
        QTest::newRow("header cut short") << "cut:20";
        QTest::newRow("last record cut short") << "cut:-1";
        QTest::newRow("a byte too many") << "append";
        QTest::newRow("other magic") << "flip:0";
        QTest::newRow("other version") << "flip:8";
        QTest::newRow("other record size") << "flip:12";
        QTest::newRow("count beyond the file") << "flip:16";
        QTest::newRow("count beyond the cap") << "count";
        QTest::newRow("checksum") << "flip:24";
        QTest::newRow("a label") << "flip:label";
        QTest::newRow("a path key") << "flip:32";
        QTest::newRow("an identity") << "flip:40";
        QTest::newRow("noise") << "noise";
    }

    void unusableStoreIsIgnored()
    {
        QFETCH(QString, damage);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const Library library = makeLibrary(root.filePath(QString()), 30);
        QVERIFY(!library.paths.isEmpty());
        const QString store = root.filePath(QStringLiteral("headers.bin"));
        QVERIFY(saveFirstRun(store, library.paths));
        QByteArray content = readContent(store);
        QCOMPARE(content.size(),
                 ImageResolutionStore::HeaderSize + qsizetype(library.headers) * ImageResolutionStore::RecordSize);

        if (damage == QLatin1String("remove")) {
            QVERIFY(QFile::remove(store));
        } else {
            if (damage == QLatin1String("empty")) {
                content.clear();
            } else if (damage.startsWith(QLatin1String("cut:"))) {
                const int at = damage.mid(4).toInt();
                content.truncate(at >= 0 ? at : content.size() + at);
            } else if (damage == QLatin1String("append")) {
                content.append('\0');
            } else if (damage == QLatin1String("count")) {
                // A count past the cap, with a file long enough for it.
                const quint64 count = quint64(ImageResolutionStore::MaximumRecords) + 1;
                for (int i = 0; i < 8; ++i)
                    content[16 + i] = char((count >> (8 * i)) & 0xff);
                content.resize(ImageResolutionStore::HeaderSize + qsizetype(count) * ImageResolutionStore::RecordSize);
            } else if (damage == QLatin1String("noise")) {
                for (qsizetype i = 0; i < content.size(); ++i)
                    content[i] = char((i * 131 + 7) & 0xff);
            } else if (damage == QLatin1String("flip:label")) {
                // Every label of the file, each to another valid one.
                for (qsizetype at = ImageResolutionStore::HeaderSize + 16; at < content.size();
                     at += ImageResolutionStore::RecordSize)
                    content[at] = char((content.at(at) + 1) % 6);
            } else {
                const int at = damage.mid(5).toInt();
                content[at] = char(content.at(at) ^ 0x01);
            }
            QVERIFY(writeContent(store, content));
        }

        ImageResolutionCache second;
        second.setStorePath(store);
        QCOMPARE(second.labelsFor(library.paths), library.expected);
        QCOMPARE(second.headerReads(), library.headers);
        QVERIFY(second.saveStore());

        ImageResolutionCache third;
        third.setStorePath(store);
        QCOMPARE(third.labelsFor(library.paths), library.expected);
        QCOMPARE(third.headerReads(), quint64(0));
    }

    // Without a store nothing is written, and with one a run that read no
    // header writes nothing either.
    void writesOnlyWhatIsAskedFor()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("images"))));
        const Library library = makeLibrary(root.filePath(QStringLiteral("images")), 20);
        QVERIFY(!library.paths.isEmpty());
        const QStringList before = QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        ImageResolutionCache memoryOnly;
        QCOMPARE(memoryOnly.labelsFor(library.paths), library.expected);
        QVERIFY(memoryOnly.saveStore());
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

        const QString store = root.filePath(QStringLiteral("store/headers.bin"));
        ImageResolutionCache nothingRead;
        nothingRead.setStorePath(store);
        QCOMPARE(nothingRead.labelsFor({root.filePath(QStringLiteral("gone_2k.png"))}),
                 QList<QStringList>{QStringList{QStringLiteral("2k")}});
        QVERIFY(nothingRead.saveStore());
        QVERIFY(!QFile::exists(store));
    }

    // A save keeps what this run looked up, not everything ever seen: an
    // image no longer listed is gone from the store after the next save.
    void saveKeepsOnlyWhatTheRunUsed()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const Library kept = makeLibrary(root.filePath(QString()), 14);
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dropped"))));
        const Library dropped = makeLibrary(root.filePath(QStringLiteral("dropped")), 14);
        QVERIFY(!kept.paths.isEmpty() && !dropped.paths.isEmpty());
        const QString added = root.filePath(QStringLiteral("added.png"));
        QVERIFY(writeImage(added, QSize(2048, 1)));
        const QString store = root.filePath(QStringLiteral("headers.bin"));
        QVERIFY(saveFirstRun(store, kept.paths + dropped.paths));
        {
            ImageResolutionCache second;
            second.setStorePath(store);
            second.labelsFor(kept.paths);
            second.labelsFor({added});
            QCOMPARE(second.headerReads(), quint64(1));
            QVERIFY(second.saveStore());
        }
        QCOMPARE(readContent(store).size(),
                 ImageResolutionStore::HeaderSize + qsizetype(kept.headers + 1) * ImageResolutionStore::RecordSize);
        ImageResolutionCache third;
        third.setStorePath(store);
        QCOMPARE(third.labelsFor(dropped.paths), dropped.expected);
        QCOMPARE(third.headerReads(), dropped.headers);
    }

    // A store that cannot be written fails the save and leaves the answers
    // to be saved by a later one.
    void failedSaveIsReported()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const Library library = makeLibrary(root.filePath(QString()), 7);
        QVERIFY(writeBytes(root.filePath(QStringLiteral("blocker")), 1));
        ImageResolutionCache cache;
        cache.setStorePath(root.filePath(QStringLiteral("blocker/headers.bin")));
        QCOMPARE(cache.labelsFor(library.paths), library.expected);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Saving the image header answers failed")));
        QVERIFY(!cache.saveStore());

        const QString store = root.filePath(QStringLiteral("headers.bin"));
        cache.setStorePath(store);
        QVERIFY(cache.saveStore());
        ImageResolutionCache next;
        next.setStorePath(store);
        QCOMPARE(next.labelsFor(library.paths), library.expected);
        QCOMPARE(next.headerReads(), quint64(0));
    }
};

QTEST_GUILESS_MAIN(tst_imageresolutioncache)
#include "tst_imageresolutioncache.moc"
