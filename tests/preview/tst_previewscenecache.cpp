/*
 * Exercises a byte-budgeted, least-recently-used cache of preview scenes keyed by path, size and
 * modification time. The tests that use a cache build a fresh one, fill it with scenes of stated
 * cost, probe it with find and read stats; the probes also move the counters and the recency
 * order, so their order matters. Eviction tests use invented keys that need no file, while path
 * tests write real files into one temporary directory. The last test drives a single cache from
 * several threads and checks only totals that hold under any interleaving.
 */
#include "preview/PreviewSceneCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <numeric>

namespace {

using ScenePointer = PreviewSceneCache::ScenePointer;

// Each call makes a separate scene, so pointers can tell two scenes apart; the error text serves
// as a label.
ScenePointer makeScene(const QString &error = QString())
{
    auto scene = std::make_shared<PreviewScene>();
    scene->error = error;
    return scene;
}

// Size and modification time are fixed, so keys differ by path alone: key(3) names /lib/mesh3.obj.
// The file need not exist, because tests hand the finished key to the cache.
PreviewSceneCache::Key key(int n)
{
    return PreviewSceneCache::Key{QStringLiteral("/lib/mesh%1.obj").arg(n), 100, 5000};
}

} // namespace

class tst_PreviewSceneCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void makeKey();
    void keyValidityAndHash();
    void negativeBudgetRefusesEverything();
    void evictsLeastRecentlyUsed();
    void oversizedSceneIsRefusedWithoutEvicting();
    void sameKeyReplaces();
    void estimates();
    void missingPathsAndTouchedFiles();
    void clearKeepsHeldScenes();
    void resetStatsKeepsEntries();
    void concurrentUse();

private:
    QString writeFile(const QString &name, const QByteArray &content);
    // Shared by the tests that touch the disk. missing.obj must not be written here, since two
    // tests rely on its absence.
    QTemporaryDir m_dir;
};

void tst_PreviewSceneCache::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Returns an empty string when the file can't be opened or is written short. The QFile destructor
// closes and flushes the file, so the caller sees its final size and modification time.
QString tst_PreviewSceneCache::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

void tst_PreviewSceneCache::makeKey()
{
    const QString path = writeFile(QStringLiteral("a.obj"), "v 0 0 0\n");
    QVERIFY(!path.isEmpty());
    // Changes the working directory of the whole process, so that the relative paths below resolve
    // inside m_dir.
    QDir::setCurrent(m_dir.path());
    const auto fromRelative = PreviewSceneCache::makeKey(QStringLiteral("./sub/../a.obj"));
    QVERIFY(!fromRelative);  // "sub" does not exist, so the path names no file
    // Once sub exists the same text resolves, and the key must hold the cleaned path, so that both
    // spellings share one entry.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("sub")));
    const auto cleaned = PreviewSceneCache::makeKey(QStringLiteral("./sub/../a.obj"));
    QVERIFY(cleaned);
    QCOMPARE(cleaned->path, QDir::cleanPath(path));
    QCOMPARE(cleaned->size, 8);
    QCOMPARE(cleaned->mtime, QFileInfo(path).lastModified().toMSecsSinceEpoch());
    QVERIFY(cleaned->isValid());
    QVERIFY(*cleaned == *PreviewSceneCache::makeKey(path));

    QVERIFY(!PreviewSceneCache::makeKey(QString()));
    QVERIFY(!PreviewSceneCache::makeKey(m_dir.filePath(QStringLiteral("missing.obj"))));
    QVERIFY(!PreviewSceneCache::makeKey(m_dir.path()));  // a folder
}

