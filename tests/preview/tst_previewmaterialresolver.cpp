/*
 * Drives PreviewMaterialResolver with small in-memory scenes and records of files, then compares
 * which texture lands in which material slot and which SHA-256 signatures come out. Real files are
 * written to one temporary folder, because slot signatures read size and time from disk while file
 * signatures use the values in the IndexedFile record. The binding tests build a scene, resolve it
 * and look at state, source, slots and tangents. Expected signatures are rebuilt here by joining
 * texts in a fixed order and hashing them, so a change of order or wording in the resolver fails
 * the comparison. Each test method works in its own subfolders, so none depends on files left by
 * another.
 */
#include "preview/PreviewMaterialResolver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Semantic = PreviewTextureSemantic;
using State = PreviewMaterialBindingState;
using Source = PreviewMaterialBindingSource;

// Goes between the fields of material and scene signatures before hashing. It must equal the
// resolver's own separator, or the rebuilt hashes differ although the fields agree. The
// colon-separated slot and file signatures do not use it.
const QChar kSeparator(0x1E);

// Hashes the UTF-8 bytes and returns lowercase hex, so 32 digest bytes become 64 characters. The
// encoding matters for paths with non-ASCII letters: a Latin-1 conversion would give another hash
// for the same path.
QString sha256(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Builds the smallest mesh that can receive tangents: it has normals, UVs and a UV area that is
// not zero. Tests that expect no tangents can therefore put it down to the missing normal map and
// not to the geometry.
PreviewMeshResource triangle(int materialIndex)
{
    PreviewMeshResource mesh;
    // The corners lie in the z = 0 plane in counter-clockwise order, which agrees with the +Z
    // normal set below. The UVs repeat x and y, so the U direction runs along +X and V along +Y.
    const float positions[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const float uvs[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int i = 0; i < 3; ++i) {
        PreviewVertex vertex{};
        vertex.position = QVector3D(positions[i][0], positions[i][1], positions[i][2]);
        vertex.normal = QVector3D(0, 0, 1);
        vertex.uv = QVector2D(uvs[i][0], uvs[i][1]);
        mesh.vertices << vertex;
    }
    mesh.indices = {0, 1, 2};
    mesh.materialIndex = materialIndex;
    mesh.hasNormals = true;
    mesh.hasUvs = true;
    return mesh;
}

// One mesh and one instance per used material index.
PreviewScene sceneWith(const QStringList &materialNames, const QList<int> &usedMaterials)
{
    // The number of materials and the number of meshes are independent here. Names {A, B} with
    // used indices {1, 1} give two materials and two meshes that both point to B, leaving A
    // unused. Passing {0, 1} uses both.
    PreviewScene scene;
    for (const QString &name : materialNames) {
        PreviewMaterial material;
        material.name = name;
        scene.materials << material;
    }
    for (int index : usedMaterials) {
        scene.meshes << triangle(index);
        PreviewMeshInstance instance;
        // Taken after the mesh was appended, so size minus one is the index of that mesh. With the
        // two lines swapped, the first instance would get index -1.
        instance.meshIndex = int(scene.meshes.size()) - 1;
        scene.instances << instance;
    }
    scene.radius = 1.0f;
    return scene;
}

Settings armSettings()
{
    // The three targets follow the order red, green, blue, and this position becomes the channel
    // number of a bound slot: occlusion 0, roughness 1, metallic 2. The key ARM is what a record's
    // packed field must hold for the rule to apply.
    Settings settings;
    settings.packedMaps.insert(QStringLiteral("ARM"),
                               PackedMapRule{{QStringLiteral("arm")},
                                             QStringLiteral("ambient_occlusion"),
                                             QStringLiteral("roughness"),
                                             QStringLiteral("metallic")});
    return settings;
}

} // namespace

// Qt Test calls the private slots in declaration order and takes the rows for a slot from the
// method of the same name ending in _data. The private helpers below are ordinary methods, so they
// are not run as tests.
class PreviewMaterialResolverTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void folderFallbackWithPackedMap();
    void ambiguousChannelBindsNothing_data();
    void ambiguousChannelBindsNothing();
    void severalUsedMaterialsStayUnresolved();
    void exactMatchesKeepToTheirAssetKey();
    void exactNameMatch_data();
    void exactNameMatch();
    void singleMaterialFile();
    void severalMaterialFilesWithoutNameMatch();
    void exactWithForeignTexturesBindsNothing();
    void explicitSlotsRebindOnlyMissingFiles();
    void explicitWithMaterialFileBindsNothing();
    void fallbackWithoutAnyMatchStaysUnresolved();
    void resolveLeavesTheInputAlone();

    void textureSlotSignature();
    void textureFileSignature();
    void materialSignatureText();
    void emptySceneSignature();
    void materialStateDependencies();
    void signaturesFollowTheFiles();

private:
    // Creates the parent folders, writes the bytes and returns the full path. Calling it again
    // with the same name truncates and rewrites the file, which also renews its modification time
    // and so can change a slot signature computed earlier.
    QString file(const QString &name, const QByteArray &bytes = "texture")
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }
    // Makes both the disk file and the record the library would hold for it. A direct texture
    // passes a channel and leaves packed empty; a packed one passes an empty channel and a rule
    // name. An empty asset key marks a texture as belonging to no particular material.
    IndexedFile texture(const QString &name, const QString &channel,
                        const QString &packed = QString(), const QString &assetKey = QString())
    {
        IndexedFile indexed;
        indexed.path = file(name);
        indexed.name = QFileInfo(name).fileName();
        indexed.type = QStringLiteral("Texture");
        indexed.channel = channel;
        indexed.packed = packed;
        if (!packed.isEmpty())
            indexed.packedChannels = QStringLiteral("R: Ambient Occlusion · G: Roughness · B: Metallic");
        indexed.assetKey = assetKey;
        // Equals the length of the default content "texture". The time below is a fixed value that
        // does not follow the disk file, so the record and the disk can be told apart in the
        // signature tests.
        indexed.size = 7;
        indexed.modified = 1234;
        return indexed;
    }
    // The content is the same for all material files and names only "x". Name matches in these
    // tests therefore come from the file name, not from a material declared inside the file.
    IndexedFile materialFile(const QString &name, const QString &assetKey = QString())
    {
        IndexedFile indexed;
        indexed.path = file(name, "newmtl x\n");
        indexed.name = QFileInfo(name).fileName();
        indexed.type = QStringLiteral("Material");
        indexed.assetKey = assetKey;
        return indexed;
    }

    // Shared by all test methods and removed with its content when the test object is destroyed.
    // Paths built from it differ between runs, so signatures that contain them are computed at run
    // time and not written as constants.
    QTemporaryDir m_dir;
};

