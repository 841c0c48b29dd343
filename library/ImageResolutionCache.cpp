#include "library/ImageResolutionCache.h"

#include "library/AssetAnalyzer.h"
#include "library/ImageResolutionStore.h"
#include "library/ParallelRanges.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <QtDebug>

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
static_assert(MaximumEntries <= ImageResolutionStore::MaximumRecords, "a store holds the whole cache");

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
    quint64 pathKey = 0;
    quint64 identity = 0;
    bool exists = false;
    bool known = false;
    qint8 label = 0;
};

// The file's identity, or false when it cannot be examined (then it cannot
// be opened either, and only its name counts).
bool statIdentity(const QString &path, quint64 *identity)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *identity = ImageResolutionStore::identityKey(
        quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
        qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec),
        quint32(info.st_mode));
    return true;
}

std::atomic<ImageResolutionCache::IdentityProbe> identityProbe{nullptr};

bool identityOf(const QString &path, quint64 *identity)
{
    if (const ImageResolutionCache::IdentityProbe probe = identityProbe.load())
        return probe(path, identity);
    return statIdentity(path, identity);
}

// The labels of an examined image's answer, else of its name.
QStringList labelsOf(const QString &absolutePath, qint8 label)
{
    if (label > 0)
        return QStringList{headerLabels().at(label)};
    const qsizetype slash = absolutePath.lastIndexOf(QLatin1Char('/'));
    return AssetAnalyzer::resolutionTokens(absolutePath.mid(slash + 1));
}

// The image format a file's suffix names, when that format is one this Qt
// reads, its files open with a signature long enough that no other format
// claims them, and `head` (the file's first bytes) starts with it; otherwise
// empty.
QByteArray suffixFormatWithSignature(const QString &path, const QByteArray &head)
{
    struct Signed
    {
        const char *suffix;
        const char *format;
        QByteArrayView signature;
        QByteArrayView alternative; // a second byte order, or empty
    };
    static const Signed known[] = {
        {"png", "png", QByteArrayView("\x89PNG\r\n\x1a\n", 8), {}},
        {"jpg", "jpeg", QByteArrayView("\xff\xd8\xff", 3), {}},
        {"jpeg", "jpeg", QByteArrayView("\xff\xd8\xff", 3), {}},
        {"tif", "tiff", QByteArrayView("II*\0", 4), QByteArrayView("MM\0*", 4)},
        {"tiff", "tiff", QByteArrayView("II*\0", 4), QByteArrayView("MM\0*", 4)},
        {"webp", "webp", QByteArrayView("RIFF", 4), {}},
    };
    static const QList<QByteArray> supported = QImageReader::supportedImageFormats();
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || path.size() - dot > 6 || path.indexOf(QLatin1Char('/'), dot) >= 0)
        return {};
    const QByteArray suffix = QStringView(path).mid(dot + 1).toLatin1().toLower();
    for (const Signed &entry : known) {
        if (suffix != entry.suffix)
            continue;
        const bool matches = head.startsWith(entry.signature)
                             || (!entry.alternative.isEmpty() && head.startsWith(entry.alternative));
        // A WebP file is a RIFF container whose form type says so.
        const bool form = QByteArrayView(entry.format) != "webp" || head.mid(8, 4) == "WEBP";
        const QByteArray format(entry.format);
        return matches && form && supported.contains(format) ? format : QByteArray();
    }
    return {};
}

} // namespace

ImageResolutionCache &ImageResolutionCache::shared()
{
    // Never destroyed: a check of a share that stopped answering may still
    // be waiting in it when the process ends.
    static ImageResolutionCache *cache = new ImageResolutionCache;
    return *cache;
}

void ImageResolutionCache::setIdentityProbe(IdentityProbe probe)
{
    identityProbe.store(probe);
}

void ImageResolutionCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
    m_storeLoaded = false;
    m_unsaved = false;
}

void ImageResolutionCache::setStorePath(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    if (path == m_storePath)
        return;
    m_storePath = path;
    m_storeLoaded = false;
}

QString ImageResolutionCache::storePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_storePath;
}

void ImageResolutionCache::loadStoreLocked()
{
    if (m_storeLoaded)
        return;
    m_storeLoaded = true;
    if (m_storePath.isEmpty())
        return;
    const std::vector<ImageResolutionStore::Record> records =
        ImageResolutionStore::read(m_storePath, qint8(headerLabels().size() - 1));
    if (records.empty())
        return;
    if (m_entries.size() + qsizetype(records.size()) > MaximumEntries)
        m_entries.clear();
    m_entries.reserve(m_entries.size() + qsizetype(records.size()));
    // What this process has read already is at least as fresh.
    for (const ImageResolutionStore::Record &record : records) {
        if (!m_entries.contains(record.pathKey))
            m_entries.insert(record.pathKey, Entry{record.identity, record.label, false});
    }
}

