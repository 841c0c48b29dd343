/*
 * Drives AssetListModel through its public calls and checks which rows it shows, in which order,
 * and which signals it sends on the way. Many tests load the six-asset sample library into a
 * fixture, change something, and compare the visible ids or the counted signals. Others compare
 * the changed model with a reference model loaded afresh from the same data, so that the expected
 * rows are computed instead of written out. The sample's ids, list positions and name order are
 * shared by many expectations, so a change to one sample asset can upset tests far from it.
 */
#include "search/AssetListModel.h"
#include "search/UnifiedSearchModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Test data columns hold their values by meta-type; this lets AssetTechnicalClass be one, as in
// browseScope_data.
Q_DECLARE_METATYPE(AssetTechnicalClass)

namespace {

using Ids = QList<qint64>;

// Identity and folder are set and the rest keeps its defaults, so this is an asset of no
// particular kind: typeNames expects the plain name Asset for it. The key follows the name given
// here and stays as it is when a test renames the asset later.
AssetSummary makeAsset(qint64 id, const QString &name)
{
    AssetSummary asset;
    asset.id = id;
    asset.name = name;
    asset.key = QStringLiteral("/lib|") + name.toLower();
    asset.folder = QStringLiteral("/lib");
    return asset;
}

// The flag and the count are separate fields, so both are set. The flag also decides about
// thumbnails: an asset from plain makeAsset has a generated URL stored as a failure.
AssetSummary makeMesh(qint64 id, const QString &name)
{
    AssetSummary asset = makeAsset(id, name);
    asset.hasMesh = true;
    asset.meshes = 1;
    return asset;
}

// A small library covering every kind: its empty-query order is
// Archive, brick wall, Dark Oaky Chair, Oak, Oak Planks, sunset field.
QList<AssetSummary> sampleLibrary()
{
    // The list position is the id minus one, and tests rely on it: assets[1] is Oak with id 2, and
    // removeAt(5) drops the archive with id 6. Append new sample assets rather than inserting
    // them.
    AssetSummary planks = makeAsset(1, QStringLiteral("Oak Planks"));
    planks.textures = 3;
    // It is the 8k that lets this asset pass res:4k; 2k alone would be too low.
    planks.resolutions = {QStringLiteral("2k"), QStringLiteral("8k")};
    planks.fileNames = {QStringLiteral("Oak_Planks_BaseColor_2K.png"),
                        QStringLiteral("Oak_Planks_Normal_8K.png")};

    AssetSummary oak = makeMesh(2, QStringLiteral("Oak"));
    oak.fileNames = {QStringLiteral("Oak.fbx")};
    oak.hasLod = true;

    AssetSummary chair = makeMesh(3, QStringLiteral("Dark Oaky Chair"));
    // Both a mesh and a material, so the chair is listed under either class and under type:mesh as
    // well as type:material.
    chair.hasMaterial = true;
    chair.hasPacked = true;
    chair.resolutions = {QStringLiteral("4k")};
    chair.fileNames = {QStringLiteral("dark_oaky_chair.fbx"), QStringLiteral("dark_oaky_chair.mtl")};

    AssetSummary sky = makeAsset(4, QStringLiteral("sunset field"));
    // The texture beside the HDRI flag gives type:material something to refuse: a texture count
    // alone would make this a material, as it does for the brick wall.
    sky.hasHdri = true;
    sky.textures = 1;
    sky.resolutions = {QStringLiteral("4k")};
    sky.fileNames = {QStringLiteral("sunset_field_4k.hdr"), QStringLiteral("sunset_field_preview.jpg")};

    AssetSummary brick = makeAsset(5, QStringLiteral("brick wall"));
    brick.textures = 2;
    brick.fileNames = {QStringLiteral("brick_wall_diff.png")};

    AssetSummary archive = makeAsset(6, QStringLiteral("Archive"));
    // No mesh, material, texture or HDRI, so none of the three classes admits it and it shows up
    // under Any alone.
    archive.archives = 1;
    archive.fileNames = {QStringLiteral("pack.zip")};

    return {planks, oak, chair, sky, brick, archive};
}

QHash<qint64, QStringList> sampleTags()
{
    // Weathered occurs nowhere else in the sample, so a hit on it proves that the tag was read.
    // The word brick would prove nothing, since the name contains it too.
    return {{5, {QStringLiteral("Weathered"), QStringLiteral("red brick")}}};
}

// Reads the ids back through rowCount, index and data, as a view does. A comparison with the
// result therefore checks the row order as well as which assets pass.
Ids visibleIds(const AssetListModel &model)
{
    Ids ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.data(model.index(row, 0), AssetListModel::AssetIdRole).value<qint64>());
    return ids;
}

// One text made of `tokens`, held for as long as the expression that uses it.
struct OwnedText
{
    AssetSearchEntry entry;
    // Converts while the argument is passed to termMatchScore. The OwnedText temporary lives until
    // the end of the full expression, which covers the call; a view kept in a variable would
    // outlast the entry it was taken from.
    operator TokenizedTextView() const { return entry.name(); }
};

// The tokens go in as the entry's name tokens and its other parts stay empty, so a score can come
// from these tokens alone.
OwnedText text(const QStringList &tokens)
{
    return {AssetSearchEntry(QString(), tokens, {}, {})};
}

struct Fixture
{
    // Must stay before the tester, which takes its address: members are built in this order and
    // destroyed in reverse, so the tester goes before the model it watches.
    AssetListModel model;
    // Checks the model's consistency whenever it announces a change, and reports a violation as a
    // failure of the running test. Tests with a Fixture get this on top of their own comparisons.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
};

// Returned by pointer because the QObject members can be neither copied nor moved. The load is
// over before the caller attaches a spy, so its signals are not counted. No memberships are
// loaded; tests about categories bring their own.
std::unique_ptr<Fixture> loadedFixture()
{
    auto fixture = std::make_unique<Fixture>();
    fixture->model.applySnapshot(sampleLibrary(), sampleTags(), {});
    return fixture;
}

// Every signal a view could see, counted.
struct SignalLog
{
    // Counting starts at construction, so create the log after the setup whose signals do not
    // matter.
    explicit SignalLog(QAbstractItemModel *model)
        : reset(model, &QAbstractItemModel::modelReset),
          layout(model, &QAbstractItemModel::layoutChanged),
          inserted(model, &QAbstractItemModel::rowsInserted),
          removed(model, &QAbstractItemModel::rowsRemoved),
          changed(model, &QAbstractItemModel::dataChanged)
    {
    }
    // Compared with the count of a single spy, this shows that the other four stayed silent: a
    // total of 1 beside one reset leaves no room for a layout or data change. Clearing a spy
    // lowers the total as well.
    int total() const
    {
        return int(reset.count() + layout.count() + inserted.count() + removed.count() + changed.count());
    }
    QSignalSpy reset;
    QSignalSpy layout;
    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy changed;
};

} // namespace

// Qt Test runs these private slots in the order of declaration. A slot ending in _data is no test
// of its own: it fills a table, and its namesake runs once per row of it. A new test must be
// declared here, because moc finds the slots through the class.
class TestAssetListModel : public QObject
{
    Q_OBJECT

private slots:
    // Text rules
    void termMatchScore_data();
    void termMatchScore();
    void resolutionLabelValue_data();
    void resolutionLabelValue();
    void normalizeTaxonomyPath_data();
    void normalizeTaxonomyPath();
    void normalizeTags();
    void normalizeMemberships();
    void technicalClassFromText();
    void typeNames_data();
    void typeNames();

    // Filtering and ranking
    void filtering_data();
    void filtering();
    void browseScope_data();
    void browseScope();
    void favoritesOnly();
    void nameOrderIsByCodeUnits();
    void collectionNodes();
    void collectionNodesForHdriRoot();

    // Data and roles
    void rolesAndData();
    void assetLookups();

    // Notifications
    void setAssetsResetsAndForgetsThumbnails();
    void applySnapshotWithSameRowsIsLayoutChangeOnly();
    void applySnapshotAnnouncesLeavingAndArrivingRows();
    void applySnapshotKeepsPersistentIndexes();
    void applySnapshotRebuildsChangedEntries();
    void preparedSnapshotFollowsTheGridAsItIsNow_data();
    void preparedSnapshotFollowsTheGridAsItIsNow();
    void preparedSnapshotReusesEntriesOfUnchangedRows_data();
    void preparedSnapshotReusesEntriesOfUnchangedRows();
    void applyAssetMetadataWithoutScopeNotifiesOneRow();
    void applyAssetMetadataWithScopeMovesRows();
    void tagsAndMembershipsReset();
    void settersResetOnlyOnChange();
    void thumbnailNotifications();
    void thumbnailStatesFollowIdsAfterReorder();
    void setFavoriteNotifications();
    void removeAsset();
    void singleAssetEditsMatchAFullReload_data();
    void singleAssetEditsMatchAFullReload();
};

// ---------------------------------------------------------------------------
// Text rules

