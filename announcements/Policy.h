#pragma once

#include "announcements/Feed.h"
#include "announcements/FeedParseResult.h"
#include "announcements/Item.h"
#include "announcements/Latest.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Announcements {

// The rules of the announcements feed: strict validation of the document,
// which items are in force, when a newer build exists and how it is offered,
// which items a toast presents. Stateless; every function may run on any
// thread (the only shared state is a regular expression compiled once).
class Policy
{
public:
    Policy() = delete;

    // Largest document accepted, in bytes; checked before any parsing.
    static constexpr qsizetype MaxFeedBytes = 262144;
    static constexpr int MaxItems = 50;
    static constexpr int MaxStoredIds = 200;

    // All-or-nothing: the first failing check refuses the whole document
    // with a fixed message. `now` is the caller's clock in UTC; a document
    // generated more than 300 s after it is refused.
    static FeedParseResult parseFeed(const QByteArray &data, const QDateTime &now);

    // Valid, scheme https (any case), a host, no user name and no password.
    static bool isSafeHttpsUrl(const QUrl &url);

    // The feed name of the running platform. "linux" here: the feed knows
    // only "windows" and "macos", so items limited to platforms never show
    // on this build while unlimited ones do.
    static QString platformName();
    // The application version set at start-up.
    static QString currentVersion();

    // Items for `platform` in force at `now`, in feed order: published at or
    // before `now` and expiring after it (or never).
    static QList<Item> activeItems(const Feed &feed, const QString &platform, const QDateTime &now);

    // Both texts must be valid versions; trailing zero segments do not count,
    // so 1.2.3.0 is not newer than 1.2.3.
    static bool isNewerVersion(const QString &candidate, const QString &current);

    // The synthetic update offer for a newer safe build, or an item with an
    // empty id when there is nothing to offer. Depends only on its arguments.
    static Item updateItem(const Latest &latest, const QString &platform, const QString &currentVersion,
                           const QDateTime &publishedAt);

    // The items a toast presents, in presentation order (priority rank, then
    // newest first). Newer releases are folded into the best one, or into
    // the update item when there is one; critical items always stay.
    static QList<Item> digestItems(const QList<Item> &items, const QStringList &surfacedIds,
                                   const QString &platform, const QString &currentVersion);

    // The last 200 ids, in order; nothing else is changed.
    static QStringList boundedIds(QStringList ids);
};

} // namespace Announcements
