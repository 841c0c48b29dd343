/*
 * Checks how the image provider turns an id into a picture from the thumbnail cache folder, and
 * when it answers from memory instead. The tests write small WebP files of one colour, request
 * them by name and look at the centre pixel; rewriting a file in another colour then shows whether
 * an answer came from memory or from disk. The cache folder is wiped before each test and each
 * test makes its own provider, so neither files nor remembered pictures carry over.
 */
#include "preview/PreviewThumbnailCache.h"
#include "preview/PreviewThumbnailImageProvider.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <webp/encode.h>

namespace {

// Gives 64 lower-case hex digits and the suffix. The same number gives the same name again, so a
// test can rewrite a file by repeating it.
QString nameFor(int n)
{
    return QString::fromLatin1(
               QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha256).toHex())
        + QStringLiteral(".webp");
}

// Writes a file of one colour and replaces any file of that name. A side other than 256 makes a
// valid WebP of the wrong size for wrongSizeIsAMiss.
bool writeThumbnail(const QString &name, QColor colour, int side = 256)
{
    // This format lays its bytes out as R, G, B, A on every platform, the order WebPEncodeRGBA
    // reads.
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(colour);
    uint8_t *out = nullptr;
    const size_t size = WebPEncodeRGBA(image.constBits(), side, side, int(image.bytesPerLine()),
                                       85.f, &out);
    // The bytes are copied here, so the encoder's buffer can be released on the next line.
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    WebPFree(out);
    const QString dir = PreviewThumbnailCache::cacheDirectory();
    // Creates only the cache folder itself. For a name such as "a/..." the caller has to make the
    // subfolder first, or the file cannot be opened.
    QDir().mkpath(dir);
    QFile file(QDir(dir).filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The files are lossy, so each channel may be off by up to 11. A null image is no match.
bool isColour(const QImage &image, QColor colour)
{
    if (image.isNull())
        return false;
    const QRgb p = image.pixel(image.width() / 2, image.height() / 2);
    return qAbs(qRed(p) - colour.red()) < 12 && qAbs(qGreen(p) - colour.green()) < 12
        && qAbs(qBlue(p) - colour.blue()) < 12;
}

} // namespace

class PreviewThumbnailImageProviderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void servesCacheFiles();
    void versionsShareOneEntry();
    void refusedIds_data();
    void refusedIds();
    void fragmentIsCut();
    void invalidateReadsTheFileAgain();
    void missingFilesAreNotCached();
    void wrongSizeIsAMiss();
    void leastRecentlyUsedIsEvicted();

private:
    QTemporaryDir m_home;
};

void PreviewThumbnailImageProviderTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    qunsetenv("XDG_CACHE_HOME");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    // init() deletes this folder with all its contents, so it has to lie in the temporary home. If
    // this check fails, QtTest runs none of the tests.
    QVERIFY(PreviewThumbnailCache::cacheDirectory().startsWith(m_home.path()));
}

void PreviewThumbnailImageProviderTest::init()
{
    // Runs before every test function and every data row.
    QDir(PreviewThumbnailCache::cacheDirectory()).removeRecursively();
}

void PreviewThumbnailImageProviderTest::servesCacheFiles()
{
    PreviewThumbnailImageProvider provider;
    QCOMPARE(provider.imageType(), QQmlImageProviderBase::Image);
    QVERIFY(writeThumbnail(nameFor(1), Qt::red));
    // Starts at a value no picture has, so the comparison below proves that the provider wrote it.
    QSize size(-5, -5);
    const QImage image = provider.requestImage(nameFor(1) + QStringLiteral("?v=1"), &size,
                                               QSize(64, 64));
    QCOMPARE(image.size(), QSize(256, 256));
    QCOMPARE(size, QSize(256, 256));
    QVERIFY(isColour(image, Qt::red));
    // A null size pointer is allowed.
    QVERIFY(!provider.requestImage(nameFor(1), nullptr, QSize()).isNull());
}

void PreviewThumbnailImageProviderTest::versionsShareOneEntry()
{
    PreviewThumbnailImageProvider provider;
    QVERIFY(writeThumbnail(nameFor(2), Qt::red));
    QVERIFY(isColour(provider.requestImage(nameFor(2) + QStringLiteral("?v=3"), nullptr, {}),
                     Qt::red));
    // The file changes on disk; the same name under another version is still
    // served from memory.
    QVERIFY(writeThumbnail(nameFor(2), Qt::blue));
    // Red although the file is now blue: the query is no part of the memory key, so a new version
    // alone does not bring a new picture.
    QVERIFY(isColour(provider.requestImage(nameFor(2) + QStringLiteral("?v=4"), nullptr, {}),
                     Qt::red));
}

void PreviewThumbnailImageProviderTest::refusedIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("empty") << QString();
    QTest::newRow("only query") << QStringLiteral("?v=1");
    QTest::newRow("folder part") << QStringLiteral("a/") + nameFor(3);
    QTest::newRow("parent") << QStringLiteral("../") + nameFor(3);
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("absolute") << PreviewThumbnailCache::cacheDirectory() + QLatin1Char('/')
            + nameFor(3);
    // Upper-casing changes the suffix too, so it is put back; only the hex digits are left to
    // cause the refusal.
    QTest::newRow("upper case") << nameFor(3).toUpper().replace(QStringLiteral(".WEBP"),
                                                                QStringLiteral(".webp"));
    QTest::newRow("other suffix") << nameFor(3).replace(QStringLiteral(".webp"),
                                                        QStringLiteral(".png"));
    QTest::newRow("short name") << QStringLiteral("abc.webp");
    QTest::newRow("trailing newline") << nameFor(3) + QLatin1Char('\n');
}

