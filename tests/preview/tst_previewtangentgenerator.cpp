/*
 * Exercises PreviewTangentGenerator::generate, which fills in vertex tangents from positions,
 * normals and UVs, splits a vertex whose triangles disagree, and refuses unusable meshes without
 * touching them. The tests build small meshes through vertex(), meshOf() and fan(), or load one
 * glTF file, run generate() on the mesh in place, and then inspect its vertices, indices and
 * tangentSource. sameMesh() decides whether a mesh was left alone or reproduced exactly, and
 * verifyUnitAndOrthogonal() judges generated tangents. The tests share no state and do not depend
 * on their order.
 */
#include "preview/MeshImporter.h"
#include "preview/PreviewTangentGenerator.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

PreviewVertex vertex(const QVector3D &position, const QVector2D &uv,
                     const QVector3D &normal = QVector3D(0, 0, 1))
{
    PreviewVertex v;
    v.position = position;
    v.normal = normal;
    v.uv = uv;
    return v;
}

// The flags are set without looking at the vertices, so a test that wants a mesh lacking normals
// or UVs clears them afterwards. Material index 3 and the valid bounds are recognisable values
// that show whether generate() carries them through.
PreviewMeshResource meshOf(const QList<PreviewVertex> &vertices, const QList<quint32> &indices)
{
    PreviewMeshResource mesh;
    mesh.vertices = vertices;
    mesh.indices = indices;
    mesh.hasNormals = true;
    mesh.hasUvs = true;
    mesh.materialIndex = 3;
    mesh.bounds = PreviewBounds{QVector3D(-1, -1, -1), QVector3D(1, 1, 1), true};
    return mesh;
}

// Two triangles sharing vertex 0: the second's UV u-direction turned by `degrees`.
PreviewMeshResource fan(double degrees)
{
    // Vertices 3 and 4 are the x and y unit vectors rotated about z, with the UVs of vertices 1
    // and 2. The first triangle's tangent is thus (1, 0, 0) and the second's (cos a, sin a, 0); at
    // 90 degrees u is (0, 1, 0) and v is (-1, 0, 0). Handedness is the same in both, so the angle
    // alone decides whether vertex 0 splits.
    const float a = float(degrees * M_PI / 180.0);
    const QVector3D u(std::cos(a), std::sin(a), 0);
    const QVector3D v(-std::sin(a), std::cos(a), 0);
    return meshOf({vertex(QVector3D(0, 0, 0), QVector2D(0, 0)), vertex(QVector3D(1, 0, 0), QVector2D(1, 0)),
                   vertex(QVector3D(0, 1, 0), QVector2D(0, 1)), vertex(u, QVector2D(1, 0)),
                   vertex(v, QVector2D(0, 1))},
                  {0, 1, 2, 0, 3, 4});
}

// Bounds are left out of the comparison. The vertex counts must be found equal before memcmp runs,
// because it reads the byte count of a from both arrays.
bool sameMesh(const PreviewMeshResource &a, const PreviewMeshResource &b)
{
    if (a.indices != b.indices || a.vertices.size() != b.vertices.size() || a.tangentSource != b.tangentSource
        || a.materialIndex != b.materialIndex || a.hasNormals != b.hasNormals || a.hasUvs != b.hasUvs)
        return false;
    // Byte for byte, so that a NaN left in place compares equal to itself.
    return std::memcmp(a.vertices.constData(), b.vertices.constData(),
                       size_t(a.vertices.size()) * sizeof(PreviewVertex)) == 0;
}

