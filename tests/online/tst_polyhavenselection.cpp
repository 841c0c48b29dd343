/*
 * Checks which resolutions, formats and packages a PolyHavenProvider offers and selects once an
 * asset is loaded. A test typically puts a files answer into the provider's cache file, a route of
 * the fake HTTPS server, or both, calls loadCatalogAsset(), and reads back the lists, the current
 * choices and the signal counts. Cached answers are applied inside that call, so their effects are
 * compared at once, while network answers need a waiting check. The server and the temporary home
 * serve the whole run, but the provider and the two services it is built on are made anew for each
 * test row. Expected results rest on small hand-built answers whose file counts and sizes can be
 * added up.
 */
#include "online/DownloadManager.h"
#include "online/OnlineNetworkService.h"
#include "online/polyhaven/PolyHavenProvider.h"

#include "FakeHttpsServer.h"
#include "OnlineTestEnvironment.h"
#include "PolyHavenFixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace PolyHavenFixtures;

namespace {

const QString host = QStringLiteral("https://127.0.0.1/files");

QJsonObject fileAt(const QString &name, qint64 size = 100)
{
    return record(host + QLatin1Char('/') + name, size, QStringLiteral("m"));
}

// A model's files: per resolution, each format named (model formats with no
// companion; image formats under the "Diffuse" role).
QJsonObject modelAnswer(const QList<QPair<QString, QStringList>> &formatsByResolution)
{
    QJsonObject answer;
    for (const auto &entry : formatsByResolution) {
        for (const QString &format : entry.second) {
            // A model format serves as its own role, while a picture format goes under Diffuse. At
            // 2k, gltf becomes gltf/2k/gltf with the file chair_gltf_2k.gltf, and jpg becomes
            // Diffuse/2k/jpg with chair_Diffuse_2k.jpg. Each format named therefore adds exactly
            // one file, which is what the variantCount() checks count.
            const bool image = !PolyHavenProvider::isModelFormat(format);
            const QString role = image ? QStringLiteral("Diffuse") : format;
            merge(answer, nest(role, entry.first, format,
                               fileAt(QStringLiteral("chair_%1_%2.%3").arg(role, entry.first, format))));
        }
    }
    return answer;
}

// Keeps the order of the choices, so comparing the result with a list checks order as well as
// content. An entry without the key would show up as an empty string.
QStringList values(const QVariantList &choices)
{
    QStringList out;
    for (const QVariant &entry : choices)
        out << entry.toMap().value("value").toString();
    return out;
}

QStringList labels(const QVariantList &choices)
{
    QStringList out;
    for (const QVariant &entry : choices)
        out << entry.toMap().value("label").toString();
    return out;
}

} // namespace

// Qt Test runs the private slots in the order declared, with initTestCase() once at the start and
// init() and cleanup() around each test, or around each data row where a test has them.
class TestPolyHavenSelection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test calls the slot with the _data suffix first and then runs its partner once per row
    // added there, so the two names must stay matched.
    void resolutionLabel_data();
    void resolutionLabel();
    void sizeLabel_data();
    void sizeLabel();

    void resolutionChoices();
    void formatChoices_data();
    void formatChoices();
    void defaultFormatHoldsAModel();
    void mapsOnlyResolutionOffersNoModelPackage();
    void texturesHaveNoFormats();
    void ignoredValues_data();
    void ignoredValues();
    void chosenFormatAcrossResolutions();
    void packageRows();
    void packageSizeLabel_data();
    void packageSizeLabel();
    void nothingSelected();
    void browseRowCountsFiles();

    void cacheThenNetwork_data();
    void cacheThenNetwork();
    void vanishedResolution();
    void staleAnswerCachedForItsAsset();
    void unusableAnswers_data();
    void unusableAnswers();
    void damagedCacheIsSilent();

private:
    // Selects the asset with its files answer in the cache and the network
    // never answering, so the choices come from the cache alone.
    void selectCached(const QString &id, const QString &type, const QJsonObject &answer);
    void writeFilesCache(const QString &id, const QByteArray &bytes);
    QString cacheFile(const QString &id) const;

    // The server and the home directory outlive the objects below, which init() creates and
    // cleanup() destroys for every row.
    FakeHttpsServer server;
    QTemporaryDir home;
    std::unique_ptr<OnlineNetworkService> network;
    std::unique_ptr<DownloadManager> downloads;
    std::unique_ptr<PolyHavenProvider> provider;
};

void TestPolyHavenSelection::initTestCase()
{
    // The temporary home has to be in place before the first init(), because that deletes the
    // application data directory recursively.
    OnlineTestEnvironment::isolateHome(home);
    OnlineTestEnvironment::startTrustedServer(server);
}

