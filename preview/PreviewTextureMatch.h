#pragma once

#include "library/IndexedFile.h"

#include <QString>

#include <optional>

// The outcome of matching one material slot against an asset's texture files.
struct PreviewTextureMatch
{
    std::optional<IndexedFile> file;  // none: no unique match
    int channel = -1;                 // -1 the whole image; 0, 1, 2 a packed map's red, green, blue
    QString descriptor;               // "direct:<label>" or "packed:<name>:<channel>"
};
