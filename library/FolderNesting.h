#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Where a folder stands against the library folders: inside one of them,
// the same folder under another name, or around some of them. A file must
// belong to one library folder only, or it is shown in two assets.
//
// Paths compare as the library compares its folders: absolute and clean,
// and one folder whatever their ASCII letter case. Where a folder and a
// library folder whose names relate both exist, the disk decides: their
// resolved names (a link in a path; the walk does not follow links to
// folders, so a folder reached through one inside a library folder is not
// part of it), and where those relate only when case is ignored, whether
// the folder is there under the other spelling (a disk that ignores case).
// On Linux a folder whose path differs only in case is another folder: it is
// neither inside nor around the library folder, but since the library counts
// folders differing only in case as one (asset keys are lower-cased), one
// that a library folder holds, or is, under another spelling is named as its
// case twin. Folders whose names do not relate are not looked at on disk, so
// a library folder on a share that does not answer holds nothing up.
//
// Static; any thread.
class FolderNesting
{
public:
    using Folder = QPair<qint64, QString>; // id and path, as the library lists them

    struct Relation
    {
        Folder enclosing;       // the library folder the folder lies inside (id 0: none)
        Folder same;            // the library folder it is under another name (id 0: none)
        QList<Folder> enclosed; // the library folders inside it
        // A library folder (id 0: none) that is, or holds, a folder other
        // than this one whose path differs from it only in letter case;
        // `caseTwin` is that folder's path.
        Folder caseTwinOf;
        QString caseTwin;
        bool caseTwinInFolder = false; // the twin lies in the folder, not in the library folder
    };
    // Where more than one library folder answers, the first by case-folded
    // path, then path, is taken: the outermost of those enclosing it.
    static Relation relate(const QString &folder, const QList<Folder> &folders);

    // Every library folder that lies inside another, with the outermost one
    // it lies in, by their names alone (nothing is looked at on disk): names
    // that nest only when letter case is ignored do not count.
    static QList<QPair<Folder, Folder>> nested(const QList<Folder> &folders);

    // Whether `inner` lies strictly inside `outer`, by their names.
    static bool isInside(const QString &inner, const QString &outer);
};