// QVERIFY returns from this helper alone: a failure is recorded, but the calling test continues
// with its next line.
void verifyUnitAndOrthogonal(const PreviewMeshResource &mesh)
{
    for (const PreviewVertex &v : mesh.vertices) {
        const QVector3D t = v.tangent.toVector3D();
        QVERIFY(qAbs(t.length() - 1.0f) < 1e-5f);
        QVERIFY(qAbs(QVector3D::dotProduct(t, v.normal.normalized())) < 1e-5f);
        QVERIFY(v.tangent.w() == 1.0f || v.tangent.w() == -1.0f);
    }
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once per row.
class tst_PreviewTangentGenerator : public QObject
{
    Q_OBJECT

private slots:
    void importedTangentsAreKept();
    void cubeGainsNoVertices();
    void mirroredQuadSplitsSharedVertices();
    void divergingTangentsSplit_data();
    void divergingTangentsSplit();
    void refusalsLeaveTheMeshAlone_data();
    void refusalsLeaveTheMeshAlone();
    void unusedVertexKeepsItsTangent();
    void secondRunRegenerates();
};

void tst_PreviewTangentGenerator::importedTangentsAreKept()
{
    // generate() accepts this mesh when it is not marked Imported, as the "same direction" row
    // below shows, so the mark is what causes the refusal.
    PreviewMeshResource mesh = fan(0);
    mesh.tangentSource = PreviewTangentSource::Imported;
    const PreviewMeshResource before = mesh;
    QVERIFY(!PreviewTangentGenerator::generate(mesh));
    QVERIFY(sameMesh(mesh, before));
}

void tst_PreviewTangentGenerator::cubeGainsNoVertices()
{
    // Six faces with their own four vertices and a full UV square each; u runs along the
    // first edge and v along the second, with the normal their cross product.
    const QVector3D axes[3] = {QVector3D(1, 0, 0), QVector3D(0, 1, 0), QVector3D(0, 0, 1)};
    QList<PreviewVertex> vertices;
    QList<quint32> indices;
    // For axis 0 and side 1 the normal is x, u is y and v is z, so the face starts at (1, -1, -1)
    // and its first edge runs to (1, 1, -1). Side -1 flips normal and u together, which leaves v
    // unchanged and keeps the UVs unmirrored on both sides.
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = -1; side <= 1; side += 2) {
            const QVector3D normal = axes[axis] * float(side);
            const QVector3D u = axes[(axis + 1) % 3] * float(side);
            const QVector3D v = QVector3D::crossProduct(normal, u);
            const QVector3D origin = normal - u - v;
            const quint32 base = quint32(vertices.size());
            vertices << vertex(origin, QVector2D(0, 0), normal) << vertex(origin + 2 * u, QVector2D(1, 0), normal)
                     << vertex(origin + 2 * u + 2 * v, QVector2D(1, 1), normal)
                     << vertex(origin + 2 * v, QVector2D(0, 1), normal);
            // The two triangles share corners base and base + 2 but agree on tangent and
            // handedness there, so the 6 x 4 = 24 vertices and the index list must come back
            // unchanged.
            indices << base << base + 1 << base + 2 << base << base + 2 << base + 3;
        }
    }
    PreviewMeshResource mesh = meshOf(vertices, indices);
    QVERIFY(PreviewTangentGenerator::generate(mesh));
    QCOMPARE(mesh.tangentSource, PreviewTangentSource::Generated);
    QCOMPARE(mesh.vertices.size(), 24);
    QCOMPARE(mesh.indices, indices);
    QCOMPARE(mesh.materialIndex, 3);
    QVERIFY(mesh.bounds.valid);
    verifyUnitAndOrthogonal(mesh);
    // Since v is the cross product of normal and u, the handedness is +1 on all faces. Integer
    // division finds the face's first vertex: i = 6 gives 4, so the edge runs from vertex 4 to 5.
    for (qsizetype i = 0; i < mesh.vertices.size(); ++i) {
        QCOMPARE(mesh.vertices.at(i).tangent.w(), 1.0f);
        // The tangent follows u: the face's first edge.
        const QVector3D edge = (vertices.at((i / 4) * 4 + 1).position - vertices.at((i / 4) * 4).position).normalized();
        QVERIFY(qFuzzyCompare(mesh.vertices.at(i).tangent.toVector3D(), edge));
    }
}