void TestAssetListModel::termMatchScore_data()
{
    // A lower score is a better match: 0 for the tokens joined without a gap, 1 for an equal
    // token, 2 for a prefix of a token, 3 for a hit inside the joined text, 5 and 6 for one and
    // two typing errors.
    QTest::addColumn<QString>("term");
    QTest::addColumn<QStringList>("tokens");
    QTest::addColumn<int>("expected");

    const QStringList oakPlanks{QStringLiteral("oak"), QStringLiteral("planks")};
    const int none = AssetListModel::NoMatch;
    QTest::newRow("whole compact text") << "oakplanks" << oakPlanks << 0;
    QTest::newRow("equal token") << "oak" << oakPlanks << 1;
    QTest::newRow("token prefix") << "plank" << oakPlanks << 2;
    // The k ends oak and plan begins planks, so the hit crosses the token border and exists only
    // in the joined text oakplanks.
    QTest::newRow("inside compact text") << "kplan" << oakPlanks << 3;
    // plnks lacks the a of planks, one edit, hence 5. The next row lacks the s too, and two edits
    // are too many for its four letters, while the eight letters of plankses further down may have
    // them.
    QTest::newRow("one edit, short term") << "plnks" << oakPlanks << 5;
    QTest::newRow("two edits, short term") << "plnk" << oakPlanks << none;
    // Swapped neighbours do not count as a single edit: oka reaches oak by two substitutions, more
    // than a term of three letters may have.
    QTest::newRow("transposition is two edits") << "oka" << oakPlanks << none;
    QTest::newRow("two edits, long term") << "plankses" << oakPlanks << 6;
    QTest::newRow("unrelated") << "xy" << oakPlanks << none;
    // An empty string is formally a prefix of any token; it must still count as no match.
    QTest::newRow("empty term") << "" << oakPlanks << none;
    QTest::newRow("empty text") << "oak" << QStringList() << none;
    // Equality with any token beats a prefix of an earlier token.
    QTest::newRow("equality before prefix")
        << "oak" << QStringList{QStringLiteral("oaks"), QStringLiteral("oak")} << 1;
    // abcd is two letters longer than ab, but the prefix rule compares no lengths and gives 2.
    QTest::newRow("length window excludes far tokens")
        << "ab" << QStringList{QStringLiteral("abcd")} << 2;
    // One substitution, z for a, gives 5; neither string is part of the other, so no better rule
    // applies.
    QTest::newRow("fuzzy against a token of the same length")
        << "wxyz" << QStringList{QStringLiteral("wxya")} << 5;
}

void TestAssetListModel::termMatchScore()
{
    QFETCH(QString, term);
    QFETCH(QStringList, tokens);
    QFETCH(int, expected);
    QCOMPARE(AssetListModel::termMatchScore(term, text(tokens)), expected);
}

void TestAssetListModel::resolutionLabelValue_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("expected");
    QTest::newRow("4k") << "4k" << 4;
    QTest::newRow("16k") << "16k" << 16;
    // The suffix has to be a lower-case k. A label that cannot be read gives 0, which the rows
    // below share.
    QTest::newRow("upper-case K") << "4K" << 0;
    QTest::newRow("no number") << "k" << 0;
    QTest::newRow("not a number") << "xk" << 0;
    // Above 2147483647, the largest 32-bit int; the result is 0 and not a wrapped-around number.
    QTest::newRow("beyond 32 bits") << "99999999999k" << 0;
    QTest::newRow("no k") << "2048" << 0;
}

void TestAssetListModel::resolutionLabelValue()
{
    QFETCH(QString, label);
    QFETCH(int, expected);
    QCOMPARE(AssetListModel::resolutionLabelValue(label), expected);
}

void TestAssetListModel::normalizeTaxonomyPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Furniture/Chair" << "furniture/chair";
    // Blanks and slashes at both ends go, a doubled slash at the front included, and the case is
    // folded. Two spellings of a path can then be compared as plain strings.
    QTest::newRow("slashes around") << " //Furniture/Chair/ " << "furniture/chair";
    QTest::newRow("backslashes") << "furniture\\table\\oval" << "furniture/table/oval";
    QTest::newRow("category prefix") << "Category/Furniture" << "furniture";
    QTest::newRow("facet prefix") << "biome/forest" << "forest";
    // One leading prefix is taken off, not two: category goes, and material then stays as an
    // ordinary path segment.
    QTest::newRow("prefix only once") << "category/material/wood" << "material/wood";
    QTest::newRow("lone category stays") << "category" << "category";
    // Counts as the lone word category, not as a prefix with nothing behind it. An empty result
    // would be worse than odd, since an empty path as browse scope means the whole library.
    QTest::newRow("category with trailing slash") << "category/" << "category";
    QTest::newRow("empty") << "" << "";
}

void TestAssetListModel::normalizeTaxonomyPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(AssetListModel::normalizeTaxonomyPath(path), expected);
}

void TestAssetListModel::normalizeTags()
{
    // Tags are compared without case, outer blanks and punctuation, and the first spelling is the
    // one kept. Oak stands for itself, the padded oak and OAK!; Red-Brick loses its blanks but
    // keeps its hyphen, and red brick counts as its duplicate. A tag of nothing but punctuation is
    // dropped.
    QCOMPARE(AssetListModel::normalizeTags({QStringLiteral("Oak"), QStringLiteral("  oak "),
                                            QStringLiteral("OAK!"), QStringLiteral("!!"),
                                            QStringLiteral(" Red-Brick "), QStringLiteral("red brick")}),
             (QStringList{QStringLiteral("Oak"), QStringLiteral("Red-Brick")}));
    QCOMPARE(AssetListModel::normalizeTags({}), QStringList());
}

void TestAssetListModel::normalizeMemberships()
{
    // Nine entries shrink to two. The first three are spellings of furniture/chair; the biome,
    // color, state and material entries belong to other facets and are dropped, although
    // normalizeTaxonomyPath alone would turn biome/forest into forest. A category with no path
    // behind it goes too.
    QCOMPARE(AssetListModel::normalizeMemberships(
                 {QStringLiteral("Category/Furniture/Chair"), QStringLiteral("furniture/chair"),
                  QStringLiteral("category\\furniture\\chair"), QStringLiteral("biome/forest"),
                  QStringLiteral("Color/Red"), QStringLiteral("category/"), QStringLiteral(" /Props/ "),
                  QStringLiteral("state/worn"), QStringLiteral("material/wood")}),
             (QStringList{QStringLiteral("furniture/chair"), QStringLiteral("props")}));
}

void TestAssetListModel::technicalClassFromText()
{
    // Case is ignored, and text that names no class, the empty one included, falls back to Any,
    // which hides nothing.
    QCOMPARE(assetTechnicalClassFromText(QStringLiteral("MESH")), AssetTechnicalClass::Mesh);
    QCOMPARE(assetTechnicalClassFromText(QStringLiteral("material")), AssetTechnicalClass::Material);
    QCOMPARE(assetTechnicalClassFromText(QStringLiteral("Hdri")), AssetTechnicalClass::Hdri);
    QCOMPARE(assetTechnicalClassFromText(QStringLiteral("texture")), AssetTechnicalClass::Any);
    QCOMPARE(assetTechnicalClassFromText(QString()), AssetTechnicalClass::Any);
}

// One name per kind of asset, the same in the grid and in search results,
// and the one the type chip that admits the asset is named after.
void TestAssetListModel::typeNames_data()
{
    QTest::addColumn<AssetSummary>("asset");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("chip");

    // The mesh comes first in the naming: with four textures and a material the asset is still a
    // Mesh.
    AssetSummary mesh = makeMesh(1, QStringLiteral("Chair"));
    mesh.textures = 4;
    mesh.hasMaterial = true;
    QTest::newRow("mesh with its textures") << mesh << "Mesh" << int(AssetTechnicalClass::Mesh);
    AssetSummary hdri = makeAsset(2, QStringLiteral("Sky"));
    hdri.hasHdri = true;
    QTest::newRow("HDRI, no counts") << hdri << "HDRI" << int(AssetTechnicalClass::Hdri);
    // A copy, so the row above keeps its HDRI without any count. The added picture must not turn
    // the name into Material.
    AssetSummary hdriWithPreview = hdri;
    hdriWithPreview.textures = 1;
    QTest::newRow("HDRI with a picture beside it")
        << hdriWithPreview << "HDRI" << int(AssetTechnicalClass::Hdri);
    AssetSummary material = makeAsset(3, QStringLiteral("Oak"));
    material.textures = 3;
    material.hasMaterial = true;
    QTest::newRow("material") << material << "Material" << int(AssetTechnicalClass::Material);
    AssetSummary looseSet = makeAsset(4, QStringLiteral("Wall"));
    // Textures make a Material even without the material flag, and they outrank the archive. The
    // name Archive is left for assets like the next one, which have archives and nothing else.
    looseSet.textures = 4;
    looseSet.archives = 1;
    QTest::newRow("loose texture set with an archive")
        << looseSet << "Material" << int(AssetTechnicalClass::Material);
    AssetSummary archive = makeAsset(5, QStringLiteral("Kit"));
    archive.archives = 3;
    QTest::newRow("archives alone") << archive << "Archive" << int(AssetTechnicalClass::Any);
    QTest::newRow("nothing counted") << makeAsset(6, QStringLiteral("Odd")) << "Asset"
                                     << int(AssetTechnicalClass::Any);
}

