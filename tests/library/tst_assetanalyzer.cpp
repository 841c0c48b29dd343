/*
 * Checks how AssetAnalyzer turns a path, a size, a time and a Settings value into an IndexedFile,
 * and how it signs the settings it used. Most tests are tables: a data slot fills the rows, and
 * the slot of the same name fetches one row, starts from defaultSettings(), perhaps applies a
 * change, and compares the resulting record. Many cases pass paths that do not exist, because a
 * name alone is enough to classify a file; temporary files are written where size, time or image
 * content counts. The signature tests fix the exact text that is hashed, so a change to the rules
 * shows up there as well as in the tables.
 */
#include "library/AssetAnalyzer.h"
#include "library/IndexedFile.h"
#include "library/Settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

// QTest keeps table cells by meta-type, and preferredHdri_data has a column of QList<IndexedFile>.
// The macro specialises a template of Qt's own, so it has to stand at global scope, before the
// first use of the type in a column.
Q_DECLARE_METATYPE(IndexedFile)

using SettingsChange = std::function<void(Settings &)>;
// Lets a table cell hold an edit to the settings instead of a whole Settings value. The test
// fetches the function and applies it to a fresh copy of the defaults, so a row shows only what it
// changes.
Q_DECLARE_METATYPE(SettingsChange)

namespace {

// Creates a file of exactly the given number of bytes, with its parent folders. The content is all
// 'x', so a file named .png made here is no readable image. False means that a folder, the opening
// or the write failed; callers wrap the call in QVERIFY so that a test does not go on with a file
// of the wrong size.
bool writeFile(const QString &path, qint64 size)
{
    // mkpath also succeeds when the folder is already there, so several files can be written into
    // one folder.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write returns a smaller count and an error returns -1; both differ from size and
    // give false.
    return file.write(QByteArray(size, 'x')) == size;
}

// Builds by hand the few fields that the preferredHdri rows need, without going through analyze().
// The extension keeps the case it has in the path, so "/h/b.EXR" gives "EXR", where analyze()
// would store "exr"; one row depends on that difference.
IndexedFile hdri(const QString &path)
{
    IndexedFile file;
    file.path = path;
    file.name = QFileInfo(path).fileName();
    file.extension = QFileInfo(path).suffix();
    file.type = QStringLiteral("HDRI");
    return file;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order they are
// declared. None of them relies on state left by another, since the class has no members and each
// builds its own settings and folders.
class tst_assetanalyzer : public QObject
{
    Q_OBJECT

private slots:
    void defaultConstructedSettings();
    void defaultSettingsMaps();
    void mapKeysSortByCodeUnit();

    // A slot whose name ends in _data is not a test of its own: it runs first and fills the table,
    // and the slot without the ending then runs once for each row. Renaming one of a pair without
    // the other leaves the test without its rows.
    void tokens_data();
    void tokens();

    void analyze_data();
    void analyze();
    void analyzeFillsMetadata();
    void analyzeWithKnownSizeAndTime();
    void upperCaseListEntryNeverMatches();
    void followsChangedSettings();
    void wordsAtOnePlace_data();
    void wordsAtOnePlace();
    void generatedSetNamesKeepTheirKey();
    void numberedReadings_data();
    void numberedReadings();
    void sameResultsOnManyThreads();
    void namesDifferingOnlyInCase();
    void oddNamesDoNotCrash_data();
    void oddNamesDoNotCrash();

    void signatureStableForEqualSettings();
    void signatureChangesWithAnalysisFields_data();
    void signatureChangesWithAnalysisFields();
    void signatureIgnoresPreferences_data();
    void signatureIgnoresPreferences();
    void signatureText();
    void signatureTextOfDefaults();
    void signatureUnitSeparatorIsNotEscaped();

    void channelLabel_data();
    void channelLabel();
    void resolutionTokensOfText_data();
    void resolutionTokensOfText();
    void resolutionTokensOfImage_data();
    void resolutionTokensOfImage();

    void preferredHdri_data();
    void preferredHdri();
    void qualifyingMesh_data();
    void qualifyingMesh();
};

// The bare record already holds the word lists, extensions and limits, but no channel or
// packed-map words. Those come only with defaultSettings(), which is why tests that read map words
// start from that.
void tst_assetanalyzer::defaultConstructedSettings()
{
    const Settings settings;
    QVERIFY(settings.channelAliases.isEmpty());
    QVERIFY(settings.packedMaps.isEmpty());
    // Lists are compared item by item in order. The order counts beyond this test, because the
    // signature joins the lists as they stand.
    QCOMPARE(settings.previewNames,
             QStringList({"preview", "thumbnail", "thumb", "cover", "render", "beauty", "hero"}));
    QCOMPARE(settings.meshExtensions,
             QStringList({"fbx", "obj", "glb", "gltf", "usd", "usda", "usdc", "usdz"}));
    QCOMPARE(settings.imageExtensions,
             QStringList({"png", "jpg", "jpeg", "tif", "tiff", "tga", "bmp", "exr", "hdr"}));
    QCOMPARE(settings.archiveExtensions, QStringList({"zip"}));
    QCOMPARE(settings.lodPatterns, QStringList({"LOD{n}", "_lod_{n}"}));
    QVERIFY(settings.ignoredTokens.isEmpty());
    QVERIFY(settings.hdriPath.isEmpty());
    // 5242880 is 5 x 1024 x 1024 bytes and 10240 is 10 x 1024. The second is the limit that the
    // .usda, .usdc and qualifying-mesh rows below sit on either side of.
    QCOMPARE(settings.autoLoadThresholdBytes, qint64(5242880));
    QCOMPARE(settings.sizeThreshold, qint64(10240));
    QCOMPARE(settings.rescanOnOpen, false);
    QVERIFY(settings.defaultDownloadLocation.isEmpty());
    QCOMPARE(settings.preferredImageFormat, QStringLiteral("jpg"));
    QCOMPARE(settings.quickSearchShortcut, QStringLiteral("Meta+Alt+Space"));
}

// Compares the built-in rules with their written-out form. keys() returns a sorted map's keys in
// order, so the expected lists are alphabetical and not in order of importance.
void tst_assetanalyzer::defaultSettingsMaps()
{
    const Settings settings = AssetAnalyzer::defaultSettings();
    QCOMPARE(settings.channelAliases.keys(),
             QStringList({"ambient_occlusion", "base_color", "emissive", "glossiness", "height",
                          "metallic", "normal", "opacity", "roughness", "specular"}));
    // The order inside an alias list matters as well: it goes into the signature, and where two
    // spellings cover the same words the reported alias follows the list, as the "normalgl" rows
    // show.
    QCOMPARE(settings.channelAliases.value("base_color"),
             QStringList({"basecolor", "base_color", "albedo", "diffuse", "diff", "dif", "color",
                          "col"}));
    QCOMPARE(settings.channelAliases.value("normal"),
             QStringList({"normal", "normalgl", "normaldx", "normal_gl", "normal_dx", "nor",
                          "nor_gl", "nor_dx", "nrm"}));
    QCOMPARE(settings.packedMaps.keys(), QStringList({"ARM", "MRA", "ORM", "RMA"}));
    // After the aliases a rule names what red, green and blue hold, in that order. MRA is
    // therefore metallic in red, roughness in green and ambient occlusion in blue.
    QCOMPARE(settings.packedMaps.value("MRA"),
             (PackedMapRule{{"mra"}, "metallic", "roughness", "ambient_occlusion"}));
    QCOMPARE(settings.packedMaps.value("RMA"),
             (PackedMapRule{{"rma"}, "roughness", "metallic", "ambient_occlusion"}));
    // ARM and ORM describe the same three channels and differ only in key and alias, so a mix-up
    // between them would show in the packed name and not in the layout.
    QCOMPARE(settings.packedMaps.value("ARM"),
             (PackedMapRule{{"arm"}, "ambient_occlusion", "roughness", "metallic"}));
    QCOMPARE(settings.packedMaps.value("ORM"),
             (PackedMapRule{{"orm"}, "ambient_occlusion", "roughness", "metallic"}));

    // Everything but the two maps is the default-constructed record.
    Settings rest = settings;
    // With both maps emptied, what remains has to equal a bare Settings.
    // signatureStableForEqualSettings depends on this: it refills only the maps of a bare record
    // and expects the default signature.
    rest.channelAliases.clear();
    rest.packedMaps.clear();
    QVERIFY(rest == Settings());
}

// Keys are compared by code unit and not by alphabet. 'R' is 0x52 and 'a' is 0x61, so "Roughness"
// comes before "ambient_occlusion" and is a separate entry from "roughness": 10 channels become
// 11. Since the signature lists channels in map order, another ordering would change stored
// signatures.
void tst_assetanalyzer::mapKeysSortByCodeUnit()
{
    Settings settings = AssetAnalyzer::defaultSettings();
    settings.channelAliases.insert("Roughness", {"ruff"});
    QCOMPARE(settings.channelAliases.size(), 11);
    QCOMPARE(settings.channelAliases.firstKey(), QStringLiteral("Roughness"));
}

// Tokens are runs of letters and digits in lower case. A new one starts after any other character,
// and where an upper-case letter follows a lower-case one. The matching of map words, resolutions
// and levels in the later tables is built on this split.
void tst_assetanalyzer::tokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("lod") << "LOD2" << QStringList{"lod2"};
    QTest::newRow("resolution") << "4K" << QStringList{"4k"};
    // Inside a run of capitals there is no split, not even before the lower-case letters that
    // follow. "ARMmap" is thus the single token "armmap" and not "arm" and "map".
    QTest::newRow("capitals then lower") << "ARMmap" << QStringList{"armmap"};
    QTest::newRow("camel case") << "BaseColor" << QStringList{"base", "color"};
    QTest::newRow("separators") << "wood-floor_02.final" << QStringList{"wood", "floor", "02", "final"};
    // A digit before a capital makes no split either, so "lod2Mesh" stays whole. For the same
    // reason "Sky16K" holds no resolution word in resolutionTokensOfText_data, while "Sky_16K"
    // does.
    QTest::newRow("digit then upper") << "lod2Mesh" << QStringList{"lod2mesh"};
    // Empty text and text of separators alone give an empty list and not a list with one empty
    // token, so code that joins or takes the last token has to expect none.
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("separators only") << " _-.__ " << QStringList{};
    // Case is judged by Unicode and not by ASCII: the step from 'r' to 'Ö' splits the word, and
    // both capitals are lower-cased.
    QTest::newRow("non-ascii camel") << QStringLiteral("ÄrgerÖl") << QStringList{QStringLiteral("ärger"), QStringLiteral("öl")};
    QTest::newRow("non-ascii upper run") << QStringLiteral("ÉCORCE") << QStringList{QStringLiteral("écorce")};
    QTest::newRow("cjk") << QStringLiteral("木材_BaseColor") << QStringList{QStringLiteral("木材"), "base", "color"};
    // The tree lies outside the basic plane and takes two UTF-16 units. The pair as a whole has to
    // act as a separator, leaving no half of it in a token.
    QTest::newRow("emoji separates") << QStringLiteral("tree🌲Bark") << QStringList{"tree", "bark"};
    QTest::newRow("non-ascii punctuation") << QStringLiteral("rock—wall«x»") << QStringList{"rock", "wall", "x"};
    // Digits of other scripts belong to the token and are kept as written. They are not turned
    // into numbers, as the row "non-ascii digits do not parse" shows.
    QTest::newRow("non-ascii digits") << QStringLiteral("rock١٠") << QStringList{QStringLiteral("rock١٠")};
    // Unicode's full mapping lower-cases 'İ' to 'i' and a combining dot, two characters. Here a
    // plain 'i' is expected, so "İzmir" and "izmir" give the same token, while the dotless 'ı' at
    // the end stays as it is.
    QTest::newRow("dotted capital I") << QStringLiteral("İzmirTaşı") << QStringList{QStringLiteral("izmir"), QStringLiteral("taşı")};
}

void tst_assetanalyzer::tokens()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(AssetAnalyzer::tokens(text), expected);
}

