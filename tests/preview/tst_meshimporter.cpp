/*
 * Checks how model files become preview scenes, using Qt Test slots in three groups. The first
 * runs MeshImporter::load on data files and temporary files, the second builds Assimp scenes in
 * memory with SceneBuilder and hands them to MeshImporter::fromAssimpScene, and the third calls
 * normalizePreviewSceneBounds directly. Slots whose names end in _data fill the table for the slot
 * of the same name, which then runs once per row. A shared idea runs through the groups: a
 * successful scene is fitted into the unit sphere at the origin, and a refused one carries an
 * error text and radius 0.
 */
#include "preview/MeshImporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Joins a name to the test data folder. The macro must expand to a string literal, because the
// compiler glues it to the slash after it.
QString dataPath(const QString &relative)
{
    return QStringLiteral(KOLVEX_TEST_DATA "/") + relative;
}

// Every mapped corner of every placed mesh must lie in the unit sphere at the origin.
float farthestCorner(const PreviewScene &scene)
{
    // Starting at zero means that a scene without placed, valid meshes also returns 0. An upper
    // limit on the result therefore passes for an empty scene, which is why some tests ask for
    // more than 0.99 as well.
    float farthest = 0.0f;
    for (const PreviewMeshInstance &instance : scene.instances) {
        // The index is used unchecked, so callers must pass scenes whose instances all point at
        // existing meshes.
        const PreviewBounds &b = scene.meshes.at(instance.meshIndex).bounds;
        if (!b.valid)
            continue;
        // The three low bits of the counter choose between minimum and maximum on x, y and z.
        // Corner 5, binary 101, takes max x, min y and max z.
        for (int corner = 0; corner < 8; ++corner) {
            const QVector3D p((corner & 1) ? b.max.x() : b.min.x(), (corner & 2) ? b.max.y() : b.min.y(),
                              (corner & 4) ? b.max.z() : b.min.z());
            // Corners are measured after the instance transform, which already contains the fit,
            // so the length is directly comparable with 1.
            farthest = qMax(farthest, instance.transform.map(p).length());
        }
    }
    return farthest;
}

// Creates the parent folders first, since QFile::copy does not make them. It returns false when
// the target already exists, so each target name needs a fresh folder.
bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to);
}

// Writes a small OBJ model and then stretches the file to the wanted length. The added bytes read
// as zeros and, where the file system supports holes, take up almost no disk space. The size must
// exceed the few bytes of the model, or resizing would cut it off.
bool makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A valid triangle in front, so that the file below the limit really imports.
    file.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    return file.resize(size);
}

// Hand-built Assimp scenes, for data that Assimp's own readers would never hand over.
struct SceneBuilder
{
    // Owns everything the helpers attach. The aiScene destructor deletes the meshes, materials,
    // textures and node tree along with their arrays, so the helpers allocate with plain new and
    // new[] and the pointers they return must not be deleted by a test.
    std::unique_ptr<aiScene> scene = std::make_unique<aiScene>();

    // Appends a mesh with positions and nothing else: normals, tangents, texture coordinates and
    // faces stay unset until a test adds them. The mesh index used by nodes is the order of the
    // calls, starting at 0.
    aiMesh *addMesh(const QList<QVector3D> &positions)
    {
        auto *mesh = new aiMesh;
        mesh->mNumVertices = unsigned(positions.size());
        mesh->mVertices = new aiVector3D[positions.size()];
        for (qsizetype i = 0; i < positions.size(); ++i)
            mesh->mVertices[i] = aiVector3D(positions[i].x(), positions[i].y(), positions[i].z());
        // Assimp keeps a bare pointer array with a separate count, so growing it means copying the
        // pointers into an array one longer.
        aiMesh **meshes = new aiMesh *[scene->mNumMeshes + 1];
        for (unsigned i = 0; i < scene->mNumMeshes; ++i)
            meshes[i] = scene->mMeshes[i];
        meshes[scene->mNumMeshes] = mesh;
        // Frees the old pointer array but not the meshes, which the new array now refers to. On
        // the first call the pointer is null and this does nothing.
        delete[] scene->mMeshes;
        scene->mMeshes = meshes;
        ++scene->mNumMeshes;
        return mesh;
    }

    // Copies the index lists as given, without checking them against the vertex count or asking
    // for three corners, so tests can pass points, lines and indices out of range. Call it once
    // per mesh, as an earlier face array is not released.
    static void setFaces(aiMesh *mesh, const QList<QList<unsigned>> &faces)
    {
        mesh->mNumFaces = unsigned(faces.size());
        mesh->mFaces = new aiFace[faces.size()];
        for (qsizetype f = 0; f < faces.size(); ++f) {
            mesh->mFaces[f].mNumIndices = unsigned(faces[f].size());
            mesh->mFaces[f].mIndices = new unsigned[faces[f].size()];
            for (qsizetype i = 0; i < faces[f].size(); ++i)
                mesh->mFaces[f].mIndices[i] = faces[f][i];
        }
    }

    // Takes the pointer by reference so that one helper can fill normals, tangents, bitangents or
    // a texture coordinate channel. These arrays have no length of their own in aiMesh, so the
    // list must hold one value per vertex of the mesh.
    static void setVectors(aiVector3D *&target, const QList<QVector3D> &values)
    {
        target = new aiVector3D[values.size()];
        for (qsizetype i = 0; i < values.size(); ++i)
            target[i] = aiVector3D(values[i].x(), values[i].y(), values[i].z());
    }

    // Appends an empty material by the same array growth as addMesh. The order of the calls gives
    // the index that mMaterialIndex refers to.
    aiMaterial *addMaterial()
    {
        auto *material = new aiMaterial;
        aiMaterial **materials = new aiMaterial *[scene->mNumMaterials + 1];
        for (unsigned i = 0; i < scene->mNumMaterials; ++i)
            materials[i] = scene->mMaterials[i];
        materials[scene->mNumMaterials] = material;
        delete[] scene->mMaterials;
        scene->mMaterials = materials;
        ++scene->mNumMaterials;
        return material;
    }

    // Sets the texture path in slot 0 of the given type. AddProperty copies the value, so the
    // local string may go out of scope. A negative uvIndex leaves the coordinate channel property
    // out altogether, which the importer is expected to report as channel 0.
    static void addTexture(aiMaterial *material, aiTextureType type, const char *path, int uvIndex = -1)
    {
        aiString text(path);
        material->AddProperty(&text, AI_MATKEY_TEXTURE(type, 0));
        if (uvIndex >= 0)
            material->AddProperty(&uvIndex, 1, AI_MATKEY_UVWSRC(type, 0));
    }

    // Adds an embedded texture under Assimp's convention: a height of 0 marks an encoded image
    // whose width is its length in bytes, while any other height means width times height raw
    // texels of four bytes.
    aiTexture *addEmbedded(const QByteArray &bytes, unsigned width, unsigned height, const char *name = "")
    {
        auto *texture = new aiTexture;
        texture->mWidth = width;
        texture->mHeight = height;
        // Rounds up to whole texels so that the copy fits. 21 bytes give (21 + 3) / 4 = 6 texels,
        // or 24 bytes of room; 24 bytes also give 6.
        const size_t texels = (size_t(bytes.size()) + 3) / 4;
        texture->pcData = new aiTexel[texels];
        std::memcpy(static_cast<void *>(texture->pcData), bytes.constData(), size_t(bytes.size()));
        texture->mFilename = aiString(name);
        aiTexture **textures = new aiTexture *[scene->mNumTextures + 1];
        for (unsigned i = 0; i < scene->mNumTextures; ++i)
            textures[i] = scene->mTextures[i];
        textures[scene->mNumTextures] = texture;
        delete[] scene->mTextures;
        scene->mTextures = textures;
        ++scene->mNumTextures;
        return texture;
    }

