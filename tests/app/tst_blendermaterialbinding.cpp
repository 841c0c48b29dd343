// What a mesh sent to Blender gets from the texture set beside it: the
// materials and slots the app's own preview binds the set to, one payload
// material per material of the file, named as the file names it. Small OBJ
// files of one, two and several materials, read by the real importer; OBJ
// files the importer reads otherwise than Blender, bound as Blender imports
// them; FBX files with and without a material of the stand-in's name; and
// meshes past the preview's size limit.

#include "app/BlenderMaterialBinding.h"
#include "library/AssetAnalyzer.h"
#include "preview/MeshImporter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Two triangles per material, each in a group of its own.
QByteArray objText(const QStringList &materials, bool withLibrary)
{
    QByteArray text = withLibrary ? "mtllib m.mtl\n" : "";
    text += "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvn 0 0 1\n";
    int group = 0;
    for (const QString &material : materials) {
        text += "g part" + QByteArray::number(++group) + "\n";
        if (!material.isEmpty())
            text += "usemtl " + material.toUtf8() + "\n";
        text += "f 1/1/1 2/2/1 3/3/1\nf 2/2/1 4/4/1 3/3/1\n";
    }
    if (materials.isEmpty())
        text += "f 1/1/1 2/2/1 3/3/1\n";
    return text;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A texture file for each "file channel" of `textures`, in `folder`.
QList<IndexedFile> textureFiles(const QTemporaryDir &folder, const QStringList &textures)
{
    QList<IndexedFile> files;
    for (const QString &texture : textures) {
        IndexedFile file;
        file.name = texture.section(u' ', 0, 0);
        file.path = folder.filePath(file.name);
        file.type = QStringLiteral("Texture");
        file.channel = texture.section(u' ', 1);
        if (file.channel == QLatin1String("Normal"))
            file.normalVariant = QStringLiteral("GL");
        if (!write(file.path, QByteArray(64, 'x')))
            return {};
        files.append(file);
    }
    return files;
}

// An ASCII FBX of one triangle model per entry, named "one", "two", ...,
// with a material of the entry's name, or none for an empty entry.
QByteArray fbxText(const QStringList &materials)
{
    QByteArray objects;
    QByteArray connections;
    for (qsizetype i = 0; i < materials.size(); ++i) {
        const QByteArray id = QByteArray::number(1000 + 10 * i);
        const QByteArray model = QByteArray::number(1001 + 10 * i);
        const QByteArray material = QByteArray::number(1002 + 10 * i);
        const QByteArray name = "m" + QByteArray::number(i);
        objects += "\tGeometry: " + id + ", \"Geometry::" + name + "\", \"Mesh\" {\n"
                   "\t\tVertices: *9 {\n\t\t\ta: 0,0,0,1,0,0,0,1,0\n\t\t}\n"
                   "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n"
                   "\t\tGeometryVersion: 124\n"
                   "\t\tLayerElementMaterial: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"\"\n"
                   "\t\t\tMappingInformationType: \"AllSame\"\n"
                   "\t\t\tReferenceInformationType: \"IndexToDirect\"\n"
                   "\t\t\tMaterials: *1 {\n\t\t\t\ta: 0\n\t\t\t}\n\t\t}\n"
                   "\t\tLayer: 0 {\n\t\t\tVersion: 100\n\t\t\tLayerElement:  {\n"
                   "\t\t\t\tType: \"LayerElementMaterial\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n\t\t}\n"
                   "\t}\n"
                   "\tModel: " + model + ", \"Model::" + name + "\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n";
        connections += "\tC: \"OO\"," + model + ",0\n\tC: \"OO\"," + id + "," + model + "\n";
        if (materials.at(i).isEmpty())
            continue;
        objects += "\tMaterial: " + material + ", \"Material::" + materials.at(i).toUtf8()
                   + "\", \"\" {\n\t\tVersion: 102\n\t\tShadingModel: \"phong\"\n"
                     "\t\tProperties70:  {\n"
                     "\t\t\tP: \"DiffuseColor\", \"Color\", \"\", \"A\",0.8,0.8,0.8\n\t\t}\n\t}\n";
        connections += "\tC: \"OO\"," + material + "," + model + "\n";
    }
    return "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n"
           "\tFBXVersion: 7400\n}\nGlobalSettings:  {\n\tVersion: 1000\n}\nObjects:  {\n"
           + objects + "}\nConnections:  {\n" + connections + "}\n";
}

QStringList described(const QList<Integration::AssetImportMaterial> &materials)
{
    QStringList found;
    for (const Integration::AssetImportMaterial &material : materials) {
        QStringList textures;
        for (const Integration::AssetImportTexture &texture : material.textures)
            textures.append(QStringLiteral("%1=%2%3")
                                .arg(texture.role, QFileInfo(texture.path).fileName(),
                                     texture.normalConvention.isEmpty()
                                         ? QString()
                                         : QLatin1Char('/') + texture.normalConvention));
        found.append(QStringLiteral("%1 (%2): %3")
                         .arg(material.name, material.bindingState, textures.join(u' ')));
    }
    return found;
}

const QStringList kWoodSet{"wood_basecolor.png Base Color", "wood_normal_gl.png Normal",
                           "wood_roughness.png Roughness"};

} // namespace