void TestAssetListModel::typeNames()
{
    QFETCH(AssetSummary, asset);
    QFETCH(QString, name);
    QFETCH(int, chip);
    Fixture fixture;
    fixture.model.setAssets({asset});
    QCOMPARE(fixture.model.data(fixture.model.index(0, 0), AssetListModel::AssetTypeRole).toString(),
             name);
    QCOMPARE(UnifiedSearchModel::localResult(asset, 1).assetType, name);
    // Any is not in this list, so the rows whose chip is Any check the name alone. For the others
    // just the named class is asked; a second class may admit the asset too, as Material does for
    // a mesh with a material.
    for (const AssetTechnicalClass technicalClass :
         {AssetTechnicalClass::Mesh, AssetTechnicalClass::Material, AssetTechnicalClass::Hdri}) {
        if (int(technicalClass) == chip)
            QVERIFY(assetTechnicalClassAdmits(technicalClass, asset));
    }
}

// ---------------------------------------------------------------------------
// Filtering and ranking

void TestAssetListModel::filtering_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<Ids>("expected");

    // Name order with the case folded: archive, brick wall, dark oaky chair, oak, oak planks,
    // sunset field. By raw code units the two lower-case names would come after the capitals, with
    // brick wall fifth.
    const Ids all{6, 5, 3, 2, 1, 4};
    QTest::newRow("empty query: folded name order") << "" << all;
    QTest::newRow("blank query") << "   " << all;
    // Oak is the whole text and scores 0, Oak Planks has an equal token and scores 1, Dark Oaky
    // Chair has oak as a prefix of oaky and scores 2.
    QTest::newRow("rank by score: 0, 1, 2") << "oak" << Ids{2, 1, 3};
    QTest::newRow("upper case like lower case") << "OAK" << Ids{2, 1, 3};
    // Each term has to match. Oak and Oak Planks match the first term but have no chair, so the
    // chair is left alone.
    QTest::newRow("scores add up") << "oak chair" << Ids{3};
    QTest::newRow("exclude term") << "oak -planks" << Ids{2, 3};
    // Found through pack.zip, the archive's file; the word is not in its name.
    QTest::newRow("file name term") << "pack" << Ids{6};
    QTest::newRow("tag term") << "weathered" << Ids{5};
    // One letter is missing, which the fuzzy rule forgives, so tags are searched with the same
    // tolerance as names.
    QTest::newRow("misspelt tag") << "weatherd" << Ids{5};
    // The phrase may end inside a word: oak plank is found in Oak Planks. Its words must stand
    // next to each other, though.
    QTest::newRow("include phrase across words") << "\"oak plank\"" << Ids{1};
    QTest::newRow("exclude phrase") << "-\"oak plank\"" << Ids{6, 5, 3, 2, 4};
    // Nothing is left of this phrase once the punctuation is gone, and an include that cannot
    // match hides the whole grid. As an exclude, the same emptiness hides nothing, as the -!!! row
    // below shows.
    QTest::newRow("empty include phrase") << "\"!!\"" << Ids{};
    QTest::newRow("punctuation term matches nothing") << "!!!" << Ids{};
    QTest::newRow("punctuation exclude term excludes nothing") << "-!!!" << all;
    // An unusable filter value empties the grid instead of being ignored, and the minus in the
    // next row does not turn that into a match for everything.
    QTest::newRow("invalid filter") << "res:32k" << Ids{};
    QTest::newRow("negated invalid filter") << "-res:32k" << Ids{};
    QTest::newRow("empty filter value") << "type:" << Ids{};
    // One resolution at or above the limit is enough: the chair and the sky have 4k, Oak Planks
    // has 8k beside its 2k.
    QTest::newRow("resolution at least") << "res:4k" << Ids{3, 1, 4};
    // The exact complement of the row above, so assets without any resolution are listed here.
    QTest::newRow("negated resolution") << "-res:4k" << Ids{6, 5, 2};
    // Even the lowest limit leaves out Oak, the brick wall and the archive, which have no
    // resolutions to compare.
    QTest::newRow("no resolutions never match") << "res:1k" << Ids{3, 1, 4};
    QTest::newRow("type mesh") << "type:mesh" << Ids{3, 2};
    // The brick wall and Oak Planks get in by their textures, the chair by its material flag. The
    // sky has a texture as well but is an HDRI.
    QTest::newRow("type material excludes HDRI with textures") << "type:material" << Ids{5, 3, 1};
    QTest::newRow("type hdri") << "Type:HDRI" << Ids{4};
    QTest::newRow("negated type") << "-type:mesh" << Ids{6, 5, 1, 4};
    QTest::newRow("lod") << "lod:true" << Ids{2};
    QTest::newRow("packed") << "packed:true" << Ids{3};
    // Filters combine with and: lod:false takes out Oak, packed:false takes out the chair, and the
    // other four remain.
    QTest::newRow("two filters") << "lod:false packed:false" << Ids{6, 5, 1, 4};
    QTest::newRow("filter with term") << "oak type:mesh" << Ids{2, 3};
    // color is not a filter name, so this is searched as text and finds nothing, where an invalid
    // filter would empty the grid by rule.
    QTest::newRow("colon term is a plain term") << "color:red" << Ids{};
}

void TestAssetListModel::filtering()
{
    QFETCH(QString, query);
    QFETCH(Ids, expected);

    // The rows are loaded first and the query is set afterwards, so this covers filtering again
    // over loaded rows. The snapshot tests cover the other order.
    const auto fixture = loadedFixture();
    fixture->model.setSearchText(query);
    QCOMPARE(visibleIds(fixture->model), expected);
}

void TestAssetListModel::browseScope_data()
{
    QTest::addColumn<AssetTechnicalClass>("technicalClass");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Ids>("expected");

    QTest::newRow("any") << AssetTechnicalClass::Any << "" << Ids{6, 5, 3, 2, 1, 4};
    QTest::newRow("mesh") << AssetTechnicalClass::Mesh << "" << Ids{3, 2};
    QTest::newRow("material") << AssetTechnicalClass::Material << "" << Ids{5, 3, 1};
    QTest::newRow("hdri") << AssetTechnicalClass::Hdri << "" << Ids{4};
    // A value outside the named classes shows nothing; it must not be treated like Any.
    QTest::newRow("unknown class admits nothing") << AssetTechnicalClass(7) << "" << Ids{};
    // Matching goes by whole path segments. Oak Planks sits in furnitureset, which begins with the
    // same letters but is not below furniture, so it stays out while the chair in furniture/chair
    // gets in.
    QTest::newRow("path and below, not a longer name")
        << AssetTechnicalClass::Any << "Furniture" << Ids{3, 2};
    QTest::newRow("path written with category prefix")
        << AssetTechnicalClass::Any << "category/furniture/" << Ids{3, 2};
    QTest::newRow("deeper path") << AssetTechnicalClass::Any << "furniture/chair" << Ids{3};
    QTest::newRow("class and path") << AssetTechnicalClass::Material << "furniture" << Ids{3};
}

void TestAssetListModel::browseScope()
{
    QFETCH(AssetTechnicalClass, technicalClass);
    QFETCH(QString, path);
    QFETCH(Ids, expected);

    Fixture fixture;
    // The memberships are spelled with mixed case on purpose of the comparison: Furniture/Chair
    // has to be found by the scope furniture/chair.
    fixture.model.applySnapshot(sampleLibrary(), {},
                                {{2, {QStringLiteral("furniture")}},
                                 {3, {QStringLiteral("Furniture/Chair")}},
                                 {1, {QStringLiteral("furnitureset")}}});
    fixture.model.setBrowseScope(technicalClass, path);
    QCOMPARE(visibleIds(fixture.model), expected);
}

void TestAssetListModel::favoritesOnly()
{
    QList<AssetSummary> assets = sampleLibrary();
    // Positions 1 and 4 are Oak, id 2, and the brick wall, id 5. The visible order is by name, so
    // id 5 comes first.
    assets[1].favorite = true;
    assets[4].favorite = true;
    Fixture fixture;
    fixture.model.setAssets(assets);
    fixture.model.setFavoritesOnly(true);
    QCOMPARE(visibleIds(fixture.model), (Ids{5, 2}));
    fixture.model.setFavoritesOnly(false);
    QCOMPARE(visibleIds(fixture.model), (Ids{6, 5, 3, 2, 1, 4}));
}