    // Creates the root on first use. A test that does not call this leaves mRootNode null, which
    // noRootNode relies on.
    aiNode *root()
    {
        if (!scene->mRootNode)
            scene->mRootNode = new aiNode("root");
        return scene->mRootNode;
    }

    // Adds a node below parent, which then owns it. The transform is relative to the parent and
    // defaults to identity.
    static aiNode *addChild(aiNode *parent, const QList<unsigned> &meshes,
                            const aiMatrix4x4 &transform = aiMatrix4x4())
    {
        auto *child = new aiNode;
        child->mTransformation = transform;
        child->mParent = parent;
        setNodeMeshes(child, meshes);
        parent->addChildren(1, &child);
        return child;
    }

    // Replaces the node's mesh list and frees the previous one. Indices are stored unchecked, so a
    // node can name a mesh that does not exist.
    static void setNodeMeshes(aiNode *node, const QList<unsigned> &meshes)
    {
        delete[] node->mMeshes;
        node->mNumMeshes = unsigned(meshes.size());
        node->mMeshes = meshes.isEmpty() ? nullptr : new unsigned[meshes.size()];
        for (qsizetype i = 0; i < meshes.size(); ++i)
            node->mMeshes[i] = meshes[i];
    }

    // Converts without opening a model file, so the path need not exist. It still matters: its
    // extension decides how factors and occlusion are read, and its folder is the base for
    // relative texture paths.
    PreviewScene convert(const QString &path = QStringLiteral("/lib/chair/chair.fbx"))
    {
        return MeshImporter::fromAssimpScene(*scene, path);
    }
};

// Lies in the plane z = 0 and winds counter-clockwise when seen from +z, which agrees with the (0,
// 0, 1) normals that some tests give it.
QList<QVector3D> unitTriangle()
{
    return {QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0)};
}

} // namespace

class tst_MeshImporter : public QObject
{
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void fileSizeLimit();
    void extensionIsCaseInsensitive();
    void objMultiMaterial();
    void objWithoutUvsOrNormals();
    void objNonFiniteColourIsIgnored();
    void pointsOnlyMeshLoads();
    void gltfFactorsTexturesAndInstances();
    void glbEmbeddedTexture();
    void exportedFormats_data();
    void exportedFormats();
    void accentedFolderName();
    void concurrentLoads();

    void faceFans();
    void missingNormalsDropTangents();
    void oneBadVertexDropsItsMeshTangents();
    void importedTangentHandedness();
    void baseColourSources();
    void factorsOnlyFromGltf_data();
    void factorsOnlyFromGltf();
    void packedUnknownTexture();
    void occlusionTextureType_data();
    void occlusionTextureType();
    void texturePathsAndEmbeddedData();
    void instancesFollowTheHierarchy();
    void nonFinitePositionsStayOutOfTheBounds();
    void noRootNode();
    void materialsDefaultsAndIndices();

    void normalisationIsStable();
    void normalisationOfDegenerateScenes();

private:
    // Holds the folder made by refusals_data. It is a member because the rows are loaded after
    // that function has returned, when a local QTemporaryDir would already have removed the
    // folder.
    QTemporaryDir m_dir;
};

void tst_MeshImporter::refusals_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    // When true, the error column holds only the start of the message, since the rest is the
    // reader's own wording.
    QTest::addColumn<bool>("prefixOnly");

    // The path does not exist, yet the expected message is about the extension. The extension must
    // therefore be checked before the file is looked for.
    QTest::newRow("unsupported extension, no file")
        << QStringLiteral("/nowhere/model.stl")
        << QStringLiteral("No native preview importer is available for .stl files.") << false;
    QTest::newRow("no extension") << dataPath("bare")
                                  << QStringLiteral("No native preview importer is available for files "
                                                    "without an extension.")
                                  << false;
    QTest::newRow("missing file") << dataPath("missing.obj") << QStringLiteral("Unable to open mesh file.")
                                  << false;
    QVERIFY(m_dir.isValid());
    // A folder named like a model passes the extension check, so this row reaches the opening step
    // and must fail there.
    const QString folder = m_dir.filePath(QStringLiteral("folder.obj"));
    QVERIFY(QDir().mkpath(folder));
    QTest::newRow("folder") << folder << QStringLiteral("Unable to open mesh file.") << false;
    QTest::newRow("empty") << dataPath("empty.obj") << QStringLiteral("Unable to import mesh file: ") << true;
    QTest::newRow("truncated glb") << dataPath("truncated.glb")
                                   << QStringLiteral("Unable to import mesh file: ") << true;
    QTest::newRow("garbage fbx") << dataPath("garbage.fbx") << QStringLiteral("Unable to import mesh file: ")
                                 << true;
    QTest::newRow("garbage glb") << dataPath("garbage.glb") << QStringLiteral("Unable to import mesh file: ")
                                 << true;
    QTest::newRow("embedded image past its buffer") << dataPath("overlong_image.glb")
                                                    << QStringLiteral("Unable to import mesh file: ") << true;
    QTest::newRow("index out of range") << dataPath("out_of_range.gltf")
                                        << QStringLiteral("Unable to import mesh file: ") << true;
    // This Assimp has no USD reader: the file is refused, never crashes.
    QTest::newRow("usda") << dataPath("model.usda") << QStringLiteral("Unable to import mesh file: ") << true;
    // Unlike the rows above, this one is read successfully and fails afterwards: a lone point has
    // no extent that could be scaled to radius 1.
    QTest::newRow("single point") << dataPath("single_point.obj")
                                  << QStringLiteral("Scene has no usable bounds.") << false;
}

void tst_MeshImporter::refusals()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    QFETCH(bool, prefixOnly);

    const PreviewScene scene = MeshImporter::load(file);
    if (prefixOnly) {
        QVERIFY2(scene.error.startsWith(error), qPrintable(scene.error));
        // Requires some text after the prefix, so that a message without a reason does not pass.
        QVERIFY(scene.error.size() > error.size());
    } else {
        QCOMPARE(scene.error, error);
    }
    QCOMPARE(scene.radius, 0.0f);
    QVERIFY(!scene.isDrawable());
    // The error text tells the two kinds of refusal apart. Failing before or during reading must
    // leave an empty scene, while failing to fit keeps the content. The centre is not compared in
    // the second case because it may already have been computed.
    if (error != QLatin1String("Scene has no usable bounds.")) {
        QCOMPARE(scene.center, QVector3D());
        QVERIFY(scene.meshes.isEmpty());
        QVERIFY(scene.materials.isEmpty());
        QVERIFY(scene.instances.isEmpty());
    } else {
        // The file was read: what it holds stays available.
        QCOMPARE(scene.meshes.size(), 1);
        QCOMPARE(scene.instances.size(), 1);
    }
}

void tst_MeshImporter::fileSizeLimit()
{
    // A separate folder for this test, so that the two large files disappear as soon as it ends.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString atLimit = dir.filePath(QStringLiteral("at_limit.obj"));
    const QString below = dir.filePath(QStringLiteral("below.obj"));
    // The limit itself is excluded: a file of exactly maxFileBytes is refused and one byte less is
    // accepted. Both files start with the same model, so size is the only difference between them.
    QVERIFY(makeSparseFile(atLimit, MeshImporter::maxFileBytes));
    QVERIFY(makeSparseFile(below, MeshImporter::maxFileBytes - 1));

    QCOMPARE(MeshImporter::load(atLimit).error,
             QStringLiteral("3D preview is limited to files smaller than 100 MB."));
    const PreviewScene scene = MeshImporter::load(below);
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    QVERIFY(scene.isDrawable());
}