void tst_PreviewTangentGenerator::mirroredQuadSplitsSharedVertices()
{
    const PreviewScene scene = MeshImporter::load(QStringLiteral(KOLVEX_TEST_DATA "/mirrored_quad.gltf"));
    QVERIFY2(scene.error.isEmpty(), qPrintable(scene.error));
    PreviewMeshResource mesh = scene.meshes.at(0);
    QCOMPARE(mesh.vertices.size(), 4);
    QCOMPARE(mesh.indices, (QList<quint32>{0, 1, 2, 0, 2, 3}));
    // Pretend the file brought none, as material binding sees such meshes.
    mesh.tangentSource = PreviewTangentSource::None;
    for (PreviewVertex &v : mesh.vertices)
        v.tangent = QVector4D();

    QVERIFY(PreviewTangentGenerator::generate(mesh));
    // Vertices 0 and 2 carry both handednesses: their second corners move to copies
    // appended in vertex order.
    QCOMPARE(mesh.vertices.size(), 6);
    // The second triangle was 0, 2, 3. Its corners 0 and 2 now point at copies 4 and 5, while
    // vertex 3 belongs to that triangle alone and needs no copy.
    QCOMPARE(mesh.indices, (QList<quint32>{0, 1, 2, 4, 5, 3}));
    QCOMPARE(mesh.vertices.at(4).position, mesh.vertices.at(0).position);
    QCOMPARE(mesh.vertices.at(5).position, mesh.vertices.at(2).position);
    verifyUnitAndOrthogonal(mesh);
    for (int i : {0, 1, 2})
        QCOMPARE(mesh.vertices.at(i).tangent, QVector4D(1, 0, 0, 1));
    for (int i : {3, 4, 5})
        QCOMPARE(mesh.vertices.at(i).tangent, QVector4D(-1, 0, 0, -1));
}

void tst_PreviewTangentGenerator::divergingTangentsSplit_data()
{
    QTest::addColumn<double>("degrees");
    QTest::addColumn<int>("vertices");
    QTest::newRow("same direction") << 0.0 << 5;
    QTest::newRow("1 degree merges") << 1.0 << 5;
    // This row and the next bracket the merge limit: it lies between 2.5 and 2.6 degrees.
    QTest::newRow("2.5 degrees merges") << 2.5 << 5;
    QTest::newRow("2.6 degrees splits") << 2.6 << 6;
    QTest::newRow("10 degrees splits") << 10.0 << 6;
}

void tst_PreviewTangentGenerator::divergingTangentsSplit()
{
    QFETCH(double, degrees);
    PreviewMeshResource mesh = fan(degrees);
    QVERIFY(PreviewTangentGenerator::generate(mesh));
    QTEST(int(mesh.vertices.size()), "vertices");
    verifyUnitAndOrthogonal(mesh);
    // On a split the first triangle keeps vertex 0 and the second one's corner moves to the
    // appended vertex 5.
    if (mesh.vertices.size() == 6)
        QCOMPARE(mesh.indices, (QList<quint32>{0, 1, 2, 5, 3, 4}));
    else
        QCOMPARE(mesh.indices, (QList<quint32>{0, 1, 2, 0, 3, 4}));
}