void TestAssetListModel::nameOrderIsByCodeUnits()
{
    // A character outside the Basic Multilingual Plane is two units from
    // 0xD800 and sorts before U+FF21 (folded U+FF41) despite its higher code point.
    Fixture fixture;
    // The emoji is stored as the pair D83D DE00. Its first unit is below FF41, the folded form of
    // the first name, so the order is b (0062), the emoji, then the wide letter. Comparing by code
    // point would swap the last two.
    fixture.model.setAssets({makeAsset(1, QString::fromUtf16(u"\uFF21")),
                             makeAsset(2, QString::fromUtf16(u"\U0001F600")),
                             makeAsset(3, QStringLiteral("b"))});
    QCOMPARE(visibleIds(fixture.model), (Ids{3, 2, 1}));
}

void TestAssetListModel::collectionNodes()
{
    Fixture fixture;
    QList<AssetSummary> assets{makeMesh(1, QStringLiteral("chair")), makeMesh(2, QStringLiteral("stool")),
                               makeAsset(3, QStringLiteral("fabric"))};
    assets[2].textures = 1;
    // The chair is in two branches of furniture, the stool in one, and the fabric lies below
    // furniture/chair and in textiles. The counts that follow all come from these five
    // memberships.
    fixture.model.applySnapshot(assets, {},
                                {{1, {QStringLiteral("furniture/chair"), QStringLiteral("furniture/table/oval")}},
                                 {2, {QStringLiteral("furniture/chair")}},
                                 {3, {QStringLiteral("furniture/chair/cushion"), QStringLiteral("textiles")}}});
    // Asking for the tree must not tell the views that row data changed; the count is checked at
    // the end.
    QSignalSpy anyChange(&fixture.model, &QAbstractItemModel::dataChanged);

    QList<CollectionNode> root = fixture.model.collectionNodes(AssetTechnicalClass::Mesh, QString());
    QCOMPARE(root.size(), 1);
    QCOMPARE(root.at(0).path, QStringLiteral("furniture"));
    QCOMPARE(root.at(0).label, QStringLiteral("furniture"));
    QCOMPARE(root.at(0).assetCount, 2); // each asset once, however many memberships
    QVERIFY(root.at(0).hasChildren);

    // The parent path is normalised like a scope, so slashes and capitals make no difference. The
    // children come sorted, and the label is the last segment of the path.
    const QList<CollectionNode> furniture =
        fixture.model.collectionNodes(AssetTechnicalClass::Mesh, QStringLiteral("/Furniture/"));
    QCOMPARE(furniture.size(), 2);
    QCOMPARE(furniture.at(0).path, QStringLiteral("furniture/chair"));
    QCOMPARE(furniture.at(0).label, QStringLiteral("chair"));
    QCOMPARE(furniture.at(0).assetCount, 2);
    // The cushion below the chair belongs to a material, which this class does not show.
    QVERIFY(furniture.at(0).hasChildren);
    // No asset sits in furniture/table itself. The node exists because of furniture/table/oval
    // below it, and it counts the one asset found there.
    QCOMPARE(furniture.at(1).path, QStringLiteral("furniture/table"));
    QCOMPARE(furniture.at(1).assetCount, 1);
    QVERIFY(furniture.at(1).hasChildren);

    const QList<CollectionNode> table =
        fixture.model.collectionNodes(AssetTechnicalClass::Any, QStringLiteral("furniture/table"));
    QCOMPARE(table.size(), 1);
    QCOMPARE(table.at(0).path, QStringLiteral("furniture/table/oval"));
    QVERIFY(!table.at(0).hasChildren);

    root = fixture.model.collectionNodes(AssetTechnicalClass::Any, QString());
    QCOMPARE(root.size(), 2);
    // Any adds the fabric to the chair and the stool, which makes 3, and textiles appears as a
    // second root.
    QCOMPARE(root.at(0).assetCount, 3);
    QCOMPARE(root.at(1).path, QStringLiteral("textiles"));
    QVERIFY(!root.at(1).hasChildren);

    QVERIFY(fixture.model.collectionNodes(AssetTechnicalClass::Hdri, QString()).isEmpty());
    QVERIFY(fixture.model.collectionNodes(AssetTechnicalClass::Any, QStringLiteral("nothing")).isEmpty());
    // Favourites-only and the query text play no part.
    fixture.model.setSearchText(QStringLiteral("zzzz"));
    // The text zzzz matches no row of the grid, yet the tree still has its one root for meshes.
    QCOMPARE(fixture.model.collectionNodes(AssetTechnicalClass::Mesh, QString()).size(), 1);
    QCOMPARE(anyChange.count(), 0);
}

void TestAssetListModel::collectionNodesForHdriRoot()
{
    Fixture fixture;
    AssetSummary sky = makeAsset(1, QStringLiteral("sky"));
    sky.hasHdri = true;
    fixture.model.applySnapshot({sky}, {},
                                {{1, {QStringLiteral("hdri"), QStringLiteral("hdri/outdoor"),
                                      QStringLiteral("sky")}}});
    // At the root of the Hdri class the branch named hdri is left out, because the class already
    // stands for it; sky is what remains. The same branch is an ordinary node when the class is
    // Any, hence the 2 at the end.
    const QList<CollectionNode> root = fixture.model.collectionNodes(AssetTechnicalClass::Hdri, QString());
    QCOMPARE(root.size(), 1);
    QCOMPARE(root.at(0).path, QStringLiteral("sky"));
    QCOMPARE(root.at(0).assetCount, 1);
    // Below the root the HDRI branch is listed like any other.
    QCOMPARE(fixture.model.collectionNodes(AssetTechnicalClass::Hdri, QStringLiteral("hdri")).size(), 1);
    QCOMPARE(fixture.model.collectionNodes(AssetTechnicalClass::Any, QString()).size(), 2);
}

// ---------------------------------------------------------------------------
// Data and roles

void TestAssetListModel::rolesAndData()
{
    Fixture fixture;
    AssetSummary asset = makeMesh(42, QStringLiteral("Chair"));
    asset.folder = QStringLiteral("/lib/chairs");
    asset.preview = QStringLiteral("/lib/chairs/Chair preview.png");
    asset.previewAlias = QStringLiteral("preview");
    asset.previewSource = QStringLiteral("file");
    asset.meshes = 2;
    asset.textures = 5;
    asset.archives = 1;
    asset.favorite = true;
    AssetSummary noPreview = makeAsset(43, QStringLiteral("Dull"));
    fixture.model.setAssets({asset, noPreview});

    // Chair sorts before Dull, so row 0 is the asset with a preview and row 1 the one without.
    const QModelIndex row = fixture.model.index(0, 0);
    QCOMPARE(fixture.model.data(row, Qt::DisplayRole).toString(), QStringLiteral("Chair"));
    // The role numbers are written out so that a renumbering shows up here. Qt::UserRole is 256,
    // and the model's roles run from 257 to 270.
    QCOMPARE(fixture.model.data(row, 257).value<qint64>(), qint64(42));
    // Checks the stored type itself, since value and toInt would convert and so hide a change of
    // type.
    QCOMPARE(fixture.model.data(row, 258).metaType(), QMetaType::fromType<qint64>());
    QCOMPARE(fixture.model.data(row, 259).toString(), QStringLiteral("Chair"));
    QCOMPARE(fixture.model.data(row, 260).toString(), QStringLiteral("/lib/chairs"));
    // The path has a blank in it, so it must become a local file URL through fromLocalFile and not
    // by joining strings.
    QCOMPARE(fixture.model.data(row, 261).toUrl(),
             QUrl::fromLocalFile(QStringLiteral("/lib/chairs/Chair preview.png")));
    QCOMPARE(fixture.model.data(row, 262).toUrl(), QUrl());
    QCOMPARE(fixture.model.data(row, 263).toInt(), 0);
    QCOMPARE(fixture.model.data(row, 264).toString(), QStringLiteral("preview"));
    QCOMPARE(fixture.model.data(row, 265).toString(), QStringLiteral("file"));
    QCOMPARE(fixture.model.data(row, 266).value<qint64>(), qint64(2));
    QCOMPARE(fixture.model.data(row, 267).value<qint64>(), qint64(5));
    QCOMPARE(fixture.model.data(row, 268).value<qint64>(), qint64(1));
    QCOMPARE(fixture.model.data(row, 269).toBool(), true);
    QCOMPARE(fixture.model.data(row, 270).toString(), QStringLiteral("Mesh"));
    // 271 is one past the last role, and Qt::UserRole one before the first; both must give an
    // invalid value.
    QVERIFY(!fixture.model.data(row, 271).isValid());
    QVERIFY(!fixture.model.data(row, Qt::UserRole).isValid());
    QCOMPARE(fixture.model.data(fixture.model.index(1, 0), 261).toUrl(), QUrl());
    QVERIFY(!fixture.model.index(2, 0).isValid());
    // In a flat list a row has no children. A view that asks for them must get 0, not the size of
    // the list.
    QCOMPARE(fixture.model.rowCount(row), 0);

    // The position gives the number: summary is 257, favorite, the thirteenth, is 269, and
    // assetType is 270. A role added in the middle would shift those behind it.
    const QList<QByteArray> names{"summary", "assetId", "assetName", "assetFolder", "previewUrl",
                                  "generatedThumbnailUrl", "generatedThumbnailState", "previewAlias",
                                  "previewSource", "meshes", "textures", "archives", "favorite",
                                  "assetType"};
    QHash<int, QByteArray> expected;
    for (int i = 0; i < names.size(); ++i)
        expected.insert(257 + i, names.at(i));
    QCOMPARE(fixture.model.roleNames(), expected);
}