void tst_MeshImporter::extensionIsCaseInsensitive()
{
    QTemporaryDir dir;
    const QString upper = dir.filePath(QStringLiteral("MODEL.OBJ"));
    // The copy is needed to get an upper-case name for content that is known to load. Both the
    // importer's own check and the choice of Assimp reader have to cope with it.
    QVERIFY(copyFile(dataPath("bare.obj"), upper));
    const PreviewScene scene = MeshImporter::load(upper);
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    QVERIFY(scene.isDrawable());
}

void tst_MeshImporter::objMultiMaterial()
{
    const PreviewScene scene = MeshImporter::load(dataPath("chair/chair.obj"));
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    QVERIFY(scene.isDrawable());
    QCOMPARE(scene.center, QVector3D());
    QCOMPARE(scene.radius, 1.0f);
    // Loading describes the materials found in the file but binds nothing, so the binding states
    // below must also be untouched.
    QVERIFY(scene.materialBinding.isEmpty());

    // The OBJ reader puts its own default material first.
    QCOMPARE(scene.materials.size(), 3);
    // Because of that extra entry the file's own materials start at index 1, and the meshes below
    // refer to 1 and 2.
    const PreviewMaterial &wood = scene.materials.at(1);
    const PreviewMaterial &metal = scene.materials.at(2);
    QCOMPARE(wood.name, QStringLiteral("Wood"));
    QCOMPARE(metal.name, QStringLiteral("Metal"));
    QCOMPARE(wood.baseColorFactor, QVector4D(0.8f, 0.5f, 0.2f, 1.0f));
    QCOMPARE(metal.baseColorFactor, QVector4D(0.25f, 0.25f, 0.3f, 1.0f));
    for (const PreviewMaterial &material : scene.materials) {
        QCOMPARE(material.bindingState, PreviewMaterialBindingState::Unresolved);
        QCOMPARE(material.bindingSource, PreviewMaterialBindingSource::None);
        QVERIFY(material.bindingSignature.isEmpty());
        // These are the importer's defaults, 0.5 for roughness and 0 for metalness. The explicit
        // flags stay false so that a default can be told from the same number given by a file.
        QCOMPARE(material.roughnessFactor, 0.5f);
        QVERIFY(!material.roughnessFactorExplicit);
        QCOMPARE(material.metallicFactor, 0.0f);
        QVERIFY(!material.metallicFactorExplicit);
    }

    const QString folder = QFileInfo(dataPath("chair/chair.obj")).absolutePath();
    // Relative texture names are resolved against the folder of the model. Images outside the file
    // are named but not loaded, so data stays empty.
    QCOMPARE(wood.baseColorTexture.path, folder + QStringLiteral("/textures/wood_albedo.png"));
    // A channel of -1 means that no single colour channel is picked out; packed images use 1 and
    // 2, as the glTF test shows.
    QCOMPARE(wood.baseColorTexture.channel, -1);
    QVERIFY(wood.baseColorTexture.data.isEmpty());
    QCOMPARE(wood.normalTexture.path, folder + QStringLiteral("/textures/wood_normal.png"));
    QVERIFY(wood.roughnessTexture.isEmpty());
    QVERIFY(metal.baseColorTexture.isEmpty());

    QCOMPARE(scene.meshes.size(), 2);
    QCOMPARE(scene.meshes.at(0).materialIndex, 1);
    QCOMPARE(scene.meshes.at(1).materialIndex, 2);
    // The quad arrives as two triangles.
    QCOMPARE(scene.meshes.at(0).indices.size(), 6);
    QCOMPARE(scene.meshes.at(1).indices.size(), 3);
    for (const PreviewMeshResource &mesh : scene.meshes) {
        QVERIFY(mesh.hasNormals);
        QVERIFY(mesh.hasUvs);
        QVERIFY(mesh.bounds.valid);
        // Index buffers are used for drawing without further checks here, so each index has to
        // stay below the vertex count of its own mesh.
        for (quint32 index : mesh.indices)
            QVERIFY(index < quint32(mesh.vertices.size()));
    }
    QCOMPARE(scene.instances.size(), 2);
    // The small margin allows for float rounding when the corners go through the transform.
    QVERIFY(farthestCorner(scene) <= 1.0f + 1e-5f);
}

void tst_MeshImporter::objWithoutUvsOrNormals()
{
    const PreviewScene scene = MeshImporter::load(dataPath("bare.obj"));
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    QCOMPARE(scene.meshes.size(), 1);
    const PreviewMeshResource &mesh = scene.meshes.at(0);
    QVERIFY(!mesh.hasNormals);
    QVERIFY(!mesh.hasUvs);
    QCOMPARE(mesh.tangentSource, PreviewTangentSource::None);
    QCOMPARE(mesh.indices.size(), 6);
    for (const PreviewVertex &vertex : mesh.vertices) {
        // Missing attributes are filled with fixed values, an upward normal, zero texture
        // coordinates and a zero tangent, so that vertices are always fully set. The has flags and
        // tangentSource tell such fillers from real data.
        QCOMPARE(vertex.normal, QVector3D(0, 1, 0));
        QCOMPARE(vertex.uv, QVector2D(0, 0));
        QCOMPARE(vertex.tangent, QVector4D());
    }
    QCOMPARE(mesh.bounds.min, QVector3D(0, 0, 0));
    QCOMPARE(mesh.bounds.max, QVector3D(4, 2, 0));
    // The box from (0, 0, 0) to (4, 2, 0) has its centre at (2, 1, 0) and a half diagonal of
    // sqrt(5), about 2.236. Dividing by that puts the corners at distance 1, so equality is tested
    // here and not just an upper limit.
    QVERIFY(qAbs(farthestCorner(scene) - 1.0f) < 1e-5f);
}

void tst_MeshImporter::objNonFiniteColourIsIgnored()
{
    const PreviewScene scene = MeshImporter::load(dataPath("nonfinite/nonfinite.obj"));
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    QCOMPARE(scene.materials.size(), 2);
    QCOMPARE(scene.materials.at(1).name, QStringLiteral("Broken"));
    // A colour with a non-finite component is replaced as a whole by white; the finite components
    // are not kept.
    QCOMPARE(scene.materials.at(1).baseColorFactor, QVector4D(1, 1, 1, 1));
}

void tst_MeshImporter::pointsOnlyMeshLoads()
{
    const PreviewScene scene = MeshImporter::load(dataPath("points.obj"));
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    QCOMPARE(scene.radius, 1.0f);
    QCOMPARE(scene.meshes.size(), 1);
    // Points produce no triangles but still give valid bounds. The mesh is kept and the scene
    // counts as drawable even with an empty index list.
    QVERIFY(scene.meshes.at(0).indices.isEmpty());
    QVERIFY(scene.meshes.at(0).bounds.valid);
    QVERIFY(scene.isDrawable());
}

