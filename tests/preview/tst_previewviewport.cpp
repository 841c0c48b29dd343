/*
 * Drives PreviewViewport through its idle, loading, ready and failed states and checks the state,
 * error text and signal order at each stop. GatedImport and GatedEnvironment replace the mesh
 * importer and the environment decoder: a call counts itself as started and then blocks on a
 * semaphore, so a test can look at the item in mid-load, release a permit and let the event loop
 * deliver the result. SignalLog is usually attached after the setup, so it holds just the signals
 * of the step under test. Viewports share a static scene cache, which init() empties before each
 * case, while files in the temporary directory last for the whole run.
 */
#include "library/AssetAnalyzer.h"
#include "preview/PreviewEnvironmentLoader.h"
#include "preview/PreviewSceneCache.h"
#include "preview/viewport/PreviewEnvironmentStore.h"
#include "preview/viewport/PreviewViewport.h"

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QQuickWindow>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

// The viewport's state without drawing: sources, loads, generations, material
// files, the environment and render failures. Imports go through the import
// seam so that the tests decide when an import ends.

namespace {

// These texts are compared character for character with what the item reports, so a change of
// wording in the viewport or the store has to be repeated here.
const QString kMissing = QStringLiteral("The selected mesh file could not be found.");
const QString kTooLarge = QStringLiteral("3D preview is limited to files smaller than 100 MB.");
const QString kHdriError = QStringLiteral("HDRI could not be decoded. Using the bundled environment.");
const QString kUnavailable = QStringLiteral("The preview QRhi render target is unavailable.");

// Creates the parent folders first, so a nested path works in a fresh directory, and replaces an
// existing file. Returns false if the file can't be opened or fewer bytes were taken than given.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The smallest scene that counts as a successful import: one triangle, placed once with an
// identity matrix, and no error text.
PreviewScene drawableScene()
{
    PreviewScene scene;
    PreviewMeshResource mesh;
    mesh.vertices = {{{0, 0, 0}, {0, 0, 1}, {0, 0}, {}},
                     {{1, 0, 0}, {0, 0, 1}, {1, 0}, {}},
                     {{0, 1, 0}, {0, 0, 1}, {0, 1}, {}}};
    mesh.indices = {0, 1, 2};
    scene.meshes.append(mesh);
    scene.instances.append(PreviewMeshInstance{0, QMatrix4x4()});
    scene.radius = 1.0f;
    return scene;
}

// A scene with an error and no meshes is how an import function reports failure; there is no
// separate status or exception.
PreviewScene failedScene(const QString &error)
{
    PreviewScene scene;
    scene.error = error;
    return scene;
}

// An import seam whose imports wait for a permit each; it records the paths
// it was asked for.
struct GatedImport
{
    // Starts with no permits, so an import blocks until the test releases one. Permits add up: one
    // released before the import starts lets it pass straight through.
    QSemaphore permits;
    // Counts imports that have been entered, including those still blocked. Waiting for this
    // number tells a test that an import is running rather than queued, which decides whether a
    // newer source can still take it back.
    std::atomic<int> started{0};
    std::atomic<int> returned{0};
    // Guards the path list, because two imports can run on pool threads at the same time.
    QMutex mutex;
    QStringList paths;
    // Read after the permit is granted, so a test may replace it while an import is held, as long
    // as it does so before the release.
    PreviewScene result = drawableScene();

    // The returned function keeps a pointer to this object and runs on worker threads. The gate is
    // therefore declared before the viewport in the tests, so that it is destroyed after the
    // viewport, whose destructor waits for a running import.
    PreviewViewport::ImportFunction function()
    {
        return [this](const QString &path) {
            {
                QMutexLocker locker(&mutex);
                paths << QFileInfo(path).fileName();
            }
            // Counted after the path is recorded and before the wait, so a test that has seen the
            // new count can rely on the path being in the list and on the import being at the
            // gate.
            ++started;
            permits.acquire();
            ++returned;
            return result;
        };
    }
};

// Signal names in the order they were emitted.
class SignalLog : public QObject
{
public:
    // Each connection uses the log as its context object, so the connections end with the log even
    // when the viewport lives on. The inner lambda stores just the pointer to the name, which is
    // fine for the string literals passed here.
    explicit SignalLog(PreviewViewport *item)
    {
        // Connected through lambdas so each name is recorded.
        auto record = [this](const char *name) { return [this, name] { names << QLatin1String(name); }; };
        connect(item, &PreviewViewport::sourceChanged, this, record("source"));
        connect(item, &PreviewViewport::hdriPathChanged, this, record("hdriPath"));
        connect(item, &PreviewViewport::hdriErrorChanged, this, record("hdriError"));
        connect(item, &PreviewViewport::loadingChanged, this, record("loading"));
        connect(item, &PreviewViewport::readyChanged, this, record("ready"));
        connect(item, &PreviewViewport::errorChanged, this, record("error"));
        connect(item, &PreviewViewport::viewChanged, this, record("view"));
        connect(item, &PreviewViewport::gradientChanged, this, record("gradient"));
        connect(item, &PreviewViewport::materialFilesChanged, this, record("materialFiles"));
    }
    QStringList names;
};

// A null argument leaves its key out of the map, while an empty but non-null string is still
// inserted. The filter rows use this to tell a missing key from an empty value.
QVariantMap fileMap(const QString &path, const QString &type, const QString &channel = QString())
{
    QVariantMap map;
    if (!path.isNull())
        map.insert(QStringLiteral("path"), path);
    if (!type.isNull())
        map.insert(QStringLiteral("type"), type);
    if (!channel.isNull())
        map.insert(QStringLiteral("channel"), channel);
    return map;
}

// A tiny Radiance file: flat RGBE pixels of one warm colour.
QByteArray radianceFile(int width, int height)
{
    QByteArray bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    // The resolution line names the height before the width, the reverse of the parameter order:
    // radianceFile(16, 8) writes "-Y 8 +X 16".
    bytes += QStringLiteral("-Y %1 +X %2\n").arg(height).arg(width).toLatin1();
    // Four bytes per pixel, with the length given explicitly. A 16 by 8 picture gets 128 pixels,
    // so 512 bytes follow the header.
    for (int i = 0; i < width * height; ++i)
        bytes += QByteArray("\xC0\x60\x20\x81", 4);
    return bytes;
}

} // namespace

