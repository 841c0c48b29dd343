/*
 * Builds feed documents in memory as compact JSON. A test makes items with item(), adds or
 * overwrites members while they are still QJsonObjects, and passes them in an array to document(),
 * which wraps them without checking them. Both turn times into text through timestamp().
 */
#pragma once

// Announcement feed documents for tests: items with the required members,
// which a test extends with the optional ones, in a document with both
// platforms' latest builds.

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace AnnouncementTestFeed {

// Converted to UTC first, so the text ends in Z whatever zone the caller used: 12:00 at +02:00
// becomes 10:00:00.000Z.
inline QString timestamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// An empty title is replaced by one made from the id; a test that needs a blank title must
// overwrite the member afterwards.
inline QJsonObject item(const QString &id, const QDateTime &publishedAt,
                        const QString &priority = QStringLiteral("normal"),
                        const QString &title = QString())
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), QStringLiteral("announcement")},
        {QStringLiteral("priority"), priority},
        {QStringLiteral("title"), title.isEmpty() ? QStringLiteral("Title of ") + id : title},
        {QStringLiteral("body"), QStringLiteral("Body of ") + id},
        {QStringLiteral("publishedAt"), timestamp(publishedAt)},
    };
}

inline QByteArray document(const QJsonArray &items, const QDateTime &generatedAt,
                           const QString &macosVersion = QStringLiteral("0.1.0.2"),
                           const QString &windowsVersion = QStringLiteral("0.1.0.2"))
{
    // Both placeholders are filled in one pass, so a percent sign in a platform name is not
    // expanded again.
    const auto latest = [](const QString &version, const QString &platform) {
        return QJsonObject{{QStringLiteral("version"), version},
                           {QStringLiteral("url"),
                            QStringLiteral("https://downloads.example.com/%1/%2").arg(platform, version)}};
    };
    const QJsonObject root{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("generatedAt"), timestamp(generatedAt)},
        {QStringLiteral("latest"),
         QJsonObject{{QStringLiteral("windows"), latest(windowsVersion, QStringLiteral("windows"))},
                     {QStringLiteral("macos"), latest(macosVersion, QStringLiteral("macos"))}}},
        {QStringLiteral("items"), items},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace AnnouncementTestFeed
