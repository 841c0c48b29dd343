// An OBJ's materials read through its outline are those of the whole import:
// the same materials with the same maps, the same meshes using them. Random
// files over the statements that steer the importer's meshes and materials,
// each read both ways; and what the outline alone can tell.

#include "preview/MeshImporter.h"
#include "preview/ObjMaterialOutline.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What a binding reads of a scene: each material's name and maps, and the
// material of each placed mesh.
QStringList bindingFacts(const PreviewScene &scene)
{
    // A file neither reading can use binds nothing, whatever the importer's
    // words for it.
    QStringList facts{scene.error.isEmpty() ? "read" : "failed",
                      scene.isDrawable() ? "drawable" : "not drawable"};
    for (const PreviewMaterial &material : scene.materials)
        facts << QStringLiteral("material %1: %2 %3 %4 %5 %6 uv%7")
                     .arg(material.name, material.baseColorTexture.path, material.normalTexture.path,
                          material.roughnessTexture.path, material.metallicTexture.path,
                          material.occlusionTexture.path)
                     .arg(material.baseColorTexture.uvIndex);
    for (const PreviewMeshInstance &instance : scene.instances)
        facts << QStringLiteral("mesh of material %1")
                     .arg(scene.meshes.at(instance.meshIndex).materialIndex);
    return facts;
}

const QByteArray kLibrary = "newmtl Wood\nKd 0.5 0.3 0.1\nmap_Kd wood.png\n"
                            "newmtl Steel\nmap_Bump steel_bump.png\nnorm steel_n.png\n"
                            "newmtl DefaultMaterial\nmap_Kd default.png\n"
                            "newmtl Unused\nmap_Kd unused.png\n";

// A random OBJ over four fixed vertices.
QByteArray randomObj(QRandomGenerator &random)
{
    static const QList<QByteArray> statements{
        "v 0.5 0.5 0.5", "vt 0.5 0.5", "vn 0 0 1", "vp 0.1",
        "f 1 2 3", "f 1/1 2/1 3/1 4/1", "f -1//1 -2//1 -3//1", "l 1 2", "p 1", " f 1 2 3",
        "g part", "g other part", "o thing", "s 1", "s off", "mg 1 1", "x 1",
        "usemtl Wood", "usemtl Steel", "usemtl  Wood ", "usemtl Unknown", "usemtl DefaultMaterial",
        "usemtl\tSteel", "usemtlx Wood", "mtllib m.mtl", "mtllib gone.mtl",
        "# f 1 2 3", "", "  ", "\t# usemtl Steel"};
    QByteArray text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n";
    if (random.bounded(4) != 0)
        text += "mtllib m.mtl\n";
    const int count = random.bounded(1, 40);
    const QByteArray end = random.bounded(3) == 0 ? "\r\n" : "\n";
    for (int i = 0; i < count; ++i)
        text += statements.at(random.bounded(int(statements.size()))) + end;
    if (random.bounded(2) == 0)
        text.chop(end.size()); // no line end after the last line
    return text;
}

} // namespace

