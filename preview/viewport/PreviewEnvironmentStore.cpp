/*
 * Turns the path of a picture into a finished environment and keeps recent results in memory and
 * on disk. A request first has the file looked at on one pool, which yields a key; looked() then
 * answers from memory, joins a load with the same key or starts one on the second pool, and
 * complete() remembers the result and calls the waiters. The entries and the maps of waiting
 * requests have no lock: pool jobs come back through queued calls, and request(), find() and
 * withdraw() belong on the store's thread. Once shutdown() has set the stop flag, requests are
 * dropped.
 */
#include "preview/viewport/PreviewEnvironmentStore.h"

#include "preview/PreviewEnvironmentCache.h"
#include "preview/PreviewEnvironmentLoader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QRunnable>
#include <QUrl>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The general text, used when no more exact reason is known.
const QString errorHdri =
    QStringLiteral("HDRI could not be decoded. Using the bundled environment.");

// A valid picture past the limits is not a damaged one: the user is told
// which limit it passes.
QString tooLargeText(const PreviewEnvironmentLoader::Oversize &oversize)
{
    // The message is English, so its digits are grouped the English way whatever the user's
    // locale.
    const QLocale locale(QLocale::English);
    // Without dimensions, it was the size of the file that passed its limit.
    if (oversize.width > 0 && oversize.height > 0)
        return QStringLiteral("HDRI is too large to preview: %1 × %2 pixels is over the limit of "
                              "%3 pixels (%4 × %5 fits). Using the bundled environment.")
            .arg(oversize.width)
            .arg(oversize.height)
            .arg(locale.toString(PreviewEnvironmentLoader::MaxRadiancePixels))
            .arg(8192)
            .arg(4096);
    return QStringLiteral("HDRI is too large to preview: the file is over the limit of %1 MiB. "
                          "Using the bundled environment.")
        .arg(PreviewEnvironmentLoader::MaxRadianceFileBytes / 1048576);
}

// Begins with a space because it is appended to a finished sentence.
const QString usingBundled = QStringLiteral(" Using the bundled environment.");

// `error` is an errno value; callers must pass it on before another call can change it.
QString unreadableText(const QString &local, int error)
{
    return QStringLiteral("HDRI file cannot be read (%1): %2.").arg(qt_error_string(error), local)
           + usingBundled;
}

// Why a file cannot be an environment before anything is decoded: it is
// missing, not a file, or cannot be opened. Empty when it can be read.
QString fileProblem(const QString &local)
{
    const QByteArray name = QFile::encodeName(local);
    struct stat info;
    if (local.isEmpty() || ::stat(name.constData(), &info) != 0) {
        // An empty path never reaches stat(), so errno would be a leftover from some earlier call.
        const int error = local.isEmpty() ? ENOENT : errno;
        // ENOTDIR means that a part of the path is itself a file, so the wanted file does not
        // exist either.
        if (error == ENOENT || error == ENOTDIR)
            return QStringLiteral("HDRI file not found: %1.").arg(local) + usingBundled;
        return unreadableText(local, error);
    }
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("HDRI path is a folder, not a file: %1.").arg(local) + usingBundled;
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("HDRI path is not a regular file: %1.").arg(local) + usingBundled;
    // stat() needs no read permission on the file itself, so a refused open is reported by
    // decode().
    return QString();
}

// A file no reader here recognises, named by a suffix that no reader here
// takes either (".exr" say): a format the preview does not read, not a
// damaged file.
QString unsupportedText(const QString &local)
{
    const QString suffix = QFileInfo(local).suffix().toLower();
    const QString kind = suffix.isEmpty() ? QStringLiteral("files of this kind")
                                          : QStringLiteral(".%1 files").arg(suffix);
    return QStringLiteral("HDRI format not supported: %1. The preview reads Radiance .hdr files "
                          "and pictures such as PNG and JPEG, not %2.")
               .arg(local, kind)
           + usingBundled;
}

// Tells a damaged picture from an unknown format: a name without a suffix counts as unknown. The
// suffix is lowered first, because Qt lists its formats in lower case.
bool suffixHasReader(const QString &local)
{
    const QByteArray suffix = QFileInfo(local).suffix().toLower().toLatin1();
    return !suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix);
}

