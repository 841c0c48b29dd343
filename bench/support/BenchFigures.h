#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// What the streaming benchmarks (download, extract) measure alike: the
// process's peak memory, throughput, and where their scratch files go.
namespace BenchFigures {

// Peak resident memory so far (VmHWM) in KiB; -1 where /proc cannot tell.
inline qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

inline double mbPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / (1024.0 * 1024.0) / (double(ms) / 1000.0) : 0.0;
}

// The QTemporaryDir template "<folder>/<name>-XXXXXX"; the system's temporary
// folder when no folder is given (null).
inline QString scratchTemplate(const char *folder, const QString &name)
{
    const QString parent = folder ? QString::fromLocal8Bit(folder) : QDir::tempPath();
    return parent + QLatin1Char('/') + name + QStringLiteral("-XXXXXX");
}

} // namespace BenchFigures
