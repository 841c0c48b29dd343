/*
 * Exercises the static functions of PolyHavenProvider that turn a list of files into download
 * packages. Small builders make JSON answers for a texture set, an HDRI and a model; parse()
 * flattens them into variants, and the tests pass that list to makePackage() for one resolution or
 * to groupedPackages() for one package per usable resolution. Some tests skip the parser and build
 * variants by hand with fileVariant(). A package is itself a variant: its own url and path are the
 * main file and its dependencies are the rest. Each test makes its own data, so the tests can run
 * in any order.
 */
#include "online/polyhaven/PolyHavenProvider.h"

#include "PolyHavenFixtures.h"

#include <QTest>

using namespace PolyHavenFixtures;

namespace {

const QString host = QStringLiteral("https://dl.polyhaven.org/file/ph-assets");

// parseFiles() gets only the JSON document, so the asset id has to be set here afterwards.
// makePackage() carries it into its result, where tests look for "rock" or "sky".
QList<OnlineAssetVariant> parse(const QJsonObject &answer, const QString &assetId = "rock")
{
    QList<OnlineAssetVariant> variants = PolyHavenProvider::parseFiles(QJsonDocument(answer));
    for (OnlineAssetVariant &variant : variants)
        variant.assetId = assetId;
    return variants;
}

QString mapUrl(const QString &map, const QString &res, const QString &format)
{
    // The multi-argument arg() fills all places in one pass, and %2 and %3 each appear twice.
    // mapUrl("diff", "2k", "png") ends in /Textures/png/2k/rock/rock_diff_2k.png.
    return QStringLiteral("%1/Textures/%2/%3/rock/rock_%4_%3.%2").arg(host, format, res, map);
}

// Texture set: Diffuse, Rough and nor_gl in jpg, png and exr; Displacement
// in exr only; plus blend, gltf and mtlx records whose includes name maps.
QJsonObject textureSet(const QStringList &resolutions = {"1k", "2k", "4k"})
{
    // The answer is nested as role, then resolution, then format. Each leaf is added through
    // merge(), because a plain insert of Diffuse would replace the resolutions and formats already
    // stored under that key.
    QJsonObject answer;
    const QList<QPair<QString, QString>> maps = {
        {"Diffuse", "diff"}, {"Rough", "rough"}, {"nor_gl", "nor_gl"}};
    for (const QString &res : resolutions) {
        for (const auto &map : maps)
            for (const QString format : {"jpg", "png", "exr"})
                merge(answer, nest(map.first, res, format, record(mapUrl(map.second, res, format))));
        merge(answer, nest("Displacement", res, "exr", record(mapUrl("disp", res, "exr"))));
        // These records are bait for the texture tests. They sit at the same resolutions as the
        // maps and name the jpg diffuse map as an include, so a package that took them in would
        // show extra paths in pathsOf().
        for (const QString format : {"blend", "gltf", "mtlx"}) {
            const QString url = QStringLiteral("%1/Textures/%2/%3/rock/rock_%3.%2")
                                    .arg(host, format, res);
            merge(answer,
                  nest(format, res, format,
                       withInclude(record(url),
                                   {{QStringLiteral("textures/rock_diff_%1.jpg").arg(res),
                                     record(mapUrl("diff", res, "jpg"))}})));
        }
    }
    return answer;
}

QJsonObject hdri()
{
    QJsonObject answer;
    for (const QString res : {"1k", "2k"})
        for (const QString format : {"hdr", "exr"})
            merge(answer, nest("hdri", res, format,
                               record(QStringLiteral("%1/HDRIs/%2/%3/sky_%3.%2")
                                          .arg(host, format, res),
                                      format == QLatin1String("exr") ? 500 : 400)));
    // 8k exists in exr only, so it must still form a package when the other resolutions offer two
    // formats.
    merge(answer, nest("hdri", "8k", "exr", record(host + "/HDRIs/exr/8k/sky_8k.exr", 9000)));
    // Inserted at the top level with no resolution or format above it, unlike the entries made
    // with nest().
    answer.insert("tonemapped", record(host + "/HDRIs/tonemapped/sky.jpg"));
    return answer;
}

// A model at 2k in gltf, fbx, usd and blend, with texture maps beside them.
QJsonObject model()
{
    const QString base = host + "/Models/";
    // The same record serves as the Diffuse map and as an include of the gltf, fbx and blend
    // files, so one URL is reachable both as a file of its own and as a companion.
    const QJsonObject diffuse = record(base + "jpg/2k/chair/chair_diff_2k.jpg");
    const QJsonObject bin = record(base + "gltf/2k/chair/chair.bin");
    QJsonObject answer;
    merge(answer, nest("gltf", "2k", "gltf",
                       withInclude(record(base + "gltf/2k/chair/chair_2k.gltf"),
                                   {{"textures/chair_diff_2k.jpg", diffuse}, {"chair.bin", bin}})));
    merge(answer, nest("fbx", "2k", "fbx",
                       withInclude(record(base + "fbx/2k/chair/chair_2k.fbx"),
                                   {{"textures/chair_diff_2k.jpg", diffuse}})));
    merge(answer, nest("usd", "2k", "usd", record(base + "usd/2k/chair/chair_2k.usd")));
    merge(answer, nest("blend", "2k", "blend",
                       withInclude(record(base + "blend/2k/chair/chair_2k.blend"),
                                   {{"textures/chair_diff_2k.jpg", diffuse}})));
    merge(answer, nest("Diffuse", "2k", "jpg", diffuse));
    merge(answer, nest("Rough", "2k", "jpg", record(base + "jpg/2k/chair/chair_rough_2k.jpg")));
    return answer;
}

// Lists the main file first and the dependencies after it, in package order. An empty url marks a
// failed package, so its path is left out and the result is an empty list.
QStringList pathsOf(const OnlineAssetVariant &package)
{
    QStringList paths;
    if (!package.url.isEmpty())
        paths << package.path;
    for (const OnlineAssetFile &file : package.dependencies)
        paths << file.path;
    return paths;
}

// Every field of every variant, to prove the input list stays as it was.
QStringList fingerprint(const QList<OnlineAssetVariant> &variants)
{
    // One line per variant in list order, so a reordered, added or removed variant shows up as
    // well as an edited one.
    QStringList lines;
    for (const OnlineAssetVariant &v : variants) {
        QStringList parts{v.assetId, v.identity, v.resolution, v.format, v.role, v.url, v.path,
                          QString::number(v.size), v.checksum,
                          QString::number(v.metadata.size())};
        for (const OnlineAssetFile &f : v.dependencies)
            parts << f.path << f.url << QString::number(f.size) << f.checksum;
        lines << parts.join(QLatin1Char('|'));
    }
    return lines;
}

OnlineAssetVariant fileVariant(const QString &resolution, const QString &format,
                               const QString &role, const QString &url, const QString &path = {})
{
    OnlineAssetVariant variant;
    variant.assetId = QStringLiteral("x");
    variant.resolution = resolution;
    variant.format = format;
    variant.role = role;
    variant.url = url;
    variant.path = path.isEmpty() ? PolyHavenProvider::fileNameFromUrl(url) : path;
    variant.size = 7;
    return variant;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table, and the slot with the same name without the suffix runs once per row.
class TestPolyHavenPackages : public QObject
{
    Q_OBJECT

private slots:
    void ranks();
    void modelAssetTypes_data();
    void modelAssetTypes();
    void texturePackage_data();
    void texturePackage();
    void hdriPrefersExr();
    void modelPackage_data();
    void modelPackage();
    void blendWithMapsModel();
    void modelResolutionWithMapsOnly();
    void sharedCompanionsOnce();
    void resolutionMatching();
    void singleFilePackage();
    void groupedOrderAndErrors();
    void inputNeverChanged();
};

void TestPolyHavenPackages::ranks()
{
    // A lower rank is a better choice. Case is ignored, but spaces are not trimmed: "jpg" is 8
    // while " jpg" falls to 12, the same rank as blend and the empty string.
    QCOMPARE(PolyHavenProvider::formatRank("GLTF"), 0);
    QCOMPARE(PolyHavenProvider::formatRank("usdz"), 7);
    QCOMPARE(PolyHavenProvider::formatRank("jpg"), 8);
    QCOMPARE(PolyHavenProvider::formatRank("hdr"), 11);
    QCOMPARE(PolyHavenProvider::formatRank("blend"), 12);
    QCOMPARE(PolyHavenProvider::formatRank(""), 12);
    QCOMPARE(PolyHavenProvider::formatRank(" jpg"), 12);
    // The preferred image format moves to 8, ahead of the other images. With PNG preferred, png
    // gets 8 and jpg drops to 9; with jpg preferred, png is 9. A padded preference such as " png"
    // does not match, so png stays at 9.
    QCOMPARE(PolyHavenProvider::preferredFormatRank("PNG", "png"), 8);
    QCOMPARE(PolyHavenProvider::preferredFormatRank("jpg", "PNG"), 9);
    QCOMPARE(PolyHavenProvider::preferredFormatRank("png", "jpg"), 9);
    QCOMPARE(PolyHavenProvider::preferredFormatRank("png", " png"), 9);
    QCOMPARE(PolyHavenProvider::preferredFormatRank("exr", "png"), 10);
    QVERIFY(PolyHavenProvider::isModelFormat("MTLX"));
    QVERIFY(!PolyHavenProvider::isModelFormat("jpg"));
}

void TestPolyHavenPackages::modelAssetTypes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("model");
    QTest::newRow("3d-model") << "3d-model" << true;
    QTest::newRow("3D-Model") << "3D-Model" << true;
    QTest::newRow("Model") << "Model" << true;
    QTest::newRow("MODEL") << "MODEL" << true;
    // Type names are matched without regard to case but are not trimmed, so a leading space makes
    // this a non-model type.
    QTest::newRow("padded") << " model" << false;
    QTest::newRow("hdri") << "HDRI" << false;
    QTest::newRow("texture") << "Material/Texture" << false;
    QTest::newRow("empty") << "" << false;
}

void TestPolyHavenPackages::modelAssetTypes()
{
    QFETCH(QString, type);
    QFETCH(bool, model);
    QCOMPARE(PolyHavenProvider::isModelAssetType(type), model);
}

void TestPolyHavenPackages::texturePackage_data()
{
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QString>("imageSuffix");
    QTest::newRow("jpg preferred") << "jpg" << "jpg";
    QTest::newRow("png preferred") << "png" << "png";
    QTest::newRow("PNG preferred") << "PNG" << "png";
    // A preference that matches none of the files leaves the normal ranks in force, and jpg wins
    // with 8.
    QTest::newRow("unknown preference") << "webp" << "jpg";
}

void TestPolyHavenPackages::texturePackage()
{
    QFETCH(QString, preferred);
    QFETCH(QString, imageSuffix);
    const auto variants = parse(textureSet());
    // Preset so that the check below proves a successful call does not write to the error string.
    QString error = QStringLiteral("untouched");
    // The "gltf" request has no effect for a texture set: the package format is "all", and one
    // file is chosen for each map.
    const OnlineAssetVariant package = PolyHavenProvider::makePackage(
        variants, "Material/Texture", "2k", "gltf", &error, preferred);

    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(package.assetId, QStringLiteral("rock"));
    QCOMPARE(package.role, QStringLiteral("package"));
    QCOMPARE(package.format, QStringLiteral("all"));
    QCOMPARE(package.identity, QStringLiteral("2k/all/all"));
    QCOMPARE(package.resolution, QStringLiteral("2k"));
    // Ordered by role: Diffuse, Displacement, nor_gl, Rough; the exr-only
    // map keeps its exr file; no blend, gltf or mtlx file enters.
    const QStringList expected{"rock_diff_2k." + imageSuffix, "rock_disp_2k.exr",
                               "rock_nor_gl_2k." + imageSuffix, "rock_rough_2k." + imageSuffix};
    // The role order ignores case. With case counted, "Rough" would come before "nor_gl", since
    // capitals sort ahead of small letters.
    QCOMPARE(pathsOf(package), expected);
    // The first file in role order, Diffuse, becomes the main file; the other three are
    // dependencies.
    QCOMPARE(package.url, mapUrl("diff", "2k", imageSuffix));
    QCOMPARE(package.size, qint64(100));
    QCOMPARE(package.checksum, QStringLiteral("m"));
    QCOMPARE(package.metadata.size(), 3);
    QCOMPARE(package.metadata.value("fileCount").toLongLong(), 4);
    // toLongLong() would also accept a count stored as int, so the stored type is checked
    // separately.
    QCOMPARE(package.metadata.value("fileCount").metaType(), QMetaType::fromType<qint64>());
    QCOMPARE(package.metadata.value("format").toString(), QStringLiteral("all"));
    QCOMPARE(package.metadata.value("assetType").toString(), QStringLiteral("Material/Texture"));
}

void TestPolyHavenPackages::hdriPrefersExr()
{
    // Both exr and hdr exist at 1k and the jpg preference matches neither, so the plain ranks
    // decide and exr comes ahead of hdr at 11.
    const auto variants = parse(hdri(), "sky");
    const OnlineAssetVariant package =
        PolyHavenProvider::makePackage(variants, "HDRI", "1k", "", nullptr, "jpg");
    QCOMPARE(pathsOf(package), QStringList{"sky_1k.exr"});
    QCOMPARE(package.identity, QStringLiteral("1k/all/all"));

    const auto packages = PolyHavenProvider::groupedPackages(variants, "HDRI", nullptr, "png");
    QStringList identities;
    for (const OnlineAssetVariant &p : packages)
        identities << p.identity;
    // The tonemapped preview has no resolution and forms no package.
    QCOMPARE(identities, (QStringList{"1k/all/all", "2k/all/all", "8k/all/all"}));
}

void TestPolyHavenPackages::modelPackage_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("packageFormat");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("error");

