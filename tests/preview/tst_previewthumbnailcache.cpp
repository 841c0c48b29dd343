/*
 * Tests a disk cache of 256x256 WebP thumbnails whose file names are hashes of a key text: source
 * path, size, modification time, settings, binding and dependencies. Tests that need real files
 * write them under m_work, let makeKey turn them into a key, and then check what store and load do
 * once those files or the cached bytes change. The cache directory is shared state: initTestCase
 * has to move it into a temporary home first, because init wipes it before every test. The helpers
 * at the top write files, set file times and build or compare images without going through the
 * cache.
 */
#include "preview/PreviewThumbnailCache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <webp/encode.h>

#include <unistd.h>

namespace {

// Opening with WriteOnly truncates, so a second call on the same path replaces the old content;
// staleKeyMisses relies on this to edit a mesh. Missing parent folders are created first, which
// lets tests name new subfolders freely and lets damagedFilesAreMisses write into a cache
// directory that init has removed. A short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sets the time explicitly, in milliseconds since the epoch, so tests need no sleeping and do not
// depend on the clock resolution of the file system. Call it after writing the content, since a
// later write would move the time again.
bool setModified(const QString &path, qint64 msecs)
{
    QFile file(path);
    // setFileTime needs an open file. ReadWrite keeps the content, whereas WriteOnly alone would
    // truncate it and change the size that goes into the key.
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.setFileTime(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC),
                            QFileDevice::FileModificationTime);
}

QImage solidImage(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    // A new QImage has uninitialised pixels, so the fill is what makes the result predictable.
    image.fill(colour);
    return image;
}

// Calls libwebp directly instead of PreviewThumbnailCache::store, because store scales its input
// to 256x256 and so could not produce the wrongly sized but well-formed files that
// damagedFilesAreMisses_data needs.
QByteArray encodeWebp(const QImage &source)
{
    const QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
    uint8_t *out = nullptr;
    // The row stride is passed separately from the width because QImage may pad its rows. The
    // encoder allocates the output buffer itself and hands over ownership through the last
    // argument.
    const size_t size = WebPEncodeRGBA(rgba.constBits(), rgba.width(), rgba.height(),
                                       int(rgba.bytesPerLine()), 85.f, &out);
    // QByteArray makes its own copy here, so the encoder's buffer can be released on the next
    // line. It has to go back through WebPFree, as libwebp allocated it.
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    WebPFree(out);
    return bytes;
}

// Compares each channel on its own, alpha included, with an inclusive limit. WebP at a lossy
// quality does not return exact colours, so an equality test would fail: with the default of 12, a
// red of 200 accepts 188 to 212.
bool near(QRgb a, QColor b, int tolerance = 12)
{
    return qAbs(qRed(a) - b.red()) <= tolerance && qAbs(qGreen(a) - b.green()) <= tolerance
        && qAbs(qBlue(a) - b.blue()) <= tolerance && qAbs(qAlpha(a) - b.alpha()) <= tolerance;
}

} // namespace

// QtTest runs the private slots in declaration order. A slot ending in _data supplies the rows for
// the slot of the same name, and init runs again before each row. Only the cache directory is
// emptied between tests; m_work is kept, so tests use their own subfolder or file name there to
// stay independent.
class PreviewThumbnailCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void keyText_data();
    void keyText();
    void fileNameIsSha256OfKeyText();
    void keyValidity();
    void makeKeyNormalisesSourceAndDependencies();
    void dependencyOrderDoesNotMatter();
    void embeddedReferenceIsNoFile();
    void noKeyForMissingOrUnreadableSource();
    void storeAndLoadRoundTrip();
    void storeScalesIgnoringAspectRatio();
    void staleKeyMisses();
    void deletedTextureKeepsRecordedIdentity();
    void damagedFilesAreMisses_data();
    void damagedFilesAreMisses();
    void lastStoreWins();
    void concurrentStoresLeaveOneCompleteFile();
    void failedStoreLeavesExistingFile();

