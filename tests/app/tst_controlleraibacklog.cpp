// AI tagging on a real library: the controller's coordinator, backlog, feed,
// answers and storage, with the real AI service standing on its test runtime
// and thumbnails made by a render function that writes a file.
#include "LibraryFixture.h"
#include "LogCapture.h"
#include "ScanFixture.h"
#include "ThumbnailFixture.h"

#include "TagVectorFileWriter.h"

#include "search/UnifiedSearchModel.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>

#include <atomic>
#include <memory>

namespace {

// Stands in for the absent inference runtime on the service's worker: it
// records the keys in the order they reach it, may hold each request until
// released, and answers each asset with the tags named for it.
class AiSeam
{
public:
    std::atomic<bool> gated{false};
    QSemaphore permits;

    AiTaggingService::TestRuntime function()
    {
        return [this](const QString &key, const QList<AiTaggingInput> &) {
            {
                QMutexLocker lock(&m_mutex);
                m_keys.append(key);
            }
            // Bounded, so a failing test cannot hang the suite.
            if (gated.load())
                permits.tryAcquire(1, 30000);
            AiTaggingService::RuntimeAnswer answer;
            QMutexLocker lock(&m_mutex);
            if (!m_error.isEmpty()) {
                answer.error = m_error;
                return answer;
            }
            for (auto it = m_tags.cbegin(); it != m_tags.cend(); ++it) {
                if (!key.contains(it.key()))
                    continue;
                for (const QString &name : it.value())
                    answer.tags.append({name.toLower(), name, 0.5f, 0.25f});
            }
            if (answer.tags.isEmpty())
                answer.tags.append({QStringLiteral("generic"), QStringLiteral("Generic"), 0.5f, 0.25f});
            return answer;
        };
    }
    void hold() { gated = true; }
    void release()
    {
        gated = false;
        permits.release(1000);
    }
    // Answers for assets whose key holds `fragment`.
    void answer(const QString &fragment, const QStringList &names)
    {
        QMutexLocker lock(&m_mutex);
        m_tags.insert(fragment, names);
    }
    void fail(const QString &error)
    {
        QMutexLocker lock(&m_mutex);
        m_error = error;
    }
    QStringList keys() const
    {
        QMutexLocker lock(&m_mutex);
        return m_keys;
    }
    int calls() const { return int(keys().size()); }

private:
    mutable QMutex m_mutex;
    QStringList m_keys;
    QHash<QString, QStringList> m_tags;
    QString m_error;
};

// Renders by writing a small file where the thumbnail cache would put it.
// Declared before the controller: the service calls it until it goes.
class ThumbnailWriter
{
public:
    explicit ThumbnailWriter(QString folder)
        : m_folder(std::move(folder))
    {
    }
    std::atomic<bool> gated{false};
    std::atomic<bool> failing{false};
    std::atomic<int> variants{0};
    QSemaphore permits;

    AppController::ThumbnailRenderFunction function()
    {
        return [this](const QString &path, const PreviewScene &, const PreviewThumbnailCache::MaterialState &,
                      const QString &) {
            if (gated.load())
                permits.tryAcquire(1, 30000);
            PreviewThumbnailService::RenderResult result;
            if (failing.load()) {
                result.error = QStringLiteral("Test render failed.");
                return result;
            }
            QDir().mkpath(m_folder);
            QString name = QString::fromLatin1(
                QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
            // A new picture under a new name, as a changed material binding gives.
            if (const int variant = variants.load(); variant > 0)
                name += QStringLiteral("-%1").arg(variant);
            result.thumbnailPath = m_folder + QLatin1Char('/') + name + QStringLiteral(".webp");
            QFile file(result.thumbnailPath);
            result.success = file.open(QIODevice::WriteOnly) && file.write(QByteArray(700, 'w')) == 700;
            return result;
        };
    }
    void release()
    {
        gated = false;
        permits.release(1000);
    }

private:
    QString m_folder;
};

// One connection of the test's own, to look at the library or hold its lock.
class Look
{
public:
    Look()
        : m_database(AppController::databasePath())
    {
        m_database.open();
    }
    QSqlQuery query() const { return QSqlQuery(QSqlDatabase::database(m_database.connectionName(), false)); }
    bool exec(const QString &sql) const
    {
        QSqlQuery q = query();
        return q.exec(sql);
    }
    int count(const QString &sql, const QVariantList &values = {}) const
    {
        QSqlQuery q = query();
        q.prepare(sql);
        for (const QVariant &value : values)
            q.addBindValue(value);
        return q.exec() && q.next() ? q.value(0).toInt() : -1;
    }
    QStringList aiTags(const QString &key) const
    {
        QStringList names;
        for (const TagValue &tag : m_database.tagsForAsset(key)) {
            if (tag.source == QLatin1String("ai"))
                names.append(tag.name);
        }
        return names;
    }
    bool hasState(const QString &key) const { return m_database.aiAnalysisStateForAsset(key).has_value(); }
    // The key's "ai" tags and analysis state rows.
    int rowsOf(const QString &key) const
    {
        return count(QStringLiteral("SELECT (SELECT COUNT(*) FROM asset_tags WHERE asset_key=? AND "
                                    "source='ai')+(SELECT COUNT(*) FROM ai_analysis_state WHERE asset_key=?)"),
                     {key, key});
    }
    const Database &database() const { return m_database; }

private:
    Database m_database;
};

// Collects the controller's AI warnings ("AI tagging failed for", "AI
// persistence failed for", "AI backlog query failed:") while it lives.
class AiLogCapture : public LogCapture
{
public:
    AiLogCapture() : LogCapture(QStringLiteral("AI "), false) {}
};

// When the AI search-index timer was first armed (the first stored result
// of a burst) and when the first rebuild started, seen at every turn of the
// event loop.
class RebuildWatch : public QObject
{
public:
    explicit RebuildWatch(AppController &controller)
        : m_controller(controller)
        , m_startsBefore(controller.aiSearchIndexRebuildsStarted())
    {
        m_poll.setInterval(0);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            if (m_controller.aiSearchIndexTimerActive() && firstArmedMs < 0)
                firstArmedMs = m_clock.elapsed();
            if (starts() > 0 && firstStartMs < 0)
                firstStartMs = m_clock.elapsed();
        });
        m_clock.start();
        m_poll.start();
    }
    int starts() const { return m_controller.aiSearchIndexRebuildsStarted() - m_startsBefore; }
    qint64 firstArmedMs = -1;
    qint64 firstStartMs = -1;

private:
    AppController &m_controller;
    const int m_startsBefore;
    QTimer m_poll;
    QElapsedTimer m_clock;
};

} // namespace