// Each row gives a path below a temporary root, the file's size and the fields expected from it.
// For lod and udim -1 means that none was found. An empty type means the file is not indexed at
// all.
void tst_assetanalyzer::analyze_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("previewAlias");
    QTest::addColumn<QString>("packed");
    QTest::addColumn<QString>("normalVariant");
    QTest::addColumn<qint64>("lod");
    QTest::addColumn<qint64>("udim");
    // The key's end only: analyze() puts the lower-cased root in front. The part before the bar is
    // the folder, the part after it the asset's name.
    QTest::addColumn<QString>("keyTail");

    const QString tex = QStringLiteral("Texture");
    const QString mesh = QStringLiteral("Mesh");
    // name, size, type, channel, alias, previewAlias, packed, normalVariant, lod, udim, key
    const auto row = [](const char *name, const QString &path, qint64 size, const QString &type,
                        const QString &channel, const QString &alias, const QString &preview,
                        const QString &packed, const QString &normal, qint64 lod, qint64 udim,
                        const QString &key) {
        // QTest wants each streamed value to have its column's exact type. The lambda's parameters
        // see to that: a plain 100 or -1 in a row becomes a qint64 and a literal becomes a
        // QString.
        QTest::newRow(name) << path << size << type << channel << alias << preview << packed
                            << normal << lod << udim << key;
    };

    // The tokens are wood, floor, base, color and 4k. The last two words before the resolution
    // joined together match the alias "basecolor"; they and "4k" leave the name, and the rest
    // joined with underscores gives "wood_floor".
    row("base colour with resolution", "Lib/Wood/Wood_Floor_BaseColor_4K.png", 100, tex,
        "Base Color", "basecolor", "", "", "", -1, -1, "/lib/wood|wood_floor");
    row("packed ARM", "Lib/Wood/Rock_ARM_2k.jpg", 100, tex, "", "", "", "ARM", "", -1, -1,
        "/lib/wood|rock");
    // Both "orm" and "arm" are packed words. Only the later one says what the map is, and the
    // earlier stays in the key as part of the asset's name.
    row("the last packed word counts", "Lib/Wood/Rock_ORM_ARM.jpg", 100, tex, "", "", "", "ARM",
        "", -1, -1, "/lib/wood|rock_orm");
    row("packed MRA", "Lib/Wood/Rock_RMA_MRA.jpg", 100, tex, "", "", "", "MRA", "", -1, -1,
        "/lib/wood|rock_rma");
    // The same rule for channels. Together with the next row it shows that place decides and not
    // the order of the channels: Rough_Metal is metallic, Metal_Rough is roughness.
    row("the last channel word counts", "Lib/Wood/Rock_Rough_Metal.png", 100, tex, "Metallic",
        "metal", "", "", "", -1, -1, "/lib/wood|rock_rough");
    row("the last channel word counts, either way round", "Lib/Wood/Rock_Metal_Rough.png", 100,
        tex, "Roughness", "rough", "", "", "", -1, -1, "/lib/wood|rock_metal");
    // Channel and packed words compete for the last place together. Here "diff" stands after
    // "arm", so the file is a base colour and "arm" belongs to the chair; in the next row the
    // roles are swapped.
    row("a packed word in the name", "Lib/Wood/arm_chair_diff_1k.jpg", 100, tex, "Base Color",
        "diff", "", "", "", -1, -1, "/lib/wood|arm_chair");
    row("a channel word in the name of a packed map", "Lib/Wood/rough_wood_arm_1k.jpg", 100, tex,
        "", "", "", "ARM", "", -1, -1, "/lib/wood|rough_wood");
    // "normal" and "gl" together match an alias over two tokens. It is reported as "normalgl",
    // which stands before "normal_gl" in the list, whichever way the file name spells it.
    row("longer normal alias beats metal", "Lib/Wood/Metal_Normal_GL.png", 100, tex, "Normal",
        "normalgl", "", "", "GL", -1, -1, "/lib/wood|metal");
    // A convention word before the map word still sets the variant, but it stays in the key:
    // "dx_normal". Compare the next row, where "dx" follows "nrm" and is dropped from the key.
    row("convention before normal", "Lib/Wood/DX_normal.png", 100, tex, "Normal", "normal", "",
        "", "DX", -1, -1, "/lib/wood|dx_normal");
    row("convention after short alias", "Lib/Wood/Brick_nrm_dx.png", 100, tex, "Normal", "nrm",
        "", "", "DX", -1, -1, "/lib/wood|brick");
    row("convention inside alias", "Lib/Wood/Brick_nor_gl.png", 100, tex, "Normal", "nor_gl", "",
        "", "GL", -1, -1, "/lib/wood|brick");
    // The alias ends at "dx", and the "map" after it is no known word. It is therefore kept, and
    // the key is "brick_map": standing behind the map word does not by itself remove a word from
    // the name.
    row("normaldx over three tokens", "Lib/Wood/Brick_Normal_DX_Map.png", 100, tex, "Normal",
        "normaldx", "", "", "DX", -1, -1, "/lib/wood|brick_map");
    // The word "material" with a number is taken for a preview picture, with "material-number" as
    // its alias. The number stays in the key, so Material_01 and Material_02 remain apart.
    row("material number preview", "Lib/Wood/Material_01.png", 100, tex, "", "",
        "material-number", "", "", -1, -1, "/lib/wood|material_01");
    // 1001 would be a tile in another texture's name, as in the row "udim"; in this form it is the
    // material's number.
    row("material number is no udim", "Lib/Wood/Material_1001.png", 100, tex, "", "",
        "material-number", "", "", -1, -1, "/lib/wood|material_1001");
    row("udim", "Lib/Wood/Rock_1001_BaseColor.png", 100, tex, "Base Color", "basecolor", "", "",
        "", -1, 1001, "/lib/wood|rock");
    // The base name equals the folder's name without regard to case, which makes the picture a
    // preview. The next row shows the limit: a name that is itself a channel word is a map, even
    // in a folder of that name.
    row("folder name preview", "Lib/Wood/wood.jpg", 100, tex, "", "", "folder-name", "", "", -1,
        -1, "/lib/wood|wood");
    // The only word is used up as the channel, which would leave the key's name empty, so the base
    // name "albedo" steps in.
    row("channel blocks folder preview", "Lib/Albedo/albedo.jpg", 100, tex, "Base Color",
        "albedo", "", "", "", -1, -1, "/lib/albedo|albedo");
    row("preview name", "Lib/Wood/Chair_preview.jpg", 100, tex, "", "", "preview", "", "", -1, -1,
        "/lib/wood|chair");
    // Preview words follow the last-word rule too: "thumb" stands before the map word and so
    // belongs to the name.
    row("a preview word before the channel word is part of the name",
        "Lib/Wood/Chair_Thumb_BaseColor.png", 100, tex, "Base Color", "basecolor", "", "", "", -1,
        -1, "/lib/wood|chair_thumb");
    row("a preview is no map", "Lib/Wood/Metal_00002_preview.jpg", 100, tex, "", "", "preview",
        "", "", -1, -1, "/lib/wood|metal_00002");
    // A mesh has no preview reading, so its word "preview" is not taken out and serves as the key.
    row("mesh is never a preview", "Lib/Wood/preview.fbx", 100, mesh, "", "", "", "", "", -1, -1,
        "/lib/wood|preview");
    // Matches the pattern "LOD{n}" within one token; the next row matches "_lod_{n}" across two.
    // In both the level leaves the key, which puts all levels of an asset under one name.
    row("lod suffix", "Lib/Wood/Chair_LOD2.fbx", 100, mesh, "", "", "", "", "", 2, -1,
        "/lib/wood|chair");
    row("lod word and number", "Lib/Wood/tree_lod_3.fbx", 100, mesh, "", "", "", "", "", 3, -1,
        "/lib/wood|tree");
    // With two levels in the name the later one counts, even though it is the smaller number, and
    // both are taken out of the key.
    row("later lod wins", "Lib/Wood/x_lod1_lod0.fbx", 100, mesh, "", "", "", "", "", 0, -1,
        "/lib/wood|x");
    // 1024 can be a tile or a resolution. The tile is recorded and the number leaves the key; 2048
    // in the next row lies outside the tiles and is only a resolution.
    row("udim that is a resolution word", "Lib/Wood/wood_1024.png", 100, tex, "", "", "", "", "",
        -1, 1024, "/lib/wood|wood");
    row("resolution word outside udim range", "Lib/Wood/wood_2048.png", 100, tex, "", "", "", "",
        "", -1, -1, "/lib/wood|wood");
    // A folder whose name contains "hdri" makes the .exr an environment, and it need not be the
    // direct parent. The rows after it show that .png counts as well, that .jpg does not, and that
    // an .exr elsewhere is an ordinary texture.
    row("hdri by ancestor folder", "Lib/HDRIs/Studio/sky_4k.exr", 100, "HDRI", "", "", "", "", "",
        -1, -1, "/lib/hdris/studio|sky");
    row("jpg in hdri folder", "Lib/HDRIs/Studio/sky.jpg", 100, tex, "", "", "", "", "", -1, -1,
        "/lib/hdris/studio|sky");
    row("png in hdri folder", "Lib/MyHdriPack/outdoor/field.png", 100, "HDRI", "", "", "", "", "",
        -1, -1, "/lib/myhdripack/outdoor|field");
    row("exr outside hdri folder", "Lib/Skies/sky.exr", 100, tex, "", "", "", "", "", -1, -1,
        "/lib/skies|sky");
    // The extension is in none of the lists. analyze() checks for this case that the whole record
    // is blank, so the other columns are empty too.
    row("not indexed", "Lib/Wood/notes.txt", 100, "", "", "", "", "", "", -1, -1, "");
    // At 50000 bytes the layer is a mesh, and a mesh called "scene" takes its folder's name as its
    // own. The same path with 100 bytes, in the next row, is a material and keeps "scene".
    row("scene mesh takes folder", "Lib/Chair_01/scene.usdc", 50000, mesh, "", "", "", "", "", -1,
        -1, "/lib/chair_01|chair_01");
    row("small scene is a material", "Lib/Chair_01/scene.usdc", 100, "Material", "", "", "", "",
        "", -1, -1, "/lib/chair_01|scene");
    // These two rows fix the limit: 10239 bytes is a material and 10240 a mesh, so the threshold
    // itself belongs to the mesh side. The .usdz row after them shows that the size does not
    // matter for that extension.
    row("usda one byte below threshold", "Lib/Wood/look.usda", 10239, "Material", "", "", "", "",
        "", -1, -1, "/lib/wood|look");
    row("usda at threshold", "Lib/Wood/look.usda", 10240, mesh, "", "", "", "", "", -1, -1,
        "/lib/wood|look");
    row("small usdz stays mesh", "Lib/Wood/look.usdz", 100, mesh, "", "", "", "", "", -1, -1,
        "/lib/wood|look");
    row("upper-case suffix", "Lib/Wood/Bark_BaseColor.PNG", 100, tex, "Base Color", "basecolor",
        "", "", "", -1, -1, "/lib/wood|bark");
    // Channel words are read in textures only. In this archive, and in the mesh and the
    // environment that follow, "normal" and "metal" stay in the key and the channel is empty.
    row("an archive names no map", "Lib/Wood/Rock_Normal.zip", 100, "Archive", "", "", "", "", "",
        -1, -1, "/lib/wood|rock_normal");
    // The level of detail is still read for a mesh, although no map word is: lod is 1 and "lod1"
    // leaves the key.
    row("a mesh names no map", "Lib/Wood/metal_chair_LOD1.fbx", 100, mesh, "", "", "", "", "", 1,
        -1, "/lib/wood|metal_chair");
    row("an environment names no map", "Lib/HDRIs/metal_studio_4k.exr", 100, "HDRI", "", "", "",
        "", "", -1, -1, "/lib/hdris|metal_studio");
    // No token at all comes out of this name, so the key falls back to the base name. Without
    // that, all such files in a folder would share an empty name and be grouped together.
    row("separators only", "Lib/Wood/_.png", 100, tex, "", "", "", "", "", -1, -1,
        "/lib/wood|_");
    row("many separators", "Lib/Wood/-.-.png", 100, tex, "", "", "", "", "", -1, -1,
        "/lib/wood|-.-");
    // Here the tokens exist but all of them are used up by the resolution, and the lower-cased
    // base name steps in again.
    row("everything consumed falls back to base name", "Lib/Wood/4K.png", 100, tex, "", "", "",
        "", "", -1, -1, "/lib/wood|4k");
    row("non-ascii letters", QStringLiteral("Lib/Wood/Holz_Ärger_Normal.png"), 100, tex, "Normal",
        "normal", "", "", "", -1, -1, QStringLiteral("/lib/wood|holz_ärger"));
    row("cjk", QStringLiteral("Lib/Wood/木材_BaseColor.png"), 100, tex, "Base Color", "basecolor",
        "", "", "", -1, -1, QStringLiteral("/lib/wood|木材"));
    // The emoji separates and is dropped, so the key is "tree" and holds nothing of it.
    row("emoji", QStringLiteral("Lib/Wood/🌲Tree_Rough.png"), 100, tex, "Roughness", "rough", "",
        "", "", -1, -1, "/lib/wood|tree");
    row("non-ascii folder", QStringLiteral("Lib/Éclairage/ÉCORCE_Rough.png"), 100, tex,
        "Roughness", "rough", "", "", "", -1, -1, QStringLiteral("/lib/éclairage|écorce"));
    row("non-ascii digits do not parse", QStringLiteral("Lib/Wood/Rock_١٠٠١.png"), 100, tex, "",
        "", "", "", "", -1, -1, QStringLiteral("/lib/wood|rock_١٠٠١"));
    // The folder part of the key is lower-cased like the tokens, with a plain 'i' for 'İ'. If
    // folder and name were treated differently, the same place could yield two keys.
    row("dotted capital I lower-cases to i", QStringLiteral("Lib/İzmir/İnce_Rough.png"), 100, tex,
        "Roughness", "rough", "", "", "", -1, -1, QStringLiteral("/lib/izmir|ince"));
    // Twenty digits do not fit a qint64, whose largest value has nineteen. Neither number is read
    // as a tile or a level, and both stay in the key as plain words.
    row("numbers too large", "Lib/Wood/Rock_99999999999999999999_LOD99999999999999999999.png",
        100, tex, "", "", "", "", "", -1, -1,
        "/lib/wood|rock_99999999999999999999_lod99999999999999999999");
    // 9223372036854775807 is the largest qint64 and still a valid level. One more, in the next
    // row, fails to parse, and then the words "lod" and the number stay in the name.
    row("largest lod", "Lib/Wood/tree_lod_9223372036854775807.fbx", 100, mesh, "", "", "", "", "",
        std::numeric_limits<qint64>::max(), -1, "/lib/wood|tree");
    row("lod overflow", "Lib/Wood/tree_lod_9223372036854775808.fbx", 100, mesh, "", "", "", "", "",
        -1, -1, "/lib/wood|tree_lod_9223372036854775808");
    // Leading zeros do not hide a number: 01001 is tile 1001 and LOD0003 is level 3.
    row("leading zeros", "Lib/Wood/Rock_01001_LOD0003.png", 100, tex, "", "", "", "", "", 3, 1001,
        "/lib/wood|rock");
    // A UDIM tile is a texture's: the number of any other file is its own.
    row("numbered mesh", "Lib/Scans/rock_1001.obj", 20000, mesh, "", "", "", "", "", -1, -1,
        "/lib/scans|rock_1001");
    // The same name as the "leading zeros" row but as a mesh: the level is read and dropped as
    // before, while 01001 stays in the key with its zeros.
    row("numbered mesh with a level of detail", "Lib/Wood/Rock_01001_LOD0003.fbx", 100, mesh, "",
        "", "", "", "", 3, -1, "/lib/wood|rock_01001");
    row("numbered material", "Lib/Wood/wood_1500.usda", 100, "Material", "", "", "", "", "", -1,
        -1, "/lib/wood|wood_1500");
    row("numbered archive", "Lib/Wood/pack_1999.zip", 100, "Archive", "", "", "", "", "", -1, -1,
        "/lib/wood|pack_1999");
    row("numbered environment", "Lib/HDRIs/sky_1001.hdr", 100, "HDRI", "", "", "", "", "", -1,
        -1, "/lib/hdris|sky_1001");
    // A resolution word in a mesh's name is the name's own; a package's
    // material or archive named after its maps still reads it.
    row("mesh with a resolution word", "Lib/Props/prop_2048.fbx", 20000, mesh, "", "", "", "", "",
        -1, -1, "/lib/props|prop_2048");
    row("mesh with a resolution label", "Lib/Props/Prop_4K.fbx", 20000, mesh, "", "", "", "", "",
        -1, -1, "/lib/props|prop_4k");
    row("material with a resolution word", "Lib/Wood/wood_2k.usda", 100, "Material", "", "", "",
        "", "", -1, -1, "/lib/wood|wood");
    row("archive with a resolution word", "Lib/Wood/wood_4k.zip", 100, "Archive", "", "", "", "",
        "", -1, -1, "/lib/wood|wood");

    // Names as asset sites and tools write them: the asset's name (which may
    // hold channel, packed-map and preview words of its own), the map's word,
    // then resolution, format, level of detail and normal convention. Every
    // file of one set gets the set's key.
    const struct
    {
        // Path below "Lib/", which the loop adds. It doubles as the row's name in the test output,
        // so two entries should not have the same path.
        const char *path;
        const char *type;
        const char *channel;
        const char *alias;
        const char *preview;
        const char *packed;
        const char *normal;
        qint64 lod;
        // Only the name part of the key; the loop builds the folder part from the path. A picture
        // named after its folder keeps its base name unsplit: MetalPlates006.png gives
        // "metalplates006", while the maps beside it give "metal_plates006".
        const char *key;
    } sites[] = {
        // Poly Haven: name_map_resolution, the app's download beside it.
        {"PH/metal_plate/metal_plate_diff_1k.jpg", "Texture", "Base Color", "diff", "", "", "", -1, "metal_plate"},
        {"PH/metal_plate/metal_plate_nor_gl_1k.exr", "Texture", "Normal", "nor_gl", "", "", "GL", -1, "metal_plate"},
        {"PH/metal_plate/metal_plate_nor_dx_1k.jpg", "Texture", "Normal", "nor_dx", "", "", "DX", -1, "metal_plate"},
        {"PH/metal_plate/metal_plate_rough_1k.jpg", "Texture", "Roughness", "rough", "", "", "", -1, "metal_plate"},
        {"PH/metal_plate/metal_plate_metal_1k.jpg", "Texture", "Metallic", "metal", "", "", "", -1, "metal_plate"},
        {"PH/metal_plate/metal_plate_ao_1k.jpg", "Texture", "Ambient Occlusion", "ao", "", "", "", -1, "metal_plate"},
        {"PH/metal_plate/metal_plate_arm_1k.jpg", "Texture", "", "", "", "ARM", "", -1, "metal_plate"},
        {"PH/metal_plate/metal_plate_disp_1k.png", "Texture", "Height", "disp", "", "", "", -1, "metal_plate"},
        {"PH/metal_plate/metal_plate_bump_1k.jpg", "Texture", "", "", "", "", "", -1, "metal_plate"},
        {"PH/metal_plate/metal_plate-preview.png", "Texture", "", "", "preview", "", "", -1, "metal_plate"},
        {"PH/rough_wood/rough_wood_rough_2k.jpg", "Texture", "Roughness", "rough", "", "", "", -1, "rough_wood"},
        {"PH/rough_wood/rough_wood_diff_2k.jpg", "Texture", "Base Color", "diff", "", "", "", -1, "rough_wood"},
        {"PH/x/rusty_metal_02_nor_gl_4k.jpg", "Texture", "Normal", "nor_gl", "", "", "GL", -1, "rusty_metal_02"},
        {"PH/x/gloss_tiles_rough_1k.jpg", "Texture", "Roughness", "rough", "", "", "", -1, "gloss_tiles"},
        {"PH/x/height_field_nor_gl_1k.jpg", "Texture", "Normal", "nor_gl", "", "", "GL", -1, "height_field"},
        {"PH/x/color_grid_diff_1k.jpg", "Texture", "Base Color", "diff", "", "", "", -1, "color_grid"},
        {"PH/x/mask_stone_ao_1k.jpg", "Texture", "Ambient Occlusion", "ao", "", "", "", -1, "mask_stone"},
        {"PH/x/hero_sword_diff_1k.jpg", "Texture", "Base Color", "diff", "", "", "", -1, "hero_sword"},
        {"PH/x/book_cover_diff_1k.jpg", "Texture", "Base Color", "diff", "", "", "", -1, "book_cover"},
        {"PH/x/speed_bump_diff_1k.jpg", "Texture", "Base Color", "diff", "", "", "", -1, "speed_bump"},
        {"PH/x/wood_diff_2.jpg", "Texture", "Base Color", "diff", "", "", "", -1, "wood_2"},
        {"PH/x/metal_tool_chest_2k.fbx", "Mesh", "", "", "", "", "", -1, "metal_tool_chest_2k"},
        // ambientCG: Name_resolution-FORMAT_Map, the set's picture beside.
        {"ACG/Bricks059_1K-PNG/Bricks059_1K-PNG_Color.png", "Texture", "Base Color", "color", "", "", "", -1, "bricks059"},
        {"ACG/Bricks059_1K-PNG/Bricks059_1K-PNG_NormalGL.png", "Texture", "Normal", "normalgl", "", "", "GL", -1, "bricks059"},
        {"ACG/Bricks059_1K-PNG/Bricks059_1K-PNG_NormalDX.png", "Texture", "Normal", "normaldx", "", "", "DX", -1, "bricks059"},
        {"ACG/Bricks059_1K-PNG/Bricks059_1K-PNG_AmbientOcclusion.png", "Texture", "Ambient Occlusion", "ambientocclusion", "", "", "", -1, "bricks059"},
        {"ACG/Bricks059_1K-PNG/Bricks059_1K-PNG_Displacement.png", "Texture", "Height", "displacement", "", "", "", -1, "bricks059"},
        {"ACG/Bricks059_1K-PNG/Bricks059_1K-PNG_Roughness.png", "Texture", "Roughness", "roughness", "", "", "", -1, "bricks059"},
        {"ACG/Bricks059_1K-PNG/Bricks059.png", "Texture", "", "", "folder-name", "", "", -1, "bricks059"},
        {"ACG/Bricks059_1K-PNG/Bricks059_1K-PNG.usda", "Material", "", "", "", "", "", -1, "bricks059"},
        {"ACG/MetalPlates006_2K-JPG/MetalPlates006_2K-JPG_Metalness.jpg", "Texture", "Metallic", "metalness", "", "", "", -1, "metal_plates006"},
        {"ACG/MetalPlates006_2K-JPG/MetalPlates006.png", "Texture", "", "", "folder-name", "", "", -1, "metalplates006"},
        {"ACG/MetalPlates006/MetalPlates006.png", "Texture", "", "", "folder-name", "", "", -1, "metalplates006"},
        {"ACG/Ground037_4K-EXR/Ground037_4K-EXR_Color.exr", "Texture", "Base Color", "color", "", "", "", -1, "ground037"},
        {"ACG/Ground037_8K-TIFF/Ground037_8K-TIFF_Opacity.tif", "Texture", "Opacity", "opacity", "", "", "", -1, "ground037"},
        {"ACG/Bricks059/Bricks059_2K-JPG_Color.jpg", "Texture", "Base Color", "color", "", "", "", -1, "bricks059"},
        // Megascans: id_resolution_Map, LODs after it.
        {"MS/vbqkbdw/vbqkbdw_4K_Albedo.jpg", "Texture", "Base Color", "albedo", "", "", "", -1, "vbqkbdw"},
        {"MS/vbqkbdw/vbqkbdw_4K_Normal_LOD0.jpg", "Texture", "Normal", "normal", "", "", "", 0, "vbqkbdw"},
        {"MS/vbqkbdw/vbqkbdw_4K_Cavity.jpg", "Texture", "", "", "", "", "", -1, "vbqkbdw"},
        {"MS/vbqkbdw/vbqkbdw_4K_Gloss.jpg", "Texture", "Glossiness", "gloss", "", "", "", -1, "vbqkbdw"},
        {"MS/vbqkbdw/vbqkbdw_4K_Translucency.jpg", "Texture", "", "", "", "", "", -1, "vbqkbdw"},
        {"MS/vbqkbdw/vbqkbdw_Preview.png", "Texture", "", "", "preview", "", "", -1, "vbqkbdw"},
        {"MS/vbqkbdw/vbqkbdw_LOD2.fbx", "Mesh", "", "", "", "", "", 2, "vbqkbdw"},
        // Substance and Blender bakes: Name_Map, a convention after it.
        {"Bake/MetalPlate_BaseColor.png", "Texture", "Base Color", "basecolor", "", "", "", -1, "metal_plate"},
        {"Bake/MetalPlate_AO.png", "Texture", "Ambient Occlusion", "ao", "", "", "", -1, "metal_plate"},
        {"Bake/MetalPlate_Height.png", "Texture", "Height", "height", "", "", "", -1, "metal_plate"},
        {"Bake/MetalPlate_Normal_OpenGL.png", "Texture", "Normal", "normal", "", "", "GL", -1, "metal_plate"},
        {"Bake/MetalPlate_Normal_DirectX.png", "Texture", "Normal", "normal", "", "", "DX", -1, "metal_plate"},
        {"Bake/metal_plate_normal_opengl.png", "Texture", "Normal", "normal", "", "", "GL", -1, "metal_plate"},
        {"Bake/Metal_Plate_Emission.png", "Texture", "Emissive", "emission", "", "", "", -1, "metal_plate"},
        {"Bake/MetalPlate_Curvature.png", "Texture", "", "", "", "", "", -1, "metal_plate"},
    };
    // Adds each entry as a row like those above. For
    // "ACG/Bricks059_1K-PNG/Bricks059_1K-PNG_Color.png" the expected end is
    // "/lib/acg/bricks059_1k-png|bricks059": the folder keeps its resolution and format words, and
    // only the name loses them.
    for (const auto &site : sites) {
        const QString path = QStringLiteral("Lib/") + QLatin1String(site.path);
        const QString folder = QFileInfo(path).path().toLower();
        // The size has to fit the expected type. A .usda has to be below 10240 bytes to be a
        // material, so those entries get 100; the others get 20000, which leaves meshes and
        // textures what they are.
        row(site.path, path, QLatin1String(site.type) == QLatin1String("Material") ? 100 : 20000,
            QLatin1String(site.type), QLatin1String(site.channel), QLatin1String(site.alias),
            QLatin1String(site.preview), QLatin1String(site.packed), QLatin1String(site.normal),
            site.lod, -1, QLatin1Char('/') + folder + QLatin1Char('|') + QLatin1String(site.key));
    }
}

