/*
 * Checks the plain records passed around for online assets and the provider interface that
 * delivers them. The records must start out empty, behave as independent values when copied, and
 * survive a trip through QVariant as lists. A fake provider then carries the built-in provider
 * descriptions through IAssetProvider and counts the calls it receives. The tests share no state,
 * so their order does not matter.
 */
#include <QTest>

#include "online/IAssetProvider.h"
#include "online/OnlineAsset.h"
#include "online/OnlineAssetFile.h"
#include "online/OnlineAssetVariant.h"
#include "online/OnlineProviderInfo.h"

#include <QObject>

namespace {

// The smallest provider a host could drive through the interface.
class FakeProvider : public QObject, public IAssetProvider
{
public:
    explicit FakeProvider(OnlineProviderInfo info)
        : m_info(std::move(info))
    {
    }
    // Returns a copy and leaves the counter alone, so reading the description never disturbs the
    // call count.
    OnlineProviderInfo providerInfo() const override { return m_info; }
    void initialize() override { ++calls; }
    void browse() override { ++calls; }
    void assetDetails(const QString &) override { ++calls; }
    void variants(const QString &) override { ++calls; }
    void cancelRequest(qint64) override { ++calls; }
    // One counter for all requests: it tells how many arrived, not which ones.
    int calls = 0;

private:
    OnlineProviderInfo m_info;
};

} // namespace

class TestOnlineAssetRecords : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void copiesAreIndependent();
    void listsTravelAsVariants();
    void providerInfoConstants();
};

void TestOnlineAssetRecords::defaults()
{
    const OnlineAssetFile file;
    QVERIFY(file.path.isEmpty() && file.url.isEmpty() && file.checksum.isEmpty());
    // An unset size is -1, which keeps it apart from a real file of 0 bytes.
    QCOMPARE(file.size, -1);

    const OnlineAssetVariant variant;
    // The fields are listed by hand, so a text field added to the record is not checked until it
    // is added here as well.
    for (const QString *text : {&variant.assetId, &variant.identity, &variant.resolution, &variant.format,
                                &variant.role, &variant.url, &variant.path, &variant.checksum})
        QVERIFY(text->isEmpty());
    QCOMPARE(variant.size, -1);
    QVERIFY(variant.dependencies.isEmpty());
    QVERIFY(variant.metadata.isEmpty());
    // An absent metadata key reads as empty text and false.
    QVERIFY(variant.metadata.value(QStringLiteral("providerId")).toString().isEmpty());
    QVERIFY(!variant.metadata.value(QStringLiteral("archive")).toBool());

    const OnlineAsset asset;
    for (const QString *text : {&asset.providerId, &asset.providerAssetId, &asset.name, &asset.description,
                                &asset.assetType, &asset.thumbnailUrl, &asset.author, &asset.license,
                                &asset.sourceUrl, &asset.maxResolution})
        QVERIFY(text->isEmpty());
    QVERIFY(asset.imageUrls.isEmpty() && asset.tags.isEmpty() && asset.categories.isEmpty());
    QVERIFY(asset.attributes.isEmpty());
}

// Qt containers share their data between copies until one side writes. Each write below must
// detach the copy first and leave the original as it was.
void TestOnlineAssetRecords::copiesAreIndependent()
{
    OnlineAssetVariant original;
    original.identity = QStringLiteral("2k/all/gltf");
    // The values are given by position: path, url, size, and an empty last field. Swapping two
    // text members of the record would still compile but put the values in the wrong places.
    original.dependencies.append(OnlineAssetFile{QStringLiteral("a.bin"), QStringLiteral("https://x/a.bin"), 5, {}});
    original.metadata.insert(QStringLiteral("archive"), true);

    OnlineAssetVariant copy = original;
    copy.identity = QStringLiteral("4k/all/gltf");
    // The non-const operator[] detaches the list, so 99 lands in the copy and the original still
    // reads 5.
    copy.dependencies[0].size = 99;
    copy.metadata.insert(QStringLiteral("archive"), false);
    QCOMPARE(original.identity, QStringLiteral("2k/all/gltf"));
    QCOMPARE(original.dependencies.at(0).size, 5);
    QVERIFY(original.metadata.value(QStringLiteral("archive")).toBool());

    OnlineAsset asset;
    asset.tags = {QStringLiteral("rock")};
    OnlineAsset assetCopy = asset;
    assetCopy.tags.append(QStringLiteral("moss"));
    assetCopy.attributes.insert(QStringLiteral("k"), 1);
    QCOMPARE(asset.tags, QStringList{QStringLiteral("rock")});
    QVERIFY(asset.attributes.isEmpty());
}

