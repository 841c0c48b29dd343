#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <QMutex>
#include <atomic>

// Tells the application once that a disk it writes to is full, however many
// writes fail on it (a thumbnail catch-up fails hundreds in a row). A disk is
// announced again only after a write to it succeeded in between.
//
// One process-wide object; report() and cleared() may be called from any
// thread, `diskFull` reaches receivers on their own thread.
class DiskFullNotice : public QObject
{
    Q_OBJECT

public:
    static DiskFullNotice &instance();

    // A write into `folder` failed because its disk is full.
    void report(const QString &folder);
    // A write into `folder` succeeded: its disk has room again.
    void cleared(const QString &folder);

    // "The disk holding <folder> is full."
    static QString message(const QString &folder);
    // What failed, on which disk, and what was kept: "<failed>: the disk
    // holding <folder> is full; <kept>."
    static QString failure(const QString &failed, const QString &folder, const QString &kept);

signals:
    void diskFull(const QString &folder, const QString &message);

private:
    DiskFullNotice() = default;
    // The disk a folder lies on: the device of its nearest existing level.
    static quint64 deviceOf(const QString &folder);

    QMutex m_mutex;
    QSet<quint64> m_fullDevices;
    std::atomic<int> m_fullCount{0}; // lets cleared() skip the lock while no disk is full
};
