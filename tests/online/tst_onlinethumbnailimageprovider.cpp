/*
 * Checks that the thumbnail provider turns an id into the picture cached under it, and gives a
 * null image for ids and bytes it has to refuse. The tests plant files by hand in the cache folder
 * of a temporary home, then ask a provider for them by id. The home is redirected once, before any
 * test, and the cache folder is deleted ahead of each test and data row, so no row reads another's
 * file there. The last test reads one file from four threads while it is being replaced.
 */
#include "online/OnlineNetworkService.h"
#include "online/OnlineThumbnailImage.h"
#include "online/OnlineThumbnailImageProvider.h"

#include "TestPictures.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

class TestOnlineThumbnailImageProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void refusedIdsReadNoFile_data();
    void refusedIdsReadNoFile();
    void cachedFiles_data();
    void cachedFiles();
    void webpFallbackDecodesAlone();
    void headerSizeIsReadBeforeDecoding();
    void loaderThreadsWhileAFileIsCommitted();

private:
    // A failed check returns from this helper only: the test is marked as failed, but the calling
    // function carries on.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    static QString cachePath(const QString &name)
    {
        return QDir(OnlineNetworkService::thumbnailCacheDirectory()).filePath(name);
    }

    QTemporaryDir home;
};

void TestOnlineThumbnailImageProvider::initTestCase()
{
    QVERIFY(home.isValid());
    // The environment has to change before anything asks for the cache folder. XDG_CACHE_HOME
    // would take the place of a folder under HOME, so it is cleared.
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CACHE_HOME");
    QStandardPaths::setTestModeEnabled(true);
    // init() deletes this folder with everything in it. Were it outside the temporary home, a real
    // cache would be lost, so the run stops here instead.
    QVERIFY(OnlineNetworkService::thumbnailCacheDirectory().startsWith(home.path()));
}

void TestOnlineThumbnailImageProvider::init()
{
    QDir(OnlineNetworkService::thumbnailCacheDirectory()).removeRecursively();
}

// Every row also plants a real file where the id would lead, so a null image cannot be explained
// by a missing file.
void TestOnlineThumbnailImageProvider::refusedIdsReadNoFile_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("planted"); // a file the id would name, relative to the cache folder
    QTest::newRow("empty") << "" << ".img";
    QTest::newRow("slash") << "a/b" << "a/b.img";
    QTest::newRow("backslash") << "a\\b" << "a\\b.img";
    QTest::newRow("two dots inside a name") << "a..b" << "a..b.img";
    QTest::newRow("parent folder") << "../outside" << "../outside.img";
}

void TestOnlineThumbnailImageProvider::refusedIdsReadNoFile()
{
    QFETCH(QString, id);
    QFETCH(QString, planted);
    writeFile(cachePath(planted), TestPictures::encoded("PNG"));

    OnlineThumbnailImageProvider provider;
    // An odd starting value that no picture has: finding it unchanged afterwards proves that a
    // refusal does not write to the size.
    QSize size(-7, -7);
    QVERIFY(provider.requestImage(id, &size, QSize()).isNull());
    QCOMPARE(size, QSize(-7, -7));
    QVERIFY(OnlineThumbnailImageProvider::filePathForId(id).isEmpty());
}

void TestOnlineThumbnailImageProvider::cachedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected"); // invalid: a null image

    const QSize stored(8, 6);
    QTest::newRow("png") << TestPictures::encoded("PNG", stored) << QSize() << stored;
    QTest::newRow("jpeg") << TestPictures::encoded("JPEG", stored) << QSize() << stored;
    QTest::newRow("webp") << TestPictures::webp(stored) << QSize() << stored;
    QTest::newRow("requested size ignored") << TestPictures::encoded("PNG", stored) << QSize(2, 2)
                                            << stored;
    // One pixel high, so the row reaches the bound on a side without a large picture. Its
    // counterpart below is one pixel wider and is refused.
    QTest::newRow("largest side accepted")
        << TestPictures::encoded("PNG", QSize(OnlineThumbnailImage::maxSide, 1)) << QSize()
        << QSize(OnlineThumbnailImage::maxSide, 1);
    QTest::newRow("garbage") << QByteArray("this is not a picture at all, just words") << QSize()
                             << QSize();
    QTest::newRow("empty file") << QByteArray() << QSize() << QSize();
    // 20000 x 20000 is 400 million pixels, about 1.6 GB at four bytes each, announced by a fixture
    // of a few bytes.
    QTest::newRow("png header announcing 20000 x 20000")
        << TestPictures::pngHeader(20000, 20000) << QSize() << QSize();
    QTest::newRow("webp header announcing 20000 x 20000")
        << TestPictures::webpHeader(20000, 20000) << QSize() << QSize();
    QTest::newRow("one side past the bound")
        << TestPictures::encoded("PNG", QSize(OnlineThumbnailImage::maxSide + 1, 1)) << QSize()
        << QSize();
}