// Qt Test runs the private slots in the order they are declared: initTestCase() once, init()
// before each test function and each data row, and a slot ending in _data ahead of its namesake to
// fill the table of rows.
class PreviewViewportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void sameSourceTwiceEmitsNothing();
    void newSourceResetsStateAndView();
    void newSourceDuringImportDropsTheStaleResult();
    void queuedImportsAreTakenBack();
    void sourceSizeLimit_data();
    void sourceSizeLimit();
    void loadPreviewOnlyFromIdleOrFailed();
    void importFailureShowsTheSceneError();
    void pitchIsClamped_data();
    void pitchIsClamped();
    void viewAndGradientSignalOnlyOnChange();
    void materialFileFiltering_data();
    void materialFileFiltering();
    void packedChannelTexts_data();
    void packedChannelTexts();
    void materialFilesReloadOnlyWhenALoadWasAsked_data();
    void materialFilesReloadOnlyWhenALoadWasAsked();
    void brokenEnvironmentFallsBack();
    void environmentLoadsWhileThePreviousStaysDrawn();
    void replacedPathDropsItsLoad();
    void bothItemsShareOneLoadAndPathsSwitchBackAtOnce();
    void itemGoneDuringAnEnvironmentLoad();
    void environmentOnAStalledShareHoldsNoWindow();
    void oversizedEnvironmentSaysSo_data();
    void oversizedEnvironmentSaysSo();
    void upperCaseHdrFileUrlIsDecoded();
    void renderFailureAndRecovery();
    void withoutQRhiTheFailureIsReportedOnce();
    void destructionWaitsForARunningImport();
    void meshOnAStalledShareHoldsNoWindow_data();
    void meshOnAStalledShareHoldsNoWindow();

private:
    // Writes the file just once and returns its path. The content is irrelevant because the tests
    // replace the importer, but the file must exist, since the viewport looks at it before
    // importing and reports a missing file otherwise.
    QString meshFile(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        if (!QFileInfo::exists(path))
            writeFile(path, "# mesh stand-in\n");
        return path;
    }

    // A store of its own per case, so no case finds another's environments.
    std::unique_ptr<PreviewEnvironmentStore> newStore()
    {
        return std::make_unique<PreviewEnvironmentStore>(
            m_dir.filePath(QStringLiteral("environments%1").arg(++m_stores)));
    }

    // Shared by the test functions of the run and removed with the test object. A file left by one
    // case is visible to later ones, so cases use distinct names unless they mean to share a file.
    QTemporaryDir m_dir;
    // Incremented before use, so the stores get the folders environments1, environments2 and so
    // on.
    int m_stores = 0;
};

// A decoder that waits for a permit per load and answers with a copy of the
// bundled environment (so a case does not wait for a real prefilter).
struct GatedEnvironment
{
    // Works like the import gate: no permits at first, one used up per decode.
    QSemaphore permits;
    std::atomic<int> started{0};

    PreviewEnvironmentStore::Decoder function()
    {
        return [this](const QString &path) {
            ++started;
            permits.acquire();
            // The whole path is searched, so a test gets a failing load simply by naming its file
            // with "broken" in it, as broken-late.hdr does.
            if (path.contains(QLatin1String("broken")))
                return PreviewEnvironmentStore::Result{nullptr, kHdriError};
            // The copy matters: it has the same content as the bundled environment but another
            // address, so a test can tell the two apart by comparing pointers.
            return PreviewEnvironmentStore::Result{
                std::make_shared<PreviewEnvironmentData>(*PreviewEnvironmentLoader::defaultEnvironment()),
                QString()};
        };
    }
};

void PreviewViewportTest::initTestCase()
{
    // Sends QStandardPaths to its test locations, so the run neither reads nor writes the user's
    // own cache and settings folders.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

// The cache belongs to the class, not to an item, and outlives the viewport of a case. A scene
// left in it would complete a load without calling the import function, and the expected import
// counts would no longer hold.
void PreviewViewportTest::init()
{
    // Scenes from earlier cases must not answer for the seam.
    PreviewViewport::sceneCache().clear();
}

// Setting an equal source must be a no-op. Otherwise a binding that is evaluated again would reset
// the view and drop a loaded scene.
void PreviewViewportTest::sameSourceTwiceEmitsNothing()
{
    PreviewViewport item;
    const QUrl url = QUrl::fromLocalFile(meshFile(QStringLiteral("same.obj")));
    item.setSource(url);
    SignalLog log(&item);
    item.setSource(url);
    // A second QUrl built from the same local path: sources are compared by value, so this counts
    // as unchanged too.
    item.setSource(QUrl::fromLocalFile(url.toLocalFile()));
    QCOMPARE(log.names, QStringList());
    QCOMPARE(item.source(), url);
    QVERIFY(!item.loading());
    QCOMPARE(item.pendingImportCount(), 0); // setting a source never imports
}

void PreviewViewportTest::newSourceResetsStateAndView()
{
    PreviewViewport item;
    item.setYaw(30);
    item.setPitch(10);
    SignalLog log(&item);
    item.setSource(QUrl::fromLocalFile(meshFile(QStringLiteral("reset.obj"))));
    // The ready, error and loading signals are expected although their values on this fresh item
    // don't change. The two view signals come from yaw going from 30 back to -45 and pitch from 10
    // back to 45, one signal for each.
    QCOMPARE(log.names, (QStringList{QStringLiteral("source"), QStringLiteral("ready"),
                                     QStringLiteral("error"), QStringLiteral("loading"),
                                     QStringLiteral("view"), QStringLiteral("view")}));
    QCOMPARE(item.yaw(), -45.0f);
    QCOMPARE(item.pitch(), 45.0f);
}

// A running import can't be stopped, so its result must be recognised as stale when it arrives.
// The test holds the import of first.obj, switches to second.obj, then lets the old import finish
// and expects no trace of it.
void PreviewViewportTest::newSourceDuringImportDropsTheStaleResult()
{
    GatedImport import;
    PreviewViewport item;
    item.setImportFunction(import.function());
    // A failed check must not leave the item waiting for a held import.
    const auto openGate = qScopeGuard([&import] { import.permits.release(100); });
    item.setSource(QUrl::fromLocalFile(meshFile(QStringLiteral("first.obj"))));
    item.loadPreview();
    QVERIFY(item.loading());
    QTRY_COMPARE(import.started.load(), 1);

    item.setSource(QUrl::fromLocalFile(meshFile(QStringLiteral("second.obj"))));
    QVERIFY(!item.loading());
    QVERIFY(!item.ready());
    SignalLog log(&item);
    import.permits.release();
    // The macro keeps the event loop turning while it waits, so a late result has its chance to
    // reach the item before the empty log is checked.
    QTRY_COMPARE(item.pendingImportCount(), 0);
    QCOMPARE(log.names, QStringList());
    QVERIFY(!item.ready());
    QVERIFY(item.snapshot().scene == nullptr);

    // The new source loads as usual.
    import.permits.release();
    item.loadPreview();
    QTRY_VERIFY(item.ready());
    QVERIFY(item.snapshot().scene != nullptr);
    // Both files reached the importer, in this order: the first result was dropped on arrival, not
    // prevented.
    QCOMPARE(import.paths, (QStringList{QStringLiteral("first.obj"), QStringLiteral("second.obj")}));
}

// A superseded import that hasn't started is removed from the queue, while one already running is
// left to finish. The test fills the pool, queues c.obj behind it and then replaces that with
// d.obj.
void PreviewViewportTest::queuedImportsAreTakenBack()
{
    GatedImport import;
    PreviewViewport item;
    item.setImportFunction(import.function());
    // A failed check must not leave the item waiting for a held import.
    const auto openGate = qScopeGuard([&import] { import.permits.release(100); });
    // Two imports hold both pool threads; a third waits in the queue.
    int running = 0;
    for (const char *name : {"a.obj", "b.obj"}) {
        item.setSource(QUrl::fromLocalFile(meshFile(QString::fromLatin1(name))));
        item.loadPreview();
        // Started before the next source, or the next source would cancel it.
        ++running;
        QTRY_COMPARE(import.started.load(), running);
    }
    item.setSource(QUrl::fromLocalFile(meshFile(QStringLiteral("c.obj"))));
    item.loadPreview();
    // Superseded imports still count while they run: a.obj and b.obj are in progress and c.obj is
    // waiting.
    QCOMPARE(item.pendingImportCount(), 3);
    // A newer source takes the queued one back; it never runs.
    item.setSource(QUrl::fromLocalFile(meshFile(QStringLiteral("d.obj"))));
    // The count drops from 3 to 2 inside setSource(), without the event loop turning, so the
    // queued import is taken back in that very call.
    QCOMPARE(item.pendingImportCount(), 2);
    import.permits.release(3);
    item.loadPreview();
    QTRY_VERIFY(item.ready());
    QTRY_COMPARE(item.pendingImportCount(), 0);
    // c.obj is absent because its import function was never called. The three released permits
    // went to a.obj, b.obj and d.obj.
    QCOMPARE(import.paths, (QStringList{QStringLiteral("a.obj"), QStringLiteral("b.obj"),
                                        QStringLiteral("d.obj")}));
}

// The limit is exclusive and counted in units of 1024: 100 * 1024 * 1024 is 104857600, which is
// refused, while 104857599 passes. An empty file passes the size check too and is left for the
// importer to judge.
void PreviewViewportTest::sourceSizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("one byte under 100 MiB") << qint64(104857599) << true;
    QTest::newRow("exactly 100 MiB") << qint64(104857600) << false;
    QTest::newRow("empty file") << qint64(0) << true;
}

