#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Announcements {

// One announcement of the feed, or the synthetic update offer. Texts are kept
// exactly as the feed gives them (trimmed); views show them as plain text.
// Two items are equal when every field is: the inbox relies on it to keep its
// rows when a refresh brings the same items.
struct Item
{
    QString id;
    QString type;     // "announcement", "service" or "release"
    QString priority; // "normal", "important" or "critical"
    QString title;
    QString body;
    QString version;       // empty, or a canonical version text
    QStringList platforms; // empty for every platform, else distinct names in feed order
    QDateTime publishedAt; // UTC; valid in every accepted item
    QDateTime expiresAt;   // UTC; invalid when the item never expires
    QUrl detailsUrl;       // empty or a safe https URL
    QUrl actionUrl;        // empty or a safe https URL
    QString actionLabel;   // empty exactly when actionUrl is (for feed items)
    bool updateAvailable = false; // true only on the synthetic update item

    friend bool operator==(const Item &, const Item &) = default;
};

} // namespace Announcements