private:
    // Asks the cache each time instead of storing the path, so the answer follows the environment
    // that initTestCase sets up.
    QString cacheDir() const { return PreviewThumbnailCache::cacheDirectory(); }

    // Temporary home that holds the cache directory. It must last as long as the test object,
    // since HOME points to it for the whole run.
    QTemporaryDir m_home;
    // Holds the meshes and textures that keys are made from, apart from the cache, so that wiping
    // the cache leaves them alone.
    QTemporaryDir m_work;
};

// Redirects the cache before anything touches it. If a check here fails, QtTest runs none of the
// test functions, so a build without WebP support or a cache outside the temporary home stops
// everything at this point.
void PreviewThumbnailCacheTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    // A set XDG_CACHE_HOME would take precedence over HOME for the cache location and lead out of
    // the temporary folder.
    qunsetenv("XDG_CACHE_HOME");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    QVERIFY(PreviewThumbnailCache::isSupportedFormat());
    QCOMPARE(PreviewThumbnailCache::supportedFormat(), QStringLiteral("webp"));
    // Guards the recursive delete in init: with the cache path under m_home, that delete cannot
    // reach the thumbnails of the user running the tests.
    QVERIFY(cacheDir().startsWith(m_home.path()));
    QVERIFY(cacheDir().endsWith(QStringLiteral("/thumbnails")));
}

// Starts each test and each data row with no cached files. The tests that expect exactly one file
// in the directory depend on this.
void PreviewThumbnailCacheTest::init()
{
    QDir(cacheDir()).removeRecursively();
}

// Pins the key text byte for byte. File names are hashes of this text, so a change to field order,
// separators or the renderer number would make thumbnails already on disk unreachable. Strings
// carry a length prefix, which keeps the text unambiguous even if a path contains a separator or
// newline. There is no newline at the end.
void PreviewThumbnailCacheTest::keyText_data()
{
    QTest::addColumn<PreviewThumbnailCache::Key>("key");
    QTest::addColumn<QByteArray>("text");

    // Binding and dependencies stay at their defaults and still appear, as "binding=0:" and
    // "dependencies=0", so a key without material state has a complete text too.
    PreviewThumbnailCache::Key plain;
    plain.path = QStringLiteral("/m/a.obj");
    plain.size = 10;
    plain.mtime = 5;
    plain.settingsSignature = QStringLiteral("s");
    QTest::newRow("no material state")
        << plain
        << QByteArray("preview-thumbnail\nrenderer=12\nformat=webp\npath=8:/m/a.obj\nsize=10\n"
                      "mtime=5\nsettings=1:s\nbinding=0:\ndependencies=0");

    // The length prefix counts UTF-8 bytes, not characters: "/m/Stuhl ä.fbx" has 14 characters,
    // but ä takes two bytes, giving 15. The dependencies appear in the order given, wood_color
    // before gone, so serialized() does not sort; makeKey does that. An unknown size or time is
    // written as -1.
    PreviewThumbnailCache::Key textured = plain;
    textured.path = QStringLiteral("/m/Stuhl ä.fbx");
    textured.binding = QStringLiteral("abc");
    textured.dependencies = {
        {QStringLiteral("/m/wood_color.png"), 2048, 1700000000000, QStringLiteral("sig1")},
        {QStringLiteral("/m/gone.png"), -1, -1, QString()},
    };
    QTest::newRow("dependencies and utf-8")
        << textured
        << QByteArray("preview-thumbnail\nrenderer=12\nformat=webp\npath=15:/m/Stuhl \xc3\xa4.fbx\n"
                      "size=10\nmtime=5\nsettings=1:s\nbinding=3:abc\ndependencies=2\n"
                      "path=17:/m/wood_color.png;size=2048;mtime=1700000000000;signature=4:sig1\n"
                      "path=11:/m/gone.png;size=-1;mtime=-1;signature=0:");
}

void PreviewThumbnailCacheTest::keyText()
{
    QFETCH(PreviewThumbnailCache::Key, key);
    QFETCH(QByteArray, text);
    QCOMPARE(key.serialized(), text);
}