void TestPolyHavenSelection::init()
{
    // Cache files written by an earlier row would otherwise be picked up as this row's starting
    // state.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    server.clearRequests();
    // The provider takes references to the other two objects, so both must exist before it is
    // constructed.
    network = std::make_unique<OnlineNetworkService>();
    downloads = std::make_unique<DownloadManager>();
    provider = std::make_unique<PolyHavenProvider>(*network, *downloads);
    // The provider appends its own paths to this base, which is why the tests route addresses such
    // as /api/files/chair and /api/info/chair.
    provider->setApiBase(server.url("/api"));
}

void TestPolyHavenSelection::cleanup()
{
    // Torn down in the reverse order of init(), so the provider never holds a reference to a
    // service that is already gone.
    provider.reset();
    downloads.reset();
    network.reset();
}

QString TestPolyHavenSelection::cacheFile(const QString &id) const
{
    // This must be the very name the provider uses, files_chair.json for the asset chair, since
    // the tests both plant files here and check what the provider wrote.
    return provider->cacheDirectory() + "/files_" + id + ".json";
}

void TestPolyHavenSelection::writeFilesCache(const QString &id, const QByteArray &bytes)
{
    // init() removed the application data tree, so the directory may not exist yet. The file is
    // closed when this function returns, which puts the bytes on disk before a later
    // loadCatalogAsset() reads them.
    QDir().mkpath(provider->cacheDirectory());
    QFile file(cacheFile(id));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void TestPolyHavenSelection::selectCached(const QString &id, const QString &type, const QJsonObject &answer)
{
    // The cache file has to be complete before loadCatalogAsset() is called, as the provider reads
    // it during that call.
    writeFilesCache(id, QJsonDocument(answer).toJson());
    // With both requests left hanging, neither a late answer nor a network error can change the
    // selection or add to the signal counts while a test runs.
    server.route("/api/info/" + id, FakeHttpsServer::Response::hangForever());
    server.route("/api/files/" + id, FakeHttpsServer::Response::hangForever());
    provider->loadCatalogAsset(id, type);
}

void TestPolyHavenSelection::resolutionLabel_data()
{
    // The rows pin the order of the steps: trim blanks, drop one trailing plus, turn to upper
    // case, append " All". For "16k+ " the blank must go first, or the plus would not be the last
    // character and would stay.
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("label");
    QTest::newRow("2k") << "2k" << "2K All";
    QTest::newRow("plus") << "8k+" << "8K All";
    QTest::newRow("blanks and fraction") << " 1.5k " << "1.5K All";
    QTest::newRow("one plus removed only") << "8k++" << "8K+ All";
    QTest::newRow("plus before blank") << "16k+ " << "16K All";
    QTest::newRow("no resolution") << "tonemapped" << "TONEMAPPED All";
    // The suffix is added even to an empty resolution, which leaves a label that begins with a
    // blank.
    QTest::newRow("empty") << "" << " All";
}

void TestPolyHavenSelection::resolutionLabel()
{
    QFETCH(QString, resolution);
    QFETCH(QString, label);
    QCOMPARE(PolyHavenProvider::resolutionLabel(resolution), label);
}

void TestPolyHavenSelection::sizeLabel_data()
{
    // The unit is picked from the byte count before rounding. 1048575 bytes is still under a MB,
    // and its 1023.999 KB prints as 1024.0 KB, while one byte more prints as 1.0 MB. 52 bytes are
    // 0.0508 KB and round to 0.1, but a single byte rounds to 0.0.
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("label");
    QTest::newRow("zero") << qint64(0) << "0.0 KB";
    QTest::newRow("one byte") << qint64(1) << "0.0 KB";
    QTest::newRow("half a KB rounds up") << qint64(52) << "0.1 KB";
    QTest::newRow("512 KB") << qint64(512 * 1024) << "512.0 KB";
    QTest::newRow("just below a MB") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("one MB") << qint64(1048576) << "1.0 MB";
    QTest::newRow("23.5 MB") << qint64(23.5 * 1048576) << "23.5 MB";
    // MB is the largest unit, so 1073741824 bytes stay 1024.0 MB.
    QTest::newRow("one GB") << qint64(1024) * 1048576 << "1024.0 MB";
}

void TestPolyHavenSelection::sizeLabel()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, label);
    QCOMPARE(PolyHavenProvider::sizeLabel(bytes), label);
}