void tst_MeshImporter::gltfFactorsTexturesAndInstances()
{
    const QString path = dataPath("scene/scene.gltf");
    const PreviewScene scene = MeshImporter::load(path);
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    // A lower limit is enough, since the reader may append a default material of its own after
    // those from the file.
    QVERIFY(scene.materials.size() >= 2);

    const PreviewMaterial &painted = scene.materials.at(0);
    QCOMPARE(painted.name, QStringLiteral("Painted"));
    QCOMPARE(painted.baseColorFactor, QVector4D(0.5f, 0.25f, 1.0f, 1.0f));
    QCOMPARE(painted.roughnessFactor, 0.25f);
    QVERIFY(painted.roughnessFactorExplicit);
    // A metallic factor of 1 is glTF's default and says nothing.
    QCOMPARE(painted.metallicFactor, 0.0f);
    QVERIFY(!painted.metallicFactorExplicit);

    const QString textures = QFileInfo(path).absolutePath() + QStringLiteral("/textures/");
    QCOMPARE(painted.baseColorTexture.path, textures + QStringLiteral("albedo.png"));
    QCOMPARE(painted.normalTexture.path, textures + QStringLiteral("normal.png"));
    // The packed metallic-roughness image: roughness in green, metalness in blue.
    QCOMPARE(painted.roughnessTexture.path, textures + QStringLiteral("orm.png"));
    QCOMPARE(painted.roughnessTexture.channel, 1);
    QCOMPARE(painted.metallicTexture.path, textures + QStringLiteral("orm.png"));
    QCOMPARE(painted.metallicTexture.channel, 2);
    // Occlusion comes from the same image, but unlike the two slots above it is not tied to a
    // channel.
    QCOMPARE(painted.occlusionTexture.path, textures + QStringLiteral("orm.png"));
    QCOMPARE(painted.occlusionTexture.channel, -1);

    const PreviewMaterial &plain = scene.materials.at(1);
    QCOMPARE(plain.name, QStringLiteral("Plain"));
    // Roughness here equals the default and is flagged as not explicit, while the metallic factor
    // of 0.5 lies below 1 and so counts as given by the file.
    QCOMPARE(plain.roughnessFactor, 0.5f);
    QVERIFY(!plain.roughnessFactorExplicit);
    QCOMPARE(plain.metallicFactor, 0.5f);
    QVERIFY(plain.metallicFactorExplicit);

    // The panel is placed twice, the top triangle once.
    QCOMPARE(scene.meshes.size(), 2);
    QCOMPARE(scene.instances.size(), 3);
    QCOMPARE(scene.instances.at(0).meshIndex, 0);
    QCOMPARE(scene.instances.at(1).meshIndex, 0);
    QCOMPARE(scene.instances.at(2).meshIndex, 1);
    // Panels span x in [-4, 4] before the root's scale of 2: [-8, 8]; the scene is fitted
    // by the box centre, so the two placements are mirror images.
    const QVector3D left = scene.instances.at(0).transform.map(QVector3D(0, 0, 0));
    const QVector3D right = scene.instances.at(1).transform.map(QVector3D(0, 0, 0));
    QVERIFY(left.x() < 0 && right.x() > 0);
    QVERIFY(qAbs(left.x() + right.x()) < 1e-5f);
    QVERIFY(farthestCorner(scene) <= 1.0f + 1e-5f);
    // The lower limit catches a fit that makes the scene too small, which the upper limit alone
    // would let through.
    QVERIFY(farthestCorner(scene) > 0.99f);

    const PreviewMeshResource &panel = scene.meshes.at(0);
    QVERIFY(panel.hasNormals && panel.hasUvs);
    QCOMPARE(panel.tangentSource, PreviewTangentSource::Imported);
    // Assimp turns glTF's downward v upwards and the importer turns it back, so the
    // renderers see the file's own texture coordinates (image row 0 at v = 0).
    QCOMPARE(panel.vertices.at(0).uv, QVector2D(0, 1));
    QCOMPARE(panel.vertices.at(2).uv, QVector2D(1, 0));
    // The fourth tangent component holds the handedness, so it can only be 1 or -1.
    for (const PreviewVertex &vertex : panel.vertices)
        QVERIFY(qAbs(vertex.tangent.w()) == 1.0f);
}

void tst_MeshImporter::glbEmbeddedTexture()
{
    const PreviewScene scene = MeshImporter::load(dataPath("embedded.glb"));
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    const PreviewTextureRef &ref = scene.materials.at(0).baseColorTexture;
    // The reference stays "*0": it must never turn into a file name.
    QCOMPARE(ref.path, QStringLiteral("*0"));
    // Compressed means the image is still in its file encoding. Its pixel size is unknown until
    // someone decodes it, hence (-1, -1).
    QVERIFY(ref.compressed);
    QCOMPARE(ref.embeddedSize, QSize(-1, -1));
    // Comparing with the image on disk shows that the embedded bytes are passed on unchanged.
    QFile png(dataPath("scene/textures/albedo.png"));
    QVERIFY(png.open(QIODevice::ReadOnly));
    QCOMPARE(ref.data, png.readAll());
}

void tst_MeshImporter::exportedFormats_data()
{
    // The exporter column is Assimp's format identifier, used for writing. The file column sets
    // the extension, by which the importer later recognises the format.
    QTest::addColumn<QString>("exporter");
    QTest::addColumn<QString>("file");
    // Assimp 5.2 cannot read back its own binary FBX output, so the ASCII form stands in.
    QTest::newRow("ascii fbx") << "fbxa" << "chair.fbx";
    QTest::newRow("glb") << "glb2" << "chair.glb";
    QTest::newRow("gltf") << "gltf2" << "chair.gltf";
}

void tst_MeshImporter::exportedFormats()
{
    QFETCH(QString, exporter);
    QFETCH(QString, file);
    QTemporaryDir dir;
    const QString target = dir.filePath(file);
    {
        // The importer owns the scene it returns, so it has to live until the export is finished.
        // The surrounding block ends both objects before the written file is loaded.
        Assimp::Importer importer;
        // Flags of 0 request no post-processing, so the exporter receives the scene as the OBJ
        // reader built it.
        const aiScene *source = importer.ReadFile(QFile::encodeName(dataPath("chair/chair.obj")).constData(), 0);
        QVERIFY(source);
        Assimp::Exporter writer;
        QCOMPARE(writer.Export(source, exporter.toLatin1().constData(), QFile::encodeName(target).constData()),
                 AI_SUCCESS);
    }
    const PreviewScene scene = MeshImporter::load(target);
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    QVERIFY(scene.isDrawable());
    // Triangles are counted through the instances because a format may split or order meshes
    // differently. The total must remain 3: two from the quad and one from the single triangle.
    qsizetype triangles = 0;
    for (const PreviewMeshInstance &instance : scene.instances)
        triangles += scene.meshes.at(instance.meshIndex).indices.size() / 3;
    QCOMPARE(triangles, 3);
    QStringList names;
    for (const PreviewMaterial &material : scene.materials)
        names << material.name;
    // Names are looked up anywhere in the list, since the position of a material can change on the
    // way through another format.
    QVERIFY2(names.contains(QStringLiteral("Wood")) && names.contains(QStringLiteral("Metal")),
             qPrintable(names.join(QLatin1Char(','))));
    QVERIFY(farthestCorner(scene) <= 1.0f + 1e-5f);
}

