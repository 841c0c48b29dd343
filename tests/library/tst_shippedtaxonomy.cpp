/*
 * Loads the taxonomy from the application's resources and holds it against values written out
 * here: node counts, tree order, alias lists and the classes given to sample file names. Two
 * tables, the first two category levels and the facet entries, are compared in order, and exact
 * totals are checked, so a change to the taxonomy needs the matching change here. Apart from the
 * load test, the checks share one copy loaded at first use. File names go through two steps, from
 * words to alias tags and from tags to node ids, and the last test compares the first step with a
 * slow, plain search.
 */
#include "library/AssetAnalyzer.h"
#include "library/Taxonomy.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <functional>

// Checks the taxonomy the application ships: its shape, its facets, the
// alias vocabulary and how real asset file names are classified by it.

namespace {

const QString kResource = QStringLiteral(":/config/taxonomy.json");

// Loaded on the first call and kept for the run. No error text is taken here; a failed load shows
// in loads(), which loads a copy of its own.
const Taxonomy &shipped()
{
    static const Taxonomy taxonomy = Taxonomy::load(kResource);
    return taxonomy;
}

QList<Taxonomy::Node> nodesOfKind(const QString &kind)
{
    QList<Taxonomy::Node> result;
    for (const Taxonomy::Node &node : shipped().nodes) {
        if (node.kind == kind)
            result.append(node);
    }
    return result;
}

QStringList childNames(const Taxonomy::Node &node)
{
    QStringList names;
    for (const QString &id : node.children)
        names.append(shipped().node(id).name);
    return names;
}

// The file-name tags as a walk over every alias finds them: at each word the
// longest alias whose words follow there, first found among equals.
QStringList tagsByWalkingEveryAlias(const Taxonomy &taxonomy, const QString &fileName)
{
    // For TreeRoots_bark_01 the words begin tree, roots, bark. At word 0 the alias "tree roots"
    // with two words beats "tree" with one, the position moves on by two, and "bark" matches
    // there, giving the tags "tree roots" and "bark".
    const QStringList tokens = Taxonomy::tokenize(fileName);
    QStringList result;
    qsizetype i = 0;
    while (i < tokens.size()) {
        qsizetype bestLength = 0;
        QString bestAlias;
        // Tries each alias at each position, with no index and no length limit, so the result can
        // act as a reference for tagsForFilename.
        for (auto it = taxonomy.aliasTokens.cbegin(); it != taxonomy.aliasTokens.cend(); ++it) {
            const qsizetype length = it.value().size();
            // Keeps the strictly longest match, and the second condition stops std::equal from
            // reading past the last word. Two aliases of one length that both match here consist
            // of the same words, so a tie cannot change the outcome.
            if (length <= bestLength || i + length > tokens.size())
                continue;
            if (std::equal(it.value().cbegin(), it.value().cend(), tokens.cbegin() + i)) {
                bestLength = length;
                bestAlias = it.key();
            }
        }
        if (bestLength == 0) {
            ++i;
            continue;
        }
        // A tag that occurs twice is listed once, at its first place, but its words are still
        // stepped over.
        if (!result.contains(bestAlias))
            result.append(bestAlias);
        i += bestLength;
    }
    return result;
}

// The most specific ids of a classification: those with no descendant in it.
QStringList mostSpecificIds(const QStringList &ids)
{
    QStringList result;
    // Given category/environment, category/environment/nature, category/environment/nature/rocks
    // and material/stone, the last two remain, in their original order.
    for (const QString &id : ids) {
        // With the slash the prefix matches whole path parts: category/props covers
        // category/props/decor but would not cover an id such as category/props-extra. It also
        // keeps an id from counting as its own descendant.
        const QString prefix = id + QLatin1Char('/');
        const auto isDescendant = [&](const QString &other) { return other.startsWith(prefix); };
        const bool hasDescendant = std::any_of(ids.cbegin(), ids.cend(), isDescendant);
        if (!hasDescendant)
            result.append(id);
    }
    return result;
}

struct TopLevel
{
    QString name;
    QStringList children;
};

// Fifteen top categories with 121 children in all, the counts treeShape expects for levels one and
// two. Order matters, since firstTwoLevels compares lists.
const QList<TopLevel> kTopLevels = {
    {"HDRI", {"Studio", "Indoor", "Outdoor", "Architectural", "Urban", "Nature"}},
    {"Environment", {"Nature", "Architecture", "Infrastructure"}},
    {"Props",
     {"Furniture", "Household", "Tools", "Industrial Equipment", "Electronics", "Containers",
       "Decor", "Musical Instruments", "Lighting"}},
    {"Decals and Surface Details",
     {"Graffiti Decals", "Poster Decals", "Labels and Signage Decals", "Sticker Decals",
       "Road Marking Decals", "Stain and Leak Decals", "Dirt and Grime Decals",
       "Crack and Damage Decals", "Blood Decals", "Surface Imperfections"}},
    {"Debris and Scatter",
     {"Rubble", "Junk and Scrap", "Trash and Litter", "Broken Pieces", "Fallen Leaves",
       "Natural Scatter", "Construction Debris"}},
    {"Artifacts and Historical Objects",
     {"Pottery and Ceramics", "Relics", "Coins", "Fossils", "Archaeological Finds",
       "Antique Objects"}},
    {"Vehicles",
     {"Ground Vehicles", "Construction Vehicles", "Agricultural Vehicles", "Military Vehicles",
       "Boats", "Ships", "Airplanes", "Helicopters", "Drones", "Trains", "Railcars", "Spacecraft",
       "Vehicle Parts"}},
    {"Weapons",
     {"Firearms", "Melee Weapons", "Bows", "Shields", "Ammunition", "Weapon Accessories",
       "Turrets"}},
    {"Characters", {"Humans", "Humanoids", "Creatures", "Robots", "Skeletons", "Character Parts"}},
    {"Clothing and Equipment",
     {"Shirts and Tops", "Pants and Trousers", "Coats and Jackets", "Footwear", "Headwear",
       "Helmets", "Armor", "Backpacks", "Belts", "Gloves", "Jewelry", "Tactical Gear",
       "Dresses and Skirts", "Masks", "Eyewear", "Scarves", "Watches"}},
    {"Food and Consumables",
     {"Fruit", "Vegetables", "Meat", "Bread", "Prepared Food", "Snacks", "Desserts", "Drinks"}},
    {"Construction",
     {"Scaffolding", "Ladders", "Pallets", "Construction Barriers", "Traffic Cones",
       "Bricks and Blocks", "Lumber and Planks", "Rebar", "Cement Bags", "Wheelbarrows"}},
    {"Agriculture",
     {"Hay Bales", "Silos", "Barns", "Greenhouses", "Animal Pens", "Feeders and Troughs",
       "Irrigation Equipment"}},
    {"Medical",
     {"Hospital Beds", "Wheelchairs", "Stretchers", "Medical Instruments", "Diagnostic Equipment",
       "First Aid Kits"}},
    {"Sports and Recreation",
     {"Sports Balls", "Goals and Nets", "Exercise Equipment", "Playground Equipment",
       "Camping Equipment", "Board Games"}},
};

struct FacetEntry
{
    QString facet;
    QString name;
    QStringList aliases;
};

// Matched to the taxonomy's facet nodes by position, so a new entry goes at the same place in
// both. The 14 biomes, 17 states, 24 materials and 11 colours make the 66 nodes, and their aliases
// add up to 99 texts.
const QList<FacetEntry> kFacetEntries = {
    {"Biome", "Forest", {"forest", "woodland"}},
    {"Biome", "Jungle", {"jungle"}},
    {"Biome", "Desert", {"desert"}},
    {"Biome", "Grassland", {"grassland", "savanna"}},
    {"Biome", "Swamp", {"swamp", "marsh"}},
    {"Biome", "Alpine", {"alpine"}},
    {"Biome", "Arctic", {"arctic", "polar"}},
    {"Biome", "Coastal", {"coastal", "coast", "shore"}},
    {"Biome", "Volcanic", {"volcanic", "volcano"}},
    {"Biome", "Wetland", {"wetland"}},
    {"Biome", "Urban", {"urban", "city"}},
    {"Biome", "Street", {"street"}},
    {"Biome", "Industrial", {"industrial"}},
    {"Biome", "Agricultural", {"agricultural", "farm"}},
    {"State", "Clean", {"clean"}},
    {"State", "Used", {"used"}},
    {"State", "Worn", {"worn"}},
    {"State", "Weathered", {"weathered"}},
    {"State", "Aged", {"aged"}},
    {"State", "Damaged", {"damaged", "damage"}},
    {"State", "Broken", {"broken", "shattered"}},
    {"State", "Ruined", {"ruined", "ruin"}},
    {"State", "Rusty", {"rusty", "rust"}},
    {"State", "Dirty", {"dirty"}},
    {"State", "Burned", {"burned", "burnt"}},
    {"State", "Wet", {"wet"}},
    {"State", "Dry", {"dry"}},
    {"State", "Mossy", {"mossy", "moss"}},
    {"State", "Overgrown", {"overgrown"}},
    {"State", "Cracked", {"cracked", "crack"}},
    {"State", "Chipped", {"chipped", "chip"}},
    {"Material", "Stone", {"stone", "rock"}},
    {"Material", "Wood", {"wood", "wooden"}},
    {"Material", "Metal", {"metal"}},
    {"Material", "Concrete", {"concrete"}},
    {"Material", "Brick", {"brick", "bricks"}},
    {"Material", "Glass", {"glass"}},
    {"Material", "Plastic", {"plastic"}},
    {"Material", "Fabric", {"fabric", "cloth"}},
    {"Material", "Leather", {"leather"}},
    {"Material", "Soil", {"soil", "dirt"}},
    {"Material", "Sand", {"sand"}},
    {"Material", "Snow", {"snow", "ice"}},
    {"Material", "Asphalt", {"asphalt", "tarmac"}},
    {"Material", "Ceramic", {"ceramic", "ceramics"}},
    {"Material", "Tile", {"tile", "tiles", "tiled"}},
    {"Material", "Rubber", {"rubber"}},
    {"Material", "Paper and Cardboard", {"paper", "cardboard", "cardstock"}},
    {"Material", "Plaster", {"plaster", "stucco"}},
    {"Material", "Marble", {"marble"}},
    {"Material", "Gravel", {"gravel"}},
    {"Material", "Bark", {"bark", "tree bark"}},
    {"Material", "Clay", {"clay"}},
    {"Material", "Steel", {"steel"}},
    {"Material", "Copper", {"copper"}},
    {"Color", "Black", {"black"}},
    {"Color", "White", {"white"}},
    {"Color", "Gray", {"gray", "grey"}},
    {"Color", "Red", {"red"}},
    {"Color", "Orange", {"orange"}},
    {"Color", "Yellow", {"yellow"}},
    {"Color", "Green", {"green"}},
    {"Color", "Blue", {"blue"}},
    {"Color", "Purple", {"purple", "violet"}},
    {"Color", "Brown", {"brown"}},
    {"Color", "Beige", {"beige"}},
};

} // namespace

