#pragma once

#include <QImage>
#include <QString>

// Names the dominant colour of a picture as a tag id ("color/red", ...) from
// its pixels alone: the picture is fitted into 64 x 64, every visible pixel
// falls into one of eleven HSV bins, and the fullest bin wins (ties to the
// earlier bin). Pure, safe on any thread.
namespace AiPrimaryColorClassifier {

// One of the eleven "color/..." ids, or an empty text for a null, empty or
// fully transparent picture.
QString classify(const QImage &image);

} // namespace AiPrimaryColorClassifier
