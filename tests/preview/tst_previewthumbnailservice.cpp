#include "preview/MeshImportWorkerPool.h"
#include "preview/PreviewSceneCache.h"
#include "preview/PreviewThumbnailCache.h"
#include "preview/PreviewThumbnailFailureMemory.h"
#include "preview/PreviewThumbnailService.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using Service = PreviewThumbnailService;
using Result = PreviewThumbnailService::RenderResult;

Q_DECLARE_METATYPE(Result)

namespace {

const QByteArray kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n"
                                "f 1/1/1 2/2/1 3/3/1\n";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The dispatch lines of the service's log, in order, and how many lines it
// wrote at all.
QMutex g_logMutex;
QStringList g_dispatched;
int g_serviceLines = 0;
QtMessageHandler g_previousHandler = nullptr;

void captureDispatch(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "kolvex.thumbnail") == 0) {
        {
            QMutexLocker locker(&g_logMutex);
            ++g_serviceLines;
        }
        if (message.startsWith(QStringLiteral("thumbnail import started"))) {
            const qsizetype open = message.indexOf(QLatin1Char('"'));
            const qsizetype close = message.indexOf(QLatin1Char('"'), open + 1);
            QMutexLocker locker(&g_logMutex);
            g_dispatched << QFileInfo(message.mid(open + 1, close - open - 1)).fileName();
        }
        return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// A render function that waits for a permit per call and stores a solid
// picture under the key the import job worked out.
struct FakeRenderer
{
    QSemaphore permits;
    std::atomic<int> calls{0};
    std::atomic<int> waiting{0};
    QMutex mutex;
    QStringList rendered;

    Service::MaterialRenderFunction function()
    {
        return [this](const QString &path, const PreviewScene &,
                      const PreviewThumbnailCache::MaterialState &state,
                      const QString &signature) -> Result {
            ++calls;
            ++waiting;
            const bool permitted = permits.tryAcquire(1, 20000);
            --waiting;
            {
                QMutexLocker locker(&mutex);
                rendered << QFileInfo(path).fileName();
            }
            Result result;
            if (!permitted) {
                result.error = QStringLiteral("test gate timed out");
                return result;
            }
            const auto key = PreviewThumbnailCache::makeKey(path, signature, state);
            QImage image(256, 256, QImage::Format_RGBA8888);
            image.fill(Qt::darkCyan);
            if (!key || !PreviewThumbnailCache::store(*key, image)) {
                result.error = QStringLiteral("store failed");
                return result;
            }
            result.thumbnailPath = PreviewThumbnailCache::pathForKey(*key);
            result.success = true;
            return result;
        };
    }
};

struct Completion
{
    QString path;
    QString thumbnailPath;
    bool success = false;
    QString error;
};

// Records the three finished signals and checks they come together and agree.
struct Recorder
{
    explicit Recorder(Service &service)
    {
        QObject::connect(&service, &Service::finished, &service,
                         [this](const QString &p, const QString &t, bool s, const QString &e) {
                             order << 0;
                             completions << Completion{p, t, s, e};
                         });
        QObject::connect(&service, &Service::finishedWithProvenance, &service,
                         [this](const QString &p, const QString &t, bool s, const QString &e,
                                PreviewRepresentationKind kind) {
                             order << 1;
                             const Completion &last = completions.last();
                             agree = agree && last.path == p && last.thumbnailPath == t
                                 && last.success == s && last.error == e;
                             agree = agree && (kind == PreviewRepresentationKind::Thumbnail) == s;
                         });
        QObject::connect(&service, &Service::finishedWithMaterialState, &service,
                         [this](const QString &p, const QString &t, bool s, const QString &e,
                                bool resolved) {
                             order << 2;
                             const Completion &last = completions.last();
                             agree = agree && last.path == p && last.thumbnailPath == t
                                 && last.success == s && last.error == e;
                             appearance << resolved;
                         });
    }

    bool inOrder() const
    {
        if (order.size() != completions.size() * 3)
            return false;
        for (qsizetype i = 0; i < order.size(); ++i) {
            if (order.at(i) != int(i % 3))
                return false;
        }
        return true;
    }

    Completion forName(const QString &name) const
    {
        for (const Completion &c : completions) {
            if (QFileInfo(c.path).fileName() == name)
                return c;
        }
        return {};
    }

    int countFor(const QString &name) const
    {
        int n = 0;
        for (const Completion &c : completions)
            n += QFileInfo(c.path).fileName() == name ? 1 : 0;
        return n;
    }

    QList<Completion> completions;
    QList<int> order;
    QList<bool> appearance;
    bool agree = true;
};

} // namespace

class PreviewThumbnailServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void metaObjectInterface();
    void routineLinesAreOffByDefault();
    void renderStoresAndSignals();
    void secondRequestJoinsTheOneInFlight();
    void priorityOrder();
    void promotion();
    void cacheHitSkipsTheRender();
    void importFailures_data();
    void importFailures();
    void sizeLimit();
    void renderFailures_data();
    void renderFailures();
    void everyRequestFinishesOnce();
    void meshChangedBeforeRender();
    void appearanceResolvedNeedsTrustedMaterials();
    void destructorDropsAndWaits();
    void restartAnswersFromTheRememberedKey();
    void restartRemembersAFailedImport();
    void renderWarmUpRunsOnceAheadOfTheFirstRender();