void tst_PreviewSceneCache::keyValidityAndHash()
{
    QVERIFY(!PreviewSceneCache::Key().isValid());
    // Zero is the lowest accepted value for both numbers, so an empty file still makes a valid
    // key.
    QVERIFY(!(PreviewSceneCache::Key{QStringLiteral("/a"), -1, 0}.isValid()));
    QVERIFY(!(PreviewSceneCache::Key{QStringLiteral("/a"), 0, -1}.isValid()));
    QVERIFY((PreviewSceneCache::Key{QStringLiteral("/a"), 0, 0}.isValid()));
    // Paths compare case-sensitively: Linux keeps "A.obj" and "a.obj" apart.
    QVERIFY(!(PreviewSceneCache::Key{QStringLiteral("/A.obj"), 1, 1} == PreviewSceneCache::Key{QStringLiteral("/a.obj"), 1, 1}));

    const PreviewSceneCache::Key k{QStringLiteral("/lib/x.obj"), 1234, 987654321};
    // Recomputes the hash by hand: path first, with seed 0, then size, then modification time.
    // Each step mixes the running value into the next number, so the order of the two steps
    // matters.
    quint64 h = quint64(qHash(k.path, 0));
    h ^= quint64(k.size) + (h << 6) + (h >> 2) + 0x9e3779b9ull;
    h ^= quint64(k.mtime) + (h << 6) + (h >> 2) + 0x9e3779b9ull;
    QCOMPARE(quint64(PreviewSceneCache::KeyHash()(k)), h);
}

void tst_PreviewSceneCache::negativeBudgetRefusesEverything()
{
    // A negative budget becomes 0, not unlimited: a cost of 1 byte is refused and a cost of 0
    // fits.
    PreviewSceneCache cache(-5);
    QCOMPARE(cache.budget(), 0);
    QVERIFY(!cache.insert(key(1), makeScene(), 1));
    QVERIFY(!cache.insert(key(2), makeScene(), 50));
    QVERIFY(cache.insert(key(3), makeScene(), 0));  // nothing to pay
    const PreviewSceneCache::Stats stats = cache.stats();
    // Counts attempts, refused ones included: three calls, two refusals, one entry.
    QCOMPARE(stats.inserts, 3);
    QCOMPARE(stats.rejected, 2);
    QCOMPARE(stats.entries, 1);
    QCOMPARE(stats.bytes, 0);
}

void tst_PreviewSceneCache::evictsLeastRecentlyUsed()
{
    PreviewSceneCache cache(1000);
    QVERIFY(cache.insert(key(1), makeScene(), 400));
    QVERIFY(cache.insert(key(2), makeScene(), 400));
    // This would bring the total to 1200 bytes against a budget of 1000, so the oldest entry, 1,
    // goes and 800 remain.
    QVERIFY(cache.insert(key(3), makeScene(), 400));
    QVERIFY(!cache.find(key(1)));
    QVERIFY(cache.find(key(2)));
    QVERIFY(cache.find(key(3)));
    QCOMPARE(cache.stats().evictions, 1);

    // 2 was used after 3 now, so 3 is the least recently used.
    QVERIFY(cache.find(key(2)));
    // Again 800 + 400 exceeds 1000. Had find not refreshed the order, 2 would go instead of 3.
    QVERIFY(cache.insert(key(4), makeScene(), 400));
    QVERIFY(cache.find(key(2)));
    QVERIFY(!cache.find(key(3)));
    QVERIFY(cache.find(key(4)));

    const PreviewSceneCache::Stats stats = cache.stats();
    QCOMPARE(stats.evictions, 2);
    QCOMPARE(stats.entries, 2);
    QCOMPARE(stats.bytes, 800);
    QCOMPARE(stats.inserts, 4);
    // Of the seven finds above, those for the evicted keys 1 and 3 missed. Adding a find to this
    // test changes these numbers.
    QCOMPARE(stats.lookups, 7);
    QCOMPARE(stats.hits, 5);
    QCOMPARE(stats.misses, 2);
    QCOMPARE(stats.rejected, 0);
    QVERIFY(stats.lookupNanoseconds > 0);
    // Eviction time is part of the insert time, so it can't exceed it.
    QVERIFY(stats.insertNanoseconds >= stats.evictionNanoseconds);
}

