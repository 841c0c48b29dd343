#include "app/StartupTrace.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>

namespace {

QElapsedTimer &timer()
{
    static QElapsedTimer instance;
    return instance;
}

// Only the first start needs the lock: after initialize() every caller sees
// a running timer and merely reads it.
QMutex &startMutex()
{
    static QMutex mutex;
    return mutex;
}

qint64 elapsedSinceEntry()
{
    QMutexLocker lock(&startMutex());
    if (!timer().isValid())
        timer().start();
    return timer().elapsed();
}

} // namespace

void StartupTrace::initialize()
{
    QMutexLocker lock(&startMutex());
    if (!timer().isValid())
        timer().start();
}

QString StartupTrace::line(qint64 elapsedMs, const QString &marker)
{
    // Concatenation, not a second arg(): a marker holding "%1" must stay as it is.
    return QStringLiteral("[Startup] +") + QString::number(elapsedMs) + QStringLiteral(" ms ")
           + marker;
}

void StartupTrace::log(const QString &marker)
{
    qInfo().noquote() << line(elapsedSinceEntry(), marker);
}