private:
    QString mesh(const QString &name, const QByteArray &bytes = kTriangleObj)
    {
        const QString path = m_work.filePath(name);
        if (!QFileInfo::exists(path))
            writeFile(path, bytes);
        return path;
    }
    QStringList dispatched() const
    {
        QMutexLocker locker(&g_logMutex);
        return g_dispatched;
    }

    QTemporaryDir m_home;
    QTemporaryDir m_work;
    PreviewSceneCache m_sceneCache{268435456};
};

void PreviewThumbnailServiceTest::initTestCase()
{
    QVERIFY(m_home.isValid() && m_work.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    qunsetenv("XDG_CACHE_HOME");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    g_previousHandler = qInstallMessageHandler(captureDispatch);
}

void PreviewThumbnailServiceTest::init()
{
    QDir(PreviewThumbnailCache::cacheDirectory()).removeRecursively();
    // The order tests read the dispatch lines, which are off by default.
    QLoggingCategory::setFilterRules(QStringLiteral("kolvex.thumbnail.debug=true"));
    QMutexLocker locker(&g_logMutex);
    g_dispatched.clear();
    g_serviceLines = 0;
}

void PreviewThumbnailServiceTest::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
}

void PreviewThumbnailServiceTest::metaObjectInterface()
{
    FakeRenderer renderer;
    renderer.permits.release(10);
    Service service(m_sceneCache, renderer.function(), 4);
    const QMetaObject *meta = service.metaObject();
    const int offset = meta->methodOffset();
    QCOMPARE(meta->methodCount() - offset, 4);
    QCOMPARE(meta->method(offset).methodSignature(),
             QByteArray("finished(QString,QString,bool,QString)"));
    QCOMPARE(meta->method(offset + 1).methodSignature(),
             QByteArray("finishedWithProvenance(QString,QString,bool,QString,PreviewRepresentationKind)"));
    QCOMPARE(meta->method(offset + 2).methodSignature(),
             QByteArray("finishedWithMaterialState(QString,QString,bool,QString,bool)"));
    QCOMPARE(meta->method(offset + 3).methodSignature(), QByteArray("request(QString)"));
    QCOMPARE(meta->method(offset + 3).methodType(), QMetaMethod::Method);

    // The invokable form queues at the front with default settings.
    Recorder recorder(service);
    bool accepted = false;
    QVERIFY(QMetaObject::invokeMethod(&service, "request", Q_RETURN_ARG(bool, accepted),
                                      Q_ARG(QString, mesh(QStringLiteral("meta/chair.obj")))));
    QVERIFY(accepted);
    QTRY_COMPARE(recorder.completions.size(), 1);
    QVERIFY(recorder.completions.first().success);
}

// A thumbnail's routine steps write nothing to the log unless the category's
// debug lines are asked for.
void PreviewThumbnailServiceTest::routineLinesAreOffByDefault()
{
    QLoggingCategory::setFilterRules(QString());
    FakeRenderer renderer;
    renderer.permits.release(10);
    Service service(m_sceneCache, renderer.function(), 4);
    Recorder recorder(service);
    QVERIFY(service.request(mesh(QStringLiteral("quiet/chair.obj")), {}, Settings{}, Service::Background));
    QTRY_COMPARE(recorder.completions.size(), 1);
    QVERIFY(recorder.completions.first().success);
    QMutexLocker locker(&g_logMutex);
    QCOMPARE(g_serviceLines, 0);
}

void PreviewThumbnailServiceTest::renderStoresAndSignals()
{
    FakeRenderer renderer;
    renderer.permits.release(10);
    Service service(m_sceneCache, renderer.function(), 4);
    Recorder recorder(service);
    const QString path = mesh(QStringLiteral("render/chair.obj"));
    QVERIFY(service.request(path, {}, Settings{}, Service::Background));
    QTRY_COMPARE(recorder.completions.size(), 1);

    const Completion done = recorder.completions.first();
    QCOMPARE(done.path, QFileInfo(path).absoluteFilePath());
    QVERIFY2(done.success, qPrintable(done.error));
    QVERIFY(done.error.isEmpty());
    QVERIFY(QFileInfo(done.thumbnailPath).isFile());
    QCOMPARE(PreviewThumbnailCache::loadFile(done.thumbnailPath).size(), QSize(256, 256));
    QVERIFY(recorder.inOrder());
    QVERIFY(recorder.agree);
    QCOMPARE(renderer.calls.load(), 1);

    const Service::Stats stats = service.stats();
    QCOMPARE(stats.pending, 0);
    QCOMPARE(stats.activeImports, 0);
    QCOMPARE(stats.maxActiveImports, 1);
    QCOMPARE(stats.renderQueue, 0);
    QCOMPARE(stats.importsCompleted, 1u);
    QCOMPARE(stats.succeeded, 1u);
    QCOMPARE(stats.failed, 0u);
    QCOMPARE(stats.cacheHits, 0u);
}