class TestBlenderMaterialBinding : public QObject
{
    Q_OBJECT

private slots:
    void bindsAsThePreviewDoes_data()
    {
        QTest::addColumn<QStringList>("materials"); // used by the OBJ, in order
        QTest::addColumn<QByteArray>("mtl");        // empty: no material library
        QTest::addColumn<QStringList>("textures");  // "file channel" beside the mesh
        QTest::addColumn<QStringList>("expected");  // see described()

        const QStringList set{"wood_basecolor.png Base Color", "wood_normal_gl.png Normal",
                              "wood_roughness.png Roughness"};
        QTest::newRow("two materials, one naming its map: the set goes nowhere")
            << QStringList{"Chair_Wood", "Chair_Fabric_Red"}
            << QByteArray("newmtl Chair_Wood\nKd 1 1 1\nmap_Kd wood_basecolor.png\n"
                          "newmtl Chair_Fabric_Red\nKd 0.8 0.02 0.02\n")
            << set << QStringList();
        QTest::newRow("three plain materials: the set goes nowhere")
            << QStringList{"Oak", "Metal", "Glass"}
            << QByteArray("newmtl Oak\nKd 0.7 0.5 0.3\nnewmtl Metal\nKd 0.5 0.5 0.5\n"
                          "newmtl Glass\nKd 0.1 0.2 0.9\n")
            << set << QStringList();
        QTest::newRow("one plain material: every slot of the set")
            << QStringList{"Paint"} << QByteArray("newmtl Paint\nKd 0.5 0.5 0.5\n") << set
            << QStringList{"Paint (single): Base Color=wood_basecolor.png "
                           "Normal=wood_normal_gl.png/GL Roughness=wood_roughness.png"};
        QTest::newRow("one material naming its colour map: the slots it leaves empty")
            << QStringList{"Paint"}
            << QByteArray("newmtl Paint\nmap_Kd wood_basecolor.png\n") << set
            << QStringList{"Paint (explicit): Normal=wood_normal_gl.png/GL "
                           "Roughness=wood_roughness.png"};
        QTest::newRow("one material naming a map that is gone: the set's in its place")
            << QStringList{"Paint"} << QByteArray("newmtl Paint\nmap_Kd gone.png\n") << set
            << QStringList{"Paint (explicit): Base Color=wood_basecolor.png "
                           "Normal=wood_normal_gl.png/GL Roughness=wood_roughness.png"};
        QTest::newRow("no material in the file: the meshes without one")
            << QStringList() << QByteArray() << set
            << QStringList{" (single): Base Color=wood_basecolor.png "
                           "Normal=wood_normal_gl.png/GL Roughness=wood_roughness.png"};
        // Assimp's name for "no material", but Blender's import makes a
        // material of it: the maps go there, by its name.
        QTest::newRow("a material the file names DefaultMaterial")
            << QStringList{"DefaultMaterial"}
            << QByteArray("newmtl DefaultMaterial\nKd 0.5 0.5 0.5\n") << set
            << QStringList{"DefaultMaterial (single): Base Color=wood_basecolor.png "
                           "Normal=wood_normal_gl.png/GL Roughness=wood_roughness.png"};
        QTest::newRow("usemtl DefaultMaterial without a material library")
            << QStringList{"DefaultMaterial"} << QByteArray() << set
            << QStringList{"DefaultMaterial (single): Base Color=wood_basecolor.png "
                           "Normal=wood_normal_gl.png/GL Roughness=wood_roughness.png"};
        QTest::newRow("DefaultMaterial and faces without a material: both")
            << QStringList{"", "DefaultMaterial"}
            << QByteArray("newmtl DefaultMaterial\nKd 0.5 0.5 0.5\n") << set
            << QStringList{"DefaultMaterial (single): Base Color=wood_basecolor.png "
                           "Normal=wood_normal_gl.png/GL Roughness=wood_roughness.png",
                           " (single): Base Color=wood_basecolor.png "
                           "Normal=wood_normal_gl.png/GL Roughness=wood_roughness.png"};
        QTest::newRow("two files of one channel: that channel is not bound")
            << QStringList{"Paint"} << QByteArray("newmtl Paint\n")
            << QStringList{"a_basecolor.png Base Color", "b_basecolor.png Base Color",
                           "wood_normal_gl.png Normal"}
            << QStringList{"Paint (single): Normal=wood_normal_gl.png/GL"};
        QTest::newRow("one material, no texture set") << QStringList{"Paint"}
                                                      << QByteArray("newmtl Paint\n")
                                                      << QStringList() << QStringList();
    }