// Runs before the other slots. If it fails, Qt Test skips them, so they may use m_dir without
// checking it again.
void PreviewMaterialResolverTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// With one used material, no material file and no slots of its own, the textures of the folder are
// bound directly. This pins the result slot by slot, then the full text of the material signature
// and of the scene signature.
void PreviewMaterialResolverTest::folderFallbackWithPackedMap()
{
    const IndexedFile colour = texture(QStringLiteral("fb/crate_color.png"), QStringLiteral("Base Color"));
    const IndexedFile normal = texture(QStringLiteral("fb/crate_normal.png"), QStringLiteral("Normal"));
    const IndexedFile arm = texture(QStringLiteral("fb/crate_arm.png"), QString(), QStringLiteral("ARM"));
    const QString source = m_dir.filePath(QStringLiteral("fb/crate.obj"));
    const PreviewScene scene = sceneWith({QStringLiteral("Crate")}, {0});

    // The files are passed in an order that differs from the slot order. The signature below still
    // lists them by slot, which shows that the order of the input list does not leak into the
    // result.
    const PreviewScene resolved =
        PreviewMaterialResolver::resolve(source, scene, {arm, normal, colour}, armSettings());
    const PreviewMaterial &m = resolved.materials.first();
    QCOMPARE(m.bindingState, State::Trusted);
    QCOMPARE(m.bindingSource, Source::Single);
    QCOMPARE(m.baseColorTexture.path, colour.path);
    // A direct texture is used as a whole, marked by channel -1. A slot filled from the packed map
    // names one channel instead, so the same arm path appears three times with 0, 1 and 2.
    QCOMPARE(m.baseColorTexture.channel, -1);
    QCOMPARE(m.normalTexture.path, normal.path);
    QCOMPARE(m.occlusionTexture.path, arm.path);
    QCOMPARE(m.occlusionTexture.channel, 0);
    QCOMPARE(m.roughnessTexture.path, arm.path);
    QCOMPARE(m.roughnessTexture.channel, 1);
    QCOMPARE(m.metallicTexture.path, arm.path);
    QCOMPARE(m.metallicTexture.channel, 2);
    QCOMPARE(m.baseColorTexture.uvIndex, 0);
    QCOMPARE(m.baseColorTexture.embeddedSize, QSize(-1, -1));

    // The material text: header, factors, final slots, then the files bound in slot order.
    QStringList texts{QStringLiteral("Crate"), QStringLiteral("trusted"), QStringLiteral("single"),
                      QStringLiteral("roughness_factor=0.5:untrusted"),
                      QStringLiteral("metallic_factor=0:untrusted")};
    // This order is part of the signature format. Roughness and metallic come before ambient
    // occlusion, although occlusion sits in the first channel of the packed map, so the file
    // entries for ARM run 1, 2, 0.
    const QList<QPair<QString, PreviewTextureRef>> slotList = {
        {QStringLiteral("base_color"), m.baseColorTexture},
        {QStringLiteral("normal"), m.normalTexture},
        {QStringLiteral("roughness"), m.roughnessTexture},
        {QStringLiteral("metallic"), m.metallicTexture},
        {QStringLiteral("ambient_occlusion"), m.occlusionTexture}};
    // The slot texts come from the resolver's own public helper. This test therefore fixes how
    // they are put together, while their inner format is fixed by textureSlotSignature further
    // down.
    for (const auto &slot : slotList)
        texts << slot.first + QLatin1Char('=') + PreviewMaterialResolver::textureSlotSignature(slot.second);
    texts << PreviewMaterialResolver::textureFileSignature(colour, QStringLiteral("direct:Base Color"))
          << PreviewMaterialResolver::textureFileSignature(normal, QStringLiteral("direct:Normal"))
          << PreviewMaterialResolver::textureFileSignature(arm, QStringLiteral("packed:ARM:1"))
          << PreviewMaterialResolver::textureFileSignature(arm, QStringLiteral("packed:ARM:2"))
          << PreviewMaterialResolver::textureFileSignature(arm, QStringLiteral("packed:ARM:0"));
    QCOMPARE(m.bindingSignature, sha256(texts.join(kSeparator)));

    // The scene text starts with the source path, followed by the material's name, state, source
    // and signature. As no material file took part, a fixed marker stands where a material file
    // signature would otherwise go.
    const QStringList sceneTexts{source, QStringLiteral("Crate"), QStringLiteral("trusted"),
                                 QStringLiteral("single"), m.bindingSignature,
                                 QStringLiteral("package-texture-fallback")};
    QCOMPARE(resolved.materialBinding, sha256(sceneTexts.join(kSeparator)));

    // A normal map was bound: the mesh got tangents.
    QCOMPARE(resolved.meshes.first().tangentSource, PreviewTangentSource::Generated);
}

