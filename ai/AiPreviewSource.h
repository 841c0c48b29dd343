#pragma once

#include <QtGlobal>

// Where a preview image comes from. Value 3 has no name and no producer, yet
// it is eligible and tag selection treats it like ExplicitPreview; values
// above 4 are never eligible.
enum class AiPreviewSource : qint32 {
    NoPreview = 0,
    ExplicitPreview = 1,
    GeneratedThumbnail = 2,
    BaseColorFallback = 4,
};
