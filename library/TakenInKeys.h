#pragma once

#include "library/IndexedFile.h"
#include "library/Settings.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The keys the files of a library folder taken into a folder around it had
// as assets of that folder: a scan of the outer folder groups them under the
// outer folder, and a key can hang on the library folder (an HDRI family
// named by the library folder itself, a source layout right below it, maps
// folded into a mesh above it). Worked out by grouping the walked files below
// each former library folder as a scan of that folder alone groups them, so
// that the user's rows of every such asset (one removed by the user too, of
// which nothing else is stored) can follow its files to their new keys.
//
// Pure: reads the records given alone (layouts come from the indexed files,
// as a scan's do). Any thread.
class TakenInKeys
{
public:
    // By file path: the keys of the assets the file makes with each of
    // `roots` it lies below as the library folder (one per root). Files below
    // none of `roots`, and files that make no asset, are not listed.
    static QHash<QString, QStringList> of(const QStringList &roots, const QList<IndexedFile> &walked,
                                      const Settings &settings);
};
