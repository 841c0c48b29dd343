#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One suggested tag, as tag selection produces it.
struct AiTagScore
{
    QString id;   // exactly as the tag-vector asset stores it: trimmed, case kept
    QString name; // display name
    float score = 0.0f;     // cosine similarity, -1..1
    float threshold = 0.0f; // the tag's own threshold, or 0 where its facet admits every tag
};

Q_DECLARE_METATYPE(AiTagScore)

// Score lists travel through queued signals; register the list by name.
inline const int aiTagScoreListMetaTypeId = qRegisterMetaType<QList<AiTagScore>>("QList<AiTagScore>");