class TestControllerAiBacklog : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

    QString aiFolder(int vocabularySize = 3) const
    {
        const QString folder = m_fixture.home->filePath(QStringLiteral("AiResources"));
        const QString plugins = folder + QStringLiteral("/Plugins/SmartTagging");
        QDir().mkpath(plugins);
        LibraryFixture::writeFile(plugins + QStringLiteral("/ImageTagging.onnx"), 64);
        TagVectorFileWriter::writeFile(plugins + QStringLiteral("/TagVectors.bin"),
                                       TagVectorFileWriter::binary(TagVectorFileWriter::vocabulary(vocabularySize)));
        return folder;
    }

    QString thumbnailFolder() const { return m_fixture.home->filePath(QStringLiteral("thumbs")); }

    // Texture sets named after materials, each a base colour and a normal map.
    void writeMaterials(const QString &root, int count) const
    {
        static const QStringList names{
            QStringLiteral("oak"),  QStringLiteral("brick"), QStringLiteral("marble"),
            QStringLiteral("slate"), QStringLiteral("moss"), QStringLiteral("rust"),
            QStringLiteral("sand"), QStringLiteral("tile"),  QStringLiteral("bark"),
            QStringLiteral("clay"), QStringLiteral("ice"),   QStringLiteral("lava")};
        QVERIFY(count <= names.size());
        for (int i = 0; i < count; ++i) {
            const QString folder = QStringLiteral("%1/Materials/%2/%2").arg(root, names.at(i));
            QVERIFY(LibraryFixture::writeFile(folder + QStringLiteral("_BaseColor.png")));
            QVERIFY(LibraryFixture::writeFile(folder + QStringLiteral("_Normal.png")));
        }
    }

    std::unique_ptr<AppController> makeController(ThumbnailWriter &writer, AiSeam *seam,
                                                  const QString &folder)
    {
        auto controller = std::make_unique<AppController>(nullptr, writer.function(),
                                                          OnlineServiceBases::processDefault(), folder);
        if (seam)
            controller->aiTaggingService().setTestRuntime(seam->function());
        return controller;
    }

    // Every kind of work done: scans, loads, thumbnails, AI and its storage.
    static bool waitAllSettled(AppController &controller, int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&] {
            return !controller.scanning() && !controller.libraryLoading()
                   && !controller.taxonomyMaintenanceRunning() && controller.rescanFollowUpQueue().isEmpty()
                   && controller.thumbnailWorkIdle() && !controller.aiCoordinatorTimerActive()
                   && !controller.aiBacklogBuilding() && controller.aiBacklog().isEmpty()
                   && controller.aiInFlight().isEmpty() && controller.aiPendingResults().isEmpty()
                   && !controller.aiPersisting() && !controller.aiSearchIndexTimerActive()
                   && !controller.aiSearchIndexRebuilding();
        }, timeoutMs);
    }

    static AssetListModel *grid(AppController &controller)
    {
        return static_cast<AssetListModel *>(controller.assetsModel());
    }

    static AssetSummary named(AppController &controller, const QString &fragment)
    {
        return LibraryFixture::assetNamed(grid(controller)->assets(), fragment);
    }

    // A library scanned before the controller starts: the crate mesh, the
    // given number of texture sets and, with `zeppelin`, a mesh whose key
    // comes after every material's.
    QString prepareLibrary(int materials, bool crate = true, bool zeppelin = false)
    {
        const QString root = m_fixture.libraryPath();
        if (crate && !ThumbnailFixture::writeObj(root + QStringLiteral("/Crate/crate.obj")))
            return {};
        if (zeppelin && !ThumbnailFixture::writeObj(root + QStringLiteral("/Zeppelin/zeppelin.obj")))
            return {};
        writeMaterials(root, materials);
        if (!LibraryFixture::scanInto(root))
            return {};
        return root;
    }

    // Starts the controller as the entry does and waits for everything.
    static bool started(AppController &controller)
    {
        controller.startAsyncBootstrap();
        return QTest::qWaitFor([&] { return controller.bootstrapApplied(); }, 30000)
               && waitAllSettled(controller);
    }

    static QStringList keysOf(const QList<AppController::AiPreviewCandidate> &candidates)
    {
        QStringList keys;
        for (const AppController::AiPreviewCandidate &candidate : candidates)
            keys.append(candidate.assetKey);
        return keys;
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }

    void init() { QVERIFY(m_fixture.makeHome()); }

    // The whole road on a scanned library: nothing while the scan and the
    // thumbnails run, then one backlog fed eight at a time, the answers
    // stored as "ai" tags and shown, searchable, and not asked again until
    // the tag vectors change.
    void road()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(ThumbnailFixture::writeObj(root + QStringLiteral("/Crate/crate.obj")));
        QVERIFY(ThumbnailFixture::writeObj(root + QStringLiteral("/Chair/chair.obj")));
        QVERIFY(LibraryFixture::writeFile(root + QStringLiteral("/Chair/chair_BaseColor.png"), 3000));
        writeMaterials(root, 9);
        QVERIFY(LibraryFixture::writeFile(root + QStringLiteral("/Sky/sunset_sky_4k.hdr")));

        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        seam.answer(QStringLiteral("chair"), {QStringLiteral("Verdigris")});
        auto controller = makeController(writer, &seam, aiFolder());
        QVERIFY(controller->aiTaggingAvailable());
        QSignalSpy answers(&controller->aiTaggingService(), &AiTaggingService::taggingFinished);
        QStringList labels;
        int largestTotal = 0;
        connect(controller.get(), &AppController::backgroundActivityChanged, controller.get(), [&] {
            labels.append(controller->backgroundActivityLabel());
            if (controller->backgroundActivityLabel() == QLatin1String("AI tagging"))
                largestTotal = std::max(largestTotal, controller->backgroundActivityTotal());
        });

        // Nothing is asked while the scan runs or the meshes render.
        writer.gated = true;
        seam.hold();
        controller->addLibraryFolder(QUrl::fromLocalFile(root));
        QVERIFY(ScanFixture::waitScanEnd(*controller));
        QCOMPARE(seam.calls(), 0);
        const AssetSummary chair = named(*controller, QStringLiteral("chair"));
        const AssetSummary crate = named(*controller, QStringLiteral("crate"));
        const AssetSummary sky = named(*controller, QStringLiteral("sky"));
        QVERIFY(chair.id != 0 && crate.id != 0 && sky.id != 0);
        QTRY_COMPARE_WITH_TIMEOUT(grid(*controller)->generatedThumbnailState(chair.id),
                                  int(AssetListModel::ThumbnailPending), 30000);
        QTRY_COMPARE(controller->aiTaggingStatus(), QStringLiteral("Waiting for thumbnails"));
        QVERIFY(controller->aiInFlight().isEmpty());
        QCOMPARE(seam.calls(), 0);
        controller->selectAsset(chair.id);

        // Thumbnails done: eleven assets to ask about, eight at a time.
        writer.release();
        QTRY_COMPARE_WITH_TIMEOUT(controller->aiInFlight().size(), AppController::kMaxAiRequestsInFlight, 60000);
        QCOMPARE(controller->aiBacklog().size(), 3);
        QVERIFY(controller->aiTaggingBusy());
        QCOMPARE(controller->aiTaggingStatus(), QStringLiteral("Tagging in background"));
        QTRY_COMPARE(seam.calls(), 1); // the tagger works one request at a time
        QCOMPARE(controller->backgroundActivityLabel(), QStringLiteral("AI tagging"));
        QCOMPARE(controller->backgroundActivityTotal(), 11);
        // The HDRI has no image of its own: it is not asked about.
        QVERIFY(!controller->aiInFlight().contains(sky.key));

        seam.release();
        QVERIFY(waitAllSettled(*controller));
        QCOMPARE(controller->aiTaggingStatus(), QStringLiteral("Up to date"));
        QVERIFY(!controller->aiTaggingBusy());
        QCOMPARE(answers.size(), 11);
        QCOMPARE(seam.calls(), 11);
        QCOMPARE(largestTotal, 11);
        QCOMPARE(controller->backgroundActivityLabel(), QStringLiteral("Library up to date"));

        // Stored: "ai" tags and an analysis state that is current.
        Look look;
        QCOMPARE(look.aiTags(chair.key), QStringList{QStringLiteral("Verdigris")});
        QCOMPARE(look.aiTags(crate.key), QStringList{QStringLiteral("Generic")});
        QVERIFY(look.aiTags(sky.key).isEmpty());
        const std::optional<AiAnalysisState> state = look.database().aiAnalysisStateForAsset(chair.key);
        QVERIFY(state);
        QCOMPARE(state->modelSignature, controller->aiModelSignature());
        QCOMPARE(state->vectorSignature, controller->aiVectorSignature());
        QVERIFY(state->inputFingerprint.startsWith(QStringLiteral("2|")));

        // Shown: the grid filters by it, the inspector lists it.
        grid(*controller)->setSearchText(QStringLiteral("verdigris"));
        QCOMPARE(grid(*controller)->rowCount(), 1);
        grid(*controller)->setSearchText(QString());
        bool listed = false;
        for (const QVariant &tag : controller->selectedTags()) {
            const QVariantMap entry = tag.toMap();
            listed = listed
                     || (entry.value(QStringLiteral("name")).toString() == QLatin1String("Verdigris")
                         && entry.value(QStringLiteral("source")).toString() == QLatin1String("ai"));
        }
        QVERIFY2(listed, qPrintable(QVariant(controller->selectedTags()).toString()));

        // Searchable now, not only after the next library load.
        auto *results = static_cast<UnifiedSearchModel *>(controller->unifiedSearchModel());
        const int idRole = results->roleNames().key(QByteArrayLiteral("localAssetId"), -1);
        QVERIFY(idRole >= 0);
        controller->setLocalSearchOnly(true);
        controller->setSearchText(QStringLiteral("Verdigris"));
        QTRY_VERIFY_WITH_TIMEOUT(results->rowCount() >= 1, 20000);
        QCOMPARE(results->index(0, 0).data(idRole).toLongLong(), chair.id);

        // The next pass finds every analysis current.
        controller->setAiTaggingEnabled(false);
        controller->setAiTaggingEnabled(true);
        QVERIFY(waitAllSettled(*controller));
        QTRY_COMPARE(controller->aiTaggingStatus(), QStringLiteral("Up to date"));
        QCOMPARE(seam.calls(), 11);

        // New tag vectors: every asset with an image is stale.
        largestTotal = 0;
        QTest::qWait(5); // a new modification time, whatever the file system's resolution
        aiFolder(5);
        controller->setAiTaggingEnabled(false);
        controller->setAiTaggingEnabled(true);
        QVERIFY(waitAllSettled(*controller));
        QTRY_COMPARE(controller->aiTaggingStatus(), QStringLiteral("Up to date"));
        QCOMPARE(seam.calls(), 22);
        QCOMPARE(largestTotal, 11);
        QCOMPARE(look.database().aiAnalysisStateForAsset(chair.key)->vectorSignature,
                 controller->aiVectorSignature());
    }

    // Assets whose input changed since the last build (here: the mesh whose
    // thumbnail just came) are asked about first, the others in the grid's order.
    void changedInputsFirst()
    {
        QVERIFY(!prepareLibrary(9, false, true).isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        seam.hold();
        auto controller = makeController(writer, &seam, aiFolder());
        controller->startAsyncBootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(seam.calls(), 1, 60000);
        QTRY_COMPARE(controller->aiInFlight().size(), AppController::kMaxAiRequestsInFlight);

        QStringList expected;
        const AssetSummary zeppelin = named(*controller, QStringLiteral("zeppelin"));
        expected.append(zeppelin.key);
        for (const AssetSummary &asset : grid(*controller)->assets()) {
            if (asset.id != zeppelin.id)
                expected.append(asset.key);
        }
        QCOMPARE(seam.keys().first(), zeppelin.key);
        QCOMPARE(keysOf(controller->aiBacklog()), expected.mid(8));

        seam.release();
        QVERIFY(waitAllSettled(*controller));
        QCOMPARE(seam.keys(), expected);
    }

    // A restart shows the thumbnails the memories hold without rendering
    // them: they are the meshes' AI images all the same. Nothing current is
    // asked again, and new tag vectors ask about the remembered pictures.
    void restartTagsFromRememberedThumbnails()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(ThumbnailFixture::writeObj(root + QStringLiteral("/Crate/crate.obj")));
        // An import that fails, with a base colour to be tagged from instead.
        QVERIFY(LibraryFixture::writeFile(root + QStringLiteral("/Broken/broken.obj")));
        QVERIFY(LibraryFixture::writeFile(root + QStringLiteral("/Broken/broken_BaseColor.png")));
        QVERIFY(LibraryFixture::scanInto(root));
        RenderSeam renders;
        renders.storing = true;
        AiSeam seam;
        const QString resources = aiFolder();
        QString crateKey;
        QString brokenKey;
        {
            auto first = std::make_unique<AppController>(nullptr, renders.function(),
                                                         OnlineServiceBases::processDefault(), resources);
            first->aiTaggingService().setTestRuntime(seam.function());
            QVERIFY(started(*first));
            crateKey = named(*first, QStringLiteral("crate")).key;
            brokenKey = named(*first, QStringLiteral("broken")).key;
            QCOMPARE(renders.renders.load(), 1);
            QCOMPARE(seam.calls(), 2);
            QCOMPARE(first->aiTaggingStatus(), QStringLiteral("Up to date"));
        }

        auto second = std::make_unique<AppController>(nullptr, renders.function(),
                                                      OnlineServiceBases::processDefault(), resources);
        second->aiTaggingService().setTestRuntime(seam.function());
        QVERIFY(started(*second));
        QCOMPARE(renders.renders.load(), 1);
        const AppController::AiPreviewCandidate remembered = second->aiPreviewCandidates().value(crateKey);
        QVERIFY(remembered.previewPath.startsWith(PreviewThumbnailCache::cacheDirectory()));
        QCOMPARE(remembered.inputFingerprint, QStringLiteral("2|") + aiFileSignature(remembered.previewPath));
        QVERIFY(second->aiThumbnailFailedKeys().contains(brokenKey));
        QVERIFY(second->aiBacklogComplete());
        QCOMPARE(second->aiTaggingStatus(), QStringLiteral("Up to date"));
        QCOMPARE(seam.calls(), 2);

        QTest::qWait(5); // a new modification time, whatever the file system's resolution
        aiFolder(5);
        second->setAiTaggingEnabled(false);
        second->setAiTaggingEnabled(true);
        QVERIFY(waitAllSettled(*second));
        QTRY_COMPARE(second->aiTaggingStatus(), QStringLiteral("Up to date"));
        QCOMPARE(seam.calls(), 4);
        QCOMPARE(renders.renders.load(), 1);
        Look look;
        const QString crateInput = look.database().aiAnalysisStateForAsset(crateKey)->inputFingerprint;
        QVERIFY2(crateInput.startsWith(remembered.inputFingerprint + QLatin1Char('|')), qPrintable(crateInput));
        QVERIFY(look.database().aiAnalysisStateForAsset(brokenKey)->inputFingerprint.startsWith(
            QStringLiteral("4|")));
    }

    void statuses_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("status");
        QTest::newRow("a scan runs") << "scan" << "Waiting for thumbnails";
        QTest::newRow("thumbnails render") << "rendering" << "Waiting for thumbnails";
        QTest::newRow("a mesh without its thumbnail, nothing else") << "mesh waits" << "Waiting for thumbnails";
        QTest::newRow("switched off") << "off" << "Disabled";
        QTest::newRow("no runtime") << "no runtime" << "Local AI unavailable";
    }

    // What the coordinator says, and that it asks nothing, in each situation.
    void statuses()
    {
        QFETCH(QString, situation);
        QFETCH(QString, status);
        const bool noRuntime = situation == QLatin1String("no runtime");
        QVERIFY(!prepareLibrary(noRuntime ? 10 : 1, !noRuntime).isEmpty());
        if (situation == QLatin1String("off"))
            QSettings().setValue(QStringLiteral("ai/enabled"), false);

        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        AiLogCapture log;
        auto controller = makeController(writer, noRuntime ? nullptr : &seam, aiFolder());

        if (situation == QLatin1String("scan")) {
            QVERIFY(started(*controller));
            QCOMPARE(controller->aiTaggingStatus(), QStringLiteral("Up to date"));
            const int asked = seam.calls();
            // Switching on arms the coordinator; the scan starts in the same turn.
            controller->setAiTaggingEnabled(false);
            controller->setAiTaggingEnabled(true);
            QVERIFY(controller->aiCoordinatorTimerActive());
            controller->rescanAll();
            QTRY_VERIFY(!controller->aiCoordinatorTimerActive());
            QVERIFY(controller->scanning());
            QVERIFY(!controller->aiBacklogBuilding());
            QCOMPARE(controller->aiTaggingStatus(), status);
            QVERIFY(waitAllSettled(*controller));
            // The end of the scan wakes the coordinator: everything is current.
            QCOMPARE(seam.calls(), asked);
            QCOMPARE(controller->aiTaggingStatus(), QStringLiteral("Up to date"));
            return;
        }
        if (situation == QLatin1String("rendering")) {
            writer.gated = true;
            controller->startAsyncBootstrap();
            QTRY_VERIFY_WITH_TIMEOUT(!controller->pendingThumbnails().isEmpty(), 30000);
            QTRY_COMPARE(controller->aiTaggingStatus(), status);
            QVERIFY(controller->aiInFlight().isEmpty());
            QVERIFY(!controller->aiBacklogBuilding());
            QCOMPARE(seam.calls(), 0);
            writer.release();
            QVERIFY(waitAllSettled(*controller));
            QCOMPARE(seam.calls(), 2);
            return;
        }
        if (situation == QLatin1String("mesh waits")) {
            // A refresh publishes no thumbnail: the crate waits, the oak is asked.
            controller->refresh(false);
            QVERIFY(waitAllSettled(*controller));
            QCOMPARE(controller->aiTaggingStatus(), status);
            QCOMPARE(seam.calls(), 1);
            QVERIFY(!controller->aiBacklogComplete());
            return;
        }

        QVERIFY(started(*controller));
        QCOMPARE(controller->aiTaggingStatus(), status);
        if (situation == QLatin1String("off")) {
            QCOMPARE(seam.calls(), 0);
            QVERIFY(controller->aiAttemptedKeys().isEmpty());
            return;
        }
        // The fixed failure of the absent runtime: the backlog is dropped,
        // and every answer already asked for is still logged and counted.
        QVERIFY(!controller->aiTaggingAvailable());
        QVERIFY(!controller->aiTaggingBusy());
        QVERIFY(controller->aiTaggingService().hasRuntimeFailure());
        QCOMPARE(controller->aiAttemptedKeys().size(), AppController::kMaxAiRequestsInFlight);
        QCOMPARE(log.lines(QStringLiteral("AI tagging failed for")).size(), AppController::kMaxAiRequestsInFlight);
        QCOMPARE(controller->aiProgressCompleted(), AppController::kMaxAiRequestsInFlight);
        QCOMPARE(controller->aiProgressTotal(), 10);
        Look look;
        QCOMPARE(look.count(QStringLiteral("SELECT COUNT(*) FROM ai_analysis_state")), 0);
    }

    // A new scan batch while a request runs drops it; the same asset is then
    // asked again and answered once, nothing left in flight.
    void scanWhileAskedAsksAgainOnce()
    {
        const QString root = prepareLibrary(1, false);
        QVERIFY(!root.isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        seam.hold();
        auto controller = makeController(writer, &seam, aiFolder());
        QSignalSpy answers(&controller->aiTaggingService(), &AiTaggingService::taggingFinished);
        controller->startAsyncBootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(seam.calls(), 1, 30000);
        const QString key = seam.keys().first();

        controller->rescanFolder(ScanFixture::folderIdFor(root));
        QVERIFY(controller->aiInFlight().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(controller->aiInFlight().contains(key), 30000);
        seam.release();
        QVERIFY(waitAllSettled(*controller));
        QCOMPARE(seam.keys(), (QStringList{key, key}));
        QCOMPARE(answers.size(), 1);
        QVERIFY(controller->aiInFlight().isEmpty());
        QCOMPARE(Look().aiTags(key), QStringList{QStringLiteral("Generic")});
        QCOMPARE(controller->aiTaggingStatus(), QStringLiteral("Up to date"));
    }

    // Switched off while a request runs: its answer is never stored.
    void answerAfterSwitchingOffIsIgnored()
    {
        QVERIFY(!prepareLibrary(1, false).isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        seam.hold();
        auto controller = makeController(writer, &seam, aiFolder());
        controller->startAsyncBootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(seam.calls(), 1, 30000);
        const QString key = seam.keys().first();

        controller->setAiTaggingEnabled(false);
        QVERIFY(controller->aiInFlight().isEmpty());
        seam.release();
        QTRY_VERIFY(controller->aiTaggingService().isIdle());
        QVERIFY(waitAllSettled(*controller));
        QCOMPARE(Look().rowsOf(key), 0);
        QVERIFY(!controller->aiAttemptedKeys().contains(key));
        QCOMPARE(controller->aiTaggingStatus(), QStringLiteral("Disabled"));
        QCOMPARE(controller->backgroundActivityLabel(), QStringLiteral("Library up to date"));
    }

    // Removed while its answer waits to be stored: no row is written for the
    // key, and the asset is not asked again.
    void removedBeforeStorageLeavesNoRow()
    {
        QVERIFY(!prepareLibrary(1, false).isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        seam.hold();
        AiLogCapture log;
        auto controller = makeController(writer, &seam, aiFolder());
        controller->startAsyncBootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(seam.calls(), 1, 30000);
        const AssetSummary oak = named(*controller, QStringLiteral("oak"));
        QCOMPARE(seam.keys().first(), oak.key);

        controller->removeAsset(oak.id);
        seam.release();
        QVERIFY(waitAllSettled(*controller));
        QCOMPARE(Look().rowsOf(oak.key), 0);
        QCOMPARE(Look().count(QStringLiteral("SELECT COUNT(*) FROM asset_classifications WHERE asset_key=?"),
                              {oak.key}),
                 0);
        QVERIFY(controller->aiAttemptedKeys().contains(oak.key));
        const QStringList failures = log.lines(QStringLiteral("AI persistence failed for"));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().contains(QLatin1String("AI asset disappeared before persistence.")),
                 qPrintable(failures.first()));
    }

    // The write lock held elsewhere (a scan committing): the failure is
    // logged, nothing is written, and the asset is not asked again this run.
    void lockedStoreIsLoggedAndAttempted()
    {
        QVERIFY(!prepareLibrary(1, false).isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        seam.hold();
        AiLogCapture log;
        auto controller = makeController(writer, &seam, aiFolder());
        controller->startAsyncBootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(seam.calls(), 1, 30000);
        const QString key = seam.keys().first();

        Look look;
        QVERIFY(look.exec(QStringLiteral("BEGIN IMMEDIATE")));
        seam.release();
        QTRY_VERIFY(controller->aiPersisting());
        QTRY_VERIFY_WITH_TIMEOUT(!controller->aiPersisting(), 30000);
        QVERIFY(look.exec(QStringLiteral("ROLLBACK")));
        QVERIFY(waitAllSettled(*controller));
        const QStringList failures = log.lines(QStringLiteral("AI persistence failed for"));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().contains(QLatin1String("locked")), qPrintable(failures.first()));
        QVERIFY(controller->aiAttemptedKeys().contains(key));
        QCOMPARE(look.rowsOf(key), 0);
        QCOMPARE(seam.calls(), 1);
    }

    // A write lock held for a moment (a scan committing) is waited for as the
    // other workers wait for it: the answer is stored, not dropped.
    void briefLockIsWaitedFor()
    {
        QVERIFY(!prepareLibrary(1, false).isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        seam.hold();
        AiLogCapture log;
        auto controller = makeController(writer, &seam, aiFolder());
        controller->startAsyncBootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(seam.calls(), 1, 30000);
        const QString key = seam.keys().first();

        Look look;
        QVERIFY(look.exec(QStringLiteral("BEGIN IMMEDIATE")));
        seam.release();
        QTRY_VERIFY(controller->aiPersisting());
        QTest::qWait(1000);
        QVERIFY(look.exec(QStringLiteral("ROLLBACK")));
        QVERIFY(waitAllSettled(*controller));
        QVERIFY(log.lines(QStringLiteral("AI persistence failed for")).isEmpty());
        QVERIFY(look.rowsOf(key) > 0);
    }

    // Switched off and on while a backlog build runs: the build read the
    // inputs of before the switch (the assets that failed then left out), so
    // it does not count the backlog as complete, and the assets that failed
    // are asked again.
    void switchedOffAndOnWhileBuilding()
    {
        const QString root = prepareLibrary(1);
        QVERIFY(!root.isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        seam.fail(QStringLiteral("Test answer failed."));
        auto controller = makeController(writer, &seam, aiFolder());
        std::atomic<bool> hold{false};
        std::atomic<int> held{0};
        QSemaphore gatePermits;
        controller->setWorkerGate([&](const QString &kind) {
            if (kind == QLatin1String("aiBacklog") && hold.load()) {
                ++held;
                gatePermits.tryAcquire(1, 30000);
            }
        });
        QVERIFY(started(*controller));
        QCOMPARE(seam.calls(), 2);
        QCOMPARE(controller->aiAttemptedKeys().size(), 2);

        // A rescan that changes nothing builds the backlog again, without them.
        hold = true;
        controller->rescanFolder(ScanFixture::folderIdFor(root));
        QTRY_COMPARE_WITH_TIMEOUT(held.load(), 1, 30000);
        seam.fail(QString());
        controller->setAiTaggingEnabled(false);
        controller->setAiTaggingEnabled(true);
        hold = false;
        gatePermits.release();
        QVERIFY(waitAllSettled(*controller));
        QCOMPARE(seam.calls(), 4);
        QTRY_COMPARE(controller->aiTaggingStatus(), QStringLiteral("Up to date"));
    }

    // Answers the controller did not ask for, or asked for once only, are
    // neither stored nor counted.
    void unaskedAnswersAreIgnored()
    {
        QVERIFY(!prepareLibrary(1, false).isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        auto controller = makeController(writer, &seam, aiFolder());
        QVERIFY(started(*controller));
        const QString key = seam.keys().first();
        const int completed = controller->aiProgressCompleted();
        const QString before = Look().database().aiAnalysisStateForAsset(key)->inputFingerprint;

        const QList<AiTagScore> tags{{QStringLiteral("x"), QStringLiteral("Intruder"), 0.9f, 0.2f}};
        emit controller->aiTaggingService().taggingFinished(QStringLiteral("no|such"), tags, QString());
        emit controller->aiTaggingService().taggingFinished(key, tags, QString());
        emit controller->aiTaggingService().taggingFinished(key, {}, QStringLiteral("late failure"));
        QVERIFY(!controller->aiPersisting());
        QVERIFY(controller->aiPendingResults().isEmpty());
        QVERIFY(waitAllSettled(*controller));
        QCOMPARE(controller->aiProgressCompleted(), completed);
        QVERIFY(!controller->aiAttemptedKeys().contains(key));
        QCOMPARE(Look().aiTags(key), QStringList{QStringLiteral("Generic")});
        QCOMPARE(Look().database().aiAnalysisStateForAsset(key)->inputFingerprint, before);
    }

    void changesWhileBuilding_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("switched off") << "off";
        QTest::newRow("cache cleared") << "clear";
        QTest::newRow("a new thumbnail") << "thumbnail";
    }

    // What the backlog worker found is out of date when tagging was switched
    // off or held by a cache clear meanwhile (dropped, nothing asked), or
    // when an input changed meanwhile (the backlog is built again).
    void changesWhileBuilding()
    {
        QFETCH(QString, change);
        QVERIFY(!prepareLibrary(1).isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        auto controller = makeController(writer, &seam, aiFolder());
        std::atomic<bool> hold{false};
        std::atomic<int> held{0};
        QSemaphore gatePermits;
        controller->setWorkerGate([&](const QString &kind) {
            if (kind == QLatin1String("aiBacklog") && hold.load()) {
                ++held;
                gatePermits.tryAcquire(1, 30000);
            }
        });
        QVERIFY(started(*controller));
        QCOMPARE(seam.calls(), 2);
        const AssetSummary crate = named(*controller, QStringLiteral("crate"));
        const QString firstThumbnail = controller->aiPreviewCandidates().value(crate.key).previewPath;
        QVERIFY(!firstThumbnail.isEmpty());

        // New tag vectors make both assets stale; the build finding them waits.
        if (change != QLatin1String("thumbnail")) {
            QTest::qWait(5);
            aiFolder(5);
        }
        hold = true;
        controller->setAiTaggingEnabled(false);
        controller->setAiTaggingEnabled(true);
        QTRY_COMPARE(held.load(), 1);

        if (change == QLatin1String("off")) {
            controller->setAiTaggingEnabled(false);
        } else if (change == QLatin1String("clear")) {
            controller->clearGeneratedCache();
            QTRY_COMPARE_WITH_TIMEOUT(controller->statusMessage(),
                                      QStringLiteral("Generated cache cleared. Rescan when ready."), 30000);
        } else {
            writer.variants = 1;
            controller->regenerateThumbnail(crate.id);
            QTRY_COMPARE_WITH_TIMEOUT(grid(*controller)->generatedThumbnailState(crate.id),
                                      int(AssetListModel::ThumbnailReady), 30000);
        }
        hold = false;
        gatePermits.release();
        QVERIFY(waitAllSettled(*controller));

        if (change == QLatin1String("thumbnail")) {
            const QString secondThumbnail = controller->aiPreviewCandidates().value(crate.key).previewPath;
            QVERIFY(secondThumbnail != firstThumbnail);
            QTRY_COMPARE(controller->aiTaggingStatus(), QStringLiteral("Up to date"));
            QCOMPARE(seam.calls(), 3);
            QCOMPARE(seam.keys().last(), crate.key);
            QVERIFY(Look().database().aiAnalysisStateForAsset(crate.key)->inputFingerprint.contains(
                QFileInfo(secondThumbnail).fileName()));
            return;
        }
        QCOMPARE(seam.calls(), 2);
        QVERIFY(controller->aiBacklog().isEmpty());
        QCOMPARE(controller->aiTaggingStatus(),
                 change == QLatin1String("off") ? QStringLiteral("Disabled") : QStringLiteral("Waiting for thumbnails"));
        QCOMPARE(controller->backgroundActivityLabel(), QStringLiteral("Library up to date"));
    }

    // A clear asked for (twice) while an answer is being written waits for
    // the write, then runs once; tagging resumes after the full rescan.
    void clearWaitsForStorageThenRescanResumes()
    {
        QVERIFY(!prepareLibrary(1, false).isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        seam.hold();
        auto controller = makeController(writer, &seam, aiFolder());
        controller->startAsyncBootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(seam.calls(), 1, 30000);
        const QString key = seam.keys().first();

        int clears = 0;
        bool persistingAtClear = false;
        QStringList statuses;
        connect(controller.get(), &AppController::statusMessageChanged, controller.get(),
                [&] { statuses.append(controller->statusMessage()); });
        connect(controller.get(), &AppController::scanningChanged, controller.get(), [&] {
            if (controller->scanning()) {
                ++clears;
                persistingAtClear = persistingAtClear || controller->aiPersisting();
            }
        });
        // The write waits for the lock this connection holds.
        Look look;
        QVERIFY(look.exec(QStringLiteral("BEGIN IMMEDIATE")));
        seam.release();
        QTRY_VERIFY(controller->aiPersisting());
        controller->clearGeneratedCache();
        controller->clearGeneratedCache();
        QVERIFY(!controller->scanning());
        QVERIFY(controller->aiSuspended());
        QVERIFY(look.exec(QStringLiteral("ROLLBACK")));
        QTRY_COMPARE_WITH_TIMEOUT(controller->statusMessage(),
                                  QStringLiteral("Generated cache cleared. Rescan when ready."), 30000);
        QVERIFY(waitAllSettled(*controller));
        QCOMPARE(clears, 1);
        QVERIFY(!persistingAtClear);
        // The second request joined the first one's wait; it was not refused
        // by the clear it waited for.
        QVERIFY2(!statuses.contains(QStringLiteral("Wait for the current scan to finish.")),
                 qPrintable(statuses.join(QLatin1Char('|'))));
        QCOMPARE(look.rowsOf(key), 0);
        QCOMPARE(seam.calls(), 1);

        // The full rescan the status invites lets tagging go on.
        controller->rescanAll();
        QVERIFY(waitAllSettled(*controller));
        QTRY_COMPARE(controller->aiTaggingStatus(), QStringLiteral("Up to date"));
        QCOMPARE(seam.calls(), 2);
        QCOMPARE(look.aiTags(key), QStringList{QStringLiteral("Generic")});
    }

    void bookkeeping_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("candidate");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<bool>("attempted");
        QTest::addColumn<bool>("complete");
        QTest::newRow("thumbnail rendered") << "rendered" << true << false << true << true << false;
        QTest::newRow("thumbnail failed") << "failed" << false << true << false << false << true;
        QTest::newRow("regenerated") << "regenerate" << false << false << true << true << false;
        QTest::newRow("rescanned") << "rescan" << false << false << true << false << false;
        QTest::newRow("removed") << "remove" << false << false << false << false << true;
    }

    // What each action does to the crate's AI bookkeeping (with tagging
    // switched off afterwards, so that no backlog build takes it away).
    void bookkeeping()
    {
        QFETCH(QString, action);
        QFETCH(bool, candidate);
        QFETCH(bool, failed);
        QFETCH(bool, dirty);
        QFETCH(bool, attempted);
        QFETCH(bool, complete);
        const QString root = prepareLibrary(1);
        QVERIFY(!root.isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        writer.failing = action == QLatin1String("failed");
        AiSeam seam;
        seam.fail(QStringLiteral("Test tagger failed."));
        AiLogCapture log;
        auto controller = makeController(writer, &seam, aiFolder());
        QVERIFY(started(*controller));
        const AssetSummary crate = named(*controller, QStringLiteral("crate"));
        // Every asked asset failed: the keys are in the attempted set.
        QCOMPARE(controller->aiAttemptedKeys().contains(crate.key), action != QLatin1String("failed"));
        controller->setAiTaggingEnabled(false);

        if (action == QLatin1String("rendered")) {
            controller->regenerateThumbnail(crate.id);
            QVERIFY(ThumbnailFixture::filesLooked(*controller, crate.id));
            QTRY_COMPARE_WITH_TIMEOUT(grid(*controller)->generatedThumbnailState(crate.id),
                                      int(AssetListModel::ThumbnailReady), 30000);
        } else if (action == QLatin1String("regenerate")) {
            writer.gated = true;
            controller->regenerateThumbnail(crate.id);
            QVERIFY(ThumbnailFixture::filesLooked(*controller, crate.id));
        } else if (action == QLatin1String("rescan")) {
            writer.gated = true;
            QVERIFY(ThumbnailFixture::writeObj(root + QStringLiteral("/Crate/crate.obj"), 21000));
            controller->rescanFolder(ScanFixture::folderIdFor(root));
            QVERIFY(ScanFixture::waitScanEnd(*controller));
        } else if (action == QLatin1String("remove")) {
            controller->removeAsset(crate.id);
        }

        QCOMPARE(controller->aiPreviewCandidates().contains(crate.key), candidate);
        QCOMPARE(controller->aiThumbnailFailedKeys().contains(crate.key), failed);
        QCOMPARE(controller->aiDirtyKeys().contains(crate.key), dirty);
        QCOMPARE(controller->aiAttemptedKeys().contains(crate.key), attempted);
        QCOMPARE(controller->aiBacklogComplete(), complete);
        if (candidate) {
            const AppController::AiPreviewCandidate entry = controller->aiPreviewCandidates().value(crate.key);
            const QString thumbnail = QDir(thumbnailFolder()).absoluteFilePath(
                QFileInfo(grid(*controller)->generatedThumbnailUrl(crate.id).path()).fileName());
            QCOMPARE(entry.assetId, crate.id);
            QCOMPARE(entry.previewPath, thumbnail);
            QCOMPARE(int(entry.source), int(AiPreviewSource::GeneratedThumbnail));
            QCOMPARE(int(entry.kind), int(AiAssetKind::Mesh));
            QCOMPARE(entry.inputFingerprint, QStringLiteral("2|") + aiFileSignature(thumbnail));
            QVERIFY(entry.inputs.isEmpty());
        }
        writer.release();
    }

    // Stored results are searched through one rebuild, 250 ms after the
    // first of a burst; asking during a rebuild gives exactly one more.
    void searchIndexRebuilds()
    {
        QVERIFY(!prepareLibrary(2, false).isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        seam.hold();
        auto controller = makeController(writer, &seam, aiFolder());
        controller->startAsyncBootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(controller->aiInFlight().size(), 2, 30000);

        {
            RebuildWatch watch(*controller);
            seam.release();
            QVERIFY(waitAllSettled(*controller));
            QCOMPARE(Look().count(QStringLiteral("SELECT COUNT(*) FROM ai_analysis_state")), 2);
            QCOMPARE(watch.starts(), 1);
            // Coarse timers may fire up to 5 % early.
            QVERIFY2(watch.firstStartMs - watch.firstArmedMs >= 230,
                     qPrintable(QStringLiteral("%1 ms").arg(watch.firstStartMs - watch.firstArmedMs)));
        }
        {
            RebuildWatch watch(*controller);
            controller->rebuildAiSearchIndex();
            QVERIFY(controller->aiSearchIndexRebuilding());
            controller->rebuildAiSearchIndex();
            controller->rebuildAiSearchIndex();
            QVERIFY(waitAllSettled(*controller));
            QCOMPARE(watch.starts(), 2);
        }
    }

    // Quitting while an answer waits for the write lock: the join stays
    // within its bound, and the answer is stored whole or not at all.
    void quitWhileStoring()
    {
        QVERIFY(!prepareLibrary(1, false).isEmpty());
        ThumbnailWriter writer(thumbnailFolder());
        AiSeam seam;
        seam.hold();
        auto controller = makeController(writer, &seam, aiFolder());
        controller->startAsyncBootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(seam.calls(), 1, 30000);
        const QString key = seam.keys().first();

        Look look;
        QVERIFY(look.exec(QStringLiteral("BEGIN IMMEDIATE")));
        seam.release();
        QTRY_VERIFY(controller->aiPersisting());
        const int abandoned = WorkerRunner::abandonedCount();
        QElapsedTimer clock;
        clock.start();
        controller->shutdown();
        QVERIFY2(clock.elapsed() < WorkerRunner::kDefaultJoinBound.count(), qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(WorkerRunner::abandonedCount(), abandoned);
        QVERIFY(look.exec(QStringLiteral("ROLLBACK")));
        controller.reset();

        const bool tagged = !look.aiTags(key).isEmpty();
        QCOMPARE(look.hasState(key), tagged);
    }
};

QTEST_MAIN(TestControllerAiBacklog)
#include "tst_controlleraibacklog.moc"