void PreviewViewportTest::sourceSizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    const QString path = m_dir.filePath(QStringLiteral("sparse_%1.obj").arg(size));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size)); // sparse: no 100 MiB written
    }
    PreviewViewport item;
    std::atomic<int> imports{0};
    // The import fails on purpose, since this test asks just whether it was called. An accepted
    // size therefore also ends as not ready, and the call count is what separates the two
    // outcomes.
    item.setImportFunction([&imports](const QString &) {
        ++imports;
        return failedScene(QStringLiteral("Unable to import mesh file: stand-in"));
    });
    item.setSource(QUrl::fromLocalFile(path));
    item.loadPreview();
    // The size is looked at on the import thread: loading until it answers.
    QVERIFY(item.loading());
    QCOMPARE(item.error(), QString());
    QTRY_VERIFY(!item.loading());
    QTRY_COMPARE(item.pendingImportCount(), 0);
    QVERIFY(!item.ready());
    QCOMPARE(imports.load(), accepted ? 1 : 0);
    if (!accepted)
        QCOMPARE(item.error(), kTooLarge);
    QFile::remove(path);
}

// loadPreview() acts from idle and from failed, and does nothing without a source, during a load
// or once ready. One item is taken through these states in turn, with the number of pending
// imports showing whether a call had an effect.
void PreviewViewportTest::loadPreviewOnlyFromIdleOrFailed()
{
    GatedImport import;
    PreviewViewport item;
    item.setImportFunction(import.function());
    // A failed check must not leave the item waiting for a held import.
    const auto openGate = qScopeGuard([&import] { import.permits.release(100); });
    item.loadPreview(); // no source: nothing
    QCOMPARE(item.pendingImportCount(), 0);

    // Missing file: Failed once the look answers; once it exists a retry
    // clears the error.
    const QString path = m_dir.filePath(QStringLiteral("later.obj"));
    item.setSource(QUrl::fromLocalFile(path));
    item.loadPreview();
    // The error arrives through the event loop, because the look at the file runs elsewhere and
    // answers later.
    QTRY_COMPARE(item.error(), kMissing);
    QVERIFY(!item.loading());
    QVERIFY(!item.ready());
    QTRY_COMPARE(item.pendingImportCount(), 0);
    // A folder is not a mesh file either; a URL that is not a local file is
    // refused without a look.
    PreviewViewport folder;
    folder.setSource(QUrl::fromLocalFile(m_dir.path()));
    folder.loadPreview();
    QTRY_COMPARE(folder.error(), kMissing);
    PreviewViewport remote;
    remote.setSource(QUrl(QStringLiteral("https://example.invalid/x.obj")));
    remote.loadPreview();
    // Compared at once, without waiting: a URL that is not a local file fails inside loadPreview()
    // itself, and nothing is left pending.
    QCOMPARE(remote.error(), kMissing);
    QCOMPARE(remote.pendingImportCount(), 0);

    meshFile(QStringLiteral("later.obj"));
    SignalLog log(&item);
    item.loadPreview();
    QVERIFY(item.loading());
    QCOMPARE(item.error(), QString());
    // Leaving the failed state clears the old error first and then announces the load, so a
    // listener doesn't see loading together with a stale error. The ready signal is absent because
    // ready was false already.
    QCOMPARE(log.names, (QStringList{QStringLiteral("error"), QStringLiteral("loading")}));
    item.loadPreview(); // loading: nothing
    QCOMPARE(item.pendingImportCount(), 1);
    import.permits.release();
    QTRY_VERIFY(item.ready());
    item.loadPreview(); // ready: nothing
    QCOMPARE(item.pendingImportCount(), 0);
    // One import in total: the attempt on the missing file stopped at the look and never reached
    // the import function.
    QCOMPARE(import.started.load(), 1);
}

// The text in the scene reaches the user unchanged, and the failed scene is neither kept in the
// snapshot nor put in the shared cache.
void PreviewViewportTest::importFailureShowsTheSceneError()
{
    PreviewViewport item;
    item.setImportFunction(
        [](const QString &) { return failedScene(QStringLiteral("Unable to open mesh file.")); });
    item.setSource(QUrl::fromLocalFile(meshFile(QStringLiteral("broken.obj"))));
    item.loadPreview();
    QTRY_VERIFY(!item.loading());
    QVERIFY(!item.ready());
    QCOMPARE(item.error(), QStringLiteral("Unable to open mesh file."));
    QVERIFY(item.snapshot().scene == nullptr);
    // A failed scene is not cached: the next load imports again.
    QVERIFY(!PreviewViewport::sceneCache().find(
        QFileInfo(m_dir.filePath(QStringLiteral("broken.obj"))).absoluteFilePath()));
}

// Pitch is limited to 82 degrees either way, which stops the camera short of looking straight up
// or down. 100 becomes 82 and -90 becomes -82, while the limit itself and values inside it are
// stored as written.
void PreviewViewportTest::pitchIsClamped_data()
{
    QTest::addColumn<float>("written");
    QTest::addColumn<float>("stored");
    QTest::newRow("above") << 100.0f << 82.0f;
    QTest::newRow("below") << -90.0f << -82.0f;
    QTest::newRow("limit") << 82.0f << 82.0f;
    QTest::newRow("inside") << 12.5f << 12.5f;
}

void PreviewViewportTest::pitchIsClamped()
{
    QFETCH(float, written);
    QFETCH(float, stored);
    PreviewViewport item;
    item.setPitch(written);
    QCOMPARE(item.pitch(), stored);
}

