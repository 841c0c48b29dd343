#pragma once

#include <QtGlobal>

// What kind of asset a preview image shows. Kept as a 32-bit value so that a
// value the producer made up survives: every value outside 1..3 counts as
// Unknown where the kind decides anything.
enum class AiAssetKind : qint32 {
    Unknown = 0,
    Mesh = 1,
    Material = 2,
    Hdri = 3,
};