void PreviewThumbnailCacheTest::fileNameIsSha256OfKeyText()
{
    PreviewThumbnailCache::Key key;
    key.path = QStringLiteral("/m/a.obj");
    key.size = 10;
    key.mtime = 5;
    key.settingsSignature = QStringLiteral("s");
    // The expected digest is a literal, not computed from serialized(), so the test also fails
    // when the text and the name change together. The key has the same fields as the first row of
    // keyText_data.
    const QString expected =
        QStringLiteral("04bc9e6565797433594267d9471c53aa455825a5868113cbc34d7f728600ccfc.webp");
    QCOMPARE(PreviewThumbnailCache::fileNameForKey(key), expected);
    QCOMPARE(PreviewThumbnailCache::pathForKey(key), cacheDir() + QLatin1Char('/') + expected);
}

// A size or time of zero is valid, so an empty file or one dated at the epoch can still have a
// thumbnail; -1 is the value that means unknown. pathForKey answers an invalid key with an empty
// string.
void PreviewThumbnailCacheTest::keyValidity()
{
    PreviewThumbnailCache::Key key;
    key.path = QStringLiteral("/m/a.obj");
    key.size = 0;
    key.mtime = 0;
    QVERIFY(key.isValid());

    PreviewThumbnailCache::Key old = key;
    old.rendererVersion = 11;
    QVERIFY(!old.isValid());
    QVERIFY(PreviewThumbnailCache::pathForKey(old).isEmpty());
    // Newer versions are refused as well as older ones: the version has to match exactly.
    old.rendererVersion = 13;
    QVERIFY(!old.isValid());

    PreviewThumbnailCache::Key noPath = key;
    noPath.path.clear();
    QVERIFY(!noPath.isValid());
    PreviewThumbnailCache::Key noTime = key;
    noTime.mtime = -1;
    QVERIFY(!noTime.isValid());
    QVERIFY(PreviewThumbnailCache::pathForKey(noTime).isEmpty());
}

void PreviewThumbnailCacheTest::makeKeyNormalisesSourceAndDependencies()
{
    const QString mesh = m_work.filePath(QStringLiteral("norm/a.obj"));
    const QString texture = m_work.filePath(QStringLiteral("norm/t.png"));
    QVERIFY(writeFile(mesh, QByteArray(10, 'x')));
    QVERIFY(writeFile(texture, QByteArray(7, 'y')));
    QVERIFY(setModified(mesh, 5000));
    QVERIFY(setModified(texture, 9000));

    PreviewThumbnailCache::MaterialState state;
    state.binding = QStringLiteral("b");
    // Covers three cases. An existing file has its path cleaned and its size and time read from
    // disk, so -1 and -1 become 7 and 9000. A missing file keeps the values passed in, 3 and 4. An
    // empty path is not looked up at all.
    state.dependencies = {
        {m_work.filePath(QStringLiteral("norm/./../norm//t.png")), -1, -1, QStringLiteral("m")},
        {m_work.filePath(QStringLiteral("norm/missing.png")), 3, 4, QStringLiteral("m")},
        {QString(), 1, 2, QStringLiteral("e")},
    };
    const auto key = PreviewThumbnailCache::makeKey(
        m_work.path() + QStringLiteral("/norm/.//a.obj"), QStringLiteral("sig"), state);
    QVERIFY(key);
    QCOMPARE(key->path, QFileInfo(mesh).absoluteFilePath());
    QCOMPARE(key->size, 10);
    QCOMPARE(key->mtime, 5000);
    QCOMPARE(key->settingsSignature, QStringLiteral("sig"));
    QCOMPARE(key->binding, QStringLiteral("b"));
    QCOMPARE(key->rendererVersion, 12);
    QCOMPARE(key->dependencies.size(), 3);
    // The empty path sorts first and is left as it came.
    QCOMPARE(key->dependencies[0], (PreviewThumbnailCache::Dependency{QString(), 1, 2,
                                                                      QStringLiteral("e")}));
    // Sorting by path puts missing.png before t.png, the reverse of the order in which they were
    // passed.
    QCOMPARE(key->dependencies[1],
             (PreviewThumbnailCache::Dependency{m_work.filePath(QStringLiteral("norm/missing.png")),
                                                3, 4, QStringLiteral("m")}));
    QCOMPARE(key->dependencies[2],
             (PreviewThumbnailCache::Dependency{texture, 7, 9000, QStringLiteral("m")}));
}

