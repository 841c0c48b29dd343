#pragma once

#include "online/OnlineProviderEntry.h"

#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The catalog creators the application supports, read from the registry file
// (":/config/online_providers.json"). Answers which creators to fetch and
// show, whether a creator is supported, which built-in provider downloads its
// assets, and which description goes with it. Creators are compared by their
// trimmed, case-folded text; a creator named by number also matches the
// catalog creator with that external id. Disabled entries never match.
// Plain class, GUI thread.
class OnlineProviderRegistry
{
public:
    // Replaces the entries with the file's; false (and the error text) when
    // the file cannot be read or is not JSON. A wrong root or rejected
    // elements still load, with warnings in the log.
    bool load(const QString &path, QString *error = nullptr);
    // The accepted elements of a registry document, one warning per rejected one.
    static QList<OnlineProviderEntry> parse(const QJsonDocument &document, QStringList *warnings = nullptr);

    bool isLoaded() const { return m_loaded; }
    const QList<OnlineProviderEntry> &entries() const { return m_entries; }

    // externalId is the catalog's numeric creator id, 0 or less when unknown.
    bool isSupportedCreator(const QString &creator, qint64 externalId) const;
    QString nativeDownloadForCreator(const QString &creator, qint64 externalId) const;
    QString descriptionForCreator(const QString &creator, qint64 externalId) const;

    // The catalog slugs (spelled as the catalog spells them) of the supported
    // creators, in registry order, each once; a warning per enabled entry the
    // catalog does not list. catalogCreators are (slug, externalId) pairs.
    QStringList supportedCreatorSlugs(const QList<QPair<QString, qint64>> &catalogCreators,
                                      QStringList *warnings = nullptr) const;

    // A registry file is a small resource; anything larger is refused unread.
    static constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

private:
    const OnlineProviderEntry *findEntry(const QString &creator, qint64 externalId) const;

    QList<OnlineProviderEntry> m_entries;
    bool m_loaded = false;
};
