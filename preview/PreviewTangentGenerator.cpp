/*
 * Derives tangents in two passes over the mesh. The first walks the triangles, computes each one's
 * tangent and bitangent from positions and UVs, and adds them to clusters kept per vertex, noting
 * for each index entry which cluster it joined. The second turns every cluster into one output
 * vertex, after which the indices are rewritten through those notes. Any invalid or degenerate
 * input ends the run before the mesh is assigned.
 */
#include "preview/PreviewTangentGenerator.h"

#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Mostly compared with squared lengths, where it corresponds to a length of 1e-6.
constexpr float tiny = 1e-12f;

// Running sums for the corners of one vertex that can share a tangent. `sign` is the UV
// orientation of its triangles, and `outputVertex` stays -1 until the second pass assigns it.
struct TangentCluster
{
    QVector3D tangent;
    QVector3D bitangent;
    int sign = 1;
    int outputVertex = -1;
};

bool isFinite(const QVector3D &v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

float cornerAngle(const QVector3D &a, const QVector3D &b)
{
    // Rounding can push the dot product of two parallel unit vectors just past 1, where acos
    // returns NaN.
    const float cosine = std::clamp(QVector3D::dotProduct(a.normalized(), b.normalized()), -1.0f, 1.0f);
    return std::acos(cosine);
}

// Removes the normal's share of a direction; false when nothing usable is left.
bool orthogonalise(const QVector3D &direction, const QVector3D &normal, QVector3D *result)
{
    QVector3D projected = direction - normal * QVector3D::dotProduct(normal, direction);
    // A direction parallel to the normal leaves nothing and fails here. The negated comparison
    // also rejects NaN, which `<= tiny` would let through.
    if (!isFinite(projected) || !(projected.lengthSquared() > tiny))
        return false;
    projected.normalize();
    *result = projected;
    return true;
}

} // namespace