bool ImageResolutionCache::saveStore()
{
    // Saves run one at a time, each with the entries of the moment it began,
    // so an older picture never replaces a newer one.
    QMutexLocker saveLock(&m_saveMutex);
    QString path;
    std::vector<ImageResolutionStore::Record> records;
    {
        QMutexLocker lock(&m_mutex);
        if (m_storePath.isEmpty() || !m_unsaved)
            return true;
        path = m_storePath;
        // Only what this process looked up: images gone from the library
        // drop out instead of being carried from run to run.
        records.reserve(size_t(m_entries.size()));
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
            if (it->used)
                records.push_back({it.key(), it->identity, it->label});
        }
        m_unsaved = false;
    }
    if (ImageResolutionStore::write(path, records))
        return true;
    qWarning() << "Saving the image header answers failed:" << path;
    QMutexLocker lock(&m_mutex);
    m_unsaved = true;
    return false;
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
            probe.pathKey = ImageResolutionStore::pathKey(probe.absolutePath);
            probe.exists = identityOf(probe.absolutePath, &probe.identity);
        }
    });

    {
        QMutexLocker lock(&m_mutex);
        loadStoreLocked();
        for (Probe &probe : probes) {
            if (!probe.exists)
                continue;
            const auto entry = m_entries.find(probe.pathKey);
            if (entry != m_entries.end() && entry->identity == probe.identity) {
                probe.known = true;
                probe.label = entry->label;
                entry->used = true;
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

    {
        QMutexLocker lock(&m_mutex);
        if (m_entries.size() + qsizetype(reads.load()) > MaximumEntries)
            m_entries.clear();
        for (const Probe &probe : probes) {
            if (probe.exists && !probe.known) {
                m_entries.insert(probe.pathKey, {probe.identity, probe.label, true});
                m_unsaved = true;
            } else if (!probe.exists && m_entries.remove(probe.pathKey) > 0) {
                // Gone: what a library read knows of it is its name again.
                m_unsaved = true;
            }
        }
    }

    QList<QStringList> result(count);
    QStringList *labels = result.data();
    inBlocks(count, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const Probe &probe = probes[size_t(i)];
            labels[i] = labelsOf(probe.absolutePath, probe.label);
        }
    });
    return result;
}

QList<QStringList> ImageResolutionCache::knownLabelsFor(const QStringList &paths)
{
    const qsizetype count = paths.size();
    std::vector<qint8> known(static_cast<size_t>(count), 0);
    std::vector<QString> absolutePaths(static_cast<size_t>(count));
    std::vector<quint64> keys(static_cast<size_t>(count));
    inBlocks(count, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            // Made from the text alone: QFileInfo examines nothing here.
            absolutePaths[size_t(i)] = QFileInfo(paths.at(i)).absoluteFilePath();
            keys[size_t(i)] = ImageResolutionStore::pathKey(absolutePaths[size_t(i)]);
        }
    });
    {
        QMutexLocker lock(&m_mutex);
        loadStoreLocked();
        for (qsizetype i = 0; i < count; ++i) {
            const auto entry = m_entries.find(keys[size_t(i)]);
            if (entry != m_entries.end()) {
                known[size_t(i)] = entry->label;
                entry->used = true;
            }
        }
    }
    QList<QStringList> result(count);
    QStringList *labels = result.data();
    inBlocks(count, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i)
            labels[i] = labelsOf(absolutePaths[size_t(i)], known[size_t(i)]);
    });
    return result;
}

bool ImageResolutionCache::refreshLabels(const QStringList &paths)
{
    const QList<QStringList> before = knownLabelsFor(paths);
    return labelsFor(paths) != before;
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
    QSize size;
    // Finding a reader by content asks every image format in turn under one
    // lock of Qt's: the format the suffix names is asked first, alone, when
    // the file starts with that format's signature, one no other format
    // shares. Anything else (a suffix that lies, no image, a damaged header)
    // is found by content exactly as before.
    const QByteArray format = suffixFormatWithSignature(path, file.peek(12));
    if (!format.isEmpty()) {
        QImageReader reader(&file, format);
        reader.setAutoDetectImageFormat(false);
        if (reader.canRead())
            size = reader.size();
        if (!size.isValid() && !file.seek(0))
            return {};
    }
    if (!size.isValid()) {
        QImageReader reader(&file);
        size = reader.size();
    }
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