// Materials may list the same textures in any order, and that must not lead to different cache
// files. makeKey sorts by path and, for equal paths, by signature: both {b, a, a1} and {a1, b, a}
// become a1, a, b.
void PreviewThumbnailCacheTest::dependencyOrderDoesNotMatter()
{
    const QString mesh = m_work.filePath(QStringLiteral("order/a.obj"));
    QVERIFY(writeFile(mesh, "mesh"));
    QVERIFY(writeFile(m_work.filePath(QStringLiteral("order/a.png")), "a"));
    QVERIFY(writeFile(m_work.filePath(QStringLiteral("order/b.png")), "b"));
    const PreviewThumbnailCache::Dependency a{m_work.filePath(QStringLiteral("order/a.png")), -1,
                                              -1, QStringLiteral("2")};
    const PreviewThumbnailCache::Dependency a1{m_work.filePath(QStringLiteral("order/a.png")), -1,
                                               -1, QStringLiteral("1")};
    const PreviewThumbnailCache::Dependency b{m_work.filePath(QStringLiteral("order/b.png")), -1,
                                              -1, QStringLiteral("1")};
    const auto first =
        PreviewThumbnailCache::makeKey(mesh, QStringLiteral("s"), {QStringLiteral("x"), {b, a, a1}});
    const auto second =
        PreviewThumbnailCache::makeKey(mesh, QStringLiteral("s"), {QStringLiteral("x"), {a1, b, a}});
    QVERIFY(first && second);
    QCOMPARE(first->serialized(), second->serialized());
    QCOMPARE(PreviewThumbnailCache::pathForKey(*first), PreviewThumbnailCache::pathForKey(*second));
    QCOMPARE(first->dependencies[0].signature, QStringLiteral("1"));
    QCOMPARE(first->dependencies[1].signature, QStringLiteral("2"));
    QVERIFY(first->dependencies[2].path.endsWith(QStringLiteral("b.png")));

    // A packed file bound to three slots stays three entries.
    const auto packed = PreviewThumbnailCache::makeKey(mesh, QStringLiteral("s"),
                                                       {QStringLiteral("x"), {a, a, a}});
    // Equal entries are not merged, so the number of bound slots remains part of the key.
    QVERIFY(packed);
    QCOMPARE(packed->dependencies.size(), 3);
}

// A reference such as "*0" names a texture inside the model, not a file. It must pass through
// makeKey unchanged and must not be resolved against the working folder.
void PreviewThumbnailCacheTest::embeddedReferenceIsNoFile()
{
    const QString mesh = m_work.filePath(QStringLiteral("embedded/a.glb"));
    QVERIFY(writeFile(mesh, "mesh"));
    const PreviewThumbnailCache::MaterialState state{
        QStringLiteral("x"), {{QStringLiteral("*0"), -1, -1, QStringLiteral("m")}}};
    // Two working folders, one of which holds a file that happens to be named "*0".
    QVERIFY(writeFile(m_work.filePath(QStringLiteral("cwd-a/*0")), "decoy"));
    QVERIFY(QDir().mkpath(m_work.filePath(QStringLiteral("cwd-b"))));
    const QString previous = QDir::currentPath();
    // If "*0" were looked up as a relative path, the key made here would pick up the five-byte
    // decoy while the one made in cwd-b would find nothing, and the two texts would differ.
    QVERIFY(QDir::setCurrent(m_work.filePath(QStringLiteral("cwd-a"))));
    const auto fromA = PreviewThumbnailCache::makeKey(mesh, QStringLiteral("s"), state);
    QVERIFY(QDir::setCurrent(m_work.filePath(QStringLiteral("cwd-b"))));
    const auto fromB = PreviewThumbnailCache::makeKey(mesh, QStringLiteral("s"), state);
    // The working folder belongs to the whole process, so it is put back before the results are
    // checked; a failed check returns at once.
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(fromA && fromB);
    QCOMPARE(fromA->dependencies.value(0),
             (PreviewThumbnailCache::Dependency{QStringLiteral("*0"), -1, -1, QStringLiteral("m")}));
    QCOMPARE(fromA->serialized(), fromB->serialized());
}