void TestAssetListModel::assetLookups()
{
    const auto fixture = loadedFixture();
    fixture->model.setBrowseScope(AssetTechnicalClass::Mesh, QString());
    // Mesh leaves the chair and Oak, so row 0 is the chair. asset goes by visible row, assetById
    // by the whole library.
    QCOMPARE(fixture->model.asset(fixture->model.index(0, 0)).id, qint64(3));
    // An invalid index and an unknown id give a default asset with id 0, so callers can test the
    // id.
    QCOMPARE(fixture->model.asset(QModelIndex()).id, qint64(0));
    // Hidden assets are still found by id.
    QCOMPARE(fixture->model.assetById(4).name, QStringLiteral("sunset field"));
    QCOMPARE(fixture->model.assetById(99).id, qint64(0));
}

// ---------------------------------------------------------------------------
// Notifications

void TestAssetListModel::setAssetsResetsAndForgetsThumbnails()
{
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    model.setGeneratedThumbnailUrl(2, QUrl(QStringLiteral("image://thumbnails/a?v=1")));
    SignalLog log(&model);

    model.setAssets(sampleLibrary());

    QCOMPARE(log.reset.count(), 1);
    // A single signal in total: the reset replaces any row or data notification.
    QCOMPARE(log.total(), 1);
    // Unlike applySnapshot, setAssets starts over: the state goes back to 0 although an asset with
    // the same id is in the new list.
    QCOMPARE(model.generatedThumbnailState(2), 0);
    QCOMPARE(model.generatedThumbnailUrl(2), QUrl());
    // Tags stay: the tag search still finds the brick wall.
    model.setSearchText(QStringLiteral("weathered"));
    QCOMPARE(visibleIds(model), Ids{5});
}

void TestAssetListModel::applySnapshotWithSameRowsIsLayoutChangeOnly()
{
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    const QUrl url(QStringLiteral("image://thumbnails/oak?v=1"));
    model.setGeneratedThumbnailUrl(2, url);
    // SignalLog counts layoutChanged alone, so its opening half is watched here; the two have to
    // come as a pair.
    QSignalSpy aboutToChange(&model, &QAbstractItemModel::layoutAboutToBeChanged);
    SignalLog log(&model);

    model.applySnapshot(sampleLibrary(), sampleTags(), {});

    QCOMPARE(aboutToChange.count(), 1);
    QCOMPARE(log.layout.count(), 1);
    QCOMPARE(log.total(), 1);
    QCOMPARE(visibleIds(model), (Ids{6, 5, 3, 2, 1, 4}));
    // Row 3 is Oak. The URL set before the snapshot and its state 2, ready, were carried over by
    // id.
    QCOMPARE(model.data(model.index(3, 0), AssetListModel::GeneratedThumbnailUrlRole).toUrl(), url);
    QCOMPARE(model.data(model.index(3, 0), AssetListModel::GeneratedThumbnailStateRole).toInt(), 2);
}

void TestAssetListModel::applySnapshotAnnouncesLeavingAndArrivingRows()
{
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    SignalLog log(&model);

    // Oak (row 3) and the archive (row 0) leave; two assets arrive, one sorting
    // first and one between the chair and Oak Planks; the brick wall is renamed
    // and moves to the end.
    QList<AssetSummary> assets = sampleLibrary();
    // The higher position goes first, so that position 1 is still Oak for the second call. After
    // both, the brick wall has moved from position 4 to 3, which the rename relies on.
    assets.removeAt(5);
    assets.removeAt(1);
    assets[3].name = QStringLiteral("Wall of bricks");
    assets.append(makeAsset(7, QStringLiteral("Alder")));
    assets.append(makeAsset(8, QStringLiteral("Marble")));
    model.applySnapshot(assets, {}, {});

    QCOMPARE(log.reset.count(), 0);
    QCOMPARE(log.removed.count(), 2); // two separate runs
    // Argument 1 is the first row of the run. The runs go from the bottom up, so removing row 3
    // leaves row 0 where the views know it.
    QCOMPARE(log.removed.at(0).at(1).toInt(), 3);
    QCOMPARE(log.removed.at(1).at(1).toInt(), 0);
    // Between the removals and the insertions the surviving rows are put in order: the renamed
    // wall moves behind sunset field. Alder at the top and Marble in the middle then arrive as two
    // separate runs.
    QCOMPARE(log.layout.count(), 1);
    QCOMPARE(log.inserted.count(), 2);
    QCOMPARE(visibleIds(model), (Ids{7, 3, 8, 1, 4, 5}));
    QCOMPARE(model.data(model.index(5, 0), AssetListModel::AssetNameRole).toString(),
             QStringLiteral("Wall of bricks"));

    // Everything leaves.
    model.applySnapshot({}, {}, {});
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(log.reset.count(), 0);
}

void TestAssetListModel::applySnapshotKeepsPersistentIndexes()
{
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    // Persistent indexes stand for what a view remembers, such as its current row. Each must
    // follow its asset, not its row number.
    const QPersistentModelIndex planks = model.index(4, 0); // Oak Planks
    const QPersistentModelIndex archive = model.index(0, 0);
    QCOMPARE(planks.data(AssetListModel::AssetIdRole).value<qint64>(), qint64(1));

    QList<AssetSummary> assets = sampleLibrary();
    assets.removeAt(5);                                 // the archive leaves
    assets[0].name = QStringLiteral("Aged Oak Planks"); // Oak Planks moves to the top
    model.applySnapshot(assets, sampleTags(), {});

    QVERIFY(planks.isValid());
    // With the archive gone, aged oak planks sorts before brick wall, so the index has moved from
    // row 4 to row 0.
    QCOMPARE(planks.row(), 0);
    QCOMPARE(planks.data(AssetListModel::AssetIdRole).value<qint64>(), qint64(1));
    QVERIFY(!archive.isValid());
}

void TestAssetListModel::applySnapshotRebuildsChangedEntries()
{
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    // Nothing matches yet. The search stays set during the snapshots, so a row can appear only if
    // its search entry was rebuilt from the new name, file or tag.
    model.setSearchText(QStringLiteral("granite"));
    QCOMPARE(model.rowCount(), 0);

    // Same ids; one asset renamed, one with a new file, one with a new tag.
    QList<AssetSummary> assets = sampleLibrary();
    assets[0].name = QStringLiteral("Granite Slab");
    assets[1].fileNames.append(QStringLiteral("granite_base.fbx"));
    QHash<qint64, QStringList> tags = sampleTags();
    tags.insert(3, {QStringLiteral("granite")});
    model.applySnapshot(assets, tags, {});
    // Equal scores fall back to the name: granite slab comes before oak.
    QCOMPARE(visibleIds(model), (Ids{3, 1, 2})); // tag equal 0, name token 1, file token 1

    // Tags dropped again: the chair's entry follows.
    model.applySnapshot(assets, sampleTags(), {});
    QCOMPARE(visibleIds(model), (Ids{1, 2}));
}

void TestAssetListModel::preparedSnapshotFollowsTheGridAsItIsNow_data()
{
    // How the grid's rules change between the preparation and the hand-over.
    QTest::addColumn<bool>("favoritesOnly");
    QTest::addColumn<AssetTechnicalClass>("technicalClass");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("text");

    // The one row in which the rules used for preparing still hold at the hand-over; in the others
    // the prepared rows no longer fit the grid.
    QTest::newRow("unchanged") << false << AssetTechnicalClass::Any << QString() << QString();
    QTest::newRow("favourites only") << true << AssetTechnicalClass::Any << QString() << QString();
    QTest::newRow("class") << false << AssetTechnicalClass::Mesh << QString() << QString();
    QTest::newRow("category") << false << AssetTechnicalClass::Any << QStringLiteral("Furniture") << QString();
    QTest::newRow("text") << false << AssetTechnicalClass::Any << QString() << QStringLiteral("oak");
    QTest::newRow("all at once") << true << AssetTechnicalClass::Mesh << QStringLiteral("furniture")
                                 << QStringLiteral("chair");
}