void TestPolyHavenSelection::resolutionChoices()
{
    // Roles walk in key order, so the files list meets 4k, 1k, 2K, 1K.
    QJsonObject answer;
    merge(answer, nest("A", "4k", "jpg", fileAt("a4.jpg")));
    merge(answer, nest("B", "1k", "jpg", fileAt("b1.jpg")));
    merge(answer, nest("C", "2K", "jpg", fileAt("c2.jpg")));
    merge(answer, nest("D", "1K", "jpg", fileAt("d1.jpg")));
    // The spy is connected before the asset is loaded, because the signal for the cached answer is
    // emitted inside the call.
    QSignalSpy changed(provider.get(), &PolyHavenProvider::variantsChanged);
    selectCached("rock", "pbr-material", answer);
    QCOMPARE(changed.count(), 1);

    // The list is sorted by size, not by the order met, and spellings that differ only in case are
    // merged. 1k from role B is met before 1K from role D, so the first spelling is the one kept.
    QCOMPARE(values(provider->selectedResolutions()), (QStringList{"1k", "2K", "4k"}));
    QCOMPARE(labels(provider->selectedResolutions()), (QStringList{"1K All", "2K All", "4K All"}));
    for (const QVariant &entry : provider->selectedResolutions())
        QCOMPARE(entry.toMap().size(), 2);
    // 2K is the default even though a larger resolution is on offer.
    QCOMPARE(provider->currentResolution(), QStringLiteral("2K"));

    // The argument is matched without regard to case, but the spelling of the list is stored: "2k"
    // gives 2K here, and "4K" gives 4k below.
    provider->setSelectedResolution("2k");
    QCOMPARE(provider->currentResolution(), QStringLiteral("2K"));
    QCOMPARE(changed.count(), 2); // also when it was the chosen one
    provider->setSelectedResolution("4K");
    QCOMPARE(provider->currentResolution(), QStringLiteral("4k"));
    QCOMPARE(changed.count(), 3);
    // An identity reads resolution/all/format. A texture has no format to choose, so the last part
    // is "all" too.
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("4k/all/all"));
}

void TestPolyHavenSelection::formatChoices_data()
{
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QStringList>("choices");
    // The preferred picture format only swaps the places of jpg and png. Both stay behind gltf and
    // fbx and ahead of blend.
    QTest::newRow("jpg") << "jpg" << QStringList{"gltf", "fbx", "jpg", "png", "blend"};
    QTest::newRow("png") << "png" << QStringList{"gltf", "fbx", "png", "jpg", "blend"};
}

void TestPolyHavenSelection::formatChoices()
{
    QFETCH(QString, preferred);
    QFETCH(QStringList, choices);
    provider->setPreferredImageFormat(preferred);
    // The order written here is lost, as QJsonObject sorts its keys: the provider meets Diffuse
    // with jpg and png, then blend, fbx and gltf. The expected list matches neither order, so it
    // must come from the provider's own ranking.
    selectCached("chair", "3d-model",
                 modelAnswer({{"1k", {"gltf", "jpg"}}, {"2k", {"blend", "png", "fbx", "jpg", "gltf"}}}));
    QCOMPARE(provider->currentResolution(), QStringLiteral("2k"));
    QCOMPARE(values(provider->selectedFormats()), choices);
    QStringList upper;
    for (const QString &choice : std::as_const(choices))
        upper << choice.toUpper();
    QCOMPARE(labels(provider->selectedFormats()), upper);
    QCOMPARE(provider->currentFormat(), QStringLiteral("gltf"));
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("2k/all/gltf"));
}