void tst_PreviewSceneCache::oversizedSceneIsRefusedWithoutEvicting()
{
    PreviewSceneCache cache(1000);
    QVERIFY(cache.insert(key(1), makeScene(), 300));
    QVERIFY(cache.insert(key(2), makeScene(), 300));
    // One byte over the whole budget: even an empty cache could not hold it, so it must be refused
    // before anything is dropped.
    QVERIFY(!cache.insert(key(3), makeScene(), 1001));
    QCOMPARE(cache.stats().entries, 2);
    QCOMPARE(cache.stats().evictions, 0);

    // An existing entry under the same key is gone even though its successor is refused.
    QVERIFY(!cache.insert(key(1), makeScene(), 5000));
    QVERIFY(!cache.find(key(1)));
    QVERIFY(cache.find(key(2)));
    QCOMPARE(cache.stats().bytes, 300);
    QCOMPARE(cache.stats().rejected, 2);

    // An invalid key and a null scene are refused although 1 byte would fit. Both still count as
    // inserts, which makes six attempts and four refusals.
    QVERIFY(!cache.insert(PreviewSceneCache::Key(), makeScene(), 1));
    QVERIFY(!cache.insert(key(5), ScenePointer(), 1));
    QCOMPARE(cache.stats().rejected, 4);
    QCOMPARE(cache.stats().inserts, 6);
}

void tst_PreviewSceneCache::sameKeyReplaces()
{
    PreviewSceneCache cache(1000);
    const ScenePointer first = makeScene(QStringLiteral("first"));
    const ScenePointer second = makeScene(QStringLiteral("second"));
    QVERIFY(cache.insert(key(1), first, 100));
    // The old cost must leave the total: 100 is replaced by 250, not added to give 350.
    QVERIFY(cache.insert(key(1), second, 250));
    QCOMPARE(cache.stats().entries, 1);
    QCOMPARE(cache.stats().bytes, 250);
    // Compares shared pointers, so the second object itself must come back, not merely an equal
    // scene.
    QCOMPARE(cache.find(key(1)), second);

    // -1 asks for the estimate; 0 is stored as 0.
    QVERIFY(cache.insert(key(2), makeScene(), -1));
    QCOMPARE(cache.stats().bytes, 250 + PreviewSceneCache::estimateBytes(PreviewScene()));
    QVERIFY(cache.insert(key(3), makeScene(), 0));
    QCOMPARE(cache.stats().bytes, 250 + PreviewSceneCache::estimateBytes(PreviewScene()));
    QCOMPARE(cache.stats().entries, 3);
}

void tst_PreviewSceneCache::estimates()
{
    QCOMPARE(PreviewSceneCache::estimateBytes(PreviewScene()), 160);

    PreviewScene scene;
    scene.meshes.reserve(2);
    scene.materials.reserve(3);
    scene.instances.reserve(4);
    scene.vertices.reserve(5);
    scene.error.reserve(20);
    PreviewMeshResource mesh;
    mesh.vertices.reserve(10);
    mesh.indices.reserve(30);
    scene.meshes.append(mesh);
    PreviewMaterial material;
    material.name.reserve(16);
    material.baseColorTexture.data = QByteArray(100000, 'x');  // texture bytes are not counted
    scene.materials.append(material);

    // Reserved space counts whether filled or not. reserve may give more than asked, so the sum
    // reads the real capacities; the exact requests would come to 2880 bytes, the lower bound
    // checked next.
    const qint64 expected = 160 + 88 * scene.meshes.capacity() + 448 * scene.materials.capacity()
        + 72 * scene.instances.capacity() + 48 * scene.vertices.capacity() + 2 * scene.error.capacity()
        + 48 * scene.meshes.at(0).vertices.capacity() + 4 * scene.meshes.at(0).indices.capacity()
        + 2 * scene.materials.at(0).name.capacity();
    QCOMPARE(PreviewSceneCache::estimateBytes(scene), expected);
    QVERIFY(expected >= 160 + 88 * 2 + 448 * 3 + 72 * 4 + 48 * 5 + 2 * 20 + 48 * 10 + 4 * 30 + 2 * 16);

    PreviewSceneCache cache(1 << 20);
    // Without a cost argument the cache estimates it. The copied scene shares its Qt buffers with
    // the original, so the capacities, and with them the estimate, stay the same.
    QVERIFY(cache.insert(key(1), std::make_shared<const PreviewScene>(scene)));
    QCOMPARE(cache.stats().bytes, expected);
}