void TestAssetListModel::preparedSnapshotFollowsTheGridAsItIsNow()
{
    QFETCH(bool, favoritesOnly);
    QFETCH(AssetTechnicalClass, technicalClass);
    QFETCH(QString, scope);
    QFETCH(QString, text);

    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    const QUrl url(QStringLiteral("image://thumbnails/chair?v=1"));
    model.setGeneratedThumbnailUrl(3, url);

    // The next read: the archive gone, a favourite chair and a new table.
    QList<AssetSummary> library = sampleLibrary();
    library.removeAt(5);
    library[2].favorite = true;
    AssetSummary table = makeMesh(7, QStringLiteral("Oak Table"));
    table.favorite = true;
    library.append(table);
    const QHash<qint64, QStringList> memberships{{3, {QStringLiteral("Category/Furniture/Chairs")}},
                                                 {7, {QStringLiteral("furniture/tables")}}};
    // Prepared under the filter as it is at this moment, before configure changes it.
    // applyPreparedSnapshot has to notice the difference and show rows by the current rules.
    AssetListModel::PreparedSnapshot prepared =
        AssetListModel::prepareSnapshot(library, sampleTags(), memberships, model.filter());

    // Shared by the tested model and the reference, so both end up with the same rules.
    const auto configure = [&](AssetListModel &grid) {
        grid.setFavoritesOnly(favoritesOnly);
        grid.setBrowseScope(technicalClass, scope);
        grid.setSearchText(text);
    };
    configure(model);
    model.applyPreparedSnapshot(prepared);

    // A plain model without prepared data or history. With the text oak, for instance, both must
    // show 2, 1, 7, 3: Oak scores 0, Oak Planks and Oak Table 1 each, the chair 2.
    AssetListModel reference;
    configure(reference);
    reference.applySnapshot(library, sampleTags(), memberships);
    QCOMPARE(visibleIds(model), visibleIds(reference));
    QVERIFY(model.filter() == reference.filter());
    QCOMPARE(model.generatedThumbnailUrl(3), url);
    // What the grid let go is left with the caller.
    Ids released;
    // After the call, prepared holds the model's former rows, the archive with id 6 among them,
    // and the model holds the new ones with id 7. Whoever called decides when the old list is
    // destroyed.
    for (const AssetSummary &asset : std::as_const(prepared.assets))
        released.append(asset.id);
    QCOMPARE(released, (Ids{1, 2, 3, 4, 5, 6}));
    QCOMPARE(model.assets().size(), library.size());
}

void TestAssetListModel::preparedSnapshotReusesEntriesOfUnchangedRows_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("everything") << QString();
    QTest::newRow("a new name") << QStringLiteral("walnut");
    QTest::newRow("the old name") << QStringLiteral("oaky");
    QTest::newRow("a new file") << QStringLiteral("planks_roughness");
    QTest::newRow("a dropped tag") << QStringLiteral("weathered");
    QTest::newRow("a new tag") << QStringLiteral("mossy");
    QTest::newRow("an unchanged row") << QStringLiteral("sunset");
}

// The next read with one row renamed, one given another file, one with other
// tags: the grid prepared with the model's entries at hand filters exactly as
// one prepared from nothing, and only the unchanged rows' entries are reused.
void TestAssetListModel::preparedSnapshotReusesEntriesOfUnchangedRows()
{
    QFETCH(QString, text);
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    // Taken before the changes, so it describes the library as loaded: search entries by position,
    // and the position for each id.
    const AssetListModel::PreparedSnapshot previous = model.reusableEntries();

    QList<AssetSummary> library = sampleLibrary();
    library[2].name = QStringLiteral("Walnut Chair");
    library[0].fileNames.append(QStringLiteral("Oak_Planks_Roughness_2K.png"));
    // The brick wall moves to the front, which shifts sunset field from position 3 to 4. Its entry
    // can then be reused only if it is looked up by id and not by position.
    library.move(4, 0); // the order of a read is its own
    QHash<qint64, QStringList> tags = sampleTags();
    tags[5] = QStringList{QStringLiteral("red brick")};
    tags[2] = QStringList{QStringLiteral("Mossy")};

    AssetListModel::PreparedSnapshot prepared =
        AssetListModel::prepareSnapshot(library, tags, {}, model.filter(), previous);
    // Id 3 has a new name, 1 a new file, 5 lost a tag and 2 gained one. Left are 4 and 6, whose
    // entries must be shared with the previous set.
    const QSet<qint64> changed{1, 2, 3, 5};
    for (qsizetype position = 0; position < library.size(); ++position) {
        const qint64 id = library.at(position).id;
        const qsizetype held = previous.positionById.value(id);
        QCOMPARE(prepared.searchIndex.at(position).sharesStorageWith(previous.searchIndex.at(held)),
                 !changed.contains(id));
        // A reused entry must also belong to the asset at this position; a wrong one would show in
        // the name.
        QCOMPARE(prepared.searchIndex.at(position).foldedName(), library.at(position).name.toCaseFolded());
    }

    // The text changes after the preparation, so the entries themselves are searched here, the
    // reused and the rebuilt ones together.
    model.setSearchText(text);
    model.applyPreparedSnapshot(prepared);
    AssetListModel reference;
    reference.setSearchText(text);
    reference.applySnapshot(library, tags, {});
    QCOMPARE(visibleIds(model), visibleIds(reference));
}

void TestAssetListModel::applyAssetMetadataWithoutScopeNotifiesOneRow()
{
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    SignalLog log(&model);

    // The two tags are one after normalising. Oak stays in row 3, so one data change for that row
    // is enough.
    model.applyAssetMetadata(2, {QStringLiteral("Gnarled"), QStringLiteral("gnarled!")},
                             {QStringLiteral("Category/Trees")});
    QCOMPARE(log.changed.count(), 1);
    QCOMPARE(log.total(), 1);
    QCOMPARE(log.changed.at(0).at(0).toModelIndex().row(), 3);
    QCOMPARE(log.changed.at(0).at(1).toModelIndex().row(), 3);
    // 257 is the summary role; the other roles carry neither tags nor memberships, so views need
    // not read them again.
    QCOMPARE(log.changed.at(0).at(2).value<QList<int>>(), QList<int>{257});

    // The new tag is searchable and the membership is in the collection tree.
    model.setSearchText(QStringLiteral("gnarled"));
    QCOMPARE(visibleIds(model), Ids{2});
    QCOMPARE(model.collectionNodes(AssetTechnicalClass::Any, QString()).at(0).path,
             QStringLiteral("trees"));

    // Unknown ids change nothing.
    log.changed.clear();
    // setSearchText above caused a reset, which would otherwise count in the total.
    log.reset.clear();
    model.applyAssetMetadata(99, {QStringLiteral("x")}, {});
    QCOMPARE(log.total(), 0);

    // A hidden asset gets no row notification.
    model.setSearchText(QString());
    model.setBrowseScope(AssetTechnicalClass::Hdri, QString());
    log.reset.clear();
    // Only HDRIs are visible now, so Oak has no row whose change could be announced. The reset
    // from the new scope was cleared just before.
    model.applyAssetMetadata(2, {}, {});
    QCOMPARE(log.total(), 0);
}

void TestAssetListModel::applyAssetMetadataWithScopeMovesRows()
{
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    model.setBrowseScope(AssetTechnicalClass::Any, QStringLiteral("trees"));
    QCOMPARE(model.rowCount(), 0);
    SignalLog log(&model);

    // trees/oak lies below the scope trees, so Oak enters as one inserted row. A reset would make
    // the views lose their selection and scroll position.
    model.applyAssetMetadata(2, {}, {QStringLiteral("trees/oak")});
    QCOMPARE(log.reset.count(), 0);
    QCOMPARE(log.inserted.count(), 1);
    QCOMPARE(log.removed.count(), 0);
    QCOMPARE(visibleIds(model), Ids{2});

    model.applyAssetMetadata(1, {}, {QStringLiteral("trees")});
    QCOMPARE(log.inserted.count(), 2);
    QCOMPARE(visibleIds(model), (Ids{2, 1}));

    // Empty lists replace the old memberships and are not merged with them, so Oak leaves the
    // scope.
    model.applyAssetMetadata(2, {}, {});
    QCOMPARE(log.removed.count(), 1);
    QCOMPARE(visibleIds(model), Ids{1});

    // A text search re-ranks when a tag changes the score.
    model.setBrowseScope(AssetTechnicalClass::Any, QString());
    model.setSearchText(QStringLiteral("oak"));
    QCOMPARE(visibleIds(model), (Ids{2, 1, 3}));
    model.applyAssetMetadata(3, {QStringLiteral("Oak")}, {});
    QCOMPARE(visibleIds(model), (Ids{3, 2, 1})); // the tag scores 0 and the name breaks the tie
}

void TestAssetListModel::tagsAndMembershipsReset()
{
    Fixture fixture;
    AssetListModel &model = fixture.model;
    SignalLog log(&model);

    // Nothing to show yet: stored silently.
    model.setAssetTags(sampleTags());
    model.setTaxonomyMemberships({{2, {QStringLiteral("trees")}}});
    QCOMPARE(log.total(), 0);

    model.setAssets(sampleLibrary());
    model.setSearchText(QStringLiteral("weathered"));
    QCOMPARE(visibleIds(model), Ids{5});
    log.reset.clear();

    // The new table replaces the old one as a whole: the brick wall loses its tag and Oak Planks
    // is the only hit left.
    model.setAssetTags({{1, {QStringLiteral("weathered")}}});
    QCOMPARE(log.reset.count(), 1);
    QCOMPARE(visibleIds(model), Ids{1});

    model.setSearchText(QString());
    model.setBrowseScope(AssetTechnicalClass::Any, QStringLiteral("trees"));
    QCOMPARE(visibleIds(model), Ids{2});
    log.reset.clear();
    // Memberships are replaced the same way. Oak drops out of trees, and the chair gets in through
    // Trees/Dead.
    model.setTaxonomyMemberships({{3, {QStringLiteral("Trees/Dead")}}});
    QCOMPARE(log.reset.count(), 1);
    QCOMPARE(visibleIds(model), Ids{3});
}