void tst_MeshImporter::accentedFolderName()
{
    QTemporaryDir dir;
    // Precomposed "ü" and "é", as Linux file systems store what they are given.
    const QString folder = dir.filePath(QStringLiteral("St\u00fchle/Caf\u00e9"));
    QVERIFY(copyFile(dataPath("chair/chair.obj"), folder + QStringLiteral("/chair.obj")));
    // The material file has to sit beside the model, as the OBJ refers to it. The textures are
    // deliberately left out: their paths are expected even though no such image exists here.
    QVERIFY(copyFile(dataPath("chair/chair.mtl"), folder + QStringLiteral("/chair.mtl")));
    const PreviewScene scene = MeshImporter::load(folder + QStringLiteral("/chair.obj"));
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    // Three materials prove that the second file was opened through the accented path too, not
    // just the model.
    QCOMPARE(scene.materials.size(), 3);
    QCOMPARE(scene.materials.at(1).baseColorTexture.path,
             QFileInfo(folder).absoluteFilePath() + QStringLiteral("/textures/wood_albedo.png"));
}

void tst_MeshImporter::concurrentLoads()
{
    // Eight loads of one file run on the thread pool, so load may not depend on state shared
    // between calls. The results come back in input order and are compared with the first.
    const QList<QString> paths(8, dataPath("scene/scene.gltf"));
    const QList<PreviewScene> scenes = QtConcurrent::blockingMapped(paths, &MeshImporter::load);
    for (const PreviewScene &scene : scenes) {
        QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
        QCOMPARE(scene.instances.size(), 3);
        for (qsizetype i = 0; i < scene.instances.size(); ++i)
            QCOMPARE(scene.instances.at(i).transform, scenes.first().instances.at(i).transform);
    }
}

void tst_MeshImporter::faceFans()
{
    SceneBuilder builder;
    aiMesh *mesh = builder.addMesh({QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(1, 1, 0),
                                    QVector3D(0, 1, 0), QVector3D(-1, 1, 0)});
    // An n-cornered face becomes n - 2 triangles around its first corner, and faces with one or
    // two corners give none. Index 9 is beyond the five vertices: {0, 1, 9} vanishes entirely,
    // while {1, 9, 2, 3} loses just the triangle that uses it. The order of faces is preserved.
    SceneBuilder::setFaces(mesh, {{0, 1, 2, 3}, {0, 1}, {4}, {0, 1, 9}, {0, 1, 2, 3, 4}, {1, 9, 2, 3}});
    SceneBuilder::setNodeMeshes(builder.root(), {0});
    const PreviewScene scene = builder.convert();
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    const QList<quint32> expected{
        0, 1, 2, 0, 2, 3,           // quad
        0, 1, 2, 0, 2, 3, 0, 3, 4,  // pentagon fan
        1, 2, 3,                    // (1, 9, 2) dropped, (1, 2, 3) kept
    };
    QCOMPARE(scene.meshes.at(0).indices, expected);
}

void tst_MeshImporter::missingNormalsDropTangents()
{
    SceneBuilder builder;
    aiMesh *mesh = builder.addMesh(unitTriangle());
    SceneBuilder::setFaces(mesh, {{0, 1, 2}});
    // Tangents and bitangents are complete, so the missing normals are the only reason for
    // dropping them. Without a normal the handedness cannot be worked out.
    SceneBuilder::setVectors(mesh->mTangents, {QVector3D(1, 0, 0), QVector3D(1, 0, 0), QVector3D(1, 0, 0)});
    SceneBuilder::setVectors(mesh->mBitangents, {QVector3D(0, 1, 0), QVector3D(0, 1, 0), QVector3D(0, 1, 0)});
    SceneBuilder::setNodeMeshes(builder.root(), {0});
    const PreviewScene scene = builder.convert();
    const PreviewMeshResource &result = scene.meshes.at(0);
    QVERIFY(!result.hasNormals);
    QCOMPARE(result.tangentSource, PreviewTangentSource::None);
    for (const PreviewVertex &vertex : result.vertices) {
        QCOMPARE(vertex.normal, QVector3D(0, 1, 0));
        QCOMPARE(vertex.tangent, QVector4D());
    }
}

void tst_MeshImporter::oneBadVertexDropsItsMeshTangents()
{
    SceneBuilder builder;
    // Two meshes differ in a single bitangent, which shows that tangents are accepted or rejected
    // for a whole mesh and that a rejected mesh does not affect its neighbour.
    for (int m = 0; m < 2; ++m) {
        aiMesh *mesh = builder.addMesh(unitTriangle());
        SceneBuilder::setFaces(mesh, {{0, 1, 2}});
        SceneBuilder::setVectors(mesh->mNormals, {QVector3D(0, 0, 1), QVector3D(0, 0, 1), QVector3D(0, 0, 1)});
        SceneBuilder::setVectors(mesh->mTangents, {QVector3D(1, 0, 0), QVector3D(1, 0, 0), QVector3D(1, 0, 0)});
        // The first mesh has one zero-length bitangent.
        SceneBuilder::setVectors(mesh->mBitangents, {QVector3D(0, 1, 0), QVector3D(0, m == 0 ? 0 : 1, 0),
                                                     QVector3D(0, 1, 0)});
    }
    SceneBuilder::setNodeMeshes(builder.root(), {0, 1});
    const PreviewScene scene = builder.convert();
    QCOMPARE(scene.meshes.at(0).tangentSource, PreviewTangentSource::None);
    for (const PreviewVertex &vertex : scene.meshes.at(0).vertices)
        QCOMPARE(vertex.tangent, QVector4D());
    QCOMPARE(scene.meshes.at(1).tangentSource, PreviewTangentSource::Imported);
    // The cross product of normal (0, 0, 1) and tangent (1, 0, 0) is (0, 1, 0), the same direction
    // as the bitangent, hence w = 1.
    for (const PreviewVertex &vertex : scene.meshes.at(1).vertices)
        QCOMPARE(vertex.tangent, QVector4D(1, 0, 0, 1));
}

void tst_MeshImporter::importedTangentHandedness()
{
    SceneBuilder builder;
    aiMesh *mesh = builder.addMesh(unitTriangle());
    SceneBuilder::setFaces(mesh, {{0, 1, 2}});
    // Normals are taken as stored (not unit length); tangents too.
    SceneBuilder::setVectors(mesh->mNormals, {QVector3D(0, 0, 2), QVector3D(0, 0, 2), QVector3D(0, 0, 2)});
    SceneBuilder::setVectors(mesh->mTangents, {QVector3D(3, 0, 0), QVector3D(3, 0, 0), QVector3D(3, 0, 0)});
    // The middle vertex has its bitangent reversed. Normal cross tangent is (0, 0, 2) x (3, 0, 0)
    // = (0, 6, 0), so the dot products are 6 and -6. Only their sign is kept, giving w = 1 and w =
    // -1, whatever the lengths.
    SceneBuilder::setVectors(mesh->mBitangents, {QVector3D(0, 1, 0), QVector3D(0, -1, 0), QVector3D(0, 1, 0)});
    SceneBuilder::setNodeMeshes(builder.root(), {0});
    const PreviewScene scene = builder.convert();
    const PreviewMeshResource &result = scene.meshes.at(0);
    QCOMPARE(result.tangentSource, PreviewTangentSource::Imported);
    QCOMPARE(result.vertices.at(0).normal, QVector3D(0, 0, 2));
    QCOMPARE(result.vertices.at(0).tangent, QVector4D(3, 0, 0, 1));
    QCOMPARE(result.vertices.at(1).tangent, QVector4D(3, 0, 0, -1));
}