void PreviewThumbnailCacheTest::noKeyForMissingOrUnreadableSource()
{
    QVERIFY(!PreviewThumbnailCache::makeKey(m_work.filePath(QStringLiteral("nothing.obj")),
                                            QStringLiteral("s")));
    // An existing folder is no valid source either; makeKey wants a file.
    QVERIFY(!PreviewThumbnailCache::makeKey(m_work.path(), QStringLiteral("s")));
    QVERIFY(!PreviewThumbnailCache::makeKey(QString(), QStringLiteral("s")));

    const QString locked = m_work.filePath(QStringLiteral("locked.obj"));
    QVERIFY(writeFile(locked, "mesh"));
    // Without a key, each entry point has its own way to report failure: an empty path, a null
    // image, or false from store.
    const auto expectNoKey = [&locked] {
        QVERIFY(!PreviewThumbnailCache::makeKey(locked, QStringLiteral("s")));
        QVERIFY(PreviewThumbnailCache::pathFor(locked, QStringLiteral("s")).isEmpty());
        QVERIFY(PreviewThumbnailCache::load(locked, QStringLiteral("s")).isNull());
        QVERIFY(!PreviewThumbnailCache::store(locked, QStringLiteral("s"),
                                              solidImage(4, 4, Qt::red)));
    };

    // Root reads every file whatever its permissions, so the readability check
    // itself is replaced to make this one unreadable.
    {
        PreviewThumbnailCache::setReadableCheck([](const QFileInfo &source) {
            return source.fileName() != QLatin1String("locked.obj");
        });
        // The check is shared by the whole cache, so it is reset on leaving the block, including
        // through the early return below. Otherwise it would stay active for later tests.
        const auto restore = qScopeGuard([] { PreviewThumbnailCache::setReadableCheck(nullptr); });
        expectNoKey();
        // A failing QVERIFY inside the lambda returns from the lambda only, so the test has to ask
        // for the failure itself and stop.
        if (QTest::currentTestFailed())
            return;
    }
    // With the default check back, the same file gets a key, which shows that the replaced check
    // alone caused the refusals above.
    QVERIFY(PreviewThumbnailCache::makeKey(locked, QStringLiteral("s")));

    // Without root, real permissions reach the default check too.
    if (::geteuid() != 0) {
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        expectNoKey();
    }
}

void PreviewThumbnailCacheTest::storeAndLoadRoundTrip()
{
    const QString mesh = m_work.filePath(QStringLiteral("round/a.obj"));
    QVERIFY(writeFile(mesh, "mesh"));
    const QColor colour(200, 40, 90, 255);
    QVERIFY(PreviewThumbnailCache::store(mesh, QStringLiteral("s"), solidImage(256, 256, colour)));

    const QString path = PreviewThumbnailCache::pathFor(mesh, QStringLiteral("s"));
    QVERIFY(QFileInfo(path).isFile());
    // 64 hexadecimal digits of SHA-256 plus the five characters of ".webp" make 69.
    QCOMPARE(QFileInfo(path).fileName().size(), 69);

    const QImage loaded = PreviewThumbnailCache::load(mesh, QStringLiteral("s"));
    QCOMPARE(loaded.size(), QSize(256, 256));
    QCOMPARE(loaded.format(), QImage::Format_RGBA8888);
    QVERIFY(near(loaded.pixel(128, 128), colour));
    QCOMPARE(PreviewThumbnailCache::loadFile(path).size(), QSize(256, 256));

    // Another settings signature names another file and misses.
    QVERIFY(PreviewThumbnailCache::load(mesh, QStringLiteral("t")).isNull());
    QVERIFY(!PreviewThumbnailCache::store(mesh, QStringLiteral("t"), QImage()));
}