// Setters compare the value they would store, after clamping, with the current one, and emit just
// on a difference. The calls below mix real changes with writes that alter nothing.
void PreviewViewportTest::viewAndGradientSignalOnlyOnChange()
{
    PreviewViewport item;
    QCOMPARE(item.gradientCenter(), QColor(QStringLiteral("#2E2E2E")));
    QCOMPARE(item.gradientEdge(), QColor(QStringLiteral("#1D1D1D")));
    SignalLog log(&item);
    item.setYaw(720); // not wrapped
    QCOMPARE(item.yaw(), 720.0f);
    item.setYaw(720);
    // 45 is the pitch a new item starts with, so this write emits nothing; the next one stores 82
    // and emits.
    item.setPitch(45);
    item.setPitch(200);
    item.setPitch(90); // clamps to the stored 82
    item.setGradientCenter(QColor(QStringLiteral("#2E2E2E")));
    item.setGradientEdge(QColor(QStringLiteral("#101010")));
    item.resetView();
    // The five signals in order: yaw to 720, pitch to 82, the edge colour, and then two from
    // resetView(), which moves yaw from 720 to -45 and pitch from 82 to 45. Writing the centre
    // colour it already has adds none.
    QCOMPARE(log.names, (QStringList{QStringLiteral("view"), QStringLiteral("view"),
                                     QStringLiteral("gradient"), QStringLiteral("view"),
                                     QStringLiteral("view")}));
    QCOMPARE(item.yaw(), -45.0f);
    QCOMPARE(item.pitch(), 45.0f);
}

// Each row gives a list as QML would pass it and the paths expected to survive. An entry needs the
// exact keys "path" and "type", a path that isn't empty, and a type of exactly "Texture" or
// "Material".
void PreviewViewportTest::materialFileFiltering_data()
{
    QTest::addColumn<QVariantList>("files");
    QTest::addColumn<QStringList>("kept");
    const QString a = QStringLiteral("/lib/a_color.png");
    const QString b = QStringLiteral("/lib/a.mtl");
    QTest::newRow("texture and material kept in order")
        << QVariantList{fileMap(b, QStringLiteral("Material")),
                        fileMap(a, QStringLiteral("Texture"), QStringLiteral("Base Color"))}
        << QStringList{b, a};
    QTest::newRow("other types dropped")
        << QVariantList{fileMap(a, QStringLiteral("Mesh")), fileMap(a, QStringLiteral("Preview")),
                        fileMap(a, QStringLiteral("HDRI"))}
        << QStringList{};
    QTest::newRow("type is case-sensitive")
        << QVariantList{fileMap(a, QStringLiteral("texture")), fileMap(a, QStringLiteral("MATERIAL"))}
        << QStringList{};
    QTest::newRow("no path or no type")
        << QVariantList{fileMap(QString(), QStringLiteral("Texture")), fileMap(a, QString()),
                        fileMap(QStringLiteral(""), QStringLiteral("Texture"))}
        << QStringList{};
    QVariantMap wrongCase;
    wrongCase.insert(QStringLiteral("Path"), a);
    wrongCase.insert(QStringLiteral("Type"), QStringLiteral("Texture"));
    QTest::newRow("keys are case-sensitive") << QVariantList{wrongCase} << QStringList{};
    // Bare strings and numbers in the list are passed over quietly instead of producing entries
    // with empty fields.
    QTest::newRow("not a map") << QVariantList{QVariant(a), QVariant(3)} << QStringList{};
}

void PreviewViewportTest::materialFileFiltering()
{
    QFETCH(QVariantList, files);
    QFETCH(QStringList, kept);
    QStringList paths;
    // indexedMaterialFiles() is static, so the filter is tested without an item or a load.
    // Comparing the list of paths checks the order as well as the selection.
    for (const IndexedFile &file : PreviewViewport::indexedMaterialFiles(files))
        paths << file.path;
    QCOMPARE(paths, kept);
}

// The text is cut at the middle dots into pieces for red, green and blue, and the part after the
// colon names the map of that channel. At least three pieces must remain for the text to replace a
// rule.
void PreviewViewportTest::packedChannelTexts_data()
{
    QTest::addColumn<QString>("packed");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QStringList>("rule"); // red, green, blue; empty: the default stays
    QTest::newRow("library form")
        << QStringLiteral("ORM")
        << QStringLiteral("R: Roughness \u00B7 G: Ambient Occlusion \u00B7 B: Metallic")
        << QStringList{QStringLiteral("Roughness"), QStringLiteral("Ambient Occlusion"),
                       QStringLiteral("Metallic")};
    QTest::newRow("two pieces leave the default")
        << QStringLiteral("ORM") << QStringLiteral("R: Roughness \u00B7 G: Metallic") << QStringList{};
    // Between the first two dots there is just a space. That piece is dropped before the rest are
    // counted, so Roughness lands in green rather than shifting to blue.
    QTest::newRow("empty pieces are dropped")
        << QStringLiteral("ARM")
        << QStringLiteral("R: Metallic \u00B7  \u00B7 G: Roughness \u00B7 B: Ambient Occlusion")
        << QStringList{QStringLiteral("Metallic"), QStringLiteral("Roughness"),
                       QStringLiteral("Ambient Occlusion")};
    // The space after the colon is optional, and a piece without a colon, here the last one, gives
    // an empty channel instead of spoiling the whole rule.
    QTest::newRow("a new map name makes a rule")
        << QStringLiteral("XYZ") << QStringLiteral("R: Height \u00B7 G:Roughness \u00B7 B")
        << QStringList{QStringLiteral("Height"), QStringLiteral("Roughness"), QString()};
    // Without a packed name there is no key to store a rule under, so even three well-formed
    // pieces change nothing.
    QTest::newRow("no packed name") << QString() << QStringLiteral("R: a \u00B7 G: b \u00B7 B: c")
                                    << QStringList{};
}

void PreviewViewportTest::packedChannelTexts()
{
    QFETCH(QString, packed);
    QFETCH(QString, channels);
    QFETCH(QStringList, rule);
    IndexedFile file;
    file.path = QStringLiteral("/lib/x.png");
    file.type = QStringLiteral("Texture");
    file.packed = packed;
    file.packedChannels = channels;
    const Settings defaults = AssetAnalyzer::defaultSettings();
    const Settings settings = PreviewViewport::materialSettings({file});
    // An empty expectation means the text was not usable, and then the whole table of packed maps
    // has to equal the defaults, not just one entry of it.
    if (rule.isEmpty()) {
        QCOMPARE(settings.packedMaps, defaults.packedMaps);
        return;
    }
    const PackedMapRule result = settings.packedMaps.value(packed);
    QCOMPARE((QStringList{result.red, result.green, result.blue}), rule);
    // The channel text replaces the three channels alone; the aliases of a known map stay. For a
    // name the defaults lack, value() yields an empty rule, so the aliases are expected to be
    // empty.
    QCOMPARE(result.aliases, defaults.packedMaps.value(packed).aliases);
}

