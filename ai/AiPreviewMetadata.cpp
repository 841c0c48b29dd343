#include "ai/AiPreviewMetadata.h"

bool AiPreviewMetadata::isEligible() const
{
    // One unsigned comparison keeps 0 and every value above 4, negative
    // values included, out.
    const auto shifted = static_cast<quint32>(static_cast<qint32>(source)) - 1u;
    return fileExists && usable && shifted < 4u;
}