void PreviewThumbnailCacheTest::storeScalesIgnoringAspectRatio()
{
    const QString mesh = m_work.filePath(QStringLiteral("scale/a.obj"));
    QVERIFY(writeFile(mesh, "mesh"));
    // Left half green, right half blue: kept left and right after a squash.
    QImage wide(512, 300, QImage::Format_ARGB32);
    wide.fill(Qt::blue);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 256; ++x)
            wide.setPixel(x, y, qRgb(0, 255, 0));
    // The 512x300 image is squashed to 256x256 instead of being fitted with borders. Column 32 of
    // the result comes from about column 64 of the source, which is green, and column 224 from
    // about 448, which is blue.
    QVERIFY(PreviewThumbnailCache::store(mesh, QStringLiteral("s"), wide));
    const QImage loaded = PreviewThumbnailCache::loadFile(PreviewThumbnailCache::pathFor(mesh, QStringLiteral("s")));
    QCOMPARE(loaded.size(), QSize(256, 256));
    QVERIFY(near(loaded.pixel(32, 128), QColor(0, 255, 0)));
    QVERIFY(near(loaded.pixel(224, 128), QColor(0, 0, 255)));
    // Fitting with the aspect ratio kept would give 256x150 with borders of 53 rows above and
    // below, so row 5 would lie in a border and not be green.
    QVERIFY(near(loaded.pixel(32, 5), QColor(0, 255, 0)));
}

// load and store compare the key with the files as they are now, so a key made earlier stops
// working once its mesh or a texture changes. This keeps a slow render from being stored under a
// state that no longer exists.
void PreviewThumbnailCacheTest::staleKeyMisses()
{
    const QString mesh = m_work.filePath(QStringLiteral("stale/a.obj"));
    const QString texture = m_work.filePath(QStringLiteral("stale/t.png"));
    QVERIFY(writeFile(mesh, "mesh"));
    QVERIFY(writeFile(texture, "texture"));
    QVERIFY(setModified(texture, 1000000));
    const PreviewThumbnailCache::MaterialState state{QStringLiteral("binding"),
                                                      {{texture, -1, -1, QStringLiteral("m")}}};
    const auto key = PreviewThumbnailCache::makeKey(mesh, QStringLiteral("s"), state);
    QVERIFY(key);
    QVERIFY(PreviewThumbnailCache::store(*key, solidImage(256, 256, Qt::red)));
    QVERIFY(!PreviewThumbnailCache::load(*key).isNull());

    // The texture is touched: the old key is stale and a fresh key names another file.
    QVERIFY(setModified(texture, 2000000));
    // Nothing in the test has deleted the stored thumbnail; the miss comes from the texture's
    // time, now 2000000 instead of the recorded 1000000.
    QVERIFY(PreviewThumbnailCache::load(*key).isNull());
    QVERIFY(!PreviewThumbnailCache::store(*key, solidImage(256, 256, Qt::red)));
    const auto fresh = PreviewThumbnailCache::makeKey(mesh, QStringLiteral("s"), state);
    QVERIFY(fresh);
    QVERIFY(fresh->serialized() != key->serialized());
    QVERIFY(PreviewThumbnailCache::pathForKey(*fresh) != PreviewThumbnailCache::pathForKey(*key));
    QVERIFY(PreviewThumbnailCache::load(*fresh).isNull());

    // The mesh itself changes size: the key made before misses too.
    QVERIFY(PreviewThumbnailCache::store(*fresh, solidImage(256, 256, Qt::red)));
    QVERIFY(!PreviewThumbnailCache::load(*fresh).isNull());
    // The mesh grows from 4 to 12 bytes, so the change shows in the size even if both writes fall
    // into the same clock tick.
    QVERIFY(writeFile(mesh, "mesh, edited"));
    QVERIFY(PreviewThumbnailCache::load(*fresh).isNull());

    // A key of an earlier renderer version is never found.
    PreviewThumbnailCache::Key old = *PreviewThumbnailCache::makeKey(mesh, QStringLiteral("s"), state);
    // Storing with the current version first proves the key is good, so the two refusals below
    // come from the version alone.
    QVERIFY(PreviewThumbnailCache::store(old, solidImage(256, 256, Qt::red)));
    old.rendererVersion = 11;
    QVERIFY(PreviewThumbnailCache::load(old).isNull());
    QVERIFY(!PreviewThumbnailCache::store(old, solidImage(256, 256, Qt::red)));
}