    // An empty format asks for the best ranked model file, here gltf with rank 0. chair.bin is
    // expected before the texture although the fixture names it second.
    QTest::newRow("best ranked") << "" << "gltf" << "2k/all/gltf"
                                 << QStringList{"chair_2k.gltf", "chair.bin",
                                                "textures/chair_diff_2k.jpg"}
                                 << "";
    // The package format keeps the spelling of the request, while the identity is lowercased, so
    // "FBX" and "fbx" lead to the same identity.
    QTest::newRow("FBX as requested") << "FBX" << "FBX" << "2k/all/fbx"
                                      << QStringList{"chair_2k.fbx", "textures/chair_diff_2k.jpg"}
                                      << "";
    // Unlike the ranks and asset types, a requested format is trimmed, and the trimmed form is
    // what the package reports.
    QTest::newRow("padded gltf") << " gltf " << "gltf" << "2k/all/gltf"
                                 << QStringList{"chair_2k.gltf", "chair.bin",
                                                "textures/chair_diff_2k.jpg"}
                                 << "";
    QTest::newRow("usd without companions") << "usd" << "usd" << "2k/all/usd"
                                            << QStringList{"chair_2k.usd"} << "";
    QTest::newRow("blend") << "blend" << "blend" << "2k/all/blend"
                           << QStringList{"chair_2k.blend", "textures/chair_diff_2k.jpg"} << "";
    // An image format named outright gives the maps of a model instead of the model: all jpg roles
    // at 2k, Diffuse before Rough.
    QTest::newRow("maps picked explicitly") << "jpg" << "jpg" << "2k/all/jpg"
                                            << QStringList{"chair_diff_2k.jpg",
                                                           "chair_rough_2k.jpg"}
                                            << "";
    QTest::newRow("missing obj") << "obj" << "" << "" << QStringList{}
                                 << "Selected Poly Haven package has no downloadable files.";
}