// The finished environment with its source grid box-averaged down to the kept size;
// the chain and the coefficients, made from the full grid, stay as they are.
PreviewEnvironmentPointer withKeptGrid(const PreviewEnvironmentPointer &environment)
{
    const int width = environment->width;
    const int height = environment->height;
    if (width <= PreviewEnvironmentStore::KeptGridWidth
        && height <= PreviewEnvironmentStore::KeptGridHeight)
        return environment;
    // One whole factor for both axes, the larger of the two ratios rounded up, keeps the
    // proportions and fits both limits. A grid 2.5 times the kept width and 2 times the kept
    // height is reduced by 3.
    const int factor = std::max((width + PreviewEnvironmentStore::KeptGridWidth - 1)
                                    / PreviewEnvironmentStore::KeptGridWidth,
                                (height + PreviewEnvironmentStore::KeptGridHeight - 1)
                                    / PreviewEnvironmentStore::KeptGridHeight);
    auto kept = std::make_shared<PreviewEnvironmentData>();
    // Rounded up, so that the texels left over at the right and bottom edges get a cell: 10
    // columns by a factor of 3 give 4 cells, the last covering one column.
    kept->width = (width + factor - 1) / factor;
    kept->height = (height + factor - 1) / factor;
    kept->irradianceSh = environment->irradianceSh;
    kept->meanRadiance = environment->meanRadiance;
    kept->prefiltered = environment->prefiltered;
    kept->radiance.resize(qsizetype(kept->width) * kept->height);
    const QVector3D *source = environment->radiance.constData();
    for (int row = 0; row < kept->height; ++row) {
        const int rowEnd = std::min(height, (row + 1) * factor);
        for (int column = 0; column < kept->width; ++column) {
            const int columnEnd = std::min(width, (column + 1) * factor);
            // Summed in double, so that dim texels are not lost beside very bright ones.
            double sum[3] = {};
            int count = 0;
            for (int y = row * factor; y < rowEnd; ++y) {
                for (int x = column * factor; x < columnEnd; ++x) {
                    const QVector3D &texel = source[qsizetype(y) * width + x];
                    for (int c = 0; c < 3; ++c)
                        sum[c] += double(texel[c]);
                    ++count;
                }
            }
            // Divides by the texels really summed, so cut-off edge cells are not darkened. `count`
            // is at least 1, because each cell starts inside the grid.
            kept->radiance[qsizetype(row) * kept->width + column] =
                QVector3D(float(sum[0] / count), float(sum[1] / count), float(sum[2] / count));
        }
    }
    return kept;
}

// The loading threads yield to the GUI thread: within the process's share of the
// processors, two busy loaders would otherwise leave it waiting for its turn.
void lowerThisThreadsPriority()
{
    // Pool threads are reused, and without this flag each load would add another 10 to the nice
    // value. On Linux, setpriority() with a thread id touches that thread alone: 0 becomes 10, and
    // 12 stops at 19.
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), std::min(19, ::getpriority(PRIO_PROCESS, 0) + 10));
}

} // namespace

PreviewEnvironmentStore::PreviewEnvironmentStore(const QString &diskFolder, qint64 memoryBudget,
                                                 QObject *parent)
    : QObject(parent)
    , m_diskFolder(diskFolder)
    , m_memoryBudget(memoryBudget)
    , m_decoder(&PreviewEnvironmentStore::decode)
    , m_fileKey([](const QString &local, QByteArray *diskKey) { return keyOf(local, diskKey); })
{
    // Two files may load at once; more would only share the same cores.
    m_pool.setMaxThreadCount(2);
    // By default a look only asks for a file's status, so more of them may wait on slow file
    // systems, without taking a slot from the loads.
    m_lookPool.setMaxThreadCount(4);
}

PreviewEnvironmentStore::~PreviewEnvironmentStore()
{
    // Jobs hold a plain pointer to the store, so none may still run when its members go.
    shutdown();
}

PreviewEnvironmentStore &PreviewEnvironmentStore::shared()
{
    // Never destroyed: items may outlive the application object in some shells.
    // Its loads are stopped while the application object goes, so no thread of
    // it runs on into the process's exit.
    static PreviewEnvironmentStore *const store = [] {
        auto *made = new PreviewEnvironmentStore(defaultDiskFolder());
        // Bounded: a look at a share that stopped answering must not hold the
        // process's exit (the store is never destroyed, so it may stay).
        qAddPostRoutine([] { shared().shutdown(1000); });
        return made;
    }();
    return *store;
}

// An empty answer switches the disk cache off, since load() tests the folder for it.
QString PreviewEnvironmentStore::defaultDiskFolder()
{
    const QString base = PreviewEnvironmentCache::defaultFolder();
    return base.isEmpty() ? QString() : base + QStringLiteral("/custom");
}