    void bindsAsThePreviewDoes()
    {
        QFETCH(QStringList, materials);
        QFETCH(QByteArray, mtl);
        QFETCH(QStringList, textures);
        QFETCH(QStringList, expected);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString mesh = folder.filePath(QStringLiteral("m.obj"));
        QVERIFY(write(mesh, objText(materials, !mtl.isEmpty())));
        if (!mtl.isEmpty())
            QVERIFY(write(folder.filePath(QStringLiteral("m.mtl")), mtl));
        QList<IndexedFile> files;
        for (const QString &texture : std::as_const(textures)) {
            IndexedFile file;
            file.name = texture.section(u' ', 0, 0);
            file.path = folder.filePath(file.name);
            file.type = QStringLiteral("Texture");
            file.channel = texture.section(u' ', 1);
            if (file.channel == QLatin1String("Normal"))
                file.normalVariant = QStringLiteral("GL");
            QVERIFY(write(file.path, QByteArray(64, 'x')));
            files.append(file);
        }
        QCOMPARE(described(BlenderMaterialBinding::bind(mesh, files, AssetAnalyzer::defaultSettings())),
                 expected);
    }

    // Where the importer reads an OBJ otherwise than Blender, the set is bound
    // as Blender imports it: faces no `usemtl` names have no material there
    // (the importer gives them a library's last one), an indented statement
    // counts (the importer skips it), and a material the file names
    // "DefaultMaterial" is sent by its name however the file is read.
    void bindsAsBlenderImports_data()
    {
        QTest::addColumn<QByteArray>("obj");
        QTest::addColumn<QByteArray>("mtl");
        QTest::addColumn<QStringList>("expected");
        const QByteArray triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        const QByteArray library = "newmtl Box_Paint\nKd 0.5 0.5 0.5\nnewmtl Other\nKd 1 1 1\n";
        const QString bound = QStringLiteral("Base Color=wood_basecolor.png "
                                             "Normal=wood_normal_gl.png/GL Roughness=wood_roughness.png");
        QTest::newRow("mtllib, no usemtl: the bare mesh")
            << "mtllib m.mtl\n" + triangle + "f 1 2 3\n" << library << QStringList{" (single): " + bound};
        QTest::newRow("mtllib after the faces: the bare mesh")
            << triangle + "f 1 2 3\nmtllib m.mtl\no more\nf 1 2 3\n" << library
            << QStringList{" (single): " + bound};
        QTest::newRow("an indented usemtl")
            << "mtllib m.mtl\n" + triangle + "  usemtl Box_Paint\nf 1 2 3\n" << library
            << QStringList{"Box_Paint (single): " + bound};
        QTest::newRow("DefaultMaterial in a file with a backslash")
            << "# exported from C:\\Art\\crate.max\nmtllib m.mtl\n" + triangle
                   + "usemtl DefaultMaterial\nf 1 2 3\n"
            << library << QStringList{"DefaultMaterial (single): " + bound};
        QTest::newRow("DefaultMaterial in a file read whole")
            << "mtllib m.mtl\n" + triangle + "usemtl DefaultMaterial\nf 1 2 \\\n3\n" << library
            << QStringList{"DefaultMaterial (single): " + bound};
    }

    void bindsAsBlenderImports()
    {
        QFETCH(QByteArray, obj);
        QFETCH(QByteArray, mtl);
        QFETCH(QStringList, expected);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString mesh = folder.filePath(QStringLiteral("m.obj"));
        QVERIFY(write(mesh, obj));
        QVERIFY(write(folder.filePath(QStringLiteral("m.mtl")), mtl));
        const QList<IndexedFile> files = textureFiles(folder, kWoodSet);
        QCOMPARE(files.size(), kWoodSet.size());
        QCOMPARE(described(BlenderMaterialBinding::bind(mesh, files, AssetAnalyzer::defaultSettings())),
                 expected);
    }

    // The importer's FBX reader has a stand-in of its own for meshes without
    // a material, apart from a material the file names "DefaultMaterial":
    // each is sent as Blender's import has it.
    void bindsAnFbxsDefaultMaterialByItsName_data()
    {
        QTest::addColumn<QStringList>("materials");
        QTest::addColumn<QStringList>("expected");
        const QString bound = QStringLiteral("Base Color=wood_basecolor.png "
                                             "Normal=wood_normal_gl.png/GL Roughness=wood_roughness.png");
        QTest::newRow("a material named DefaultMaterial")
            << QStringList{"DefaultMaterial"} << QStringList{"DefaultMaterial (single): " + bound};
        QTest::newRow("no material") << QStringList{QString()} << QStringList{" (single): " + bound};
        QTest::newRow("another material") << QStringList{"Paint"} << QStringList{"Paint (single): " + bound};
    }

