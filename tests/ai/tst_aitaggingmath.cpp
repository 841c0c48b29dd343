/*
 * Checks vector normalising, cosine similarity and tag selection with data-driven Qt tests. For
 * most selection tests, makeAsset builds a small vocabulary whose scores against embedding() are
 * known in advance, and describe() turns a result into strings so that order, scores, thresholds
 * and names are compared in one step. Each function ending in _data fills the rows that the slot
 * of the same name fetches by column name. The later tests move on to random vectors, vocabularies
 * loaded from bytes and concurrent calls. The tests share only constants, so no test depends on
 * another having run.
 */
#include "ai/AiImageEncoderContract.h"
#include "ai/AiTaggingMath.h"

#include "TagVectorFileWriter.h"

#include <QtConcurrent>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Length of each tag row and of a valid embedding. neutral_data spells out the neighbours 1023 and
// 1025 as literals, so they have to change together with this value.
constexpr int Dimension = 1024;

// One tag of a test vocabulary with the cosine it is to score against the
// test embedding.
struct TagSpec
{
    QString id;
    // Has to lie in -1 to 1, because makeAsset takes the square root of 1 - score^2. Negative
    // scores are fine and are used by the colour rows.
    float score;
    float threshold = 0.0f;
    QString parentId = {};
    // Left empty, makeAsset uses the id up to its first slash. A value set here wins over the id,
    // which is how a row puts "misc/grass" into the biome facet.
    QString facet = {};
};

// Tag i's vector is s e0 + sqrt(1 - s^2) e(i+1): against the embedding e0 it
// scores exactly float(s). Tags are sorted by id the way a loaded asset is,
// so indices match what the loader would give.
AiTagVectorAsset makeAsset(QList<TagSpec> specs)
{
    // Letter case only breaks ties: "b" sorts before "C", and "Wood" comes directly before "wood".
    // Rows may list tags in any order, but "lower index" in the tests means the position after
    // this sort.
    std::stable_sort(specs.begin(), specs.end(), [](const TagSpec &a, const TagSpec &b) {
        const int folded = QString::compare(a.id, b.id, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : QString::compare(a.id, b.id, Qt::CaseSensitive) < 0;
    });
    AiTagVectorAsset asset;
    // The model id matters for the result: neutral_data swaps it for another string and expects no
    // tags at all.
    asset.format = AiTagVectorAsset::FormatId;
    asset.modelId = AiImageEncoderContract::ModelId;
    asset.dimension = Dimension;
    // One flat array holds all rows end to end, with tag i starting at i * Dimension. Three tags
    // take 3072 floats, and every slot not written below stays 0.
    asset.vectors.fill(0.0f, qsizetype(specs.size()) * Dimension);
    for (qsizetype i = 0; i < specs.size(); ++i) {
        const TagSpec &spec = specs[i];
        AiTagVectorAsset::Tag tag;
        tag.id = spec.id;
        tag.name = QStringLiteral("Name of ") + spec.id;
        tag.parentId = spec.parentId;
        tag.threshold = spec.threshold;
        // "category/wood/oak" gives "category". An id without a slash is its own facet, so "wood"
        // gives "wood".
        tag.facet = spec.facet.isEmpty() ? spec.id.section(QLatin1Char('/'), 0, 0) : spec.facet;
        asset.tags.append(tag);
        float *row = asset.vectors.data() + i * Dimension;
        row[0] = spec.score;
        // Brings the row to unit length: a score of 0.6 puts 0.8 here, as 0.36 + 0.64 = 1. The
        // modulo keeps the slot within 1 to 1023, so tag 1022 uses the last slot, tag 1023 goes
        // back to slot 1, and the score in slot 0 is never overwritten.
        row[1 + (i % (Dimension - 1))] = float(std::sqrt(1.0 - double(spec.score) * spec.score));
    }
    return asset;
}

// A multiple of e0, so that selection has to normalise it.
QList<float> embedding()
{
    QList<float> values(Dimension, 0.0f);
    // With only slot 0 set, the dot product with a row reduces to row[0]. If the length of 2.5
    // were not divided out, a tag meant to score 0.4 would come out at 1.0.
    values[0] = 2.5f;
    return values;
}

// "id score threshold" per entry: compact, and readable when a row fails.
QStringList describe(const QList<AiTagScore> &scores)
{
    QStringList lines;
    for (const AiTagScore &s : scores) {
        // Numbers are printed with six significant digits, so a float 0.4, which widens to about
        // 0.400000006, reads "0.4" and can be matched by a plain literal.
        lines << QStringLiteral("%1 %2 %3").arg(s.id).arg(double(s.score)).arg(double(s.threshold));
        // A wrong name adds an extra line, which makes the comparison with an expected list fail
        // even when id, score and threshold are right.
        if (s.name != QStringLiteral("Name of ") + s.id)
            lines << QStringLiteral("name mismatch: ") + s.name;
    }
    return lines;
}

// Facet-aware call forms: the two shorter overloads pass on their defaults.
enum class Call { Kind, KindSource, KindSourceFacets };

QList<AiTagScore> selectBy(Call call, const QList<float> &e, const AiTagVectorAsset &asset, AiAssetKind kind,
                             AiPreviewSource source, AiFacets facets, int limit)
{
    // Arguments that a form does not take are dropped here: Kind ignores both source and facets,
    // KindSource ignores facets. Rows use this to show which default an overload fills in.
    switch (call) {
    case Call::Kind:
        return AiTaggingMath::selectTags(e, asset, kind, limit);
    case Call::KindSource:
        return AiTaggingMath::selectTags(e, asset, kind, source, limit);
    case Call::KindSourceFacets:
        break;
    }
    return AiTaggingMath::selectTags(e, asset, kind, source, facets, limit);
}

// One tag per facet, each well above every threshold.
QList<TagSpec> everyFacet()
{
    // Listed in the order in which selection returns facets, which requestedFacets compares
    // exactly. makeAsset sorts the tags to biome, category, color, material, state, so that order
    // cannot come from the asset.
    return {{"category/wood", 0.9f}, {"material/oak", 0.9f}, {"color/brown", 0.9f},
            {"state/worn", 0.9f}, {"biome/forest", 0.9f}};
}

const AiPreviewSource Explicit = AiPreviewSource::ExplicitPreview;
const AiPreviewSource Generated = AiPreviewSource::GeneratedThumbnail;
// Built by a cast from 3. The state slack row that uses it expects the same tags as the explicit
// preview.
const AiPreviewSource Unnamed3 = static_cast<AiPreviewSource>(3);

} // namespace