// Writes the row's file below a temporary root and compares the record field by field, after
// checking that the two ways of calling analyze() agree.
void tst_assetanalyzer::analyze()
{
    QFETCH(QString, relativePath);
    QFETCH(qint64, size);
    QFETCH(QString, type);
    QFETCH(QString, channel);
    QFETCH(QString, alias);
    QFETCH(QString, previewAlias);
    QFETCH(QString, packed);
    QFETCH(QString, normalVariant);
    QFETCH(qint64, lod);
    QFETCH(qint64, udim);
    QFETCH(QString, keyTail);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The search for an "hdri" folder goes up the path, so such a name in the temporary root could
    // turn .exr and .png rows into environments. The test stops with a message instead of failing
    // in odd rows.
    QVERIFY2(!root.path().contains("hdri", Qt::CaseInsensitive), "unlucky temporary name");
    const QString path = root.filePath(relativePath);
    QVERIFY(writeFile(path, size));

    const Settings settings = AssetAnalyzer::defaultSettings();
    // This form reads size and time from the file itself. Its results are then passed to the form
    // that takes them as arguments, which has to yield an equal record.
    const IndexedFile file = AssetAnalyzer::analyze(QFileInfo(path), settings);
    // The scan's form (a clean path and its folder, as the walk lists them)
    // gives the very same record.
    QCOMPARE(AssetAnalyzer::analyze(path, QFileInfo(path).absolutePath(), file.size,
                                    file.modified, settings),
             file);
    QCOMPARE(file.type, type);
    QCOMPARE(file.channel, channel);
    QCOMPARE(file.alias, alias);
    QCOMPARE(file.previewAlias, previewAlias);
    // The flag and the alias say the same thing twice and must agree: a file is a preview exactly
    // when it has a preview alias.
    QCOMPARE(file.isPreview, !previewAlias.isEmpty());
    QCOMPARE(file.packed, packed);
    QCOMPARE(file.normalVariant, normalVariant);
    QCOMPARE(file.lod, lod);
    QCOMPARE(file.udim, udim);
    // For a file that is not indexed even path, size and signature stay unset. The key and the
    // layout below have nothing to be compared with, hence the early return.
    if (type.isEmpty()) {
        QCOMPARE(file, IndexedFile());
        return;
    }
    QCOMPARE(file.assetKey, root.path().toLower() + keyTail);
    // Layout texts for the packed names that occur in the rows. value() gives an empty string for
    // anything else, which is what files without a packed map must have. A new row with ORM or RMA
    // needs its text added here.
    const QHash<QString, QString> layouts{
        {"ARM", QStringLiteral("R: Ambient Occlusion \u00B7 G: Roughness \u00B7 B: Metallic")},
        {"MRA", QStringLiteral("R: Metallic \u00B7 G: Roughness \u00B7 B: Ambient Occlusion")},
    };
    QCOMPARE(file.packedChannels, layouts.value(packed));
    // The record carries the signature of the settings that produced it, so that a record made
    // under other rules can be told apart.
    QCOMPARE(file.settingsSignature, AssetAnalyzer::settingsSignature(settings));
}

