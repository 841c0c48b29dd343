#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <vector>

class ListingWatch;

// Lists the regular files below a library folder with their size and
// modification time, several directories at a time.
//
// The result is in the order a depth-first walk gives when each directory's
// files and subfolders are taken by name (each subfolder's files in place of
// the subfolder, names compared as UTF-16 text), whatever order the file
// system lists them in. Hidden entries and parts named like an
// ignored token are left out, symbolic links to files are listed under their
// own path, links to directories are not followed. Each entry costs one stat.
//
// A directory that cannot be listed (or only in part: a read error midway, an
// entry that cannot be looked at) is not taken for an empty one: it is
// reported, so that what the library holds for it can be kept.
class FolderWalker
{
public:
    struct Entry
    {
        QString path;
        QString folder; // the path's folder: one shared text for all its files
        qint64 size = 0;
        qint64 modified = 0; // milliseconds since the epoch
    };

    struct Failure
    {
        QString folder;      // the directory whose listing failed
        int error = 0;       // the system's error number
        size_t position = 0; // where its files stand in the walk's order
    };

    // `folderPath` is absolute and clean, as the database stores it. The
    // directories that could not be listed whole go to `failures`, in walk
    // order. When given, `listed` grows by each directory's file count as it
    // is read, and `mountPoints` receives the directories that lie on
    // another device than their parent (a drive mounted inside the folder).
    // `watch` notes each directory while it is being read.
    static std::vector<Entry> walk(const QString &folderPath, const QStringList &ignoredTokens,
                                   int threads = 4, std::vector<Failure> *failures = nullptr,
                                   std::atomic<qint64> *listed = nullptr,
                                   QStringList *mountPoints = nullptr,
                                   ListingWatch *watch = nullptr);

    // Replaces the device a directory is found on (given its path and the
    // device the system reports), so that tests can stand in for mounted
    // drives. An empty function restores the system's answer. Set it only
    // while no walk runs.
    using DeviceProbe = std::function<quint64(const QString &folder, quint64 device)>;
    static void setDeviceProbe(DeviceProbe probe);

    // Reorders a directory's entries as they were listed (the names the
    // system gave, "." and ".." included), so that tests can stand in for a
    // file system that lists them in another order. An empty function
    // restores the system's order. Set it only while no walk runs.
    using ListingOrder = std::function<void(const QString &folder, QList<QByteArray> &names)>;
    static void setListingOrder(ListingOrder order);

    // Runs before each directory is read, on the reading thread, as part of
    // its listing: tests hold a listing there as a share that stops
    // answering would. An empty function removes it. Set it only while no
    // walk runs.
    using ListingProbe = std::function<void(const QString &folder)>;
    static void setListingProbe(ListingProbe probe);
};