// The slots share no changing state, so they can run in any order or alone.
class tst_shippedtaxonomy : public QObject
{
    Q_OBJECT

private slots:
    void loads();
    void treeShape();
    void firstTwoLevels();
    void facetsExactly();
    void aliasTotals();
    void sharedAliases();
    void aliasTexts();
    void entriesWithoutAliases();
    void aliasesAvoidAnalysisWords();
    void workedExamples_data();
    void workedExamples();
    void assetFileNames_data();
    void assetFileNames();
    void fileNameTagsMatchAWalkOverEveryAlias();
};

void tst_shippedtaxonomy::loads()
{
    // The preset text shows that a successful load leaves the error string alone; with an empty
    // start value, a load that clears the string would go unnoticed.
    QString error = QStringLiteral("untouched");
    const Taxonomy taxonomy = Taxonomy::load(kResource, &error);
    QVERIFY(taxonomy.loaded);
    QCOMPARE(error, QStringLiteral("untouched"));
    // The 474 nodes are the 408 categories and 66 facet nodes counted in the tests below. An id
    // used twice would take one place in the index and make its size fall short.
    QCOMPARE(taxonomy.nodes.size(), 474);
    QCOMPARE(taxonomy.indexById.size(), 474);
    const QRegularExpression sha1(QStringLiteral("^[0-9a-f]{40}$"));
    QVERIFY(sha1.match(taxonomy.signature).hasMatch());
}

void tst_shippedtaxonomy::treeShape()
{
    const QList<Taxonomy::Node> categories = nodesOfKind(QStringLiteral("Category"));
    QCOMPARE(categories.size(), 408);
    QList<int> perLevel(4, 0);
    for (const Taxonomy::Node &node : categories) {
        // The range check has to come before the index into perLevel, which has four places; a
        // failed QVERIFY2 returns from the test.
        QVERIFY2(node.path.size() >= 1 && node.path.size() <= 4, qPrintable(node.id));
        ++perLevel[node.path.size() - 1];
    }
    // Levels one to four add up to 15 + 121 + 188 + 84 = 408.
    QCOMPARE(perLevel, QList<int>({15, 121, 188, 84}));

    // Categories come first, then Biome, State, Material and Color, each
    // category before its children.
    const QStringList kinds{QStringLiteral("Category"), QStringLiteral("Biome"),
                            QStringLiteral("State"), QStringLiteral("Material"),
                            QStringLiteral("Color")};
    int lastKind = 0;
    QSet<QString> seen;
    for (const Taxonomy::Node &node : shipped().nodes) {
        // A kind outside the list gives -1, which is below lastKind from the first node on and so
        // fails too.
        const int kind = kinds.indexOf(node.kind);
        QVERIFY2(kind >= lastKind, qPrintable(node.id));
        lastKind = kind;
        // Rebuilds the parent's id from the names: the path Debris and Scatter, Fallen Leaves
        // gives category/debris-and-scatter. Facet nodes have paths of one part and skip this, so
        // the fixed category prefix is enough.
        if (node.path.size() > 1) {
            const QString parent = QStringLiteral("category/")
                                   + node.path.mid(0, node.path.size() - 1).join(QLatin1Char('/'))
                                         .toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
            // `seen` holds the nodes passed so far, so this fails for a child listed ahead of its
            // parent. The check after it looks at the link from the parent's side.
            QVERIFY2(seen.contains(parent), qPrintable(node.id));
            QVERIFY(shipped().node(parent).children.contains(node.id));
        }
        seen.insert(node.id);
    }
    QCOMPARE(seen.size(), 474);
}