void tst_MeshImporter::baseColourSources()
{
    SceneBuilder builder;
    aiMaterial *diffuseOnly = builder.addMaterial();
    SceneBuilder::addTexture(diffuseOnly, aiTextureType_DIFFUSE, "/tex/diffuse.png");
    aiColor4D diffuse(0.1f, 0.2f, 0.3f, 0.4f);
    diffuseOnly->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);

    // With both kinds present, the base colour must win for the texture and for the factor alike.
    // The diffuse values serve when no base colour is set, as in the material above.
    aiMaterial *both = builder.addMaterial();
    SceneBuilder::addTexture(both, aiTextureType_DIFFUSE, "/tex/diffuse.png");
    SceneBuilder::addTexture(both, aiTextureType_BASE_COLOR, "/tex/base.png");
    aiColor4D base(0.5f, 0.6f, 0.7f, 0.8f);
    both->AddProperty(&base, 1, AI_MATKEY_BASE_COLOR);
    both->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);

    // A base colour that is read but not finite keeps the default; it does not fall
    // back to the diffuse colour.
    aiMaterial *broken = builder.addMaterial();
    aiColor4D nan(std::numeric_limits<float>::quiet_NaN(), 0, 0, 1);
    broken->AddProperty(&nan, 1, AI_MATKEY_BASE_COLOR);
    broken->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);

    // The mesh uses material 0, yet all three are expected in the result: materials are converted
    // whether or not a mesh refers to them.
    aiMesh *mesh = builder.addMesh(unitTriangle());
    SceneBuilder::setFaces(mesh, {{0, 1, 2}});
    SceneBuilder::setNodeMeshes(builder.root(), {0});
    const PreviewScene scene = builder.convert();
    QCOMPARE(scene.materials.size(), 3);
    QCOMPARE(scene.materials.at(0).baseColorTexture.path, QStringLiteral("/tex/diffuse.png"));
    QCOMPARE(scene.materials.at(0).baseColorFactor, QVector4D(0.1f, 0.2f, 0.3f, 0.4f));
    QCOMPARE(scene.materials.at(1).baseColorTexture.path, QStringLiteral("/tex/base.png"));
    QCOMPARE(scene.materials.at(1).baseColorFactor, QVector4D(0.5f, 0.6f, 0.7f, 0.8f));
    QCOMPARE(scene.materials.at(2).baseColorFactor, QVector4D(1, 1, 1, 1));
}

void tst_MeshImporter::factorsOnlyFromGltf_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<float>("roughness");
    QTest::addColumn<float>("metallic");
    QTest::addColumn<float>("expectedRoughness");
    QTest::addColumn<bool>("roughnessExplicit");
    QTest::addColumn<float>("expectedMetallic");
    QTest::addColumn<bool>("metallicExplicit");

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Reading the table: a factor counts when the extension is gltf or glb, in any case, and the
    // value is finite and below 1. Otherwise the default of 0.5 or 0 stays and the flag is false.
    // Zero is a real value, so it is accepted and flagged.
    QTest::newRow("gltf below one") << "/a/m.gltf" << 0.25f << 0.75f << 0.25f << true << 0.75f << true;
    QTest::newRow("glb zero") << "/a/m.GLB" << 0.0f << 0.0f << 0.0f << true << 0.0f << true;
    QTest::newRow("gltf one is ignored") << "/a/m.gltf" << 1.0f << 1.0f << 0.5f << false << 0.0f << false;
    QTest::newRow("gltf above one") << "/a/m.gltf" << 1.5f << 2.0f << 0.5f << false << 0.0f << false;
    QTest::newRow("gltf not finite") << "/a/m.gltf" << nan << -inf << 0.5f << false << 0.0f << false;
    // Same values as the first row, so the extension alone makes the difference.
    QTest::newRow("fbx") << "/a/m.fbx" << 0.25f << 0.75f << 0.5f << false << 0.0f << false;
    QTest::newRow("obj") << "/a/m.obj" << 0.25f << 0.75f << 0.5f << false << 0.0f << false;
}

void tst_MeshImporter::factorsOnlyFromGltf()
{
    QFETCH(QString, file);
    QFETCH(float, roughness);
    QFETCH(float, metallic);

    SceneBuilder builder;
    aiMaterial *material = builder.addMaterial();
    // AddProperty takes a pointer to ai_real, which can be configured as double, so the float
    // columns are converted into locals first.
    ai_real r = roughness;
    ai_real m = metallic;
    material->AddProperty(&r, 1, AI_MATKEY_ROUGHNESS_FACTOR);
    material->AddProperty(&m, 1, AI_MATKEY_METALLIC_FACTOR);
    aiMesh *mesh = builder.addMesh(unitTriangle());
    SceneBuilder::setFaces(mesh, {{0, 1, 2}});
    SceneBuilder::setNodeMeshes(builder.root(), {0});
    // Stored by value because the scene it comes from is a temporary that ends with this
    // statement.
    const PreviewMaterial result = builder.convert(file).materials.at(0);
    QTEST(result.roughnessFactor, "expectedRoughness");
    QTEST(result.roughnessFactorExplicit, "roughnessExplicit");
    QTEST(result.metallicFactor, "expectedMetallic");
    QTEST(result.metallicFactorExplicit, "metallicExplicit");
}

void tst_MeshImporter::packedUnknownTexture()
{
    SceneBuilder builder;
    aiMaterial *packedOnly = builder.addMaterial();
    // Assimp files glTF's packed metallic-roughness image under the unknown type, so a single
    // entry has to serve both slots, with roughness in channel 1 and metalness in channel 2.
    SceneBuilder::addTexture(packedOnly, aiTextureType_UNKNOWN, "mr.png");
    aiMaterial *withRoughness = builder.addMaterial();
    SceneBuilder::addTexture(withRoughness, aiTextureType_UNKNOWN, "mr.png");
    SceneBuilder::addTexture(withRoughness, aiTextureType_DIFFUSE_ROUGHNESS, "rough.png");
    aiMesh *mesh = builder.addMesh(unitTriangle());
    SceneBuilder::setFaces(mesh, {{0, 1, 2}});
    SceneBuilder::setNodeMeshes(builder.root(), {0});
    const PreviewScene scene = builder.convert(QStringLiteral("/lib/helmet/helmet.gltf"));

    const PreviewMaterial &first = scene.materials.at(0);
    QCOMPARE(first.roughnessTexture.path, QStringLiteral("/lib/helmet/mr.png"));
    QCOMPARE(first.roughnessTexture.channel, 1);
    QCOMPARE(first.metallicTexture.path, QStringLiteral("/lib/helmet/mr.png"));
    QCOMPARE(first.metallicTexture.channel, 2);

    const PreviewMaterial &second = scene.materials.at(1);
    // The dedicated roughness image takes over its own slot and resets the channel to -1.
    // Metalness has no image of its own and still falls back to the packed one, so the slots are
    // decided separately.
    QCOMPARE(second.roughnessTexture.path, QStringLiteral("/lib/helmet/rough.png"));
    QCOMPARE(second.roughnessTexture.channel, -1);
    QCOMPARE(second.metallicTexture.path, QStringLiteral("/lib/helmet/mr.png"));
    QCOMPARE(second.metallicTexture.channel, 2);
}

void tst_MeshImporter::occlusionTextureType_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");
    // For USD extensions the lightmap type carries the occlusion image; for the other rows the
    // ambient occlusion type is preferred.
    QTest::newRow("usd") << "/lib/a/a.usd" << "/lib/a/lightmap.png";
    QTest::newRow("usdz") << "/lib/a/a.usdz" << "/lib/a/lightmap.png";
    QTest::newRow("obj") << "/lib/a/a.obj" << "/lib/a/ao.png";
    QTest::newRow("fbx") << "/lib/a/a.fbx" << "/lib/a/ao.png";
    QTest::newRow("gltf") << "/lib/a/a.gltf" << "/lib/a/ao.png";
}

void tst_MeshImporter::occlusionTextureType()
{
    QFETCH(QString, file);
    SceneBuilder builder;
    aiMaterial *material = builder.addMaterial();
    // Both types are set on the same material, so the result shows which one is chosen and not
    // merely which one exists. As the scene is built by hand, the USD rows need no reader for that
    // format.
    SceneBuilder::addTexture(material, aiTextureType_LIGHTMAP, "lightmap.png");
    SceneBuilder::addTexture(material, aiTextureType_AMBIENT_OCCLUSION, "ao.png");
    aiMesh *mesh = builder.addMesh(unitTriangle());
    SceneBuilder::setFaces(mesh, {{0, 1, 2}});
    SceneBuilder::setNodeMeshes(builder.root(), {0});
    QTEST(builder.convert(file).materials.at(0).occlusionTexture.path, "expected");
}

void tst_MeshImporter::texturePathsAndEmbeddedData()
{
    SceneBuilder builder;
    // The length is passed explicitly and covers the 21 bytes before the terminating zero. It
    // becomes the texture's width below, with height 0 marking it as encoded.
    const QByteArray encoded("\x89PNG fake image bytes", 21);
    builder.addEmbedded(encoded, unsigned(encoded.size()), 0, "first.png");
    QByteArray texels;
    // Two by three texels of four bytes each, 24 bytes in all with different values, so that a
    // changed order or a lost byte would show.
    for (int i = 0; i < 2 * 3 * 4; ++i)
        texels.append(char(i));
    builder.addEmbedded(texels, 2, 3, "C:\\maps\\raw.tga");

    aiMaterial *material = builder.addMaterial();
    // Each slot tries another kind of reference: a relative path with coordinate channel 1, an
    // embedded index, a bare file name, an index beyond the two embedded textures, and an absolute
    // path ending in an embedded name.
    SceneBuilder::addTexture(material, aiTextureType_BASE_COLOR, "textures/a.png", 1);
    SceneBuilder::addTexture(material, aiTextureType_NORMALS, "*0");
    SceneBuilder::addTexture(material, aiTextureType_DIFFUSE_ROUGHNESS, "raw.tga");
    SceneBuilder::addTexture(material, aiTextureType_METALNESS, "*7");
    SceneBuilder::addTexture(material, aiTextureType_AMBIENT_OCCLUSION, "/abs/other/first.png");
    aiMesh *mesh = builder.addMesh(unitTriangle());
    SceneBuilder::setFaces(mesh, {{0, 1, 2}});
    SceneBuilder::setNodeMeshes(builder.root(), {0});
    const PreviewMaterial m = builder.convert(QStringLiteral("/lib/chair/chair.fbx")).materials.at(0);

    QCOMPARE(m.baseColorTexture.path, QStringLiteral("/lib/chair/textures/a.png"));
    QCOMPARE(m.baseColorTexture.uvIndex, 1);
    QVERIFY(m.baseColorTexture.data.isEmpty());

    QCOMPARE(m.normalTexture.path, QStringLiteral("*0"));
    QCOMPARE(m.normalTexture.uvIndex, 0);
    QVERIFY(m.normalTexture.compressed);
    QCOMPARE(m.normalTexture.embeddedSize, QSize(-1, -1));
    QCOMPARE(m.normalTexture.data, encoded);

    // A bare name finds the embedded texture by file name, after a backslash too; it is
    // made absolute like any relative path, but keeps its bytes.
    QCOMPARE(m.roughnessTexture.path, QStringLiteral("/lib/chair/raw.tga"));
    QVERIFY(!m.roughnessTexture.compressed);
    QCOMPARE(m.roughnessTexture.embeddedSize, QSize(2, 3));
    QCOMPARE(m.roughnessTexture.data, texels);

    // An embedded index out of range keeps its reference and carries nothing.
    QCOMPARE(m.metallicTexture.path, QStringLiteral("*7"));
    QVERIFY(m.metallicTexture.data.isEmpty());

    // An absolute path stays as it is, but its last part matches the first embedded texture, so
    // the bytes come from there. The folders play no part in the match.
    QCOMPARE(m.occlusionTexture.path, QStringLiteral("/abs/other/first.png"));
    QCOMPARE(m.occlusionTexture.data, encoded);
}

void tst_MeshImporter::instancesFollowTheHierarchy()
{
    SceneBuilder builder;
    for (int m = 0; m < 3; ++m) {
        aiMesh *mesh = builder.addMesh(unitTriangle());
        SceneBuilder::setFaces(mesh, {{0, 1, 2}});
    }
    // Mesh 2 is placed nowhere: it must not widen the bounds however far away it is.
    for (unsigned i = 0; i < 3; ++i)
        builder.scene->mMeshes[2]->mVertices[i] += aiVector3D(1000, 0, 0);

    // The static Assimp functions write the matrix into their second argument, so the variables
    // are declared beforehand.
    aiMatrix4x4 parentMove;
    aiMatrix4x4::Translation(aiVector3D(10, 0, 0), parentMove);
    aiMatrix4x4 childScale;
    aiMatrix4x4::Scaling(aiVector3D(2, 2, 2), childScale);
    aiNode *root = builder.root();
    SceneBuilder::setNodeMeshes(root, {0});
    // Index 42 names no mesh and must be skipped without disturbing the two valid entries before
    // it.
    aiNode *parent = SceneBuilder::addChild(root, {1, 0, 42}, parentMove);
    SceneBuilder::addChild(parent, {1}, childScale);
    SceneBuilder::addChild(root, {0});

    PreviewScene scene = builder.convert();
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    QList<int> order;
    for (const PreviewMeshInstance &instance : scene.instances)
        order.append(instance.meshIndex);
    // Nodes are visited depth first, with a node's own meshes before its children: root gives 0,
    // the parent 1 and 0, the grandchild 1, and the root's second child 0. The grandchild is
    // therefore instance 3, which is used below.
    QCOMPARE(order, (QList<int>{0, 1, 0, 1, 0}));

    // Undo the normalisation to see the world matrices: the grandchild is parent · child.
    QMatrix4x4 normalisation = scene.instances.at(0).transform;  // root: identity before
    const QMatrix4x4 grandchild = normalisation.inverted() * scene.instances.at(3).transform;
    // Scaling first and then moving takes x = 1 to 2 and on to 12. With the matrices multiplied
    // the other way round it would be (1 + 10) * 2 = 22.
    QVERIFY(qFuzzyCompare(grandchild.map(QVector3D(1, 0, 0)), QVector3D(12, 0, 0)));
    // The placed meshes fill the unit sphere: the far, unplaced mesh did not count.
    QVERIFY(farthestCorner(scene) <= 1.0f + 1e-5f);
    QVERIFY(farthestCorner(scene) > 0.99f);
}

void tst_MeshImporter::nonFinitePositionsStayOutOfTheBounds()
{
    SceneBuilder builder;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Vertex 1 has a NaN coordinate and is used by the second face. It must be left out of the
    // bounds, because a NaN getting into the box would spoil the centre and the radius for the
    // whole scene.
    aiMesh *mesh = builder.addMesh({QVector3D(0, 0, 0), QVector3D(nan, 0, 0), QVector3D(2, 0, 0),
                                    QVector3D(0, 2, 0)});
    SceneBuilder::setFaces(mesh, {{0, 2, 3}, {0, 1, 2}});
    SceneBuilder::setNodeMeshes(builder.root(), {0});
    const PreviewScene scene = builder.convert();
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    QCOMPARE(scene.meshes.at(0).bounds.min, QVector3D(0, 0, 0));
    QCOMPARE(scene.meshes.at(0).bounds.max, QVector3D(2, 2, 0));
    QCOMPARE(scene.radius, 1.0f);
}

