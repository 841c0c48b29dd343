// An OBJ's materials read through its outline are those Blender's import
// makes, with the maps the whole import gives them: random files over the
// statements that steer materials, each read through its outline and whole
// in a form both readers read alike; where the importer and Blender differ
// (indented statements, faces no `usemtl` names), Blender's reading; what
// the outline alone can tell; and that its size follows the file's
// materials, not its runs of faces.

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

// What a binding reads of a scene: the materials its placed meshes use, each
// with its name and maps (how many meshes use one, and in which order, the
// binding does not read).
QStringList bindingFacts(const PreviewScene &scene)
{
    // A file neither reading can use binds nothing, whatever the importer's
    // words for it.
    QStringList facts{scene.error.isEmpty() ? "read" : "failed",
                      scene.isDrawable() ? "drawable" : "not drawable"};
    QStringList used;
    for (const PreviewMeshInstance &instance : scene.instances) {
        const PreviewMaterial &material =
            scene.materials.at(scene.meshes.at(instance.meshIndex).materialIndex);
        used << QStringLiteral("material %1: %2 %3 %4 %5 %6 uv%7")
                    .arg(material.name, material.baseColorTexture.path, material.normalTexture.path,
                         material.roughnessTexture.path, material.metallicTexture.path,
                         material.occlusionTexture.path)
                    .arg(material.baseColorTexture.uvIndex);
    }
    used.sort();
    used.removeDuplicates();
    return facts + used;
}

// The materials a scene's meshes use, each with what the binding tells of
// it: "named" (the file names it), "bare" (meshes without a material).
QStringList usedMaterials(const PreviewScene &scene)
{
    QStringList used;
    for (const PreviewMeshInstance &instance : scene.instances) {
        const PreviewMaterial &material =
            scene.materials.at(scene.meshes.at(instance.meshIndex).materialIndex);
        used << material.name + (material.namedByFile ? " named" : "")
                    + (material.standsIn ? " bare" : "");
    }
    used.sort();
    used.removeDuplicates();
    return used;
}