// Checks the fields that come from the file system and not from the words in the name.
void tst_assetanalyzer::analyzeFillsMetadata()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath("Lib/Wood/Wood_Floor_BaseColor_4K.PNG");
    QVERIFY(writeFile(path, 1234));
    // The odd 123 milliseconds show whether the time is kept to the millisecond; a time cut to
    // whole seconds would end in 000.
    const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    {
        // ReadWrite leaves the content alone, whereas WriteOnly would cut the file to zero bytes
        // and spoil the size check below. The inner scope closes the file before it is analysed.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }

    const IndexedFile file = AssetAnalyzer::analyze(QFileInfo(path), AssetAnalyzer::defaultSettings());
    QCOMPARE(file.path, path);
    // The name keeps its case and the extension does not: "PNG" in the name, "png" in the
    // extension field.
    QCOMPARE(file.name, QStringLiteral("Wood_Floor_BaseColor_4K.PNG"));
    QCOMPARE(file.folder, root.filePath("Lib/Wood"));
    QCOMPARE(file.extension, QStringLiteral("png"));
    QCOMPARE(file.size, qint64(1234));
    QCOMPARE(file.modified, stamp.toMSecsSinceEpoch());
    // A SHA-1 is 20 bytes, written as 40 hexadecimal digits.
    QCOMPARE(file.settingsSignature.size(), 40);

    // A path that does not exist is still classified by its name alone.
    const IndexedFile missing = AssetAnalyzer::analyze(QFileInfo(root.filePath("Lib/Gone/rock_ao.png")),
                                                       AssetAnalyzer::defaultSettings());
    QCOMPARE(missing.channel, QStringLiteral("Ambient Occlusion"));
    // Size and time are 0 for a file that is not there, so a record with zeros does not prove that
    // an empty file exists.
    QCOMPARE(missing.size, qint64(0));
    QCOMPARE(missing.modified, qint64(0));
}

