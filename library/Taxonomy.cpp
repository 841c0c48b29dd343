#include "library/Taxonomy.h"

#include "library/AssetAnalyzer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

#include <algorithm>

namespace {

QString nodeId(const QString &kind, const QStringList &path)
{
    return kind.toLower() + QLatin1Char('/')
           + path.join(QLatin1Char('/')).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

QStringList aliasTexts(const QJsonValue &value)
{
    QStringList texts;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array)
        texts.append(element.toString());
    return texts;
}

} // namespace

Taxonomy Taxonomy::load(const QString &path, QString *error)
{
    const auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return Taxonomy{};
    };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Unable to open taxonomy: ") + file.errorString());
    const QByteArray bytes = file.readAll();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(QStringLiteral("Invalid taxonomy JSON: ") + parseError.errorString());

    const QJsonObject root = document.object();
    const QJsonValue categories = root.value(QLatin1String("categories"));
    const QJsonValue facets = root.value(QLatin1String("facets"));
    if (!categories.isArray() || !facets.isObject())
        return fail(QStringLiteral("Taxonomy requires categories and facets"));

    Taxonomy taxonomy;
    taxonomy.addCategories(categories.toArray(), {}, {});
    const QJsonObject facetObject = facets.toObject();
    for (const QString &facet : {QStringLiteral("Biome"), QStringLiteral("State"),
                                QStringLiteral("Material"), QStringLiteral("Color")})
        taxonomy.addFacet(facet, facetObject.value(facet).toArray());

    if (taxonomy.nodes.isEmpty())
        return fail(QStringLiteral("Taxonomy contains no nodes"));

    taxonomy.signature = QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    taxonomy.loaded = true;
    return taxonomy;
}

QStringList Taxonomy::tokenize(const QString &text)
{
    // One tokeniser serves file analysis, search and the taxonomy, so that a
    // name splits into the same words everywhere.
    return AssetAnalyzer::tokens(text);
}

QString Taxonomy::normalizedAlias(const QString &text)
{
    return tokenize(text).join(QLatin1Char(' '));
}

void Taxonomy::addCategories(const QJsonArray &entries, const QStringList &parentPath,
                             const QString &parentId)
{
    for (const QJsonValue &value : entries) {
        if (!value.isObject())
            continue;
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QLatin1String("name")).toString().trimmed();
        if (name.isEmpty())
            continue;
        const QStringList path = parentPath + QStringList{name};
        addNode(QStringLiteral("Category"), name, aliasTexts(entry.value(QLatin1String("aliases"))),
                path, parentId);
        // A copy: appending children may move the node list.
        const QString id = nodes.constLast().id;
        addCategories(entry.value(QLatin1String("children")).toArray(), path, id);
    }
}

void Taxonomy::addFacet(const QString &facet, const QJsonArray &entries)
{
    for (const QJsonValue &value : entries) {
        if (!value.isObject())
            continue;
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QLatin1String("name")).toString().trimmed();
        if (name.isEmpty())
            continue;
        addNode(facet, name, aliasTexts(entry.value(QLatin1String("aliases"))), {name}, {});
    }
}

void Taxonomy::addNode(const QString &kind, const QString &name, const QStringList &aliases,
                       const QStringList &path, const QString &parentId)
{
    Node node;
    node.id = nodeId(kind, path);
    node.name = name;
    node.kind = kind;
    node.path = path;
    node.aliases = aliases;

    if (!parentId.isEmpty()) {
        const auto parent = indexById.constFind(parentId);
        if (parent != indexById.cend())
            nodes[*parent].children.append(node.id);
    }

    nodes.append(node);
    indexById.insert(node.id, int(nodes.size() - 1));

    for (const QString &text : aliases + QStringList{name}) {
        const QStringList textTokens = tokenize(text);
        const QString alias = textTokens.join(QLatin1Char(' '));
        if (alias.isEmpty())
            continue;
        QStringList &ids = aliasIndex[alias];
        if (!ids.contains(node.id))
            ids.append(node.id);
        aliasTokens.insert(alias, textTokens);
        maxAliasTokens = std::max(maxAliasTokens, textTokens.size());
    }
}

Taxonomy::Node Taxonomy::node(const QString &id) const
{
    const auto found = indexById.constFind(id);
    return found == indexById.cend() ? Node{} : nodes.at(*found);
}

QStringList Taxonomy::descendants(const QString &id, bool includeSelf) const
{
    QStringList result;
    if (!indexById.contains(id))
        return result;
    // Child ids are always longer than their parent's, so the walk ends even
    // when entries share ids.
    const auto visit = [this, &result](const auto &self, const QString &current,
                                       bool include) -> void {
        if (include)
            result.append(current);
        const Node currentNode = node(current);
        for (const QString &child : currentNode.children)
            self(self, child, true);
    };
    visit(visit, id, includeSelf);
    return result;
}

QStringList Taxonomy::tagsForFilename(const QString &fileName) const
{
    // At each word the longest alias starting there wins. An alias is the
    // blank-joined text of its own tokens, so the words it would cover are
    // looked up as that text, longest first: a few lookups per word instead
    // of a pass over every alias.
    const QStringList tokens = tokenize(fileName);
    const qsizetype count = tokens.size();
    QStringList result;
    QString candidate;
    qsizetype i = 0;
    while (i < count) {
        qsizetype matched = 0;
        for (qsizetype length = std::min(maxAliasTokens, count - i); length > 0; --length) {
            candidate.clear();
            for (qsizetype k = 0; k < length; ++k) {
                if (k > 0)
                    candidate.append(QLatin1Char(' '));
                candidate.append(tokens.at(i + k));
            }
            if (aliasTokens.contains(candidate)) {
                matched = length;
                break;
            }
        }
        if (matched == 0) {
            ++i;
            continue;
        }
        if (!result.contains(candidate))
            result.append(candidate);
        i += matched;
    }
    return result;
}

QStringList Taxonomy::classificationsForTags(const QStringList &tags) const
{
    QSet<QString> found;
    for (const QString &tag : tags) {
        const QStringList ids = aliasIndex.value(normalizedAlias(tag));
        for (const QString &id : ids) {
            found.insert(id);
            const Node matched = node(id);
            for (qsizetype k = matched.path.size() - 1; k >= 1; --k) {
                const QString ancestor = nodeId(matched.kind, matched.path.first(k));
                if (indexById.contains(ancestor))
                    found.insert(ancestor);
            }
        }
    }

    QStringList result;
    for (const Node &candidate : nodes) {
        // remove() keeps an id shared by two nodes from being listed twice.
        if (found.remove(candidate.id))
            result.append(candidate.id);
    }
    return result;
}
