#pragma once

#include "announcements/Feed.h"

#include <QString>

namespace Announcements {

// What parsing a feed document gave: the feed when error is empty, else the
// short lower-case reason of the first failing check (for the log only). A
// refused document's feed is partly filled and must not be used.
struct FeedParseResult
{
    Feed feed;
    QString error;
};

} // namespace Announcements