void TestPolyHavenPackages::modelPackage()
{
    QFETCH(QString, format);
    QFETCH(QString, packageFormat);
    QFETCH(QString, identity);
    QFETCH(QStringList, paths);
    QFETCH(QString, error);
    const auto variants = parse(model(), "chair");
    QString message;
    const OnlineAssetVariant package =
        PolyHavenProvider::makePackage(variants, "3d-model", "2k", format, &message, "jpg");
    // Successful rows expect "", which compares equal to the null string that message starts as.
    QCOMPARE(message, error);
    QCOMPARE(package.format, packageFormat);
    QCOMPARE(package.identity, identity);
    QCOMPARE(pathsOf(package), paths);
    // A failed call returns a variant with nothing filled in: size -1, no metadata and no role.
    // The empty url is what callers can test for.
    if (package.url.isEmpty()) {
        QCOMPARE(package.size, qint64(-1));
        QVERIFY(package.metadata.isEmpty());
        QVERIFY(package.role.isEmpty());
    } else {
        QCOMPARE(package.metadata.value("format").toString(), packageFormat);
        QCOMPARE(package.metadata.value("fileCount").toLongLong(), paths.size());
    }
}

void TestPolyHavenPackages::blendWithMapsModel()
{
    // The only model file here is a blend, with rank 12, while the jpg maps beside it have rank 8.
    // Choosing by rank alone would return the maps, so model formats and blend must be considered
    // before images.
    QJsonObject answer;
    const QJsonObject diffuse = record(host + "/Models/jpg/2k/stool/stool_diff_2k.jpg");
    merge(answer, nest("blend", "2k", "blend",
                       withInclude(record(host + "/Models/blend/2k/stool/stool_2k.blend"),
                                   {{"textures/stool_diff_2k.jpg", diffuse}})));
    merge(answer, nest("Diffuse", "2k", "jpg", diffuse));
    merge(answer, nest("Rough", "2k", "jpg", record(host + "/Models/jpg/2k/stool/stool_rough.jpg")));
    const auto variants = parse(answer, "stool");

    // A model package holds the model, not the maps beside it.
    QCOMPARE(PolyHavenProvider::defaultModelFormat(variants, "2k", "jpg"), QStringLiteral("blend"));
    const OnlineAssetVariant package =
        PolyHavenProvider::makePackage(variants, "model", "2k", "", nullptr, "jpg");
    QCOMPARE(package.format, QStringLiteral("blend"));
    QCOMPARE(package.identity, QStringLiteral("2k/all/blend"));
    QCOMPARE(pathsOf(package), (QStringList{"stool_2k.blend", "textures/stool_diff_2k.jpg"}));

    // The grouped call must settle on the same default as makePackage() with an empty format, so
    // 2k gives one blend package and not a second one for the jpg maps.
    const auto grouped = PolyHavenProvider::groupedPackages(variants, "model", nullptr, "jpg");
    QCOMPARE(grouped.size(), 1);
    QCOMPARE(grouped[0].identity, QStringLiteral("2k/all/blend"));
}