void TestPolyHavenSelection::defaultFormatHoldsAModel()
{
    // The first choice is a picture format; the default download must still
    // be a model.
    selectCached("chair", "3d-model", modelAnswer({{"2k", {"blend", "jpg", "png"}}}));
    // No preference has been set in this test, and jpg then comes before png.
    QCOMPARE(values(provider->selectedFormats()), (QStringList{"jpg", "png", "blend"}));
    QCOMPARE(provider->currentFormat(), QStringLiteral("blend"));
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("2k/all/blend"));

    QSignalSpy changed(provider.get(), &PolyHavenProvider::variantsChanged);
    // A preference is trimmed and lowered before it is compared, so "PNG " counts as png.
    provider->setPreferredImageFormat("PNG ");
    QCOMPARE(provider->currentPreferredImageFormat(), QStringLiteral("png"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(values(provider->selectedFormats()), (QStringList{"png", "jpg", "blend"}));
    // A new preference reorders the choices, but the derived format passes over both pictures and
    // remains blend.
    QCOMPARE(provider->currentFormat(), QStringLiteral("blend"));

    // An explicit choice of a picture format stands, whatever the preference.
    provider->setSelectedFormat("JPG");
    QCOMPARE(provider->currentFormat(), QStringLiteral("jpg"));
    provider->setPreferredImageFormat("jpg");
    QCOMPARE(provider->currentFormat(), QStringLiteral("jpg"));
    // One signal each for the png preference, the explicit JPG choice and the jpg preference.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("2k/all/jpg"));
}

// A model resolution whose files are maps only has no package row, and its
// default choice must not make one of the maps: nothing is chosen, nothing
// can be queued under Meshes, and the reason is given.
void TestPolyHavenSelection::mapsOnlyResolutionOffersNoModelPackage()
{
    selectCached("chair", "3d-model", modelAnswer({{"1k", {"jpg", "png"}}, {"2k", {"gltf", "jpg"}}}));
    // The answer has two resolutions, but only 2k holds a model, so there is a single package row.
    QCOMPARE(provider->selectedVariants().size(), 1);
    QCOMPARE(provider->currentResolution(), QStringLiteral("2k"));
    QCOMPARE(provider->currentFormat(), QStringLiteral("gltf"));

    QSignalSpy failures(provider.get(), &PolyHavenProvider::providerError);
    provider->setSelectedResolution("1k");
    // The maps are still listed although none is chosen by default; an explicit
    // setSelectedFormat() is what selects a picture format, as defaultFormatHoldsAModel() shows.
    QCOMPARE(values(provider->selectedFormats()), (QStringList{"jpg", "png"}));
    QCOMPARE(provider->currentFormat(), QString());
    QCOMPARE(provider->selectedPackageIdentity(), QString());
    QCOMPARE(provider->selectedPackageSizeLabel(), QString());
    // downloadSelected() returns 0 and adds no row to the download manager; providerError is the
    // only sign of why nothing was queued.
    QCOMPARE(provider->downloadSelected(), 0);
    QCOMPARE(downloads->rowCount(), 0);
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.first().first().toString(),
             QStringLiteral("Selected Poly Haven package has no downloadable files."));

    // Back at a resolution with a model, its format is chosen again.
    provider->setSelectedResolution("2k");
    QCOMPARE(provider->currentFormat(), QStringLiteral("gltf"));
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("2k/all/gltf"));
}

void TestPolyHavenSelection::texturesHaveNoFormats()
{
    FakeApi api(server);
    // Both types run on the same provider, so the second pass also replaces an existing selection
    // of the same asset id.
    for (const QString type : {"pbr-material", "hdri"}) {
        const QJsonObject answer = type == QLatin1String("hdri") ? api.hdri("sky") : api.textureSet("sky");
        selectCached("sky", type, answer);
        QCOMPARE(provider->selectedFormats(), QVariantList());
        // Connected after the load, so that only signals caused by the two setters would be
        // counted.
        QSignalSpy changed(provider.get(), &PolyHavenProvider::variantsChanged);
        provider->setSelectedFormat("jpg");
        provider->setSelectedFormat("exr");
        QCOMPARE(changed.count(), 0);
        QCOMPARE(provider->currentFormat(), QString());
        // The format stays empty after both calls, and an empty format appears as "all" in the
        // identity.
        QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("2k/all/all"));
    }
}

void TestPolyHavenSelection::ignoredValues_data()
{
    // The setter column names the setter that ignoredValues() calls with the value. Each value
    // must be dropped without a signal and without changing the selection.
    QTest::addColumn<QString>("setter");
    QTest::addColumn<QString>("value");
    QTest::newRow("unknown resolution") << "resolution" << "3k";
    QTest::newRow("empty resolution") << "resolution" << "";
    // Unlike a preference, a resolution is not trimmed, so a trailing blank makes it unknown.
    QTest::newRow("resolution with blank") << "resolution" << "2k ";
    QTest::newRow("format of no file") << "format" << "obj";
    // fbx exists only at 1k while 2k is selected. A format has to be present at the current
    // resolution to be accepted.
    QTest::newRow("format at another resolution") << "format" << "fbx";
    QTest::newRow("empty format") << "format" << "";
    QTest::newRow("webp preference") << "preference" << "webp";
    // Only the exact word jpg is known; jpeg is not taken as another spelling of it.
    QTest::newRow("jpeg preference") << "preference" << "jpeg";
    QTest::newRow("empty preference") << "preference" << "";
}

void TestPolyHavenSelection::ignoredValues()
{
    QFETCH(QString, setter);
    QFETCH(QString, value);
    selectCached("chair", "3d-model", modelAnswer({{"1k", {"fbx"}}, {"2k", {"gltf", "jpg"}}}));
    // The state is recorded after loading and before the setter runs, so the checks below compare
    // with what was really selected and not with fixed values.
    const QString resolution = provider->currentResolution();
    const QString format = provider->currentFormat();
    const QString preferred = provider->currentPreferredImageFormat();
    QSignalSpy changed(provider.get(), &PolyHavenProvider::variantsChanged);
    if (setter == QLatin1String("resolution"))
        provider->setSelectedResolution(value);
    else if (setter == QLatin1String("format"))
        provider->setSelectedFormat(value);
    else
        provider->setPreferredImageFormat(value);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(provider->currentResolution(), resolution);
    QCOMPARE(provider->currentFormat(), format);
    QCOMPARE(provider->currentPreferredImageFormat(), preferred);
}