QString PreviewEnvironmentStore::localPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    return trimmed.startsWith(QLatin1String("file:///"), Qt::CaseInsensitive)
               ? QUrl(trimmed).toLocalFile()
               : trimmed;
}

// Runs on a loading thread. Names ending in .hdr go to the Radiance loader, all others through
// QImageReader. The result carries an environment or an error text, not both.
PreviewEnvironmentStore::Result PreviewEnvironmentStore::decode(const QString &local)
{
    // The user is told why their file is not used: missing, not a file,
    // unreadable, a format the preview does not read, too large or damaged.
    Result result;
    result.error = fileProblem(local);
    if (!result.error.isEmpty())
        return result;
    // Opened without blocking: a FIFO put in the file's place since it was
    // looked at would hold the loading thread for ever.
    const int fd = ::open(QFile::encodeName(local).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        result.error = unreadableText(local, errno);
        return result;
    }
    PreviewEnvironmentLoader::Oversize oversize;
    // The loader is given the path rather than the descriptor, so the descriptor has done its work
    // once it has shown that the file opens.
    if (local.endsWith(QLatin1String(".hdr"), Qt::CaseInsensitive)) {
        ::close(fd);
        result.environment = PreviewEnvironmentLoader::loadRadiance(local, &oversize);
    } else {
        // Regular files only.
        struct stat info;
        QFile file;
        // The type is tested again on the open descriptor, because the path may lead to something
        // else than when fileProblem() looked. AutoCloseHandle passes the descriptor to the QFile.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
            && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            QImageReader reader(&file);
            // Content that no reader recognises under a known suffix such as .png goes on to the
            // decode, so it is not reported as an unsupported format.
            if (!reader.canRead() && !suffixHasReader(local)) {
                result.error = unsupportedText(local);
                return result;
            }
            // The size comes from the picture's header, so one past the limits is turned away
            // before its pixels take up memory. A format that does not state its size goes on to
            // the decode.
            const QSize declared = reader.size();
            if (declared.isValid()
                && PreviewEnvironmentLoader::exceedsLimits(declared.width(), declared.height()))
                oversize = {declared.width(), declared.height(), 0};
            else
                result.environment = PreviewEnvironmentLoader::fromImage(reader.read());
        } else {
            ::close(fd);
        }
    }
    if (!result.environment)
        result.error =
            oversize.width > 0 || oversize.fileBytes > 0 ? tooLargeText(oversize) : errorHdri;
    return result;
}

// The key joins absolute path, size and modification time, so a changed file gets a new key and
// results for its old state no longer match. The separator keeps neighbouring fields from running
// together.
QString PreviewEnvironmentStore::keyOf(const QString &local, QByteArray *diskKey)
{
    const QString absolute = QFileInfo(local).absoluteFilePath();
    struct stat info;
    if (local.isEmpty() || ::stat(QFile::encodeName(absolute).constData(), &info) != 0
        || !S_ISREG(info.st_mode)) {
        // Without a disk key a missing file never reaches the disk cache; its failure can be
        // remembered in memory only.
        if (diskKey)
            diskKey->clear();
        return QStringLiteral("missing\x1e") + absolute;
    }
    // Nanoseconds tell apart two writes within one second: 5 s and 7 ns give 5000000007.
    const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    const QString key = QStringLiteral("%1\x1e%2\x1e%3").arg(absolute).arg(qint64(info.st_size)).arg(modified);
    // The kept grid size is part of the disk key, so files written with another size are not
    // picked up.
    if (diskKey)
        *diskKey = QStringLiteral("viewport-environment\x1e%1\x1e%2x%3")
                       .arg(key)
                       .arg(KeptGridWidth)
                       .arg(KeptGridHeight)
                       .toUtf8();
    return key;
}

// Asks the file system on the calling thread. Empty when the path is not a regular file.
QString PreviewEnvironmentStore::diskFileName(const QString &path) const
{
    QByteArray diskKey;
    keyOf(localPath(path), &diskKey);
    return diskKey.isEmpty() ? QString() : PreviewEnvironmentCache::fileName(diskKey);
}

