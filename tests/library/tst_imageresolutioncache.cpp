#include "library/AssetAnalyzer.h"
#include "library/ImageResolutionCache.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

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

} // namespace

class tst_imageresolutioncache : public QObject
{
    Q_OBJECT

private slots:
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
};

QTEST_GUILESS_MAIN(tst_imageresolutioncache)
#include "tst_imageresolutioncache.moc"
