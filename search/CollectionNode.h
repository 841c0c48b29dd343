#pragma once

#include <QString>

// One child category of the sidebar's collection tree.
struct CollectionNode
{
    QString path;        // full normalised category path
    QString label;       // last segment of the path
    qint32 assetCount = 0; // admitted assets with a membership at or below the node
    bool hasChildren = false;
};
