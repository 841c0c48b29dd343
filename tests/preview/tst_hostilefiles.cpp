// Files from the internet that once crashed, hung or exhausted the application, made at
// test time. Each must end with a clear error within seconds while this process stays
// alive with bounded memory, and the next good mesh must still import.
#include "preview/MeshImportWorkerPool.h"
#include "preview/MeshImporter.h"
#include "preview/PreviewEnvironmentLoader.h"
#include "preview/PreviewThumbnailCache.h"
#include "preview/PreviewThumbnailImageProvider.h"
#include "preview/PreviewThumbnailRenderer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtConcurrent>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// False when the file cannot be opened or when fewer bytes than given were accepted.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A chain in which each node has the next as its only child. Depth 3 gives {"children":[1]},
// {"children":[2]} and {}, with node 0 as the root, so a reader that recurses per node goes as
// deep as the chain is long.
QByteArray nestedNodesGltf(int depth)
{
    QByteArray json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)";
    for (int i = 0; i + 1 < depth; ++i)
        json += "{\"children\":[" + QByteArray::number(i + 1) + "]},";
    json += "{}]}";
    return json;
}

// Depth 2 gives "extras":[[]]. The nesting is in the JSON itself, so it strains the parser before
// any node is looked at.
QByteArray nestedArraysGltf(int depth)
{
    return R"({"asset":{"version":"2.0"},"extras":)" + QByteArray(depth, '[') + QByteArray(depth, ']')
        + "}";
}

// Every node lists the next one twice: 2^depth paths through a file of a kilobyte.
QByteArray nodeDagGltf(int depth)
{
    QByteArray json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)";
    // Depth 3 gives children [1,1], then [2,2], then an empty node, which is reached along four
    // paths. Depth 40 makes that 2^39 paths, so a reader that expands the graph into a tree cannot
    // finish.
    for (int i = 0; i + 1 < depth; ++i) {
        const QByteArray next = QByteArray::number(i + 1);
        json += "{\"children\":[" + next + "," + next + "]},";
    }
    json += "{}]}";
    return json;
}

// One mesh of `vertexCount` loose triangle vertices, placed by `placements` nodes.
QByteArray instancedGlb(int vertexCount, int placements)
{
    // Three floats of four bytes for each vertex. The loop below fills every one, so the buffer
    // need not be cleared first.
    QByteArray binary(qsizetype(vertexCount) * 12, Qt::Uninitialized);
    float *positions = reinterpret_cast<float *>(binary.data());
    // Each run of three vertices forms the triangle (0,0), (1,0), (0,1), and every triangle lies
    // 0.001 further along z. Vertex 4, for example, is (1, 0, 0.001).
    for (int i = 0; i < vertexCount; ++i) {
        positions[3 * i] = float(i % 3 == 1);
        positions[3 * i + 1] = float(i % 3 == 2);
        positions[3 * i + 2] = float(i / 3) * 0.001f;
    }
    QByteArray nodes;
    QByteArray roots;
    // Every node is a root that refers to mesh 0 and is moved by its index along x. The geometry
    // is stored once however many placements there are.
    for (int i = 0; i < placements; ++i) {
        nodes += (i ? "," : "") + QByteArray(R"({"mesh":0,"translation":[)") + QByteArray::number(i)
            + ",0,0]}";
        roots += (i ? "," : "") + QByteArray::number(i);
    }
    QByteArray json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[)" + roots
        + R"(]}],"nodes":[)" + nodes
        + R"(],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"accessors":[{"bufferView":0,"componentType":5126,"count":)"
        + QByteArray::number(vertexCount)
        + R"(,"type":"VEC3","min":[0,0,0],"max":[1,1,)" + QByteArray::number(double(vertexCount / 3) * 0.001)
        + R"(]}],"bufferViews":[{"buffer":0,"byteLength":)" + QByteArray::number(binary.size())
        + R"(}],"buffers":[{"byteLength":)" + QByteArray::number(binary.size()) + "}]}";
    // Chunks of a binary glTF file must be a multiple of four bytes long, and the JSON chunk is
    // padded with spaces. The positions need no padding, at 12 bytes a vertex.
    while (json.size() % 4)
        json += ' ';
    // Copies the bytes in the order of the host; the format wants little-endian, so this relies on
    // a little-endian machine.
    auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    // The total counts the 12-byte file header and an 8-byte header for each of the two chunks.
    // "BIN\0" is given with its length because its last byte is a zero, at which a plain literal
    // would end.
    return "glTF" + u32(2) + u32(quint32(12 + 8 + json.size() + 8 + binary.size())) + u32(quint32(json.size()))
        + "JSON" + json + u32(quint32(binary.size())) + QByteArray("BIN\0", 4) + binary;
}