void TestPolyHavenPackages::modelResolutionWithMapsOnly()
{
    // Adds a 1k resolution holding maps but no model file, next to the complete 2k model.
    QJsonObject answer = model();
    merge(answer, nest("Diffuse", "1k", "jpg", record(host + "/Models/jpg/1k/chair_diff_1k.jpg")));
    merge(answer, nest("Rough", "1k", "png", record(host + "/Models/png/1k/chair_rough_1k.png")));
    const auto variants = parse(answer, "chair");

    QString error;
    const OnlineAssetVariant failed =
        PolyHavenProvider::makePackage(variants, "Model", "1k", "", &error, "jpg");
    QVERIFY(failed.url.isEmpty());
    QCOMPARE(error, QStringLiteral("Selected Poly Haven package has no downloadable files."));
    // Maps only: no default format, so no model package is offered there.
    QCOMPARE(PolyHavenProvider::defaultModelFormat(variants, "1k", "jpg"), QString());
    QCOMPARE(PolyHavenProvider::defaultModelFormat(variants, "1k", "png"), QString());
    QCOMPARE(PolyHavenProvider::defaultModelFormat(variants, "2k", "jpg"), QStringLiteral("gltf"));
    QCOMPARE(PolyHavenProvider::defaultModelFormat(variants, "8k", "jpg"), QString());
    // Picking the image format explicitly still gives the maps.
    const OnlineAssetVariant maps =
        PolyHavenProvider::makePackage(variants, "Model", "1k", "jpg", nullptr, "jpg");
    // Rough exists at 1k only as png, so an explicit jpg request leaves it out; no other format is
    // put in its place.
    QCOMPARE(pathsOf(maps), QStringList{"chair_diff_1k.jpg"});

    QString groupedError;
    const auto grouped = PolyHavenProvider::groupedPackages(variants, "Model", &groupedError, "jpg");
    // The failure at 1k does not stop the 2k package. The caller gets both the usable package and
    // the message, so a non-empty error does not mean an empty list.
    QCOMPARE(grouped.size(), 1);
    QCOMPARE(grouped[0].identity, QStringLiteral("2k/all/gltf"));
    QCOMPARE(groupedError, QStringLiteral("Selected Poly Haven package has no downloadable files."));
}

