/*
 * Turns a scene into one flat byte string and back. Encoding runs the same write() twice, first
 * with a Writer that only counts and then with one that fills a buffer of that size. Decoding
 * reads the fields in the same order through a Reader, whose failure flag stays set once raised,
 * so most reads need no check of their own. Counts, indices and enum values are checked on the
 * way, and the caller's scene is replaced only if the whole input passes.
 */
#include "preview/PreviewSceneCodec.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

constexpr quint32 codecMagic = 0x4b505331; // "KPS1"

// Writes into a buffer of known size, or only counts when it has none.
class Writer
{
public:
    // Without a buffer the Writer only counts. With one it does no bounds check, so the buffer
    // must hold all that will be written.
    explicit Writer(char *out = nullptr) : m_out(out) {}

    qint64 written() const { return m_written; }

    void raw(const void *data, size_t size)
    {
        if (m_out && size > 0) {
            std::memcpy(m_out, data, size);
            m_out += size;
        }
        m_written += qint64(size);
    }
    template<typename T>
    void value(T v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        // Copies the value's bytes as they lie in memory, so the stream has the byte order of the
        // machine that wrote it.
        raw(&v, sizeof(T));
    }
    void bytes(const QByteArray &data)
    {
        // The length goes first as 8 bytes: the text "abc" takes 8 + 3 = 11 bytes.
        value(quint64(data.size()));
        raw(data.constData(), size_t(data.size()));
    }
    void text(const QString &s) { bytes(s.toUtf8()); }
    void vector(const QVector3D &v)
    {
        value(v.x());
        value(v.y());
        value(v.z());
    }
    void vector(const QVector4D &v)
    {
        value(v.x());
        value(v.y());
        value(v.z());
        value(v.w());
    }
    template<typename T>
    void list(const QList<T> &items)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        // Stores the number of elements, not bytes, then their memory as one block. The layout of
        // T is therefore part of the format, and changing a field of such a struct changes the
        // stream.
        value(quint64(items.size()));
        raw(items.constData(), size_t(items.size()) * sizeof(T));
    }

private:
    char *m_out;
    qint64 m_written = 0;
};

// Reads from the front of a byte array that it does not copy, so the array must outlive it. After
// the first failure nothing more is consumed and each read gives zero or an empty value.
class Reader
{
public:
    explicit Reader(const QByteArray &in) : m_data(in.constData()), m_left(quint64(in.size())) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_left == 0; }

    template<typename T>
    T value()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T v{};
        if (!take(sizeof(T)))
            return v;
        // take() has already moved past the value, hence the step back.
        std::memcpy(&v, m_data - sizeof(T), sizeof(T));
        return v;
    }
    bool flag()
    {
        const quint8 v = value<quint8>();
        // Only 0 and 1 are accepted, the two values the Writer stores for a bool.
        if (v > 1)
            m_ok = false;
        return v == 1;
    }
    QByteArray bytes()
    {
        const quint64 size = value<quint64>();
        // Compared as unsigned 64-bit before the cast: a size that passes is no larger than the
        // input, so it fits qsizetype and the allocation stays bounded.
        if (!m_ok || size > m_left) {
            m_ok = false;
            return {};
        }
        QByteArray result(m_data, qsizetype(size));
        take(size);
        return result;
    }
    QString text() { return QString::fromUtf8(bytes()); }
    QVector3D vector3()
    {
        // Read into named variables because the order in which function arguments are evaluated is
        // not fixed, and the stream needs x first.
        const float x = value<float>(), y = value<float>(), z = value<float>();
        return QVector3D(x, y, z);
    }
    QVector4D vector4()
    {
        const float x = value<float>(), y = value<float>(), z = value<float>(), w = value<float>();
        return QVector4D(x, y, z, w);
    }
    template<typename T>
    QList<T> list()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        const quint64 count = value<quint64>();
        // Dividing avoids the overflow that count * sizeof(T) could have. With 10 bytes left and
        // 4-byte elements, 10 / 4 = 2, so a count of 3 is refused.
        if (!m_ok || count > m_left / sizeof(T)) {
            m_ok = false;
            return {};
        }
        // Copied out of the byte buffer: it need not be aligned for T.
        QList<T> result;
        result.resize(qsizetype(count));
        std::memcpy(static_cast<void *>(result.data()), m_data, size_t(count) * sizeof(T));
        take(count * sizeof(T));
        return result;
    }
    // A count of records of at least `minimumBytes` each; refused when the rest of the
    // input could not hold that many.
    qsizetype count(quint64 minimumBytes)
    {
        // Callers reserve memory for the count returned, so this test keeps a corrupt number from
        // asking for a huge block.
        const quint64 n = value<quint64>();
        if (!m_ok || n > m_left / minimumBytes) {
            m_ok = false;
            return 0;
        }
        return qsizetype(n);
    }
    // Lets the decoder reject a value that was read correctly but is out of range, through the
    // same flag as a short input.
    void fail() { m_ok = false; }