void tst_shippedtaxonomy::firstTwoLevels()
{
    QStringList topNames;
    for (const Taxonomy::Node &node : shipped().nodes) {
        if (node.kind == QLatin1String("Category") && node.path.size() == 1)
            topNames.append(node.name);
    }
    QStringList expectedTop;
    for (const TopLevel &top : kTopLevels)
        expectedTop.append(top.name);
    QCOMPARE(topNames, expectedTop);

    for (const TopLevel &top : kTopLevels) {
        // Ids follow from the names, lower-cased and with spaces as hyphens: Food and Consumables
        // becomes category/food-and-consumables.
        const QString id = QStringLiteral("category/")
                           + top.name.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        QCOMPARE(childNames(shipped().node(id)), top.children);
    }
}

void tst_shippedtaxonomy::facetsExactly()
{
    QList<Taxonomy::Node> facetNodes;
    for (const Taxonomy::Node &node : shipped().nodes) {
        if (node.kind != QLatin1String("Category"))
            facetNodes.append(node);
    }
    // Equal sizes must be settled before the loop, which uses one index for both lists. The
    // literal 66 also catches an entry dropped from the table and the taxonomy at once.
    QCOMPARE(facetNodes.size(), kFacetEntries.size());
    QCOMPARE(facetNodes.size(), 66);
    int aliasTexts = 0;
    for (qsizetype i = 0; i < facetNodes.size(); ++i) {
        const Taxonomy::Node &node = facetNodes.at(i);
        const FacetEntry &expected = kFacetEntries.at(i);
        QCOMPARE(node.kind, expected.facet);
        QCOMPARE(node.name, expected.name);
        QCOMPARE(node.aliases, expected.aliases);
        // Facets are flat: the path is the name alone and there are no children.
        QCOMPARE(node.path, QStringList{expected.name});
        QVERIFY(node.children.isEmpty());
        aliasTexts += node.aliases.size();
    }
    QCOMPARE(aliasTexts, 99);
    QCOMPARE(shipped().node(QStringLiteral("material/paper-and-cardboard")).name,
             QStringLiteral("Paper and Cardboard"));
}

void tst_shippedtaxonomy::aliasTotals()
{
    int categoryAliasTexts = 0;
    for (const Taxonomy::Node &node : nodesOfKind(QStringLiteral("Category")))
        categoryAliasTexts += node.aliases.size();
    QCOMPARE(categoryAliasTexts, 1697);

    // The 1697 category texts and 99 facet texts make 1796. The index has more keys because names
    // can be looked up too, though a text shared by two nodes takes one key.
    QCOMPARE(shipped().aliasIndex.size(), 1842);
    QCOMPARE(shipped().aliasTokens.size(), 1842);
    for (auto it = shipped().aliasTokens.cbegin(); it != shipped().aliasTokens.cend(); ++it) {
        QVERIFY2(it.value().size() >= 1 && it.value().size() <= 4, qPrintable(it.key()));
        // Joined by single spaces, the words must give the key back, so no two keys stand for the
        // same words.
        QCOMPARE(it.value().join(QLatin1Char(' ')), it.key());
        QVERIFY2(shipped().aliasIndex.contains(it.key()), qPrintable(it.key()));
    }
    // Every name is one of the aliases.
    for (const Taxonomy::Node &node : shipped().nodes)
        QVERIFY(shipped().aliasIndex.value(Taxonomy::normalizedAlias(node.name)).contains(node.id));
}