// The file as Blender reads its materials, in a plain form the importer
// reads alike: statements unindented; the material libraries first (Blender
// reads them after the file, so no library changes what material a face
// has); faces before any `usemtl` given the importer's stand-in for "no
// material"; a file without `usemtl` one face of no material (Blender makes
// no material at all). For the statements of randomObj().
QByteArray blenderPlainForm(const QByteArray &text)
{
    QList<QByteArray> libraries;
    QList<QByteArray> rest;
    bool usesMaterial = false;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        while (line.startsWith(' ') || line.startsWith('\t'))
            line.remove(0, 1);
        (line.startsWith("mtllib") ? libraries : rest).append(line);
        usesMaterial = usesMaterial || line.startsWith("usemtl ") || line.startsWith("usemtl\t");
    }
    if (!usesMaterial)
        return "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    return libraries.join('\n') + "\nusemtl DefaultMaterial\n" + rest.join('\n') + '\n';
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
    int placed = 0;
    for (int i = 0; i < count; ++i) {
        QByteArray statement = statements.at(random.bounded(int(statements.size())));
        // Each vertex its own point, off any line through the others: faces
        // over the newest vertices are never degenerate, which would fail the
        // whole import on its geometry, a thing the outline does not read.
        if (statement.startsWith("v 0.5")) {
            ++placed;
            statement = "v " + QByteArray::number(placed) + ' ' + QByteArray::number(placed * placed)
                        + " 0.5";
        }
        text += statement + end;
    }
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
        // One name for both: the importer looks for "m.mtl" beside "m.obj"
        // when a library the file names is missing.
        const QString mesh = folder.filePath(QStringLiteral("m.obj"));
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        for (int round = 0; round < 300; ++round) {
            const QByteArray text = randomObj(random);
            QVERIFY(write(mesh, text));
            QVERIFY(ObjMaterialOutline::fromText(text).has_value());
            const QStringList outline = bindingFacts(MeshImporter::loadMaterialsInProcess(mesh));
            QVERIFY(write(mesh, blenderPlainForm(text)));
            const QStringList whole = bindingFacts(MeshImporter::loadInProcess(mesh));
            if (whole != outline)
                qWarning("seed %u, file:\n%s", seed, text.constData());
            QCOMPARE(outline, whole);
        }
    }

    // Where the importer's reading and Blender's differ, the materials are
    // Blender's: the send binds the set to what Blender's import makes
    // (checked against Debian's Blender 3.4: tst_blenderaddonsentmaps).
    void followsBlendersReading_data()
    {
        QTest::addColumn<QByteArray>("obj");
        QTest::addColumn<QStringList>("used");
        const QByteArray triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        const QStringList bare{"DefaultMaterial bare"};
        // The importer gives these faces the library's last material.
        QTest::newRow("mtllib, no usemtl") << "mtllib m.mtl\n" + triangle + "f 1 2 3\n" << bare;
        QTest::newRow("mtllib after the faces")
            << triangle + "f 1 2 3\nmtllib m.mtl\ng more\nf 1 2 3\n" << bare;
        QTest::newRow("mtllib after faces and before usemtl")
            << triangle + "f 1 2 3\nmtllib m.mtl\no more\nf 1 2 3\nusemtl Wood\nf 1 2 3\n"
            << QStringList{"DefaultMaterial bare", "Wood named"};
        QTest::newRow("a second mtllib after usemtl, then a group")
            << "mtllib m.mtl\n" + triangle + "usemtl Wood\nf 1 2 3\nmtllib m.mtl\ng next\nf 1 2 3\n"
            << QStringList{"Wood named"};
        // The importer does not read an indented statement.
        QTest::newRow("indented usemtl")
            << "mtllib m.mtl\n" + triangle + "  usemtl Steel\nf 1 2 3\n" << QStringList{"Steel named"};
        QTest::newRow("usemtl after a control byte")
            << "mtllib m.mtl\n" + triangle + "\x1f\tusemtl Steel\nf 1 2 3\n" << QStringList{"Steel named"};
        QTest::newRow("indented faces")
            << "mtllib m.mtl\n" + triangle + "usemtl Steel\n f 1 2 3\n\tf 1 2 3\n" << QStringList{"Steel named"};
        QTest::newRow("indented mtllib, no usemtl") << "  mtllib m.mtl\n" + triangle + "f 1 2 3\n" << bare;
        QTest::newRow("indented usemtl DefaultMaterial")
            << triangle + "\tusemtl DefaultMaterial\nf 1 2 3\n"
            << QStringList{"DefaultMaterial named"};
        // Blender reads no `usemtl` here: the form feed and the NUL are blanks
        // to it, line ends to the importer.
        QTest::newRow("usemtl after a form feed")
            << "mtllib m.mtl\n" + triangle + "f 1 2 3\fusemtl Wood\nf 1 2 3\n" << bare;
        QTest::newRow("usemtl after a NUL")
            << "mtllib m.mtl\n" + triangle + QByteArray("f 1 2 3\0usemtl Wood\nf 1 2 3\n", 28) << bare;
    }

    void followsBlendersReading()
    {
        QFETCH(QByteArray, obj);
        QFETCH(QStringList, used);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(write(folder.filePath(QStringLiteral("m.mtl")), kLibrary));
        const QString mesh = folder.filePath(QStringLiteral("m.obj"));
        QVERIFY(write(mesh, obj));
        const PreviewScene scene = MeshImporter::loadMaterialsInProcess(mesh);
        QVERIFY2(scene.isDrawable(), qPrintable(scene.error));
        QCOMPARE(usedMaterials(scene), used);
    }

    // The outline keeps a face per material and kind, not per run: a file of
    // 30,000 runs of faces over three materials is outlined in seven
    // statements (a whole import stores every face and a mesh per run), and
    // one of 30,000 materials in one `usemtl` and one face each.
    void keepsAFacePerMaterialNotPerRun_data()
    {
        QTest::addColumn<int>("materials");
        QTest::addColumn<qsizetype>("kept");
        QTest::newRow("30,000 runs of 3 materials") << 3 << qsizetype(1 + 3 * 2);
        QTest::newRow("30,000 runs of 30,000 materials") << 30000 << qsizetype(1 + 30000 * 2);
    }

    void keepsAFacePerMaterialNotPerRun()
    {
        QFETCH(int, materials);
        QFETCH(qsizetype, kept);
        constexpr int runs = 30000;
        QByteArray text = "mtllib m.mtl\n";
        for (int vertex = 0; vertex < 300; ++vertex)
            text += "v " + QByteArray::number(vertex) + " 0 1\nvt 0 1\nvn 0 0 1\n";
        for (int run = 0; run < runs; ++run) {
            if (run % 100 == 0)
                text += "g part" + QByteArray::number(run) + "\n";
            text += "usemtl M" + QByteArray::number(run % materials) + "\n";
            for (int face = 0; face < 8; ++face)
                text += "f " + QByteArray::number(face + 1) + "/1/1 " + QByteArray::number(face + 2)
                        + "/1/1 " + QByteArray::number(face + 3) + "/1/1\n";
        }
        const std::optional<ObjMaterialOutline> outline = ObjMaterialOutline::fromText(text);
        QVERIFY(outline.has_value());
        QCOMPARE(outline->keptStatements, kept);
        QCOMPARE(outline->standIn.count("\nf "), qsizetype(materials));
        QCOMPARE(outline->standIn.count("usemtl "), qsizetype(materials));

        // The scene it gives uses each material, as the whole file does
        // (the importer's look-up of 30,000 names is left to the count).
        if (materials > 3)
            return;
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(write(folder.filePath(QStringLiteral("m.mtl")), "newmtl M0\nKd 1 0 0\n"));
        const QString mesh = folder.filePath(QStringLiteral("m.obj"));
        QVERIFY(write(mesh, text));
        const PreviewScene scene = MeshImporter::loadMaterialsInProcess(mesh);
        QCOMPARE(usedMaterials(scene).size(), materials);
        QCOMPARE(scene.meshes.size(), qsizetype(materials));
    }

    // Past the bound on what it keeps the file is read whole.
    void keepsNoMoreThanItsBound()
    {
        QByteArray text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        for (qsizetype n = 0; n <= ObjMaterialOutline::maxKeptStatements / 2; ++n)
            text += "usemtl M" + QByteArray::number(n) + "\nf 1 2 3\n";
        QVERIFY(!ObjMaterialOutline::fromText(text).has_value());
        text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        for (qsizetype n = 0; n < ObjMaterialOutline::maxKeptStatements / 2; ++n)
            text += "usemtl M" + QByteArray::number(n) + "\nf 1 2 3\n";
        QCOMPARE(ObjMaterialOutline::fromText(text)->keptStatements,
                 ObjMaterialOutline::maxKeptStatements);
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
        // Files read whole (a comment with a backslash is outlined): what
        // the statements say still tells the two apart.
        QTest::newRow("a backslash in a comment")
            << "# exported from C:\\Art\\crate.max\nmtllib m.mtl\n" + triangle
                   + "usemtl DefaultMaterial\nf 1 2 3\n"
            << true << false;
        QTest::newRow("read whole: a form feed")
            << "mtllib m.mtl\n" + triangle + "usemtl DefaultMaterial\nf 1 2 3\n\f\n" << true << false;
        QTest::newRow("read whole: a continued line")
            << "mtllib m.mtl\n" + triangle + "usemtl DefaultMaterial\nf 1 2 \\\n3\n" << true << false;
        QTest::newRow("read whole: faces before it")
            << "mtllib m.mtl\n" + triangle + "f 1 2 3\nusemtl DefaultMaterial\nf 1 2 3\n\f\n" << true
            << true;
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
        QTest::newRow("form feed") << "mtllib m.mtl\n" + triangle + "usemtl Wood\nf 1 2 3\f\nf 1 2 3\n";
        QTest::newRow("a face of no vertex") << "mtllib m.mtl\n" + triangle + "fo\nusemtl Wood\nf 1 2 3\n";
        QTest::newRow("a face of two vertices") << "mtllib m.mtl\n" + triangle + "f 1 2\nusemtl Wood\nf 1 2 3\n";
        QTest::newRow("a face of vertex 0") << "mtllib m.mtl\n" + triangle + "usemtl Wood\nf 0 1 2\n";
        QTest::newRow("a face of words") << "mtllib m.mtl\n" + triangle + "usemtl Wood\nf a b c\n";
        QTest::newRow("usemtl without a name") << "mtllib m.mtl\n" + triangle + "usemtl Wood\nf 1 2 3\nusemtl \nf 1 2 3\n";
        QTest::newRow("NUL") << "mtllib m.mtl\n" + triangle + "usemtl Wood\n" + QByteArray("f 1 2 3\0\n", 9)
                                    + "f 1 2 3\n";
        QTest::newRow("a lone CR") << "mtllib m.mtl\n" + triangle + "usemtl Wood\rf 1 2 3\n";
        QTest::newRow("a control byte after a keyword")
            << "mtllib m.mtl\n" + triangle + "usemtl Wood\nf\x1f" "1 2 3\n";
        QTest::newRow("mtllib without a name") << "mtllib \n" + triangle + "usemtl Wood\nf 1 2 3\n";
    }

    // Backslashes that join no line, and objects and groups without a name
    // (which give no face a material), are outlined: read as a whole import
    // reads them.
    void outlinesWhatJoinsNoLine_data()
    {
        QTest::addColumn<QByteArray>("obj");
        const QByteArray triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        QTest::newRow("backslash in a name") << "mtllib sub\\m.mtl\n" + triangle + "usemtl Wood\nf 1 2 3\n";
        QTest::newRow("backslash in a comment")
            << "# C:\\Art\\crate.max\nmtllib m.mtl\n" + triangle + "usemtl Wood\nf 1 2 3\n";
        QTest::newRow("g without a name")
            << "mtllib m.mtl\n" + triangle + "usemtl Wood\ng a\nf 1 2 3\ng\nf 1 2 3\n";
        QTest::newRow("o without a name")
            << "mtllib m.mtl\n" + triangle + "usemtl Steel\no a\nf 1 2 3\no\t\nf 1 2 3\n";
    }

    void outlinesWhatJoinsNoLine()
    {
        QFETCH(QByteArray, obj);
        QVERIFY(ObjMaterialOutline::fromText(obj).has_value());
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(write(folder.filePath(QStringLiteral("m.mtl")), kLibrary));
        const QString mesh = folder.filePath(QStringLiteral("m.obj"));
        QVERIFY(write(mesh, obj));
        QCOMPARE(bindingFacts(MeshImporter::loadMaterialsInProcess(mesh)),
                 bindingFacts(MeshImporter::loadInProcess(mesh)));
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
    // work (the send to Blender waits for them): the outline of its 180,000
    // faces holds its library, its one material and one face, and gives what
    // the whole import gives. (The time is printed; kolvex_bench_objoutline
    // measures it against reading the bytes, kolvex_bench_blendersend what
    // the send waits.)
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
        const std::optional<ObjMaterialOutline> kept = ObjMaterialOutline::fromText(text);
        QVERIFY(kept.has_value());
        QCOMPARE(kept->keptStatements, qsizetype(3));
        QCOMPARE(kept->standIn, QByteArray("v 0 0 0\nv 1 0 0\nv 0 1 0\nmtllib m.mtl\nusemtl Wood\nf 1 2 3\n"));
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
