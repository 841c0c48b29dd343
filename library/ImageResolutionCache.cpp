#include "library/ImageResolutionCache.h"

#include "library/AssetAnalyzer.h"
#include "library/ParallelRanges.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <vector>

namespace {

const QStringList &headerLabels()
{
    static const QStringList labels{QString(), QStringLiteral("1k"), QStringLiteral("2k"),
                                    QStringLiteral("4k"), QStringLiteral("8k"), QStringLiteral("16k")};
    return labels;
}

// A cache this large holds far more images than a library lists; it starts
// over rather than grow without bound.
constexpr qsizetype MaximumEntries = 4'000'000;
constexpr size_t PathSeed = 0x9e3779b97f4a7c15ULL;

// Header reads are cheap but many: blocks of 512 on up to eight threads;
// small jobs stay on the calling thread.
void inBlocks(qsizetype count, const std::function<void(qsizetype, qsizetype)> &work)
{
    parallelRanges(size_t(count), [&](size_t begin, size_t end) {
        work(qsizetype(begin), qsizetype(end));
    }, 512, 8);
}

// A probe per image of the whole library: only what the label needs stays
// (the file name is taken from the path when it is needed).
struct Probe
{
    QString absolutePath;
    size_t pathHash = 0;
    size_t identity = 0;
    bool exists = false;
    bool known = false;
    qint8 label = 0;
};

// The file's identity, or false when it cannot be examined (then it cannot
// be opened either, and only its name counts).
bool identityOf(const QString &path, size_t *identity)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *identity = qHashMulti(PathSeed, quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                           qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec),
                           qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec), quint32(info.st_mode));
    return true;
}

} // namespace

ImageResolutionCache &ImageResolutionCache::shared()
{
    static ImageResolutionCache cache;
    return cache;
}

void ImageResolutionCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}

QList<QStringList> ImageResolutionCache::labelsFor(const QStringList &paths)
{
    const qsizetype count = paths.size();
    std::vector<Probe> probes(static_cast<size_t>(count));
    inBlocks(count, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            Probe &probe = probes[size_t(i)];
            const QFileInfo info(paths.at(i));
            probe.absolutePath = info.absoluteFilePath();
            probe.pathHash = qHash(probe.absolutePath, PathSeed);
            probe.exists = identityOf(probe.absolutePath, &probe.identity);
        }
    });

    {
        QMutexLocker lock(&m_mutex);
        for (Probe &probe : probes) {
            if (!probe.exists)
                continue;
            const auto entry = m_entries.constFind(probe.pathHash);
            if (entry != m_entries.constEnd() && entry->identity == probe.identity) {
                probe.known = true;
                probe.label = entry->label;
            }
        }
    }

    std::atomic<quint64> reads{0};
    inBlocks(count, [&](qsizetype begin, qsizetype end) {
        quint64 blockReads = 0;
        for (qsizetype i = begin; i < end; ++i) {
            Probe &probe = probes[size_t(i)];
            if (!probe.exists || probe.known)
                continue;
            const qsizetype label = headerLabels().indexOf(headerLabel(probe.absolutePath));
            probe.label = qint8(std::max<qsizetype>(label, 0));
            ++blockReads;
        }
        reads += blockReads;
    });
    m_headerReads += reads.load();

    if (reads.load() > 0) {
        QMutexLocker lock(&m_mutex);
        if (m_entries.size() + qsizetype(reads.load()) > MaximumEntries)
            m_entries.clear();
        for (const Probe &probe : probes) {
            if (probe.exists && !probe.known)
                m_entries.insert(probe.pathHash, {probe.identity, probe.label});
        }
    }

    QList<QStringList> result(count);
    QStringList *labels = result.data();
    inBlocks(count, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const Probe &probe = probes[size_t(i)];
            if (probe.label > 0) {
                labels[i] = QStringList{headerLabels().at(probe.label)};
            } else {
                const qsizetype slash = probe.absolutePath.lastIndexOf(QLatin1Char('/'));
                labels[i] = AssetAnalyzer::resolutionTokens(probe.absolutePath.mid(slash + 1));
            }
        }
    });
    return result;
}

QString ImageResolutionCache::headerLabel(const QString &path)
{
    // Opened here rather than by the reader: a reader handed a name that does
    // not open tries it again with every image suffix appended, twenty failed
    // opens for each missing texture.
    // Without blocking, and only a regular file: a name in a library may
    // lead (through a link) to a pipe or a device, whose open or first read
    // would hold the scan forever.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return {};
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return {};
    }
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return {};
    }
    // size() reads the header only; the pixels are never decoded here.
    QImageReader reader(&file);
    const QSize size = reader.size();
    if (size.width() < 0 || size.height() < 0)
        return {};
    const int largest = std::max(size.width(), size.height());
    if (largest >= 16384)
        return QStringLiteral("16k");
    if (largest >= 8192)
        return QStringLiteral("8k");
    if (largest >= 4096)
        return QStringLiteral("4k");
    if (largest >= 2048)
        return QStringLiteral("2k");
    if (largest >= 1024)
        return QStringLiteral("1k");
    return {};
}