void PreviewThumbnailServiceTest::secondRequestJoinsTheOneInFlight()
{
    FakeRenderer renderer;
    Service service(m_sceneCache, renderer.function(), 4);
    Recorder recorder(service);
    const QString path = mesh(QStringLiteral("join/b/chair.obj"));
    QVERIFY(!service.request(QStringLiteral("   "), {}, Settings{}, Service::Background));
    QVERIFY(!service.request(QString()));

    QVERIFY(service.request(path, {}, Settings{}, Service::Background));
    QVERIFY(!service.request(path, {}, Settings{}, Service::Priority));
    QVERIFY(!service.request(m_work.path() + QStringLiteral("/join/a/../b/chair.obj")));
    QVERIFY(!service.request(m_work.path() + QStringLiteral("/join/b//chair.obj")));
    QCOMPARE(service.stats().pending, 0);

    // Still refused while it renders.
    QTRY_COMPARE(renderer.waiting.load(), 1);
    QVERIFY(!service.request(path));
    renderer.permits.release();
    QTRY_COMPARE(recorder.completions.size(), 1);
    QCOMPARE(recorder.countFor(QStringLiteral("chair.obj")), 1);

    // Once finished, the file can be asked for again.
    renderer.permits.release();
    QVERIFY(service.request(path));
    QTRY_COMPARE(recorder.completions.size(), 2);
}

void PreviewThumbnailServiceTest::priorityOrder()
{
    FakeRenderer renderer;
    renderer.permits.release(100);
    Service service(m_sceneCache, renderer.function(), 4);
    Recorder recorder(service);
    const QStringList first = {QStringLiteral("r0.obj"), QStringLiteral("r1.obj"),
                               QStringLiteral("r2.obj"), QStringLiteral("r3.obj")};
    for (const QString &name : first)
        QVERIFY(service.request(mesh(QStringLiteral("prio/") + name), {}, Settings{},
                                Service::Background));
    QCOMPARE(service.stats().pending, 0);
    QVERIFY(service.request(mesh(QStringLiteral("prio/b1.obj")), {}, Settings{}, Service::Background));
    QCOMPARE(service.stats().pending, 1);
    QVERIFY(service.request(mesh(QStringLiteral("prio/c1.obj")), {}, Settings{}, Service::Priority));
    QVERIFY(service.request(mesh(QStringLiteral("prio/b2.obj")), {}, Settings{}, Service::Background));
    QVERIFY(service.request(mesh(QStringLiteral("prio/c2.obj")), {}, Settings{}, Service::Priority));
    // Any other value counts as background.
    QVERIFY(service.request(mesh(QStringLiteral("prio/b3.obj")), {}, Settings{},
                            Service::RequestPriority(7)));
    QVERIFY(service.request(mesh(QStringLiteral("prio/c3.obj"))));
    QCOMPARE(service.stats().pending, 6);

    QTRY_COMPARE(recorder.completions.size(), 10);
    const QStringList expected = first
        + QStringList{QStringLiteral("c3.obj"), QStringLiteral("c2.obj"), QStringLiteral("c1.obj"),
                      QStringLiteral("b1.obj"), QStringLiteral("b2.obj"), QStringLiteral("b3.obj")};
    QCOMPARE(dispatched(), expected);

    const Service::Stats stats = service.stats();
    QVERIFY(stats.maxActiveImports >= 1 && stats.maxActiveImports <= 4);
    QCOMPARE(stats.activeImports, 0);
    QCOMPARE(stats.importsCompleted, 10u);
    QCOMPARE(stats.succeeded, 10u);
    QCOMPARE(stats.renderQueue, 0);
    QCOMPARE(stats.pending, 0);
}

void PreviewThumbnailServiceTest::promotion()
{
    FakeRenderer renderer;
    renderer.permits.release(100);
    Service service(m_sceneCache, renderer.function(), 4);
    Recorder recorder(service);
    for (int i = 0; i < 4; ++i)
        QVERIFY(service.request(mesh(QStringLiteral("promote/r%1.obj").arg(i)), {}, Settings{},
                                Service::Background));
    for (const char *name : {"b1.obj", "b2.obj", "b3.obj"})
        QVERIFY(service.request(mesh(QStringLiteral("promote/") + QLatin1String(name)), {},
                                Settings{}, Service::Background));

    QVERIFY(!service.promote(mesh(QStringLiteral("promote/r0.obj")))); // already importing
    QVERIFY(!service.promote(m_work.filePath(QStringLiteral("promote/never.obj"))));
    QVERIFY(service.promote(m_work.path() + QStringLiteral("/promote/./b3.obj")));
    QCOMPARE(service.stats().pending, 3); // moved, nothing started
    QCOMPARE(dispatched().size(), 4);

    QTRY_COMPARE(recorder.completions.size(), 7);
    QCOMPARE(dispatched().mid(4),
             (QStringList{QStringLiteral("b3.obj"), QStringLiteral("b1.obj"),
                          QStringLiteral("b2.obj")}));
    QVERIFY(!service.promote(mesh(QStringLiteral("promote/b3.obj")))); // completed
}