void TestPolyHavenSelection::chosenFormatAcrossResolutions()
{
    selectCached("chair", "3d-model",
                 modelAnswer({{"1k", {"gltf", "fbx"}}, {"2k", {"gltf", "fbx"}}, {"4k", {"gltf", "blend"}}}));
    QCOMPARE(provider->currentFormat(), QStringLiteral("gltf"));
    provider->setSelectedFormat("FBX");
    QCOMPARE(provider->currentFormat(), QStringLiteral("fbx"));
    // The chosen fbx is carried over to 1k because that resolution has it too.
    provider->setSelectedResolution("1k");
    QCOMPARE(provider->currentFormat(), QStringLiteral("fbx"));
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("1k/all/fbx"));
    // 4k offers gltf and blend but no fbx, so the format falls back to the derived default.
    provider->setSelectedResolution("4k");
    QCOMPARE(provider->currentFormat(), QStringLiteral("gltf"));
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("4k/all/gltf"));

    // A new selection forgets the choice.
    selectCached("chair", "3d-model", modelAnswer({{"2k", {"gltf", "fbx"}}}));
    QCOMPARE(provider->currentFormat(), QStringLiteral("gltf"));
    // Changing the preference derives the format afresh, which would bring fbx back if the old
    // choice were still remembered.
    provider->setPreferredImageFormat("png");
    QCOMPARE(provider->currentFormat(), QStringLiteral("gltf"));
}

void TestPolyHavenSelection::packageRows()
{
    FakeApi api(server);
    selectCached("chair", "3d-model", api.model("chair"));
    const QVariantList rows = provider->selectedVariants();
    QCOMPARE(rows.size(), 3);
    const QStringList identities{"1k/all/gltf", "2k/all/gltf", "4k/all/gltf"};
    // QVariantMap returns its keys sorted, so this list must stay in alphabetical order when a key
    // is added.
    const QStringList keys{"checksum", "dependencies", "downloaded", "format", "identity",
                           "label",    "resolution",   "role",       "size"};
    for (int i = 0; i < rows.size(); ++i) {
        const QVariantMap row = rows.at(i).toMap();
        QCOMPARE(row.keys(), keys);
        QCOMPARE(row.value("identity").toString(), identities.at(i));
        QCOMPARE(row.value("format").toString(), QStringLiteral("gltf"));
        QCOMPARE(row.value("role").toString(), QStringLiteral("package"));
        const QString res = identities.at(i).section('/', 0, 0);
        QCOMPARE(row.value("resolution").toString(), res);
        QCOMPARE(row.value("label").toString(), res.toUpper() + " All");
        // The gltf file, then its bin and its map.
        QCOMPARE(row.value("dependencies").toLongLong(), qint64(2));
        // Size and checksum agree on the two-byte content "{}": its length is 2 and its MD5 is the
        // expected checksum.
        QCOMPARE(row.value("size").toLongLong(), qint64(2));
        QCOMPARE(row.value("checksum").toString(),
                 QString::fromLatin1(QCryptographicHash::hash("{}", QCryptographicHash::Md5).toHex()));
        QCOMPARE(row.value("downloaded").toBool(), false);
        // The stored types are checked separately because toBool() and toLongLong() also convert
        // other types, such as strings, and would hide a change.
        QCOMPARE(row.value("downloaded").typeId(), QMetaType::Bool);
        QCOMPARE(row.value("size").typeId(), QMetaType::LongLong);
    }
    // The rows show each resolution's best model format, not the chosen one.
    provider->setSelectedFormat("fbx");
    // Index 1 is the 2k row. It still says gltf, while the identity of the selected package
    // follows the explicit fbx choice.
    QCOMPARE(provider->selectedVariants().at(1).toMap().value("identity").toString(),
             QStringLiteral("2k/all/gltf"));
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("2k/all/fbx"));
}

void TestPolyHavenSelection::packageSizeLabel_data()
{
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QString>("label");
    // The three sizes add up to 1048575 here and to 1048576 in the next row, so the unit must be
    // chosen from the sum and not from any single file.
    QTest::newRow("just below a MB") << QList<qint64>{1048000, 500, 75} << "1024.0 KB";
    QTest::newRow("one MB") << QList<qint64>{1048000, 500, 76} << "1.0 MB";
    QTest::newRow("all zero") << QList<qint64>{0, 0, 0} << "0.0 KB";
    // Twice 9e18 does not fit into a qint64. The sum stops at 9223372036854775807, and dividing
    // that by 1048576 gives about 8796093022208 MB, where a wrapped sum would turn negative.
    QTest::newRow("absurd sizes saturate") << QList<qint64>{qint64(9e18), qint64(9e18), 1} << "8796093022208.0 MB";
}

