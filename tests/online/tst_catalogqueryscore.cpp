/*
 * Table-driven check of catalogQueryScore(): a row pairs an asset with a query and the exact
 * number expected. The rows describe a cost, lower being better, added up over the words of the
 * query. In them an equal field costs 0, a name prefix 1 and text found further inside a field 2,
 * while one word found nowhere makes the result NoMatch.
 */
#include <QTest>

#include "online/CatalogQueryScore.h"
#include "online/OnlineCatalogAsset.h"

#include <limits>

namespace {

OnlineCatalogAsset asset(const QString &name, const QStringList &tags = {}, const QString &description = {},
                         const QString &typeSlug = {})
{
    OnlineCatalogAsset a;
    a.catalogAssetId = 1;
    a.assetName = name;
    a.tags = tags;
    a.description = description;
    a.assetTypeSlug = typeSlug;
    a.assetTypeName = QStringLiteral("Thing");
    a.creatorName = QStringLiteral("Some Site");
    a.creatorSlug = QStringLiteral("somesite");
    a.license = QStringLiteral("CC0 grass");     // never searched
    a.originalUrl = QStringLiteral("https://grass.example/"); // never searched
    return a;
}

// Must be the very value the scorer returns for a miss, as QTEST compares exactly.
constexpr int NoMatch = std::numeric_limits<int>::max();

} // namespace


class TestCatalogQueryScore : public QObject
{
    Q_OBJECT

private slots:
    void score_data();
    void score();
};

void TestCatalogQueryScore::score_data()
{
    QTest::addColumn<OnlineCatalogAsset>("asset");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("expected");

    const OnlineCatalogAsset rockWall = asset(QStringLiteral("Rock Wall"));
    QTest::newRow("no tokens") << rockWall << "  \t " << 0;
    // "rock" starts the name (1) and "wall" lies inside it (2): 1 + 2 = 3.
    QTest::newRow("prefix plus contains") << rockWall << "rock wall" << 3;
    QTest::newRow("runs of blanks") << rockWall << "   rock     wall  " << 3;
    QTest::newRow("letter case ignored") << rockWall << "ROCK Wall" << 3;
    // The name alone would give 3 again; the equal tags win, so the cheapest field counts for a
    // word.
    QTest::newRow("tags equal") << asset(QStringLiteral("Rock Wall"), {QStringLiteral("Rock"), QStringLiteral("wall")})
                                << "rock wall" << 0;
    QTest::newRow("type slug equal") << asset(QStringLiteral("Boulder"), {}, {}, QStringLiteral("rock")) << "rock" << 0;
    QTest::newRow("name prefix") << asset(QStringLiteral("Rocky Hill")) << "rock" << 1;
    QTest::newRow("inside description") << asset(QStringLiteral("Hill"), {}, QStringLiteral("a barrocks scene"))
                                        << "rock" << 2;
    QTest::newRow("second word missing") << rockWall << "rock moss" << NoMatch;
    // asset() puts "grass" in the license and the URL, nowhere else.
    QTest::newRow("license and url not searched") << rockWall << "grass" << NoMatch;
    QTest::newRow("creator name") << rockWall << "site" << 2;
    QTest::newRow("creator slug equal") << rockWall << "somesite" << 0;
}

void TestCatalogQueryScore::score()
{
    QFETCH(OnlineCatalogAsset, asset);
    QFETCH(QString, query);
    QTEST(catalogQueryScore(asset, query), "expected");
}

QTEST_GUILESS_MAIN(TestCatalogQueryScore)
#include "tst_catalogqueryscore.moc"