// First gives analyze() the true values, then false ones for the same path, then values for a path
// with no file. In each case the record has to follow the arguments.
void tst_assetanalyzer::analyzeWithKnownSizeAndTime()
{
    // The scan passes the size and time from its walk: they are taken as
    // given, the file is not looked at, and the rest is as from the file.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const Settings settings = AssetAnalyzer::defaultSettings();
    const QString path = root.filePath("Lib/Chair_01/scene.usdc");
    QVERIFY(writeFile(path, 50000));
    const QFileInfo info(path);

    IndexedFile expected = AssetAnalyzer::analyze(info, settings);
    // With the values just read from disk the two calls must give equal records, the folder-named
    // key of "scene" included.
    IndexedFile given = AssetAnalyzer::analyze(info, expected.size, expected.modified, settings);
    QCOMPARE(given, expected);
    QCOMPARE(given.type, QStringLiteral("Mesh"));

    // A size below the threshold makes the same file a material.
    given = AssetAnalyzer::analyze(info, 100, 1700000000123, settings);
    // The file on disk still has 50000 bytes. The result can only be a material if the 100 passed
    // in decided the type.
    QCOMPARE(given.type, QStringLiteral("Material"));
    QCOMPARE(given.size, qint64(100));
    QCOMPARE(given.modified, qint64(1700000000123));
    // As a material the layer no longer takes the folder's name. The size therefore changes the
    // key as well as the type: "chair_01" as a mesh, "scene" here.
    QCOMPARE(given.assetKey, root.filePath("Lib/Chair_01").toLower() + QStringLiteral("|scene"));

    // No file at all: classified by name with what the caller gave.
    const IndexedFile gone = AssetAnalyzer::analyze(QFileInfo(root.filePath("Lib/Gone/rock_ao.png")),
                                                    7, 9, settings);
    QCOMPARE(gone.channel, QStringLiteral("Ambient Occlusion"));
    QCOMPARE(gone.size, qint64(7));
    QCOMPARE(gone.modified, qint64(9));
}

// The file's suffix is lower-cased before the lookup, but the list's entries are used as they
// stand. An entry "PNG" thus matches neither a.png nor a.PNG, and extension lists have to hold
// lower-case text.
void tst_assetanalyzer::upperCaseListEntryNeverMatches()
{
    Settings settings = AssetAnalyzer::defaultSettings();
    settings.imageExtensions = {"PNG"};
    QCOMPARE(AssetAnalyzer::analyze(QFileInfo("/Lib/Wood/a.png"), settings).type, QString());
    QCOMPARE(AssetAnalyzer::analyze(QFileInfo("/Lib/Wood/a.PNG"), settings).type, QString());
}

// Reads one name under three sets of rules in turn. Its tokens are rock, rough and orm, and each
// set of rules takes different ones of them.
void tst_assetanalyzer::followsChangedSettings()
{
    const QFileInfo file("/Lib/Wood/Rock_Rough_ORM.png");
    const Settings defaults = AssetAnalyzer::defaultSettings();
    Settings noPacked = defaults;
    noPacked.packedMaps.clear();
    Settings renamed = noPacked;
    // Assigning replaces the whole list, so "rough" alone is no longer an alias and only the two
    // words together match.
    renamed.channelAliases["roughness"] = {"rough_orm"};

    // Alternating settings values must never reuse rules prepared for another.
    for (int round = 0; round < 2; ++round) {
        // In the second round these defaults come directly after the renamed rules, so a result
        // left over from the last call would show up as a wrong packed name or signature.
        const IndexedFile packed = AssetAnalyzer::analyze(file, defaults);
        QCOMPARE(packed.packed, QStringLiteral("ORM"));
        QCOMPARE(packed.settingsSignature, AssetAnalyzer::settingsSignature(defaults));

        // Without packed rules "orm" means nothing, and the last word that does is "rough".
        const IndexedFile channel = AssetAnalyzer::analyze(file, noPacked);
        QCOMPARE(channel.packed, QString());
        QCOMPARE(channel.alias, QStringLiteral("rough"));
        QCOMPARE(channel.settingsSignature, AssetAnalyzer::settingsSignature(noPacked));

        // The alias spans two tokens and both leave the name, so only "rock" remains in the key.
        const IndexedFile spanning = AssetAnalyzer::analyze(file, renamed);
        QCOMPARE(spanning.alias, QStringLiteral("rough_orm"));
        QCOMPARE(spanning.assetKey, QStringLiteral("/lib/wood|rock"));
    }
}

// Each row pairs an edit of the rules with a name and the reading it must give. Several come in
// twos, with and without the edit, to show that the edit makes the difference.
void tst_assetanalyzer::wordsAtOnePlace_data()
{
    QTest::addColumn<SettingsChange>("change");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("keyTail");

    // Where several words end at one token the longer counts, and of two as
    // long the earlier channel: so a user's longer alias takes its place.
    QTest::newRow("a longer alias at one place") << SettingsChange([](Settings &s) {
        // "mixed_ao" and "ao" both end at the last token. The longer one wins and takes "mixed"
        // with it, so the key is "chair"; with the default words, in the next row, it is
        // "chair_mixed".
        s.channelAliases["ambient_occlusion"].append("mixed_ao");
    }) << "Chair_Mixed_AO.png" << "Ambient Occlusion" << "mixed_ao" << "chair";
    QTest::newRow("without it the word is the name's") << SettingsChange([](Settings &) {})
        << "Chair_Mixed_AO.png" << "Ambient Occlusion" << "ao" << "chair_mixed";
    QTest::newRow("equal words keep the earlier channel") << SettingsChange([](Settings &s) {
        // "mask" is already an alias of opacity. With the same word under two channels the one
        // earlier in the map counts, and "emissive" sorts before "opacity".
        s.channelAliases["emissive"].append("mask");
    }) << "Rock_Mask.png" << "Emissive" << "mask" << "rock";
    QTest::newRow("a user's one-letter alias, as in T_Name_N") << SettingsChange([](Settings &s) {
        // A one-letter alias works because tokens are matched whole: "n" is the last token of
        // T_Chair_N and does not match inside "chair" or other words.
        s.channelAliases["normal"].append("n");
    }) << "T_Chair_N.png" << "Normal" << "n" << "t_chair";
    QTest::newRow("a word with no alias stays in the name") << SettingsChange([](Settings &) {})
        << "T_Chair_N.png" << "" << "" << "t_chair_n";
    QTest::newRow("a packed alias over three words") << SettingsChange([](Settings &s) {
        // The capitals split the name into occlusion, roughness and metallic, and the alias covers
        // all three. The file is a packed map, so channel and alias are empty.
        s.packedMaps["ORM"].aliases.append("occlusion_roughness_metallic");
    }) << "SM_Chair_OcclusionRoughnessMetallic.png" << "" << "" << "sm_chair";
    // With the default words only "metallic", the last of the three, is taken; the two before it
    // stay in the key.
    QTest::newRow("without it the last channel word counts") << SettingsChange([](Settings &) {})
        << "SM_Chair_OcclusionRoughnessMetallic.png" << "Metallic" << "metallic"
        << "sm_chair_occlusion_roughness";
}

// Uses paths that do not exist, so only the name and the changed rules can affect the reading.
void tst_assetanalyzer::wordsAtOnePlace()
{
    QFETCH(SettingsChange, change);
    QFETCH(QString, name);
    QFETCH(QString, channel);
    QFETCH(QString, alias);
    QFETCH(QString, keyTail);
    Settings settings = AssetAnalyzer::defaultSettings();
    change(settings);
    const IndexedFile file = AssetAnalyzer::analyze(QFileInfo("/Lib/Set/" + name), settings);
    QCOMPARE(file.channel, channel);
    QCOMPARE(file.alias, alias);
    QCOMPARE(file.assetKey, "/lib/set|" + keyTail);
}

// Builds 3000 names from parts whose meaning is known and checks that the analysis finds the same
// parts again. The expected values come from how a name was built, so no second copy of the rules
// is needed here.
void tst_assetanalyzer::generatedSetNamesKeepTheirKey()
{
    // Names made as sites make them, from words that are themselves channel,
    // packed-map, preview and other map words: an asset name of one to three
    // words, the map's word, then words of which copy it is. Whatever the
    // asset's name holds, each file keeps it as its key and is read by the
    // word it was made with.
    const Settings settings = AssetAnalyzer::defaultSettings();
    // Not "base" or "ambient" (they would join the next word into
    // "base_color", "ambient_occlusion"), nor words a rule takes wherever
    // they stand (resolution, level of detail, UDIM tile, normal convention).
    const QStringList nameWords{"metal", "plate", "rough", "wood", "gloss", "tiles", "height",
                                "field", "color", "grid", "mask", "stone", "diff", "ao", "arm",
                                "orm", "hero", "sword", "cover", "preview", "thumb", "render",
                                "bump", "cavity", "spec", "emit", "alpha", "nor", "red", "02",
                                "7", "rusty", "opacity", "normal", "albedo", "roughness"};
    struct MapWord
    {
        // The word as it is put into the file name. The fields after it say what has to be read
        // from it; those left empty must come out empty, so a channel word must not also be seen
        // as a packed map or a preview.
        QString written;
        QString channel;
        QString packed;
        QString preview;
    };
    QList<MapWord> mapWords;
    // Takes in all aliases of all channels from the settings, so a word added to the defaults is
    // tested without a change here. The expected channel is the label, "Base Color", and not the
    // key "base_color".
    for (auto it = settings.channelAliases.cbegin(); it != settings.channelAliases.cend(); ++it) {
        for (const QString &alias : it.value())
            mapWords.append({alias, AssetAnalyzer::channelLabel(it.key()), {}, {}});
    }
    for (auto it = settings.packedMaps.cbegin(); it != settings.packedMaps.cend(); ++it)
        mapWords.append({it.value().aliases.first(), {}, it.key(), {}});
    // Words for maps that have no channel. They still have to leave the key, so Rock_Cavity
    // belongs to the same asset as Rock_Rough although its channel is empty.
    for (const QString &word : {QStringLiteral("Cavity"), QStringLiteral("Bump")})
        mapWords.append({word, {}, {}, {}});
    for (const QString &word : settings.previewNames)
        mapWords.append({word, {}, {}, word});
    // Words that must leave the key when they follow the map word: resolutions, with and without a
    // format, levels of detail and tile numbers.
    const QStringList copyWords{"1k", "2K", "4096", "8k", "16K", "1K-PNG", "2K-JPG", "4K-EXR",
                                "8K-TIFF", "LOD0", "LOD3", "1001", "1012"};
    const QStringList separators{"_", "-", " "};

    // A fixed seed gives the same names on each run, so the round number in a failure message
    // leads back to the same name. Adding or removing a draw, or changing a list's length, shifts
    // the names that follow.
    QRandomGenerator random(8302u);
    for (int round = 0; round < 3000; ++round) {
        // bounded(n) returns 0 to n - 1, so the list must not be empty.
        const auto pick = [&random](const auto &list) {
            return list.at(random.bounded(int(list.size())));
        };
        QStringList name;
        // 1 + bounded(3) gives one to three words. The count is drawn once, in the loop's first
        // part; drawn in the condition, it would change on each pass.
        for (int i = 0, count = 1 + random.bounded(3); i < count; ++i)
            name.append(pick(nameWords));
        const MapWord word = pick(mapWords);
        QStringList parts = name;
        // Half of the names write the map word in capitals. "BASECOLOR" is then a single token
        // where "BaseColor" would be two, and both have to match the alias.
        parts.append(random.bounded(2) ? word.written : word.written.toUpper());
        // True for normal aliases that name no convention, such as "nrm". Only those may be
        // followed by one; "nor_gl" followed by "DX" would contradict itself.
        const bool normalWithout = word.channel == QLatin1String("Normal")
                                   && !word.written.endsWith(QLatin1String("gl"))
                                   && !word.written.endsWith(QLatin1String("dx"));
        if (normalWithout && random.bounded(2))
            parts.append(pick(QStringList{"GL", "dx", "OpenGL", "DirectX"}));
        // A preview carries no copy words: its tile or level would be taken
        // for the whole name's.
        if (word.preview.isEmpty()) {
            for (int i = 0, count = random.bounded(3); i < count; ++i)
                parts.append(pick(copyWords));
        }
        // The separators are drawn one by one, so a name can mix them, as in "metal-plate
        // rough_1k.png". The key must not show which were used.
        QString fileName = parts.first();
        for (int i = 1; i < parts.size(); ++i)
            fileName += pick(separators) + parts.at(i);
        // The extension makes the file a texture, the type in which map words are read.
        fileName += QStringLiteral(".png");

        const IndexedFile file = AssetAnalyzer::analyze(QFileInfo("/Lib/Set/" + fileName), settings);
        const QString why = QStringLiteral("round %1: %2").arg(round).arg(fileName);
        // Joining the name's own words with underscores gives the expected key. A word too many
        // means that something was left in, a word too few that the asset's name was cut.
        QVERIFY2(file.assetKey == "/lib/set|" + name.join('_'), qPrintable(why + " key " + file.assetKey));
        QVERIFY2(file.channel == word.channel, qPrintable(why + " channel " + file.channel));
        QVERIFY2(file.packed == word.packed, qPrintable(why + " packed " + file.packed));
        QVERIFY2(file.previewAlias == word.preview, qPrintable(why + " preview " + file.previewAlias));

        // The set's bare-named file: its name, perhaps with words of which
        // copy it is, and no map word. Whatever word of the name its own
        // reading took, its bare name gives the maps' key.
        QStringList bareParts = name;
        // bounded(2) adds no word or one. These words carry no map name, so the last meaningful
        // word of the file can be one of the asset's own.
        for (int i = 0, count = random.bounded(2); i < count; ++i)
            bareParts.append(pick(QStringList{"1k", "4K", "2K-JPG", "LOD0", "1012"}));
        QString bareName = bareParts.first();
        for (int i = 1; i < bareParts.size(); ++i)
            bareName += pick(separators) + bareParts.at(i);
        bareName += QStringLiteral(".png");
        const IndexedFile bare = AssetAnalyzer::analyze(QFileInfo("/Lib/Set/" + bareName), settings);
        // The record's own key may have lost a word here: "metal_plate_rough.png" reads "rough" as
        // its map and leaves "metal_plate". bareNameKey() has to give "metal_plate_rough" all the
        // same, the key under which that asset's maps stand.
        QVERIFY2(AssetAnalyzer::bareNameKey(bare) == "/lib/set|" + name.join('_'),
                 qPrintable(QStringLiteral("round %1: %2 bare key %3")
                                .arg(round)
                                .arg(bareName, AssetAnalyzer::bareNameKey(bare))));
    }
}