private:
    // The one place where the position moves. It advances fully or not at all, and a failure is
    // remembered.
    bool take(quint64 size)
    {
        if (!m_ok || size > m_left) {
            m_ok = false;
            return false;
        }
        m_data += size;
        m_left -= size;
        return true;
    }

    const char *m_data;
    quint64 m_left;
    bool m_ok = true;
};

void writeTexture(Writer &w, const PreviewTextureRef &ref)
{
    w.text(ref.path);
    w.bytes(ref.data);
    w.value(qint32(ref.embeddedSize.width()));
    w.value(qint32(ref.embeddedSize.height()));
    w.value(quint8(ref.compressed));
    w.value(ref.uvIndex);
    w.value(ref.channel);
}

// Reads the fields in writeTexture's order. A bad value only marks the Reader as failed; the
// returned reference is then dropped with the rest of the scene by decode().
PreviewTextureRef readTexture(Reader &r)
{
    PreviewTextureRef ref;
    ref.path = r.text();
    ref.data = r.bytes();
    const qint32 width = r.value<qint32>();
    const qint32 height = r.value<qint32>();
    ref.compressed = r.flag();
    ref.uvIndex = r.value<qint32>();
    ref.channel = r.value<qint32>();
    // Without raw texels there is no size to record, so it must be the -1 x -1 of a default QSize.
    if (ref.compressed || ref.data.isEmpty()) {
        if (width != -1 || height != -1)
            r.fail();
    } else if (width <= 0 || height <= 0 || qint64(width) * qint64(height) * 4 != ref.data.size()) {
        // Raw texels must be exactly width x height x 4 bytes: the texture loader reads them so.
        r.fail();
    }
    ref.embeddedSize = QSize(width, height);
    if (ref.uvIndex < 0 || ref.channel < -1 || ref.channel > 3)
        r.fail();
    return ref;
}

void writeMatrix(Writer &w, const QMatrix4x4 &m)
{
    // Sixteen floats in QMatrix4x4's own column-major storage order, 64 bytes; readMatrix() fills
    // the same storage.
    const float *values = m.constData();
    for (int i = 0; i < 16; ++i)
        w.value(values[i]);
}

QMatrix4x4 readMatrix(Reader &r)
{
    QMatrix4x4 m;
    float *values = m.data();
    for (int i = 0; i < 16; ++i)
        values[i] = r.value<float>();
    // Writing through data() makes Qt treat the matrix as a general one. optimize() works out its
    // kind again from the values, so it must follow the loop; without it, mapping and multiplying
    // would lose their shortcuts.
    m.optimize();
    return m;
}

// Declared ahead because the public functions that call it come before its body.
void write(Writer &w, const PreviewScene &scene);

} // namespace

QByteArray PreviewSceneCodec::encode(const PreviewScene &scene)
{
    // Can stay uninitialised: the size comes from the same write() that then fills it, so every
    // byte is overwritten.
    QByteArray out(qsizetype(encodedSize(scene)), Qt::Uninitialized);
    encodeInto(scene, out.data());
    return out;
}

