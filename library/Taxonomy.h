#pragma once

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

// The fixed vocabulary that turns words of file names into classifications:
// a category tree and four flat facets, each entry with aliases. Built only by
// load() and immutable afterwards, so copies may be read on any thread.
class Taxonomy
{
public:
    struct Node
    {
        QString id;
        QString name;
        QString kind;
        QStringList path;
        QStringList aliases;
        QStringList children;

        bool operator==(const Node &other) const = default;
    };

    bool loaded = false;
    QString signature;
    QList<Node> nodes;
    QHash<QString, int> indexById;
    QHash<QString, QStringList> aliasIndex;
    QHash<QString, QStringList> aliasTokens;
    // The most tokens an alias has: how far a file name's match may reach.
    qsizetype maxAliasTokens = 0;

    static Taxonomy load(const QString &path, QString *error = nullptr);
    static QStringList tokenize(const QString &text);
    static QString normalizedAlias(const QString &text);

    Node node(const QString &id) const;
    QStringList descendants(const QString &id, bool includeSelf) const;
    QStringList tagsForFilename(const QString &fileName) const;
    QStringList classificationsForTags(const QStringList &tags) const;

private:
    void addFacet(const QString &facet, const QJsonArray &entries);
    void addNode(const QString &kind, const QString &name, const QStringList &aliases,
                 const QStringList &path, const QString &parentId);
    void addCategories(const QJsonArray &entries, const QStringList &parentPath,
                       const QString &parentId);
};
