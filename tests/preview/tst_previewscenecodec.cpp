// The byte form in which import workers return scenes: what goes in comes out, and bytes
// from a worker that misbehaves are refused without allocating what they announce.
#include "preview/MeshImporter.h"
#include "preview/PreviewSceneCodec.h"

#include <QtTest>

#include <cstring>

namespace {

// Imported inside the test process, without a worker. KOLVEX_TEST_DATA must be a string literal,
// as it is joined to the path by literal concatenation.
PreviewScene chair()
{
    return MeshImporter::loadInProcess(QStringLiteral(KOLVEX_TEST_DATA "/chair/chair.obj"));
}

PreviewScene embedded()
{
    return MeshImporter::loadInProcess(QStringLiteral(KOLVEX_TEST_DATA "/embedded.glb"));
}

// Compares counts before elements, so the loops can index b with positions from a. There is no
// tolerance for floats, because a round trip has to give back the same values.
bool sameScene(const PreviewScene &a, const PreviewScene &b)
{
    if (a.error != b.error || a.center != b.center || a.radius != b.radius
        || a.meshes.size() != b.meshes.size() || a.materials.size() != b.materials.size()
        || a.instances.size() != b.instances.size() || a.vertices.size() != b.vertices.size())
        return false;
    for (qsizetype i = 0; i < a.meshes.size(); ++i) {
        const PreviewMeshResource &x = a.meshes.at(i);
        const PreviewMeshResource &y = b.meshes.at(i);
        // The sizes are compared first, so memcmp stays within both buffers. It compares raw
        // bytes, so even 0.0 and -0.0 would differ.
        if (x.indices != y.indices || x.vertices.size() != y.vertices.size()
            || std::memcmp(x.vertices.constData(), y.vertices.constData(),
                           size_t(x.vertices.size()) * sizeof(PreviewVertex)) != 0
            || x.materialIndex != y.materialIndex || x.tangentSource != y.tangentSource
            || x.bounds.min != y.bounds.min || x.bounds.max != y.bounds.max)
            return false;
    }
    for (qsizetype i = 0; i < a.materials.size(); ++i) {
        const PreviewMaterial &x = a.materials.at(i);
        const PreviewMaterial &y = b.materials.at(i);
        if (x.name != y.name || x.standsIn != y.standsIn || x.namedByFile != y.namedByFile
            || x.baseColorFactor != y.baseColorFactor
            || x.baseColorTexture.path != y.baseColorTexture.path
            || x.baseColorTexture.data != y.baseColorTexture.data
            || x.baseColorTexture.embeddedSize != y.baseColorTexture.embeddedSize
            || x.roughnessTexture.channel != y.roughnessTexture.channel)
            return false;
    }
    for (qsizetype i = 0; i < a.instances.size(); ++i) {
        if (a.instances.at(i).meshIndex != b.instances.at(i).meshIndex
            || a.instances.at(i).transform != b.instances.at(i).transform)
            return false;
    }
    return true;
}

} // namespace

class tst_PreviewSceneCodec : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<PreviewScene>("scene");
        QTest::newRow("chair") << chair();
        QTest::newRow("embedded texture") << embedded();
        PreviewScene failed;
        // é is one QChar but two bytes in UTF-8, so a size taken from the character count would
        // not match bytes in such an encoding.
        failed.error = QStringLiteral("Unable to import mesh file: é");
        QTest::newRow("error only") << failed;
    }

    void roundTrip()
    {
        QFETCH(PreviewScene, scene);
        const QByteArray bytes = PreviewSceneCodec::encode(scene);
        // The predicted size must match to the byte, so a format change has to reach both encode
        // and encodedSize.
        QCOMPARE(qint64(bytes.size()), PreviewSceneCodec::encodedSize(scene));
        PreviewScene decoded;
        QVERIFY(PreviewSceneCodec::decode(bytes, decoded));
        QVERIFY(sameScene(scene, decoded));
    }

    // Every cut of a good stream is refused, and leaves the target untouched.
    void truncatedIsRefused()
    {
        const QByteArray bytes = PreviewSceneCodec::encode(chair());
        PreviewScene target;
        target.error = QStringLiteral("untouched");
        // Cuts go byte by byte up to 14 and then grow by a seventh: 14, 16, 18, 20, 22, 25. The
        // start is covered closely while a long stream needs few decodes. Size 0 tests empty
        // input.
        for (qsizetype size = 0; size < bytes.size(); size += qMax<qsizetype>(1, size / 7))
            QVERIFY2(!PreviewSceneCodec::decode(bytes.left(size), target), qPrintable(QString::number(size)));
        // A surplus byte is refused too, so decode has to consume its input exactly. The target is
        // reused throughout, so one check at the end covers all the refusals.
        QVERIFY(!PreviewSceneCodec::decode(bytes + 'x', target));
        QCOMPARE(target.error, QStringLiteral("untouched"));
    }

    // A worker that points past its own data is caught on this side.
    void outOfRangeReferencesAreRefused()
    {
        PreviewScene scene = chair();
        // first() on an empty list is undefined, so this guard comes before the edits.
        QVERIFY(!scene.meshes.isEmpty() && !scene.meshes.first().indices.isEmpty());
        PreviewScene decoded;

        PreviewScene badIndex = scene;
        // The vertex count itself is the first index out of range: with n vertices the last good
        // one is n - 1. The next two cases use the same limit for meshes and materials.
        badIndex.meshes.first().indices.first() = quint32(badIndex.meshes.first().vertices.size());
        QVERIFY(!PreviewSceneCodec::decode(PreviewSceneCodec::encode(badIndex), decoded));

        PreviewScene badInstance = scene;
        badInstance.instances.first().meshIndex = qint32(scene.meshes.size());
        QVERIFY(!PreviewSceneCodec::decode(PreviewSceneCodec::encode(badInstance), decoded));

        PreviewScene badMaterial = scene;
        badMaterial.meshes.first().materialIndex = qint32(scene.materials.size());
        QVERIFY(!PreviewSceneCodec::decode(PreviewSceneCodec::encode(badMaterial), decoded));

        PreviewScene badTexels = scene;
        // 12 bytes for 2 x 2 texels is 3 bytes each. decode refuses the pair, so the data length
        // has to fit embeddedSize.
        badTexels.materials.first().baseColorTexture.data = QByteArray(12, 'x');
        badTexels.materials.first().baseColorTexture.embeddedSize = QSize(2, 2);
        QVERIFY(!PreviewSceneCodec::decode(PreviewSceneCodec::encode(badTexels), decoded));
    }

    // A count far beyond the bytes that follow is refused before anything is reserved.
    void hugeCountsAreRefused()
    {
        PreviewScene scene;
        scene.error = QStringLiteral("x");
        QByteArray bytes = PreviewSceneCodec::encode(scene);
        // The loose vertex count follows magic, two texts, centre and radius.
        const qsizetype countAt = 4 + (8 + 1) + 8 + 12 + 4;
        // At 48 bytes a vertex, 2^60 of them come to 3 x 2^64 bytes, which wraps to 0 in 64 bits;
        // a check that multiplied without care would find nothing wrong.
        const quint64 huge = quint64(1) << 60;
        // The offset adds up to 37, which is not aligned for a quint64, hence memcpy. It holds
        // only while the error text is one byte long.
        std::memcpy(bytes.data() + countAt, &huge, sizeof(huge));
        PreviewScene decoded;
        QVERIFY(!PreviewSceneCodec::decode(bytes, decoded));
    }
};

QTEST_MAIN(tst_PreviewSceneCodec)
#include "tst_previewscenecodec.moc"