void TestOnlineThumbnailImageProvider::cachedFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    const QString id = OnlineNetworkService::thumbnailId(QString::fromLatin1(QTest::currentDataTag()));
    writeFile(cachePath(id + QStringLiteral(".img")), bytes);

    OnlineThumbnailImageProvider provider;
    QSize size(-7, -7);
    const QImage image = provider.requestImage(id, &size, requested);
    // A default QSize is -1 x -1 and so not valid, which the rows use to mean that no image may
    // come back.
    if (!expected.isValid()) {
        QVERIFY(image.isNull());
        QCOMPARE(size, QSize(-7, -7));
        return;
    }
    QCOMPARE(image.size(), expected);
    QCOMPARE(size, expected);
    // The size pointer may be null, and a second read of the same file gives the same picture.
    QVERIFY(provider.requestImage(id, nullptr, requested).size() == expected);
}

void TestOnlineThumbnailImageProvider::webpFallbackDecodesAlone()
{
    const QImage image = OnlineThumbnailImage::decodeWebp(TestPictures::webp(QSize(5, 3), Qt::green));
    QCOMPARE(image.size(), QSize(5, 3));
    QCOMPARE(image.format(), QImage::Format_RGBA8888);
    // Counting from zero, (4, 2) is the last pixel of a 5 x 3 picture, so swapped sides or a wrong
    // row length would show here.
    QCOMPARE(image.pixelColor(4, 2), QColor(Qt::green));

    QVERIFY(OnlineThumbnailImage::decodeWebp(QByteArray()).isNull());
    QVERIFY(OnlineThumbnailImage::decodeWebp("RIFF....WEBPgarbage").isNull());
    // A good PNG is refused too: this function does not fall back to other formats.
    QVERIFY(OnlineThumbnailImage::decodeWebp(TestPictures::encoded("PNG")).isNull());
    QVERIFY(OnlineThumbnailImage::decodeWebp(TestPictures::webpHeader(20000, 20000)).isNull());
    // A header alone: the size reads, the pixels do not.
    QVERIFY(OnlineThumbnailImage::decodeWebp(TestPictures::webpHeader(16, 16)).isNull());
}

void TestOnlineThumbnailImageProvider::headerSizeIsReadBeforeDecoding()
{
    // The oversized fixtures really announce their size: the refusals above
    // come from the bound, not from unreadable headers.
    QCOMPARE(OnlineThumbnailImage::headerSize(TestPictures::pngHeader(20000, 20000)),
             QSize(20000, 20000));
    QCOMPARE(OnlineThumbnailImage::headerSize(TestPictures::webpHeader(20000, 20000)),
             QSize(20000, 20000));
    QVERIFY(!OnlineThumbnailImage::isAcceptable(TestPictures::pngHeader(20000, 20000)));
    // The fixture is only a header, so acceptance is decided without any pixels.
    QVERIFY(OnlineThumbnailImage::isAcceptable(TestPictures::pngHeader(64, 64)));
    QVERIFY(!OnlineThumbnailImage::headerSize("<html>Not found</html>").isValid());
}

void TestOnlineThumbnailImageProvider::loaderThreadsWhileAFileIsCommitted()
{
    const QString id = OnlineNetworkService::thumbnailId(QStringLiteral("busy"));
    const QString path = cachePath(id + QStringLiteral(".img"));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    const QSize stored(40, 30);
    const QByteArray red = TestPictures::encoded("PNG", stored, Qt::red);
    const QByteArray blue = TestPictures::encoded("PNG", stored, Qt::blue);

    OnlineThumbnailImageProvider provider;
    QThreadPool pool;
    // One thread for each reader. Each loops until told to stop, so with fewer threads some would
    // wait in the queue and read nothing.
    pool.setMaxThreadCount(4);
    QAtomicInt stop(0);
    QAtomicInt pictures(0);
    QAtomicInt broken(0);
    QList<QFuture<void>> readers;
    for (int i = 0; i < 4; ++i) {
        readers.append(QtConcurrent::run(&pool, [&] {
            while (!stop.loadAcquire()) {
                QSize size;
                const QImage image = provider.requestImage(id, &size, QSize(1, 1));
                if (image.isNull())
                    continue; // not committed yet
                // The centre of the 40 x 30 picture. Each file has one colour, so anything but red
                // or blue means mixed or damaged data.
                const QColor color = image.pixelColor(20, 15);
                if (image.size() != stored || size != stored
                    || (color != QColor(Qt::red) && color != QColor(Qt::blue)))
                    broken.fetchAndAddRelaxed(1);
                pictures.fetchAndAddRelaxed(1);
            }
        }));
    }
    for (int round = 0; round < 200; ++round) {
        // QSaveFile writes to a temporary file and commit() renames it over the path, so a reader
        // opens either the old picture or the new one. Even rounds write blue, odd rounds red.
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(round % 2 ? red : blue);
        QVERIFY(file.commit());
    }
    // Without a minimum of pictures read, zero broken ones would prove nothing.
    QTRY_VERIFY(pictures.loadRelaxed() > 50);
    // The readers use this function's locals by reference, so they have to be stopped and waited
    // for before it returns.
    stop.storeRelease(1);
    for (QFuture<void> &reader : readers)
        reader.waitForFinished();
    QCOMPARE(broken.loadRelaxed(), 0);
}

QTEST_MAIN(TestOnlineThumbnailImageProvider)
#include "tst_onlinethumbnailimageprovider.moc"
