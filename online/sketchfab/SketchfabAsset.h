#pragma once

#include <QString>
#include <QStringList>

// One Sketchfab model as the search results, the query cache, the search
// model and the controller see it. uid is the row key everywhere. A default
// record (every text empty, no tags, not downloadable) is what a lookup that
// finds nothing returns.
struct SketchfabAsset
{
    QString uid;
    QString name;
    QString creatorName;
    QString creatorUrl;
    QString sourceUrl;    // the model's page on the web site
    QString thumbnailUrl; // an HTTPS image URL, or its image source once cached
    QString description;
    QStringList tags;
    QString license;      // the licence's label
    QString licenseUrl;
    bool downloadable = false; // free of charge and downloadable

    friend bool operator==(const SketchfabAsset &, const SketchfabAsset &) = default;
};

// True when text parses (tolerantly) as a valid URL whose scheme is "https",
// in any letter case. Every Sketchfab URL that is shown or followed passes it.
bool isSketchfabHttpsText(const QString &text);