// Makes a full pass without a buffer, so the size cannot drift from what is written. It costs
// about one encoding without the copying, including the UTF-8 conversion of each text.
qint64 PreviewSceneCodec::encodedSize(const PreviewScene &scene)
{
    Writer counter;
    write(counter, scene);
    return counter.written();
}

// `out` must have room for encodedSize(scene) bytes, and the scene must not change between the two
// calls.
void PreviewSceneCodec::encodeInto(const PreviewScene &scene, char *out)
{
    Writer w(out);
    write(w, scene);
}

namespace {

// This order is the format. A field added, moved or retyped here needs the same change in decode()
// and in the minimum record sizes there, and a new codecMagic so that data in the former layout is
// refused.
void write(Writer &w, const PreviewScene &scene)
{
    w.value(codecMagic);
    w.text(scene.error);
    w.text(scene.materialBinding);
    w.vector(scene.center);
    w.value(scene.radius);
    w.list(scene.vertices);

    w.value(quint64(scene.meshes.size()));
    for (const PreviewMeshResource &mesh : scene.meshes) {
        w.list(mesh.vertices);
        w.list(mesh.indices);
        w.value(mesh.materialIndex);
        w.value(quint8(mesh.hasNormals));
        w.value(quint8(mesh.hasUvs));
        // Enums are widened to a fixed 32 bits, so the stream does not depend on their underlying
        // type.
        w.value(qint32(mesh.tangentSource));
        w.vector(mesh.bounds.min);
        w.vector(mesh.bounds.max);
        w.value(quint8(mesh.bounds.valid));
    }

    w.value(quint64(scene.materials.size()));
    for (const PreviewMaterial &material : scene.materials) {
        w.text(material.name);
        w.value(qint32(material.bindingState));
        w.value(qint32(material.bindingSource));
        w.vector(material.baseColorFactor);
        w.value(material.roughnessFactor);
        w.value(material.metallicFactor);
        w.value(material.occlusionFactor);
        w.value(quint8(material.roughnessFactorExplicit));
        w.value(quint8(material.metallicFactorExplicit));
        writeTexture(w, material.baseColorTexture);
        writeTexture(w, material.normalTexture);
        writeTexture(w, material.roughnessTexture);
        writeTexture(w, material.metallicTexture);
        writeTexture(w, material.occlusionTexture);
        w.value(quint8(material.standsIn));
        w.value(quint8(material.namedByFile));
        w.text(material.bindingSignature);
    }

    w.value(quint64(scene.instances.size()));
    for (const PreviewMeshInstance &instance : scene.instances) {
        w.value(instance.meshIndex);
        writeMatrix(w, instance.transform);
    }
}

} // namespace