void TestPolyHavenSelection::packageSizeLabel()
{
    QFETCH(QList<qint64>, sizes);
    QFETCH(QString, label);
    QJsonObject answer;
    const QStringList roles{"Diffuse", "Rough", "nor_gl"};
    for (int i = 0; i < roles.size(); ++i)
        merge(answer, nest(roles[i], "2k", "jpg", fileAt(roles[i] + ".jpg", sizes[i])));
    // Not in the 2k package: another resolution and a model file.
    merge(answer, nest("Diffuse", "4k", "jpg", fileAt("big.jpg", 1 << 30)));
    // Each stray file is 1 GB, so counting either one would lift the first three labels to at
    // least 1024.0 MB.
    merge(answer, nest("blend", "2k", "blend", fileAt("x.blend", 1 << 30)));
    selectCached("rock", "pbr-material", answer);
    QCOMPARE(provider->selectedPackageSizeLabel(), label);
}

void TestPolyHavenSelection::nothingSelected()
{
    // Before an asset is loaded the getters give empty lists and strings, and the same empty state
    // has to return after clearSelection().
    QCOMPARE(provider->selectedResolutions(), QVariantList());
    QCOMPARE(provider->selectedFormats(), QVariantList());
    QCOMPARE(provider->selectedVariants(), QVariantList());
    QCOMPARE(provider->selectedPackageIdentity(), QString());
    QCOMPARE(provider->selectedPackageSizeLabel(), QString());

    selectCached("chair", "3d-model", modelAnswer({{"2k", {"gltf"}}}));
    QCOMPARE(provider->variantCount(), 1);
    provider->clearSelection();
    QCOMPARE(provider->variantCount(), 0);
    QCOMPARE(provider->currentResolution(), QString());
    QCOMPARE(provider->selectedPackageIdentity(), QString());
    QCOMPARE(provider->selectedPackageSizeLabel(), QString());
}

void TestPolyHavenSelection::browseRowCountsFiles()
{
    server.route("/api/assets", FakeHttpsServer::Response::json(
                                    R"({"chair": {"name": "Chair", "type": 2}, "rock": {"name": "Rock", "type": 1}})"));
    QSignalSpy listed(provider.get(), &PolyHavenProvider::modelChanged);
    provider->browse();
    // The catalogue comes over the network, so the test waits up to ten seconds for the model to
    // be filled before it reads any rows.
    QVERIFY(listed.wait(10000));
    OnlineAssetModel *model = provider->model();
    QCOMPARE(model->rowCount(), 2);

    // Three files make only two packages, 1k and 2k, so a count of 3 shows that files are counted.
    selectCached("chair", "3d-model", modelAnswer({{"1k", {"gltf", "fbx"}}, {"2k", {"gltf"}}}));
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row);
        // Rows are told apart by asset id, which keeps the test independent of their order. rock
        // was never selected and stays at 0.
        const bool chair = index.data(OnlineAssetModel::ProviderAssetIdRole).toString() == QLatin1String("chair");
        QCOMPARE(index.data(OnlineAssetModel::VariantCountRole).toInt(), chair ? 3 : 0);
    }
}

void TestPolyHavenSelection::cacheThenNetwork_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("format");
    // The network's 1k adds gltf and drops blend.
    QTest::newRow("format derived again") << "" << "gltf";
    QTest::newRow("chosen format kept") << "fbx" << "fbx";
    QTest::newRow("chosen format gone") << "blend" << "gltf";
}

