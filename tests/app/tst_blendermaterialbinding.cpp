// What a mesh sent to Blender gets from the texture set beside it: the
// materials and slots the app's own preview binds the set to, one payload
// material per material of the file, named as the file names it. Small OBJ
// files of one, two and several materials, read by the real importer.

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
