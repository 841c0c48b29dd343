#pragma once

#include <QImage>
#include <QList>

// Prepares a preview picture for the image encoder: a 224 x 224 centre crop
// after a Catmull-Rom resize that brings the short side to 224, and the
// crop's planar, mean/deviation-normalised float tensor. Pure functions,
// safe on any thread.
namespace AiImagePreprocessing {

inline constexpr int CropSize = 224;
inline constexpr int PlaneSize = CropSize * CropSize;
inline constexpr int TensorSize = 3 * PlaneSize;

// The 224 x 224 RGB888 crop, or a null image for a null or empty picture.
QImage centerCrop(const QImage &image);

// 3 x 224 x 224 floats, plane 0 red, 1 green, 2 blue, each row-major; empty
// when the crop is null.
QList<float> toTensor(const QImage &image);

} // namespace AiImagePreprocessing
