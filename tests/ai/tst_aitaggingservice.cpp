#include "ai/AiTaggingService.h"

#include "TagVectorFileWriter.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const QString kRuntimeMissing = QStringLiteral(
    "AI image tagging is unavailable because ONNX Runtime support is not enabled in this build.");

AiTaggingInput makeInput(const QString &path = QStringLiteral("/previews/a.png"),
                         AiPreviewSource source = AiPreviewSource::ExplicitPreview,
                         AiAssetKind kind = AiAssetKind::Material, AiFacets facets = {})
{
    AiTaggingInput input;
    input.previewPath = path;
    input.metadata.source = source;
    input.metadata.fileExists = true;
    input.metadata.usable = true;
    input.metadata.kind = kind;
    input.facets = facets;
    return input;
}

QList<AiTaggingInput> one(const AiTaggingInput &input = makeInput())
{
    return {input};
}

// Every signal of a service, in the order it came, as short texts.
class SignalLog
{
public:
    explicit SignalLog(AiTaggingService &service)
    {
        QObject::connect(&service, &AiTaggingService::taggingFinished, &service,
                         [this](const QString &key, const QList<AiTagScore> &tags, const QString &error) {
                             QStringList ids;
                             for (const AiTagScore &tag : tags)
                                 ids.append(tag.id);
                             entries.append(QStringLiteral("finished %1 [%2] %3")
                                                .arg(key, ids.join(QLatin1Char(',')), error));
                         });
        QObject::connect(&service, &AiTaggingService::progressChanged, &service,
                         [this](int completed, int pending) {
                             entries.append(QStringLiteral("progress %1 %2").arg(completed).arg(pending));
                         });
        QObject::connect(&service, &AiTaggingService::queueStateChanged, &service,
                         [this](int pending, int active) {
                             entries.append(QStringLiteral("state %1 %2").arg(pending).arg(active));
                         });
        QObject::connect(&service, &AiTaggingService::queueDrained, &service,
                         [this] { entries.append(QStringLiteral("drained")); });
    }

    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &entry : entries)
            n += entry.startsWith(prefix) ? 1 : 0;
        return n;
    }
    QStringList finished() const
    {
        QStringList result;
        for (const QString &entry : entries) {
            if (entry.startsWith(QLatin1String("finished ")))
                result.append(entry);
        }
        return result;
    }

    QStringList entries;
};

// The stand-in runtime. Each call is recorded and then waits until the test
// lets one call through (release), unless the gate is open; it answers with
// one tag named after the key.
class Gate
{
public:
    AiTaggingService::TestRuntime runtime()
    {
        return [this](const QString &key, const QList<AiTaggingInput> &inputs) {
            {
                QMutexLocker lock(&m_mutex);
                m_calls.append(key);
                m_inputs.append(inputs);
            }
            ++m_entered;
            if (!m_open)
                m_release.acquire();
            ++m_left;
            AiTaggingService::RuntimeAnswer answer;
            AiTagScore tag;
            tag.id = QStringLiteral("tag/") + key;
            tag.name = key;
            tag.score = 0.5f;
            answer.tags.append(tag);
            return answer;
        };
    }
    void release(int calls = 1) { m_release.release(calls); }
    void open()
    {
        m_open = true;
        m_release.release(1000);
    }
    int entered() const { return m_entered; }
    int left() const { return m_left; }
    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    QList<QList<AiTaggingInput>> inputs() const
    {
        QMutexLocker lock(&m_mutex);
        return m_inputs;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_calls;
    QList<QList<AiTaggingInput>> m_inputs;
    QSemaphore m_release;
    std::atomic<bool> m_open{false};
    std::atomic<int> m_entered{0};
    std::atomic<int> m_left{0};
};

// A service answered by a gate. The gate opens before the service goes, so
// a failing test cannot leave the destructor waiting for a held request.
struct Rig
{
    Gate gate;
    AiTaggingService service;

    Rig() { service.setTestRuntime(gate.runtime()); }
    ~Rig() { gate.open(); }
};

} // namespace