class TestObjMaterialOutline : public QObject
{
    Q_OBJECT

private slots:
    void readsTheMaterialsAsTheWholeImportDoes()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(write(folder.filePath(QStringLiteral("m.mtl")), kLibrary));
        const QString mesh = folder.filePath(QStringLiteral("m.obj"));
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        for (int round = 0; round < 300; ++round) {
            const QByteArray text = randomObj(random);
            QVERIFY(write(mesh, text));
            QVERIFY(ObjMaterialOutline::fromText(text).has_value());
            const QStringList whole = bindingFacts(MeshImporter::loadInProcess(mesh));
            const QStringList outline = bindingFacts(MeshImporter::loadMaterialsInProcess(mesh));
            if (whole != outline)
                qWarning("seed %u, file:\n%s", seed, text.constData());
            QCOMPARE(outline, whole);
        }
    }

    // What the outline tells apart that the importer merges: a material the
    // file names "DefaultMaterial", and meshes without any material.
    void tellsTheFilesDefaultMaterialFromTheStandIn_data()
    {
        QTest::addColumn<QByteArray>("obj");
        QTest::addColumn<bool>("namedByFile");
        QTest::addColumn<bool>("standsIn");
        const QByteArray triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        QTest::newRow("no material at all") << triangle + "f 1 2 3\n" << false << true;
        QTest::newRow("usemtl DefaultMaterial")
            << "mtllib m.mtl\n" + triangle + "usemtl DefaultMaterial\nf 1 2 3\n" << true << false;
        QTest::newRow("usemtl DefaultMaterial, with blanks and CRLF")
            << "mtllib m.mtl\r\n" + triangle + "usemtl \tDefaultMaterial \r\nf 1 2 3\r\n" << true
            << false;
        QTest::newRow("faces before usemtl DefaultMaterial")
            << "mtllib m.mtl\n" + triangle + "f 1 2 3\nusemtl DefaultMaterial\nf 1 2 3\n" << true
            << true;
        QTest::newRow("faces before another material")
            << "mtllib m.mtl\n" + triangle + "f 1 2 3\nusemtl Wood\nf 1 2 3\n" << false << true;
        QTest::newRow("a name that only starts so")
            << "mtllib m.mtl\n" + triangle + "usemtl DefaultMaterial2\nf 1 2 3\n" << false << false;
    }

    void tellsTheFilesDefaultMaterialFromTheStandIn()
    {
        QFETCH(QByteArray, obj);
        QFETCH(bool, namedByFile);
        QFETCH(bool, standsIn);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(write(folder.filePath(QStringLiteral("m.mtl")), kLibrary));
        const QString mesh = folder.filePath(QStringLiteral("m.obj"));
        QVERIFY(write(mesh, obj));
        const PreviewScene scene = MeshImporter::loadMaterialsInProcess(mesh);
        QVERIFY2(scene.isDrawable(), qPrintable(scene.error));
        QCOMPARE(scene.materials.first().name, QStringLiteral("DefaultMaterial"));
        QCOMPARE(scene.materials.first().namedByFile, namedByFile);
        QCOMPARE(scene.materials.first().standsIn, standsIn);
        // The whole import cannot tell: it takes the name for its stand-in.
        const PreviewScene whole = MeshImporter::loadInProcess(mesh);
        QVERIFY(whole.materials.first().standsIn);
        QVERIFY(!whole.materials.first().namedByFile);
    }

    // Bytes the importer reads as joined or ended lines where a plain reading
    // would not: no outline, the file is read whole, with the same result.
    void readsWholeWhatItCannotPlace_data()
    {
        QTest::addColumn<QByteArray>("obj");
        const QByteArray triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        QTest::newRow("continued face") << "mtllib m.mtl\n" + triangle + "usemtl Wood\nf 1 2 \\\n3\n";
        QTest::newRow("continued usemtl") << "mtllib m.mtl\n" + triangle + "usemtl \\\nWood\nf 1 2 3\n";
        QTest::newRow("backslash in a name") << "mtllib sub\\m.mtl\n" + triangle + "f 1 2 3\n";
        QTest::newRow("form feed") << "mtllib m.mtl\n" + triangle + "f 1 2 3\fusemtl Wood\nf 1 2 3\n";
        QTest::newRow("a face of no vertex") << "mtllib m.mtl\n" + triangle + "fo\nusemtl Wood\nf 1 2 3\n";
        QTest::newRow("a face of two vertices") << "mtllib m.mtl\n" + triangle + "f 1 2\nusemtl Wood\nf 1 2 3\n";
        QTest::newRow("a face of vertex 0") << "mtllib m.mtl\n" + triangle + "usemtl Wood\nf 0 1 2\n";
        QTest::newRow("a face of words") << "mtllib m.mtl\n" + triangle + "usemtl Wood\nf a b c\n";
        QTest::newRow("usemtl without a name") << "mtllib m.mtl\n" + triangle + "usemtl Wood\nf 1 2 3\nusemtl \nf 1 2 3\n";
        QTest::newRow("g without a name") << "mtllib m.mtl\n" + triangle + "g a\nf 1 2 3\ng\nf 1 2 3\n";
        QTest::newRow("o without a name") << "mtllib m.mtl\n" + triangle + "o a\nf 1 2 3\no\t\nf 1 2 3\n";
        QTest::newRow("NUL") << "mtllib m.mtl\n" + triangle + QByteArray("f 1 2 3\0usemtl Wood\n", 20)
                                    + "f 1 2 3\n";
    }

    void readsWholeWhatItCannotPlace()
    {
        QFETCH(QByteArray, obj);
        QVERIFY(!ObjMaterialOutline::fromText(obj).has_value());
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(write(folder.filePath(QStringLiteral("m.mtl")), kLibrary));
        const QString mesh = folder.filePath(QStringLiteral("m.obj"));
        QVERIFY(write(mesh, obj));
        QCOMPARE(bindingFacts(MeshImporter::loadMaterialsInProcess(mesh)),
                 bindingFacts(MeshImporter::loadInProcess(mesh)));
    }

    // A large mesh's materials come for a small fraction of its import's
    // work: the send to Blender waits for them (kolvex_bench_blendersend
    // times what the send waits).
    void readsALargeMeshsMaterialsQuickly()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(write(folder.filePath(QStringLiteral("m.mtl")), kLibrary));
        QByteArray text = "mtllib m.mtl\nusemtl Wood\n";
        constexpr int side = 300;
        for (int y = 0; y <= side; ++y)
            for (int x = 0; x <= side; ++x)
                text += QStringLiteral("v %1 %2 0.123456789\nvt %3 %4\nvn 0 0 1\n")
                            .arg(x * 0.01, 0, 'f', 9)
                            .arg(y * 0.01, 0, 'f', 9)
                            .arg(x / double(side), 0, 'f', 9)
                            .arg(y / double(side), 0, 'f', 9)
                            .toLatin1();
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QByteArray a = QByteArray::number(y * (side + 1) + x + 1);
                const QByteArray b = QByteArray::number(y * (side + 1) + x + 2);
                const QByteArray c = QByteArray::number((y + 1) * (side + 1) + x + 1);
                const QByteArray d = QByteArray::number((y + 1) * (side + 1) + x + 2);
                text += "f " + a + "/" + a + "/" + a + " " + b + "/" + b + "/" + b + " " + d + "/"
                        + d + "/" + d + "\nf " + a + "/" + a + "/" + a + " " + d + "/" + d + "/" + d
                        + " " + c + "/" + c + "/" + c + "\n";
            }
        }
        const QString mesh = folder.filePath(QStringLiteral("m.obj"));
        QVERIFY(write(mesh, text));
        // The whole import first: it pays the importer's start in this process.
        QElapsedTimer clock;
        clock.start();
        const PreviewScene wholeScene = MeshImporter::loadInProcess(mesh);
        const qint64 wholeMs = clock.restart();
        const PreviewScene outlineScene = MeshImporter::loadMaterialsInProcess(mesh);
        const qint64 outlineMs = clock.elapsed();
        QCOMPARE(bindingFacts(outlineScene), bindingFacts(wholeScene));
        qInfo("%lld bytes: materials in %lld ms, whole import in %lld ms", qint64(text.size()),
              outlineMs, wholeMs);
        // The work, not the machine's speed: the importer parses a stand-in
        // of a few hundred bytes in place of the file's megabytes, and builds
        // a placeholder, not the mesh's 90,601 vertices.
        const std::optional<ObjMaterialOutline> outline = ObjMaterialOutline::fromText(text);
        QVERIFY(outline.has_value());
        QVERIFY2(outline->standIn.size() < 1000, qPrintable(QString::number(outline->standIn.size())));
        const auto vertices = [](const PreviewScene &scene) {
            qsizetype count = 0;
            for (const PreviewMeshResource &part : scene.meshes)
                count += part.vertices.size();
            return count;
        };
        QVERIFY2(vertices(wholeScene) >= (side + 1) * (side + 1),
                 qPrintable(QString::number(vertices(wholeScene))));
        QVERIFY2(vertices(outlineScene) <= 3 * outlineScene.meshes.size(),
                 qPrintable(QString::number(vertices(outlineScene))));
    }
};

QTEST_MAIN(TestObjMaterialOutline)
#include "tst_objmaterialoutline.moc"