bool PreviewTangentGenerator::generate(PreviewMeshResource &mesh)
{
    if (mesh.tangentSource == PreviewTangentSource::Imported)
        return false;
    if (!mesh.hasNormals || !mesh.hasUvs)
        return false;
    const qsizetype vertexCount = mesh.vertices.size();
    const qsizetype indexCount = mesh.indices.size();
    if (vertexCount == 0 || indexCount == 0 || indexCount % 3 != 0)
        return false;
    for (const PreviewVertex &vertex : std::as_const(mesh.vertices)) {
        if (!isFinite(vertex.position) || !isFinite(vertex.normal) || !std::isfinite(vertex.uv.x())
            || !std::isfinite(vertex.uv.y()) || !(vertex.normal.lengthSquared() > tiny)) {
            return false;
        }
    }

    const PreviewVertex *vertices = mesh.vertices.constData();
    const quint32 *indices = mesh.indices.constData();
    std::vector<std::vector<TangentCluster>> clusters(static_cast<size_t>(vertexCount));
    // For each index entry, the position of its cluster within the list of its vertex.
    std::vector<int> corners(static_cast<size_t>(indexCount), -1);

    for (qsizetype t = 0; t < indexCount / 3; ++t) {
        const quint32 i[3] = {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
        // Checked before any vertex is read through these indices. A repeated index would make a
        // triangle without area.
        if (i[0] >= quint64(vertexCount) || i[1] >= quint64(vertexCount) || i[2] >= quint64(vertexCount)
            || i[0] == i[1] || i[1] == i[2] || i[0] == i[2]) {
            return false;
        }
        const QVector3D p0 = vertices[i[0]].position;
        const QVector3D p1 = vertices[i[1]].position;
        const QVector3D p2 = vertices[i[2]].position;
        const QVector3D e1 = p1 - p0;
        const QVector3D e2 = p2 - p0;
        const QVector3D faceNormal = QVector3D::crossProduct(e1, e2);
        if (!isFinite(faceNormal) || !(faceNormal.lengthSquared() > tiny))
            return false;

        const QVector2D uv0 = vertices[i[0]].uv;
        const float du1 = vertices[i[1]].uv.x() - uv0.x();
        const float dv1 = vertices[i[1]].uv.y() - uv0.y();
        const float du2 = vertices[i[2]].uv.x() - uv0.x();
        const float dv2 = vertices[i[2]].uv.y() - uv0.y();
        // Twice the signed UV area. UVs (0,0), (1,0), (0,1) give 1; swapping the last two gives
        // -1, a mirrored layout. Near zero, the UVs define no tangent direction.
        const float d = du1 * dv2 - du2 * dv1;
        if (!std::isfinite(d) || !(std::fabs(d) > tiny))
            return false;

        // Solves e1 = du1 * T + dv1 * B and e2 = du2 * T + dv2 * B for T and B. In the unmirrored
        // example above, T is e1 and B is e2.
        const float r = 1.0f / d;
        const QVector3D tangent = (e1 * dv2 - e2 * dv1) * r;
        const QVector3D bitangent = (e2 * du1 - e1 * du2) * r;
        if (!isFinite(tangent) || !isFinite(bitangent))
            return false;
        const int sign = d < 0 ? -1 : 1;

        // Weighting by corner angle keeps the sum independent of how a flat face is cut: two 45
        // degree corners weigh as much as one of 90.
        const float angles[3] = {cornerAngle(e1, e2), cornerAngle(p0 - p1, p2 - p1),
                                 cornerAngle(p0 - p2, p1 - p2)};
        for (int c = 0; c < 3; ++c) {
            const quint32 v = i[c];
            const QVector3D normal = vertices[v].normal.normalized();
            QVector3D direction;
            // The projected direction only selects the cluster; the sums take the raw tangent,
            // which is projected once in the second pass.
            if (!orthogonalise(tangent, normal, &direction))
                return false;

            std::vector<TangentCluster> &list = clusters[v];
            int chosen = -1;
            for (size_t k = 0; k < list.size(); ++k) {
                const TangentCluster &cluster = list[k];
                if (cluster.sign != sign)
                    continue;
                // 0.999 is the cosine of about 2.6 degrees; a direction further than that from the
                // sum needs another cluster. A sum that has cancelled out accepts any direction.
                // The first match wins, so triangle order can affect the grouping.
                if (cluster.tangent.lengthSquared() <= tiny
                    || QVector3D::dotProduct(cluster.tangent.normalized(), direction) >= 0.999f) {
                    chosen = int(k);
                    break;
                }
            }
            if (chosen < 0) {
                list.push_back(TangentCluster{QVector3D(), QVector3D(), sign, -1});
                chosen = int(list.size() - 1);
            }
            list[size_t(chosen)].tangent += angles[c] * tangent;
            list[size_t(chosen)].bitangent += angles[c] * bitangent;
            corners[size_t(3 * t + c)] = chosen;
        }
    }

    // Built aside and swapped in at the end, so a failure leaves the mesh untouched.
    QList<PreviewVertex> newVertices = mesh.vertices;
    QList<quint32> newIndices(indexCount);
    for (qsizetype v = 0; v < vertexCount; ++v) {
        std::vector<TangentCluster> &list = clusters[size_t(v)];
        // A vertex that no triangle uses has no clusters and stays as it was.
        for (size_t k = 0; k < list.size(); ++k) {
            TangentCluster &cluster = list[k];
            const QVector3D normal = vertices[v].normal.normalized();
            QVector3D direction;
            if (!orthogonalise(cluster.tangent, normal, &direction))
                return false;
            if (!isFinite(cluster.bitangent) || !(cluster.bitangent.lengthSquared() > tiny))
                return false;
            // Tells on which side of the normal and tangent the bitangent lies. Only its sign is
            // kept, in the tangent's w, so that the bitangent can be rebuilt from a cross product.
            const float handedness =
                QVector3D::dotProduct(QVector3D::crossProduct(normal, direction), cluster.bitangent);
            if (!std::isfinite(handedness) || !(std::fabs(handedness) > tiny))
                return false;
            // The first cluster keeps the original slot and further ones append copies, so
            // original positions never shift: in a mesh of 100 vertices, the first split of vertex
            // 5 yields vertices 5 and 100.
            if (k == 0) {
                cluster.outputVertex = int(v);
            } else {
                const PreviewVertex copy = newVertices.at(v);
                newVertices.append(copy);
                cluster.outputVertex = int(newVertices.size() - 1);
            }
            newVertices[cluster.outputVertex].tangent =
                QVector4D(direction, handedness < 0 ? -1.0f : 1.0f);
        }
    }
    for (qsizetype i = 0; i < indexCount; ++i) {
        // `indices` still points at the mesh's old data, whose vertex numbers select the cluster
        // lists.
        const std::vector<TangentCluster> &list = clusters[indices[i]];
        const int k = corners[size_t(i)];
        if (k < 0 || size_t(k) >= list.size())
            return false;
        newIndices[i] = quint32(list[size_t(k)].outputVertex);
    }

    // Must come after the last use of `vertices` and `indices`, which point into the lists
    // replaced here.
    mesh.vertices = std::move(newVertices);
    mesh.indices = std::move(newIndices);
    mesh.tangentSource = PreviewTangentSource::Generated;
    return true;
}