// QTest columns hold their values through Qt's metatype system. The macro has to stand at global
// scope, so it comes after the anonymous namespace that defines the types.
Q_DECLARE_METATYPE(TagSpec)
Q_DECLARE_METATYPE(Call)

class TestAiTaggingMath : public QObject
{
    Q_OBJECT

private slots:
    void normalize_data()
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        QTest::addColumn<QList<float>>("values");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<float>>("expected"); // the values afterwards

        // The length is sqrt(9 + 16) = 5, which gives 3/5 and 4/5.
        QTest::newRow("3 4") << QList<float>{3, 4} << true << QList<float>{0.6f, 0.8f};
        QTest::newRow("axis") << QList<float>{0, 0, -5} << true << QList<float>{0, 0, -1};
        // 3e38 squared is 9e76, far above the float maximum of about 3.4e38, so summing the
        // squares in float would overflow to infinity. The row passes only if the length is formed
        // in a wider range.
        QTest::newRow("near float max") << QList<float>{3e38f, 3e38f} << true
                                        << QList<float>{float(1 / std::sqrt(2.0)), float(1 / std::sqrt(2.0))};
        // Together with the last row this brackets the floor: a length of 1e-11 is still
        // normalised, while 1e-13, whose square is 1e-26, is refused.
        QTest::newRow("small but above the floor") << QList<float>{1e-11f} << true << QList<float>{1.0f};
        QTest::newRow("empty") << QList<float>{} << false << QList<float>{};
        QTest::newRow("zeros unchanged") << QList<float>{0, 0, 0} << false << QList<float>{0, 0, 0};
        QTest::newRow("NaN unchanged") << QList<float>{1, nan} << false << QList<float>{1, nan};
        QTest::newRow("infinity unchanged") << QList<float>{inf, 1} << false << QList<float>{inf, 1};
        QTest::newRow("squares at 1e-26 unchanged") << QList<float>{1e-13f, 0} << false << QList<float>{1e-13f, 0};
    }

    // normalize works in place and reports success. The values are compared in the failing rows
    // too, because a refused list must come back untouched, not half scaled.
    void normalize()
    {
        QFETCH(QList<float>, values);
        QFETCH(bool, ok);
        QFETCH(QList<float>, expected);
        QCOMPARE(AiTaggingMath::normalize(values), ok);
        // Stops the test before the loop could index past the end of the shorter list.
        QCOMPARE(values.size(), expected.size());
        for (qsizetype i = 0; i < values.size(); ++i) {
            // NaN does not equal itself, so an expected NaN is tested by kind and not by value.
            if (std::isnan(expected[i]))
                QVERIFY(std::isnan(values[i]));
            else
                QCOMPARE(values[i], expected[i]);
        }
    }

    void cosineSimilarity_data()
    {
        QTest::addColumn<QList<float>>("a");
        QTest::addColumn<QList<float>>("b");
        QTest::addColumn<float>("expected");

        const QList<float> v{0.3f, -1.2f, 2.0f, 0.5f};
        QList<float> negated;
        for (float x : v)
            negated << -x;
        QTest::newRow("itself") << v << v << 1.0f;
        QTest::newRow("negation") << v << negated << -1.0f;
        // The second list is ten times the first. Both lengths are divided out, so the result
        // stays 1.
        QTest::newRow("scaled copy") << v << QList<float>{3.0f, -12.0f, 20.0f, 5.0f} << 1.0f;
        QTest::newRow("orthogonal") << QList<float>{1, 0} << QList<float>{0, 7} << 0.0f;
        // The dot product is 1 and the lengths are 1 and sqrt(2), hence about 0.7071.
        QTest::newRow("45 degrees") << QList<float>{1, 0} << QList<float>{1, 1} << float(1 / std::sqrt(2.0));
        // Lists of different length give 0; the three shared values, which would score 1, are not
        // compared on their own.
        QTest::newRow("lengths 3 and 4") << QList<float>{1, 2, 3} << QList<float>{1, 2, 3, 4} << 0.0f;
        QTest::newRow("empty") << QList<float>{} << QList<float>{} << 0.0f;
        // The two lists are parallel, so the plain formula would give 1. The squares of the first
        // add up to only 3e-26, and such a short vector is expected to count as having no
        // direction.
        QTest::newRow("tiny values") << QList<float>{1e-13f, 1e-13f, 1e-13f} << QList<float>{1, 1, 1} << 0.0f;
        QTest::newRow("NaN") << QList<float>{1, std::numeric_limits<float>::quiet_NaN()} << QList<float>{1, 1}
                             << 0.0f;
        QTest::newRow("infinity") << QList<float>{1, 1} << QList<float>{std::numeric_limits<float>::infinity(), 1}
                                  << 0.0f;
    }

    void cosineSimilarity()
    {
        QFETCH(QList<float>, a);
        QFETCH(QList<float>, b);
        QFETCH(float, expected);
        // QCOMPARE on floats allows a relative error of about one in 100000, so rounding is
        // tolerated around 1. An expected 0 has to be met exactly.
        QCOMPARE(AiTaggingMath::cosineSimilarity(a, b), expected);
        // The swapped call checks symmetry, and it also puts a NaN, an infinity or a tiny list
        // that a row has on one side only into the other argument.
        QCOMPARE(AiTaggingMath::cosineSimilarity(b, a), expected);
    }

    // Every input that cannot give tags gives an empty list from every
    // overload; the control row shows the same vocabulary does give tags.
    void neutral_data()
    {
        QTest::addColumn<QList<float>>("values");
        QTest::addColumn<AiTagVectorAsset>("asset");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("empty");

        const AiTagVectorAsset asset = makeAsset(everyFacet());
        QList<float> nan = embedding();
        // The five tag rows fill only slots 0 to 5, so slot 17 is 0 in each of them. The bad value
        // must empty the result even though no tag has weight there.
        nan[17] = std::numeric_limits<float>::quiet_NaN();
        QList<float> inf = embedding();
        inf[0] = std::numeric_limits<float>::infinity();
        AiTagVectorAsset invalid = asset;
        invalid.modelId = QStringLiteral("another encoder");
        AiTagVectorAsset shortRows = asset;
        // Leaves 5 * 1024 - 1 = 5119 floats, so only the last row is incomplete. The whole asset
        // is still expected to give nothing, not the four tags whose rows are intact.
        shortRows.vectors.removeLast();

        // Differs from the failing rows in having nothing wrong with its input, so an empty result
        // elsewhere comes from the one thing that row changes.
        QTest::newRow("control") << embedding() << asset << 1 << false;
        QTest::newRow("1023 values") << QList<float>(1023, 1.0f) << asset << 5 << true;
        QTest::newRow("1025 values") << QList<float>(1025, 1.0f) << asset << 5 << true;
        QTest::newRow("zeros") << QList<float>(Dimension, 0.0f) << asset << 5 << true;
        // No entry is 0, but the length is 3e-14 * sqrt(1024), about 9.6e-13, and that is expected
        // to be too short to use.
        QTest::newRow("norm below the floor") << QList<float>(Dimension, 3e-14f) << asset << 5 << true;
        QTest::newRow("a NaN") << nan << asset << 5 << true;
        QTest::newRow("an infinity") << inf << asset << 5 << true;
        QTest::newRow("invalid asset") << embedding() << invalid << 5 << true;
        QTest::newRow("rows missing") << embedding() << shortRows << 5 << true;
        QTest::newRow("empty asset") << embedding() << AiTagVectorAsset() << 5 << true;
        QTest::newRow("limit 0") << embedding() << asset << 0 << true;
        QTest::newRow("limit -3") << embedding() << asset << -3 << true;
    }

    void neutral()
    {
        QFETCH(QList<float>, values);
        QFETCH(AiTagVectorAsset, asset);
        QFETCH(int, limit);
        QFETCH(bool, empty);
        // QList shares its data until one side writes, so a write through values would detach it
        // and leave this copy with the original numbers.
        const QList<float> before = values;

        QCOMPARE(AiTaggingMath::selectTags(values, asset, limit).isEmpty(), empty);
        // Unknown, an explicit preview and all facets exclude nothing by themselves, so an empty
        // result can only come from the values, the asset or the limit.
        for (Call call : {Call::Kind, Call::KindSource, Call::KindSourceFacets})
            QCOMPARE(selectBy(call, values, asset, AiAssetKind::Unknown, Explicit, aiAllFacets, limit).isEmpty(),
                     empty);
        // The caller's embedding is never normalised in place.
        QCOMPARE(values.size(), before.size());
        // This form of std::equal reads as many elements from before as from values, so the size
        // check has to come first. The lambda pairs NaN with NaN, without which the NaN row would
        // fail on an unchanged list.
        QVERIFY(std::equal(values.cbegin(), values.cend(), before.cbegin(),
                           [](float x, float y) { return x == y || (std::isnan(x) && std::isnan(y)); }));
    }

    // No facet requested, or none that is also a default of the kind.
    void noProcessedFacet()
    {
        // Each facet has a tag at 0.9, so scores and thresholds cannot be the reason for an empty
        // result below.
        const AiTagVectorAsset asset = makeAsset(everyFacet());
        // An empty facet set means none; it is not shorthand for all.
        QVERIFY(AiTaggingMath::selectTags(embedding(), asset, AiAssetKind::Unknown, Explicit, {}, 10).isEmpty());
        // Biome is not a default facet of a material, and asking for it does not add it.
        QVERIFY(AiTaggingMath::selectTags(embedding(), asset, AiAssetKind::Material, Explicit, AiFacet::Biome, 10)
                    .isEmpty());
        QVERIFY(AiTaggingMath::selectTags(embedding(), asset, AiAssetKind::Hdri, Explicit,
                                          AiFacet::Material | AiFacet::Color, 10)
                    .isEmpty());
        // A mesh judged from its base colour loses the category facet, so a request for category
        // alone leaves nothing to process.
        QVERIFY(AiTaggingMath::selectTags(embedding(), asset, AiAssetKind::Mesh, AiPreviewSource::BaseColorFallback,
                                          AiFacet::Category, 10)
                    .isEmpty());
    }

    void plain_data()
    {
        QTest::addColumn<QList<TagSpec>>("tags");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expected");

        // The comparison is inclusive: desert at 0.30 meets its threshold of 0.30. Wood at 0.50
        // misses its own 0.60. The form without a kind applies no facet minimum, so desert passes
        // here although facet-aware selection refuses a biome tag at 0.41.
        QTest::newRow("own thresholds only, no facet threshold")
            << QList<TagSpec>{{"state/dusty", 0.20f, 0.10f}, {"category/wood", 0.50f, 0.60f},
                              {"biome/desert", 0.30f, 0.30f}}
            << 10 << QStringList{"biome/desert 0.3 0.3", "state/dusty 0.2 0.1"};
        // Plain character order would put "C" before "b", as capitals have lower codes. The
        // expected order shows that ties follow the folded id.
        QTest::newRow("score order, equal scores by case-folded id")
            << QList<TagSpec>{{"b", 0.4f}, {"C", 0.4f}, {"a", 0.3f}, {"d", 0.9f}} << 10
            << QStringList{"d 0.9 0", "b 0.4 0", "C 0.4 0", "a 0.3 0"};
        // Wood has the higher score but gives way to oak, which names it as parent. Ash is a child
        // too, but at 0.1 it misses its threshold of 0.2.
        QTest::newRow("ancestor by parent id dropped")
            << QList<TagSpec>{{"wood", 0.5f}, {"oak", 0.4f, 0.0f, "wood"}, {"ash", 0.1f, 0.2f, "wood"}} << 10
            << QStringList{"oak 0.4 0"};
        // The middle tag b fails its own threshold, 0.2 against 0.3, yet the chain from c still
        // runs through it to a. Ancestors therefore have to be looked up among all tags, not only
        // among those that passed.
        QTest::newRow("grandparent by parent ids dropped")
            << QList<TagSpec>{{"a", 0.5f}, {"b", 0.2f, 0.3f, "a"}, {"c", 0.4f, 0.0f, "b"}} << 10
            << QStringList{"c 0.4 0"};
        // Both prefixes of "category/wood/oak" are dropped, although each of them scores higher.
        QTest::newRow("ancestor by id path dropped")
            << QList<TagSpec>{{"category/wood", 0.5f}, {"category/wood/oak", 0.3f}, {"category", 0.6f}} << 10
            << QStringList{"category/wood/oak 0.3 0"};
        // "x/y" names z as its parent, so z is dropped at 0.45, while x stays even though it is a
        // prefix of the id. The path counts only where no parent id is set.
        QTest::newRow("a parent id hides the id path")
            << QList<TagSpec>{{"x", 0.5f}, {"x/y", 0.4f, 0.0f, "z"}, {"z", 0.45f}} << 10
            << QStringList{"x 0.5 0", "x/y 0.4 0"};
        QTest::newRow("path ancestor compared case-sensitively")
            << QList<TagSpec>{{"Wood", 0.5f}, {"wood/oak", 0.4f}} << 10 << QStringList{"Wood 0.5 0", "wood/oak 0.4 0"};
        QTest::newRow("a path with a leading slash")
            << QList<TagSpec>{{"/a", 0.4f}, {"/a/b", 0.3f}} << 10 << QStringList{"/a/b 0.3 0"};
        // Each of the two is an ancestor of the other, so both are dropped. The walk up the
        // parents has to notice the loop, or it would not end.
        QTest::newRow("mutual parents both give way")
            << QList<TagSpec>{{"a", 0.5f, 0.0f, "b"}, {"b", 0.4f, 0.0f, "a"}, {"c", 0.3f}} << 10
            << QStringList{"c 0.3 0"};
        QTest::newRow("limit") << QList<TagSpec>{{"a", 0.5f}, {"b", 0.4f}, {"c", 0.3f}} << 2
                               << QStringList{"a 0.5 0", "b 0.4 0"};
    }

    void plain()
    {
        QFETCH(QList<TagSpec>, tags);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(AiTaggingMath::selectTags(embedding(), makeAsset(tags), limit)), expected);
    }

    void plainLimitCap()
    {
        QList<TagSpec> tags;
        // Padding to three digits makes text order equal number order. Without it "tag10" would
        // sort before "tag2", and the first three ids checked below would be different ones.
        for (int i = 0; i < 500; ++i)
            tags.append({QStringLiteral("tag%1").arg(i, 3, 10, QLatin1Char('0')), 0.5f});
        const AiTagVectorAsset asset = makeAsset(tags);
        // A limit above the vocabulary size returns what there is. All scores are equal, so with a
        // limit of 3 the order by id decides which tags remain.
        QCOMPARE(AiTaggingMath::selectTags(embedding(), asset, 1000).size(), 500);
        QCOMPARE(AiTaggingMath::selectTags(embedding(), asset, 500).size(), 500);
        const QList<AiTagScore> three = AiTaggingMath::selectTags(embedding(), asset, 3);
        QCOMPARE(describe(three), (QStringList{"tag000 0.5 0", "tag001 0.5 0", "tag002 0.5 0"}));
    }

    void facetAware_data()
    {
        QTest::addColumn<QList<TagSpec>>("tags");
        QTest::addColumn<AiAssetKind>("kind");
        QTest::addColumn<AiPreviewSource>("source");
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expected");

        const AiAssetKind unknown = AiAssetKind::Unknown;
        const AiAssetKind material = AiAssetKind::Material;
        const Call all = Call::KindSourceFacets; // with every facet requested

        // Descent from a chosen tag into a more specific one.
        QTest::newRow("oak at 0.37 replaces wood at 0.40")
            << QList<TagSpec>{{"category/wood", 0.40f, 0.28f}, {"category/wood/oak", 0.37f, 0.28f}} << unknown
            << Explicit << all << 10 << QStringList{"category/wood/oak 0.37 0.28"};
        // Oak lies 0.05 below wood and is refused, while the row above accepts a drop of 0.03. A
        // step of 0.035 is accepted further down, so the allowed drop lies between 0.035 and 0.05.
        QTest::newRow("oak at 0.35 leaves wood")
            << QList<TagSpec>{{"category/wood", 0.40f, 0.28f}, {"category/wood/oak", 0.35f, 0.28f}} << unknown
            << Explicit << all << 10 << QStringList{"category/wood 0.4 0.28"};
        // Red is a grandchild of wood, but its 0.39 beats the direct children at 0.38 and 0.37, so
        // it is taken.
        QTest::newRow("descent takes the best descendant at any depth")
            << QList<TagSpec>{{"category/wood", 0.40f}, {"category/wood/oak", 0.37f},
                              {"category/wood/ash", 0.38f}, {"category/wood/oak/red", 0.39f}}
            << unknown << Explicit << all << 10 << QStringList{"category/wood/oak/red 0.39 0"};
        // Red lies 0.055 below wood, too far for a single step. It is reached through oak: 0.40 to
        // 0.38 is a drop of 0.02, and 0.38 to 0.345 one of 0.035.
        QTest::newRow("descent goes on from each taken tag's own score")
            << QList<TagSpec>{{"category/wood", 0.40f}, {"category/wood/oak", 0.38f},
                              {"category/wood/oak/red", 0.345f}}
            << unknown << Explicit << all << 10 << QStringList{"category/wood/oak/red 0.345 0"};
        // Timber hangs under wood by its parent id, and beam under timber by its path, so one
        // chain has to mix both kinds of link.
        QTest::newRow("descent by parent id, then by id path")
            << QList<TagSpec>{{"category/wood", 0.40f}, {"category/timber", 0.39f, 0.0f, "category/wood"},
                              {"category/timber/beam", 0.37f}}
            << unknown << Explicit << all << 10 << QStringList{"category/timber/beam 0.37 0"};

        // Category of an HDRI: only ids under category/hdri/, in any case.
        QTest::newRow("HDRI category prefix in any letter case")
            << QList<TagSpec>{{"category/forest", 0.9f}, {"Category/HDRI/Sky", 0.5f}, {"category/hdri", 0.8f},
                              {"material/wood", 0.9f}, {"color/blue", 0.9f}, {"biome/desert", 0.5f}}
            << AiAssetKind::Hdri << Explicit << all << 10
            << QStringList{"Category/HDRI/Sky 0.5 0", "biome/desert 0.5 0"};

        // State slack for a material's own preview.
        const QList<TagSpec> states{{"state/worn", 0.34f, 0.28f}, {"state/wet", 0.37f, 0.28f},
                                    {"state/Cracked", 0.36f, 0.28f}, {"state/dusty", 0.35f, 0.40f},
                                    {"state/rusty", 0.36f, 0.40f}};
        // A state tag normally needs the higher of 0.38 and its own threshold; here that bar drops
        // by 0.04. Worn needs 0.34 and has it, rusty needs 0.40 - 0.04 = 0.36 and has it, dusty
        // needs the same but has 0.35. Wet and Cracked get no slack and stay below 0.38. The
        // result reports the tag's own threshold, not the lowered one.
        QTest::newRow("material, explicit preview: 0.34 passes, wet needs 0.38")
            << states << material << Explicit << all << 10
            << QStringList{"state/rusty 0.36 0.4", "state/worn 0.34 0.28"};
        QTest::newRow("material, source 3 counts as explicit")
            << states << material << Unnamed3 << all << 10
            << QStringList{"state/rusty 0.36 0.4", "state/worn 0.34 0.28"};
        // selectBy drops the Generated source for this form, so slack in the result shows that the
        // overload itself assumes an explicit preview.
        QTest::newRow("material, kind overload means explicit")
            << states << material << Generated << Call::Kind << 10
            << QStringList{"state/rusty 0.36 0.4", "state/worn 0.34 0.28"};
        // Without slack no state qualifies: the best score is 0.37, just under the 0.38 minimum.
        QTest::newRow("material, generated thumbnail: no slack")
            << states << material << Generated << Call::KindSource << 10 << QStringList{};
        QTest::newRow("mesh, explicit preview: no slack")
            << states << AiAssetKind::Mesh << Explicit << all << 10 << QStringList{};
        QTest::newRow("wet at 0.38 passes")
            << QList<TagSpec>{{"state/wet", 0.38f, 0.28f}} << material << Explicit << all << 10
            << QStringList{"state/wet 0.38 0.28"};

        // Colour takes its best tag whatever the score, with threshold 0.
        QTest::newRow("colour emits a negative best")
            << QList<TagSpec>{{"color/red", -0.2f, 0.9f}, {"color/blue", -0.5f, 0.9f}} << unknown << Explicit
            << all << 10 << QStringList{"color/red -0.2 0"};
        // On equal scores the lower index wins, and blue sorts before red. The reported threshold
        // is 0 although the tag carries 0.28.
        QTest::newRow("colour emits one tag")
            << QList<TagSpec>{{"color/red", 0.6f, 0.28f}, {"color/blue", 0.6f, 0.28f}} << unknown << Explicit
            << all << 10 << QStringList{"color/blue 0.6 0"};

        // Limits and margins.
        const QList<TagSpec> busy{{"category/a", 0.60f}, {"category/b", 0.56f}, {"category/c", 0.58f},
                                  {"material/m", 0.5f},  {"material/n", 0.49f}, {"color/c", 0.1f},
                                  {"state/a", 0.60f},    {"state/b", 0.54f},    {"biome/b", 0.5f}};
        // The limit does not cut the first tag of a facet, so a limit of 1 still returns five
        // tags.
        QTest::newRow("limit 1, kind Unknown: one tag per facet")
            << busy << unknown << Explicit << all << 1
            << QStringList{"category/a 0.6 0", "material/m 0.5 0", "color/c 0.1 0", "state/a 0.6 0",
                           "biome/b 0.5 0"};
        // Category keeps a and c, which is 0.02 behind; b at 0.56 is third and one too many.
        // Material allows one tag, so n is left out despite being only 0.01 behind. The second
        // state tag trails by 0.06, which is outside the margin.
        QTest::newRow("secondary margin and maximum tags")
            << busy << unknown << Explicit << all << 10
            << QStringList{"category/a 0.6 0", "category/c 0.58 0", "material/m 0.5 0", "color/c 0.1 0",
                           "state/a 0.6 0", "biome/b 0.5 0"};
        const QList<TagSpec> pairs{{"category/a", 0.6f}, {"category/c", 0.58f}, {"state/a", 0.6f},
                                   {"state/b", 0.58f}};
        QTest::newRow("both second tags below the limit")
            << pairs << unknown << Explicit << all << 10
            << QStringList{"category/a 0.6 0", "category/c 0.58 0", "state/a 0.6 0", "state/b 0.58 0"};
        // The two category tags already use up the limit of 2. The first state tag is added all
        // the same, but the second is stopped, giving three results.
        QTest::newRow("the limit stops a second tag, never a first")
            << pairs << unknown << Explicit << all << 2
            << QStringList{"category/a 0.6 0", "category/c 0.58 0", "state/a 0.6 0"};
        // A gap of 0.04 is still accepted, whereas the 0.06 gap in the busy list is not.
        QTest::newRow("second state tag within the margin")
            << QList<TagSpec>{{"state/a", 0.60f}, {"state/b", 0.56f}} << unknown << Explicit << all << 10
            << QStringList{"state/a 0.6 0", "state/b 0.56 0"};
        // Own thresholds are 0, so the facet minimums decide: 0.27 is too low for category, 0.30
        // for material, 0.37 for state and 0.41 for biome, while material at 0.31 and biome at
        // 0.42 pass.
        QTest::newRow("facet thresholds")
            << QList<TagSpec>{{"category/a", 0.27f}, {"material/m", 0.30f}, {"state/s", 0.37f},
                              {"biome/b", 0.41f}, {"biome/c", 0.42f}, {"material/n", 0.31f}}
            << unknown << Explicit << all << 10 << QStringList{"material/n 0.31 0", "biome/c 0.42 0"};
        // The stricter of the two thresholds applies. The first tag scores 0.5 but asks for 0.55,
        // so the second, at 0.45, is the one chosen.
        QTest::newRow("own threshold above the facet's")
            << QList<TagSpec>{{"category/a", 0.5f, 0.55f}, {"category/b", 0.45f, 0.3f}} << unknown << Explicit
            << all << 10 << QStringList{"category/b 0.45 0.3"};
        // The facet text is trimmed and compared without case, so " Biome " counts as biome.
        // "biome/x" is treated as a state and comes first, because state precedes biome in the
        // output although its score is lower.
        QTest::newRow("facet field overrides the id")
            << QList<TagSpec>{{"misc/grass", 0.5f, 0.0f, {}, " Biome "}, {"biome/x", 0.45f, 0.0f, {}, "state"}}
            << unknown << Explicit << all << 10 << QStringList{"biome/x 0.45 0", "misc/grass 0.5 0"};
        // The tags are given in reverse, so taking b and c shows that ties follow the sorted index
        // and not the order of the row.
        QTest::newRow("tags sharing one score: lower indices")
            << QList<TagSpec>{{"category/e", 0.5f}, {"category/d", 0.5f}, {"category/c", 0.5f},
                              {"category/b", 0.5f}}
            << unknown << Explicit << all << 10 << QStringList{"category/b 0.5 0", "category/c 0.5 0"};

        // A material shows one category; near ties go to the lower index.
        QTest::newRow("material: one category tag")
            << QList<TagSpec>{{"category/concrete", 0.50f}, {"category/brick", 0.49f}} << material << Explicit
            << all << 10 << QStringList{"category/concrete 0.5 0"};
        // Ash is 0.008 behind oak, within the 0.01 that counts as a tie for a material, so the
        // lower index decides in favour of ash.
        QTest::newRow("material: near-tie descent takes the lower index")
            << QList<TagSpec>{{"category/wood", 0.40f}, {"category/wood/ash", 0.390f},
                              {"category/wood/oak", 0.398f}}
            << material << Explicit << all << 10 << QStringList{"category/wood/ash 0.39 0"};
        // Here the gap is 0.015, so it is no longer a tie and oak's score decides.
        QTest::newRow("material: beyond 0.01 the higher score wins")
            << QList<TagSpec>{{"category/wood", 0.40f}, {"category/wood/ash", 0.375f},
                              {"category/wood/oak", 0.39f}}
            << material << Explicit << all << 10 << QStringList{"category/wood/oak 0.39 0"};
        // The same three tags as in the near-tie row for a material, but a mesh goes strictly by
        // score.
        QTest::newRow("mesh: no near ties, the higher score wins")
            << QList<TagSpec>{{"category/wood", 0.40f}, {"category/wood/ash", 0.390f},
                              {"category/wood/oak", 0.398f}}
            << AiAssetKind::Mesh << Explicit << all << 10 << QStringList{"category/wood/oak 0.398 0"};

        // Ids that differ only in case merge into one entry.
        QTest::newRow("Wood and wood merge, strictly higher values win")
            << QList<TagSpec>{{"Wood", 0.5f, 0.1f, {}, "category"}, {"color/red", 0.3f},
                              {"wood", 0.6f, 0.2f, {}, "state"}}
            << unknown << Explicit << all << 10 << QStringList{"wood 0.6 0.2", "color/red 0.3 0"};
        // "Wood" sorts first and an equal score does not replace it, so its threshold of 0.1 stays
        // as well. The merged entry is listed before the colour, so it keeps the category facet of
        // the first spelling and not the state facet of the second.
        QTest::newRow("Wood and wood merge, an equal score keeps the first")
            << QList<TagSpec>{{"Wood", 0.6f, 0.1f, {}, "category"}, {"color/red", 0.3f},
                              {"wood", 0.6f, 0.2f, {}, "state"}}
            << unknown << Explicit << all << 10 << QStringList{"Wood 0.6 0.1", "color/red 0.3 0"};

        // Parent cycles end.
        QTest::newRow("mutual parents")
            << QList<TagSpec>{{"category/a", 0.5f, 0.0f, "category/b"}, {"category/b", 0.49f, 0.0f, "category/a"},
                              {"category/c", 0.3f}}
            << unknown << Explicit << all << 10 << QStringList{"category/c 0.3 0"};
        // The second tag is below the category minimum and never becomes a candidate, so the first
        // has nothing to give way to.
        QTest::newRow("mutual parents, one below threshold")
            << QList<TagSpec>{{"category/a", 0.5f, 0.0f, "category/b"}, {"category/b", 0.1f, 0.0f, "category/a"}}
            << unknown << Explicit << all << 10 << QStringList{"category/a 0.5 0"};
        // The tag "category/r/m" names "category/r/m/n" as its parent, while the path of the
        // latter points back at the former, so going up one parent at a time would circle between
        // them. One tag is expected, and the search has to end.
        QTest::newRow("a parent id mixed with an id path")
            << QList<TagSpec>{{"category/r", 0.50f}, {"category/r/m", 0.49f, 0.0f, "category/r/m/n"},
                              {"category/r/m/n", 0.48f}}
            << unknown << Explicit << all << 10 << QStringList{"category/r/m 0.49 0"};
    }

    void facetAware()
    {
        QFETCH(QList<TagSpec>, tags);
        QFETCH(AiAssetKind, kind);
        QFETCH(AiPreviewSource, source);
        QFETCH(Call, call);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        const QList<AiTagScore> result = selectBy(call, embedding(), makeAsset(tags), kind, source, aiAllFacets, limit);
        QCOMPARE(describe(result), expected);
    }

    // Requested facets narrow the defaults; kinds and sources pick them.
    void requestedFacets_data()
    {
        QTest::addColumn<AiAssetKind>("kind");
        QTest::addColumn<AiPreviewSource>("source");
        // Passed as an int and turned into flags in the test. 31 sets the five lowest bits, one
        // for each facet.
        QTest::addColumn<int>("facets");
        QTest::addColumn<QStringList>("ids");

        QTest::newRow("unknown, all") << AiAssetKind::Unknown << Explicit << 31
                                      << QStringList{"category/wood", "material/oak", "color/brown", "state/worn",
                                                     "biome/forest"};
        QTest::newRow("kind 7 counts as unknown") << static_cast<AiAssetKind>(7) << Explicit << 31
                                                  << QStringList{"category/wood", "material/oak", "color/brown",
                                                                 "state/worn", "biome/forest"};
        QTest::newRow("material") << AiAssetKind::Material << Explicit << 31
                                  << QStringList{"category/wood", "material/oak", "color/brown", "state/worn"};
        QTest::newRow("mesh from its base colour: no category")
            << AiAssetKind::Mesh << AiPreviewSource::BaseColorFallback << 31
            << QStringList{"material/oak", "color/brown", "state/worn"};
        // Category is missing because "category/wood" does not lie under "category/hdri/";
        // material and colour are missing because they are not defaults of an HDRI.
        QTest::newRow("hdri") << AiAssetKind::Hdri << Explicit << 31 << QStringList{"state/worn", "biome/forest"};
        // Only the overlap of request and defaults remains. Biome is not a default for a material,
        // which leaves colour.
        QTest::newRow("material asked for colour and biome") << AiAssetKind::Material << Explicit << (4 | 16)
                                                             << QStringList{"color/brown"};
    }

    void requestedFacets()
    {
        QFETCH(AiAssetKind, kind);
        QFETCH(AiPreviewSource, source);
        QFETCH(int, facets);
        QFETCH(QStringList, ids);
        const QList<AiTagScore> result = AiTaggingMath::selectTags(
            embedding(), makeAsset(everyFacet()), kind, source, AiFacets::fromInt(facets), 10);
        QStringList got;
        for (const AiTagScore &s : result)
            got << s.id;
        QCOMPARE(got, ids);
    }

    // Scoring is the dot product with real rows, not just their first
    // element: a random embedding agrees with cosineSimilarity per tag.
    void scoresAreCosines()
    {
        // The fixed seed gives the same numbers on every run, so a failure can be repeated.
        QRandomGenerator random(3);
        QList<TagSpec> specs;
        for (int i = 0; i < 20; ++i)
            specs.append({QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0')), 0.0f, -1.0f});
        AiTagVectorAsset asset = makeAsset(specs);
        for (int i = 0; i < asset.tags.size(); ++i) {
            QList<float> row(Dimension);
            for (float &x : row)
                x = float(random.generateDouble() * 2 - 1);
            // Rows have to be unit vectors for a dot product with them to be a cosine. The
            // embedding e below is left at its random length, so selection has to scale it.
            QVERIFY(AiTaggingMath::normalize(row));
            std::copy(row.cbegin(), row.cend(), asset.vectors.begin() + qsizetype(i) * Dimension);
        }
        QList<float> e(Dimension);
        for (float &x : e)
            x = float(random.generateDouble() * 2 - 1);

        const QList<AiTagScore> result = AiTaggingMath::selectTags(e, asset, 100);
        QCOMPARE(result.size(), 20);
        for (qsizetype k = 0; k < result.size(); ++k) {
            // "t07" becomes 7, the row the tag was built from. This is needed because the results
            // are ordered by score.
            const int index = result[k].id.mid(1).toInt();
            const QList<float> row(asset.vectors.cbegin() + qsizetype(index) * Dimension,
                                   asset.vectors.cbegin() + qsizetype(index + 1) * Dimension);
            // The tolerance is absolute because cosines of random vectors lie near 0, where a
            // relative comparison would reject harmless rounding.
            QVERIFY(std::abs(result[k].score - AiTaggingMath::cosineSimilarity(e, row)) < 1e-6f);
            if (k > 0)
                QVERIFY(result[k - 1].score >= result[k].score);
        }
    }

    // Selection on vocabularies loaded from files: both forms hold the same
    // numbers, so they select alike, and the result keeps the facet rules.
    void loadedVocabulary()
    {
        // The indices summed below go up to 298, so the vocabulary must not shrink below 299 tags.
        const TestTagVectorDescription description = TagVectorFileWriter::vocabulary(300, 5);
        QString error;
        const AiTagVectorAsset fromJson = AiTagVectorAsset::loadBytes(TagVectorFileWriter::json(description), &error);
        QVERIFY2(fromJson.isValid(), qPrintable(error));
        const AiTagVectorAsset fromBinary =
            AiTagVectorAsset::loadBytes(TagVectorFileWriter::binary(description), &error);
        QVERIFY2(fromBinary.isValid(), qPrintable(error));

        // An embedding near a few tags of different facets.
        QList<float> e(Dimension, 0.0f);
        // Adding six rows gives a vector that leans towards each of them. It is not unit length,
        // which selection has to handle.
        for (int index : {3, 41, 77, 150, 222, 298})
            for (int k = 0; k < Dimension; ++k)
                e[k] += fromJson.vectorAt(index)[k];

        QCOMPARE(describe(AiTaggingMath::selectTags(e, fromBinary, 20)),
                 describe(AiTaggingMath::selectTags(e, fromJson, 20)));
        QVERIFY(!AiTaggingMath::selectTags(e, fromJson, 20).isEmpty());
        for (AiAssetKind kind : {AiAssetKind::Unknown, AiAssetKind::Mesh, AiAssetKind::Material, AiAssetKind::Hdri}) {
            const QList<AiTagScore> result = AiTaggingMath::selectTags(e, fromJson, kind, 20);
            QCOMPARE(describe(AiTaggingMath::selectTags(e, fromBinary, kind, 20)), describe(result));
            QVERIFY(!result.isEmpty());
            QHash<QString, int> perFacet;
            for (const AiTagScore &s : result) {
                // The facet is read from the id, so the counts below hold only for a vocabulary
                // whose ids start with their facet.
                const QString facet = s.id.section(QLatin1Char('/'), 0, 0).toCaseFolded();
                ++perFacet[facet];
                // Colour is exempt because its best tag is taken at any score. Elsewhere the check
                // is deliberately loose: it grants 0.04 below the threshold to every kind and
                // facet, so the lowest score it accepts is 0.24.
                if (facet != QLatin1String("color"))
                    QVERIFY2(s.score >= s.threshold - 0.04f && s.score >= 0.28f - 0.04f, qPrintable(s.id));
            }
            // A facet without results reads as 0 from the hash and passes. These upper limits
            // match the small rows of facetAware: two categories, or one for a material, two
            // states and one of each other facet.
            QVERIFY(perFacet.value(QStringLiteral("category")) <= (kind == AiAssetKind::Material ? 1 : 2));
            QVERIFY(perFacet.value(QStringLiteral("material")) <= 1);
            QVERIFY(perFacet.value(QStringLiteral("color")) <= 1);
            QVERIFY(perFacet.value(QStringLiteral("state")) <= 2);
            QVERIFY(perFacet.value(QStringLiteral("biome")) <= 1);
        }
    }

    void parallelCallsAgree()
    {
        QList<TagSpec> specs = everyFacet();
        // Adds a descent from wood at 0.90 to oak at 0.88, a state too far behind for second place
        // and an id in mixed case, so that the concurrent calls go through more than the simple
        // path.
        specs += {{"category/wood/oak", 0.88f}, {"state/wet", 0.5f}, {"Category/x", 0.7f}};
        const AiTagVectorAsset asset = makeAsset(specs);
        const QList<AiTagScore> serial = AiTaggingMath::selectTags(embedding(), asset, AiAssetKind::Unknown, 10);
        QVERIFY(!serial.isEmpty());
        // Only the number of elements matters, since the lambda ignores its argument: 64 calls
        // share one asset.
        const QList<int> runs(64, 0);
        // Returns only when all calls are done, so capturing the local asset by reference is
        // sound.
        const QList<QStringList> parallel = QtConcurrent::blockingMapped(runs, [&](int) {
            return describe(AiTaggingMath::selectTags(embedding(), asset, AiAssetKind::Unknown, 10));
        });
        for (const QStringList &one : parallel)
            QCOMPARE(one, describe(serial));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestAiTaggingMath)
#include "tst_aitaggingmath.moc"