void PreviewMaterialResolverTest::ambiguousChannelBindsNothing_data()
{
    // Each row makes one channel undecidable in a different way, so that the method can show that
    // the other slots are unaffected.
    QTest::addColumn<int>("variant");
    QTest::newRow("two base colour files") << 0;
    QTest::newRow("direct and packed carry roughness") << 1;
    QTest::newRow("rule names one channel twice") << 2;
}

// A channel with more than one candidate is left empty and no candidate is preferred, but the
// material as a whole still counts as Trusted because other slots could be bound.
void PreviewMaterialResolverTest::ambiguousChannelBindsNothing()
{
    QFETCH(int, variant);
    // The rows share one folder, so files written by an earlier row stay on disk. Only the records
    // in this list are given to the resolver. The extra file is appended last, which keeps indices
    // 0 to 2 valid for the comparisons below.
    QList<IndexedFile> files = {
        texture(QStringLiteral("amb/a_color_2k.png"), QStringLiteral("Base Color")),
        texture(QStringLiteral("amb/a_normal.png"), QStringLiteral("Normal")),
        texture(QStringLiteral("amb/a_arm.png"), QString(), QStringLiteral("ARM"))};
    Settings settings = armSettings();
    if (variant == 0)
        files << texture(QStringLiteral("amb/a_color_4k.png"), QStringLiteral("Base Color"));
    if (variant == 1)
        files << texture(QStringLiteral("amb/a_rough.png"), QStringLiteral("Roughness"));
    if (variant == 2)
        settings.packedMaps[QStringLiteral("ARM")].blue = QStringLiteral("roughness");

    const PreviewScene resolved = PreviewMaterialResolver::resolve(
        m_dir.filePath(QStringLiteral("amb/a.obj")), sceneWith({QStringLiteral("A")}, {0}),
        files, settings);
    const PreviewMaterial &m = resolved.materials.first();
    QCOMPARE(m.bindingState, State::Trusted);
    QCOMPARE(m.bindingSource, Source::Single);
    QCOMPARE(m.normalTexture.path, files.at(1).path);
    QCOMPARE(m.occlusionTexture.path, files.at(2).path);
    switch (variant) {
    // Two files claim the base colour, so that slot stays empty, while roughness still comes from
    // the green channel of the packed map.
    case 0:
        QVERIFY(m.baseColorTexture.isEmpty());
        QCOMPARE(m.roughnessTexture.channel, 1);
        break;
    // The direct roughness file does not win over the packed one. Only that channel of the ARM map
    // is dropped: the same file still supplies metallic from channel 2 and occlusion.
    case 1:
        QCOMPARE(m.baseColorTexture.path, files.at(0).path);
        QVERIFY(m.roughnessTexture.isEmpty());
        QCOMPARE(m.metallicTexture.channel, 2);
        break;
    // With blue changed to roughness, green and blue both claim it, so it stays empty. Metallic is
    // empty for another reason: no channel of the rule names it any more.
    case 2:
        QVERIFY(m.roughnessTexture.isEmpty());
        QVERIFY(m.metallicTexture.isEmpty());
        break;
    }
}

// Without a material file nothing tells which of two used materials the folder's textures belong
// to, so neither gets them. An unresolved material still receives a signature, and with no normal
// map bound the mesh gets no tangents.
void PreviewMaterialResolverTest::severalUsedMaterialsStayUnresolved()
{
    const QList<IndexedFile> files = {
        texture(QStringLiteral("two/a_color.png"), QStringLiteral("Base Color")),
        texture(QStringLiteral("two/a_normal.png"), QStringLiteral("Normal"))};
    const PreviewScene resolved = PreviewMaterialResolver::resolve(
        m_dir.filePath(QStringLiteral("two/a.obj")),
        sceneWith({QStringLiteral("A"), QStringLiteral("B")}, {0, 1}), files, armSettings());
    for (const PreviewMaterial &m : resolved.materials) {
        QCOMPARE(m.bindingState, State::Unresolved);
        QCOMPARE(m.bindingSource, Source::None);
        QVERIFY(m.baseColorTexture.isEmpty() && m.normalTexture.isEmpty());
        QVERIFY(!m.bindingSignature.isEmpty());
    }
    QCOMPARE(resolved.meshes.first().tangentSource, PreviewTangentSource::None);

    // Two materials of which the instances use only one count as one.
    const PreviewScene oneUsed = PreviewMaterialResolver::resolve(
        m_dir.filePath(QStringLiteral("two/a.obj")),
        sceneWith({QStringLiteral("A"), QStringLiteral("B")}, {1, 1}), files, armSettings());
    // Material 0 is not drawn by any instance, yet it becomes Trusted as well. The count of used
    // materials only decides whether the fallback applies, not which materials it reaches.
    QCOMPARE(oneUsed.materials.at(0).bindingState, State::Trusted);
    QCOMPARE(oneUsed.materials.at(1).bindingState, State::Trusted);
}