// An estimate for the memory budget: two bytes per character of text and 12 per texel, so a grid
// of 100 x 50 counts 60000 bytes besides its prefiltered levels.
qint64 PreviewEnvironmentStore::resultBytes(const Result &result)
{
    qint64 bytes = qint64(sizeof(Result)) + result.error.size() * 2;
    if (const PreviewEnvironmentPointer &environment = result.environment) {
        qint64 texels = environment->radiance.size() + environment->irradianceSh.size();
        for (const PreviewEnvironmentLevel &level : environment->prefiltered)
            texels += level.radiance.size();
        bytes += qint64(sizeof(PreviewEnvironmentData)) + texels * qint64(sizeof(QVector3D));
    }
    return bytes;
}

// Each load copies the decoder when it starts, so a change reaches later loads only. An empty
// function falls back to decode().
void PreviewEnvironmentStore::setDecoder(Decoder decoder)
{
    m_decoder = std::move(decoder);
}

// Copied by each look as it starts. It must not be empty, because look() has no fallback.
void PreviewEnvironmentStore::setFileKey(FileKey fileKey)
{
    m_fileKey = std::move(fileKey);
}

// Answers from memory without touching the file, so the result may belong to a state of it that
// has since changed; request() does check. An empty path means the default environment.
std::optional<PreviewEnvironmentStore::Result> PreviewEnvironmentStore::find(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return Result{PreviewEnvironmentLoader::defaultEnvironment(), QString()};
    const QString local = localPath(trimmed);
    // Most recently used first: the version of the file looked at last.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).localPath == local) {
            // Moving the hit to the front keeps the order by last use, which remember() relies on
            // when it drops entries from the back.
            m_entries.move(i, 0);
            return m_entries.constFirst().result;
        }
    }
    return std::nullopt;
}

// `done` never runs inside this call, only later from the event loop. It is not called at all when
// the receiver has gone, was withdrawn, or the store is stopping.
void PreviewEnvironmentStore::request(const QString &path, QObject *receiver, Done done)
{
    if (m_stopping.load() || !receiver)
        return;
    if (path.trimmed().isEmpty()) {
        QMetaObject::invokeMethod(
            receiver,
            [done = std::move(done)] {
                done(Result{PreviewEnvironmentLoader::defaultEnvironment(), QString()});
            },
            Qt::QueuedConnection);
        return;
    }
    const QString local = localPath(path);
    auto it = m_looking.find(local);
    // Requests for one path share a single look. Clearing the flag revives a look that withdraw()
    // gave up; if its job has already read the flag, looked() starts a new one.
    if (it != m_looking.end()) {
        it->waiters.append(Waiter{receiver, std::move(done)});
        it->abandoned->store(false);
        return;
    }
    Looking looking;
    looking.waiters.append(Waiter{receiver, std::move(done)});
    // The record must be in the map first, because look() finds it by path.
    m_looking.insert(local, looking);
    look(local);
}

void PreviewEnvironmentStore::look(const QString &local)
{
    Looking &looking = m_looking[local];
    // A fresh flag for each job, shared by the record and the job, which may outlive the record.
    looking.abandoned = std::make_shared<std::atomic<bool>>(false);
    m_lookPool.start(QRunnable::create([this, local, abandoned = looking.abandoned,
                                        fileKey = m_fileKey] {
        // A look nobody waits for skips the file system, which may be slow to answer.
        const bool cancelled = abandoned->load() || m_stopping.load();
        QByteArray diskKey;
        const QString key = cancelled ? QString() : fileKey(local, &diskKey);
        // The store waits for this pool before it goes (or is never destroyed).
        QMetaObject::invokeMethod(
            this, [this, local, key, diskKey, cancelled] { looked(local, key, diskKey, cancelled); },
            Qt::QueuedConnection);
    }));
}

void PreviewEnvironmentStore::looked(const QString &local, const QString &key,
                                     const QByteArray &diskKey, bool cancelled)
{
    auto it = m_looking.find(local);
    // shutdown() has emptied the map; the late answer is dropped.
    if (it == m_looking.end())
        return;
    // Taken out of the map before any waiter is called, because a waiter may make a new request
    // that changes the map.
    Looking looking = std::move(*it);
    m_looking.erase(it);
    if (m_stopping.load())
        return;
    looking.waiters.removeIf([](const Waiter &waiter) { return waiter.receiver.isNull(); });
    // Nobody is left to answer, so no load is started.
    if (looking.waiters.isEmpty())
        return;
    if (cancelled) {
        // Withdrawn before it ran; someone asked for it again since.
        m_looking.insert(local, std::move(looking));
        look(local);
        return;
    }
    // Matched by key and not by path, so an entry made from an earlier state of the file is passed
    // over.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).key != key)
            continue;
        m_entries.move(i, 0);
        // A copy, because a waiter may call back into the store and reorder the entries.
        const Result result = m_entries.constFirst().result;
        for (const Waiter &waiter : std::as_const(looking.waiters)) {
            // A waiter's call may drop a later one's receiver.
            if (!waiter.receiver.isNull())
                waiter.done(result);
        }
        return;
    }
    // A load of the same file state is queued or running, so the waiters join it. A relative and
    // an absolute spelling of one path are looked at separately and meet here.
    auto pending = m_pending.find(key);
    if (pending != m_pending.end()) {
        pending->waiters.append(looking.waiters);
        pending->abandoned->store(false);
        return;
    }
    Pending load;
    load.localPath = local;
    load.diskKey = diskKey;
    load.waiters = std::move(looking.waiters);
    m_pending.insert(key, load);
    start(key);
}

