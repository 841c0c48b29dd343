#pragma once

#include <QMetaType>
#include <QString>

// One tag of an asset: "user", "ai", or a derived source such as
// "analyzer" (kind tags) or "filename" (taxonomy tags found in file names).
struct TagValue
{
    QString name;   // as written: the name to store; as read: the display name
    QString source;
};

Q_DECLARE_METATYPE(TagValue)