// When each material has a file of its own name, textures follow the asset key of that file.
// Without the key both colour files would compete for the same slot and leave it empty, as in the
// ambiguous channel test. The shared normal map has no key and is bound to both materials.
void PreviewMaterialResolverTest::exactMatchesKeepToTheirAssetKey()
{
    const IndexedFile wood = materialFile(QStringLiteral("exact/wood.mtl"), QStringLiteral("k|wood"));
    const IndexedFile metal = materialFile(QStringLiteral("exact/metal.mtl"), QStringLiteral("k|metal"));
    const IndexedFile woodColour = texture(QStringLiteral("exact/wood_color.png"),
                                           QStringLiteral("Base Color"), QString(), QStringLiteral("k|wood"));
    const IndexedFile metalColour = texture(QStringLiteral("exact/metal_color.png"),
                                            QStringLiteral("Base Color"), QString(), QStringLiteral("k|metal"));
    const IndexedFile shared = texture(QStringLiteral("exact/shared_normal.png"), QStringLiteral("Normal"));
    const QString source = m_dir.filePath(QStringLiteral("exact/set.fbx"));
    const PreviewScene resolved = PreviewMaterialResolver::resolve(
        source, sceneWith({QStringLiteral("Wood"), QStringLiteral("Metal")}, {0, 1}),
        {metalColour, shared, wood, woodColour, metal}, Settings{});

    const PreviewMaterial &w = resolved.materials.at(0);
    const PreviewMaterial &m = resolved.materials.at(1);
    QCOMPARE(w.bindingState, State::Trusted);
    QCOMPARE(w.bindingSource, Source::Exact);
    QCOMPARE(w.baseColorTexture.path, woodColour.path);
    QCOMPARE(w.normalTexture.path, shared.path);
    QCOMPARE(m.bindingSource, Source::Exact);
    QCOMPARE(m.baseColorTexture.path, metalColour.path);
    QCOMPARE(m.normalTexture.path, shared.path);

    // Each material adds a block of name, state, source, signature and the signature of its
    // matched material file. The blocks follow the order of the scene's materials, although the
    // file list above is mixed.
    const QStringList sceneTexts{
        source,
        QStringLiteral("Wood"), QStringLiteral("trusted"), QStringLiteral("exact"), w.bindingSignature,
        PreviewMaterialResolver::textureFileSignature(wood, QStringLiteral("material")),
        QStringLiteral("Metal"), QStringLiteral("trusted"), QStringLiteral("exact"), m.bindingSignature,
        PreviewMaterialResolver::textureFileSignature(metal, QStringLiteral("material"))};
    QCOMPARE(resolved.materialBinding, sha256(sceneTexts.join(kSeparator)));
}

void PreviewMaterialResolverTest::exactNameMatch_data()
{
    // Each row compares a material name with a file name. Blanks around the name and letter case
    // are ignored, and only the last suffix is removed, so oak.floor.usda matches oak.floor and
    // not oak. The final row makes sure that two empty names are not taken for a match.
    QTest::addColumn<QString>("materialName");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("matches");
    QTest::newRow("blanks and case") << QStringLiteral("  wood ") << QStringLiteral("WOOD.mtl") << true;
    QTest::newRow("last suffix only") << QStringLiteral("oak.floor") << QStringLiteral("oak.floor.usda") << true;
    QTest::newRow("folded") << QStringLiteral("STRASSE") << QStringLiteral("strasse.mtl") << true;
    QTest::newRow("other name") << QStringLiteral("Wood") << QStringLiteral("Wooden.mtl") << false;
    QTest::newRow("blank name") << QStringLiteral("  ") << QStringLiteral(".mtl") << false;
}

// No textures are passed, so a Trusted result here rests on the name match alone and does not need
// a bound slot.
void PreviewMaterialResolverTest::exactNameMatch()
{
    QFETCH(QString, materialName);
    QFETCH(QString, fileName);
    QFETCH(bool, matches);
    // Gives each row a folder of its own, built from the row name with blanks replaced: "blanks
    // and case" becomes "name-blanks-and-case/".
    const QString folder = QStringLiteral("name-%1/").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const IndexedFile named = materialFile(folder + fileName);
    // A second material file is needed for the negative rows. With only one file in the list, the
    // resolver would accept it whatever its name and report Single instead of None.
    const IndexedFile other = materialFile(folder + QStringLiteral("zzz_other.mtl"));
    const PreviewScene resolved = PreviewMaterialResolver::resolve(
        m_dir.filePath(folder + QStringLiteral("m.obj")), sceneWith({materialName}, {0}),
        {other, named}, Settings{});
    const PreviewMaterial &m = resolved.materials.first();
    if (matches) {
        QCOMPARE(m.bindingState, State::Trusted);
        QCOMPARE(m.bindingSource, Source::Exact);
    } else {
        QCOMPARE(m.bindingState, State::Unresolved);
        QCOMPARE(m.bindingSource, Source::None);
    }
}

// One material file is enough to bind the folder's textures even if its name fits no material.
// Unlike the fallback without any material file, this also holds for two used materials, and both
// then share the same colour texture.
void PreviewMaterialResolverTest::singleMaterialFile()
{
    const IndexedFile mtl = materialFile(QStringLiteral("single/anything.mtl"));
    const IndexedFile colour = texture(QStringLiteral("single/x_color.png"), QStringLiteral("Base Color"));
    // A second used material still binds through the one material file.
    const PreviewScene resolved = PreviewMaterialResolver::resolve(
        m_dir.filePath(QStringLiteral("single/x.obj")),
        sceneWith({QStringLiteral("A"), QStringLiteral("B")}, {0, 1}), {colour, mtl}, Settings{});
    for (const PreviewMaterial &m : resolved.materials) {
        QCOMPARE(m.bindingState, State::Trusted);
        QCOMPARE(m.bindingSource, Source::Single);
        QCOMPARE(m.baseColorTexture.path, colour.path);
    }
}

// Once there are several material files and none fits by name, the textures stay unbound. The
// plain folder fallback is not tried, although a single used material and a single colour file
// would satisfy it.
void PreviewMaterialResolverTest::severalMaterialFilesWithoutNameMatch()
{
    const PreviewScene resolved = PreviewMaterialResolver::resolve(
        m_dir.filePath(QStringLiteral("several/x.obj")), sceneWith({QStringLiteral("A")}, {0}),
        {materialFile(QStringLiteral("several/one.mtl")), materialFile(QStringLiteral("several/two.mtl")),
         texture(QStringLiteral("several/x_color.png"), QStringLiteral("Base Color"))},
        Settings{});
    QCOMPARE(resolved.materials.first().bindingState, State::Unresolved);
    QVERIFY(resolved.materials.first().baseColorTexture.isEmpty());

    // Two files that both carry the name are just as undecided.
    const PreviewScene twice = PreviewMaterialResolver::resolve(
        m_dir.filePath(QStringLiteral("several/x.obj")), sceneWith({QStringLiteral("one")}, {0}),
        {materialFile(QStringLiteral("several/one.mtl")), materialFile(QStringLiteral("several/sub/ONE.mtl"))},
        Settings{});
    // ONE and one are equal because case is ignored. The second file lies in a subfolder so that
    // both can exist on a file system that does not distinguish case.
    QCOMPARE(twice.materials.first().bindingState, State::Unresolved);
}

// A name match settles the material even if no texture carries its key. The textures with key k|a
// are left out, and there is no second attempt with the folder fallback, so the slots remain empty
// under a Trusted state and no tangents are made.
void PreviewMaterialResolverTest::exactWithForeignTexturesBindsNothing()
{
    const PreviewScene resolved = PreviewMaterialResolver::resolve(
        m_dir.filePath(QStringLiteral("foreign/x.obj")), sceneWith({QStringLiteral("Wood")}, {0}),
        {materialFile(QStringLiteral("foreign/wood.mtl"), QStringLiteral("k|wood")),
         texture(QStringLiteral("foreign/a_color.png"), QStringLiteral("Base Color"), QString(), QStringLiteral("k|a")),
         texture(QStringLiteral("foreign/a_normal.png"), QStringLiteral("Normal"), QString(), QStringLiteral("k|a"))},
        Settings{});
    const PreviewMaterial &m = resolved.materials.first();
    QCOMPARE(m.bindingState, State::Trusted);
    QCOMPARE(m.bindingSource, Source::Exact);
    QVERIFY(m.baseColorTexture.isEmpty() && m.normalTexture.isEmpty());
    QCOMPARE(resolved.meshes.first().tangentSource, PreviewTangentSource::None);
}

// Covers the three kinds of slot an importer can deliver: a path to a missing file, embedded bytes
// and a path to an existing file. One slot with content is enough to make the source Explicit, and
// then only the missing file is replaced from the folder.
void PreviewMaterialResolverTest::explicitSlotsRebindOnlyMissingFiles()
{
    const IndexedFile colour = texture(QStringLiteral("explicit/x_color.png"), QStringLiteral("Base Color"));
    const IndexedFile normal = texture(QStringLiteral("explicit/x_normal.png"), QStringLiteral("Normal"));
    const IndexedFile rough = texture(QStringLiteral("explicit/x_rough.png"), QStringLiteral("Roughness"));
    const QString kept = file(QStringLiteral("explicit/own_rough.png"));
    PreviewScene scene = sceneWith({QStringLiteral("X")}, {0});
    PreviewMaterial &m = scene.materials.first();
    m.baseColorTexture.path = m_dir.filePath(QStringLiteral("explicit/gone.png"));
    // Set to a value other than 0 to show that rebinding replaces the whole reference. The
    // replacement starts again at UV set 0, because the old index belonged to the lost texture.
    m.baseColorTexture.uvIndex = 1;
    m.normalTexture.data = QByteArray("\x89PNG embedded");
    m.normalTexture.compressed = true;
    m.roughnessTexture.path = kept;
    // A copy of the slots as imported, taken before resolving. The signature of an explicit
    // material includes them as well as the final slots, so the expected text below needs both
    // versions.
    const PreviewMaterial before = m;

    const PreviewScene resolved = PreviewMaterialResolver::resolve(
        m_dir.filePath(QStringLiteral("explicit/x.obj")), scene, {colour, normal, rough}, Settings{});
    const PreviewMaterial &r = resolved.materials.first();
    QCOMPARE(r.bindingState, State::Trusted);
    QCOMPARE(r.bindingSource, Source::Explicit);
    QCOMPARE(r.baseColorTexture.path, colour.path); // missing file replaced
    QCOMPARE(r.baseColorTexture.uvIndex, 0);
    QCOMPARE(r.normalTexture.data, before.normalTexture.data); // embedded never replaced
    QVERIFY(r.normalTexture.path.isEmpty());
    QCOMPARE(r.roughnessTexture.path, kept); // existing file kept

    QStringList texts{QStringLiteral("X"), QStringLiteral("trusted"), QStringLiteral("explicit"),
                      QStringLiteral("roughness_factor=0.5:untrusted"),
                      QStringLiteral("metallic_factor=0:untrusted"),
                      QStringLiteral("base_color=") + PreviewMaterialResolver::textureSlotSignature(r.baseColorTexture),
                      QStringLiteral("normal=") + PreviewMaterialResolver::textureSlotSignature(r.normalTexture),
                      QStringLiteral("roughness=") + PreviewMaterialResolver::textureSlotSignature(r.roughnessTexture),
                      QStringLiteral("metallic=") + PreviewMaterialResolver::textureSlotSignature(r.metallicTexture),
                      QStringLiteral("ambient_occlusion=") + PreviewMaterialResolver::textureSlotSignature(r.occlusionTexture),
                      PreviewMaterialResolver::textureSlotSignature(before.baseColorTexture),
                      PreviewMaterialResolver::textureSlotSignature(before.normalTexture),
                      PreviewMaterialResolver::textureSlotSignature(before.roughnessTexture),
                      PreviewMaterialResolver::textureSlotSignature(before.metallicTexture),
                      PreviewMaterialResolver::textureSlotSignature(before.occlusionTexture),
                      PreviewMaterialResolver::textureFileSignature(colour, QStringLiteral("direct:Base Color"))};
    // The original slots come after the final ones and before the bound files. For base colour the
    // old text ends in ":0:0:1:-1", as the file is gone, and the new one has size 7, the disk time
    // and UV set 0. The normal and rough records add nothing because they were not bound.
    QCOMPARE(r.bindingSignature, sha256(texts.join(kSeparator)));
    // The embedded normal map at UV set 0 asks for tangents.
    QCOMPARE(resolved.meshes.first().tangentSource, PreviewTangentSource::Generated);
}

