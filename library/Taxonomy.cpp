#include "library/Taxonomy.h"

Taxonomy Taxonomy::load(const QString &, QString *)
{
    return {};
}

QStringList Taxonomy::tokenize(const QString &)
{
    return {};
}

QString Taxonomy::normalizedAlias(const QString &)
{
    return {};
}

Taxonomy::Node Taxonomy::node(const QString &) const
{
    return {};
}

QStringList Taxonomy::descendants(const QString &, bool) const
{
    return {};
}

QStringList Taxonomy::tagsForFilename(const QString &) const
{
    return {};
}

QStringList Taxonomy::classificationsForTags(const QStringList &) const
{
    return {};
}

void Taxonomy::addFacet(const QString &, const QJsonArray &)
{
}

void Taxonomy::addNode(const QString &, const QString &, const QStringList &,
                       const QStringList &, const QString &)
{
}

void Taxonomy::addCategories(const QJsonArray &, const QStringList &, const QString &)
{
}