// Covers the other ways of reading a texture whose name holds a tile number. analyze() takes
// rock_1001_albedo as tile 1001 of "rock"; the reading listed here takes 1001 as part of the name,
// with no tile.
void tst_assetanalyzer::numberedReadings_data()
{
    QTest::addColumn<QString>("name");
    // Each reading: its key's name part, its tile, what it is.
    QTest::addColumn<QStringList>("readings");

    QTest::newRow("one number") << "rock_1001_albedo.png"
                                << QStringList{"rock_1001 -1 Base Color"};
    QTest::newRow("one number, a resolution after it")
        << "Rock_1001_BaseColor_4K.png" << QStringList{"rock_1001 -1 Base Color"};
    QTest::newRow("a preview") << "rock_1001_preview.jpg" << QStringList{"rock_1001 -1 preview"};
    // The text ends in a space because the picture has neither a channel nor a preview word. The
    // number keeps its leading zero once it is part of the name.
    QTest::newRow("a picture named as the mesh") << "prop_01001.png" << QStringList{"prop_01001 -1 "};
    QTest::newRow("two numbers: none a tile, then the last")
        << "rock_1001_1002_albedo.png"
        << QStringList{"rock_1001_1002 -1 Base Color", "rock_1001 1002 Base Color"};
    // When no word of the name is a tile there is nothing to read differently, and the list is
    // empty.
    QTest::newRow("no tile") << "rock_albedo.png" << QStringList{};
    QTest::newRow("a number outside the tiles") << "prop_00017_albedo.png" << QStringList{};
    // 1024 may be a tile for analyze(), but as it is a resolution word too it yields no other
    // reading.
    QTest::newRow("a tile that is a resolution word too") << "rock_1024_albedo.png" << QStringList{};
    QTest::newRow("a mesh has no tile") << "rock_1001.obj" << QStringList{};
    QTest::newRow("a material's numbered preview has none") << "Material_1001.png" << QStringList{};
}

// Turns each reading into one line of text and compares the lines in order, so both the set of
// readings and their sequence are checked.
void tst_assetanalyzer::numberedReadings()
{
    QFETCH(QString, name);
    QFETCH(QStringList, readings);
    const Settings settings = AssetAnalyzer::defaultSettings();
    const QString folder = QStringLiteral("/Lib/Scans");
    // Uses the form that takes folder, size and time as arguments, so no file is needed; 20000 and
    // 7 then have to turn up again in each reading.
    const IndexedFile file =
        AssetAnalyzer::analyze(folder + QLatin1Char('/') + name, folder, 20000, 7, settings);
    QStringList read;
    for (const IndexedFile &reading : AssetAnalyzer::numberedReadings(file, settings)) {
        // The folder part must be the same in each reading. It is checked here because the text
        // built below keeps only what follows the bar.
        QVERIFY2(reading.assetKey.startsWith(QStringLiteral("/lib/scans|")),
                 qPrintable(reading.assetKey));
        // The same file, read otherwise only in its numbers.
        QCOMPARE(reading.path, file.path);
        QCOMPARE(reading.size, file.size);
        QCOMPARE(reading.modified, file.modified);
        QCOMPARE(reading.settingsSignature, file.settingsSignature);
        QCOMPARE(reading.type, file.type);
        // Writes name, tile and map word separated by spaces, as in "rock_1001 -1 Base Color". The
        // preview alias takes the third place when there is no channel.
        read.append(QStringLiteral("%1 %2 %3")
                        .arg(reading.assetKey.mid(reading.assetKey.indexOf(QLatin1Char('|')) + 1))
                        .arg(reading.udim)
                        .arg(reading.channel.isEmpty() ? reading.previewAlias : reading.channel));
    }
    QCOMPARE(read, readings);
}

// Several threads analyse the same names while switching between two settings values. The results
// must equal those of one thread, so rules prepared for one value must not reach a call made with
// the other.
void tst_assetanalyzer::sameResultsOnManyThreads()
{
    QStringList names;
    // 200 names over seven folders and four levels of detail, enough that the runs of the threads
    // are likely to overlap.
    for (int i = 0; i < 200; ++i)
        names << QStringLiteral("/Lib/Set%1/Rock_%2_Normal_DX_LOD%3.png").arg(i % 7).arg(i).arg(i % 4);
    Settings other = AssetAnalyzer::defaultSettings();
    // Without the normal channel the same names get another reading, so a result made with the
    // wrong rules differs from the expected one.
    other.channelAliases.remove("normal");

    const auto run = [&names](const Settings &settings) {
        QList<IndexedFile> results;
        for (const QString &name : names)
            results.append(AssetAnalyzer::analyze(QFileInfo(name), settings));
        return results;
    };
    // The expected lists are made before any thread starts, so they come from undisturbed calls.
    const QList<IndexedFile> expectedDefault = run(AssetAnalyzer::defaultSettings());
    const QList<IndexedFile> expectedOther = run(other);
    // Guards the test itself: if both settings gave the same channel, a mix-up between them could
    // go unseen.
    QVERIFY(expectedDefault.first().channel != expectedOther.first().channel);

    std::vector<std::thread> threads;
    // Threads only count. A QCOMPARE inside the lambda would return from the lambda and not from
    // the test, so the verdict is left to the main thread.
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and has to outlive the threads, which the joins below ensure.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                // Threads 0 and 2 begin with the defaults, 1 and 3 with the other value, and each
                // thread switches every round. At equal pace two threads use each value at any
                // time.
                const bool useOther = (t + round) % 2 == 1;
                if (run(useOther ? other : AssetAnalyzer::defaultSettings())
                    != (useOther ? expectedOther : expectedDefault))
                    ++mismatches;
            }
        });
    }
    // Joining comes before the count is read, so that all rounds are in it. It is also required
    // before the vector goes: destroying a thread that is still joinable ends the program.
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(mismatches.load(), 0);
}

// Checks that case is kept in what identifies a file and ignored in what groups files.
void tst_assetanalyzer::namesDifferingOnlyInCase()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString upper = root.filePath("Lib/Wood/Wood_BaseColor.png");
    const QString lower = root.filePath("Lib/Wood/wood_basecolor.png");
    const QString upperFolder = root.filePath("Lib/WOOD/wood_basecolor.png");
    // The three paths have to be three files, so this needs a file system that tells case apart.
    // On another one they would be a single file holding the 30 bytes written last, and the size
    // checks below would fail.
    QVERIFY(writeFile(upper, 10));
    QVERIFY(writeFile(lower, 20));
    QVERIFY(writeFile(upperFolder, 30));

    const Settings settings = AssetAnalyzer::defaultSettings();
    const IndexedFile a = AssetAnalyzer::analyze(QFileInfo(upper), settings);
    const IndexedFile b = AssetAnalyzer::analyze(QFileInfo(lower), settings);
    const IndexedFile c = AssetAnalyzer::analyze(QFileInfo(upperFolder), settings);
    // Both files keep their own path and size; only the lower-cased key is shared.
    QCOMPARE(a.path, upper);
    QCOMPARE(b.path, lower);
    QCOMPARE(a.size, qint64(10));
    QCOMPARE(b.size, qint64(20));
    QCOMPARE(a.channel, b.channel);
    QCOMPARE(a.assetKey, b.assetKey);
    // The folder field keeps "WOOD" as written, while the key lower-cases it. Files from Wood and
    // WOOD therefore share one key, although their folders differ.
    QCOMPARE(c.folder, root.filePath("Lib/WOOD"));
    QCOMPARE(c.assetKey, a.assetKey);
}

