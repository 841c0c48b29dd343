#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One file of a downloadable variant: where it goes under the variant's output
// folder, where it comes from, and what it should be.
struct OnlineAssetFile
{
    QString path;     // relative, forward slashes
    QString url;
    qint64 size = -1; // bytes; -1 when unknown
    QString checksum; // MD5 as hexadecimal digits; empty when unknown
};

Q_DECLARE_METATYPE(OnlineAssetFile)