void tst_shippedtaxonomy::sharedAliases()
{
    // Collects the aliases that lead to more than one node. The expected list is exact, so a new
    // overlap fails until it is entered. That matters because such a word in a file name
    // classifies it under each of its nodes.
    QMap<QString, QStringList> shared;
    for (auto it = shipped().aliasIndex.cbegin(); it != shipped().aliasIndex.cend(); ++it) {
        if (it.value().size() > 1)
            shared.insert(it.key(), it.value());
    }
    const QString hdriArchitectural = QStringLiteral("category/hdri/architectural");
    const QString architecture = QStringLiteral("category/environment/architecture");
    const QString hdriUrban = QStringLiteral("category/hdri/urban");
    const QString wallBricks =
        QStringLiteral("category/environment/architecture/bricks-and-blocks");
    // The ids under an alias are in taxonomy order, categories ahead of facets. Two categories
    // have ids ending in bricks-and-blocks, so that text is shared as a whole, besides the single
    // words brick and bricks.
    const QMap<QString, QStringList> expected{
        {QStringLiteral("architectural"), {hdriArchitectural, architecture}},
        {QStringLiteral("architecture"), {hdriArchitectural, architecture}},
        {QStringLiteral("urban"), {hdriUrban, QStringLiteral("biome/urban")}},
        {QStringLiteral("city"), {hdriUrban, QStringLiteral("biome/urban")}},
        {QStringLiteral("nature"),
         {QStringLiteral("category/hdri/nature"), QStringLiteral("category/environment/nature")}},
        {QStringLiteral("rock"),
         {QStringLiteral("category/environment/nature/rocks"), QStringLiteral("material/stone")}},
        {QStringLiteral("brick"), {wallBricks, QStringLiteral("material/brick")}},
        {QStringLiteral("bricks"), {wallBricks, QStringLiteral("material/brick")}},
        {QStringLiteral("bricks and blocks"),
         {wallBricks, QStringLiteral("category/construction/bricks-and-blocks")}},
        {QStringLiteral("street"),
         {QStringLiteral("category/environment/infrastructure/roads"),
          QStringLiteral("biome/street")}},
    };
    QCOMPARE(shared, expected);
}

void tst_shippedtaxonomy::aliasTexts()
{
    // Allows lower-case words joined by single spaces or hyphens; digits, underscores, doubled
    // separators and separators at either end are refused.
    static const QRegularExpression allowed(QStringLiteral("^[a-z]+(?:[ -][a-z]+)*$"));
    for (const Taxonomy::Node &node : shipped().nodes) {
        QSet<QString> normalized;
        for (const QString &alias : node.aliases) {
            const QString where = node.id + QStringLiteral(": ") + alias;
            QVERIFY2(allowed.match(alias).hasMatch(), qPrintable(where));
            // A repeated alias, also one spelled with a hyphen, would only pad the list.
            QVERIFY2(!normalized.contains(Taxonomy::normalizedAlias(alias)), qPrintable(where));
            normalized.insert(Taxonomy::normalizedAlias(alias));
        }
    }
}

void tst_shippedtaxonomy::entriesWithoutAliases()
{
    // Walks the raw JSON rather than the loaded nodes, so that a missing aliases key can be told
    // from an empty list.
    QFile file(kResource);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(root.value(QStringLiteral("version")).toInt(), 1);

    QStringList withoutAliases;
    // The lambda has to call itself, which it does through this named std::function, captured by
    // reference. The path grows on the way down, as in "Environment > Nature".
    std::function<void(const QJsonArray &, const QString &)> walk =
        [&](const QJsonArray &entries, const QString &parent) {
            for (const QJsonValue &value : entries) {
                const QJsonObject entry = value.toObject();
                const QString path = parent.isEmpty()
                                         ? entry.value(QStringLiteral("name")).toString()
                                         : parent + QStringLiteral(" > ")
                                               + entry.value(QStringLiteral("name")).toString();
                if (!entry.contains(QStringLiteral("aliases")))
                    withoutAliases.append(path);
                // Without children the value converts to an empty array, which ends the descent.
                walk(entry.value(QStringLiteral("children")).toArray(), path);
            }
        };
    walk(root.value(QStringLiteral("categories")).toArray(), QString());
    QCOMPARE(withoutAliases, QStringList({"Environment", "Environment > Nature",
                                          "Environment > Infrastructure", "Props"}));

    // Every other category lists aliases; these four are still found by their names.
    for (const Taxonomy::Node &node : nodesOfKind(QStringLiteral("Category"))) {
        const QString path = node.path.join(QStringLiteral(" > "));
        // Checks both directions: a path collected above must have no aliases after loading, and
        // any other must have some. An empty aliases list in the JSON, which the walk does not
        // report, therefore fails here.
        QCOMPARE(node.aliases.isEmpty(), withoutAliases.contains(path));
    }
    QCOMPARE(shipped().aliasIndex.value(QStringLiteral("environment")),
             QStringList{QStringLiteral("category/environment")});
    QCOMPARE(shipped().aliasIndex.value(QStringLiteral("props")),
             QStringList{QStringLiteral("category/props")});
}

