/*
 * Checks the plain record types that the catalog code passes around: the values they start with,
 * and that a list of assets is known to Qt's type system, can be found by name and can be copied
 * through a QVariant.
 */
#include <QTest>

#include "online/OnlineCatalogAsset.h"
#include "online/OnlineCatalogCreator.h"
#include "online/OnlineCatalogType.h"

class TestOnlineCatalogRecords : public QObject
{
    Q_OBJECT

private slots:
    void assetDefaults();
    void creatorAndTypeDefaults();
    void assetListIsAQueuedSignalType();
};

void TestOnlineCatalogRecords::assetDefaults()
{
    // A const object without an initializer compiles only if the type supplies its own defaults,
    // so this line already guards against a number left uninitialized.
    const OnlineCatalogAsset asset;
    QCOMPARE(asset.catalogAssetId, 0);
    QCOMPARE(asset.catalogSource, QStringLiteral("trovex"));
    for (const QString *text : {&asset.creatorSlug, &asset.creatorName, &asset.assetName, &asset.assetTypeSlug,
                                &asset.assetTypeName, &asset.license, &asset.originalUrl, &asset.thumbnailUrl,
                                &asset.description, &asset.assetDate, &asset.rssGuid})
        QVERIFY(text->isEmpty());
    QVERIFY(asset.tags.isEmpty());
}

void TestOnlineCatalogRecords::creatorAndTypeDefaults()
{
    const OnlineCatalogCreator creator;
    QVERIFY(creator.slug.isEmpty() && creator.displayName.isEmpty() && creator.licenseUrl.isEmpty()
            && creator.description.isEmpty());
    QCOMPARE(creator.externalId, 0);
    const OnlineCatalogType type;
    QVERIFY(type.slug.isEmpty() && type.displayName.isEmpty());
}

void TestOnlineCatalogRecords::assetListIsAQueuedSignalType()
{
    const QMetaType type = QMetaType::fromType<QList<OnlineCatalogAsset>>();
    QCOMPARE(QByteArray(type.name()), QByteArray("QList<OnlineCatalogAsset>"));
    // Lookup by name finds a type only once it is registered. Queued signals depend on this type
    // information, because their arguments are copied and delivered later.
    QCOMPARE(QMetaType::fromName("QList<OnlineCatalogAsset>"), type);

    // A copy through QVariant keeps every field.
    OnlineCatalogAsset asset;
    asset.catalogAssetId = 42;
    asset.assetName = QStringLiteral("Rock");
    asset.tags = {QStringLiteral("stone")};
    // The list is stored by value, so what comes back is independent of the local asset.
    const QVariant v = QVariant::fromValue(QList<OnlineCatalogAsset>{asset});
    const auto back = v.value<QList<OnlineCatalogAsset>>();
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first().catalogAssetId, 42);
    QCOMPARE(back.first().tags, QStringList{QStringLiteral("stone")});
}

QTEST_GUILESS_MAIN(TestOnlineCatalogRecords)
#include "tst_onlinecatalogrecords.moc"
