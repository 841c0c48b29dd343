#pragma once

// A program the test runs in a child process: the environment of a home of
// its own, the start with the output merged, reading the output up to a line
// and ending it.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <unistd.h>

class ChildProcess
{
public:
    // A folder only its owner may enter, as a session's runtime folder is
    // (single-instance sockets and locks refuse any other).
    static bool makePrivateFolder(const QString &path)
    {
        return QDir().mkpath(path)
               && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner
                                                  | QFile::ExeOwner);
    }

    // This process's environment with `home` as the child's home: its
    // settings, data, cache and runtime folders lie under it.
    static QProcessEnvironment environmentInHome(const QString &home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolderIn(home));
        return env;
    }

    // `home`/runtime, made private; the child's XDG_RUNTIME_DIR.
    static QString runtimeFolderIn(const QString &home)
    {
        const QString runtime = home + QStringLiteral("/runtime");
        makePrivateFolder(runtime);
        return runtime;
    }

    // Starts `program` with `environment`, its error output merged into its
    // output; the caller waits for it.
    static void start(QProcess &process, const QProcessEnvironment &environment,
                      const QString &program, const QStringList &arguments = {})
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
    }

    // Reads the output into `output` until it holds `marker` (the process's
    // own pace sets how long that takes; the bound is only for a process
    // that never says it).
    static bool waitFor(QProcess &process, QByteArray &output, const QByteArray &marker)
    {
        QDeadlineTimer bound(120000);
        while (!output.contains(marker)) {
            if (bound.hasExpired() || process.state() == QProcess::NotRunning)
                return (output += process.readAll()).contains(marker);
            process.waitForReadyRead(200);
            output += process.readAll();
        }
        return true;
    }

    // Kills the process if it still runs and waits for its end.
    static void stop(QProcess &process)
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // Processor time the running process has used so far, every thread,
    // user and system, in ms (-1 when it cannot be read): what its work
    // costs, however busy the machine is, where the clock's time is not.
    static qint64 processorMs(const QProcess &process)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        if (process.processId() <= 0 || !stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        // After the name in parentheses: the state (field 3) ... user time
        // (field 14) and system time (field 15), in clock ticks.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const long ticks = ::sysconf(_SC_CLK_TCK);
        if (fields.size() < 13 || ticks <= 0)
            return -1;
        return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000 / ticks;
    }
};
