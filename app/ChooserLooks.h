#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Runs one chooser's looks at the file system (a folder's listing, what a
// typed path names) on threads of their own, never on a pool shared with
// anything else: a share that stops answering holds the looks at itself and
// nothing more.
//
// Looks are grouped by the mount that holds their path (MountTable, by the
// path's text alone). Within a mount one look runs at a time; a look asked
// for meanwhile waits, and a later one takes its place, so the one it
// replaces is dropped before it starts. Many keystrokes of a path on a silent
// share therefore hold one thread, while a path on any other mount is looked
// at at once. A look held by a share is never waited for, not even when the
// chooser goes; what is still waiting is then dropped.
//
// GUI thread; the looks themselves run elsewhere and report as they see fit.
class ChooserLooks
{
public:
    using Look = std::function<void()>;

    ChooserLooks();
    ~ChooserLooks();
    ChooserLooks(const ChooserLooks &) = delete;
    ChooserLooks &operator=(const ChooserLooks &) = delete;

    // Runs `look`, which concerns `path` (clean and absolute).
    void run(const QString &path, Look look);

    // Threads started by every chooser so far (tests).
    static int threadsStarted();

private:
    struct Shared;
    QStringList mountPoints();

    std::shared_ptr<Shared> m_shared;
    QStringList m_mountPoints;
    QElapsedTimer m_mountPointsRead;
};