void tst_shippedtaxonomy::aliasesAvoidAnalysisWords()
{
    // Words that name texture channels, packed maps, previews, file types or
    // resolutions in file names must not turn into categories, nor must a few
    // common words that mean something else in file names.
    const Settings settings = AssetAnalyzer::defaultSettings();
    // Held in normalized form, the form in which the aliases are compared below.
    QSet<QString> reserved{QStringLiteral("base"),  QStringLiteral("color"),
                           QStringLiteral("normal"), QStringLiteral("final"),
                           QStringLiteral("new"),    QStringLiteral("old"),
                           QStringLiteral("map"),    QStringLiteral("texture"),
                           QStringLiteral("mesh"),   QStringLiteral("model"),
                           QStringLiteral("lod"),    QStringLiteral("high"),
                           QStringLiteral("low"),    QStringLiteral("plane")};
    for (const QStringList &aliases : settings.channelAliases)
        for (const QString &alias : aliases)
            reserved.insert(Taxonomy::normalizedAlias(alias));
    for (const PackedMapRule &rule : settings.packedMaps)
        for (const QString &alias : rule.aliases)
            reserved.insert(Taxonomy::normalizedAlias(alias));
    for (const QStringList &words : {settings.previewNames, settings.meshExtensions,
                                     settings.imageExtensions, settings.archiveExtensions})
        for (const QString &word : words)
            reserved.insert(Taxonomy::normalizedAlias(word));
    for (const QString &resolution : QStringList{"1k", "2k", "4k", "8k", "16k"})
        reserved.insert(resolution);

    // Whole aliases are compared, not their words, so "environment map" passes although "map" is
    // reserved. Names are included because the index holds them too, and facet nodes are left out
    // of this check.
    for (const Taxonomy::Node &node : nodesOfKind(QStringLiteral("Category"))) {
        for (const QString &alias : node.aliases + QStringList{node.name}) {
            const QString normalized = Taxonomy::normalizedAlias(alias);
            QVERIFY2(!reserved.contains(normalized),
                     qPrintable(node.id + QStringLiteral(": ") + alias));
        }
    }
    // The same rule seen from the other end: a name made of such words alone gets no tag.
    const QString channelWords = QStringLiteral("base_color_normal_roughness_final_new_4k");
    QVERIFY(shipped().tagsForFilename(channelWords).isEmpty());
}

void tst_shippedtaxonomy::workedExamples_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QStringList>("classifications");
    // "tree roots" uses up the word tree, so the file goes under roots and not under trees.
    // Ancestors are part of the result, each ahead of its descendants.
    QTest::newRow("tree roots beat tree")
        << QStringLiteral("TreeRoots_bark_01") << QStringList{"tree roots", "bark"}
        << QStringList{"category/environment", "category/environment/nature",
                       "category/environment/nature/vegetation",
                       "category/environment/nature/vegetation/roots", "material/bark"};
    // One word can reach two nodes: rock gives the rocks category and the stone material. Ids come
    // in taxonomy order, not tag order, so state/mossy stands before material/stone although rock
    // comes first in the name.
    QTest::newRow("rock names a category and a material")
        << QStringLiteral("Rock_Wall_Moss_4K") << QStringList{"rock", "wall", "moss"}
        << QStringList{"category/environment", "category/environment/nature",
                       "category/environment/nature/rocks", "category/environment/architecture",
                       "category/environment/architecture/walls", "state/mossy", "material/stone"};
    // The longer alias wins over "environment", so the result lies under hdri and the Environment
    // category does not appear.
    QTest::newRow("environment map")
        << QStringLiteral("environment map studio") << QStringList{"environment map", "studio"}
        << QStringList{"category/hdri", "category/hdri/studio"};
}

void tst_shippedtaxonomy::workedExamples()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, tags);
    QFETCH(QStringList, classifications);
    QCOMPARE(shipped().tagsForFilename(fileName), tags);
    // Fed with the expected tags, which the line above has shown equal to the real ones, so each
    // step is checked against a written value.
    QCOMPARE(shipped().classificationsForTags(tags), classifications);
}