// The record must already be in m_pending. The job gets copies of all it needs from it, because
// the map belongs to the store's thread.
void PreviewEnvironmentStore::start(const QString &key)
{
    Pending &pending = m_pending[key];
    pending.abandoned = std::make_shared<std::atomic<bool>>(false);
    m_pool.start(QRunnable::create([this, key, local = pending.localPath, diskKey = pending.diskKey,
                                    abandoned = pending.abandoned, decoder = m_decoder] {
        lowerThisThreadsPriority();
        // Read once, before the work begins: withdraw() stops only loads that have not started.
        // One already running is finished and its result remembered.
        bool cancelled = abandoned->load() || m_stopping.load();
        Result result;
        if (!cancelled) {
            // Lets the loader notice a shutdown in the middle of a decode; taken back once the
            // load is over.
            PreviewEnvironmentLoader::setCancelFlag(&m_stopping);
            result = load(local, diskKey, decoder, &cancelled);
            PreviewEnvironmentLoader::setCancelFlag(nullptr);
            // A stop during the load may have cut the result short, so it counts as cancelled too.
            cancelled = cancelled || m_stopping.load();
        }
        // The store waits for its pool before it goes, so it is there to queue on.
        QMetaObject::invokeMethod(
            this, [this, key, result, cancelled] { complete(key, result, cancelled); },
            Qt::QueuedConnection);
    }));
}

// Runs on a loading thread: tries the disk cache, then decodes, checks, reduces the grid and
// writes the result to disk. `cancelled` is only ever set to true here.
PreviewEnvironmentStore::Result PreviewEnvironmentStore::load(const QString &local,
                                                              const QByteArray &diskKey,
                                                              const Decoder &decoder,
                                                              bool *cancelled)
{
    const bool onDisk = !diskKey.isEmpty() && !m_diskFolder.isEmpty();
    if (onDisk) {
        // A hit needs no reduction, since only environments already reduced to the kept grid are
        // written.
        if (PreviewEnvironmentPointer cached = PreviewEnvironmentCache::load(m_diskFolder, diskKey)) {
            ++m_diskHitCount;
            // Used last, so removed last.
            const QByteArray file = QFile::encodeName(
                QDir(m_diskFolder).filePath(PreviewEnvironmentCache::fileName(diskKey)));
            ::utimensat(AT_FDCWD, file.constData(), nullptr, 0);
            return Result{cached, QString()};
        }
    }
    ++m_decodeCount;
    Result result = decoder ? decoder(local) : decode(local);
    // The decoder may have given up because of the stop, so its result must neither be stored nor
    // pass for a damaged file.
    if (m_stopping.load()) {
        *cancelled = true;
        return {};
    }
    // An environment that fails the check is turned into a decoding error before it can reach
    // either cache.
    if (result.environment && !PreviewEnvironmentLoader::isValid(*result.environment)) {
        result.environment.reset();
        result.error = errorHdri;
    }
    if (result.environment) {
        result.environment = withKeptGrid(result.environment);
        // Only successes go to disk. A folder that cannot be made or written costs the cached
        // copy, not the result.
        if (onDisk && QDir().mkpath(m_diskFolder)
            && PreviewEnvironmentCache::store(m_diskFolder, diskKey, *result.environment))
            pruneDisk();
    } else if (result.error.isEmpty()) {
        result.error = errorHdri;
    }
    return result;
}

// QDir::Time lists the newest first, so the files from DiskEntryLimit on are the oldest. As load()
// renews a file's time on each hit, they are also the ones unused for longest.
void PreviewEnvironmentStore::pruneDisk()
{
    const QFileInfoList files =
        QDir(m_diskFolder)
            .entryInfoList({QStringLiteral("*.environment")}, QDir::Files, QDir::Time);
    for (qsizetype i = DiskEntryLimit; i < files.size(); ++i)
        QFile::remove(files.at(i).absoluteFilePath());
}

