#pragma once

#include "search/TokenizedText.h"

#include <QList>

// What the asset grid's own text filter matches for one asset: its name,
// its member file names and its tags. Taxonomy memberships are not searched.
struct AssetSearchEntry
{
    TokenizedText name;
    QList<TokenizedText> fileNames;
    QList<TokenizedText> tags;
};