void TestPolyHavenSelection::cacheThenNetwork()
{
    QFETCH(QString, chosen);
    QFETCH(QString, format);
    // The cache has no 2k, so the default lands on 1k. The answer below adds 2k to test whether
    // that first default is kept.
    writeFilesCache("chair", QJsonDocument(modelAnswer({{"1k", {"fbx", "blend"}}, {"4k", {"gltf"}}})).toJson());
    // This local object hides the member named network for the rest of the function.
    const QJsonObject network = modelAnswer({{"1k", {"gltf", "fbx"}}, {"2k", {"gltf"}}, {"4k", {"gltf"}}});
    server.route("/api/info/chair", FakeHttpsServer::Response::hangForever());
    // Holding the answer at the server gives the test time to inspect what came from the cache and
    // to choose a format first.
    server.route("/api/files/chair", FakeHttpsServer::Response::heldUntilReleased(
                                         FakeHttpsServer::Response::json(QJsonDocument(network).toJson())));
    QSignalSpy changed(provider.get(), &PolyHavenProvider::variantsChanged);
    provider->loadCatalogAsset("chair", "3d-model");

    // Shown from the cache before the answer arrives.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(provider->currentResolution(), QStringLiteral("1k"));
    QCOMPARE(provider->currentFormat(), QStringLiteral("fbx"));
    // Two files at 1k and one at 4k.
    QCOMPARE(provider->variantCount(), 3);
    if (!chosen.isEmpty())
        provider->setSelectedFormat(chosen);
    // Choosing a format may have emitted a signal, so the count is taken here and the answer has
    // to add exactly one, whichever row is running.
    const int before = changed.count();

    // The request must have reached the server before it is released, or there would be no held
    // answer to let go.
    QTRY_COMPARE(server.heldCount(), 1);
    server.releaseHeld();
    QTRY_COMPARE(changed.count(), before + 1);
    // Two files at 1k, one at 2k and one at 4k: the answer replaces the cached list and is not
    // added to it.
    QCOMPARE(provider->variantCount(), 4);
    // The resolution of the first fill survives, though the answer has 2k.
    QCOMPARE(provider->currentResolution(), QStringLiteral("1k"));
    QCOMPARE(provider->currentFormat(), format);
    QCOMPARE(values(provider->selectedResolutions()), (QStringList{"1k", "2k", "4k"}));
    for (const OnlineAssetVariant &variant : provider->fileVariants())
        QCOMPARE(variant.assetId, QStringLiteral("chair"));
    // The answer replaced the cache file.
    QCOMPARE(QJsonDocument::fromJson([&] {
                 QFile file(cacheFile("chair"));
                 return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
             }()).object(),
             network);
}

void TestPolyHavenSelection::vanishedResolution()
{
    writeFilesCache("rock", QJsonDocument(modelAnswer({{"1k", {"jpg"}}, {"2k", {"jpg"}}, {"4k", {"jpg"}}})).toJson());
    server.route("/api/info/rock", FakeHttpsServer::Response::hangForever());
    server.route("/api/files/rock", FakeHttpsServer::Response::heldUntilReleased(FakeHttpsServer::Response::json(
                                        QJsonDocument(modelAnswer({{"1k", {"jpg"}}, {"2k", {"jpg"}}})).toJson())));
    QSignalSpy changed(provider.get(), &PolyHavenProvider::variantsChanged);
    provider->loadCatalogAsset("rock", "pbr-material");
    // 4k is picked while only the cached list is known; the held answer no longer contains it.
    provider->setSelectedResolution("4k");
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("4k/all/all"));
    QVERIFY(!provider->selectedPackageSizeLabel().isEmpty());

    QTRY_COMPARE(server.heldCount(), 1);
    server.releaseHeld();
    // The three signals are the cache fill, the choice of 4k and the network answer.
    QTRY_COMPARE(changed.count(), 3);
    // The selection is not moved to another resolution. It stays at 4k with no package behind it,
    // so the identity and the size label become empty.
    QCOMPARE(provider->currentResolution(), QStringLiteral("4k"));
    QCOMPARE(provider->selectedPackageIdentity(), QString());
    QCOMPARE(provider->selectedPackageSizeLabel(), QString());
    QCOMPARE(values(provider->selectedResolutions()), (QStringList{"1k", "2k"}));

    // A download of the vanished resolution says why nothing comes.
    QSignalSpy errors(provider.get(), &PolyHavenProvider::providerError);
    QCOMPARE(provider->downloadSelected(), 0);
    QCOMPARE(errors.count(), 1);
    // The second argument says whether a retry makes sense, and here it is false.
    QCOMPARE(errors.first(), (QVariantList{"No files are available for resolution '4k'.", false}));
    QCOMPARE(downloads->rowCount(), 0);
}