// With a material file in the list, a missing explicit texture is not replaced, although
// x_color.png would fit. The explicit slot also ranks above the file x.mtl, whose name matches the
// material X, so the source is Explicit and not Exact.
void PreviewMaterialResolverTest::explicitWithMaterialFileBindsNothing()
{
    PreviewScene scene = sceneWith({QStringLiteral("X")}, {0});
    scene.materials.first().baseColorTexture.path = m_dir.filePath(QStringLiteral("explicit2/gone.png"));
    const PreviewScene resolved = PreviewMaterialResolver::resolve(
        m_dir.filePath(QStringLiteral("explicit2/x.obj")), scene,
        {materialFile(QStringLiteral("explicit2/x.mtl")),
         texture(QStringLiteral("explicit2/x_color.png"), QStringLiteral("Base Color"))},
        Settings{});
    const PreviewMaterial &r = resolved.materials.first();
    QCOMPARE(r.bindingSource, Source::Explicit);
    QCOMPARE(r.baseColorTexture.path, m_dir.filePath(QStringLiteral("explicit2/gone.png")));
}

// Height belongs to none of the five slots, so the fallback finds nothing to bind. The material
// then stays Unresolved, in contrast to an exact name match, which is Trusted even with empty
// slots.
void PreviewMaterialResolverTest::fallbackWithoutAnyMatchStaysUnresolved()
{
    const PreviewScene resolved = PreviewMaterialResolver::resolve(
        m_dir.filePath(QStringLiteral("nomatch/x.obj")), sceneWith({QStringLiteral("X")}, {0}),
        {texture(QStringLiteral("nomatch/x_height.png"), QStringLiteral("Height"))}, Settings{});
    QCOMPARE(resolved.materials.first().bindingState, State::Unresolved);
    QCOMPARE(resolved.materials.first().bindingSource, Source::None);
    // Both the state and the source None are written as "unresolved", hence the repeated text. The
    // fallback marker is absent because the fallback did not take effect.
    const QStringList sceneTexts{m_dir.filePath(QStringLiteral("nomatch/x.obj")), QStringLiteral("X"),
                                 QStringLiteral("unresolved"), QStringLiteral("unresolved"),
                                 resolved.materials.first().bindingSignature};
    QCOMPARE(resolved.materialBinding, sha256(sceneTexts.join(kSeparator)));
}

// Compares input and result after one call, since both may share data until one of them is
// changed. Binding, scene signature and tangents must appear in the returned scene only.
void PreviewMaterialResolverTest::resolveLeavesTheInputAlone()
{
    const PreviewScene scene = sceneWith({QStringLiteral("X")}, {0});
    const PreviewScene resolved = PreviewMaterialResolver::resolve(
        m_dir.filePath(QStringLiteral("input/x.obj")), scene,
        {texture(QStringLiteral("input/x_normal.png"), QStringLiteral("Normal"))}, Settings{});
    QCOMPARE(resolved.materials.first().bindingState, State::Trusted);
    QCOMPARE(scene.materials.first().bindingState, State::Unresolved);
    QVERIFY(scene.materials.first().normalTexture.isEmpty());
    QVERIFY(scene.materialBinding.isEmpty());
    QCOMPARE(scene.meshes.first().tangentSource, PreviewTangentSource::None);
    QCOMPARE(resolved.meshes.first().tangentSource, PreviewTangentSource::Generated);
}

