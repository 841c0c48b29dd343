/*
 * Drives a PreviewEnvironmentStore the way a viewport does: request a path with a receiver and a
 * callback, let the event loop turn, then look at what arrived. Loads run on pool threads while
 * results are collected on the test's thread, so the cases wait with QTRY_ macros and read
 * progress from the store's counters. Swapped-in decoders and file keys hold a load or a look at a
 * chosen point, which makes overlaps repeatable. They are installed before the first request.
 * Several cases let one store go and open a second on the same folder, so that only the disk can
 * supply the answer.
 */
#include "preview/PreviewEnvironmentCache.h"
#include "preview/PreviewEnvironmentLoader.h"
#include "preview/viewport/PreviewEnvironmentStore.h"
#include "tests/library/support/PermissionsApplyToRoot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <ctime>

#include <atomic>
#include <memory>
#include <optional>

#include <sys/stat.h>

// The environments the viewports share: one load per file however many ask,
// a changed file loads again, finished ones are kept in memory within a budget
// and on disk where a damaged file is rebuilt, and a load stops when the store
// goes. Most cases decode through a stand-in that hands back a copy of the
// bundled environment, so they do not wait seconds for a prefilter each.

namespace {

// WriteOnly truncates, so an existing file is replaced whole. The result is true only if all the
// bytes were taken.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A small Radiance file of flat pixels.
QByteArray radianceFile(int width, int height)
{
    QByteArray bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    bytes += QStringLiteral("-Y %1 +X %2\n").arg(height).arg(width).toLatin1();
    // The first byte of a row is 0x80 and not 2, so rows of 8 or more pixels are not mistaken for
    // run-length data. An 8 x 4 file has 128 pixel bytes.
    for (int i = 0; i < width * height; ++i)
        bytes += QByteArray("\x80\x70\x60\x81", 4);
    return bytes;
}

// A decoder that waits for a permit per load and counts what it was asked.
struct GatedDecoder
{
    // Permits may be released before a load asks for them; they add up until taken.
    QSemaphore permits;
    // Raised on pool threads and read by the test's thread, hence atomic.
    std::atomic<int> started{0};
    QMutex mutex;
    QStringList paths;
    // A plain bool that the load threads read, so it is set before the first request and then left
    // alone.
    bool gated = true;

    PreviewEnvironmentStore::Decoder function()
    {
        // The function captures this, so the decoder must outlive any load that can still call it.
        // Declaring it before the store ensures that, since locals are destroyed in reverse order.
        return [this](const QString &path) {
            {
                QMutexLocker locker(&mutex);
                paths << QFileInfo(path).fileName();
            }
            // Counted before the wait for a permit, so a test that sees the count rise knows the
            // load occupies a thread and is held there.
            ++started;
            if (gated)
                permits.acquire();
            // The name of the file alone decides between failure and success; its content is not
            // read.
            if (path.contains(QLatin1String("broken")))
                return PreviewEnvironmentStore::Result{nullptr, QStringLiteral("broken")};
            // A fresh copy per load makes pointers meaningful: equal pointers mean the same load,
            // different ones mean separate loads.
            auto copy = std::make_shared<PreviewEnvironmentData>(
                *PreviewEnvironmentLoader::defaultEnvironment());
            return PreviewEnvironmentStore::Result{copy, QString()};
        };
    }
};

// Records the results a store hands to it.
class Receiver : public QObject
{
public:
    PreviewEnvironmentStore::Done done()
    {
        // The callback points at this object, so it must not be called once the receiver is
        // destroyed. The receiver is passed along with it to request for that purpose.
        return [this](const PreviewEnvironmentStore::Result &result) { results << result; };
    }
    // One entry per answered request, in order of arrival.
    QList<PreviewEnvironmentStore::Result> results;
};

} // namespace

class PreviewEnvironmentStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Sends the standard cache and data locations to test folders, so the run leaves the
        // user's own alone.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        // Built once here so no case pays for it inside a measured wait.
        QVERIFY(PreviewEnvironmentLoader::defaultEnvironment());
    }

    void sameFileLoadsOnceForEveryone()
    {
        const QString path = file(QStringLiteral("shared.hdr"));
        GatedDecoder decoder;
        PreviewEnvironmentStore store(folder());
        store.setDecoder(decoder.function());
        Receiver first;
        Receiver second;
        store.request(path, &first, first.done());
        store.request(path, &second, second.done());
        // The same file by its URL is the same load.
        store.request(QUrl::fromLocalFile(path).toString(), &second, second.done());
        // Once the count is 1 the load is held at the gate, so the two checks below see it
        // unfinished.
        QTRY_COMPARE(decoder.started.load(), 1);
        QCOMPARE(store.pendingLoadCount(), 1);
        QVERIFY(!store.find(path));
        // More permits than one load needs. If the requests were not merged, the extra loads would
        // finish and show up in decodeCount instead of hanging.
        decoder.permits.release(8);
        QTRY_COMPARE(second.results.size(), 2);
        QCOMPARE(first.results.size(), 1);
        QCOMPARE(store.decodeCount(), 1);
        // All three callbacks must carry this very object, not equal copies.
        const PreviewEnvironmentPointer environment = first.results.first().environment;
        QVERIFY(environment);
        QCOMPARE(second.results.at(0).environment, environment);
        QCOMPARE(second.results.at(1).environment, environment);
        // From memory now, without another load.
        const std::optional<PreviewEnvironmentStore::Result> found = store.find(path);
        QVERIFY(found);
        QCOMPARE(found->environment, environment);
        store.request(path, &first, first.done());
        QTRY_COMPARE(first.results.size(), 2);
        // Still 1 after the fourth request, so that one was answered without the decoder.
        QCOMPARE(store.decodeCount(), 1);
        QCOMPARE(store.pendingLoadCount(), 0);
    }

    void changedFileLoadsAgain_data()
    {
        QTest::addColumn<bool>("sameSize");
        QTest::newRow("newer, same size") << true;
        QTest::newRow("other size") << false;
    }

    void changedFileLoadsAgain()
    {
        QFETCH(bool, sameSize);
        const QString path = file(QStringLiteral("changing.hdr"));
        GatedDecoder decoder;
        decoder.gated = false;
        PreviewEnvironmentStore store(folder());
        store.setDecoder(decoder.function());
        Receiver receiver;
        store.request(path, &receiver, receiver.done());
        QTRY_COMPARE(receiver.results.size(), 1);
        QVERIFY(store.find(path));

        // 16 x 8 pixels take 512 bytes in place of 128.
        if (!sameSize)
            QVERIFY(writeFile(path, radianceFile(16, 8)));
        // ReadWrite leaves the content alone, so in the same-size row the modification time is the
        // only thing that changes. Going 60 seconds ahead makes the difference certain even where
        // file times are coarse.
        QFile touched(path);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                                    QFileDevice::FileModificationTime));
        touched.close();
        // Memory alone answers what it gave before; asking looks at the file.
        QCOMPARE(store.find(path)->environment, receiver.results.at(0).environment);
        store.request(path, &receiver, receiver.done());
        QTRY_COMPARE(receiver.results.size(), 2);
        QCOMPARE(store.decodeCount(), 2);
        // The decoder copies on each call, so a different pointer proves that the second answer
        // came from a new load.
        QVERIFY(receiver.results.at(1).environment != receiver.results.at(0).environment);
        QCOMPARE(store.find(path)->environment, receiver.results.at(1).environment);
        // Unchanged since: answered from memory after the look.
        store.request(path, &receiver, receiver.done());
        QTRY_COMPARE(receiver.results.size(), 3);
        QCOMPARE(store.decodeCount(), 2);
        QCOMPARE(receiver.results.at(2).environment, receiver.results.at(1).environment);
    }

    // A file on a share that stops answering: the thread that asks (the
    // window's) never looks at it, keeps turning, and other files load
    // meanwhile; the answer comes when the share does.
    void fileThatDoesNotAnswerHoldsNoCaller()
    {
        const QString stalled = file(QStringLiteral("stalled.hdr"));
        const QString answering = file(QStringLiteral("answering.hdr"));
        GatedDecoder decoder;
        decoder.gated = false;
        PreviewEnvironmentStore store(folder());
        store.setDecoder(decoder.function());
        QSemaphore answer;
        std::atomic<int> looks{0};
        // Set if the file is ever examined on the test's thread, which plays the window's part
        // here.
        std::atomic<bool> lookedOnCaller{false};
        QThread *const caller = QThread::currentThread();
        store.setFileKey([&](const QString &local, QByteArray *diskKey) {
            if (QThread::currentThread() == caller)
                lookedOnCaller = true;
            ++looks;
            // Only this file's look blocks. The 30 second limit keeps a failing run from waiting
            // for ever.
            if (local == stalled)
                answer.tryAcquire(1, 30000);
            return PreviewEnvironmentStore::keyOf(local, diskKey);
        });
        // If a check below fails, the method returns early. The guard, declared last among the
        // objects involved, then frees the blocked thread before the store is destroyed.
        auto answerAtLast = qScopeGuard([&answer] { answer.release(); });
        int ticks = 0;
        QTimer turning;
        connect(&turning, &QTimer::timeout, this, [&ticks] { ++ticks; });
        // Ticks arrive only while this thread's event loop turns, so their count shows that the
        // stalled file does not hold it up.
        turning.start(10);

        Receiver held;
        store.request(stalled, &held, held.done());
        QVERIFY(!store.find(stalled));
        Receiver other;
        store.request(answering, &other, other.done());
        QTRY_COMPARE(other.results.size(), 1);
        QVERIFY(other.results.first().environment);
        QTRY_VERIFY(ticks >= 5);
        QVERIFY(held.results.isEmpty());
        // Only the stalled file is still being looked at; the other one's look has ended.
        QCOMPARE(store.pendingLookCount(), 1);

        // Without this the guard would release a second time at the end of the method.
        answerAtLast.dismiss();
        answer.release();
        QTRY_COMPARE(held.results.size(), 1);
        QVERIFY(held.results.first().environment);
        // One look per request, and both on other threads.
        QCOMPARE(looks.load(), 2);
        QVERIFY(!lookedOnCaller.load());
    }

    void finishedEnvironmentComesBackFromDisk()
    {
        const QString path = file(QStringLiteral("disk.hdr"), radianceFile(8, 4));
        const QString cache = folder();
        PreviewEnvironmentPointer decoded;
        {
            // The real decoder, once.
            PreviewEnvironmentStore store(cache);
            Receiver receiver;
            store.request(path, &receiver, receiver.done());
            // Real prefiltering can take seconds, so the wait is longer than the default of five.
            QTRY_COMPARE_WITH_TIMEOUT(receiver.results.size(), 1, 30000);
            decoded = receiver.results.first().environment;
            QVERIFY(decoded);
            QCOMPARE(receiver.results.first().error, QString());
            QCOMPARE(store.decodeCount(), 1);
            // The cache file must already exist when the result is delivered. The block then ends
            // and destroys this store together with its memory.
            QVERIFY(QFileInfo::exists(QDir(cache).filePath(store.diskFileName(path))));
        }
        // A new process's store reads it back instead of prefiltering again.
        PreviewEnvironmentStore store(cache);
        GatedDecoder decoder;
        decoder.gated = false;
        store.setDecoder(decoder.function());
        Receiver receiver;
        store.request(path, &receiver, receiver.done());
        QTRY_COMPARE(receiver.results.size(), 1);
        QCOMPARE(store.decodeCount(), 0);
        QCOMPARE(store.diskHitCount(), 1);
        const PreviewEnvironmentPointer cached = receiver.results.first().environment;
        // A new object with the same content: it was read from the file and not shared with the
        // first store.
        QVERIFY(cached && cached != decoded);
        QCOMPARE(cached->irradianceSh, decoded->irradianceSh);
        for (int i = 0; i < decoded->prefiltered.size(); ++i)
            QCOMPARE(cached->prefiltered.at(i).radiance, decoded->prefiltered.at(i).radiance);
    }

    void damagedDiskFileIsRebuilt_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("cut in half") << 0;
        QTest::newRow("garbage") << 1;
        QTest::newRow("huge texel count") << 2;
        QTest::newRow("empty") << 3;
    }

    void damagedDiskFileIsRebuilt()
    {
        QFETCH(int, damage);
        const QString path = file(QStringLiteral("damaged%1.hdr").arg(damage));
        const QString cache = folder();
        GatedDecoder decoder;
        decoder.gated = false;
        QString stored;
        qint64 size = 0;
        {
            // This store exists only to write a good cache file. Its block ends before the damage
            // is done, so nothing of it is left in memory.
            PreviewEnvironmentStore store(cache);
            store.setDecoder(decoder.function());
            Receiver receiver;
            store.request(path, &receiver, receiver.done());
            QTRY_COMPARE(receiver.results.size(), 1);
            stored = QDir(cache).filePath(store.diskFileName(path));
            // Kept so that the rebuilt file can be compared with the original by size.
            size = QFileInfo(stored).size();
            QVERIFY(size > 0);
        }
        QFile file(stored);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        switch (damage) {
        case 0:
            bytes.truncate(bytes.size() / 2);
            break;
        case 1:
            bytes.fill('\x5a');
            break;
        case 2: {
            // After the magic and the key: a grid of 8192 x 4096 (within the
            // loader's limits) and its texel count, which the file cannot hold and
            // which must not be allocated.
            const QByteArray header("\x00\x00\x20\x00" "\x00\x00\x10\x00"
                                    "\x00\x00\x00\x00\x02\x00\x00\x00", 16);
            // The 16 new bytes replace 16 old ones, so the file keeps its length and only its
            // claims are false. The count 0x02000000 is 33,554,432 = 8192 x 4096, so it agrees
            // with the grid. At three floats a texel that would be about 400 MB.
            bytes.replace(4 + 4 + 32, header.size(), header);
            break;
        }
        default:
            bytes.clear();
        }
        // Emptied first, so that a shorter replacement leaves no tail of the old content behind.
        QVERIFY(file.resize(0));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();

        PreviewEnvironmentStore store(cache);
        store.setDecoder(decoder.function());
        Receiver receiver;
        store.request(path, &receiver, receiver.done());
        QTRY_COMPARE(receiver.results.size(), 1);
        QVERIFY(receiver.results.first().environment);
        // A damaged file must not count as a hit, and the decoder has to run once in its place.
        QCOMPARE(store.diskHitCount(), 0);
        QCOMPARE(store.decodeCount(), 1);
        // The original size shows that the rebuilt environment replaced the damaged file.
        QCOMPARE(QFileInfo(stored).size(), size);
        QVERIFY(PreviewEnvironmentCache::load(cache, QByteArray()) == nullptr);
    }

    void memoryAndDiskAreBounded()
    {
        GatedDecoder decoder;
        decoder.gated = false;
        const qint64 entryBytes = PreviewEnvironmentStore::resultBytes(
            {PreviewEnvironmentLoader::defaultEnvironment(), QString()});
        const QString cache = folder();
        // Room for two and a half entries: two fit, and a third has to push one out.
        PreviewEnvironmentStore store(cache, 2 * entryBytes + entryBytes / 2);
        store.setDecoder(decoder.function());
        Receiver receiver;
        QStringList paths;
        // Three more than the disk keeps, so old files must be removed there too.
        const int count = PreviewEnvironmentStore::DiskEntryLimit + 3;
        for (int i = 0; i < count; ++i) {
            paths << file(QStringLiteral("bounded%1.hdr").arg(i));
            store.request(paths.last(), &receiver, receiver.done());
            // Waiting for each answer before the next request fixes the order of use, and with it
            // which entries are the oldest.
            QTRY_COMPARE(receiver.results.size(), i + 1);
            QVERIFY(store.memoryBytes() <= 2 * entryBytes + entryBytes / 2);
        }
        QCOMPARE(store.memoryEntryCount(), 2);
        // The two used last are kept, the others are gone from memory.
        QVERIFY(store.find(paths.last()));
        QVERIFY(store.find(paths.at(count - 2)));
        QVERIFY(!store.find(paths.first()));
        QCOMPARE(QDir(cache).entryList({QStringLiteral("*.environment")}, QDir::Files).size(),
                 PreviewEnvironmentStore::DiskEntryLimit);
        // An entry past the whole budget is handed out but not kept.
        PreviewEnvironmentStore tiny(QString(), 1024);
        tiny.setDecoder(decoder.function());
        Receiver other;
        tiny.request(paths.first(), &other, other.done());
        QTRY_COMPARE(other.results.size(), 1);
        QVERIFY(other.results.first().environment);
        QCOMPARE(tiny.memoryEntryCount(), 0);
    }

    void failuresAreKeptInMemoryOnly()
    {
        // The name makes GatedDecoder return an error and no environment.
        const QString path = file(QStringLiteral("broken.hdr"));
        GatedDecoder decoder;
        decoder.gated = false;
        const QString cache = folder();
        PreviewEnvironmentStore store(cache);
        store.setDecoder(decoder.function());
        Receiver receiver;
        store.request(path, &receiver, receiver.done());
        QTRY_COMPARE(receiver.results.size(), 1);
        QVERIFY(!receiver.results.first().environment);
        QCOMPARE(receiver.results.first().error, QStringLiteral("broken"));
        const std::optional<PreviewEnvironmentStore::Result> found = store.find(path);
        // An optional that holds a result without an environment means the failure is known. An
        // empty optional would mean that nothing is known about the file.
        QVERIFY(found && found->error == QStringLiteral("broken"));
        QVERIFY(QDir(cache).entryList(QDir::Files).isEmpty());
    }

    void withdrawnLoadThatHasNotStartedDoesNotRun()
    {
        GatedDecoder decoder;
        PreviewEnvironmentStore store(folder());
        store.setDecoder(decoder.function());
        Receiver busy;
        Receiver gone;
        // Two loads take the pool's two threads; the third waits in its queue.
        store.request(file(QStringLiteral("busy1.hdr")), &busy, busy.done());
        store.request(file(QStringLiteral("busy2.hdr")), &busy, busy.done());
        // Both threads are now held at the gate, so the next request cannot start and is certain
        // to be queued when it is withdrawn.
        QTRY_COMPARE(decoder.started.load(), 2);
        const QString queued = file(QStringLiteral("queued.hdr"));
        store.request(queued, &gone, gone.done());
        store.withdraw(&gone);
        // Exactly enough for the two busy loads. Had the withdrawn one started, it would raise the
        // count to 3 and stay at the gate.
        decoder.permits.release(2);
        QTRY_COMPARE(busy.results.size(), 2);
        QTRY_COMPARE(store.pendingLoadCount(), 0);
        QCOMPARE(decoder.started.load(), 2);

        // Asked for again after it was withdrawn: it loads after all.
        store.request(file(QStringLiteral("busy3.hdr")), &busy, busy.done());
        // The count goes from 2 to 3 through busy3 alone, which confirms again that the withdrawn
        // load never ran.
        QTRY_COMPARE(decoder.started.load(), 3);
        store.request(queued, &gone, gone.done());
        store.withdraw(&gone);
        // Asked for, withdrawn and asked for again without a turn of the event loop in between.
        // The earlier withdrawal must not cancel this last request.
        store.request(queued, &gone, gone.done());
        // One permit for busy3 and one for the queued file.
        decoder.permits.release(2);
        QTRY_COMPARE(gone.results.size(), 1);
        QVERIFY(gone.results.first().environment);
    }

    void receiverGoneBeforeTheLoadEnds()
    {
        GatedDecoder decoder;
        PreviewEnvironmentStore store(folder());
        store.setDecoder(decoder.function());
        // Held by a unique_ptr so that it can be destroyed in the middle of a load.
        auto receiver = std::make_unique<Receiver>();
        bool called = false;
        store.request(file(QStringLiteral("orphan.hdr")), receiver.get(),
                      [&called](const PreviewEnvironmentStore::Result &) { called = true; });
        QTRY_COMPARE(decoder.started.load(), 1);
        // Only after the load has started, so the receiver disappears while its answer is being
        // made. The callback sets a local flag and not the receiver's list, so a wrong call would
        // be noticed without touching the dead object.
        receiver.reset();
        decoder.permits.release();
        QTRY_COMPARE(store.pendingLoadCount(), 0);
        QVERIFY(!called);
        // The finished environment is kept for whoever asks next.
        QVERIFY(store.find(file(QStringLiteral("orphan.hdr"))));
    }

    void storeGoingStopsARunningLoadAtOnce()
    {
        // Large enough that its load takes seconds.
        const QString path = file(QStringLiteral("large.hdr"), radianceFile(2048, 1024));
        // Processor time of the whole process (every thread): what the work
        // costs, however busy the machine is.
        const auto cpuMs = [] {
            timespec now{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
            return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
        };
        // What the whole load costs, for comparison.
        const double beforeWhole = cpuMs();
        // Calls the decoder directly, with no store or cache involved, so the figure is the cost
        // of one complete load.
        QVERIFY(PreviewEnvironmentStore::decode(path).environment);
        const double wholeCpuMs = cpuMs() - beforeWhole;
        bool called = false;
        Receiver receiver;
        QElapsedTimer clock;
        double stopping = 0;
        {
            PreviewEnvironmentStore store(folder());
            store.request(path, &receiver,
                          [&called](const PreviewEnvironmentStore::Result &) { called = true; });
            QTRY_COMPARE(store.decodeCount(), 1);
            // Lets the load get well into its work before the store is destroyed.
            QTest::qWait(100);
            // Both clocks start in the last statements of the block, so what they measure is the
            // store's destructor.
            clock.start();
            stopping = cpuMs();
        }
        const double stopCpuMs = cpuMs() - stopping;
        const qint64 elapsed = clock.elapsed();
        qInfo("store destroyed during a load in %lld ms, %.0f ms of processor time; the whole load "
              "%.0f ms of processor time",
              qint64(elapsed), stopCpuMs, wholeCpuMs);
        // Stopped at its next row: a small part of the load's work was done
        // after the store began to go, not the rest of the load.
        QVERIFY2(stopCpuMs * 4 < wholeCpuMs, qPrintable(QString::number(stopCpuMs)));
        // Delivers anything still queued for this thread, so a late callback would show up in the
        // check that follows.
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

    // Every file that cannot be an environment ends with an error that says
    // why, naming the file; none of them is kept on disk.
    void hostileFilesEndWithAnError_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("kind"); // "fifo", "folder", "loop", "file", "unreadable" or "none"
        QTest::addColumn<QString>("error"); // <path> stands for the file's path
        // The expected messages are built from the same pieces, with the path filled in when the
        // case runs.
        const QString bundled = QStringLiteral(" Using the bundled environment.");
        const QString notRegular = QStringLiteral("HDRI path is not a regular file: <path>.") + bundled;
        const QString damaged = QStringLiteral("HDRI could not be decoded.") + bundled;
        // Opening a pipe for reading normally blocks until someone writes to it, so it has to be
        // recognised before it is opened. The two suffixes cover the Radiance and the picture
        // names.
        QTest::newRow("pipe named .hdr") << "pipe.hdr" << QByteArray() << "fifo" << notRegular;
        QTest::newRow("pipe named .png") << "pipe.png" << QByteArray() << "fifo" << notRegular;
        QTest::newRow("folder")
            << "folder.hdr" << QByteArray() << "folder"
            << QStringLiteral("HDRI path is a folder, not a file: <path>.") + bundled;
        // The suffix is one that is not supported, yet the answer is that the file is missing:
        // existence comes before format.
        QTest::newRow("missing") << "missing.exr" << QByteArray() << "none"
                                 << QStringLiteral("HDRI file not found: <path>.") + bundled;
        QTest::newRow("in a missing folder")
            << "gone/sky.hdr" << QByteArray() << "none"
            << QStringLiteral("HDRI file not found: <path>.") + bundled;
        // A link that leads back to itself can never be opened: unreadable
        // for every user, root included.
        QTest::newRow("link to itself")
            << "loop.hdr" << QByteArray() << "loop"
            << QStringLiteral("HDRI file cannot be read (Too many levels of symbolic links): "
                              "<path>.") + bundled;
        QTest::newRow("no permission to read")
            << "locked.hdr" << QByteArray("#?RADIANCE\n") << "unreadable"
            << QStringLiteral("HDRI file cannot be read (Permission denied): <path>.") + bundled;
        // The length is given because the bytes contain zeros, at which a plain string would end.
        QTest::newRow("OpenEXR")
            << "sky.exr" << QByteArray("v/1\x01\x02\0\0\0channels\0chlist\0", 24) << "file"
            << QStringLiteral("HDRI format not supported: <path>. The preview reads Radiance .hdr "
                              "files and pictures such as PNG and JPEG, not .exr files.") + bundled;
        QTest::newRow("no suffix, no picture")
            << "environment" << QByteArray("not a picture") << "file"
            << QStringLiteral("HDRI format not supported: <path>. The preview reads Radiance .hdr "
                              "files and pictures such as PNG and JPEG, not files of this kind.")
                   + bundled;
        QTest::newRow("run past the pixels")
            << "short.hdr"
            << QByteArray("#?RADIANCE\n\n-Y 4000 +X 8000\n") + QByteArray("\x02\x02\x1f\x40\xff", 5)
            << "file" << damaged;
        // The .jpg suffix names a supported kind, so the failure is reported as damage. The file
        // without a suffix above gets the unsupported format message for the same bytes.
        QTest::newRow("text as picture") << "text.jpg" << QByteArray("not a picture") << "file"
                                         << damaged;
    }

    void hostileFilesEndWithAnError()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, kind);
        QFETCH(QString, error);
        const QString path = m_dir.filePath(QStringLiteral("hostile/") + name);
        // Only this folder is made. For "gone/sky.hdr" the folder gone stays absent, as that row
        // requires.
        QDir().mkpath(m_dir.filePath(QStringLiteral("hostile")));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("loop"))
            QVERIFY(QFile::link(path, path));
        else if (kind == QLatin1String("file") || kind == QLatin1String("unreadable"))
            QVERIFY(writeFile(path, content));
        // Permission bits stop root too while this lives, on the threads the
        // store starts meanwhile.
        std::optional<PermissionsApplyToRoot> permissions;
        if (kind == QLatin1String("unreadable")) {
            // Clears all the permission bits. This comes after the content is written, since
            // writeFile could not open the file otherwise.
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
            permissions.emplace();
        }
        // Created after the permissions object and so destroyed before it, which keeps the
        // restriction in force for the store's whole life.
        PreviewEnvironmentStore store(folder());
        Receiver receiver;
        store.request(path, &receiver, receiver.done());
        QTRY_COMPARE_WITH_TIMEOUT(receiver.results.size(), 1, 10000);
        QVERIFY(!receiver.results.first().environment);
        QCOMPARE(receiver.results.first().error, QString(error).replace(QStringLiteral("<path>"), path));
        QVERIFY(QDir(store.diskFolder()).entryList(QDir::Files).isEmpty());
    }

    void keptGridIsReduced()
    {
        // A 2050 x 1030 source of one colour: the chain comes as it was made, the
        // kept grid is averaged down to at most 1024 x 512.
        auto large = std::make_shared<PreviewEnvironmentData>(*PreviewEnvironmentLoader::defaultEnvironment());
        large->width = 2050;
        large->height = 1030;
        large->radiance = QList<QVector3D>(qsizetype(2050) * 1030, QVector3D(0.25f, 0.5f, 1.0f));
        // Braces are needed: with parentheses this line would declare a function.
        PreviewEnvironmentStore store{QString()};
        store.setDecoder([large](const QString &) {
            return PreviewEnvironmentStore::Result{large, QString()};
        });
        Receiver receiver;
        store.request(file(QStringLiteral("wide.hdr")), &receiver, receiver.done());
        QTRY_COMPARE(receiver.results.size(), 1);
        const PreviewEnvironmentPointer kept = receiver.results.first().environment;
        QVERIFY(kept);
        QVERIFY(PreviewEnvironmentLoader::isValid(*kept));
        // 2050 / 3 and 1030 / 3 rounded up are 684 and 344. A reduction by 2 would give 1025 x
        // 515, still over the limit on both sides.
        QCOMPARE(kept->width, 684);
        QCOMPARE(kept->height, 344);
        // Neither side divides evenly by 3, so the last texel shows whether an average at the edge
        // divides by the texels really there. A wrong divisor would darken it.
        QCOMPARE(kept->radiance.last(), QVector3D(0.25f, 0.5f, 1.0f));
        QCOMPARE(kept->irradianceSh, large->irradianceSh);
        QCOMPARE(kept->prefiltered.first().radiance, large->prefiltered.first().radiance);
    }

private:
    // Each call gives a new name, so stores share a cache only where a case keeps the result and
    // passes it twice. The folder itself is not created here.
    QString folder()
    {
        return m_dir.filePath(QStringLiteral("cache%1").arg(++m_folders));
    }
    // Writes the content only if the file does not exist yet. A second call with the same name
    // returns the path and ignores the content, so data rows that reuse a name also reuse the
    // file.
    QString file(const QString &name, const QByteArray &content = radianceFile(8, 4))
    {
        const QString path = m_dir.filePath(name);
        if (!QFileInfo::exists(path))
            writeFile(path, content);
        return path;
    }

    // Holds the sources and the cache folders of all cases, and is removed with the test object.
    QTemporaryDir m_dir;
    int m_folders = 0;
};

// Creates the application object before the cases run. Timers and queued answers depend on its
// event loop, which the QTRY_ waits keep turning.
QTEST_MAIN(PreviewEnvironmentStoreTest)
#include "tst_previewenvironmentstore.moc"