void TestPolyHavenPackages::sharedCompanionsOnce()
{
    // Two gltf roles bring in companions that clash in two ways: shared.bin has one URL under two
    // paths, and textures/d.jpg has one path under two URLs.
    QJsonObject answer;
    const QJsonObject bin = record(host + "/m/shared.bin");
    merge(answer, nest("gltf", "2k", "gltf",
                       withInclude(record(host + "/m/a.gltf"),
                                   {{"shared.bin", bin},
                                    {"textures/d.jpg", record(host + "/m/d_first.jpg")}})));
    merge(answer, nest("gltf_lod", "2k", "gltf",
                       withInclude(record(host + "/m/b.gltf"),
                                   {{"copy/shared.bin", bin},
                                    {"textures/d.jpg", record(host + "/m/d_second.jpg")}})));
    const auto variants = parse(answer, "chair");
    const OnlineAssetVariant package =
        PolyHavenProvider::makePackage(variants, "model", "2k", "", nullptr, "jpg");
    // Files are taken in order, a.gltf with its companions and then b.gltf. copy/shared.bin is
    // dropped for its repeated URL and the second textures/d.jpg for its repeated path, so six
    // candidates become four files.
    QCOMPARE(pathsOf(package), (QStringList{"a.gltf", "shared.bin", "textures/d.jpg", "b.gltf"}));
    // The first file to claim a path wins. Index 1 is the texture, as a.gltf is the main file and
    // shared.bin is index 0.
    QCOMPARE(package.dependencies[1].url, host + "/m/d_first.jpg");
    QCOMPARE(package.metadata.value("fileCount").toLongLong(), 4);

    // Two texture roles whose files share a URL give it once.
    QList<OnlineAssetVariant> same{fileVariant("1k", "jpg", "a", "https://h/one.jpg"),
                                   fileVariant("1k", "jpg", "b", "https://h/one.jpg", "other.jpg"),
                                   fileVariant("1k", "jpg", "c", "https://h/two.jpg", "one.jpg")};
    // Role b repeats the URL of a under a new path, and role c repeats its path with a new URL.
    // Either clash is enough to drop a file, so only a remains.
    const OnlineAssetVariant textures =
        PolyHavenProvider::makePackage(same, "HDRI", "1k", "", nullptr, "jpg");
    QCOMPARE(pathsOf(textures), QStringList{"one.jpg"});
}

