#pragma once

#include <QString>
#include <QStringList>

struct OnlineCatalogAsset;

// Match score of one catalog asset for a query text; lower is better and
// INT_MAX means no match. Every whitespace-separated word of the query must
// occur in the name, creator, type, description or a tag (case-folded): each
// adds 0 for an equal text, 1 for a prefix, 2 for any other occurrence.
// Pure; runs on any thread.
int catalogQueryScore(const OnlineCatalogAsset &asset, const QString &query);

// The same score in two steps, for callers that score many assets for one
// query: the query's tokens once, each asset's folded texts once per list.
QStringList catalogQueryTokens(const QString &query);
QStringList catalogQueryTexts(const OnlineCatalogAsset &asset);
int catalogQueryScore(const QStringList &foldedTexts, const QStringList &tokens);