void PreviewThumbnailServiceTest::cacheHitSkipsTheRender()
{
    FakeRenderer renderer;
    renderer.permits.release(10);
    Service service(m_sceneCache, renderer.function(), 4);
    Recorder recorder(service);
    const QString path = mesh(QStringLiteral("hit/chair.obj"));
    QVERIFY(service.request(path));
    QTRY_COMPARE(recorder.completions.size(), 1);
    QVERIFY(recorder.completions.at(0).success);

    QVERIFY(service.request(path));
    QTRY_COMPARE(recorder.completions.size(), 2);
    const Completion hit = recorder.completions.at(1);
    QVERIFY(hit.success);
    QCOMPARE(hit.thumbnailPath, recorder.completions.at(0).thumbnailPath);
    QCOMPARE(renderer.calls.load(), 1);
    QCOMPARE(service.stats().cacheHits, 1u);
    QCOMPARE(service.stats().succeeded, 2u);
    QVERIFY(recorder.agree);

    // A touched mesh gives another key: rendered again.
    QFile touched(path);
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                QFileDevice::FileModificationTime));
    touched.close();
    QVERIFY(service.request(path, {}, Settings{}, Service::Priority));
    QTRY_COMPARE(recorder.completions.size(), 3);
    QCOMPARE(renderer.calls.load(), 2);
}

void PreviewThumbnailServiceTest::importFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << QStringLiteral("fail/missing.obj") << QByteArray()
                             << QStringLiteral("Unable to open mesh file.");
    QTest::newRow("directory") << QStringLiteral("fail/folder.obj") << QByteArray()
                               << QStringLiteral("Unable to open mesh file.");
    QTest::newRow("stl") << QStringLiteral("fail/part.stl") << QByteArray("solid x\nendsolid x\n")
                         << QStringLiteral("No native preview importer is available for .stl files.");
    QTest::newRow("upper-case stl") << QStringLiteral("fail/PART.STL") << QByteArray("solid")
                                    << QStringLiteral("No native preview importer is available for .stl files.");
    QTest::newRow("no triangles") << QStringLiteral("fail/empty.obj") << QByteArray("# nothing\n")
                                  << QString();
}

void PreviewThumbnailServiceTest::importFailures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const QString path = m_work.filePath(name);
    if (name.contains(QStringLiteral("folder")))
        QDir().mkpath(path);
    else if (!bytes.isEmpty())
        writeFile(path, bytes);

    FakeRenderer renderer;
    Service service(m_sceneCache, renderer.function(), 4);
    Recorder recorder(service);
    QVERIFY(service.request(path));
    QTRY_COMPARE(recorder.completions.size(), 1);
    const Completion done = recorder.completions.first();
    QVERIFY(!done.success);
    QVERIFY(done.thumbnailPath.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(done.error, error);
    else
        QVERIFY(!done.error.isEmpty());
    QVERIFY(recorder.inOrder());
    QCOMPARE(recorder.appearance, QList<bool>{false});
    QCOMPARE(renderer.calls.load(), 0);
    QCOMPARE(service.stats().failed, 1u);
    QCOMPARE(service.stats().importsCompleted, 1u);
}

void PreviewThumbnailServiceTest::sizeLimit()
{
    // Sparse files: the size is what counts, not the bytes on disk.
    const QString atLimit = m_work.filePath(QStringLiteral("size/at-limit.glb"));
    const QString below = m_work.filePath(QStringLiteral("size/below.glb"));
    const QString upper = m_work.filePath(QStringLiteral("size/UPPER.OBJ"));
    QVERIFY(writeFile(atLimit, "x"));
    QVERIFY(writeFile(below, "x"));
    QVERIFY(QFile::resize(atLimit, 104857600));
    QVERIFY(QFile::resize(below, 104857599));
    QVERIFY(writeFile(upper, kTriangleObj));

    FakeRenderer renderer;
    renderer.permits.release(10);
    Service service(m_sceneCache, renderer.function(), 4);
    Recorder recorder(service);
    QVERIFY(service.request(atLimit));
    QVERIFY(service.request(below));
    QVERIFY(service.request(upper));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.completions.size(), 3, 60000);
    const QString limit = QStringLiteral("3D preview is limited to files smaller than 100 MB.");
    QCOMPARE(recorder.forName(QStringLiteral("at-limit.glb")).error, limit);
    const Completion passed = recorder.forName(QStringLiteral("below.glb"));
    QVERIFY(!passed.success); // zeros are no glTF, but the size check let it through
    QVERIFY(!passed.error.isEmpty());
    QVERIFY(passed.error != limit);
    QVERIFY(recorder.forName(QStringLiteral("UPPER.OBJ")).success);
}