// Changed material files restart a load that was asked for, but don't start one on an idle item.
// The import counts differ by state: an item caught loading has no cached scene and imports twice,
// a ready one finds its scene in the cache and stays at one, and a failed one imports again
// because failures aren't cached.
void PreviewViewportTest::materialFilesReloadOnlyWhenALoadWasAsked_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("reloads");
    QTest::addColumn<int>("imports"); // a scene shown before comes from the scene cache
    QTest::newRow("idle stays idle") << QStringLiteral("idle") << false << 0;
    QTest::newRow("loading") << QStringLiteral("loading") << true << 2;
    QTest::newRow("ready") << QStringLiteral("ready") << true << 1;
    QTest::newRow("failed") << QStringLiteral("failed") << true << 2;
}

void PreviewViewportTest::materialFilesReloadOnlyWhenALoadWasAsked()
{
    QFETCH(QString, state);
    QFETCH(bool, reloads);
    QFETCH(int, imports);
    GatedImport import;
    PreviewViewport item;
    item.setImportFunction(import.function());
    // A failed check must not leave the item waiting for a held import.
    const auto openGate = qScopeGuard([&import] { import.permits.release(100); });
    item.setSource(QUrl::fromLocalFile(meshFile(QStringLiteral("reload_%1.obj").arg(state))));
    if (state == QLatin1String("failed"))
        import.result = failedScene(QStringLiteral("Unable to open mesh file."));
    // Brings the item into the state under test. For "loading" no permit is released, so the first
    // import stays blocked at the gate; for "ready" and "failed" the permit is there beforehand
    // and the load runs to its end.
    if (state != QLatin1String("idle")) {
        if (state != QLatin1String("loading"))
            import.permits.release();
        item.loadPreview();
        QTRY_COMPARE(import.started.load(), 1);
        if (state == QLatin1String("ready"))
            QTRY_VERIFY(item.ready());
        if (state == QLatin1String("failed"))
            QTRY_VERIFY(!item.error().isEmpty());
    }
    import.result = drawableScene();

    SignalLog log(&item);
    const QVariantList files{fileMap(m_dir.filePath(QStringLiteral("x_color.png")),
                                     QStringLiteral("Texture"), QStringLiteral("Base Color"))};
    item.setMaterialFiles(files);
    QCOMPARE(item.materialFiles(), files);
    QVERIFY(log.names.contains(QStringLiteral("materialFiles")));
    // Holds for the ready row as well: a scene that will come from the cache still passes through
    // the loading state, so the item isn't ready straight after the setter.
    QCOMPARE(item.loading(), reloads);
    QCOMPARE(item.error(), QString());
    QVERIFY(!item.ready());
    // The last loading signal has to follow the one for the material files, so a listener that
    // reacts to the start of the load already reads the new list.
    if (reloads)
        QVERIFY(log.names.lastIndexOf(QStringLiteral("loading"))
                > log.names.indexOf(QStringLiteral("materialFiles")));
    else
        QCOMPARE(item.pendingImportCount(), 0);

    // The same list again does nothing.
    log.names.clear();
    item.setMaterialFiles(files);
    QCOMPARE(log.names, QStringList());

    // Both imports run before either ends, so neither takes the other's scene
    // from the cache.
    QTRY_COMPARE(import.started.load(), imports);
    import.permits.release(2);
    if (reloads)
        QTRY_VERIFY(item.ready());
    QTRY_COMPARE(item.pendingImportCount(), 0);
    // Checked again after the loads have ended, to catch an extra import that started late.
    QCOMPARE(import.started.load(), imports);
}