    void bindsAnFbxsDefaultMaterialByItsName()
    {
        QFETCH(QStringList, materials);
        QFETCH(QStringList, expected);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString mesh = folder.filePath(QStringLiteral("m.fbx"));
        QVERIFY(write(mesh, fbxText(materials)));
        const QList<IndexedFile> files = textureFiles(folder, kWoodSet);
        QCOMPARE(files.size(), kWoodSet.size());
        QCOMPARE(described(BlenderMaterialBinding::bind(mesh, files, AssetAnalyzer::defaultSettings())),
                 expected);
    }

    // A mesh past the preview's size limit is not read: its set is sent as
    // for a mesh without materials, for the meshes Blender's import gives
    // none (the add-on says when there are none).
    void bindsAMeshTooLargeToReadAsOneWithoutMaterials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("OBJ") << QStringLiteral("planet.obj");
        QTest::newRow("FBX") << QStringLiteral("planet.fbx");
    }

    void bindsAMeshTooLargeToReadAsOneWithoutMaterials()
    {
        QFETCH(QString, name);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile mesh(folder.filePath(name));
        QVERIFY(mesh.open(QIODevice::WriteOnly));
        QVERIFY(mesh.write("v 0 0 0\n") == 8);
        // Stored with a hole: no disk is spent on it.
        QVERIFY(mesh.resize(MeshImporter::maxFileBytes));
        mesh.close();
        const QList<IndexedFile> files = textureFiles(folder, kWoodSet);
        QCOMPARE(files.size(), kWoodSet.size());
        QCOMPARE(described(BlenderMaterialBinding::bind(mesh.fileName(), files,
                                                        AssetAnalyzer::defaultSettings())),
                 QStringList{" (single): Base Color=wood_basecolor.png "
                             "Normal=wood_normal_gl.png/GL Roughness=wood_roughness.png"});
    }

    // A mesh the preview has read, as the file is now, is not read again for
    // the send; one changed since is. (Here the kept scene is an OBJ's and
    // the file no mesh at all: what binds can only come from the kept scene.)
    void usesTheSceneThePreviewKept()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString obj = folder.filePath(QStringLiteral("m.obj"));
        QVERIFY(write(obj, objText({"Paint"}, true)));
        QVERIFY(write(folder.filePath(QStringLiteral("m.mtl")), "newmtl Paint\nKd 0.5 0.5 0.5\n"));
        const QString mesh = folder.filePath(QStringLiteral("m.fbx"));
        QVERIFY(write(mesh, QByteArray(2000, 'x')));
        IndexedFile colour;
        colour.path = folder.filePath(QStringLiteral("m_basecolor.png"));
        colour.type = QStringLiteral("Texture");
        colour.channel = QStringLiteral("Base Color");
        QVERIFY(write(colour.path, QByteArray(64, 'x')));

        PreviewSceneCache kept(64 * 1024 * 1024);
        QVERIFY(kept.insert(mesh, std::make_shared<const PreviewScene>(MeshImporter::load(obj))));
        QCOMPARE(described(BlenderMaterialBinding::bind(mesh, {colour},
                                                        AssetAnalyzer::defaultSettings(), &kept)),
                 QStringList{"Paint (single): Base Color=m_basecolor.png"});

        QFile changed(mesh);
        QVERIFY(changed.open(QIODevice::ReadWrite));
        QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                    QFileDevice::FileModificationTime));
        changed.close();
        QCOMPARE(BlenderMaterialBinding::bind(mesh, {colour}, AssetAnalyzer::defaultSettings(), &kept)
                     .size(),
                 0);
    }

    // A mesh the app cannot read binds nothing: Blender imports it as it is.
    void unreadableMeshBindsNothing()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString mesh = folder.filePath(QStringLiteral("m.fbx"));
        QVERIFY(write(mesh, QByteArray(2000, 'x')));
        IndexedFile colour;
        colour.path = folder.filePath(QStringLiteral("m_basecolor.png"));
        colour.type = QStringLiteral("Texture");
        colour.channel = QStringLiteral("Base Color");
        QVERIFY(write(colour.path, QByteArray(64, 'x')));
        QCOMPARE(BlenderMaterialBinding::bind(mesh, {colour}, AssetAnalyzer::defaultSettings()).size(),
                 0);
    }
};

QTEST_MAIN(TestBlenderMaterialBinding)
#include "tst_blendermaterialbinding.moc"