// A dependency that has vanished does not make an existing key stale: load still finds the
// thumbnail through the recorded size and time. A key made after the deletion has nothing to read,
// keeps the -1 passed in, and therefore names a different file.
void PreviewThumbnailCacheTest::deletedTextureKeepsRecordedIdentity()
{
    const QString mesh = m_work.filePath(QStringLiteral("deleted/a.obj"));
    const QString texture = m_work.filePath(QStringLiteral("deleted/t.png"));
    QVERIFY(writeFile(mesh, "mesh"));
    QVERIFY(writeFile(texture, "texture"));
    const PreviewThumbnailCache::MaterialState state{QStringLiteral("binding"),
                                                      {{texture, -1, -1, QStringLiteral("m")}}};
    const auto key = PreviewThumbnailCache::makeKey(mesh, QStringLiteral("s"), state);
    QVERIFY(key);
    QVERIFY(PreviewThumbnailCache::store(*key, solidImage(256, 256, Qt::green)));
    QVERIFY(QFile::remove(texture));

    QVERIFY(!PreviewThumbnailCache::load(*key).isNull());
    const auto afresh = PreviewThumbnailCache::makeKey(mesh, QStringLiteral("s"), state);
    QVERIFY(afresh);
    QCOMPARE(afresh->dependencies.first().size, -1);
    QVERIFY(PreviewThumbnailCache::pathForKey(*afresh) != PreviewThumbnailCache::pathForKey(*key));
}

// Rows with broken bytes test the decoder's error path; the last two rows are intact WebP images
// with the wrong dimensions. Even 256x255 has to be refused, because callers may count on exactly
// 256x256.
void PreviewThumbnailCacheTest::damagedFilesAreMisses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = encodeWebp(solidImage(256, 256, Qt::red));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header only") << good.left(30);
    QTest::newRow("truncated") << good.left(good.size() / 2);
    QByteArray damaged = good;
    // Changes every seventh byte from offset 40 on and leaves the start intact, so the file still
    // looks like WebP from its beginning and the damage lies further in.
    for (qsizetype i = 40; i < damaged.size(); i += 7)
        damaged[i] = char(damaged[i] ^ 0x5a);
    QTest::newRow("damaged") << damaged;
    QTest::newRow("garbage") << QByteArray(4096, '\x7f');
    QTest::newRow("png") << QByteArray::fromHex("89504e470d0a1a0a");
    QTest::newRow("128x128") << encodeWebp(solidImage(128, 128, Qt::red));
    QTest::newRow("256x255") << encodeWebp(solidImage(256, 255, Qt::red));
}

void PreviewThumbnailCacheTest::damagedFilesAreMisses()
{
    QFETCH(QByteArray, bytes);
    const QString mesh = m_work.filePath(QStringLiteral("damaged/a.obj"));
    QVERIFY(writeFile(mesh, "mesh"));
    // The mesh must be written before this call, because pathFor returns an empty path when no key
    // can be made. The bytes then go exactly where load will look for them.
    const QString path = PreviewThumbnailCache::pathFor(mesh, QStringLiteral("s"));
    QVERIFY(writeFile(path, bytes));
    QVERIFY(PreviewThumbnailCache::loadFile(path).isNull());
    QVERIFY(PreviewThumbnailCache::load(mesh, QStringLiteral("s")).isNull());
}

