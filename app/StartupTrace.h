#pragma once

#include <QString>

// One log line per start-up milestone, stamped with the milliseconds since
// process entry, so the time to the first frame and to the deferred services
// can be read from the log. initialize() runs before any other thread
// exists; afterwards log() may be called from any thread.
class StartupTrace
{
public:
    static void initialize();
    static void log(const QString &marker);
    // The line log() writes for a marker at an elapsed time, without the
    // logging prefix; the marker is copied verbatim (a "%1" in it stays).
    static QString line(qint64 elapsedMs, const QString &marker);
};