void TestPolyHavenSelection::staleAnswerCachedForItsAsset()
{
    const QJsonObject old = modelAnswer({{"1k", {"gltf"}}, {"2k", {"gltf", "fbx"}}});
    server.route("/api/info/old", FakeHttpsServer::Response::hangForever());
    server.route("/api/files/old", FakeHttpsServer::Response::heldUntilReleased(
                                       FakeHttpsServer::Response::json(QJsonDocument(old).toJson())));
    provider->loadCatalogAsset("old", "3d-model");
    QTRY_COMPARE(server.heldCount(), 1);
    // Nothing was cached for this asset, so the list stays empty while its answer is held.
    QCOMPARE(provider->variantCount(), 0);

    // The selection moves to another asset while the first request is still open, so the answer
    // released below belongs to an asset that is no longer current.
    selectCached("new", "3d-model", modelAnswer({{"4k", {"fbx"}}}));
    // The spies start after the new asset is shown. The late answer may fill its own cache file,
    // but must cause neither a change nor an error here.
    QSignalSpy changed(provider.get(), &PolyHavenProvider::variantsChanged);
    QSignalSpy errors(provider.get(), &PolyHavenProvider::providerError);
    server.releaseHeld();
    // The file is written inside the answer's handler, which has ended by
    // the time it shows.
    QTRY_VERIFY(QFile::exists(cacheFile("old")));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(provider->currentAssetId(), QStringLiteral("new"));
    QCOMPARE(provider->variantCount(), 1);
    QCOMPARE(provider->currentResolution(), QStringLiteral("4k"));
    QCOMPARE(provider->currentFormat(), QStringLiteral("fbx"));

    // Selected again, the old asset shows that answer at once.
    server.route("/api/files/old", FakeHttpsServer::Response::hangForever());
    provider->loadCatalogAsset("old", "3d-model");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(provider->variantCount(), 3);
    QCOMPARE(provider->currentResolution(), QStringLiteral("2k"));
    QCOMPARE(provider->currentFormat(), QStringLiteral("gltf"));
}

void TestPolyHavenSelection::unusableAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("retryable");
    // Valid JSON, but with an array at the top where an object keyed by role is expected.
    QTest::newRow("array") << QByteArray("[{\"url\": \"https://127.0.0.1/a.jpg\"}]")
                           << "Files response is not an object." << true;
    // The nesting is right, but the only record has a plain http address and no size or checksum,
    // which leaves nothing to list.
    QTest::newRow("no records") << QByteArray("{\"Diffuse\": {\"2k\": {\"jpg\": {\"url\": \"http://x/a.jpg\"}}}}")
                                << "Files response contained no downloadable records." << true;
    // An empty body tells unusableAnswers() to reply with status 404. It is the one case here that
    // is reported as not worth retrying.
    QTest::newRow("not found") << QByteArray() << "The Poly Haven asset was not found." << false;
}

void TestPolyHavenSelection::unusableAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(bool, retryable);
    // A cached list is shown; the bad answer must leave it and its cache file.
    const QByteArray cached = QJsonDocument(modelAnswer({{"2k", {"gltf"}}})).toJson();
    writeFilesCache("chair", cached);
    server.route("/api/info/chair", FakeHttpsServer::Response::hangForever());
    server.route("/api/files/chair", body.isEmpty() ? FakeHttpsServer::Response::withStatus(404)
                                                    : FakeHttpsServer::Response::json(body));
    QSignalSpy changed(provider.get(), &PolyHavenProvider::variantsChanged);
    QSignalSpy errors(provider.get(), &PolyHavenProvider::providerError);
    provider->loadCatalogAsset("chair", "3d-model");
    QVERIFY(errors.wait(10000));
    QCOMPARE(errors.first(), (QVariantList{message, retryable}));
    // The one signal comes from the cached list shown during loadCatalogAsset(); the bad answer
    // must not add another.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(provider->variantCount(), 1);
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("2k/all/gltf"));
    QFile file(cacheFile("chair"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The raw bytes are compared, so even rewriting the same content in another layout would be
    // noticed.
    QCOMPARE(file.readAll(), cached);
}

void TestPolyHavenSelection::damagedCacheIsSilent()
{
    // Broken JSON, an array, an object without files and an empty file are all treated as if there
    // were no cache. An array sent by the network does raise an error, as unusableAnswers() shows.
    for (const QByteArray &bytes : {QByteArray("{not json"), QByteArray("[]"), QByteArray("{}"), QByteArray()}) {
        writeFilesCache("rock", bytes);
        server.route("/api/info/rock", FakeHttpsServer::Response::hangForever());
        server.route("/api/files/rock", FakeHttpsServer::Response::hangForever());
        // New spies for each pass keep the expected counts at zero. They can be checked without
        // waiting, since the cache is read during the load call and both requests hang.
        QSignalSpy changed(provider.get(), &PolyHavenProvider::variantsChanged);
        QSignalSpy errors(provider.get(), &PolyHavenProvider::providerError);
        provider->loadCatalogAsset("rock", "pbr-material");
        QCOMPARE(changed.count(), 0);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(provider->variantCount(), 0);
        QCOMPARE(provider->currentResolution(), QString());
    }
}

// Supplies main() with an application object, whose event loop the signals and network replies
// rely on. The moc file is included below because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_MAIN(TestPolyHavenSelection)
#include "tst_polyhavenselection.moc"
