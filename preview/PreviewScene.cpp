/*
 * Fits a scene into the unit sphere around the origin. The bounding boxes of the instanced meshes
 * are carried through the instance transforms and joined into one box. That box's centre and half
 * diagonal then give a shift and a scale, which are put in front of each instance's transform.
 * Vertices stay as they are, and a scene that cannot be fitted keeps its transforms and gets an
 * error text.
 */
#include "preview/PreviewScene.h"

#include <algorithm>
#include <cmath>

namespace {

const QString noUsableBounds = QStringLiteral("Scene has no usable bounds.");

bool isFinite(const QVector3D &v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

} // namespace

void normalizePreviewSceneBounds(PreviewScene &scene)
{
    // Work in double so that the box of huge or tiny coordinates keeps its precision.
    double lo[3] = {0.0, 0.0, 0.0};
    double hi[3] = {0.0, 0.0, 0.0};
    bool any = false;
    bool finite = true;
    for (const PreviewMeshInstance &instance : std::as_const(scene.instances)) {
        if (instance.meshIndex < 0 || instance.meshIndex >= scene.meshes.size())
            continue;
        const PreviewBounds &bounds = scene.meshes.at(instance.meshIndex).bounds;
        if (!bounds.valid)
            continue;
        // The three low bits of `corner` choose max or min per axis: corner 5 (binary 101) is max
        // x, min y, max z.
        for (int corner = 0; corner < 8; ++corner) {
            const QVector3D local((corner & 1) ? bounds.max.x() : bounds.min.x(),
                                  (corner & 2) ? bounds.max.y() : bounds.min.y(),
                                  (corner & 4) ? bounds.max.z() : bounds.min.z());
            // QMatrix4x4::map divides by w for projective matrices.
            const QVector3D p = instance.transform.map(local);
            if (!isFinite(p)) {
                finite = false;
                continue;
            }
            for (int axis = 0; axis < 3; ++axis) {
                const double value = p[axis];
                if (!any) {
                    lo[axis] = hi[axis] = value;
                } else {
                    lo[axis] = std::min(lo[axis], value);
                    hi[axis] = std::max(hi[axis], value);
                }
            }
            any = true;
        }
    }

    if (!any || !finite) {
        // A corner that maps to infinity or NaN cannot be fitted into the unit sphere.
        scene.error = noUsableBounds;
        scene.center = QVector3D();
        scene.radius = 0.0f;
        return;
    }

    double c[3];
    double d[3];
    for (int axis = 0; axis < 3; ++axis) {
        c[axis] = lo[axis] * 0.5 + hi[axis] * 0.5;
        d[axis] = hi[axis] - c[axis];
    }
    // Half the box's diagonal: a box from (0, 0, 0) to (2, 4, 4) has centre (1, 2, 2), half sides
    // 1, 2, 2 and radius 3.
    const double radius = std::hypot(d[0], d[1], d[2]);
    const QVector3D center{float(c[0]), float(c[1]), float(c[2])};
    scene.center = center;

    // Negated so that a NaN radius is refused as well as a tiny one.
    if (!(radius > 1e-6)) {
        scene.error = noUsableBounds;
        scene.radius = 0.0f;
        return;
    }

    // Each call multiplies on the right, so the shift acts on a point first: p becomes (p -
    // center) / radius.
    QMatrix4x4 normalize;
    normalize.scale(float(1.0 / radius));
    normalize.translate(-center);
    for (PreviewMeshInstance &instance : scene.instances)
        instance.transform = normalize * instance.transform;
    scene.center = QVector3D();
    scene.radius = 1.0f;
    scene.error.clear();
}
