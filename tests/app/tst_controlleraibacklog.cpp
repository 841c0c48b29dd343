// AI tagging on a real library: the controller's coordinator, backlog, feed,
// answers and storage, with the real AI service standing on its test runtime
// and thumbnails made by a render function that writes a file.
#include "LibraryFixture.h"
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
            const QString name = QString::fromLatin1(
                QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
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
    int rowsOf(const QString &key) const
    {
        return count(QStringLiteral("SELECT (SELECT COUNT(*) FROM asset_tags WHERE asset_key=?1 AND "
                                    "source='ai')+(SELECT COUNT(*) FROM ai_analysis_state WHERE asset_key=?1)"),
                     {key});
    }
    const Database &database() const { return m_database; }

private:
    Database m_database;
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
};

QTEST_MAIN(TestControllerAiBacklog)
#include "tst_controlleraibacklog.moc"