// Names at the edge of what the parsing expects: no base name, no suffix, a level word without a
// number, text that is not valid UTF-16 and numbers that do not fit.
void tst_assetanalyzer::oddNamesDoNotCrash_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("hidden") << ".png";
    QTest::newRow("dots") << "..png";
    QTest::newRow("no suffix") << "README";
    QTest::newRow("trailing dot") << "wood.";
    // "lod" without a number matches neither "LOD{n}" nor "_lod_{n}"; here it is the whole name,
    // in the next row the last token, where looking for the number after it would run past the
    // end.
    QTest::newRow("only lod") << "lod.fbx";
    QTest::newRow("lod at end") << "tree_lod.fbx";
    // Half of a surrogate pair. It stands for no character and has no valid UTF-8 form, yet it can
    // occur in a QString.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + ".png";
    QTest::newRow("combining marks") << QStringLiteral("e\u0301\u0301_normal.png");
    QTest::newRow("long name") << QString(200, QLatin1Char('a')) + "_9.png";
    // Has the form of a numbered material, but with more digits than a qint64 can hold.
    QTest::newRow("material huge") << "material_99999999999999999999999.png";
}

// Does not fix a reading for each name, only what holds for them all: both ways of calling agree,
// and the record is either blank or has a key in the right folder.
void tst_assetanalyzer::oddNamesDoNotCrash()
{
    QFETCH(QString, name);
    const IndexedFile file = AssetAnalyzer::analyze(QFileInfo("/Lib/Wood/" + name),
                                                    AssetAnalyzer::defaultSettings());
    QCOMPARE(AssetAnalyzer::analyze("/Lib/Wood/" + name, "/Lib/Wood", file.size, file.modified,
                                    AssetAnalyzer::defaultSettings()),
             file);
    if (file.type.isEmpty())
        QCOMPARE(file, IndexedFile());
    else
        QVERIFY(file.assetKey.startsWith("/lib/wood|"));
}

// Equal settings must give the same signature on each call; otherwise stored records would look as
// if they were made under other rules.
void tst_assetanalyzer::signatureStableForEqualSettings()
{
    const QString first = AssetAnalyzer::settingsSignature(AssetAnalyzer::defaultSettings());
    QCOMPARE(first.size(), 40);
    // Only lower-case hexadecimal digits are allowed, since signatures are compared as text.
    QVERIFY(QRegularExpression("^[0-9a-f]{40}$").match(first).hasMatch());
    QCOMPARE(AssetAnalyzer::settingsSignature(AssetAnalyzer::defaultSettings()), first);

    // Insertion order of the maps does not matter: they are held sorted.
    Settings reordered;
    const Settings defaults = AssetAnalyzer::defaultSettings();
    // Walks the maps from the last key to the first. The step back comes before the access because
    // cend() points behind the last entry and must not be read.
    for (auto it = defaults.channelAliases.cend(); it != defaults.channelAliases.cbegin();) {
        --it;
        reordered.channelAliases.insert(it.key(), it.value());
    }
    for (auto it = defaults.packedMaps.cend(); it != defaults.packedMaps.cbegin();) {
        --it;
        reordered.packedMaps.insert(it.key(), it.value());
    }
    QCOMPARE(AssetAnalyzer::settingsSignature(reordered), first);
}

// Each row changes one thing that goes into the signature and expects a different result.
void tst_assetanalyzer::signatureChangesWithAnalysisFields_data()
{
    QTest::addColumn<SettingsChange>("change");
    // The three words are those of the default list in another order. Order affects which alias is
    // reported, so it has to affect the signature too.
    QTest::newRow("channel alias order") << SettingsChange([](Settings &s) {
        s.channelAliases["roughness"] = {"rough", "roughness", "rgh"};
    });
    QTest::newRow("channel alias added") << SettingsChange([](Settings &s) {
        s.channelAliases["roughness"].append("ruff");
    });
    QTest::newRow("channel added") << SettingsChange([](Settings &s) {
        s.channelAliases.insert("sheen", {"sheen"});
    });
    QTest::newRow("channel removed") << SettingsChange([](Settings &s) {
        s.channelAliases.remove("specular");
    });
    QTest::newRow("preview names") << SettingsChange([](Settings &s) { s.previewNames.append("promo"); });
    QTest::newRow("packed alias") << SettingsChange([](Settings &s) {
        s.packedMaps["ARM"].aliases.append("armmap");
    });
    QTest::newRow("packed channel") << SettingsChange([](Settings &s) {
        // The alias and so the matching stay the same; only the meaning of one channel changes,
        // which would alter the layout text of a record.
        s.packedMaps["ARM"].blue = "height";
    });
    QTest::newRow("packed rule removed") << SettingsChange([](Settings &s) { s.packedMaps.remove("RMA"); });
    QTest::newRow("mesh extensions") << SettingsChange([](Settings &s) { s.meshExtensions.append("abc"); });
    QTest::newRow("image extensions") << SettingsChange([](Settings &s) { s.imageExtensions.removeLast(); });
    QTest::newRow("archive extensions") << SettingsChange([](Settings &s) { s.archiveExtensions.append("7z"); });
    QTest::newRow("lod patterns") << SettingsChange([](Settings &s) { s.lodPatterns.append("L{n}"); });
    QTest::newRow("ignored tokens") << SettingsChange([](Settings &s) { s.ignoredTokens.append(".git"); });
    QTest::newRow("threshold plus one") << SettingsChange([](Settings &s) { s.sizeThreshold += 1; });
    // Differs from the default 10240 only by its sign, so the sign must be part of the hashed
    // text.
    QTest::newRow("threshold negative") << SettingsChange([](Settings &s) { s.sizeThreshold = -10240; });
    // "usdz" is the last mesh extension and becomes the first image extension. Written one after
    // the other without labels, the two lists would read the same before and after; the "meshes="
    // and "images=" parts keep them apart.
    QTest::newRow("item moved between lists") << SettingsChange([](Settings &s) {
        s.meshExtensions.removeAll("usdz");
        s.imageExtensions.prepend("usdz");
    });
}

// Compares against the signature of untouched defaults, so a field that is left out of the signed
// text makes its row fail.
void tst_assetanalyzer::signatureChangesWithAnalysisFields()
{
    QFETCH(SettingsChange, change);
    Settings settings = AssetAnalyzer::defaultSettings();
    change(settings);
    QVERIFY(AssetAnalyzer::settingsSignature(settings)
            != AssetAnalyzer::settingsSignature(AssetAnalyzer::defaultSettings()));
}

// The counterpart of the table above: fields that do not influence how a file is read. Changing
// one of them must leave the signature alone, or a mere preference would make all stored records
// look outdated.
void tst_assetanalyzer::signatureIgnoresPreferences_data()
{
    QTest::addColumn<SettingsChange>("change");
    QTest::newRow("hdriPath") << SettingsChange([](Settings &s) { s.hdriPath = "/x/sky.hdr"; });
    QTest::newRow("autoLoad") << SettingsChange([](Settings &s) { s.autoLoadThresholdBytes = 1; });
    QTest::newRow("rescanOnOpen") << SettingsChange([](Settings &s) { s.rescanOnOpen = true; });
    QTest::newRow("download") << SettingsChange([](Settings &s) { s.defaultDownloadLocation = "/dl"; });
    QTest::newRow("format") << SettingsChange([](Settings &s) { s.preferredImageFormat = "png"; });
    QTest::newRow("shortcut") << SettingsChange([](Settings &s) { s.quickSearchShortcut = "Ctrl+K"; });
}

void tst_assetanalyzer::signatureIgnoresPreferences()
{
    QFETCH(SettingsChange, change);
    Settings settings = AssetAnalyzer::defaultSettings();
    change(settings);
    QCOMPARE(AssetAnalyzer::settingsSignature(settings),
             AssetAnalyzer::settingsSignature(AssetAnalyzer::defaultSettings()));
}

// Builds the text by hand and hashes it independently of settingsSignature(). Starting from a bare
// Settings keeps it short: one channel, one packed rule, and the list fields at their defaults.
void tst_assetanalyzer::signatureText()
{
    // The signature is the SHA-1 of a documented text; stored signatures and
    // thumbnail keys depend on it staying exactly this.
    Settings settings;
    settings.channelAliases.insert("normal", {"normal", "nrm"});
    settings.packedMaps.insert("ARM", PackedMapRule{{"arm"}, "ambient_occlusion", "roughness", "metallic"});
    settings.ignoredTokens = {"temp"};
    // A negative threshold is written as a plain decimal with its sign, "-5".
    settings.sizeThreshold = -5;
    // 0x1F separates the items within a line and 0x1E, used below, separates the lines. Both are
    // control characters, so they are unlikely to occur in words a user enters.
    const QChar us(0x1F);
    // The order is part of the format: channels, previews, the fixed rule lines, packed rules,
    // extension lists, level patterns, ignored tokens and the threshold. The fixed lines carry no
    // setting; adding one or changing its number changes the signature of all settings at once.
    const QStringList lines{
        QStringLiteral("channel:normal=normal") + us + "nrm",
        "previews=" + settings.previewNames.join(us),
        "preview-folder-name-v2",
        "preview-material-number-v1",
        "grouping-usd-layer-zero-v2",
        "scene-mesh-folder-name-v1",
        "hdri-family-v5",
        "grouping-listing-order-free-v1",
        "map-word-last-v1",
        "grouping-folders-with-files-v1",
        "grouping-set-bare-name-v1",
        "udim-textures-only-v1",
        "resolution-pictures-only-v1",
        "packed:ARM=arm|ambient_occlusion|roughness|metallic",
        "meshes=" + settings.meshExtensions.join(us),
        "images=" + settings.imageExtensions.join(us),
        "archives=zip",
        "lod=LOD{n}" + QString(us) + "_lod_{n}",
        "ignored=temp",
        "threshold=-5",
    };
    // The text is hashed as UTF-8, so an alias with non-ASCII letters gives the same result on
    // each platform. toHex() writes the digits in lower case.
    const QByteArray expected =
        QCryptographicHash::hash(lines.join(QChar(0x1E)).toUtf8(), QCryptographicHash::Sha1).toHex();
    QCOMPARE(AssetAnalyzer::settingsSignature(settings), QString::fromLatin1(expected));
}

