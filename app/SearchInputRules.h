#pragma once

#include <QString>

// The rules that turn the search inputs of the QML into what the search
// services receive: accepted type-filter words and their online twins,
// workspace names, and the query a Sketchfab search gets from a search text.
class SearchInputRules
{
public:
    SearchInputRules() = delete;

    // "", "mesh", "material" and "hdri", compared exactly.
    static bool isTypeFilterWord(const QString &word);
    // The catalog asset type of a type-filter word ("mesh" -> "3d-model",
    // "material" -> "pbr-material"; others unchanged) and back.
    static QString onlineAssetTypeForWord(const QString &word);
    static QString wordForOnlineAssetType(const QString &assetType);
    // "library", "favorites" or "online" from a name in any letter case with
    // surrounding blanks; empty for any other name.
    static QString normalizedWorkspace(const QString &name);

    // The include terms, then the include phrases of `text`, joined by single
    // blanks; empty when the text holds any filter but a plain "type:mesh".
    static QString sketchfabQuery(const QString &text);
    // The main search's Sketchfab query: empty when the search is local only
    // or filtered to a type other than meshes.
    static QString mainSketchfabQuery(const QString &text, const QString &typeFilter, bool localOnly);
};
