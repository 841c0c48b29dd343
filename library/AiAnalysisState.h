#pragma once

#include <QString>

// What the AI tagger last analysed for one asset key.
struct AiAnalysisState
{
    QString assetKey;
    QString inputFingerprint;
    QString modelSignature;
    QString vectorSignature;
    qint64 completedAtMs = 0; // UTC, milliseconds since the epoch
};