// Returns false and leaves `result` untouched on any failure. Empty input fails at once, since the
// first value then reads as 0.
bool PreviewSceneCodec::decode(const QByteArray &bytes, PreviewScene &result)
{
    Reader r(bytes);
    if (r.value<quint32>() != codecMagic)
        return false;
    PreviewScene scene;
    scene.error = r.text();
    scene.materialBinding = r.text();
    scene.center = r.vector3();
    scene.radius = r.value<float>();
    scene.vertices = r.list<PreviewVertex>();

    // Each record below takes at least this many bytes in the stream.
    constexpr quint64 minimumMeshBytes = 8 + 8 + 4 + 1 + 1 + 4 + 24 + 1;
    // The sum is 51, a mesh with both lists empty. With 100 bytes left, 100 / 51 = 1, so a count
    // of 2 is refused before anything is reserved.
    const qsizetype meshCount = r.count(minimumMeshBytes);
    scene.meshes.reserve(meshCount);
    // Testing ok() on each round ends the loop after the first bad record, so a long count is not
    // run through with empty meshes.
    for (qsizetype i = 0; r.ok() && i < meshCount; ++i) {
        PreviewMeshResource mesh;
        mesh.vertices = r.list<PreviewVertex>();
        mesh.indices = r.list<quint32>();
        mesh.materialIndex = r.value<qint32>();
        mesh.hasNormals = r.flag();
        mesh.hasUvs = r.flag();
        const qint32 tangentSource = r.value<qint32>();
        if (tangentSource < 0 || tangentSource > 2)
            r.fail();
        mesh.tangentSource = PreviewTangentSource(tangentSource);
        mesh.bounds.min = r.vector3();
        mesh.bounds.max = r.vector3();
        mesh.bounds.valid = r.flag();
        // Indices come in threes, one triangle each.
        if (mesh.indices.size() % 3 != 0)
            r.fail();
        const quint64 vertexCount = quint64(mesh.vertices.size());
        for (const quint32 index : std::as_const(mesh.indices)) {
            // Keeps triangles from pointing past the mesh's vertices; a mesh without vertices can
            // therefore have no indices.
            if (index >= vertexCount) {
                r.fail();
                break;
            }
        }
        scene.meshes.append(std::move(mesh));
    }

    // The sum is 221: five textures of 33 bytes each, with empty path and data, plus 56 bytes for
    // the other fields with empty texts.
    constexpr quint64 minimumMaterialBytes = 8 + 4 + 4 + 16 + 12 + 2 + 5 * (8 + 8 + 4 + 4 + 1 + 4 + 4) + 2 + 8;
    const qsizetype materialCount = r.count(minimumMaterialBytes);
    scene.materials.reserve(materialCount);
    for (qsizetype i = 0; r.ok() && i < materialCount; ++i) {
        PreviewMaterial material;
        material.name = r.text();
        const qint32 state = r.value<qint32>();
        const qint32 source = r.value<qint32>();
        // The casts below take any number, so the ranges are checked on the plain integers.
        if (state < 0 || state > 1 || source < 0 || source > 3)
            r.fail();
        material.bindingState = PreviewMaterialBindingState(state);
        material.bindingSource = PreviewMaterialBindingSource(source);
        material.baseColorFactor = r.vector4();
        material.roughnessFactor = r.value<float>();
        material.metallicFactor = r.value<float>();
        material.occlusionFactor = r.value<float>();
        material.roughnessFactorExplicit = r.flag();
        material.metallicFactorExplicit = r.flag();
        material.baseColorTexture = readTexture(r);
        material.normalTexture = readTexture(r);
        material.roughnessTexture = readTexture(r);
        material.metallicTexture = readTexture(r);
        material.occlusionTexture = readTexture(r);
        material.standsIn = r.flag();
        material.namedByFile = r.flag();
        material.bindingSignature = r.text();
        scene.materials.append(std::move(material));
    }
    // Has to wait until here because the meshes come before the materials in the stream. An index
    // of -1 is accepted.
    for (const PreviewMeshResource &mesh : std::as_const(scene.meshes)) {
        if (mesh.materialIndex < -1 || mesh.materialIndex >= scene.materials.size())
            r.fail();
    }

    // An instance has a fixed size of 68 bytes: the mesh index and sixteen floats.
    const qsizetype instanceCount = r.count(4 + 64);
    scene.instances.reserve(instanceCount);
    for (qsizetype i = 0; r.ok() && i < instanceCount; ++i) {
        PreviewMeshInstance instance;
        instance.meshIndex = r.value<qint32>();
        instance.transform = readMatrix(r);
        // Can be checked at once, as all meshes have been read by now.
        if (instance.meshIndex < 0 || instance.meshIndex >= scene.meshes.size())
            r.fail();
        scene.instances.append(instance);
    }

    // Bytes left over are an error too, so input with a tail is refused. A radius of 0 passes: it
    // is what a scene without usable bounds has.
    if (!r.ok() || !r.atEnd() || !std::isfinite(scene.radius) || scene.radius < 0.0f)
        return false;
    result = std::move(scene);
    return true;
}