Q_DECLARE_METATYPE(AiTaggingInput)

class TestAiTaggingService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // A valid vocabulary file.
    QString writeVectors(const QString &name = QStringLiteral("TagVectors.bin"), int tags = 4)
    {
        const QString file = path(name);
        TagVectorFileWriter::writeFile(file, TagVectorFileWriter::binary(TagVectorFileWriter::vocabulary(tags)));
        return file;
    }

    // The model path names a FIFO: a service that opened it would hang.
    QString makeModelFifo()
    {
        const QString file = path(QStringLiteral("ImageTagging.onnx"));
        if (!QFileInfo::exists(file))
            ::mkfifo(QFile::encodeName(file).constData(), 0600);
        return file;
    }

    // Configured with a valid vocabulary and a model; the first drained
    // (the worker's look at the empty queue) has arrived.
    void configure(AiTaggingService &service)
    {
        QSignalSpy drained(&service, &AiTaggingService::queueDrained);
        service.setRuntimeAssetPaths(makeModelFifo(), writeVectors());
        QVERIFY(drained.wait());
    }

    static void waitForFinished(const SignalLog &log, int count)
    {
        QTRY_COMPARE(log.count(QStringLiteral("finished ")), count);
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<AiTaggingInput>>("inputs");

        AiTaggingInput blankPath = makeInput(QStringLiteral("  "));
        AiTaggingInput noSource = makeInput();
        noSource.metadata.source = AiPreviewSource::NoPreview;
        AiTaggingInput source5 = makeInput();
        source5.metadata.source = static_cast<AiPreviewSource>(5);
        AiTaggingInput unusable = makeInput();
        unusable.metadata.usable = false;
        AiTaggingInput missing = makeInput();
        missing.metadata.fileExists = false;

        QTest::newRow("blank key") << QStringLiteral(" \t ") << one();
        QTest::newRow("no inputs") << QStringLiteral("k") << QList<AiTaggingInput>{};
        QTest::newRow("blank path") << QStringLiteral("k") << one(blankPath);
        QTest::newRow("source 0") << QStringLiteral("k") << one(noSource);
        QTest::newRow("source 5") << QStringLiteral("k") << one(source5);
        QTest::newRow("not usable") << QStringLiteral("k") << one(unusable);
        QTest::newRow("file missing") << QStringLiteral("k") << one(missing);
        QTest::newRow("one bad input of two") << QStringLiteral("k")
                                              << QList<AiTaggingInput>{makeInput(), noSource};
    }

    // A refused request changes nothing and reports nothing.
    void refusals()
    {
        QFETCH(QString, key);
        QFETCH(QList<AiTaggingInput>, inputs);
        Rig rig;
        AiTaggingService &service = rig.service;
        Gate &gate = rig.gate;
        configure(service);
        SignalLog log(service);

        QVERIFY(!service.request(key, inputs));
        QCOMPARE(service.pendingCount(), 0);
        QCOMPARE(service.activeCount(), 0);
        QVERIFY(service.isIdle());
        QCoreApplication::processEvents();
        QCOMPARE(log.entries, QStringList{});
        QCOMPARE(gate.entered(), 0);
    }

    // Refusals that depend on the service's state: disabled, the key queued
    // or in process, the queue full.
    void refusalsByState()
    {
        Rig rig;
        AiTaggingService &service = rig.service;
        Gate &gate = rig.gate;
        configure(service);

        QVERIFY(service.request(QStringLiteral("running"), one()));
        QTRY_COMPARE(gate.entered(), 1);
        QVERIFY(service.request(QStringLiteral("queued"), one()));
        QCoreApplication::processEvents(); // the worker's queue state
        SignalLog log(service);

        QVERIFY(!service.request(QStringLiteral("running"), one()));
        QVERIFY(!service.request(QStringLiteral(" queued "), one())); // trimmed, then compared
        QVERIFY(service.request(QStringLiteral("Queued"), one()));    // keys are case-sensitive

        for (int i = service.pendingCount(); i < AiTaggingService::kCapacity; ++i)
            QVERIFY(service.request(QStringLiteral("fill%1").arg(i), one()));
        QCOMPARE(service.pendingCount(), 256);
        QVERIFY(!service.canAcceptRequest());
        QVERIFY(!service.request(QStringLiteral("one too many"), one()));
        QCOMPARE(service.pendingCount(), 256);
        QCoreApplication::processEvents();
        QCOMPARE(log.entries, QStringList{});

        // Once the worker takes the next request there is room for one more.
        gate.release();
        QTRY_COMPARE(gate.entered(), 2);
        QCOMPARE(service.pendingCount(), 255);
        QVERIFY(service.canAcceptRequest());
        QVERIFY(service.request(QStringLiteral("one too many"), one()));
        QVERIFY(!service.canAcceptRequest());

        service.setEnabled(false);
        QVERIFY(!service.isEnabled());
        QVERIFY(!service.canAcceptRequest());
        QVERIFY(!service.request(QStringLiteral("after disabling"), one()));
        QCOMPARE(service.pendingCount(), 0);
        gate.open();
    }

    void facetsAndPaths_data()
    {
        QTest::addColumn<AiTaggingInput>("input");
        QTest::addColumn<int>("facets");

        QTest::newRow("HDRI, default") << makeInput({}, AiPreviewSource::ExplicitPreview, AiAssetKind::Hdri) << 25;
        QTest::newRow("HDRI, asked 6") << makeInput({}, AiPreviewSource::ExplicitPreview, AiAssetKind::Hdri,
                                                    AiFacet::Material | AiFacet::Color)
                                       << 6;
        QTest::newRow("material") << makeInput({}, AiPreviewSource::ExplicitPreview, AiAssetKind::Material) << 15;
        QTest::newRow("mesh thumbnail") << makeInput({}, AiPreviewSource::GeneratedThumbnail, AiAssetKind::Mesh)
                                        << 15;
        QTest::newRow("mesh base colour") << makeInput({}, AiPreviewSource::BaseColorFallback, AiAssetKind::Mesh)
                                          << 14;
        QTest::newRow("unknown kind 7") << makeInput({}, AiPreviewSource::ExplicitPreview,
                                                     static_cast<AiAssetKind>(7))
                                        << 31;
        QTest::newRow("source 3") << makeInput({}, static_cast<AiPreviewSource>(3), AiAssetKind::Material) << 15;
    }

    // What the runtime receives: absolute paths and the facets filled in.
    void facetsAndPaths()
    {
        QFETCH(AiTaggingInput, input);
        QFETCH(int, facets);
        Rig rig;
        rig.gate.open();
        AiTaggingService &service = rig.service;
        Gate &gate = rig.gate;
        configure(service);
        SignalLog log(service);

        input.previewPath = QStringLiteral("relative/a b.png");
        QVERIFY(service.request(QStringLiteral("k"), one(input)));
        waitForFinished(log, 1);
        const QList<AiTaggingInput> received = gate.inputs().value(0);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].previewPath, QDir::current().absoluteFilePath(QStringLiteral("relative/a b.png")));
        QCOMPARE(int(received[0].facets.toInt()), facets);

        // The one-image form always takes the default facets.
        QVERIFY(service.request(QStringLiteral("k2"), QStringLiteral("/p.png"), input.metadata));
        waitForFinished(log, 2);
        const AiTaggingInput single = gate.inputs().value(1).value(0);
        QCOMPARE(single.previewPath, QStringLiteral("/p.png"));
        QCOMPARE(single.facets, aiDefaultFacets(input.metadata.kind, input.metadata.source));
    }

    void outcomeByConfiguration_data()
    {
        QTest::addColumn<QString>("vectors"); // "", "broken", "missing", "valid"
        QTest::addColumn<bool>("model");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("runtimeFailure");
        QTest::addColumn<bool>("vectorsLoaded");

        QTest::newRow("no vector path") << "" << true << "AI tag-vector asset location is not configured."
                                        << false << false;
        QTest::newRow("broken vector file") << "broken" << true << "Unsupported AI tag-vector format." << true
                                            << false;
        QTest::newRow("missing vector file")
            << "missing" << true << "Unable to open AI tag-vector asset: No such file or directory" << true << false;
        QTest::newRow("valid, with model") << "valid" << true << kRuntimeMissing << true << true;
        QTest::newRow("valid, no model") << "valid" << false << "AI model location is not configured." << false
                                         << true;
    }

    // Without a runtime every request ends with the configuration's error,
    // the second just like the first.
    void outcomeByConfiguration()
    {
        QFETCH(QString, vectors);
        QFETCH(bool, model);
        QFETCH(QString, error);
        QFETCH(bool, runtimeFailure);
        QFETCH(bool, vectorsLoaded);

        QString vectorPath;
        if (vectors == QLatin1String("valid"))
            vectorPath = writeVectors();
        else if (vectors == QLatin1String("broken"))
            TagVectorFileWriter::writeFile(vectorPath = path(QStringLiteral("broken.json")), "{\"format\": \"x\"}");
        else if (vectors == QLatin1String("missing"))
            vectorPath = path(QStringLiteral("absent.bin"));

        AiTaggingService service;
        QSignalSpy drained(&service, &AiTaggingService::queueDrained);
        service.setRuntimeAssetPaths(model ? makeModelFifo() : QString(), vectorPath);
        QVERIFY(drained.wait());
        SignalLog log(service);

        for (int round = 1; round <= 2; ++round) {
            QVERIFY(service.request(QStringLiteral("asset%1").arg(round), one()));
            waitForFinished(log, round);
            QCOMPARE(log.finished().last(), QStringLiteral("finished asset%1 [] %2").arg(round).arg(error));
            QCOMPARE(service.hasRuntimeFailure(), runtimeFailure);
            QCOMPARE(service.lastError(), runtimeFailure ? error : QString());
            QCOMPARE(service.vectorsLoaded(), vectorsLoaded);
            QVERIFY(!service.modelLoaded());
        }
        QCOMPARE(service.performanceStats().modelLoadDuration, qint64(-1));
        QCOMPARE(service.performanceStats().encodedImages, qint64(0));
    }

    // One request on a fresh configuration: the queue state, the result,
    // the progress, then the worker's and the delivery's queue states in
    // either order; the worker's says "drained" only when it read the count
    // after the delivery.
    void signalsOfOneRequest()
    {
        AiTaggingService service;
        configure(service);
        SignalLog log(service);

        QVERIFY(service.request(QStringLiteral("k"), one()));
        QTRY_VERIFY(log.count(QStringLiteral("finished")) == 1 && service.isIdle()
                    && log.count(QStringLiteral("drained")) >= 1
                    && log.count(QStringLiteral("state")) == 3);

        const QStringList head{QStringLiteral("state 0 1"), QStringLiteral("finished k [] ") + kRuntimeMissing,
                               QStringLiteral("progress 1 0")};
        QCOMPARE(log.entries.mid(0, 3), head);
        const QStringList tail = log.entries.mid(3);
        const QList<QStringList> accepted{
            {"state 0 1", "state 0 0", "drained"},
            {"state 0 0", "drained", "state 0 0", "drained"},
            // The worker read the active count before the delivery and
            // posted after it.
            {"state 0 0", "drained", "state 0 1"},
        };
        QVERIFY2(accepted.contains(tail), qPrintable(tail.join(QLatin1String(", "))));
    }

    // cancelAll and disabling while a request runs: it finishes, reports
    // nothing, and the drain follows its delivery; the completed count goes
    // on from where it was.
    void resetWhileRunning_data()
    {
        QTest::addColumn<bool>("disable");
        QTest::newRow("cancelAll") << false;
        QTest::newRow("setEnabled(false)") << true;
    }

    void resetWhileRunning()
    {
        QFETCH(bool, disable);
        Rig rig;
        AiTaggingService &service = rig.service;
        Gate &gate = rig.gate;
        configure(service);
        SignalLog log(service);

        QVERIFY(service.request(QStringLiteral("done"), one()));
        gate.release();
        waitForFinished(log, 1);
        QVERIFY(service.request(QStringLiteral("running"), one()));
        QVERIFY(service.request(QStringLiteral("queued"), one()));
        QTRY_COMPARE(gate.entered(), 2);
        QCoreApplication::processEvents(); // what was posted before the reset
        log.entries.clear();

        if (disable)
            service.setEnabled(false);
        else
            service.cancelAll();
        QCOMPARE(service.pendingCount(), 0);
        if (!disable) {
            QTRY_COMPARE(log.entries, QStringList{QStringLiteral("state 0 1")});
        }
        gate.release();
        QTRY_VERIFY(service.isIdle() && log.entries.endsWith(QStringLiteral("drained")));
        QCOMPARE(log.count(QStringLiteral("finished")), 0);
        QCOMPARE(log.count(QStringLiteral("progress")), 0);
        QCOMPARE(gate.calls(), (QStringList{QStringLiteral("done"), QStringLiteral("running")}));

        if (disable) {
            QVERIFY(!service.request(QStringLiteral("queued"), one()));
            service.setEnabled(true);
        }
        gate.open();
        QVERIFY(service.request(QStringLiteral("running"), one()));
        waitForFinished(log, 1);
        QVERIFY(log.entries.contains(QStringLiteral("progress 2 0")));
    }

    // cancelPending drops the queue but the running request still reports;
    // the dropped keys may be asked for again.
    void cancelPendingKeepsTheRunningRequest()
    {
        Rig rig;
        AiTaggingService &service = rig.service;
        Gate &gate = rig.gate;
        configure(service);
        SignalLog log(service);

        QVERIFY(service.request(QStringLiteral("a"), one()));
        QTRY_COMPARE(gate.entered(), 1);
        QVERIFY(service.request(QStringLiteral("b"), one()));
        QVERIFY(service.request(QStringLiteral("c"), one()));
        service.cancelPending();
        QCOMPARE(service.pendingCount(), 0);
        QVERIFY(!service.request(QStringLiteral("a"), one()));
        QVERIFY(service.request(QStringLiteral("b"), one()));
        gate.open();
        waitForFinished(log, 2);
        QTRY_VERIFY(service.isIdle());
        QCOMPARE(log.finished(), (QStringList{QStringLiteral("finished a [tag/a] "),
                                              QStringLiteral("finished b [tag/b] ")}));
    }

    // New paths drop the queue without a word; the same paths, spelt
    // relatively, change nothing.
    void runtimePathChanges()
    {
        Rig rig;
        AiTaggingService &service = rig.service;
        Gate &gate = rig.gate;
        configure(service);
        SignalLog log(service);

        QVERIFY(service.request(QStringLiteral("a"), one()));
        QTRY_COMPARE(gate.entered(), 1);
        QVERIFY(service.request(QStringLiteral("b"), one()));

        const QString current = QDir::currentPath();
        QDir::setCurrent(m_dir->path());
        service.setRuntimeAssetPaths(QStringLiteral("ImageTagging.onnx"), QStringLiteral("TagVectors.bin"));
        QDir::setCurrent(current);
        QCOMPARE(service.pendingCount(), 1);

        service.setRuntimeAssetPaths(makeModelFifo(), writeVectors(QStringLiteral("Other.bin")));
        QCOMPARE(service.pendingCount(), 0);
        QVERIFY(!service.vectorsLoaded());
        gate.open();
        QTRY_VERIFY(service.isIdle() && log.entries.endsWith(QStringLiteral("drained")));
        QCOMPARE(log.count(QStringLiteral("finished")), 0);

        QVERIFY(service.request(QStringLiteral("a"), one()));
        waitForFinished(log, 1);
        QVERIFY(service.vectorsLoaded());
    }

    // The fault this guards against: the answer of a request dropped by a
    // reset removed the key of the new request for the same asset, so the
    // new answer was never reported and a third request got in meanwhile.
    void staleAnswerKeepsTheNewRequestsKey()
    {
        Rig rig;
        AiTaggingService &service = rig.service;
        Gate &gate = rig.gate;
        configure(service);
        SignalLog log(service);

        QVERIFY(service.request(QStringLiteral("K"), one()));
        QTRY_COMPARE(gate.entered(), 1);
        service.cancelAll();
        QVERIFY(service.request(QStringLiteral("K"), one()));
        QVERIFY(!service.request(QStringLiteral("K"), one()));

        gate.release(); // the stale answer; the worker takes the new request
        QTRY_COMPARE(gate.entered(), 2);
        QTRY_COMPARE(service.activeCount(), 1); // the stale answer is delivered
        QVERIFY(!service.request(QStringLiteral("K"), one()));

        gate.release();
        waitForFinished(log, 1);
        QCOMPARE(log.finished(), QStringList{QStringLiteral("finished K [tag/K] ")});
        QVERIFY(log.entries.contains(QStringLiteral("progress 1 0")));
        gate.open();
        QVERIFY(service.request(QStringLiteral("K"), one()));
        waitForFinished(log, 2);
    }

    // A queue state after a stale answer tells the real queue length.
    void staleAnswerReportsTheQueue()
    {
        Rig rig;
        AiTaggingService &service = rig.service;
        Gate &gate = rig.gate;
        configure(service);
        SignalLog log(service);

        QVERIFY(service.request(QStringLiteral("a"), one()));
        QTRY_COMPARE(gate.entered(), 1);
        service.cancelAll();
        QVERIFY(service.request(QStringLiteral("b"), one()));
        QVERIFY(service.request(QStringLiteral("c"), one()));
        QCoreApplication::processEvents(); // cancelAll's own queue state
        log.entries.clear();

        gate.release(); // a's stale answer; the worker then holds b, c waits
        QTRY_COMPARE(gate.entered(), 2);
        QTRY_COMPARE(log.count(QStringLiteral("state")), 2);
        for (const QString &entry : std::as_const(log.entries))
            QVERIFY2(entry != QLatin1String("drained") && !entry.startsWith(QLatin1String("state 0")),
                     qPrintable(log.entries.join(QLatin1String(", "))));
        gate.open();
        waitForFinished(log, 2);
    }

    // The vocabulary follows its file: a file replaced or removed between
    // requests is read again, not kept from the first read.
    void vectorFileChangesBetweenRequests_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("vectorsLoaded");

        QTest::newRow("replaced by another vocabulary") << "valid" << "" << true;
        QTest::newRow("replaced by a broken file") << "broken" << "Unsupported AI tag-vector format." << false;
        QTest::newRow("removed") << "removed" << "Unable to open AI tag-vector asset: No such file or directory"
                                 << false;
    }

    void vectorFileChangesBetweenRequests()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        QFETCH(bool, vectorsLoaded);

        Rig rig;
        rig.gate.open();
        AiTaggingService &service = rig.service;
        Gate &gate = rig.gate;
        configure(service);
        SignalLog log(service);
        QVERIFY(service.request(QStringLiteral("first"), one()));
        waitForFinished(log, 1);
        QVERIFY(service.vectorsLoaded());

        const QString file = path(QStringLiteral("TagVectors.bin"));
        const QString next = path(QStringLiteral("next.bin"));
        if (change == QLatin1String("valid"))
            TagVectorFileWriter::writeFile(next, TagVectorFileWriter::binary(TagVectorFileWriter::vocabulary(9, 7)));
        else if (change == QLatin1String("broken"))
            TagVectorFileWriter::writeFile(next, "{\"format\": \"x\"}");
        if (change == QLatin1String("removed"))
            QVERIFY(QFile::remove(file));
        else
            QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(file).constData()) == 0);

        QVERIFY(service.request(QStringLiteral("second"), one()));
        waitForFinished(log, 2);
        const QString expected = error.isEmpty() ? QStringLiteral("finished second [tag/second] ")
                                                 : QStringLiteral("finished second [] ") + error;
        QCOMPARE(log.finished().last(), expected);
        QCOMPARE(service.vectorsLoaded(), vectorsLoaded);
        QCOMPARE(service.hasRuntimeFailure(), !error.isEmpty());
        QCOMPARE(gate.calls().size(), error.isEmpty() ? 2 : 1);
    }

    // Destroying the service waits for the request in process, without a
    // time limit, drops the rest and says nothing more.
    void destructionWaitsAndStaysSilent()
    {
        Gate gate;
        auto service = std::make_unique<AiTaggingService>();
        auto opener = qScopeGuard([&gate] { gate.open(); });
        service->setTestRuntime(gate.runtime());
        configure(*service);
        QVERIFY(service->request(QStringLiteral("running"), one()));
        QTRY_COMPARE(gate.entered(), 1);
        QVERIFY(service->request(QStringLiteral("queued1"), one()));
        QVERIFY(service->request(QStringLiteral("queued2"), one()));

        QCoreApplication::processEvents();
        int signalsAfter = 0;
        QObject counter;
        const auto count = [&signalsAfter] { ++signalsAfter; };
        QObject::connect(service.get(), &AiTaggingService::taggingFinished, &counter, count);
        QObject::connect(service.get(), &AiTaggingService::progressChanged, &counter, count);
        QObject::connect(service.get(), &AiTaggingService::queueStateChanged, &counter, count);
        QObject::connect(service.get(), &AiTaggingService::queueDrained, &counter, count);

        // Released only once the destructor has begun: it then stands in the
        // wait, so the request must end before the service goes.
        AiTaggingService *raw = service.get();
        std::thread releaser([raw, &gate] {
            while (raw->isEnabled())
                std::this_thread::yield();
            gate.release();
        });
        service.reset();
        releaser.join();
        QCOMPARE(gate.left(), 1);
        QCOMPARE(gate.calls(), QStringList{QStringLiteral("running")});
        QCoreApplication::processEvents();
        QCOMPARE(signalsAfter, 0);
    }

    // The model-existence query takes the two locks one after the other, so
    // it cannot meet the worker's model load (runtime lock, then state lock)
    // in a deadlock.
    void modelQueryDuringModelLoads()
    {
        AiTaggingService service;
        configure(service);
        SignalLog log(service);
        for (int i = 0; i < AiTaggingService::kCapacity; ++i)
            QVERIFY(service.request(QStringLiteral("k%1").arg(i), one()));
        // The worker takes requests without the event loop; each of them
        // loads the model.
        while (service.pendingCount() > 0)
            QVERIFY(!service.modelLoaded());
        waitForFinished(log, AiTaggingService::kCapacity);
    }

    // An idle service answers cancelAll with an empty, drained queue state;
    // an unload makes the next request read the vocabulary again.
    void idleCancelAndUnload()
    {
        AiTaggingService service;
        configure(service);
        SignalLog log(service);
        service.cancelAll();
        QTRY_COMPARE(log.entries, (QStringList{QStringLiteral("state 0 0"), QStringLiteral("drained")}));

        QVERIFY(service.request(QStringLiteral("a"), one()));
        waitForFinished(log, 1);
        QTRY_VERIFY(service.isIdle());
        QVERIFY(service.vectorsLoaded());
        service.unloadRuntime();
        QTRY_VERIFY(!service.vectorsLoaded());
        QVERIFY(service.request(QStringLiteral("b"), one()));
        waitForFinished(log, 2);
        QVERIFY(service.vectorsLoaded());
        QCOMPARE(service.queueCapacity(), 256);
    }
};

QTEST_MAIN(TestAiTaggingService)
#include "tst_aitaggingservice.moc"
