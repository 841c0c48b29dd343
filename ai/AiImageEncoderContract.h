#pragma once

#include <QLatin1String>

// The image encoder that tag vectors are made for. A vocabulary made for any
// other encoder is refused, and the id goes into the model signature that
// decides when stored AI tags are stale.
struct AiImageEncoderContract
{
    static constexpr QLatin1String ModelId{"TinyCLIP-ResNet-19M-Text-19M"};
    static constexpr int Dimension = 1024; // floats per embedding
};