// A picture one row high. The empty line ends the header, and the pixels follow the size line as
// they are, four bytes each.
QByteArray radiance(const QByteArray &pixels, int width)
{
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X " + QByteArray::number(width) + "\n" + pixels;
}

// Linux reports this value in units of 1024 bytes. It is the highest level since the process
// started and never falls again, so one greedy row would fail the rows after it too. Import
// workers are processes of their own and are not counted.
qint64 peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// Empty when the import succeeded.
QString importError(const QString &path)
{
    return MeshImporter::load(path).error;
}

// One row of endsWithAClearError(). A new case needs only an entry in hostileCases(); the limits
// and the check that a good mesh still loads apply to it automatically.
struct HostileCase
{
    // Becomes the name of the data row and the start of the log line.
    const char *name;
    // Makes the file(s) in the folder and runs the reader; returns the error seen.
    std::function<QString(const QDir &)> run;
    // Text the error must start with; empty when any outcome but a hang is acceptable.
    QString expected;
    // Whether the wall clock may be what ends it: a file that only exhausts memory may
    // get there slowly on a loaded machine, but a FIFO must never be waited for.
    bool clockMayEndIt = false;
};

// The start shared by the import errors below. Rows that expect just this leave open which limit
// or check stopped the file.
const QString importFailure = QStringLiteral("Unable to import mesh file: ");

