#include "library/AssetAnalyzer.h"
#include "library/Taxonomy.h"

#include <QFile>
#include <QJsonParseError>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString fixture(const QString &name)
{
    return QStringLiteral(KOLVEX_TEST_DATA "/taxonomy/") + name;
}

Taxonomy loadFixture(const QString &name)
{
    QString error;
    Taxonomy taxonomy = Taxonomy::load(fixture(name), &error);
    if (!taxonomy.loaded)
        qWarning() << "fixture" << name << "failed:" << error;
    return taxonomy;
}

QStringList ids(const Taxonomy &taxonomy)
{
    QStringList result;
    for (const Taxonomy::Node &node : taxonomy.nodes)
        result.append(node.id);
    return result;
}

} // namespace

class tst_taxonomy : public QObject
{
    Q_OBJECT

private slots:
    void tokenize_data();
    void tokenize();
    void normalizedAlias_data();
    void normalizedAlias();

    void loadsNodesInOrder();
    void buildsAliasIndexes();
    void toleratesMalformedEntries();
    void loadFailures_data();
    void loadFailures();
    void missingFileFails();
    void successLeavesErrorUntouched();
    void signatureFollowsBytes();

    void node();
    void descendants_data();
    void descendants();
    void tagsForFilename_data();
    void tagsForFilename();
    void classificationsForTags_data();
    void classificationsForTags();
    void emptyTaxonomyAnswersNothing();
    void semanticTags();
};

void tst_taxonomy::tokenize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("camel and digits") << "RockWall_02" << QStringList{"rock", "wall", "02"};
    QTest::newRow("lower then upper") << "albedoMap" << QStringList{"albedo", "map"};
    QTest::newRow("capital run") << "HDRIStudio" << QStringList{"hdristudio"};
    QTest::newRow("upper after digit") << "lod2Mesh" << QStringList{"lod2mesh"};
    QTest::newRow("blanks only") << "    " << QStringList{};
    QTest::newRow("non-ascii case split") << QStringLiteral("grünStein") << QStringList{QStringLiteral("grün"), "stein"};
    QTest::newRow("outside the basic plane") << QStringLiteral("moss🍄rock") << QStringList{"moss", "rock"};
}

void tst_taxonomy::tokenize()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(Taxonomy::tokenize(text), expected);
}

void tst_taxonomy::normalizedAlias_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blanks") << "Bushes and Shrubs" << "bushes and shrubs";
    QTest::newRow("mixed separators") << "bushes_and-shrubs" << "bushes and shrubs";
    QTest::newRow("camel case") << "BushesAndShrubs" << "bushes and shrubs";
    QTest::newRow("punctuation only") << "-- !! --" << "";
    QTest::newRow("empty") << "" << "";
}

void tst_taxonomy::normalizedAlias()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Taxonomy::normalizedAlias(text), expected);
}

void tst_taxonomy::loadsNodesInOrder()
{
    const Taxonomy taxonomy = loadFixture("small.json");
    QVERIFY(taxonomy.loaded);
    QCOMPARE(ids(taxonomy),
             QStringList({"category/hdri", "category/hdri/studio", "category/hdri/outdoor",
                          "category/environment", "category/environment/nature",
                          "category/environment/nature/rocks",
                          "category/environment/nature/vegetation",
                          "category/environment/nature/vegetation/trees",
                          "category/environment/nature/vegetation/roots",
                          "category/environment/architecture",
                          "category/environment/architecture/walls",
                          "category/environment/architecture/bricks-and-blocks", "biome/forest",
                          "state/mossy", "material/stone", "material/bark", "material/brick",
                          "color/gray"}));

    const Taxonomy::Node roots = taxonomy.node("category/environment/nature/vegetation/roots");
    QCOMPARE(roots.name, QStringLiteral("Roots"));
    QCOMPARE(roots.kind, QStringLiteral("Category"));
    QCOMPARE(roots.path, QStringList({"Environment", "Nature", "Vegetation", "Roots"}));
    QCOMPARE(roots.aliases, QStringList({"root", "roots", "tree roots"}));
    QVERIFY(roots.children.isEmpty());

    QCOMPARE(taxonomy.node("category/environment").children,
             QStringList({"category/environment/nature", "category/environment/architecture"}));
    QVERIFY(taxonomy.node("category/environment").aliases.isEmpty());

    const Taxonomy::Node stone = taxonomy.node("material/stone");
    QCOMPARE(stone.kind, QStringLiteral("Material"));
    QCOMPARE(stone.path, QStringList{"Stone"});

    for (auto it = taxonomy.indexById.cbegin(); it != taxonomy.indexById.cend(); ++it)
        QCOMPARE(taxonomy.nodes.at(it.value()).id, it.key());
}