void PreviewEnvironmentStore::complete(const QString &key, const Result &result, bool cancelled)
{
    auto it = m_pending.find(key);
    if (it == m_pending.end())
        return;
    // As in looked(), the record leaves the map before waiters run, so a call from one of them
    // finds consistent state.
    Pending pending = std::move(*it);
    m_pending.erase(it);
    if (m_stopping.load())
        return;
    pending.waiters.removeIf([](const Waiter &waiter) { return waiter.receiver.isNull(); });
    // A cancelled load has no result to remember or pass on.
    if (cancelled) {
        // Abandoned before it ran; someone may have asked for it again since.
        if (!pending.waiters.isEmpty()) {
            m_pending.insert(key, std::move(pending));
            start(key);
        }
        return;
    }
    // Remembered before the waiters are called, so a find() from one of them already sees it.
    // Failures are kept too, which spares decoding a damaged file again until it changes.
    remember(key, pending.localPath, result);
    for (const Waiter &waiter : std::as_const(pending.waiters)) {
        // A waiter's call may drop a later one's receiver.
        if (!waiter.receiver.isNull())
            waiter.done(result);
    }
}

void PreviewEnvironmentStore::remember(const QString &key, const QString &localPath,
                                       const Result &result)
{
    const qint64 bytes = resultBytes(result);
    // An entry with the same key is replaced, and its bytes are taken off so that the total stays
    // equal to the sum over the entries.
    m_entries.removeIf([&](const Entry &entry) {
        if (entry.key != key)
            return false;
        m_memoryBytes -= entry.bytes;
        return true;
    });
    // A result larger than the whole budget is not kept, as it would push out all the others and
    // still not fit.
    if (bytes > m_memoryBudget)
        return;
    m_entries.prepend(Entry{key, localPath, result, bytes});
    m_memoryBytes += bytes;
    // Drops the least recently used first. With a budget of 100, a new entry of 50 ahead of 60 and
    // 30 makes 140; dropping 30 leaves 110, and dropping 60 leaves 50.
    while ((m_memoryBytes > m_memoryBudget || m_entries.size() > MemoryEntryLimit)
           && !m_entries.isEmpty()) {
        m_memoryBytes -= m_entries.constLast().bytes;
        m_entries.removeLast();
    }
}

// Removes the receiver's waiters, and those whose receiver is gone, from looks and loads alike.
void PreviewEnvironmentStore::withdraw(QObject *receiver)
{
    for (Looking &looking : m_looking) {
        looking.waiters.removeIf([receiver](const Waiter &waiter) {
            return waiter.receiver.isNull() || waiter.receiver == receiver;
        });
        // Only marked, not erased: the job still reports back, and looked() or complete() then
        // removes the record. Until that happens a new request can join it again.
        if (looking.waiters.isEmpty())
            looking.abandoned->store(true);
    }
    for (Pending &pending : m_pending) {
        pending.waiters.removeIf([receiver](const Waiter &waiter) {
            return waiter.receiver.isNull() || waiter.receiver == receiver;
        });
        // The load is skipped if it has not begun.
        if (pending.waiters.isEmpty())
            pending.abandoned->store(true);
    }
}

// Final, as nothing clears the stop flag again. A negative `waitMs` waits without limit; after a
// bounded wait jobs may still be running, so the store must then stay alive.
void PreviewEnvironmentStore::shutdown(int waitMs)
{
    // Set before the pools are cleared, so that running jobs see it and their results are dropped.
    m_stopping.store(true);
    m_lookPool.clear();
    m_pool.clear();
    if (waitMs < 0) {
        m_lookPool.waitForDone();
        m_pool.waitForDone();
    } else {
        // Both pools share one deadline: of 1000 ms, 700 spent on the looks leave 300 for the
        // loads. The remainder is kept at 0 or above, because waitForDone(-1) would wait for ever.
        const QDeadlineTimer deadline(waitMs);
        m_lookPool.waitForDone(int(std::max<qint64>(0, deadline.remainingTime())));
        m_pool.waitForDone(int(std::max<qint64>(0, deadline.remainingTime())));
    }
    // The waiters go without being called, and answers still in the event queue find no record.
    m_looking.clear();
    m_pending.clear();
}