void tst_PreviewSceneCache::missingPathsAndTouchedFiles()
{
    PreviewSceneCache cache(1 << 20);
    const QString missing = m_dir.filePath(QStringLiteral("missing.obj"));
    // A path that yields no key still counts as a lookup and a miss, whereas the failed inserts
    // below leave their counters alone.
    QVERIFY(!cache.find(missing));
    QCOMPARE(cache.stats().lookups, 1);
    QCOMPARE(cache.stats().misses, 1);
    QVERIFY(!cache.insert(missing, makeScene()));
    QVERIFY(!cache.insert(missing, makeScene(), 10));
    QCOMPARE(cache.stats().inserts, 0);
    QCOMPARE(cache.stats().rejected, 0);

    const QString path = writeFile(QStringLiteral("touched.obj"), "v 1 2 3\n");
    QVERIFY(cache.insert(path, makeScene(), 10));
    QVERIFY(cache.find(path));

    // A new modification time makes the same path miss; the old entry stays.
    QFile file(path);
    // ReadWrite keeps the content, whereas WriteOnly would truncate it; the size stays 8 and only
    // the time moves.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QFileInfo(path).lastModified().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(!cache.find(path));
    QCOMPARE(cache.stats().entries, 1);
}

void tst_PreviewSceneCache::clearKeepsHeldScenes()
{
    PreviewSceneCache cache(1000);
    const ScenePointer held = makeScene(QStringLiteral("held"));
    QVERIFY(cache.insert(key(1), held, 10));
    QVERIFY(cache.insert(key(2), makeScene(), 10));
    QVERIFY(cache.find(key(1)));
    const PreviewSceneCache::Stats before = cache.stats();
    cache.clear();
    const PreviewSceneCache::Stats after = cache.stats();
    QCOMPARE(after.entries, 0);
    QCOMPARE(after.bytes, 0);
    // clear drops entries but keeps the counters; resetStats does the reverse.
    QCOMPARE(after.inserts, before.inserts);
    QCOMPARE(after.hits, before.hits);
    QCOMPARE(held->error, QStringLiteral("held"));
    // clear released the cache's reference, and the pointer that find returned was a temporary
    // that is already gone.
    QCOMPARE(held.use_count(), 1);
    QVERIFY(!cache.find(key(1)));
}

void tst_PreviewSceneCache::resetStatsKeepsEntries()
{
    PreviewSceneCache cache(1000);
    QVERIFY(cache.insert(key(1), makeScene(), 10));
    QVERIFY(cache.find(key(1)));
    cache.resetStats();
    const PreviewSceneCache::Stats stats = cache.stats();
    QCOMPARE(stats.lookups, 0);
    QCOMPARE(stats.hits, 0);
    QCOMPARE(stats.inserts, 0);
    QCOMPARE(stats.lookupNanoseconds, 0);
    QCOMPARE(stats.insertNanoseconds, 0);
    QCOMPARE(stats.entries, 1);
    QCOMPARE(stats.bytes, 10);
}

void tst_PreviewSceneCache::concurrentUse()
{
    PreviewSceneCache cache(5000);
    QList<int> work(2000);
    std::iota(work.begin(), work.end(), 0);
    QtConcurrent::blockingMap(work, [&cache](int n) {
        // Find and insert are separate calls, so two threads can miss the same key and both insert
        // it. Costs run from 100 to 400 and vary for one key: n = 0 and n = 37 both use key(0) but
        // cost 100 and 200.
        const PreviewSceneCache::Key k = key(n % 37);
        if (!cache.find(k))
            cache.insert(k, makeScene(), 100 + (n % 7) * 50);
    });
    const PreviewSceneCache::Stats stats = cache.stats();
    // blockingMap returns after all 2000 calls are done. How many of them hit depends on timing,
    // so only the sum is checked.
    QCOMPARE(stats.lookups, 2000);
    QCOMPARE(stats.hits + stats.misses, 2000);
    QVERIFY(stats.bytes <= 5000);
    QVERIFY(stats.entries <= 37);
}

QTEST_GUILESS_MAIN(tst_PreviewSceneCache)
#include "tst_previewscenecache.moc"