void TestAssetListModel::settersResetOnlyOnChange()
{
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    SignalLog log(&model);

    // The text is trimmed before it is compared, so the second call with plain oak finds no
    // difference and sends nothing.
    model.setSearchText(QStringLiteral(" oak "));
    QCOMPARE(log.reset.count(), 1);
    model.setSearchText(QStringLiteral("oak"));
    QCOMPARE(log.reset.count(), 1);

    model.setFavoritesOnly(false);
    QCOMPARE(log.reset.count(), 1);
    model.setFavoritesOnly(true);
    QCOMPARE(log.reset.count(), 2);

    // A lone slash normalises to the empty path, which is the scope already set.
    model.setBrowseScope(AssetTechnicalClass::Any, QStringLiteral("/"));
    QCOMPARE(log.reset.count(), 2);
    model.setBrowseScope(AssetTechnicalClass::Any, QStringLiteral("Trees"));
    QCOMPARE(log.reset.count(), 3);
    // The normalised form is compared as well: category/trees/ and Trees are both trees. A new
    // class with the same path, as in the next call, is a real change.
    model.setBrowseScope(AssetTechnicalClass::Any, QStringLiteral("category/trees/"));
    QCOMPARE(log.reset.count(), 3);
    model.setBrowseScope(AssetTechnicalClass::Mesh, QStringLiteral("trees"));
    QCOMPARE(log.reset.count(), 4);
    QCOMPARE(log.total(), 4);
}

void TestAssetListModel::thumbnailNotifications()
{
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    SignalLog log(&model);
    // 262 is the role of the generated URL and 263 that of its state; views are told about both
    // when both change.
    const QList<int> both{262, 263};
    const QUrl url(QStringLiteral("image://thumbnails/oak?v=1"));
    const int oakRow = 3;

    // Pending: one notification, then none.
    model.setGeneratedThumbnailPending(2);
    QCOMPARE(log.changed.count(), 1);
    QCOMPARE(log.changed.at(0).at(0).toModelIndex().row(), oakRow);
    // No URL exists yet and none is added, so the state role alone is named.
    QCOMPARE(log.changed.at(0).at(2).value<QList<int>>(), QList<int>{263});
    QCOMPARE(model.generatedThumbnailState(2), 1);
    model.setGeneratedThumbnailPending(2);
    QCOMPARE(log.changed.count(), 1);

    // Ready: URL and state together; the same URL again sends nothing.
    model.setGeneratedThumbnailUrl(2, url);
    QCOMPARE(log.changed.count(), 2);
    QCOMPARE(log.changed.at(1).at(2).value<QList<int>>(), both);
    QCOMPARE(model.data(model.index(oakRow, 0), 262).toUrl(), url);
    QCOMPARE(model.data(model.index(oakRow, 0), 263).toInt(), 2);
    model.setGeneratedThumbnailUrl(2, url);
    QCOMPARE(log.changed.count(), 2);

    // An empty URL after a ready one: failed, URL gone.
    model.setGeneratedThumbnailUrl(2, QUrl());
    QCOMPARE(log.changed.count(), 3);
    QCOMPARE(model.generatedThumbnailState(2), 3);
    QCOMPARE(model.generatedThumbnailUrl(2), QUrl());
    model.setGeneratedThumbnailFailed(2);
    QCOMPARE(log.changed.count(), 3);

    // Reset sends once; a second reset has nothing to forget.
    model.resetGeneratedThumbnail(2);
    QCOMPARE(log.changed.count(), 4);
    QCOMPARE(log.changed.at(3).at(2).value<QList<int>>(), both);
    QCOMPARE(model.generatedThumbnailState(2), 0);
    model.resetGeneratedThumbnail(2);
    QCOMPARE(log.changed.count(), 4);

    // Not a mesh: a URL is stored as a failure and the row shows nothing.
    model.setGeneratedThumbnailUrl(1, url);
    QCOMPARE(model.generatedThumbnailState(1), 3);
    QCOMPARE(model.generatedThumbnailUrl(1), QUrl());
    QCOMPARE(model.data(model.index(4, 0), 262).toUrl(), QUrl());
    QCOMPARE(model.data(model.index(4, 0), 263).toInt(), 0);
    const int afterFailure = int(log.changed.count());
    // A failure of this kind is final: pending does not replace it, so the asset is not waited
    // for.
    model.setGeneratedThumbnailPending(1);
    QCOMPARE(model.generatedThumbnailState(1), 3);
    QCOMPARE(log.changed.count(), afterFailure);

    // Hidden mesh: state changes silently.
    model.setBrowseScope(AssetTechnicalClass::Hdri, QString());
    // Clears the count, since the steps above have sent changes of their own.
    log.changed.clear();
    model.setGeneratedThumbnailPending(3);
    model.setGeneratedThumbnailUrl(3, url);
    // Stored although the row is hidden, so the picture is there when the scope shows the chair
    // again.
    QCOMPARE(model.generatedThumbnailUrl(3), url);
    QCOMPARE(log.changed.count(), 0);

    // Unknown ids do nothing.
    model.setGeneratedThumbnailUrl(99, url);
    model.setGeneratedThumbnailPending(99);
    model.resetGeneratedThumbnail(99);
    QCOMPARE(model.generatedThumbnailState(99), 0);
    QCOMPARE(log.changed.count(), 0);
}

void TestAssetListModel::thumbnailStatesFollowIdsAfterReorder()
{
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    model.setSearchText(QStringLiteral("oak"));
    QCOMPARE(visibleIds(model), (Ids{2, 1, 3}));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // After a snapshot in which ids moved to other positions, updates still
    // reach the right rows.
    QList<AssetSummary> reversed = sampleLibrary();
    // Reversing moves the chair from position 2 to 3 in the library, while its visible row under
    // oak stays 2. An update that used old positions would reach another asset.
    std::reverse(reversed.begin(), reversed.end());
    model.applySnapshot(reversed, sampleTags(), {});
    model.setGeneratedThumbnailPending(3);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
    model.removeAsset(2);
    // Oak is gone, so its id must lead nowhere; above all not to the asset that took over its
    // position.
    model.setGeneratedThumbnailPending(2);
    QCOMPARE(changed.count(), 1);
    model.setFavorite(3, true);
    QCOMPARE(changed.count(), 2);
    // Removing Oak from row 0 moved the chair from row 2 to row 1, and the notification has to
    // name the new row.
    QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 1);
}

void TestAssetListModel::setFavoriteNotifications()
{
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    SignalLog log(&model);

    // The result says whether the id is known, not whether something changed: true here without
    // any signal, false for id 99.
    QVERIFY(model.setFavorite(2, false)); // already false
    QCOMPARE(log.total(), 0);
    QVERIFY(!model.setFavorite(99, true));
    QCOMPARE(log.total(), 0);

    QVERIFY(model.setFavorite(2, true));
    QCOMPARE(log.changed.count(), 1);
    QCOMPARE(log.changed.at(0).at(2).value<QList<int>>(), QList<int>{269});
    QVERIFY(model.data(model.index(3, 0), AssetListModel::FavoriteRole).toBool());
    QVERIFY(model.assetById(2).favorite);

    model.setFavoritesOnly(true);
    // Switching the filter on resets the model; the spies are cleared so that the next edit is
    // counted from zero.
    QCOMPARE(visibleIds(model), Ids{2});
    log.reset.clear();
    log.inserted.clear();
    // One row arrives in place; the views are not started over.
    QVERIFY(model.setFavorite(1, true));
    QCOMPARE(log.reset.count(), 0);
    QCOMPARE(log.inserted.count(), 1);
    QCOMPARE(visibleIds(model), (Ids{2, 1}));
    QVERIFY(model.setFavorite(2, false));
    QCOMPARE(visibleIds(model), Ids{1});

    // The flags live beside the rows: a list shared elsewhere (the search
    // index's) is not copied, and the rows keep the flags as read until the
    // next snapshot brings the stored ones.
    const QList<AssetSummary> shared = model.assets();
    QVERIFY(model.setFavorite(3, true));
    QVERIFY(model.assets().isSharedWith(shared));
    QVERIFY(model.assetById(3).favorite);
    // A pass over the same rows (new tags or memberships only) keeps the
    // changed flag; a new read brings the stored ones.
    const Ids favorites = visibleIds(model);
    QCOMPARE(favorites.size(), 2);
    // Uses the model's own rows, in which the chair is not a favourite. The flag set a moment ago
    // must outlive this pass, or a change of tags would undo the user's click.
    AssetListModel::PreparedSnapshot sameRows =
        AssetListModel::prepareSnapshot(model.assets(), sampleTags(), {}, model.filter());
    model.applyPreparedSnapshot(sameRows);
    QVERIFY(model.assetById(3).favorite);
    QCOMPARE(visibleIds(model), favorites);
    QList<AssetSummary> stored = sampleLibrary();
    // A new read with the chair as sole favourite. Oak Planks, marked through setFavorite, loses
    // its mark, because the stored flags now count.
    for (AssetSummary &asset : stored)
        asset.favorite = asset.id == 3;
    model.applySnapshot(stored, sampleTags(), {});
    QCOMPARE(visibleIds(model), Ids{3});
    QVERIFY(model.setFavorite(3, false));
    QVERIFY(!model.assetById(3).favorite);
    QCOMPARE(visibleIds(model), Ids{});
}

