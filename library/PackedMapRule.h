#pragma once

#include <QString>
#include <QStringList>

// One channel-packed texture layout: the words that name it in a file name
// and the channel key carried in each colour channel.
struct PackedMapRule
{
    QStringList aliases;
    QString red;
    QString green;
    QString blue;

    bool operator==(const PackedMapRule &other) const = default;
};