void PreviewThumbnailServiceTest::renderFailures_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QString>("error");
    QTest::newRow("std exception") << 0 << QStringLiteral("renderer exploded");
    QTest::newRow("empty exception text") << 1 << QStringLiteral("Thumbnail renderer failed.");
    QTest::newRow("non-standard throw") << 2 << QStringLiteral("Thumbnail renderer failed.");
    QTest::newRow("success without path") << 3
                                          << QStringLiteral("Thumbnail renderer returned no output path.");
    QTest::newRow("failure without text") << 4 << QStringLiteral("Thumbnail renderer failed.");
    QTest::newRow("own error text") << 5 << QStringLiteral("The thumbnail readback failed.");
    QTest::newRow("no render function") << 6 << QStringLiteral("No thumbnail renderer is configured.");
}

void PreviewThumbnailServiceTest::renderFailures()
{
    QFETCH(int, behaviour);
    QFETCH(QString, error);
    Service::RenderFunction function;
    if (behaviour != 6) {
        function = [behaviour](const QString &, const PreviewScene &) -> Result {
            switch (behaviour) {
            case 0:
                throw std::runtime_error("renderer exploded");
            case 1:
                throw std::runtime_error("");
            case 2:
                throw 42;
            case 3: {
                Result result;
                result.success = true;
                return result;
            }
            case 5: {
                Result result;
                result.error = QStringLiteral("The thumbnail readback failed.");
                return result;
            }
            default:
                return Result();
            }
        };
    }
    Service service(m_sceneCache, function, 4);
    Recorder recorder(service);
    QVERIFY(service.request(mesh(QStringLiteral("renderfail/chair.obj"))));
    QTRY_COMPARE(recorder.completions.size(), 1);
    const Completion done = recorder.completions.first();
    QVERIFY(!done.success);
    QCOMPARE(done.error, error);
    QVERIFY(done.thumbnailPath.isEmpty());
    QVERIFY(recorder.agree);
    QVERIFY(QDir(PreviewThumbnailCache::cacheDirectory()).isEmpty());

    // The render thread carries on with the next job.
    QVERIFY(service.request(mesh(QStringLiteral("renderfail/table.obj"))));
    QTRY_COMPARE(recorder.completions.size(), 2);
}

void PreviewThumbnailServiceTest::everyRequestFinishesOnce()
{
    FakeRenderer renderer;
    renderer.permits.release(1000);
    Service service(m_sceneCache, renderer.function(), 4);
    Recorder recorder(service);
    QStringList names;
    int accepted = 0;
    for (int i = 0; i < 24; ++i) {
        QString name;
        switch (i % 4) {
        case 0: name = QStringLiteral("many%1.obj").arg(i); mesh(QStringLiteral("many/") + name); break;
        case 1: name = QStringLiteral("missing%1.obj").arg(i); break;
        case 2: name = QStringLiteral("odd%1.stl").arg(i); mesh(QStringLiteral("many/") + name, "x"); break;
        default: name = QStringLiteral("other%1.obj").arg(i); mesh(QStringLiteral("many/") + name); break;
        }
        names << name;
        const QString path = m_work.filePath(QStringLiteral("many/") + name);
        accepted += service.request(path, {}, Settings{},
                                    i % 3 ? Service::Background : Service::Priority) ? 1 : 0;
        // Repeats are refused while in flight and never answered twice.
        QVERIFY(!service.request(path));
        if (i % 5 == 0)
            service.promote(path);
        if (i % 7 == 0)
            QCoreApplication::processEvents();
    }
    QCOMPARE(accepted, 24);
    QTRY_COMPARE(recorder.completions.size(), 24);
    QTest::qWait(100);
    QCOMPARE(recorder.completions.size(), 24);
    for (const QString &name : names)
        QCOMPARE(recorder.countFor(name), 1);
    QVERIFY(recorder.inOrder());
    QVERIFY(recorder.agree);
    const Service::Stats stats = service.stats();
    QCOMPARE(stats.succeeded + stats.failed, 24u);
    QCOMPARE(stats.succeeded, 12u);
    QCOMPARE(stats.importsCompleted, 24u);
    QCOMPARE(stats.activeImports, 0);
    QCOMPARE(stats.renderQueue, 0);
}

void PreviewThumbnailServiceTest::meshChangedBeforeRender()
{
    FakeRenderer renderer;
    Service service(m_sceneCache, renderer.function(), 4);
    Recorder recorder(service);
    const QString first = mesh(QStringLiteral("changed/first.obj"));
    const QString second = mesh(QStringLiteral("changed/second.obj"));
    QVERIFY(service.request(first));
    QTRY_COMPARE(renderer.waiting.load(), 1);
    QVERIFY(service.request(second));
    QTRY_COMPARE(service.stats().renderQueue, 1);

    // The second mesh is replaced after its import, before its render.
    QVERIFY(writeFile(second, kTriangleObj + "v 0 0 1\nf 1 2 4\n"));
    renderer.permits.release(5);
    QTRY_COMPARE(recorder.completions.size(), 2);
    QVERIFY(recorder.forName(QStringLiteral("first.obj")).success);
    const Completion changed = recorder.forName(QStringLiteral("second.obj"));
    QVERIFY(!changed.success);
    QCOMPARE(changed.error, QStringLiteral("The mesh file changed while its thumbnail was being made."));
    QCOMPARE(renderer.calls.load(), 1);

    // Asking again renders the new file.
    QVERIFY(service.request(second));
    QTRY_COMPARE(recorder.completions.size(), 3);
    QVERIFY(recorder.completions.last().success);
}