void tst_MeshImporter::noRootNode()
{
    SceneBuilder builder;
    // The mesh itself is complete, but builder.root() is not called, so no node places it. It
    // stays in the mesh list, while the fit has nothing to measure.
    aiMesh *mesh = builder.addMesh(unitTriangle());
    SceneBuilder::setFaces(mesh, {{0, 1, 2}});
    const PreviewScene scene = builder.convert();
    QCOMPARE(scene.error, QStringLiteral("Scene has no usable bounds."));
    QCOMPARE(scene.radius, 0.0f);
    QCOMPARE(scene.meshes.size(), 1);
    QVERIFY(scene.instances.isEmpty());
    QVERIFY(!scene.isDrawable());
}

void tst_MeshImporter::materialsDefaultsAndIndices()
{
    SceneBuilder builder;
    aiMesh *first = builder.addMesh(unitTriangle());
    SceneBuilder::setFaces(first, {{0, 1, 2}});
    aiMesh *second = builder.addMesh(unitTriangle());
    SceneBuilder::setFaces(second, {{0, 1, 2}});
    // No material was added, so the converted scene holds a single default one. The first mesh
    // keeps Assimp's initial index 0 and gets that default, while index 3 is out of range and
    // becomes -1.
    second->mMaterialIndex = 3;
    SceneBuilder::setVectors(second->mTextureCoords[0],
                             {QVector3D(0.25f, 0.25f, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0)});
    // Assimp stores texture coordinates as three-component vectors; this says that two of them are
    // in use.
    second->mNumUVComponents[0] = 2;
    SceneBuilder::setNodeMeshes(builder.root(), {0, 1});
    const PreviewScene scene = builder.convert();

    QCOMPARE(scene.materials.size(), 1);
    const PreviewMaterial &material = scene.materials.at(0);
    QVERIFY(material.name.isEmpty());
    QCOMPARE(material.baseColorFactor, QVector4D(1, 1, 1, 1));
    QCOMPARE(material.occlusionFactor, 1.0f);
    QCOMPARE(material.bindingState, PreviewMaterialBindingState::Unresolved);
    QCOMPARE(scene.meshes.at(0).materialIndex, 0);
    QCOMPARE(scene.meshes.at(1).materialIndex, -1);
    QVERIFY(scene.meshes.at(1).hasUvs);
    // The importer flips v, so 0.25 becomes 1 - 0.25 = 0.75, and u is unchanged.
    QCOMPARE(scene.meshes.at(1).vertices.at(0).uv, QVector2D(0.25f, 0.75f));
}

void tst_MeshImporter::normalisationIsStable()
{
    PreviewScene scene = MeshImporter::load(dataPath("scene/scene.gltf"));
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    // load has already fitted the scene, so a second pass should find centre 0 and radius 1 and
    // leave the transforms as they were, apart from rounding. The copy keeps the state before that
    // pass.
    const PreviewScene before = scene;
    normalizePreviewSceneBounds(scene);
    QVERIFY(scene.error.isEmpty());
    QCOMPARE(scene.radius, 1.0f);
    QCOMPARE(scene.center, QVector3D());
    for (qsizetype i = 0; i < scene.instances.size(); ++i) {
        const QMatrix4x4 &a = before.instances.at(i).transform;
        const QMatrix4x4 &b = scene.instances.at(i).transform;
        // Compares all 16 matrix elements with an absolute tolerance, since many are zero and a
        // relative comparison would be too strict there.
        for (int k = 0; k < 16; ++k)
            QVERIFY(qAbs(a.constData()[k] - b.constData()[k]) < 1e-5f);
    }

    // Huge coordinates neither overflow nor lose the fit.
    PreviewScene huge;
    PreviewMeshResource mesh;
    // The corners fit into a float, whose maximum is about 3.4e38, but the width of 6e38 and the
    // half diagonal of about 5.2e38 do not. The fit must avoid forming these as plain floats.
    mesh.bounds = PreviewBounds{QVector3D(-3e38f, -3e38f, -3e38f), QVector3D(3e38f, 3e38f, 3e38f), true};
    huge.meshes.append(mesh);
    huge.instances.append(PreviewMeshInstance{0, QMatrix4x4()});
    normalizePreviewSceneBounds(huge);
    QVERIFY2(huge.error.isEmpty(), qPrintable(huge.error));
    QCOMPARE(huge.radius, 1.0f);
    // The margin is wider than elsewhere because fitting a half diagonal of 5.2e38 takes a scale
    // near 1.9e-39, where floats have fewer significant bits.
    QVERIFY(farthestCorner(huge) <= 1.0f + 1e-4f);
}

void tst_MeshImporter::normalisationOfDegenerateScenes()
{
    PreviewMeshResource tiny;
    // The box is about a millionth high and flat on the other axes. That is more than zero but
    // still too small to be fitted, so it counts as having no usable size.
    tiny.bounds = PreviewBounds{QVector3D(5, 5, 5), QVector3D(5, 5, 5.000001f), true};
    PreviewScene scene;
    scene.meshes.append(tiny);
    QMatrix4x4 move;
    move.translate(1, 0, 0);
    scene.instances.append(PreviewMeshInstance{0, move});
    // Must be passed over without touching the mesh list, which has one entry.
    scene.instances.append(PreviewMeshInstance{7, QMatrix4x4()});  // not a mesh
    normalizePreviewSceneBounds(scene);
    QCOMPARE(scene.error, QStringLiteral("Scene has no usable bounds."));
    QCOMPARE(scene.radius, 0.0f);
    // The box sits at x = 5 and is moved by 1, so the centre is computed in scene space, after the
    // instance transform.
    QVERIFY(qAbs(scene.center.x() - 6.0f) < 1e-5f);  // the centre stays as computed
    // A failed fit must leave the placements alone; a half-applied scale would distort them.
    QCOMPARE(scene.instances.at(0).transform, move);

    PreviewScene invalidBounds;
    // A default mesh resource has no valid bounds, so it adds nothing to the scene box and the
    // centre stays at the origin.
    invalidBounds.meshes.append(PreviewMeshResource());
    invalidBounds.instances.append(PreviewMeshInstance{0, QMatrix4x4()});
    normalizePreviewSceneBounds(invalidBounds);
    QCOMPARE(invalidBounds.error, QStringLiteral("Scene has no usable bounds."));
    QCOMPARE(invalidBounds.center, QVector3D());

    // A transform that throws corners to infinity cannot be fitted.
    PreviewScene projective;
    PreviewMeshResource box;
    box.bounds = PreviewBounds{QVector3D(-1, -1, -1), QVector3D(1, 1, 1), true};
    projective.meshes.append(box);
    QMatrix4x4 overflow;
    overflow.scale(3e38f);
    // Each factor of 3e38 fits into a float, but their product does not and becomes infinity. The
    // box corners at -1 and 1 are then mapped to infinite positions although the box itself is
    // valid.
    projective.instances.append(PreviewMeshInstance{0, overflow * overflow});
    normalizePreviewSceneBounds(projective);
    QCOMPARE(projective.error, QStringLiteral("Scene has no usable bounds."));
    QCOMPARE(projective.radius, 0.0f);
}

// Runs the slots with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_MeshImporter)
#include "tst_meshimporter.moc"