// A file that can't be read leaves the bundled environment in use and puts a message in
// hdriError(), without losing the path the user chose. The steps cover an unsupported format, a
// reload with the same outcome, a damaged Radiance file and the return to the default.
void PreviewViewportTest::brokenEnvironmentFallsBack()
{
    const QString broken = m_dir.filePath(QStringLiteral("broken.exr"));
    QVERIFY(writeFile(broken, "not an image"));
    const QString brokenHdr = m_dir.filePath(QStringLiteral("broken.hdr"));
    // A size within the limits, and no pixels after it.
    QVERIFY(writeFile(brokenHdr, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 16\n"));
    const auto store = newStore();
    PreviewViewport item;
    item.setEnvironmentStore(store.get());
    const PreviewEnvironmentPointer bundled = PreviewEnvironmentLoader::defaultEnvironment();
    QCOMPARE(item.snapshot().environment, bundled);

    item.setHdriPath(QStringLiteral("   ")); // trims to the current empty path
    SignalLog log(&item);
    QCOMPARE(log.names, QStringList());

    // The path is taken at once; the error and the warning come when the load ends.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Preview environment could not be loaded: %1").arg(broken)));
    // The path is stored trimmed, which is why the value read back and the warning name the bare
    // file.
    item.setHdriPath(QStringLiteral("  ") + broken + QStringLiteral(" "));
    QCOMPARE(item.hdriPath(), broken);
    QCOMPARE(item.hdriError(), QString());
    QCOMPARE(log.names, QStringList{QStringLiteral("hdriPath")});
    // A format the preview does not read is named as such.
    QTRY_COMPARE(item.hdriError(),
                 QStringLiteral("HDRI format not supported: %1. The preview reads Radiance .hdr "
                                "files and pictures such as PNG and JPEG, not .exr files. Using "
                                "the bundled environment.")
                     .arg(broken));
    QVERIFY(!item.environmentLoading());
    QCOMPARE(item.snapshot().environment, bundled);
    QCOMPARE(log.names, (QStringList{QStringLiteral("hdriPath"), QStringLiteral("hdriError")}));

    // Reloading the same path: no path signal, and the same error is not re-sent.
    log.names.clear();
    // ignoreMessage() also makes the test fail if the warning never comes, so each of these calls
    // is a check that the load really was tried again.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be loaded")));
    item.reloadHdri(broken);
    QCoreApplication::processEvents();
    QCOMPARE(log.names, QStringList());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be loaded")));
    item.setHdriPath(brokenHdr);
    QTRY_VERIFY(!item.environmentLoading());
    // A supported format with damaged content gets the general decoding error, unlike the .exr
    // file, whose message names the format.
    QCOMPARE(item.hdriError(), kHdriError);

    // Back to the default: the error clears at once.
    item.setHdriPath(QString());
    // No waiting here: an empty path needs no load, so the error is gone and the bundled
    // environment is back when the setter returns.
    QCOMPARE(item.hdriError(), QString());
    QCOMPARE(item.snapshot().environment, bundled);
}

// Changing the environment must not leave a gap: the snapshot keeps the previous one until the new
// one is complete. The held decoder makes that interval long enough to observe.
void PreviewViewportTest::environmentLoadsWhileThePreviousStaysDrawn()
{
    const QString first = m_dir.filePath(QStringLiteral("first.hdr"));
    const QString second = m_dir.filePath(QStringLiteral("second.hdr"));
    QVERIFY(writeFile(first, radianceFile(16, 8)));
    QVERIFY(writeFile(second, radianceFile(16, 8)));
    const auto store = newStore();
    GatedEnvironment decoder;
    store->setDecoder(decoder.function());
    PreviewViewport item;
    item.setEnvironmentStore(store.get());
    const PreviewEnvironmentPointer bundled = PreviewEnvironmentLoader::defaultEnvironment();
    SignalLog log(&item);

    // The decoder is held: the setter has returned all the same.
    item.setHdriPath(first);
    QCOMPARE(item.hdriPath(), first);
    QVERIFY(item.environmentLoading());
    QTRY_COMPARE(decoder.started.load(), 1);
    // Lets the event loop run for a moment, so that an environment swapped in too early would show
    // up in the comparison below.
    QTest::qWait(50);
    QCOMPARE(item.snapshot().environment, bundled);
    decoder.permits.release();
    QTRY_VERIFY(!item.environmentLoading());
    const PreviewEnvironmentPointer firstEnvironment = item.snapshot().environment;
    QVERIFY(firstEnvironment && firstEnvironment != bundled);
    QCOMPARE(item.hdriError(), QString());

    // The next one: the first stays drawn until it is ready.
    item.setHdriPath(second);
    QTRY_COMPARE(decoder.started.load(), 2);
    QTest::qWait(50);
    QCOMPARE(item.snapshot().environment, firstEnvironment);
    decoder.permits.release();
    QTRY_VERIFY(item.snapshot().environment != firstEnvironment);
    // Two path signals and nothing more: loads that succeed don't touch the error.
    QCOMPARE(log.names, (QStringList{QStringLiteral("hdriPath"), QStringLiteral("hdriPath")}));
}

// A load whose path has been replaced may finish, but its outcome, be it an error or an
// environment, must not reach the item. The first half covers a replaced file that fails, the
// second a good file overtaken by the default.
void PreviewViewportTest::replacedPathDropsItsLoad()
{
    const QString slow = m_dir.filePath(QStringLiteral("slow.hdr"));
    const QString brokenHdr = m_dir.filePath(QStringLiteral("broken-late.hdr"));
    QVERIFY(writeFile(slow, radianceFile(16, 8)));
    QVERIFY(writeFile(brokenHdr, "#?RADIANCE\n"));
    const auto store = newStore();
    GatedEnvironment decoder;
    store->setDecoder(decoder.function());
    PreviewViewport item;
    item.setEnvironmentStore(store.get());
    const PreviewEnvironmentPointer bundled = PreviewEnvironmentLoader::defaultEnvironment();

    // A broken file is replaced before its load ends: its error never shows.
    item.setHdriPath(brokenHdr);
    QTRY_COMPARE(decoder.started.load(), 1);
    item.setHdriPath(slow);
    // Both loads are inside the decoder at once, so the two permits released below may let them
    // finish in either order, and the result has to be the same.
    QTRY_COMPARE(decoder.started.load(), 2);
    SignalLog log(&item);
    decoder.permits.release(2);
    QTRY_COMPARE(store->pendingLoadCount(), 0);
    // The store's count alone doesn't prove that the item has heard of the results, so queued
    // deliveries are processed before the checks.
    QCoreApplication::processEvents();
    QVERIFY(!item.environmentLoading());
    QCOMPARE(item.hdriError(), QString());
    QVERIFY(item.snapshot().environment != bundled);
    QCOMPARE(log.names, QStringList());

    // Set back to the default while a load runs: the default is drawn at once and
    // the late result does not replace it.
    const QString third = m_dir.filePath(QStringLiteral("third.hdr"));
    QVERIFY(writeFile(third, radianceFile(16, 8)));
    item.setHdriPath(third);
    QTRY_COMPARE(decoder.started.load(), 3);
    item.setHdriPath(QString());
    QCOMPARE(item.snapshot().environment, bundled);
    decoder.permits.release();
    QTRY_COMPARE(store->pendingLoadCount(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(item.snapshot().environment, bundled);
    QVERIFY(!item.environmentLoading());
}

// The store keeps one entry per file and shares it between items. Decodes are counted, because a
// repeated load would otherwise show up as nothing but lost time.
void PreviewViewportTest::bothItemsShareOneLoadAndPathsSwitchBackAtOnce()
{
    const QString sky = m_dir.filePath(QStringLiteral("sky.hdr"));
    const QString dusk = m_dir.filePath(QStringLiteral("dusk.hdr"));
    QVERIFY(writeFile(sky, radianceFile(16, 8)));
    QVERIFY(writeFile(dusk, radianceFile(16, 8)));
    const auto store = newStore();
    GatedEnvironment decoder;
    store->setDecoder(decoder.function());
    PreviewViewport inspector;
    PreviewViewport quickSearch;
    inspector.setEnvironmentStore(store.get());
    quickSearch.setEnvironmentStore(store.get());

    inspector.setHdriPath(sky);
    // The same file, written as a file URL instead of a plain path. Both spellings must lead to
    // one store entry.
    quickSearch.setHdriPath(QUrl::fromLocalFile(sky).toString());
    QTRY_COMPARE(decoder.started.load(), 1);
    // More permits than the two decodes need, so the later load of the dusk file isn't held and
    // the decode count, not the gate, is what exposes a superfluous load.
    decoder.permits.release(4);
    QTRY_VERIFY(!inspector.environmentLoading() && !quickSearch.environmentLoading());
    QCOMPARE(store->decodeCount(), 1);
    const PreviewEnvironmentPointer skyEnvironment = inspector.snapshot().environment;
    QCOMPARE(quickSearch.snapshot().environment, skyEnvironment);

    inspector.setHdriPath(dusk);
    QTRY_VERIFY(!inspector.environmentLoading());
    const PreviewEnvironmentPointer duskEnvironment = inspector.snapshot().environment;
    // Back and forth between loaded files, and to the default: each takes effect
    // in the setter, without another load.
    for (int i = 0; i < 3; ++i) {
        inspector.setHdriPath(sky);
        QVERIFY(!inspector.environmentLoading());
        QCOMPARE(inspector.snapshot().environment, skyEnvironment);
        inspector.setHdriPath(QString());
        QCOMPARE(inspector.snapshot().environment, PreviewEnvironmentLoader::defaultEnvironment());
        inspector.setHdriPath(dusk);
        QCOMPARE(inspector.snapshot().environment, duskEnvironment);
    }
    // One decode for each of the two files, despite the two items and the nine switches in the
    // loop.
    QCOMPARE(store->decodeCount(), 2);
}

// The store owns the load, so an item may disappear while one runs; the result is still stored,
// and its delivery must not touch the deleted item.
void PreviewViewportTest::itemGoneDuringAnEnvironmentLoad()
{
    const QString path = m_dir.filePath(QStringLiteral("orphan.hdr"));
    QVERIFY(writeFile(path, radianceFile(16, 8)));
    const auto store = newStore();
    GatedEnvironment decoder;
    store->setDecoder(decoder.function());
    auto item = std::make_unique<PreviewViewport>();
    item->setEnvironmentStore(store.get());
    item->setHdriPath(path);
    QTRY_COMPARE(decoder.started.load(), 1);
    // Returns while the decoder is still blocked, so the destructor doesn't wait for an
    // environment load. That differs from a running mesh import, which it does wait for.
    item.reset();
    decoder.permits.release();
    QTRY_COMPARE(store->pendingLoadCount(), 0);
    QCoreApplication::processEvents();
    // Kept for the next item that asks.
    QVERIFY(store->find(path));
}

// An HDRI on a share that stops answering: setting it, or setting it again
// once it is known (as every selection in the inspector does), never looks at
// the file on the window's thread, which keeps turning.
void PreviewViewportTest::environmentOnAStalledShareHoldsNoWindow()
{
    const QString sky = m_dir.filePath(QStringLiteral("stalled sky.hdr"));
    QVERIFY(writeFile(sky, radianceFile(16, 8)));
    const auto store = newStore();
    GatedEnvironment decoder;
    // The decoder isn't what is held in this test, so it gets permits in advance; the delay comes
    // from the look at the file alone.
    decoder.permits.release(100);
    store->setDecoder(decoder.function());
    QSemaphore answer;
    std::atomic<bool> stalling{true};
    std::atomic<bool> lookedOnWindow{false};
    QThread *const window = QThread::currentThread();
    // Stands in for the store's look at the file. It notes whether it was called on the window's
    // thread, waits for an answer and then returns the real key. The wait ends after 30 seconds,
    // so a failing test finishes instead of hanging.
    store->setFileKey([&](const QString &local, QByteArray *diskKey) {
        if (QThread::currentThread() == window)
            lookedOnWindow = true;
        if (stalling.load())
            answer.tryAcquire(1, 30000);
        return PreviewEnvironmentStore::keyOf(local, diskKey);
    });
    auto answerAtLast = qScopeGuard([&] {
        // Cleared before the release, so looks that start later return at once and the permits go
        // to those already waiting.
        stalling = false;
        answer.release(10);
    });
    int ticks = 0;
    // The timer can fire just when this thread's event loop turns. Five ticks of 10 ms during the
    // stall show that the window's thread isn't blocked.
    QTimer turning;
    QObject::connect(&turning, &QTimer::timeout, [&ticks] { ++ticks; });
    turning.start(10);
    const PreviewEnvironmentPointer bundled = PreviewEnvironmentLoader::defaultEnvironment();
    PreviewViewport item;
    item.setEnvironmentStore(store.get());

    item.setHdriPath(sky);
    QVERIFY(item.environmentLoading());
    QTRY_VERIFY(ticks >= 5);
    QCOMPARE(item.snapshot().environment, bundled);
    answer.release();
    QTRY_VERIFY(!item.environmentLoading());
    const PreviewEnvironmentPointer loaded = item.snapshot().environment;
    QVERIFY(loaded != bundled);

    // Silent again: the environment it gave shows at once while its file
    // is looked at.
    item.setHdriPath(QString());
    item.setHdriPath(sky);
    QVERIFY(!item.environmentLoading());
    QCOMPARE(item.snapshot().environment, loaded);
    const int before = ticks;
    QTRY_VERIFY(ticks >= before + 5);
    // The look is still unanswered although the environment is already shown, so the item was
    // served from what the store knew and not from a quick answer.
    QCOMPARE(store->pendingLookCount(), 1);
    QVERIFY(!lookedOnWindow.load());
}

// A PNG of that size as far as its header goes (no image data): enough for a
// reader to know its size.
static QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // Writes the highest byte first, as PNG requires: 16384 is 0x4000 and becomes the bytes 00 00
    // 40 00.
    const auto bigEndian = [](quint32 value) {
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = char((value >> (24 - 8 * i)) & 0xff);
        return bytes;
    };
    // The bitwise CRC-32 that PNG uses. The subtraction yields a mask of all ones when the lowest
    // bit is set and zero otherwise, so the polynomial is applied without a branch.
    const auto crc32 = [](const QByteArray &bytes) {
        quint32 crc = 0xffffffffu;
        for (const char byte : bytes) {
            crc ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xffffffffu;
    };
    // Builds length, type, data and checksum in that order. The length counts the data alone,
    // while the checksum covers the type and the data; for IHDR that is a length of 13 (4 + 4 + 5)
    // and a checksum over 17 bytes.
    const auto chunk = [&](const QByteArray &type, const QByteArray &data) {
        const QByteArray body = type + data;
        return bigEndian(quint32(data.size())) + body + bigEndian(crc32(body));
    };
    // The reader knows the size once it meets the first image data chunk.
    return QByteArray("\x89PNG\r\n\x1a\n", 8)
           + chunk("IHDR", bigEndian(width) + bigEndian(height)
                               + QByteArray("\x08\x02\x00\x00\x00", 5))
           + chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8))
           + chunk("IEND", QByteArray());
}

// A 16K environment is a valid picture past the preview's limits: the user
// is told that, not that it is damaged.
void PreviewViewportTest::oversizedEnvironmentSaysSo_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // The header ends with the resolution and no pixels follow. The file must be refused on its
    // stated size, before any attempt to read pixels could report it as damaged.
    QTest::newRow("Radiance 16K")
        << QStringLiteral("sky16k.hdr")
        << QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 16384\n");
    QTest::newRow("PNG 16K") << QStringLiteral("sky16k.png") << pngHeaderOnly(16384, 8192);
}

void PreviewViewportTest::oversizedEnvironmentSaysSo()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString path = m_dir.filePath(name);
    QVERIFY(writeFile(path, content));
    const auto store = newStore();
    PreviewViewport item;
    item.setEnvironmentStore(store.get());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be loaded")));
    item.setHdriPath(path);
    QTRY_VERIFY(!item.environmentLoading());
    // 16384 × 8192 is 134,217,728 pixels, well over the limit, while the 8192 × 4096 offered as a
    // fitting size is 33,554,432.
    QCOMPARE(item.hdriError(),
             QStringLiteral("HDRI is too large to preview: 16384 × 8192 pixels is over the limit "
                            "of 41,943,040 pixels (8192 × 4096 fits). Using the bundled "
                            "environment."));
    QCOMPARE(item.snapshot().environment, PreviewEnvironmentLoader::defaultEnvironment());
}

