#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>

// Resolution labels of many library images at once, each exactly what
// AssetAnalyzer::resolutionTokens(QFileInfo) gives for it. Every listing of
// the library needs them for all its textures, and reading 300,000 image
// headers on each reload took most of half a minute: here they are read on
// several threads, and the header's answer is remembered for the process,
// keyed by the path and checked against the file's identity (device, inode,
// size, modification and change times), so a reload opens only the files
// that changed since. Safe to call from any thread.
class ImageResolutionCache
{
public:
    // The process's one cache.
    static ImageResolutionCache &shared();

    // For each path, in order, the labels of the image at that path.
    QList<QStringList> labelsFor(const QStringList &paths);

    // Headers read (cache misses) since construction; for tests.
    quint64 headerReads() const { return m_headerReads.load(); }
    void clear();

private:
    struct Entry
    {
        size_t identity = 0;
        qint8 label = 0; // index into the header labels, 0 when the header gave none
    };

    QMutex m_mutex;
    QHash<size_t, Entry> m_entries; // by path hash
    std::atomic<quint64> m_headerReads{0};
};