void TestOnlineAssetRecords::listsTravelAsVariants()
{
    // fromName() finds only registered types and gives an invalid one otherwise, so this fails if
    // a list type is not registered under exactly this spelling.
    QCOMPARE(QMetaType::fromName("QList<OnlineAsset>"), QMetaType::fromType<QList<OnlineAsset>>());
    QCOMPARE(QMetaType::fromName("QList<OnlineAssetVariant>"), QMetaType::fromType<QList<OnlineAssetVariant>>());

    OnlineAssetVariant variant;
    variant.path = QStringLiteral("rock.zip");
    variant.size = 1234;
    const QVariant v = QVariant::fromValue(QList<OnlineAssetVariant>{variant});
    const auto back = v.value<QList<OnlineAssetVariant>>();
    // value() returns an empty list when the stored type does not match. Checking the size first
    // turns that into a plain failure instead of an out-of-range at(0).
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.at(0).path, QStringLiteral("rock.zip"));
    QCOMPARE(back.at(0).size, 1234);
}

void TestOnlineAssetRecords::providerInfoConstants()
{
    FakeProvider polyHaven(OnlineProviderInfo::polyHaven());
    FakeProvider ambientCg(OnlineProviderInfo::ambientCg());
    // Calls go through the interface, so they exercise the virtual functions. The pointers own
    // nothing; both fakes live on the stack.
    IAssetProvider *providers[] = {&polyHaven, &ambientCg};

    const OnlineProviderInfo ph = providers[0]->providerInfo();
    QCOMPARE(ph.id, QStringLiteral("polyhaven"));
    QCOMPARE(ph.displayName, QStringLiteral("Poly Haven"));
    QCOMPARE(ph.attribution, QStringLiteral("Powered by Poly Haven"));
    // Lists are compared element by element, so the order of capabilities and asset types is fixed
    // too.
    QCOMPARE(ph.capabilities, (QStringList{"Search", "Browse", "Categories", "AssetDetails", "Variants",
                                           "Download", "LicenseMetadata"}));
    QCOMPARE(ph.assetTypes, (QStringList{"Model", "Material/Texture", "HDRI"}));
    QCOMPARE(providers[0]->providerInfo(), ph); // equal on every call

    const OnlineProviderInfo ac = providers[1]->providerInfo();
    QCOMPARE(ac.id, QStringLiteral("ambientcg"));
    QCOMPARE(ac.displayName, QStringLiteral("ambientCG"));
    QCOMPARE(ac.attribution, QStringLiteral("Powered by ambientCG"));
    // Search, Browse and Categories are absent here, and so is the Model type below.
    QCOMPARE(ac.capabilities, (QStringList{"AssetDetails", "Variants", "Download", "LicenseMetadata"}));
    QCOMPARE(ac.assetTypes, (QStringList{"Material/Texture", "HDRI"}));

    // The fake accepts browse() even where the description does not list Browse, as it does not
    // consult its capabilities.
    for (IAssetProvider *provider : providers) {
        provider->initialize();
        provider->browse();
        provider->assetDetails(QStringLiteral("a"));
        provider->variants(QStringLiteral("a"));
        provider->cancelRequest(7);
    }
    // Five requests per provider: initialize, browse, assetDetails, variants and cancelRequest.
    // Separate totals show that each call reached its own object.
    QCOMPARE(polyHaven.calls, 5);
    QCOMPARE(ambientCg.calls, 5);
}

QTEST_GUILESS_MAIN(TestOnlineAssetRecords)
#include "tst_onlineassetrecords.moc"