void PreviewThumbnailServiceTest::appearanceResolvedNeedsTrustedMaterials()
{
    FakeRenderer renderer;
    renderer.permits.release(10);
    Service service(m_sceneCache, renderer.function(), 4);
    Recorder recorder(service);
    const QString path = mesh(QStringLiteral("appearance/chair.obj"));
    const QString texture = m_work.filePath(QStringLiteral("appearance/chair_color.png"));
    QImage pixel(2, 2, QImage::Format_RGBA8888);
    pixel.fill(Qt::red);
    QVERIFY(pixel.save(texture));

    QVERIFY(service.request(path, {}, Settings{}, Service::Background));
    QTRY_COMPARE(recorder.completions.size(), 1);
    QVERIFY(recorder.completions.at(0).success);
    QCOMPARE(recorder.appearance.at(0), false);

    IndexedFile colour;
    colour.path = texture;
    colour.name = QStringLiteral("chair_color.png");
    colour.type = QStringLiteral("Texture");
    colour.channel = QStringLiteral("Base Color");
    const PreviewSceneCache::Stats before = m_sceneCache.stats();
    QVERIFY(service.request(path, {colour}, Settings{}, Service::Background));
    QTRY_COMPARE(recorder.completions.size(), 2);
    // The unchanged mesh is not imported again; only the binding is new.
    QCOMPARE(m_sceneCache.stats().hits, before.hits + 1);
    QCOMPARE(m_sceneCache.stats().inserts, before.inserts);
    QVERIFY(recorder.completions.at(1).success);
    QCOMPARE(recorder.appearance.at(1), true);
    // A new binding is another thumbnail: rendered, not a cache hit.
    QCOMPARE(renderer.calls.load(), 2);
    QVERIFY(recorder.completions.at(1).thumbnailPath != recorder.completions.at(0).thumbnailPath);
}

void PreviewThumbnailServiceTest::destructorDropsAndWaits()
{
    FakeRenderer renderer;
    // Every render job holds a copy of the render function, so the count of
    // this token tells when the destructor has dropped the renders not begun.
    const auto token = std::make_shared<int>(0);
    const Service::MaterialRenderFunction gated = renderer.function();
    const Service::MaterialRenderFunction function =
        [gated, token](const QString &path, const PreviewScene &scene,
                       const PreviewThumbnailCache::MaterialState &state,
                       const QString &signature) { return gated(path, scene, state, signature); };
    int signalCount = 0;
    auto *service = new Service(m_sceneCache, function, 4);
    const long idleCount = token.use_count(); // token, `function`, the service's copy
    QObject::connect(service, &Service::finished, service, [&] { ++signalCount; });
    for (int i = 0; i < 10; ++i)
        QVERIFY(service->request(mesh(QStringLiteral("shutdown/m%1.obj").arg(i))));
    QTRY_COMPARE(renderer.waiting.load(), 1);
    QTRY_COMPARE(service->stats().renderQueue, 9); // all imported, one rendering
    for (int i = 10; i < 16; ++i)
        QVERIFY(service->request(mesh(QStringLiteral("shutdown/m%1.obj").arg(i))));
    QCOMPARE(service->stats().pending, 2);
    QVERIFY(token.use_count() > idleCount + 1);

    // The blocked render is let go only once the destructor has dropped the
    // renders that had not begun (only the running job's copy is left),
    // however slowly the imports finish.
    std::jthread opener([&] {
        QDeadlineTimer deadline(20000);
        while (token.use_count() > idleCount + 1 && !deadline.hasExpired())
            QThread::msleep(5);
        renderer.permits.release(100);
    });
    delete service;
    // The destructor returned after the running render finished; renders that
    // had not begun and queued requests were dropped.
    QCOMPARE(renderer.waiting.load(), 0);
    QCOMPARE(renderer.calls.load(), 1);
    opener.join();
    QTest::qWait(50);
    QCOMPARE(renderer.calls.load(), 1);
    QCOMPARE(signalCount, 0);
}