void TestPolyHavenPackages::resolutionMatching()
{
    const QList<OnlineAssetVariant> variants{
        fileVariant(" 4k ", "jpg", "Diffuse", "https://h/d_4k.jpg"),
        fileVariant("4k", "jpg", "Rough", "https://h/r_4k.jpg"),
        fileVariant("2k", "jpg", "Rough", "https://h/r_2k.jpg")};
    // "4K" matches both " 4k " and "4k", because resolutions are compared trimmed and without
    // regard to case.
    const OnlineAssetVariant package =
        PolyHavenProvider::makePackage(variants, "Material/Texture", "4K", "", nullptr, "jpg");
    QCOMPARE(package.identity, QStringLiteral("4k/all/all"));
    // The identity holds the cleaned form, but the resolution field keeps the raw text of the
    // variant, spaces included.
    QCOMPARE(package.resolution, QStringLiteral(" 4k "));
    QCOMPARE(pathsOf(package), (QStringList{"d_4k.jpg", "r_4k.jpg"}));

    QString error;
    QVERIFY(PolyHavenProvider::makePackage(variants, "Material/Texture", " 8K ", "", &error, "jpg")
                .url.isEmpty());
    // The message quotes the request exactly as given, not the cleaned form used for matching.
    QCOMPARE(error, QStringLiteral("No files are available for resolution ' 8K '."));

    // One resolution spelled two ways is one package.
    const auto grouped =
        PolyHavenProvider::groupedPackages(variants, "Material/Texture", nullptr, "jpg");
    QCOMPARE(grouped.size(), 2);
    QCOMPARE(grouped[0].identity, QStringLiteral("2k/all/all"));
    QCOMPARE(grouped[1].identity, QStringLiteral("4k/all/all"));
}

void TestPolyHavenPackages::singleFilePackage()
{
    QJsonObject answer;
    merge(answer, nest("hdri", "4k", "exr", record(host + "/HDRIs/exr/4k/sky_4k.exr", 12345, "ab")));
    const OnlineAssetVariant package =
        PolyHavenProvider::makePackage(parse(answer, "sky"), "HDRI", "4k", "", nullptr, "jpg");
    // The count includes the main file, so a package without dependencies has a fileCount of 1,
    // not 0.
    QCOMPARE(package.metadata.value("fileCount").toLongLong(), 1);
    QVERIFY(package.dependencies.isEmpty());
    QCOMPARE(package.size, qint64(12345));
    QCOMPARE(package.checksum, QStringLiteral("ab"));
    QCOMPARE(package.path, QStringLiteral("sky_4k.exr"));
    QCOMPARE(package.assetId, QStringLiteral("sky"));
}

