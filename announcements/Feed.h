#pragma once

#include "announcements/Item.h"
#include "announcements/Latest.h"

#include <QDateTime>
#include <QList>

namespace Announcements {

// One accepted announcements feed document.
struct Feed
{
    QDateTime generatedAt; // UTC
    Latest latestWindows;
    Latest latestMacos;
    QList<Item> items; // at most 50, in feed order, ids distinct

    friend bool operator==(const Feed &, const Feed &) = default;
};

} // namespace Announcements