void PreviewThumbnailServiceTest::restartAnswersFromTheRememberedKey()
{
    const QString path = mesh(QStringLiteral("restart/crate.obj"));
    const QString texture = m_work.filePath(QStringLiteral("restart/crate_color.png"));
    QImage pixel(2, 2, QImage::Format_RGBA8888);
    pixel.fill(Qt::red);
    QVERIFY(pixel.save(texture));
    IndexedFile colour;
    colour.path = texture;
    colour.name = QStringLiteral("crate_color.png");
    colour.type = QStringLiteral("Texture");
    colour.channel = QStringLiteral("Base Color");

    FakeRenderer renderer;
    renderer.permits.release(10);
    QString first;
    {
        PreviewSceneCache scenes(268435456);
        Service service(scenes, renderer.function(), 4);
        Recorder recorder(service);
        QVERIFY(service.request(path, {colour}, Settings{}, Service::Background));
        QTRY_COMPARE(recorder.completions.size(), 1);
        QVERIFY(recorder.completions.at(0).success);
        first = recorder.completions.at(0).thumbnailPath;
        QCOMPARE(renderer.calls.load(), 1);
    }

    // A new process: empty scene cache, same request. The answer comes without a
    // scene-cache lookup, so without an import.
    {
        PreviewSceneCache scenes(268435456);
        Service service(scenes, renderer.function(), 4);
        Recorder recorder(service);
        QVERIFY(service.request(path, {colour}, Settings{}, Service::Background));
        QTRY_COMPARE(recorder.completions.size(), 1);
        QVERIFY(recorder.completions.at(0).success);
        QCOMPARE(recorder.completions.at(0).thumbnailPath, first);
        QCOMPARE(recorder.appearance.at(0), true);
        QCOMPARE(renderer.calls.load(), 1);
        QCOMPARE(scenes.stats().lookups, 0);
        QCOMPARE(service.stats().cacheHits, 1u);

        // Another library record of the asset's files is another request, not answered
        // from memory (here the record changes the binding, so it is rendered too).
        IndexedFile relabelled = colour;
        relabelled.modified = 12345;
        QVERIFY(service.request(path, {relabelled}, Settings{}, Service::Background));
        QTRY_COMPARE(recorder.completions.size(), 2);
        QCOMPARE(scenes.stats().lookups, 1);
        QCOMPARE(renderer.calls.load(), 2);

        // A touched texture no longer matches its stamp: imported, bound and rendered again.
        QFile touched(texture);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-7200),
                                    QFileDevice::FileModificationTime));
        touched.close();
        QVERIFY(service.request(path, {colour}, Settings{}, Service::Background));
        QTRY_COMPARE(recorder.completions.size(), 3);
        QVERIFY(recorder.completions.at(2).success);
        QCOMPARE(renderer.calls.load(), 3);
        QCOMPARE(scenes.stats().lookups, 2);
        QVERIFY(recorder.completions.at(2).thumbnailPath != first);
        first = recorder.completions.at(2).thumbnailPath;
    }

    // The new thumbnail is remembered in turn; a damaged thumbnail file is not an answer.
    {
        PreviewSceneCache scenes(268435456);
        Service service(scenes, renderer.function(), 4);
        Recorder recorder(service);
        QVERIFY(service.request(path, {colour}, Settings{}, Service::Background));
        QTRY_COMPARE(recorder.completions.size(), 1);
        QCOMPARE(recorder.completions.at(0).thumbnailPath, first);
        QCOMPARE(scenes.stats().lookups, 0);

        QVERIFY(writeFile(first, QByteArray("RIFF broken")));
        QVERIFY(service.request(path, {colour}, Settings{}, Service::Background));
        QTRY_COMPARE(recorder.completions.size(), 2);
        QVERIFY(recorder.completions.at(1).success);
        QCOMPARE(renderer.calls.load(), 4);
        QCOMPARE(scenes.stats().lookups, 1);
    }
}

