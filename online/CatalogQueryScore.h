#pragma once

#include <QString>

struct OnlineCatalogAsset;

// Match score of one catalog asset for a query text; lower is better and
// INT_MAX means no match. Every whitespace-separated word of the query must
// occur in the name, creator, type, description or a tag (case-folded): each
// adds 0 for an equal text, 1 for a prefix, 2 for any other occurrence.
// Pure; runs on any thread.
int catalogQueryScore(const OnlineCatalogAsset &asset, const QString &query);