void tst_shippedtaxonomy::assetFileNames_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QStringList>("mostSpecific");
    const auto addRow = [](const char *fileName, const QStringList &tags,
                           const QStringList &ids) {
        QTest::newRow(fileName) << QString::fromLatin1(fileName) << tags << ids;
    };
    // Texture sets, scanned surfaces and HDRIs as the big free asset sites
    // name them, and meshes in snake, camel and title case.
    addRow("old_oak_tree_bark_4k", {"oak tree", "bark"},
           {"category/environment/nature/vegetation/trees", "material/bark"});
    addRow("rusty_metal_barrel_01", {"rusty", "metal", "barrel"},
           {"category/props/containers/barrels-and-drums", "state/rusty", "material/metal"});
    // The plural gives just the category; "rock" is the spelling that also means the stone
    // material. diff, 4k and png add no tag.
    addRow("aerial_rocks_02_diff_4k.png", {"rocks"},
           {"category/environment/nature/rocks"});
    addRow("red_brick_03_nor_gl_4k", {"red", "brick"},
           {"category/environment/architecture/bricks-and-blocks", "material/brick", "color/red"});
    addRow("wooden_garage_door_diff_2k", {"wooden", "garage door"},
           {"category/environment/architecture/doors", "material/wood"});
    addRow("painted_plaster_wall_rough_2k", {"plaster", "wall"},
           {"category/environment/architecture/walls", "material/plaster"});
    addRow("forest_leaves_02_arm_1k", {"forest", "leaves"},
           {"category/debris-and-scatter/fallen-leaves", "biome/forest"});
    addRow("coast_sand_rocks_02_disp_4k", {"coast", "sand", "rocks"},
           {"category/environment/nature/rocks", "biome/coastal", "material/sand"});
    addRow("Damaged_Concrete_Wall_2K_Normal", {"damaged", "concrete", "wall"},
           {"category/environment/architecture/walls", "state/damaged", "material/concrete"});
    // Tags follow the order of the name, ids the order of the taxonomy. The unknown word between
    // Cliff and 4K gives nothing.
    addRow("Mossy_Rock_Cliff_ulmsbhbcw_4K_Albedo", {"mossy", "rock", "cliff"},
           {"category/environment/nature/rocks",
            "category/environment/nature/terrain/rock-formations", "state/mossy",
            "material/stone"});
    addRow("Sand_Dunes_Desert_qkrm2_8K", {"sand dunes", "desert"},
           {"category/environment/nature/terrain/dunes", "biome/desert"});
    addRow("Wet_Stone_Floor_Tiles", {"wet", "stone", "floor", "tiles"},
           {"category/environment/architecture/floors", "state/wet", "material/stone",
            "material/tile"});
    // The change of case splits Paving from Stones. Stones yields no tag, so no stone material
    // appears.
    addRow("PavingStones130_2K-JPG_Color", {"paving"},
           {"category/environment/infrastructure/sidewalks"});
    addRow("MetalPlates006_4K_Roughness", {"metal"},
           {"material/metal"});
    addRow("kloppenheim_06_puresky_4k.hdr", {"puresky"},
           {"category/hdri/outdoor"});
    addRow("qwantani_dusk_2_4k", {"dusk"},
           {"category/hdri/outdoor"});
    addRow("industrial_sunset_puresky_4k", {"industrial", "sunset", "puresky"},
           {"category/hdri/outdoor", "biome/industrial"});
    addRow("brown_photostudio_02_4k.exr", {"brown", "photostudio"},
           {"category/hdri/studio", "color/brown"});
    addRow("CoffeeTable_01_4k.gltf", {"coffee table"},
           {"category/props/furniture/tables"});
    // Words are matched whole: rockingchair is an alias of its own, and the rock at its start
    // brings in neither rocks nor stone.
    addRow("Rockingchair_01", {"rockingchair"},
           {"category/props/furniture/chairs"});
    addRow("potted_plant_04_4k", {"potted plant"},
           {"category/props/decor/potted-plants"});
    addRow("street_lamp_01", {"street lamp"},
           {"category/environment/infrastructure/street-lights"});
    addRow("industrial_wall_lamp_4k", {"industrial", "wall lamp"},
           {"category/props/lighting/wall-lights-and-sconces", "biome/industrial"});
    addRow("Ceiling_Fan_Wood", {"ceiling fan", "wood"},
           {"category/props/household/fans", "material/wood"});
    // "tree trunk" takes the word tree with it, so this lands under logs and stumps and not under
    // trees; dead gives no tag.
    addRow("dead_tree_trunk_4k", {"tree trunk"},
           {"category/environment/nature/vegetation/logs-and-stumps"});
    addRow("Snow_Covered_Pine_Tree", {"snow", "pine tree"},
           {"category/environment/nature/vegetation/trees", "material/snow"});
    addRow("metal_trash_can_4k", {"metal", "trash can"},
           {"category/environment/infrastructure/street-furniture/street-bins", "material/metal"});
    // Two categories remain because neither is an ancestor of the other. Props stands before
    // artifacts in the taxonomy, though antique leads the name.
    addRow("antique_ceramic_vase_01", {"antique", "ceramic", "vase"},
           {"category/props/decor/vases",
            "category/artifacts-and-historical-objects/antique-objects", "material/ceramic"});
    addRow("marble_bust_01", {"marble", "bust"},
           {"category/props/decor/statues", "material/marble"});
    addRow("vintage_video_camera_4k", {"video camera"},
           {"category/props/electronics/cameras"});
    addRow("Concrete_Barrier_Jersey", {"concrete", "barrier"},
           {"category/environment/infrastructure/street-barriers", "material/concrete"});
    addRow("Shipping_Container_Red", {"shipping container", "red"},
           {"category/props/containers/shipping-containers", "color/red"});
    addRow("Manhole_Cover_Rusty_01", {"manhole cover", "rusty"},
           {"category/environment/infrastructure/utilities/manholes", "state/rusty"});
    addRow("Leather_Sofa_Brown", {"leather", "sofa", "brown"},
           {"category/props/furniture/sofas", "material/leather", "color/brown"});
    addRow("traffic_cone_01_4k.fbx", {"traffic cone"},
           {"category/construction/traffic-cones"});
    addRow("Glass_Window_Broken", {"glass", "window", "broken"},
           {"category/environment/architecture/windows", "state/broken", "material/glass"});
    addRow("Medieval_Sword_01", {"sword"},
           {"category/weapons/melee-weapons/swords"});
    addRow("GasCanister_01", {"gas canister"},
           {"category/props/industrial-equipment/gas-cylinders"});
    // "decal" adds nothing to the most specific ids: whatever it names is an ancestor of
    // blood-decals or that node itself.
    addRow("Blood_Splatter_Decal", {"blood splatter", "decal"},
           {"category/decals-and-surface-details/blood-decals"});
    addRow("Hay_Bale_Round", {"hay bale"},
           {"category/agriculture/hay-bales"});
}