// Neither an upper-case URL scheme nor an upper-case file extension may keep a Radiance file from
// being recognised. The file name also contains a space.
void PreviewViewportTest::upperCaseHdrFileUrlIsDecoded()
{
    const QString path = m_dir.filePath(QStringLiteral("warm sky.HDR"));
    QVERIFY(writeFile(path, radianceFile(16, 8)));
    const auto store = newStore();
    PreviewViewport item;
    item.setEnvironmentStore(store.get());
    const QString url = QUrl::fromLocalFile(path).toString();
    QVERIFY(url.startsWith(QLatin1String("file:///")));
    item.setHdriPath(QStringLiteral("FILE:///") + url.mid(8));
    QTRY_VERIFY_WITH_TIMEOUT(!item.environmentLoading(), 30000);
    QCOMPARE(item.hdriError(), QString());
    const PreviewEnvironmentPointer environment = item.snapshot().environment;
    QVERIFY(environment);
    QVERIFY(environment != PreviewEnvironmentLoader::defaultEnvironment());
    // The size of the written picture proves that the environment came from this file and isn't a
    // substitute.
    QCOMPARE(environment->width, 16);
    QCOMPARE(environment->height, 8);
}

// A failure while drawing takes the item from ready to failed but keeps the scene, since the mesh
// itself was imported correctly. Both new material files and a new source must lead out of that
// state.
void PreviewViewportTest::renderFailureAndRecovery()
{
    PreviewViewport item;
    item.setImportFunction([](const QString &) { return drawableScene(); });
    item.setSource(QUrl::fromLocalFile(meshFile(QStringLiteral("fails.obj"))));
    item.loadPreview();
    QTRY_VERIFY(item.ready());

    const QString message = QStringLiteral("The preview QRhi mesh buffers could not be created.");
    SignalLog log(&item);
    item.reportRenderFailure(message);
    QVERIFY(!item.ready());
    QVERIFY(!item.loading());
    QCOMPARE(item.error(), message);
    QVERIFY(item.snapshot().scene != nullptr); // the scene stays
    // The error is announced before ready goes false, and the loading signal comes too although
    // nothing was loading.
    QCOMPARE(log.names, (QStringList{QStringLiteral("error"), QStringLiteral("ready"),
                                     QStringLiteral("loading")}));

    // New material files bring it back to Idle, then into a new load.
    item.setMaterialFiles({fileMap(m_dir.filePath(QStringLiteral("n.png")), QStringLiteral("Texture"))});
    QCOMPARE(item.error(), QString());
    QTRY_VERIFY(item.ready());

    item.reportRenderFailure(message);
    // A new source clears the failure as well, but the item then stays idle until loadPreview() is
    // called, unlike after new material files.
    item.setSource(QUrl::fromLocalFile(meshFile(QStringLiteral("other.obj"))));
    QCOMPARE(item.error(), QString());
    QVERIFY(!item.ready());
    QVERIFY(!item.loading());
}

