#pragma once

#include <QString>
#include <QUrl>

namespace Announcements {

// One platform's newest build as the announcements feed names it.
struct Latest
{
    QString version; // three or four dot-separated numbers in canonical form
    QUrl url;        // where the build is offered; always a safe https URL

    friend bool operator==(const Latest &, const Latest &) = default;
};

} // namespace Announcements