void TestAssetListModel::removeAsset()
{
    const auto fixture = loadedFixture();
    AssetListModel &model = fixture->model;
    model.setBrowseScope(AssetTechnicalClass::Mesh, QString());
    model.setGeneratedThumbnailUrl(2, QUrl(QStringLiteral("image://thumbnails/oak?v=1")));
    SignalLog log(&model);
    QSignalSpy aboutToRemove(&model, &QAbstractItemModel::rowsAboutToBeRemoved);

    // Hidden by the scope: gone without a row notification.
    QVERIFY(model.removeAsset(5));
    QCOMPARE(log.total(), 0);
    QCOMPARE(visibleIds(model), (Ids{3, 2}));
    QCOMPARE(model.assetById(5).id, qint64(0));

    // Visible: one row removed.
    QVERIFY(model.removeAsset(3));
    QCOMPARE(aboutToRemove.count(), 1);
    // Arguments 1 and 2 are the first and last row, both 0: one row, the chair, which stood above
    // Oak.
    QCOMPARE(aboutToRemove.at(0).at(1).toInt(), 0);
    QCOMPARE(aboutToRemove.at(0).at(2).toInt(), 0);
    QCOMPARE(log.removed.count(), 1);
    QCOMPARE(visibleIds(model), Ids{2});
    // Oak's thumbnail is unharmed by the removal of its neighbour. Once Oak itself goes, its state
    // goes too and reads 0.
    QCOMPARE(model.generatedThumbnailState(2), 2);

    QVERIFY(model.removeAsset(2));
    QCOMPARE(model.generatedThumbnailState(2), 0);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.removeAsset(2));

    model.setBrowseScope(AssetTechnicalClass::Any, QString());
    QCOMPARE(visibleIds(model), (Ids{6, 1, 4}));
    // The search entries moved up with their assets.
    model.setSearchText(QStringLiteral("planks"));
    // Entries and assets are matched by position. If the entries of the removed assets had stayed
    // behind, planks and sunset would find the wrong asset or none.
    QCOMPARE(visibleIds(model), Ids{1});
    model.setSearchText(QStringLiteral("sunset"));
    QCOMPARE(visibleIds(model), Ids{4});
}

// Runs the tests with a QCoreApplication and needs no display. The test below this line still
// takes part, since its slots are declared in the class.
QTEST_GUILESS_MAIN(TestAssetListModel)
#include "tst_assetlistmodel.moc"

// A tag, membership or favourite change of one asset moves only that row, and
// leaves the grid exactly as a reload of the edited library would show it.
void TestAssetListModel::singleAssetEditsMatchAFullReload_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<AssetTechnicalClass>("technicalClass");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("favoritesOnly");
    // Each row sets other rules for which edits matter: with no text and no scope just the order
    // counts, while text, scope or favourites make an edit move rows in, out or up and down.
    QTest::newRow("whole grid") << QString() << AssetTechnicalClass::Any << QString() << false;
    QTest::newRow("text") << QStringLiteral("oak") << AssetTechnicalClass::Any << QString() << false;
    QTest::newRow("two terms and a filter") << QStringLiteral("oak wal -moss type:mesh")
                                            << AssetTechnicalClass::Any << QString() << false;
    QTest::newRow("scope") << QString() << AssetTechnicalClass::Mesh << QStringLiteral("trees") << false;
    QTest::newRow("favourites and text") << QStringLiteral("wall") << AssetTechnicalClass::Any << QString()
                                         << true;
}

void TestAssetListModel::singleAssetEditsMatchAFullReload()
{
    QFETCH(QString, text);
    QFETCH(AssetTechnicalClass, technicalClass);
    QFETCH(QString, scope);
    QFETCH(bool, favoritesOnly);
    // Close to one another on purpose of scoring: wal is a prefix of wall, and Oaken begins with
    // oak, so swapping a tag can change a score and not just decide a match.
    const QStringList words{QStringLiteral("oak"), QStringLiteral("wall"), QStringLiteral("moss"),
                            QStringLiteral("oak wall"), QStringLiteral("Oaken"), QStringLiteral("wal")};
    const QStringList places{QStringLiteral("trees"), QStringLiteral("trees/oak"), QStringLiteral("rocks")};
    QList<AssetSummary> library;
    QHash<qint64, QStringList> tags;
    QHash<qint64, QStringList> memberships;
    for (int i = 1; i <= 60; ++i) {
        // Repeated names make ties that only the library order breaks.
        AssetSummary asset = i % 2 ? makeMesh(i, words.at(i % words.size()))
                                   : makeAsset(i, words.at(i % words.size()) + QStringLiteral(" %1").arg(i % 7));
        asset.favorite = i % 3 == 0;
        library.append(asset);
        tags.insert(i, {words.at((i / 2) % words.size())});
        memberships.insert(i, {places.at(i % places.size())});
    }
    const auto configure = [&](AssetListModel &grid) {
        grid.setSearchText(text);
        grid.setBrowseScope(technicalClass, scope);
        grid.setFavoritesOnly(favoritesOnly);
    };
    Fixture fixture;
    AssetListModel &model = fixture.model;
    configure(model);
    model.applySnapshot(library, tags, memberships);
    // One URL for each asset, meshes or not. Meshes become ready and the others failed, which the
    // last loop checks after the edits. The log is created afterwards, so these notifications are
    // not counted.
    for (const AssetSummary &asset : std::as_const(library))
        model.setGeneratedThumbnailUrl(asset.id, QUrl(QStringLiteral("image://thumbnails/%1?v=1").arg(asset.id)));
    SignalLog log(&model);

    quint32 seed = 7;
    // A fixed seed gives the same edits in each run, so a failure can be repeated. The
    // multiplication wraps at 32 bits, which unsigned arithmetic defines, and the better-mixed
    // upper half is used: from seed 7 the first draw is 52332, and modulo 60 that picks position
    // 12, id 13.
    const auto next = [&seed](int bound) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % quint32(bound));
    };
    for (int step = 0; step < 200; ++step) {
        const int at = next(int(library.size()));
        // A reference into the library, so that flipping the flag below edits the very list the
        // reference model is loaded from.
        AssetSummary &asset = library[at];
        // About one edit in three is a favourite; the others replace tags and memberships
        // together.
        if (next(3) == 0) {
            asset.favorite = !asset.favorite;
            QVERIFY(model.setFavorite(asset.id, asset.favorite));
        } else {
            // The two draws may give the same word, so duplicate tags are tried as well. Braces
            // evaluate from left to right, which keeps the sequence of draws fixed.
            const QStringList newTags{words.at(next(int(words.size()))), words.at(next(int(words.size())))};
            const QStringList newMemberships{places.at(next(int(places.size())))};
            // The test's own tables get the same edit as the model. Without that, the reference
            // would show an older library.
            tags.insert(asset.id, newTags);
            memberships.insert(asset.id, newMemberships);
            model.applyAssetMetadata(asset.id, newTags, newMemberships);
        }
        // Compares after steps 19, 39 and so on up to 199, ten times in all. A fresh load after
        // each edit would cost more and show little else, as a misplaced row tends to stay.
        if (step % 20 == 19) {
            AssetListModel reference;
            configure(reference);
            reference.applySnapshot(library, tags, memberships);
            QCOMPARE(visibleIds(model), visibleIds(reference));
            // The ids alone would not show a stale flag, because without the favourites filter the
            // flag has no influence on which rows are visible.
            for (int row = 0; row < model.rowCount(); ++row)
                QCOMPARE(model.data(model.index(row), AssetListModel::FavoriteRole),
                         reference.data(reference.index(row), AssetListModel::FavoriteRole));
        }
    }
    // None of the 200 edits may reset the model. The reference models are separate objects and do
    // not count here.
    QCOMPARE(log.reset.count(), 0);
    // Edits never forget a generated thumbnail.
    for (const AssetSummary &asset : std::as_const(library))
        QCOMPARE(model.generatedThumbnailState(asset.id),
                 asset.hasMesh ? int(AssetListModel::ThumbnailReady) : int(AssetListModel::ThumbnailFailed));
}