// A missing QRhi is noticed while drawing, which happens again with each frame. The error must be
// set the first time and not be signalled anew by the frames after it.
void PreviewViewportTest::withoutQRhiTheFailureIsReportedOnce()
{
    // The offscreen platform draws Qt Quick with the software scene graph.
    QQuickWindow window;
    window.resize(64, 64);
    // Has the window's content item as its parent and is deleted along with the window, so it
    // isn't held in a smart pointer.
    auto *item = new PreviewViewport(window.contentItem());
    item->setSize(QSizeF(64, 64));
    QSignalSpy errors(item, &PreviewViewport::errorChanged);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(item->error(), kUnavailable);
    QCOMPARE(errors.size(), 1);

    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    for (int i = 0; i < 3; ++i) {
        // Each step changes the yaw (from -45 to 0, 10 and 20), which makes the item ask for a new
        // frame. Without a change no frame might be drawn and the wait below would run out.
        item->setYaw(float(i * 10));
        QVERIFY(swapped.wait(5000));
    }
    QCoreApplication::processEvents();
    QCOMPARE(errors.size(), 1);
    // The frames were swapped by the window, but the viewport didn't draw its own content in any
    // of them.
    QCOMPARE(item->renderedFrameCount(), quint64(0));
}

// A running import still uses the function it was given and whatever that refers to, so the
// destructor has to block until the import returns.
void PreviewViewportTest::destructionWaitsForARunningImport()
{
    GatedImport import;
    auto item = std::make_unique<PreviewViewport>();
    item->setImportFunction(import.function());
    item->setSource(QUrl::fromLocalFile(meshFile(QStringLiteral("slow.obj"))));
    item->loadPreview();
    QTRY_COMPARE(import.started.load(), 1);

    // Let the import end a moment after the destructor has begun to wait.
    std::thread releaser([&import] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        import.permits.release();
    });
    // The gate is still closed when the destructor starts, and this thread can't open it while it
    // waits; that is why a second thread releases the permit.
    item.reset();
    // The import had come back by the time reset() returned, so the destructor did wait for it.
    QCOMPARE(import.returned.load(), 1);
    releaser.join();
    // Its queued result died with the item.
    QCoreApplication::processEvents();
}

// A mesh on a share that stops answering: loading it never looks at the file
// on the window's thread, which keeps turning; the answer, a scene or the
// error the item showed before, comes when the share answers.
void PreviewViewportTest::meshOnAStalledShareHoldsNoWindow_data()
{
    QTest::addColumn<qint64>("size"); // -1: not there
    QTest::addColumn<QString>("error");
    QTest::newRow("a mesh") << qint64(64) << QString();
    QTest::newRow("gone") << qint64(-1) << kMissing;
    QTest::newRow("too large") << qint64(104857600) << kTooLarge;
}

void PreviewViewportTest::meshOnAStalledShareHoldsNoWindow()
{
    QFETCH(qint64, size);
    QFETCH(QString, error);
    // The file and its folder are never created. The item learns about the file through the
    // replaced look alone, so each row can claim a size without writing anything.
    const QString path = m_dir.filePath(QStringLiteral("share/stalled_%1.obj").arg(size));
    QSemaphore answer;
    std::atomic<bool> lookedOnWindow{false};
    std::atomic<int> looks{0};
    QThread *const window = QThread::currentThread();
    auto answerAtLast = qScopeGuard([&answer] { answer.release(10); });
    PreviewViewport item;
    item.setImportFunction([](const QString &) { return drawableScene(); });
    item.setFileLook([&](const QString &looked) {
        if (QThread::currentThread() == window)
            lookedOnWindow = true;
        ++looks;
        // Holds the look like a share that doesn't respond, yet gives up after 30 seconds, so a
        // failed check can't block the run for good.
        answer.tryAcquire(1, 30000);
        FileStamp stamp;
        // For a size of -1 the stamp is returned as constructed, which the item takes as no file
        // there. With 104857600 it reports a regular file exactly at the limit, which is refused.
        if (looked == path && size >= 0) {
            stamp.kind = FileStamp::File;
            stamp.size = size;
        }
        return stamp;
    });
    int ticks = 0;
    QTimer turning;
    QObject::connect(&turning, &QTimer::timeout, [&ticks] { ++ticks; });
    turning.start(10);

    item.setSource(QUrl::fromLocalFile(path));
    item.loadPreview();
    QVERIFY(item.loading());
    // The look has begun and is being held, so the checks up to the release describe the item
    // during the stall.
    QTRY_COMPARE(looks.load(), 1);
    QTRY_VERIFY(ticks >= 5);
    QVERIFY(item.loading());
    QVERIFY(!item.ready());
    QCOMPARE(item.error(), QString());

    // From here the test answers by itself. With the guard dismissed exactly one permit is
    // released, so the load has to finish on the single look counted above.
    answerAtLast.dismiss();
    answer.release();
    QTRY_VERIFY(!item.loading());
    // An empty error in the row stands for success, so one comparison covers both outcomes.
    QCOMPARE(item.ready(), error.isEmpty());
    QCOMPARE(item.error(), error);
    QVERIFY(!lookedOnWindow.load());
}

// Supplies main() with an application object and runs the slots above. The class with Q_OBJECT is
// defined in this source file rather than in a header, so its generated moc code has to be
// included after it.
QTEST_MAIN(PreviewViewportTest)
#include "tst_previewviewport.moc"