// Built on the first call and kept for the whole run, so references into the list stay valid and a
// row can be named by its index.
const QList<HostileCase> &hostileCases()
{
    static const QList<HostileCase> cases{
        {"glTF with 200,000 nested nodes",
         [](const QDir &dir) {
             // "unwritten" does not start with the expected text, so a file that could not be made
             // fails the row.
             const QString path = dir.filePath(QStringLiteral("nested_nodes.gltf"));
             return writeBytes(path, nestedNodesGltf(200000)) ? importError(path) : QStringLiteral("unwritten");
         },
         importFailure},
        {"glTF with 1,000,000 nested arrays",
         [](const QDir &dir) {
             const QString path = dir.filePath(QStringLiteral("nested_arrays.gltf"));
             return writeBytes(path, nestedArraysGltf(1000000)) ? importError(path) : QStringLiteral("unwritten");
         },
         importFailure},
        {"OBJ whose material library is a FIFO",
         [](const QDir &dir) {
             // Opening a FIFO for reading blocks until somebody opens it for writing, and here
             // nobody ever does. A reader that simply opens the library would wait for good.
             if (::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo.mtl"))).constData(), 0600) != 0)
                 return QStringLiteral("no fifo");
             const QString path = dir.filePath(QStringLiteral("fifo_mtl.obj"));
             // The mesh itself is a valid triangle, so importing it without its materials is as
             // acceptable as an error; that is why this row expects no particular text.
             writeBytes(path, "mtllib fifo.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n");
             return importError(path);
         },
         QString()},
        {"OBJ whose material library is a FIFO, its materials read alone",
         [](const QDir &dir) {
             if (::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo.mtl"))).constData(), 0600) != 0)
                 return QStringLiteral("no fifo");
             const QString path = dir.filePath(QStringLiteral("fifo_mtl.obj"));
             writeBytes(path, "mtllib fifo.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n");
             // Reads the materials through an entry point of its own, which has to withstand the
             // FIFO as load() does.
             return MeshImporter::loadMaterials(path).error;
         },
         QString()},
        {"OBJ of 200,000 materials, its materials read alone",
         [](const QDir &dir) {
             const QString path = dir.filePath(QStringLiteral("materials.obj"));
             QByteArray text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
             // Each face switches to a new material name, and no library defines any of them. The
             // count alone makes the work, so the clock may end this one.
             for (int i = 0; i < 200000; ++i)
                 text += "usemtl m" + QByteArray::number(i) + "\nf 1 2 3\n";
             writeBytes(path, text);
             return MeshImporter::loadMaterials(path).error;
         },
         QString(), true},
        {"glTF whose buffer is a FIFO",
         [](const QDir &dir) {
             if (::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo.bin"))).constData(), 0600) != 0)
                 return QStringLiteral("no fifo");
             const QString path = dir.filePath(QStringLiteral("fifo_buffer.gltf"));
             // The buffer is declared as 36 bytes, exactly three vertices of 12, so that nothing
             // but the FIFO stands in the way of the import.
             writeBytes(path, R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
                              R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
                              R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],)"
                              R"("bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"uri":"fifo.bin","byteLength":36}]})");
             return importError(path);
         },
         importFailure},
        {"PLY named .glb",
         [](const QDir &dir) {
             const QString path = dir.filePath(QStringLiteral("ply.glb"));
             // The header announces a thousand million vertices and supplies none. The expected
             // text shows that the file is turned away because its content does not fit its name,
             // before that count matters.
             writeBytes(path, "ply\nformat ascii 1.0\nelement vertex 1000000000\nproperty float x\nend_header\n");
             return importError(path);
         },
         QStringLiteral("Unable to import mesh file: the content is not a binary glTF file.")},
        {"OFF named .gltf",
         [](const QDir &dir) {
             const QString path = dir.filePath(QStringLiteral("off.gltf"));
             // The same mismatch for the text form of glTF: huge counts in the header of another
             // format.
             writeBytes(path, "OFF\n1000000000 1000000000 0\n");
             return importError(path);
         },
         QStringLiteral("Unable to import mesh file: the content is not a glTF JSON file.")},
        {"glTF node DAG",
         [](const QDir &dir) {
             const QString path = dir.filePath(QStringLiteral("dag.gltf"));
             // The file is tiny, but walking it takes time or memory without end, so any of the
             // limits may be the one that stops it.
             writeBytes(path, nodeDagGltf(40));
             return importError(path);
         },
         importFailure, true},
        {"instancing past the draw bound",
         [](const QDir &dir) {
             const QString path = dir.filePath(QStringLiteral("instanced.glb"));
             // 64,998 vertices are 21,666 triangles; placed 3,000 times they make 64,998,000
             // triangles to draw, from a file of about a megabyte.
             writeBytes(path, instancedGlb(64998, 3000));
             const PreviewScene scene = MeshImporter::load(path);
             if (!scene.error.isEmpty())
                 return scene.error;
             // The import must succeed with one mesh and all its placements. Only then does the
             // error below come from the renderer and not from an earlier stage.
             if (scene.instances.size() != 3000 || scene.meshes.size() != 1)
                 return QStringLiteral("unexpected scene");
             return PreviewThumbnailRenderer::render(scene).error;
         },
         QStringLiteral("Preview scene has too much geometry to draw a thumbnail.")},
        {"Radiance sums past the float range",
         [](const QDir &dir) {
             const QString path = dir.filePath(QStringLiteral("bright.hdr"));
             // Sixteen bytes of 255 are four pixels, each channel about 1.69e38. One such value
             // fits a float, whose limit is about 3.4e38, but the sum of three does not.
             writeBytes(path, radiance(QByteArray(16, '\xff'), 4));
             return PreviewEnvironmentLoader::loadRadiance(path) ? QString() : QStringLiteral("invalid");
         },
         QStringLiteral("invalid")},
        {"FIFO named .hdr",
         [](const QDir &dir) {
             const QString path = dir.filePath(QStringLiteral("fifo.hdr"));
             // Here the FIFO is the file itself, not something it refers to, so the loader has to
             // notice before it opens it for reading.
             if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
                 return QStringLiteral("no fifo");
             return PreviewEnvironmentLoader::loadRadiance(path) ? QString() : QStringLiteral("invalid");
         },
         QStringLiteral("invalid")},
        {"cache file linked to /dev/zero",
         [](const QDir &) {
             // Shaped like the name of a cached thumbnail, a SHA-256 in hex with the .webp ending,
             // so that the name alone is no reason to refuse it.
             const QString name = QString::fromLatin1(
                 QCryptographicHash::hash("zero", QCryptographicHash::Sha256).toHex()) + QStringLiteral(".webp");
             const QString directory = PreviewThumbnailCache::cacheDirectory();
             QDir().mkpath(directory);
             const QString link = QDir(directory).filePath(name);
             // QFile::link() does not replace an existing file, so a link left at this path would
             // make it fail.
             QFile::remove(link);
             // /dev/zero never reaches an end, so reading the whole file through the link would
             // fill memory until something gives way.
             if (!QFile::link(QStringLiteral("/dev/zero"), link))
                 return QStringLiteral("no link");
             PreviewThumbnailImageProvider provider;
             QSize size;
             // Both ways into the cache must refuse the link. The direct read runs only if the
             // provider returned nothing; a picture from either makes the result empty and fails
             // the row.
             const bool served = !provider.requestImage(name, &size, QSize()).isNull()
                 || !PreviewThumbnailCache::loadFile(link).isNull();
             return served ? QString() : QStringLiteral("refused");
         },
         QStringLiteral("refused")},
    };
    return cases;
}

} // namespace