void tst_taxonomy::buildsAliasIndexes()
{
    const Taxonomy taxonomy = loadFixture("small.json");
    QVERIFY(taxonomy.loaded);
    // A node's name is one of its aliases, even without an "aliases" member.
    QCOMPARE(taxonomy.aliasIndex.value("environment"), QStringList{"category/environment"});
    QCOMPARE(taxonomy.aliasIndex.value("rock"),
             QStringList({"category/environment/nature/rocks", "material/stone"}));
    QCOMPARE(taxonomy.aliasIndex.value("bricks and blocks"),
             QStringList{"category/environment/architecture/bricks-and-blocks"});
    QCOMPARE(taxonomy.aliasTokens.value("bricks and blocks"), QStringList({"bricks", "and", "blocks"}));
    QCOMPARE(taxonomy.aliasIndex.value("tree roots"),
             QStringList{"category/environment/nature/vegetation/roots"});
    // "hdri" is both an alias and the name of one node: listed once.
    QCOMPARE(taxonomy.aliasIndex.value("hdri"), QStringList{"category/hdri"});

    for (auto it = taxonomy.aliasIndex.cbegin(); it != taxonomy.aliasIndex.cend(); ++it) {
        QVERIFY(!it.key().isEmpty());
        QCOMPARE(taxonomy.aliasTokens.value(it.key()).join(' '), it.key());
        for (const QString &id : it.value())
            QVERIFY(taxonomy.indexById.contains(id));
    }
}

void tst_taxonomy::toleratesMalformedEntries()
{
    const Taxonomy taxonomy = loadFixture("tolerant.json");
    QVERIFY(taxonomy.loaded);
    QCOMPARE(ids(taxonomy),
             QStringList({"category/props", "category/props/chairs", "category/props/big--table",
                          "category/props/in/out", "category/props/dup", "category/props/dup",
                          QStringLiteral("category/ünïcode-thing"), "state/wet",
                          "material/paper-and-cardboard"}));

    const Taxonomy::Node props = taxonomy.node("category/props");
    QCOMPARE(props.name, QStringLiteral("Props"));
    QCOMPARE(props.aliases, QStringList({"prop", "", "props"}));
    QCOMPARE(props.children,
             QStringList({"category/props/chairs", "category/props/big--table",
                          "category/props/in/out", "category/props/dup", "category/props/dup"}));
    QVERIFY(taxonomy.node("category/props/chairs").aliases.isEmpty());
    QVERIFY(taxonomy.node("category/props/big--table").children.isEmpty());

    // The later of two equal ids owns the id; both stay in the node list.
    QCOMPARE(taxonomy.indexById.value("category/props/dup"), 5);
    QCOMPARE(taxonomy.node("category/props/dup").aliases, QStringList{"second"});
    QCOMPARE(taxonomy.aliasIndex.value("first"), QStringList{"category/props/dup"});
    QCOMPARE(taxonomy.aliasIndex.value("dup"), QStringList{"category/props/dup"});

    QCOMPARE(taxonomy.aliasIndex.value("in out"), QStringList{"category/props/in/out"});
    QCOMPARE(taxonomy.aliasIndex.value(QStringLiteral("über kategorie")),
             QStringList{QStringLiteral("category/ünïcode-thing")});
    QCOMPARE(taxonomy.node("material/paper-and-cardboard").name, QStringLiteral("Paper and Cardboard"));
    QVERIFY(taxonomy.node("state/wet").children.isEmpty());
    const QStringList skipped{"", "orphan", "orphan two", "nameless", "ignored", "soaked", "hidden", "chair"};
    for (const QString &alias : skipped)
        QVERIFY2(!taxonomy.aliasIndex.contains(alias), qPrintable(alias));
}

void tst_taxonomy::loadFailures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QJsonParseError noError;
    noError.error = QJsonParseError::NoError;
    QTest::newRow("truncated") << "truncated.json" << "Invalid taxonomy JSON: ";
    QTest::newRow("zero bytes") << "zero-bytes.json" << "Invalid taxonomy JSON: ";
    QTest::newRow("array root") << "array-root.json" << "Invalid taxonomy JSON: " + noError.errorString();
    QTest::newRow("missing facets") << "missing-facets.json" << "Taxonomy requires categories and facets";
    QTest::newRow("categories object") << "categories-object.json" << "Taxonomy requires categories and facets";
    QTest::newRow("facets array") << "facets-array.json" << "Taxonomy requires categories and facets";
    QTest::newRow("no nodes") << "empty.json" << "Taxonomy contains no nodes";
    QTest::newRow("blank names only") << "blank-names.json" << "Taxonomy contains no nodes";
}