// Two stores with an unchanged mesh share one key and so one file, which the second store
// replaces. The 64x64 inputs are enlarged to 256x256, which is why pixel (100, 100) exists.
void PreviewThumbnailCacheTest::lastStoreWins()
{
    const QString mesh = m_work.filePath(QStringLiteral("last/a.obj"));
    QVERIFY(writeFile(mesh, "mesh"));
    QVERIFY(PreviewThumbnailCache::store(mesh, QStringLiteral("s"), solidImage(64, 64, Qt::red)));
    QVERIFY(PreviewThumbnailCache::store(mesh, QStringLiteral("s"), solidImage(64, 64, Qt::blue)));
    const QImage loaded = PreviewThumbnailCache::load(mesh, QStringLiteral("s"));
    QVERIFY(near(loaded.pixel(100, 100), QColor(Qt::blue)));
    // Hidden files are counted too, so a temporary file left behind by a store would be noticed
    // even if its name began with a dot.
    QCOMPARE(QDir(cacheDir()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void PreviewThumbnailCacheTest::concurrentStoresLeaveOneCompleteFile()
{
    const QString mesh = m_work.filePath(QStringLiteral("concurrent/a.obj"));
    QVERIFY(writeFile(mesh, "mesh"));
    const auto key = PreviewThumbnailCache::makeKey(mesh, QStringLiteral("s"));
    QVERIFY(key);
    const QList<QColor> colours = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
    QList<QThread *> threads;
    QAtomicInt stored;
    for (const QColor &colour : colours) {
        // The colour is captured by value because the loop variable is gone by the time the thread
        // runs. The key and the counter are captured by reference, which works because all threads
        // are waited for before this function's locals go away.
        threads << QThread::create([&, colour] {
            for (int i = 0; i < 5; ++i) {
                if (PreviewThumbnailCache::store(*key, solidImage(256, 256, colour)))
                    stored.fetchAndAddRelaxed(1);
                // Readers see a whole old or new file, never a partial one.
                const QImage seen = PreviewThumbnailCache::load(*key);
                // Worker threads report through the counter instead of QVERIFY. Subtracting 1000
                // outweighs the at most 30 successful stores, so a single wrongly sized image
                // makes the final comparison fail.
                if (!seen.isNull() && seen.size() != QSize(256, 256))
                    stored.fetchAndAddRelaxed(-1000);
            }
        });
    }
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        thread->wait();
        delete thread;
    }
    // Six colours times five rounds gives 30, so every store has to succeed even while others
    // replace the same file.
    QCOMPARE(stored.loadRelaxed(), 30);
    const QImage loaded = PreviewThumbnailCache::load(*key);
    QCOMPARE(loaded.size(), QSize(256, 256));
    const QRgb pixel = loaded.pixel(10, 10);
    // Which thread stores last is not fixed, so any of the six colours is accepted, but it has to
    // be one of them and not a mixture.
    bool matchesOne = false;
    for (const QColor &colour : colours)
        matchesOne = matchesOne || near(pixel, colour);
    QVERIFY(matchesOne);
    QCOMPARE(QDir(cacheDir()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void PreviewThumbnailCacheTest::failedStoreLeavesExistingFile()
{
    const QString mesh = m_work.filePath(QStringLiteral("failed/a.obj"));
    QVERIFY(writeFile(mesh, "mesh"));
    const auto key = PreviewThumbnailCache::makeKey(mesh, QStringLiteral("s"));
    QVERIFY(key);
    QVERIFY(PreviewThumbnailCache::store(*key, solidImage(256, 256, Qt::red)));
    const QString path = PreviewThumbnailCache::pathForKey(*key);
    // Reads the bytes in a lambda so that the file is closed again before the next store. A failed
    // open gives an empty array, which the check below catches.
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(!before.isEmpty());

    // A null image is refused, and the refusal must leave the earlier thumbnail identical byte for
    // byte, with no extra file beside it.
    QVERIFY(!PreviewThumbnailCache::store(*key, QImage()));
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
    QCOMPARE(QDir(cacheDir()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// The guiless main creates a QCoreApplication only, so the tests run without a display; QImage
// does not need one. The moc output is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(PreviewThumbnailCacheTest)
#include "tst_previewthumbnailcache.moc"