void PreviewThumbnailImageProviderTest::refusedIds()
{
    QFETCH(QString, id);
    PreviewThumbnailImageProvider provider;
    // Files are put where several of the refused ids would lead, so a null answer there comes from
    // the id check and not from a missing file.
    QVERIFY(writeThumbnail(nameFor(3), Qt::red));
    QDir(PreviewThumbnailCache::cacheDirectory()).mkpath(QStringLiteral("a"));
    QVERIFY(writeThumbnail(QStringLiteral("a/") + nameFor(3), Qt::red));
    QVERIFY(writeThumbnail(QStringLiteral("abc.webp"), Qt::red));
    // A file whose name ends in a newline exists too: only the name check keeps it out.
    QVERIFY(writeThumbnail(nameFor(3) + QLatin1Char('\n'), Qt::red));
    QSize size(7, 7);
    QVERIFY(provider.requestImage(id, &size, {}).isNull());
    // A refused id leaves the caller's size untouched, unlike a well-formed name without a file,
    // which sets it to 0 by 0 in missingFilesAreNotCached.
    QCOMPARE(size, QSize(7, 7));
    provider.invalidate(id); // does nothing, must not crash
}

void PreviewThumbnailImageProviderTest::fragmentIsCut()
{
    PreviewThumbnailImageProvider provider;
    QVERIFY(writeThumbnail(nameFor(4), Qt::green));
    QVERIFY(isColour(provider.requestImage(nameFor(4) + QStringLiteral("#x"), nullptr, {}),
                     Qt::green));
    QVERIFY(isColour(provider.requestImage(nameFor(4) + QStringLiteral("?v=2#x"), nullptr, {}),
                     Qt::green));
}

void PreviewThumbnailImageProviderTest::invalidateReadsTheFileAgain()
{
    PreviewThumbnailImageProvider provider;
    QVERIFY(writeThumbnail(nameFor(5), Qt::red));
    QVERIFY(isColour(provider.requestImage(nameFor(5) + QStringLiteral("?v=1"), nullptr, {}),
                     Qt::red));
    QVERIFY(writeThumbnail(nameFor(5), Qt::blue));
    // The version passed here differs from the one requested next; the name alone decides which
    // entry is dropped.
    provider.invalidate(nameFor(5) + QStringLiteral("?v=1"));
    QVERIFY(isColour(provider.requestImage(nameFor(5) + QStringLiteral("?v=2"), nullptr, {}),
                     Qt::blue));
    // Invalidating leaves the file alone.
    QVERIFY(QFile::exists(QDir(PreviewThumbnailCache::cacheDirectory()).filePath(nameFor(5))));
}

void PreviewThumbnailImageProviderTest::missingFilesAreNotCached()
{
    PreviewThumbnailImageProvider provider;
    QSize size;
    QVERIFY(provider.requestImage(nameFor(6), &size, {}).isNull());
    QCOMPARE(size, QSize(0, 0));
    QVERIFY(provider.requestImage(nameFor(6), &size, {}).isNull());
    QVERIFY(writeThumbnail(nameFor(6), Qt::red));
    // Had either miss been remembered, the new file would stay unseen without a call to
    // invalidate().
    QVERIFY(isColour(provider.requestImage(nameFor(6), &size, {}), Qt::red));
}

void PreviewThumbnailImageProviderTest::wrongSizeIsAMiss()
{
    PreviewThumbnailImageProvider provider;
    QVERIFY(writeThumbnail(nameFor(7), Qt::red, 128));
    QVERIFY(provider.requestImage(nameFor(7), nullptr, {}).isNull());
    // The wrong-sized file is not remembered either: the corrected one is served at once by the
    // same provider.
    QVERIFY(writeThumbnail(nameFor(7), Qt::red));
    QVERIFY(!provider.requestImage(nameFor(7), nullptr, {}).isNull());
}

void PreviewThumbnailImageProviderTest::leastRecentlyUsedIsEvicted()
{
    PreviewThumbnailImageProvider provider;
    // Writes 257 files, 100 to 356. The next loop reads the first 256 of them, which just fills
    // the memory.
    for (int i = 100; i < 357; ++i)
        QVERIFY(writeThumbnail(nameFor(i), Qt::red));
    for (int i = 100; i < 356; ++i)
        QVERIFY(!provider.requestImage(nameFor(i), nullptr, {}).isNull());
    // Refresh the first one so the second is now the least recently used.
    QVERIFY(!provider.requestImage(nameFor(100), nullptr, {}).isNull());
    // One entry too many, so 101 has to go, as 100 was read again just before.
    QVERIFY(!provider.requestImage(nameFor(356), nullptr, {}).isNull()); // the 257th

    // From here on red means served from memory and blue means read from disk. The order of the
    // reads below matters, because each miss evicts another entry.
    for (int i : {100, 101, 102}) {
        QVERIFY(writeThumbnail(nameFor(i), Qt::blue));
    }
    QVERIFY(isColour(provider.requestImage(nameFor(100), nullptr, {}), Qt::red));  // kept
    QVERIFY(isColour(provider.requestImage(nameFor(101), nullptr, {}), Qt::blue)); // evicted
    // Reading 101 again evicted 102, the least recently used one now.
    QVERIFY(isColour(provider.requestImage(nameFor(102), nullptr, {}), Qt::blue));
}

QTEST_MAIN(PreviewThumbnailImageProviderTest)
#include "tst_previewthumbnailimageprovider.moc"