void tst_taxonomy::loadFailures()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    QString message;
    const Taxonomy taxonomy = Taxonomy::load(fixture(file), &message);
    QVERIFY(!taxonomy.loaded);
    QVERIFY(taxonomy.signature.isEmpty());
    QVERIFY(taxonomy.nodes.isEmpty());
    QVERIFY(taxonomy.indexById.isEmpty());
    QVERIFY(taxonomy.aliasIndex.isEmpty());
    QVERIFY(taxonomy.aliasTokens.isEmpty());
    if (error.endsWith(": ")) {
        QVERIFY2(message.startsWith(error), qPrintable(message));
        QVERIFY(message.size() > error.size());
    } else {
        QCOMPARE(message, error);
    }
    // A null error pointer is allowed.
    QVERIFY(!Taxonomy::load(fixture(file)).loaded);
}

void tst_taxonomy::missingFileFails()
{
    const QString path = fixture("does-not-exist.json");
    QFile probe(path);
    QVERIFY(!probe.open(QIODevice::ReadOnly));
    QString message;
    const Taxonomy taxonomy = Taxonomy::load(path, &message);
    QVERIFY(!taxonomy.loaded);
    QCOMPARE(message, "Unable to open taxonomy: " + probe.errorString());

    QString directoryMessage;
    QVERIFY(!Taxonomy::load(QStringLiteral(KOLVEX_TEST_DATA), &directoryMessage).loaded);
    QVERIFY(!directoryMessage.isEmpty());
}

void tst_taxonomy::successLeavesErrorUntouched()
{
    QString message = QStringLiteral("unchanged");
    QVERIFY(Taxonomy::load(fixture("small.json"), &message).loaded);
    QCOMPARE(message, QStringLiteral("unchanged"));
}

void tst_taxonomy::signatureFollowsBytes()
{
    QFile original(fixture("small.json"));
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();

    const Taxonomy taxonomy = loadFixture("small.json");
    QCOMPARE(taxonomy.signature,
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile copy(dir.filePath("spaced.json"));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    QVERIFY(copy.write(bytes + " ") == bytes.size() + 1);
    copy.close();
    const Taxonomy spaced = Taxonomy::load(copy.fileName());
    QVERIFY(spaced.loaded);
    QVERIFY(spaced.signature != taxonomy.signature);
    QCOMPARE(ids(spaced), ids(taxonomy));
}

void tst_taxonomy::node()
{
    const Taxonomy taxonomy = loadFixture("small.json");
    QCOMPARE(taxonomy.node("category/hdri").name, QStringLiteral("HDRI"));
    QCOMPARE(taxonomy.node("Category/HDRI"), Taxonomy::Node());
    QCOMPARE(taxonomy.node("category/nothing"), Taxonomy::Node());
    QCOMPARE(taxonomy.node(QString()), Taxonomy::Node());
}

void tst_taxonomy::descendants_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("includeSelf");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("unregistered with self") << "small.json" << "category/none" << true << QStringList{};
    QTest::newRow("leaf with self") << "small.json" << "category/hdri/studio" << true
                                    << QStringList{"category/hdri/studio"};
    QTest::newRow("leaf without self") << "small.json" << "category/hdri/studio" << false << QStringList{};
    QTest::newRow("facet entry") << "small.json" << "material/stone" << true << QStringList{"material/stone"};
    QTest::newRow("subtree pre-order") << "small.json" << "category/environment" << false
        << QStringList{"category/environment/nature", "category/environment/nature/rocks",
                       "category/environment/nature/vegetation",
                       "category/environment/nature/vegetation/trees",
                       "category/environment/nature/vegetation/roots",
                       "category/environment/architecture", "category/environment/architecture/walls",
                       "category/environment/architecture/bricks-and-blocks"};
    QTest::newRow("repeated child id") << "tolerant.json" << "category/props" << true
        << QStringList{"category/props", "category/props/chairs", "category/props/big--table",
                       "category/props/in/out", "category/props/dup", "category/props/dup"};
}