// Fixes the two text forms of a slot. A path slot gives path, size, time in milliseconds, UV set
// and channel; an embedded slot gives the hash of its bytes, pixel size, raw or compressed, UV set
// and channel.
void PreviewMaterialResolverTest::textureSlotSignature()
{
    PreviewTextureRef empty;
    QCOMPARE(PreviewMaterialResolver::textureSlotSignature(empty), QStringLiteral("path::0:0:0:-1"));

    PreviewTextureRef missing;
    // The path must come out unchanged. A text built with chained arg() calls would replace the %1
    // inside it, and a cleaned path would lose the "..". Size and time are 0 because the file does
    // not exist.
    missing.path = QStringLiteral("rel/%1/../gone.png");
    missing.uvIndex = 2;
    missing.channel = 1;
    QCOMPARE(PreviewMaterialResolver::textureSlotSignature(missing),
             QStringLiteral("path:rel/%1/../gone.png:0:0:2:1"));

    const QString path = file(QStringLiteral("sig/t.png"), "12345");
    QFile touched(path);
    // Setting the time needs an open file. ReadWrite keeps the five bytes, while WriteOnly would
    // cut the file to length 0 and change the expected size.
    QVERIFY(touched.open(QIODevice::ReadWrite));
    // The last three digits are not zero, so the comparison also notices a time that was rounded
    // to seconds. The file system has to store milliseconds for this.
    QVERIFY(touched.setFileTime(QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC),
                                QFileDevice::FileModificationTime));
    touched.close();
    PreviewTextureRef present;
    present.path = path;
    QCOMPARE(PreviewMaterialResolver::textureSlotSignature(present),
             QStringLiteral("path:") + path + QStringLiteral(":5:1700000000123:0:-1"));

    PreviewTextureRef embedded;
    embedded.data = QByteArray("abc");
    embedded.embeddedSize = QSize(4, 2);
    embedded.channel = 3;
    // The digest is the well-known SHA-256 test value for "abc". It stays the same in the next
    // comparison, where only the pixel size and the compressed flag change the text.
    QCOMPARE(PreviewMaterialResolver::textureSlotSignature(embedded),
             QStringLiteral("embedded:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad:4x2:raw:0:3"));
    embedded.compressed = true;
    embedded.embeddedSize = QSize(-1, -1);
    QCOMPARE(PreviewMaterialResolver::textureSlotSignature(embedded),
             QStringLiteral("embedded:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad:-1x-1:compressed:0:3"));

    // An embedded reference whose bytes are missing names no file, even when
    // the working folder happens to hold one of that name.
    const QString previous = QDir::currentPath();
    // The decoy is five bytes long. If the reference were looked up as a relative path, the
    // signature would show size 5 and a time instead of the two zeros expected below.
    file(QStringLiteral("cwd/*0"), "decoy");
    QVERIFY(QDir::setCurrent(m_dir.filePath(QStringLiteral("cwd"))));
    PreviewTextureRef dangling;
    dangling.path = QStringLiteral("*0");
    const QString signature = PreviewMaterialResolver::textureSlotSignature(dangling);
    // The folder is restored before the result is compared, because a failing QCOMPARE leaves the
    // method at once and later tests would then run in the wrong working folder.
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(signature, QStringLiteral("path:*0:0:0:0:-1"));
}

// The values come from the record alone: path, size, time, channel, packed rule, packed channels
// and the given role. A null channel leaves an empty field, seen as "::", a negative time is
// written as it is, and the %2 in the path must not be taken for a placeholder.
void PreviewMaterialResolverTest::textureFileSignature()
{
    IndexedFile indexed;
    indexed.path = QStringLiteral("/lib/%2_arm.png");
    indexed.size = 42;
    indexed.modified = -7;
    indexed.channel = QString();
    indexed.packed = QStringLiteral("ARM");
    indexed.packedChannels = QStringLiteral("R: Ambient Occlusion · G: Roughness · B: Metallic");
    QCOMPARE(PreviewMaterialResolver::textureFileSignature(indexed, QStringLiteral("packed:ARM:1")),
             QStringLiteral("/lib/%2_arm.png:42:-7::ARM:R: Ambient Occlusion · G: Roughness · B: Metallic:packed:ARM:1"));
}

// Calls the signature function directly, without resolving, to reach values that the other tests
// do not produce.
void PreviewMaterialResolverTest::materialSignatureText()
{
    PreviewMaterial material;
    material.name = QStringLiteral("M");
    material.bindingState = State::Trusted;
    // A value outside the known sources must still give a defined text, and it falls back to
    // "unresolved".
    material.bindingSource = PreviewMaterialBindingSource(9);
    material.roughnessFactor = 0.2f;
    material.roughnessFactorExplicit = true;
    material.metallicFactor = 1.0f;
    const QString slot = QStringLiteral("path::0:0:0:-1");
    // Factors are written with up to nine significant digits, enough to tell any two floats apart:
    // 0.2f becomes 0.200000003, while 1 stays short. The word after the colon depends on whether
    // the factor was given explicitly. Extra dependencies come last, in the order passed.
    const QStringList texts{QStringLiteral("M"), QStringLiteral("trusted"), QStringLiteral("unresolved"),
                            QStringLiteral("roughness_factor=0.200000003:trusted"),
                            QStringLiteral("metallic_factor=1:untrusted"),
                            QStringLiteral("base_color=") + slot, QStringLiteral("normal=") + slot,
                            QStringLiteral("roughness=") + slot, QStringLiteral("metallic=") + slot,
                            QStringLiteral("ambient_occlusion=") + slot, QStringLiteral("dep")};
    QCOMPARE(PreviewMaterialResolver::materialBindingSignature(material, {QStringLiteral("dep")}),
             sha256(texts.join(kSeparator)));
}