void tst_PreviewTangentGenerator::refusalsLeaveTheMeshAlone_data()
{
    QTest::addColumn<PreviewMeshResource>("mesh");
    const PreviewMeshResource good = fan(0);

    // Each row starts from a fresh copy of the good mesh, so that its own defect is the one reason
    // for refusal.
    PreviewMeshResource m = good;
    m.hasNormals = false;
    QTest::newRow("no normals") << m;
    m = good;
    m.hasUvs = false;
    QTest::newRow("no uvs") << m;
    m = good;
    m.vertices.clear();
    QTest::newRow("no vertices") << m;
    // An empty list, and lists that leave one or two indices over after a whole triangle.
    for (int length : {0, 4, 5}) {
        m = good;
        m.indices.resize(length);
        QTest::addRow("%d indices", length) << m;
    }
    m = good;
    m.vertices[1].normal = QVector3D();
    QTest::newRow("zero normal") << m;
    m = good;
    m.vertices[1].normal = QVector3D(std::numeric_limits<float>::quiet_NaN(), 0, 1);
    QTest::newRow("nan normal") << m;
    m = good;
    m.vertices[2].uv = QVector2D(std::numeric_limits<float>::infinity(), 0);
    QTest::newRow("infinite uv") << m;
    m = good;
    // The second triangle becomes 0, 3, 0, which has no area.
    m.indices[4] = 0;
    QTest::newRow("repeated index") << m;
    m = good;
    // Index 5 is one past the last of the five vertices, the smallest value that is out of range.
    m.indices[5] = quint32(good.vertices.size());
    QTest::newRow("index equals vertex count") << m;
    m = good;
    m.vertices[4].position = QVector3D(2, 0, 0);  // 0, 3 (at 1, 0) and 4 on one line
    m.vertices[3].position = QVector3D(1, 0, 0);
    QTest::newRow("collinear positions") << m;
    m = good;
    // With vertex 0 also at (0, 0), the second triangle covers no UV area and gives no
    // u-direction.
    m.vertices[3].uv = QVector2D(0, 0);
    m.vertices[4].uv = QVector2D(0, 0);
    QTest::newRow("coinciding uvs") << m;
    m = good;
    // Removing the normal's part from a tangent of (1, 0, 0) leaves a zero vector, which cannot be
    // normalised.
    m.vertices[3].normal = QVector3D(1, 0, 0);  // the u-direction itself
    m.vertices[1].normal = QVector3D(1, 0, 0);
    QTest::newRow("tangent along the normal") << m;
}

void tst_PreviewTangentGenerator::refusalsLeaveTheMeshAlone()
{
    QFETCH(PreviewMeshResource, mesh);
    for (PreviewVertex &v : mesh.vertices)
        v.tangent = QVector4D(0.5f, 0.25f, 0.125f, 7);  // a marker that must survive
    // The copy is taken after the markers are written, so even a single tangent changed before the
    // refusal shows up.
    const PreviewMeshResource before = mesh;
    QVERIFY(!PreviewTangentGenerator::generate(mesh));
    QVERIFY(sameMesh(mesh, before));
    QCOMPARE(mesh.tangentSource, PreviewTangentSource::None);
}

void tst_PreviewTangentGenerator::unusedVertexKeepsItsTangent()
{
    PreviewMeshResource mesh = fan(0);
    mesh.vertices.append(vertex(QVector3D(5, 5, 5), QVector2D(0.5f, 0.5f)));
    mesh.vertices.last().tangent = QVector4D(0, 0, 0, 0);
    // fan() gives five vertices, so index 5 is the appended one, which no triangle uses. The odd w
    // of 3 cannot be mistaken for a generated handedness.
    mesh.vertices[5].tangent = QVector4D(0.5f, 0, 0, 3);
    QVERIFY(PreviewTangentGenerator::generate(mesh));
    QCOMPARE(mesh.vertices.at(5).tangent, QVector4D(0.5f, 0, 0, 3));
    QCOMPARE(mesh.vertices.at(5).position, QVector3D(5, 5, 5));
}

void tst_PreviewTangentGenerator::secondRunRegenerates()
{
    // At 30 degrees the first run splits vertex 0. The second run starts from that split mesh,
    // already marked Generated, and must neither refuse it nor split it again.
    PreviewMeshResource mesh = fan(30);
    QVERIFY(PreviewTangentGenerator::generate(mesh));
    const PreviewMeshResource first = mesh;
    for (PreviewVertex &v : mesh.vertices)
        v.tangent = QVector4D();
    QVERIFY(PreviewTangentGenerator::generate(mesh));
    QVERIFY(sameMesh(mesh, first));
}

// The tests need no GUI application object. The moc include follows because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(tst_PreviewTangentGenerator)
#include "tst_previewtangentgenerator.moc"