void tst_taxonomy::descendants()
{
    QFETCH(QString, file);
    QFETCH(QString, id);
    QFETCH(bool, includeSelf);
    QFETCH(QStringList, expected);
    QCOMPARE(loadFixture(file).descendants(id, includeSelf), expected);
}

void tst_taxonomy::tagsForFilename_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("tags");
    QTest::newRow("longest alias first") << "TreeRoots_bark_01" << QStringList{"tree roots", "bark"};
    QTest::newRow("three tags") << "Rock_Wall_Moss_4K" << QStringList{"rock", "wall", "moss"};
    QTest::newRow("two-token alias") << "environment map studio" << QStringList{"environment map", "studio"};
    QTest::newRow("three-token name") << "BricksAndBlocks_wall" << QStringList{"bricks and blocks", "wall"};
    QTest::newRow("consumed tokens") << "tree_roots" << QStringList{"tree roots"};
    QTest::newRow("repeat reported once") << "moss_rock_moss" << QStringList{"moss", "rock"};
    QTest::newRow("extension is a token") << "rock.png" << QStringList{"rock"};
    QTest::newRow("nothing matches") << "chair_leg_02" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("punctuation") << "__--.." << QStringList{};
}

void tst_taxonomy::tagsForFilename()
{
    QFETCH(QString, name);
    QFETCH(QStringList, tags);
    QCOMPARE(loadFixture("small.json").tagsForFilename(name), tags);
}

void tst_taxonomy::classificationsForTags_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("tree roots and bark")
        << QStringList{"tree roots", "bark"}
        << QStringList{"category/environment", "category/environment/nature",
                       "category/environment/nature/vegetation",
                       "category/environment/nature/vegetation/roots", "material/bark"};
    QTest::newRow("rock wall moss")
        << QStringList{"rock", "wall", "moss"}
        << QStringList{"category/environment", "category/environment/nature",
                       "category/environment/nature/rocks", "category/environment/architecture",
                       "category/environment/architecture/walls", "state/mossy", "material/stone"};
    QTest::newRow("environment map studio")
        << QStringList{"environment map", "studio"}
        << QStringList{"category/hdri", "category/hdri/studio"};
    QTest::newRow("tag spellings")
        << QStringList{"Tree Roots", "tree_roots", "TreeRoots"}
        << QStringList{"category/environment", "category/environment/nature",
                       "category/environment/nature/vegetation",
                       "category/environment/nature/vegetation/roots"};
    QTest::newRow("node and its ancestor")
        << QStringList{"trees", "vegetation", "plant"}
        << QStringList{"category/environment", "category/environment/nature",
                       "category/environment/nature/vegetation",
                       "category/environment/nature/vegetation/trees"};
    QTest::newRow("unmatched, empty and punctuation")
        << QStringList{"chair", "", "!!", "gray"} << QStringList{"color/gray"};
    QTest::newRow("no tags") << QStringList{} << QStringList{};
}

void tst_taxonomy::classificationsForTags()
{
    QFETCH(QStringList, tags);
    QFETCH(QStringList, expected);
    QCOMPARE(loadFixture("small.json").classificationsForTags(tags), expected);
}

void tst_taxonomy::emptyTaxonomyAnswersNothing()
{
    const Taxonomy failed = Taxonomy::load(fixture("empty.json"));
    for (const Taxonomy &taxonomy : {Taxonomy(), failed}) {
        QCOMPARE(taxonomy.node("category/hdri"), Taxonomy::Node());
        QVERIFY(taxonomy.descendants("category/hdri", true).isEmpty());
        QVERIFY(taxonomy.tagsForFilename("rock_wall").isEmpty());
        QVERIFY(taxonomy.classificationsForTags({"rock"}).isEmpty());
    }
}

void tst_taxonomy::semanticTags()
{
    const Taxonomy taxonomy = loadFixture("small.json");
    QCOMPARE(AssetAnalyzer::semanticTags(QStringLiteral("TreeRoots_bark_01"), taxonomy),
             QStringList({"tree roots", "bark"}));
    // The file form looks at the complete base name, so the suffix is no tag.
    QCOMPARE(AssetAnalyzer::semanticTags(QFileInfo("/lib/Rock_Wall.stone"), taxonomy),
             QStringList({"rock", "wall"}));
    QCOMPARE(AssetAnalyzer::semanticTags(QStringLiteral("Rock_Wall.stone"), taxonomy),
             QStringList({"rock", "wall", "stone"}));
}

QTEST_MAIN(tst_taxonomy)
#include "tst_taxonomy.moc"