// The limits belong to the one worker pool of the process, so all tests here share them. A test
// that changes them has to put them back.
class tst_HostileFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Set before anything uses the cache, because one of the rows plants a link in the
        // thumbnail cache folder.
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
        qunsetenv("XDG_CACHE_HOME");
        QStandardPaths::setTestModeEnabled(true);
        // Qt builds the names of its standard folders from the organization and application names,
        // so they are set before the first path is asked for.
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        // Without the worker no import could succeed, and every row would fail with a less telling
        // message.
        QVERIFY2(!MeshImportWorkerPool::workerExecutable().isEmpty(), "the import worker is not built");
        // Caps tight enough that every row ends in seconds.
        MeshImportLimits limits;
        limits.memoryBytes = qint64(512) * 1048576;
        // The processor limit is half the wall clock limit. A file that keeps a worker busy
        // normally meets it first, so reaching the clock points to a worker that was merely
        // waiting.
        limits.cpuSeconds = 10;
        limits.wallSeconds = 20;
        MeshImportWorkerPool::instance().setLimits(limits);
    }

    void endsWithAClearError_data()
    {
        // Passes the index of the case, since the case itself holds a std::function and is looked
        // up again in the test.
        QTest::addColumn<int>("row");
        for (int i = 0; i < hostileCases().size(); ++i)
            QTest::newRow(hostileCases().at(i).name) << i;
    }

    void endsWithAClearError()
    {
        QFETCH(int, row);
        const HostileCase &hostile = hostileCases().at(row);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        QElapsedTimer timer;
        timer.start();
        const QString error = hostile.run(QDir(dir.path()));
        const qint64 elapsedMs = timer.elapsed();
        qInfo("%s: %s (%lld ms)", hostile.name, qPrintable(error), elapsedMs);

        // "took longer" marks an import ended by the wall clock. For a FIFO that would mean the
        // worker sat waiting for a writer, which these rows do not accept even though the error
        // arrives.
        if (!hostile.clockMayEndIt)
            QVERIFY2(!error.contains(QStringLiteral("took longer")), qPrintable(error));
        const MeshImportLimits limits = MeshImportWorkerPool::instance().limits();
        // With a limit of 20 seconds this allows 25,000 ms; the extra five seconds leave room for
        // making the file and for stopping the worker.
        QVERIFY2(elapsedMs < limits.wallSeconds * 1000 + 5000, qPrintable(QString::number(elapsedMs)));
        if (!hostile.expected.isEmpty())
            QVERIFY2(error.startsWith(hostile.expected), qPrintable(error));
        // One GiB for this process, twice what a worker may use, so a file that is unpacked here
        // and not in a worker shows up.
        QVERIFY2(peakResidentBytes() < qint64(1024) * 1048576, qPrintable(QString::number(peakResidentBytes())));

        // Run after every row: whatever happened to the worker, the pool must be able to serve the
        // next import.
        const PreviewScene good =
            MeshImporter::load(QStringLiteral(KOLVEX_TEST_DATA "/chair/chair.obj"));
        QVERIFY2(good.error.isEmpty(), qPrintable(good.error));
        QVERIFY(good.isDrawable());
    }

    // The wall clock ends an import that would not end by itself.
    void wallClockEndsTheImport()
    {
        MeshImportLimits limits = MeshImportWorkerPool::instance().limits();
        const MeshImportLimits saved = limits;
        // One second of wall clock against 60 of processor time, so the clock is the limit that is
        // reached first.
        limits.wallSeconds = 1;
        limits.cpuSeconds = 60;
        MeshImportWorkerPool::instance().setLimits(limits);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("dag.gltf"));
        QVERIFY(writeBytes(path, nodeDagGltf(40)));
        QElapsedTimer timer;
        timer.start();
        const QString error = importError(path);
        // Put back before the result is checked, because a failing QVERIFY leaves the function at
        // once and later tests would run with a one-second limit.
        MeshImportWorkerPool::instance().setLimits(saved);
        QVERIFY2(error.startsWith(importFailure), qPrintable(error));
        // Well above the limit of one second, yet far below the 60 seconds of processor time, so
        // it shows that the clock did the stopping.
        QVERIFY(timer.elapsed() < 10000);
        QVERIFY(MeshImporter::load(QStringLiteral(KOLVEX_TEST_DATA "/chair/chair.obj")).error.isEmpty());
    }

    void killedWorkerIsReplaced()
    {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("grid.obj"));
        {
            // The inner block ends before the import starts: the stream is destroyed first and
            // flushes, then the file closes, so the worker finds the whole grid.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QTextStream out(&file);
            // 701 by 701 points and 490,000 quads, enough work for the worker to be caught while
            // it is busy.
            const int n = 700;
            for (int y = 0; y <= n; ++y)
                for (int x = 0; x <= n; ++x)
                    out << "v " << x << " 0 " << y << '\n';
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    // OBJ counts vertices from 1, and a row holds n + 1 = 701 of them. The first
                    // quad is therefore 1, 702, 703, 2, and the second row starts at 702.
                    const int a = y * (n + 1) + x + 1;
                    out << "f " << a << ' ' << a + n + 1 << ' ' << a + n + 2 << ' ' << a + 1 << '\n';
                }
        }
        // Runs on another thread, because load() blocks until the import ends and this thread has
        // to find the worker meanwhile.
        QFuture<PreviewScene> running = QtConcurrent::run([path] { return MeshImporter::load(path); });
        // Also stops waiting once the import has finished; on a fast machine the busy moment may
        // have passed between two looks.
        QTRY_VERIFY_WITH_TIMEOUT(!MeshImportWorkerPool::instance().busyWorkerIds().isEmpty()
                                     || running.isFinished(),
                                 10000);
        // Asked again after the wait, since the worker may have finished in between; an empty list
        // leads to the skip and not to first() on nothing.
        const QList<qint64> busy = MeshImportWorkerPool::instance().busyWorkerIds();
        if (busy.isEmpty())
            QSKIP("the import finished before its worker could be stopped");
        QCOMPARE(::kill(pid_t(busy.first()), SIGKILL), 0);
        running.waitForFinished();
        QCOMPARE(running.result().error,
                 QStringLiteral("Unable to import mesh file: the import process was killed."));
        // Killed from outside: nothing to hold against the file.
        QVERIFY(running.result().transientError);

        const PreviewScene next = MeshImporter::load(QStringLiteral(KOLVEX_TEST_DATA "/chair/chair.obj"));
        QVERIFY2(next.error.isEmpty(), qPrintable(next.error));
        // The killed process must not linger in the list of busy workers after the next import has
        // succeeded.
        QVERIFY(!MeshImportWorkerPool::instance().busyWorkerIds().contains(busy.first()));
    }

    // A warm worker that died while it waited is replaced without failing the import.
    void idleWorkerDeathIsInvisible()
    {
        const QString chair = QStringLiteral(KOLVEX_TEST_DATA "/chair/chair.obj");
        // An import that succeeds first, so that a worker is left waiting for the next one.
        QVERIFY(MeshImporter::load(chair).error.isEmpty());
        // Kill every child of this process: the idle workers.
        const QDir proc(QStringLiteral("/proc/self/task"));
        int killed = 0;
        // Linux lists children under the thread that started them, so every thread of this process
        // has to be looked at, not just the main one.
        for (const QString &task : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(proc.filePath(task + QStringLiteral("/children")));
            if (!children.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &pid : children.readAll().simplified().split(' ')) {
                // The check for an empty entry matters: splitting an empty list gives one empty
                // piece, which converts to 0, and kill() with 0 would signal the whole process
                // group, this test included.
                if (!pid.isEmpty() && ::kill(pid_t(pid.toLongLong()), SIGKILL) == 0)
                    ++killed;
            }
        }
        // Nothing is found when no worker was kept or when the kernel does not offer the children
        // file; the test then has nothing to prove.
        if (killed == 0)
            QSKIP("no idle worker to stop");
        // The pool has to notice the dead worker and start another within this one call, without
        // passing the loss on as an import error.
        const PreviewScene scene = MeshImporter::load(chair);
        QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    }

private:
    // The home folder for the run, holding the thumbnail cache; it is removed with the test
    // object.
    QTemporaryDir m_home;
};

QTEST_MAIN(tst_HostileFiles)
#include "tst_hostilefiles.moc"