// Unlike the test before, this one uses no field of Settings to build the expected text. A changed
// default therefore shows up here even if the format is the same.
void tst_assetanalyzer::signatureTextOfDefaults()
{
    // The whole text for the built-in rules, written out: channels and packed
    // rules in stored order, the fixed rule lines between them.
    const QStringList lines{
        "channel:ambient_occlusion=ambientocclusion\x1f" "ambient_occlusion\x1focclusion\x1f" "ao",
        "channel:base_color=basecolor\x1f" "base_color\x1f" "albedo\x1f" "diffuse\x1f" "diff\x1f"
        "dif\x1f" "color\x1f" "col",
        "channel:emissive=emissive\x1f" "emission\x1f" "emit",
        "channel:glossiness=glossiness\x1fgloss",
        "channel:height=height\x1f" "displacement\x1f" "displacementmap\x1f" "disp",
        "channel:metallic=metallic\x1fmetalness\x1fmetal\x1fmet",
        "channel:normal=normal\x1fnormalgl\x1fnormaldx\x1fnormal_gl\x1fnormal_dx\x1fnor\x1f"
        "nor_gl\x1fnor_dx\x1fnrm",
        "channel:opacity=opacity\x1f" "alpha\x1ftransparency\x1ftransparent\x1fmask",
        "channel:roughness=roughness\x1frough\x1frgh",
        "channel:specular=specular\x1fspec",
        "previews=preview\x1fthumbnail\x1fthumb\x1f" "cover\x1frender\x1f" "beauty\x1fhero",
        "preview-folder-name-v2",
        "preview-material-number-v1",
        "grouping-usd-layer-zero-v2",
        "scene-mesh-folder-name-v1",
        "hdri-family-v5",
        "grouping-listing-order-free-v1",
        "map-word-last-v1",
        "grouping-folders-with-files-v1",
        "grouping-set-bare-name-v1",
        "udim-textures-only-v1",
        "resolution-pictures-only-v1",
        "packed:ARM=arm|ambient_occlusion|roughness|metallic",
        "packed:MRA=mra|metallic|roughness|ambient_occlusion",
        "packed:ORM=orm|ambient_occlusion|roughness|metallic",
        "packed:RMA=rma|roughness|metallic|ambient_occlusion",
        "meshes=fbx\x1fobj\x1fglb\x1fgltf\x1fusd\x1fusda\x1fusdc\x1fusdz",
        "images=png\x1fjpg\x1fjpeg\x1ftif\x1ftiff\x1ftga\x1f" "bmp\x1f" "exr\x1fhdr",
        "archives=zip",
        "lod=LOD{n}\x1f_lod_{n}",
        "ignored=",
        "threshold=10240",
    };
    const QByteArray expected = QCryptographicHash::hash(lines.join(QChar(0x1E)).toUtf8(),
                                                         QCryptographicHash::Sha1)
                                    .toHex();
    QCOMPARE(AssetAnalyzer::settingsSignature(AssetAnalyzer::defaultSettings()),
             QString::fromLatin1(expected));
}

// Fixes that items are joined as they are. One preview name holding "a", 0x1F and "b" yields the
// same line as the two names "a" and "b", so both settings have the same signature.
void tst_assetanalyzer::signatureUnitSeparatorIsNotEscaped()
{
    Settings joined = AssetAnalyzer::defaultSettings();
    joined.previewNames = {QStringLiteral("a") + QChar(0x1F) + "b"};
    Settings split = AssetAnalyzer::defaultSettings();
    split.previewNames = {"a", "b"};
    QCOMPARE(AssetAnalyzer::settingsSignature(joined), AssetAnalyzer::settingsSignature(split));
}

// Known channel keys get a readable label and any other text comes back unchanged. A label passed
// in again thus stays a label.
void tst_assetanalyzer::channelLabel_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::newRow("base_color") << "base_color" << "Base Color";
    QTest::newRow("ambient_occlusion") << "ambient_occlusion" << "Ambient Occlusion";
    QTest::newRow("glossiness") << "glossiness" << "Glossiness";
    QTest::newRow("unknown") << "wood" << "wood";
    QTest::newRow("already a label") << "Base Color" << "Base Color";
    QTest::newRow("case matters") << "Normal" << "Normal";
}

void tst_assetanalyzer::channelLabel()
{
    QFETCH(QString, key);
    QFETCH(QString, label);
    QCOMPARE(AssetAnalyzer::channelLabel(key), label);
}

// Resolution words come out as labels in order of first appearance, each once: "4K" gives 4k,
// "2048" gives 2k, and the second "4k" adds nothing.
void tst_assetanalyzer::resolutionTokensOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("repeats once each") << "wood_4K_2048_4k" << QStringList{"4k", "2k"};
    // 16384 as a word is not recognised, although "16K" is and an image 16384 pixels wide is
    // labelled 16k.
    QTest::newRow("no 16384") << "rock_16384" << QStringList{};
    QTest::newRow("1024") << "tile_1024" << QStringList{"1k"};
    QTest::newRow("16k") << "Sky16K" << QStringList{};
    QTest::newRow("16k token") << "Sky_16K" << QStringList{"16k"};
    // The pixel number and the short form mean the same label, so the two words give one entry.
    QTest::newRow("8192 and 8k") << "a_8192_b_8k" << QStringList{"8k"};
    QTest::newRow("none") << "wood" << QStringList{};
}

void tst_assetanalyzer::resolutionTokensOfText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(AssetAnalyzer::resolutionTokens(text), expected);
}

// For a file the picture's size is asked first and the name only if that gives no label. The label
// is the largest that the longer side reaches: 3000 pixels is at least 2048 but below 4096, so 2k.
void tst_assetanalyzer::resolutionTokensOfImage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<int>("truncateTo");
    QTest::addColumn<QStringList>("expected");
    // imageSize empty: the file is not an image. truncateTo > 0 keeps only the
    // first bytes, so only the header can be read.
    QTest::newRow("header wins over name") << "sky_8k.png" << QSize(3000, 1500) << 0 << QStringList{"2k"};
    // 512 pixels is below the smallest label, 1k, so the size gives nothing and the name's 8k is
    // used.
    QTest::newRow("small image uses name") << "sky_8k.png" << QSize(512, 512) << 0 << QStringList{"8k"};
    QTest::newRow("not an image") << "sky_4k.png" << QSize() << 0 << QStringList{"4k"};
    // The PNG signature and the header block with width and height take the first 33 bytes, so 64
    // bytes are enough for the size although the picture cannot be decoded. This shows that the
    // pixels are not needed.
    QTest::newRow("header only") << "sky.png" << QSize(3000, 1500) << 64 << QStringList{"2k"};
    QTest::newRow("16k") << "strip.png" << QSize(16384, 1) << 0 << QStringList{"16k"};
    // The height is the longer side here. Going by the width of 2 would fall back to the 4k in the
    // name.
    QTest::newRow("tall 1k") << "a_4k.png" << QSize(2, 1024) << 0 << QStringList{"1k"};
    QTest::newRow("suffix from name") << "b_2048.png" << QSize(16, 16) << 0 << QStringList{"2k"};
}

// Makes a real PNG, a cut-off one or a file of filler bytes, as the row asks, then also tries a
// path where no file exists.
void tst_assetanalyzer::resolutionTokensOfImage()
{
    QFETCH(QString, name);
    QFETCH(QSize, imageSize);
    QFETCH(int, truncateTo);
    QFETCH(QStringList, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(name);
    // A default QSize is empty, which marks the rows that are to have no image content;
    // writeFile() fills them with bytes that are no PNG.
    if (imageSize.isEmpty()) {
        QVERIFY(writeFile(path, 300));
    } else {
        QImage image(imageSize, QImage::Format_Grayscale8);
        // A new QImage holds undefined pixels until it is filled.
        image.fill(0);
        QVERIFY(image.save(path, "PNG"));
        if (truncateTo > 0)
            QVERIFY(QFile::resize(path, truncateTo));
    }
    QCOMPARE(AssetAnalyzer::resolutionTokens(QFileInfo(path)), expected);
    // For a missing file the name is all there is, so "missing_1k.png" gives 1k.
    QCOMPARE(AssetAnalyzer::resolutionTokens(QFileInfo(root.filePath("missing_1k.png"))),
             QStringList{"1k"});
}

// Fixes the order in which environments are ranked: format first, then the resolution in the name,
// then the path. Each row leaves only one of these to decide.
void tst_assetanalyzer::preferredHdri_data()
{
    QTest::addColumn<QList<IndexedFile>>("files");
    QTest::addColumn<QString>("expected");

    // The .hdr wins at 1k although the .png says 8k, so resolution only counts between files of
    // the same format. The expected file stands last, which rules out simply taking the first.
    QTest::newRow("hdr before exr before png")
        << QList<IndexedFile>{hdri("/h/sky_2k.exr"), hdri("/h/sky_8k.png"), hdri("/h/sky_1k.hdr")}
        << "/h/sky_1k.hdr";
    QTest::newRow("higher resolution")
        << QList<IndexedFile>{hdri("/h/a_2k.hdr"), hdri("/h/b_4k.hdr")} << "/h/b_4k.hdr";
    // Format and resolution are equal here. Compared by code unit 'B' would come before 'a', so
    // the expected result shows that case is ignored.
    QTest::newRow("path ignoring case")
        << QList<IndexedFile>{hdri("/h/B.hdr"), hdri("/h/a.hdr")} << "/h/a.hdr";
    // By path "a" would win; a file without a resolution word ranks even below 1k, so "z_1k" is
    // chosen.
    QTest::newRow("no label ranks lowest")
        << QList<IndexedFile>{hdri("/h/a.exr"), hdri("/h/z_1k.exr")} << "/h/z_1k.exr";
    // These records hold "EXR" as written, since hdri() does not lower-case it. The ranking has to
    // ignore the case by itself.
    QTest::newRow("upper-case extension")
        << QList<IndexedFile>{hdri("/h/a.png"), hdri("/h/b.EXR")} << "/h/b.EXR";
    // Has the best format but the wrong type, which shows that the type decides whether a file
    // takes part at all.
    IndexedFile texture = hdri("/h/t.hdr");
    texture.type = "Texture";
    QTest::newRow("textures are ignored") << QList<IndexedFile>{texture, hdri("/h/u.png")} << "/h/u.png";
    // The type is right, but neither .jpg nor .tif is a format the choice accepts, so nothing is
    // chosen.
    QTest::newRow("other suffixes only") << QList<IndexedFile>{hdri("/h/a.jpg"), hdri("/h/b.tif")} << "";
    QTest::newRow("no hdri") << QList<IndexedFile>{texture} << "";
    QTest::newRow("empty") << QList<IndexedFile>{} << "";
}

// When nothing suits, the result is a blank record, so callers can tell by its empty path.
void tst_assetanalyzer::preferredHdri()
{
    QFETCH(QList<IndexedFile>, files);
    QFETCH(QString, expected);
    const IndexedFile chosen = AssetAnalyzer::preferredHdriRepresentation(files);
    QCOMPARE(chosen.path, expected);
    // Comparing the whole record makes sure that no field of a rejected file is carried over.
    if (expected.isEmpty())
        QCOMPARE(chosen, IndexedFile());
    else
        QCOMPARE(chosen.type, QStringLiteral("HDRI"));
}

// The size must be above the threshold: 10241 qualifies and 10240 does not. This differs from the
// typing in analyze(), where a .usda of exactly 10240 bytes already is a mesh; such a file is a
// mesh but does not qualify.
void tst_assetanalyzer::qualifyingMesh_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("qualifies");
    QTest::newRow("large mesh") << "Mesh" << qint64(10241) << true;
    QTest::newRow("mesh at threshold") << "Mesh" << qint64(10240) << false;
    QTest::newRow("material") << "Material" << qint64(100000) << false;
    QTest::newRow("texture") << "Texture" << qint64(100000) << false;
}

// Sets only type and size, the two fields that the rows vary; path and name stay empty.
void tst_assetanalyzer::qualifyingMesh()
{
    QFETCH(QString, type);
    QFETCH(qint64, size);
    QFETCH(bool, qualifies);
    IndexedFile file;
    file.type = type;
    file.size = size;
    QCOMPARE(AssetAnalyzer::isQualifyingMesh(file, AssetAnalyzer::defaultSettings()), qualifies);
}

// Supplies main(), which runs the slots of the class. As the class with Q_OBJECT is defined in
// this source file and not in a header, the moc output has to be included after it, or the program
// does not link.
QTEST_MAIN(tst_assetanalyzer)
#include "tst_assetanalyzer.moc"