// A mesh no importer reads is not read again by the next process while it and
// the asset's textures are unchanged; a change, other limits or forgetting the
// failure (what the user's "regenerate" does) read it again.
void PreviewThumbnailServiceTest::restartRemembersAFailedImport()
{
    const QString path = m_work.filePath(QStringLiteral("failing/broken.obj"));
    QVERIFY(writeFile(path, QByteArray("# no geometry at all\n")));
    const QString texture = m_work.filePath(QStringLiteral("failing/broken_color.png"));
    QImage pixel(2, 2, QImage::Format_RGBA8888);
    pixel.fill(Qt::red);
    QVERIFY(pixel.save(texture));
    IndexedFile colour;
    colour.path = texture;
    colour.name = QStringLiteral("broken_color.png");
    colour.type = QStringLiteral("Texture");
    colour.channel = QStringLiteral("Base Color");
    const QList<IndexedFile> files{colour};

    FakeRenderer renderer;
    renderer.permits.release(10);
    // Each run is a new process: a new scene cache, a new service. The scene
    // cache is looked up once per import, so its lookups count the imports.
    struct Run
    {
        QString error;
        int imports = -1;
        int warmUps = 0;
        bool success = false;
    };
    const auto run = [&](const QList<IndexedFile> &record) {
        Run result;
        PreviewSceneCache scenes(268435456);
        Service service(scenes, renderer.function(), 4);
        std::atomic<int> warmUps{0};
        service.setRenderWarmUp([&warmUps](const std::function<bool()> &) { ++warmUps; });
        Recorder recorder(service);
        if (!service.request(path, record, Settings{}, Service::Background))
            return result;
        if (!QTest::qWaitFor([&] { return recorder.completions.size() == 1; }, 20000))
            return result;
        result.error = recorder.completions.first().error;
        result.success = recorder.completions.first().success;
        result.imports = int(scenes.stats().lookups);
        result.warmUps = warmUps.load();
        return result;
    };

    const Run first = run(files);
    QVERIFY(!first.success);
    QVERIFY(!first.error.isEmpty());
    QCOMPARE(first.imports, 1);
    // Answered from the memory: the same text, no import, no renderer started.
    const Run again = run(files);
    QVERIFY(!again.success);
    QCOMPARE(again.error, first.error);
    QCOMPARE(again.imports, 0);
    QCOMPARE(again.warmUps, 0);
    QCOMPARE(Service::recallRemembered(path, files, Settings{}).value_or(Service::Remembered()).error,
             first.error);

    // Another library record of the files is another request.
    IndexedFile relabelled = colour;
    relabelled.modified = 12345;
    QCOMPARE(run({relabelled}).imports, 1);

    // A touched texture: read again, and remembered again.
    QFile touched(texture);
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-7200),
                                QFileDevice::FileModificationTime));
    touched.close();
    QCOMPARE(run(files).imports, 1);
    QCOMPARE(run(files).imports, 0);

    // Import limits raised since: read again.
    const MeshImportLimits saved = MeshImportWorkerPool::instance().limits();
    MeshImportLimits raised = saved;
    raised.cpuSeconds += 1;
    MeshImportWorkerPool::instance().setLimits(raised);
    const Run raisedRun = run(files);
    MeshImportWorkerPool::instance().setLimits(saved);
    QCOMPARE(raisedRun.imports, 1);
    // The entry now holds the raised limits: back under the old ones it is read once more.
    QCOMPARE(run(files).imports, 1);

    // Forgotten: read again though nothing changed.
    QCOMPARE(run(files).imports, 0);
    Service::forgetFailure(path, files, Settings{});
    QCOMPARE(run(files).imports, 1);

    // The mesh mended: rendered, and the failure forgotten for good (the
    // relabelled request above keeps its own entry).
    const auto entries = [] { return QDir(PreviewThumbnailFailureMemory::folder()).entryList(QDir::Files).size(); };
    QCOMPARE(entries(), 2);
    QVERIFY(writeFile(path, kTriangleObj));
    const Run mended = run(files);
    QVERIFY(mended.success);
    QCOMPARE(mended.imports, 1);
    QCOMPARE(entries(), 1);
    QVERIFY(!Service::recallRemembered(path, files, Settings{}).value_or(Service::Remembered()).failed);
}

void PreviewThumbnailServiceTest::renderWarmUpRunsOnceAheadOfTheFirstRender()
{
    FakeRenderer renderer;
    renderer.permits.release(10);
    std::atomic<int> warmUps{0};
    std::atomic<QThread *> warmThread{nullptr};
    std::atomic<bool> sawRenderWaiting{false};
    std::atomic<int> rendersDuringWarmUp{-1};
    auto warmUp = [&](const std::function<bool()> &skipOptional) {
        ++warmUps;
        warmThread = QThread::currentThread();
        // Held until the first import has queued its render, which must wait behind it.
        QElapsedTimer waited;
        waited.start();
        while (!skipOptional() && waited.elapsed() < 20000)
            QThread::msleep(2);
        sawRenderWaiting = skipOptional();
        rendersDuringWarmUp = renderer.calls.load();
    };
    const QString first = mesh(QStringLiteral("warm/first.obj"));
    const QString second = mesh(QStringLiteral("warm/second.obj"));
    {
        Service service(m_sceneCache, renderer.function(), 4);
        service.setRenderWarmUp(warmUp);
        Recorder recorder(service);
        QVERIFY(service.request(first, {}, Settings{}, Service::Background));
        QVERIFY(service.request(second, {}, Settings{}, Service::Background));
        QTRY_COMPARE(recorder.completions.size(), 2);
        QVERIFY(recorder.completions.at(0).success && recorder.completions.at(1).success);
        QCOMPARE(warmUps.load(), 1);
        QVERIFY(warmThread.load() && warmThread.load() != QThread::currentThread());
        QVERIFY(sawRenderWaiting.load());
        QCOMPARE(rendersDuringWarmUp.load(), 0);
        QCOMPARE(renderer.calls.load(), 2);
    }

    // A service whose requests are all answered from the cache never starts the renderer.
    Service service(m_sceneCache, renderer.function(), 4);
    service.setRenderWarmUp(warmUp);
    Recorder recorder(service);
    QVERIFY(service.request(first, {}, Settings{}, Service::Background));
    QTRY_COMPARE(recorder.completions.size(), 1);
    QVERIFY(recorder.completions.first().success);
    QCOMPARE(service.stats().cacheHits, 1u);
    QCOMPARE(warmUps.load(), 1);
    QCOMPARE(renderer.calls.load(), 2);
}

QTEST_GUILESS_MAIN(PreviewThumbnailServiceTest)
#include "tst_previewthumbnailservice.moc"
