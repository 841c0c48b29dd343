#pragma once

#include <QMetaType>
#include <QString>

// One taxonomy classification of an asset key.
struct AssetClassification
{
    QString taxonomyPath;      // the taxonomy node id
    QString facet;             // the node's kind ("Category" or a facet name); may be empty
    QString taxonomySignature; // as read: signature of the taxonomy that produced the row
};

Q_DECLARE_METATYPE(AssetClassification)