void TestPolyHavenPackages::groupedOrderAndErrors()
{
    // Resolutions met as 4k, 1k, 2k come out as 1k, 2k, 4k.
    QList<OnlineAssetVariant> variants;
    for (const QString res : {"4k", "1k", "2k"}) {
        for (const OnlineAssetVariant &variant : parse(textureSet({res}))) {
            // Each resolution keeps one map and one gltf file. The map is what makes a texture
            // package possible; gltf alone would leave the resolution without one, as in the mixed
            // list further down.
            if (variant.role == QLatin1String("Diffuse") || variant.role == QLatin1String("gltf"))
                variants << variant;
        }
    }
    // Confirms that the input really starts out of order; otherwise the sorted result below would
    // prove nothing.
    QCOMPARE(variants.first().resolution, QStringLiteral("4k"));
    QString error;
    const auto packages =
        PolyHavenProvider::groupedPackages(variants, "Material/Texture", &error, "jpg");
    QStringList identities;
    for (const OnlineAssetVariant &p : packages)
        identities << p.identity;
    QCOMPARE(identities, (QStringList{"1k/all/all", "2k/all/all", "4k/all/all"}));
    QVERIFY(error.isEmpty());

    // No resolution at all.
    const QList<OnlineAssetVariant> unresolved{fileVariant("", "jpg", "a", "https://h/a.jpg")};
    error.clear();
    QVERIFY(PolyHavenProvider::groupedPackages(unresolved, "HDRI", &error, "jpg").isEmpty());
    QCOMPARE(error, QStringLiteral("Poly Haven returned no usable resolution packages."));
    // The error pointer is optional, and a failure without it still returns an empty list.
    QVERIFY(PolyHavenProvider::groupedPackages(unresolved, "HDRI", nullptr, "jpg").isEmpty());
    // groupedPackages() leaves a message that is already there, so a caller reusing one string has
    // to clear it before each call to learn about the new failure.
    error = QStringLiteral("earlier");
    QVERIFY(PolyHavenProvider::groupedPackages(unresolved, "HDRI", &error, "jpg").isEmpty());
    QCOMPARE(error, QStringLiteral("earlier"));

    // A resolution of model files only is left out of a texture set, and its
    // message stays even though other resolutions gave packages.
    QList<OnlineAssetVariant> mixed{
        fileVariant("1k", "gltf", "gltf", "https://h/x_1k.gltf"),
        fileVariant("1k", "blend", "blend", "https://h/x_1k.blend"),
        fileVariant("2k", "jpg", "Diffuse", "https://h/d_2k.jpg"),
        fileVariant("4k", "mtlx", "mtlx", "https://h/x_4k.mtlx")};
    error.clear();
    const auto some = PolyHavenProvider::groupedPackages(mixed, "Material/Texture", &error, "jpg");
    QCOMPARE(some.size(), 1);
    QCOMPARE(some[0].identity, QStringLiteral("2k/all/all"));
    // Both 1k and 4k fail here, and the message of the first one, 1k, is the one that stays.
    QCOMPARE(error,
             QStringLiteral("No coherent downloadable files are available for resolution '1k'."));
}

void TestPolyHavenPackages::inputNeverChanged()
{
    QList<OnlineAssetVariant> variants = parse(textureSet());
    variants += parse(model(), "chair");
    variants += parse(hdri(), "sky");
    // Taken before any call and compared after all of them, so a change made by any of the
    // functions below is caught.
    const QStringList before = fingerprint(variants);
    for (const QString type : {"Material/Texture", "3d-model", "HDRI"}) {
        PolyHavenProvider::groupedPackages(variants, type, nullptr, "png");
        // All three assets have files at 2k. For the model type, "obj" matches nothing, so the
        // failing path is covered along with the successful ones.
        for (const QString format : {"", "fbx", "obj", "jpg"})
            PolyHavenProvider::makePackage(variants, type, "2k", format, nullptr, "jpg");
        PolyHavenProvider::defaultModelFormat(variants, "2k", "png");
        PolyHavenProvider::defaultResolution(variants);
    }
    QCOMPARE(fingerprint(variants), before);
}

// Starts the tests with a core application only, so no display is needed. The moc file is included
// after it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestPolyHavenPackages)
#include "tst_polyhavenpackages.moc"