// Without materials the scene text is just the source path, with no separator after it, so the
// result is the plain hash of that path. The umlaut makes the UTF-8 encoding count.
void PreviewMaterialResolverTest::emptySceneSignature()
{
    PreviewScene scene;
    const QString source = QStringLiteral("/lib/Stühle/a.obj");
    PreviewMaterialResolver::resolveInPlace(source, scene, {}, Settings{});
    QCOMPARE(scene.materialBinding, sha256(source));
    QCOMPARE(scene.materialBinding.size(), 64);
}

// The state for the thumbnail cache is read from a scene that has already been resolved, because
// it takes over the scene signature and the material signatures stored there.
void PreviewMaterialResolverTest::materialStateDependencies()
{
    const IndexedFile arm = texture(QStringLiteral("state/x_arm.png"), QString(), QStringLiteral("ARM"));
    PreviewScene scene = sceneWith({QStringLiteral("X")}, {0});
    // As the importer gives an embedded texture: its "*N" reference and its bytes.
    scene.materials.first().normalTexture.path = QStringLiteral("*0");
    scene.materials.first().normalTexture.data = QByteArray("raw");
    PreviewMaterialResolver::resolveInPlace(m_dir.filePath(QStringLiteral("state/x.obj")), scene,
                                            {arm}, armSettings());
    const PreviewThumbnailCache::MaterialState state = PreviewMaterialResolver::materialState(scene);
    QCOMPARE(state.binding, scene.materialBinding);
    // Explicit material (embedded normal) in a one-material scene: the ARM map
    // fills roughness, metallic and occlusion; the embedded slot adds no entry.
    const PreviewThumbnailCache::Dependency expected{arm.path, -1, -1,
                                                      scene.materials.first().bindingSignature};
    // The list has one entry per slot filled from a file and is not reduced to distinct files, so
    // the same ARM path appears three times. Each entry carries the signature of the material that
    // uses it.
    QCOMPARE(state.dependencies,
             (QList<PreviewThumbnailCache::Dependency>{expected, expected, expected}));
}

// Changes one input at a time and expects another scene signature, so that a result stored under
// the old one is no longer matched. Later steps compare with afterTouch and not with base, because
// the colour file on disk has a new time from then on.
void PreviewMaterialResolverTest::signaturesFollowTheFiles()
{
    IndexedFile colour = texture(QStringLiteral("follow/x_color.png"), QStringLiteral("Base Color"));
    const IndexedFile arm = texture(QStringLiteral("follow/x_arm.png"), QString(), QStringLiteral("ARM"));
    const QString source = m_dir.filePath(QStringLiteral("follow/x.obj"));
    const PreviewScene scene = sceneWith({QStringLiteral("X")}, {0});
    // Source and scene are fixed here, so differences between calls can only come from the file
    // records, the settings or the files on disk.
    const auto resolve = [&](const QList<IndexedFile> &files, const Settings &settings) {
        return PreviewMaterialResolver::resolve(source, scene, files, settings);
    };
    const PreviewScene base = resolve({colour, arm}, armSettings());

    // Deterministic.
    QCOMPARE(resolve({arm, colour}, armSettings()).materialBinding, base.materialBinding);

    // The texture on disk is touched before the library notices.
    QFile touched(colour.path);
    QVERIFY(touched.open(QIODevice::ReadWrite));
    // A time 100 seconds in the past differs from that of the freshly written file even where file
    // times are coarse. The record still says 1234, so the change can only enter through the slot
    // signature, which reads the disk.
    QVERIFY(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-100),
                                QFileDevice::FileModificationTime));
    touched.close();
    const PreviewScene afterTouch = resolve({colour, arm}, armSettings());
    QVERIFY(afterTouch.materials.first().bindingSignature != base.materials.first().bindingSignature);
    QVERIFY(afterTouch.materialBinding != base.materialBinding);

    // The library records another time for the same disk file.
    IndexedFile recorded = colour;
    // The opposite case: the disk file is unchanged and only the record moves from 1234 to 1235.
    // The slot signature stays equal and the file signature differs.
    recorded.modified += 1;
    QVERIFY(resolve({recorded, arm}, armSettings()).materialBinding != afterTouch.materialBinding);

    // Another packed rule binds other channels.
    Settings swapped = armSettings();
    // The key exists already, so operator[] returns the stored rule both times and inserts
    // nothing. After the swap roughness is read from blue, which is channel 2, and metallic from
    // green.
    std::swap(swapped.packedMaps[QStringLiteral("ARM")].green, swapped.packedMaps[QStringLiteral("ARM")].blue);
    const PreviewScene afterSwap = resolve({colour, arm}, swapped);
    QCOMPARE(afterSwap.materials.first().roughnessTexture.channel, 2);
    QVERIFY(afterSwap.materialBinding != afterTouch.materialBinding);

    // Same materials in another folder differ by the source path.
    const PreviewScene elsewhere = PreviewMaterialResolver::resolve(
        m_dir.filePath(QStringLiteral("other/x.obj")), scene, {colour, arm}, armSettings());
    // The source path enters only the scene signature. The material signature therefore stays the
    // same for equal textures and settings, wherever the mesh lies.
    QCOMPARE(elsewhere.materials.first().bindingSignature, afterTouch.materials.first().bindingSignature);
    QVERIFY(elsewhere.materialBinding != afterTouch.materialBinding);
}

// Supplies a main function with a core application only, so the tests run without a display. The
// .moc include below has to follow the class, since it refers to the full definition of a class
// declared in this source file.
QTEST_GUILESS_MAIN(PreviewMaterialResolverTest)
#include "tst_previewmaterialresolver.moc"