void tst_shippedtaxonomy::assetFileNames()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, tags);
    QFETCH(QStringList, mostSpecific);
    QCOMPARE(shipped().tagsForFilename(fileName), tags);
    const QStringList classifications = shipped().classificationsForTags(tags);
    // The rows list just the deepest ids; ancestors are removed here and need not be repeated in
    // each row.
    QCOMPARE(mostSpecificIds(classifications), mostSpecific);
    // Each classification is one of the expected nodes or one of their ancestors.
    for (const QString &id : classifications) {
        QVERIFY2(std::any_of(mostSpecific.cbegin(), mostSpecific.cend(),
                             [&](const QString &leaf) {
                                 return leaf == id || leaf.startsWith(id + QLatin1Char('/'));
                             }),
                 qPrintable(id));
    }
}

// The body of the last slot follows below; it runs all the same, as the class declares it.
QTEST_GUILESS_MAIN(tst_shippedtaxonomy)
#include "tst_shippedtaxonomy.moc"

// The lookup of the words that follow each word gives the tags a walk over
// every alias gives: over every alias text alone, every pair of aliases
// (overlapping words, a longer alias beginning inside a shorter one), with
// analysis words around them, and odd separators and letter case.
void tst_shippedtaxonomy::fileNameTagsMatchAWalkOverEveryAlias()
{
    const Taxonomy &taxonomy = shipped();
    // "bricks and blocks" already has three words, and a smaller limit would keep the lookup from
    // finding such aliases.
    QVERIFY(taxonomy.maxAliasTokens >= 3);
    QStringList aliases = taxonomy.aliasTokens.keys();
    // Sorting fixes which aliases are paired below, whatever order keys() gives, so a failure can
    // be repeated.
    std::sort(aliases.begin(), aliases.end());
    QStringList names;
    for (qsizetype i = 0; i < aliases.size(); ++i) {
        const QString alias = aliases.at(i);
        // Picks one partner per alias for each role. Neither 7 nor 13 shares a factor with the
        // 1842 aliases (2 * 3 * 307), so each alias serves once as next and once as last; i = 300
        // gives the indexes 261 and 221.
        const QString next = aliases.at((i * 7 + 3) % aliases.size());
        const QString last = aliases.at((i * 13 + 5) % aliases.size());
        // Five names per alias, 9210 in all: alone, with underscores, followed by another alias,
        // in capitals among analysis words, and with Old and LOD1 written right against the
        // aliases, which can change where words begin and end.
        names << alias << QString(alias).replace(QLatin1Char(' '), QLatin1Char('_'))
              << alias + QLatin1Char(' ') + next
              << QStringLiteral("%1-%2_%3_BaseColor_4K").arg(next, alias, last).toUpper()
              << QStringLiteral("Old%1 %2LOD1").arg(alias, last);
    }
    // Names without any word have to give an empty list, and a repeated alias must be tagged once.
    names << QString() << QStringLiteral("____") << QStringLiteral("T_Rock_Wall_Moss_01_4K")
          << QStringLiteral("tree roots tree roots bark");
    int tagged = 0;
    for (const QString &name : std::as_const(names)) {
        const QStringList tags = taxonomy.tagsForFilename(name);
        QCOMPARE(tags, tagsByWalkingEveryAlias(taxonomy, name));
        tagged += tags.isEmpty() ? 0 : 1;
    }
    // Two empty lists compare equal, so this makes sure that enough names were tagged for the
    // comparison to mean something.
    QVERIFY(tagged > aliases.size());
}
