/*
 * Carries a queued variant from enqueue() to a finished folder as a chain of steps that call each
 * other. startNext() picks a task and startFile() handles the file at fileIndex, either accepting
 * a copy on disk or passing through beginTransfer(), the reply handlers and verifiedPartFile().
 * Both ways meet in fileInPlace(), then fileDone() advances fileIndex and calls startFile() again
 * until the list is used up. Failures, cancellation and success end in finishTask(), which starts
 * the next queued task. Asynchronous callbacks keep a task id rather than a pointer and check the
 * reply or generation before acting.
 */
#include "online/DownloadManager.h"

#include "online/FileDigest.h"
#include "online/OnlineArchiveExtractor.h"
#include "online/OnlineNetworkService.h"
#include "online/OnlineTlsConfiguration.h"
#include "online/SafePathComponent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>

namespace {

const QString userAgentText = QStringLiteral("Kolvex/0.1 (Kolvex)");
// These texts are both the internal state and what the model and taskUpdated() hand out, so
// changing one changes what views receive.
const QString stateQueued = QStringLiteral("queued");
const QString stateDownloading = QStringLiteral("downloading");
const QString stateCompleted = QStringLiteral("completed");
const QString stateFailed = QStringLiteral("failed");
const QString stateCancelled = QStringLiteral("cancelled");

// Qt reads the socket only this far ahead of the write step.
constexpr qint64 replyReadBufferBytes = 1024 * 1024;
// A body of unknown size re-checks the free space this often.
constexpr qint64 freeSpaceRecheckBytes = 64LL * 1024 * 1024;

QString noSpaceText()
{
    return QStringLiteral("There is not enough free disk space for this download.");
}

// The first match wins, so an asset type such as "Model texture" lands in "Meshes". Matching
// ignores case, and a missing type gives "Other". The result becomes a folder name in the task's
// output path.
QString categoryOf(const OnlineAssetVariant &variant)
{
    const QString type = variant.metadata.value(QStringLiteral("assetType")).toString().toCaseFolded();
    if (type.contains(QLatin1String("model")))
        return QStringLiteral("Meshes");
    if (type.contains(QLatin1String("hdri")))
        return QStringLiteral("HDRIs");
    if (type.contains(QLatin1String("material")) || type.contains(QLatin1String("texture")))
        return QStringLiteral("Materials");
    return QStringLiteral("Other");
}

// Matches "C:/x" and also "C:x", which has no slash after the colon. "ab:c" does not match,
// because its second character is not a colon.
bool startsWithDriveLetter(const QString &path)
{
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).unicode() < 0x80
        && path.at(0).isLetter();
}

// One POSIX rename: the target is replaced in one step, or left as it was.
bool replaceFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

// The free space probe starts out as the real volume query, and setFreeSpaceProbe() never leaves
// it empty, so hasRoomFor() can call it without a check.
DownloadManager::DownloadManager(QObject *parent)
    : QAbstractListModel(parent)
    , networkManager(new QNetworkAccessManager(this))
    , downloadRoot(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                   + QStringLiteral("/OnlineAssets"))
    , freeSpaceProbe(&DownloadManager::freeSpaceAt)
{
    // This just avoids early reallocation. Task addresses stay put when the vector grows, because
    // it holds pointers to the tasks.
    tasks.reserve(32);
    loadState();
}

DownloadManager::~DownloadManager()
{
    // Nothing may reach a task after this; a transfer in flight leaves no
    // ".part" file behind.
    for (const auto &task : tasks) {
        // The worker shares ownership of this flag, so it can still read it after the task is
        // gone.
        if (task->workCancelled)
            task->workCancelled->store(true);
        if (task->taskReply) {
            // abort() emits finished synchronously, so the manager disconnects first to keep its
            // handler from running during destruction.
            task->taskReply->disconnect(this);
            task->taskReply->abort();
            task->taskReply = nullptr;
        }
        // taskFile also stays set, though closed, while a completed ".part" file is being hashed,
        // so that file is removed here too. The QFile object itself is a child of the manager and
        // is deleted with it.
        if (task->taskFile) {
            task->taskFile->close();
            if (!task->tempPath.isEmpty())
                QFile::remove(task->tempPath);
        }
    }
}

int DownloadManager::rowCount(const QModelIndex &parent) const
{
    // A flat list has rows under the invalid root index only; a valid parent is a row and has no
    // children.
    return parent.isValid() ? 0 : int(tasks.size());
}

// Unknown roles, Qt::DisplayRole among them, give an invalid QVariant, as does an index outside
// the list.
QVariant DownloadManager::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(tasks.size()))
        return {};
    const Task &task = *tasks.at(index.row());
    switch (role) {
    case TaskIdRole:
        return task.taskId;
    case AssetIdRole:
        return task.variant.assetId;
    case ProviderIdRole:
        return providerIdOf(task.variant);
    case IdentityRole:
        return task.variant.identity;
    case LabelRole:
        return task.label;
    case StateRole:
        return task.state;
    case ProgressRole:
        return task.progress;
    case ErrorRole:
        return task.error;
    case OutputPathRole:
        return task.outputPath;
    default:
        return {};
    }
}

QHash<int, QByteArray> DownloadManager::roleNames() const
{
    return {{TaskIdRole, "taskId"},   {AssetIdRole, "assetId"}, {ProviderIdRole, "providerId"},
            {IdentityRole, "identity"}, {LabelRole, "label"},     {StateRole, "state"},
            {ProgressRole, "progress"}, {ErrorRole, "error"},     {OutputPathRole, "outputPath"}};
}

// Blank text leaves the root as it was, and a relative path is resolved against the current
// working directory. Tasks already in the list keep their folder, since enqueue() fixes outputPath
// when it creates them.
void DownloadManager::setDownloadRoot(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return;
    downloadRoot = QDir::cleanPath(QFileInfo(trimmed).absoluteFilePath());
}

// Trimming and case folding make " PolyHaven " and "polyhaven" the same provider, in the download
// key as well as in the folder name. A variant that names no provider counts as "polyhaven".
QString DownloadManager::providerIdOf(const OnlineAssetVariant &variant)
{
    const QString id =
        variant.metadata.value(QStringLiteral("providerId")).toString().trimmed().toCaseFolded();
    return id.isEmpty() ? QStringLiteral("polyhaven") : id;
}

// Provider "polyhaven", asset "rock" and identity "2k" give "polyhaven|rock|2k". The same text
// recognises a variant already in the queue and indexes the finished folder, so both uses depend
// on this format.
QString DownloadManager::downloadKey(const OnlineAssetVariant &variant)
{
    return providerIdOf(variant) + QLatin1Char('|') + variant.assetId + QLatin1Char('|')
        + variant.identity;
}

// Without the provider, two providers offering the same asset id and identity share one key.
QString DownloadManager::legacyDownloadKey(const OnlineAssetVariant &variant)
{
    return variant.assetId + QLatin1Char('|') + variant.identity;
}

// Zero and negative values become 1 ms. A transfer already running keeps the interval its timer
// was started with until it ends.
void DownloadManager::setIdleTimeout(int milliseconds)
{
    idleTimeoutMs = qMax(1, milliseconds);
}

// An empty probe brings back the real volume query instead of leaving nothing to call.
void DownloadManager::setFreeSpaceProbe(FreeSpaceProbe probe)
{
    freeSpaceProbe = probe ? std::move(probe) : FreeSpaceProbe(&DownloadManager::freeSpaceAt);
}

// With an empty factory beginTransfer() creates a plain QFile.
void DownloadManager::setPartFileFactory(PartFileFactory factory)
{
    partFileFactory = std::move(factory);
}

// An empty probe leaves the extractor's own default for free space in place.
void DownloadManager::setExtractionFreeSpaceProbe(FreeSpaceProbe probe)
{
    extractionFreeSpaceProbe = std::move(probe);
}

// Unpacks one archive on a worker, deletes the ZIP and moves on through fileDone(). The archive's
// bytes count half for the transfer and half for extraction, so progress goes on from where the
// transfer left it.
void DownloadManager::extractArchive(Task &task, const OnlineAssetFile &file, const QString &archivePath)
{
    const QString outputPath = task.outputPath;
    // Both counters are shared by the worker and the poll timer. Shared ownership keeps them valid
    // for whichever of the two lasts longer.
    auto extractedBytes = std::make_shared<std::atomic<qint64>>(0);
    auto declaredBytes = std::make_shared<std::atomic<qint64>>(0);
    const FreeSpaceProbe probe = extractionFreeSpaceProbe;

    // The worker only counts; the GUI thread reads the count while it waits.
    const int taskId = task.taskId;
    const quint64 generation = task.generation;
    auto *poll = new QTimer(this);
    poll->setInterval(100);
    connect(poll, &QTimer::timeout, this, [this, poll, taskId, generation, extractedBytes, declaredBytes, file] {
        Task *current = taskById(taskId);
        // When the run has ended, runForTask() drops the worker's result and the completion
        // callback that deletes this timer never runs, so the timer has to remove itself.
        if (!current || current->ended || current->generation != generation) {
            poll->deleteLater();
            return;
        }
        const qint64 total = declaredBytes->load();
        if (current->totalBytes < 1 || total < 1 || file.size < 1)
            return;
        // For a 1000 byte archive that is the whole task, 50 of 100 extracted bytes give 500 * 1.5
        // = 750, so progress reads 0.75. At zero extracted bytes it gives 0.5, where the transfer
        // stopped.
        const double share = double(file.size) / 2.0 * (1.0 + double(extractedBytes->load()) / double(total));
        const double reached = qBound(0.0, (double(current->completedBytes) + share) / double(current->totalBytes), 1.0);
        if (reached > current->progress) {
            current->progress = reached;
            announce(*current, {ProgressRole});
        }
    });
    poll->start();

    // The work captures values only and touches neither the task nor the manager, which belong to
    // the GUI thread.
    runForTask(
        task,
        [archivePath, outputPath, probe, extractedBytes, declaredBytes](const std::atomic_bool &cancelled) {
            OnlineArchiveExtractor::Options options;
            options.cancelled = &cancelled;
            if (probe)
                options.freeSpace = probe;
            options.progress = [extractedBytes, declaredBytes](qint64 done, qint64 total) {
                extractedBytes->store(done);
                declaredBytes->store(total);
            };
            QList<QString> files;
            QString error;
            const bool ok = OnlineArchiveExtractor::extractZip(archivePath, outputPath, &files, &error, options);
            return QVariant(QVariantMap{{QStringLiteral("ok"), ok},
                                        {QStringLiteral("error"), error},
                                        {QStringLiteral("files"), QStringList(files)}});
        },
        [this, poll, file, archivePath](Task &current, const QVariant &result) {
            poll->deleteLater();
            const QVariantMap outcome = result.toMap();
            if (!outcome.value(QStringLiteral("ok")).toBool()) {
                const QString error = outcome.value(QStringLiteral("error")).toString();
                // Without a checksum a file on disk counts as present, so a
                // damaged archive (an error page, a cut transfer) kept here
                // would fail every retry without ever being fetched again.
                // An intact one refused for what it holds stays.
                if (file.checksum.isEmpty()
                    && (error == QLatin1String("The downloaded ZIP archive is corrupt or unreadable.")
                        || error == QLatin1String("The ZIP archive contains an incomplete or oversized file.")))
                    QFile::remove(archivePath);
                finishTask(current, false, error);
                return;
            }
            const QStringList files = outcome.value(QStringLiteral("files")).toStringList();
            // retry() goes back to the first file without clearing this list, so a second
            // extraction can report paths that are already in it.
            for (const QString &path : files) {
                if (!current.extractedFiles.contains(path))
                    current.extractedFiles.append(path);
            }
            // A failed removal matters only if the archive is still there; one that has already
            // vanished is as good as removed.
            if (!QFile::remove(archivePath) && QFile::exists(archivePath)) {
                finishTask(current, false, QStringLiteral("The archive was extracted but could not be removed."));
                return;
            }
            current.archiveDeleted = true;
            if (!current.deletedArchives.contains(file.path))
                current.deletedArchives.append(file.path);
            qInfo().noquote() << "Online archive extracted provider=" << providerIdOf(current.variant)
                              << "asset=" << current.variant.assetId << "files=" << files.size();
            fileDone(current, file);
        });
}

// The target folder may not exist yet, so the nearest existing ancestor is asked: for "/data/a/b"
// with only "/data" present, the volume of "/data" answers.
qint64 DownloadManager::freeSpaceAt(const QString &path)
{
    QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        // The top of a path is its own parent; without this test the loop would never end when no
        // ancestor is a folder.
        if (parent == folder)
            return -1;
        folder = parent;
    }
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return -1;
    return storage.bytesAvailable();
}

// An unknown amount of free space counts as enough, so an unreadable volume does not block
// downloads. With 300 MiB available and 256 MiB held in reserve, 44 MiB fits and 45 MiB does not.
// Passing 0 bytes asks whether the reserve itself is still untouched.
bool DownloadManager::hasRoomFor(const QString &path, qint64 bytes) const
{
    const qint64 available = freeSpaceProbe(path);
    if (available < 0)
        return true;
    return qMax<qint64>(0, bytes) <= available - freeSpaceReserveBytes;
}

QString DownloadManager::finalPath(const QString &folder, const QString &relativePath) const
{
    QString relative = QDir::fromNativeSeparators(relativePath);
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || startsWithDriveLetter(relative))
        return {};
    const QStringList segments = relative.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return {};
    }
    // Colons are replaced after the drive letter test; done earlier, "C:/x" would turn into "C_/x"
    // and be accepted as a relative path.
    relative.replace(QLatin1Char(':'), QLatin1Char('_'));

    const QString root = QDir::cleanPath(folder);
    if (root.isEmpty())
        return {};
    const QString joined = QDir::cleanPath(root + QLatin1Char('/') + relative);
    // The trailing slash makes the comparison stop at a folder boundary, so "/a/bc" does not count
    // as lying inside "/a/b". A root of "/" already ends in one.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (joined == root || joined.startsWith(prefix))
        return joined;
    return {};
}

// The order must stay the same from call to call: startFile() rebuilds this list for each file and
// uses the task's fileIndex as a position in it.
QList<OnlineAssetFile> DownloadManager::filesFor(const OnlineAssetVariant &variant) const
{
    QList<OnlineAssetFile> candidates;
    candidates.append({variant.path, variant.url, variant.size, variant.checksum});
    candidates.append(variant.dependencies);

    QList<OnlineAssetFile> files;
    for (const OnlineAssetFile &file : std::as_const(candidates)) {
        if (file.url.isEmpty())
            continue;
        // The path is compared as well as the URL, because two entries with one path would write
        // to the same target. The earlier entry wins, so the primary file goes before a dependency
        // that repeats it.
        const bool repeated = std::any_of(files.cbegin(), files.cend(), [&](const OnlineAssetFile &taken) {
            return taken.url == file.url || taken.path == file.path;
        });
        if (!repeated)
            files.append(file);
    }
    return files;
}

DownloadManager::Task *DownloadManager::taskById(int taskId)
{
    for (const auto &task : tasks) {
        if (task->taskId == taskId)
            return task.get();
    }
    return nullptr;
}

const DownloadManager::Task *DownloadManager::taskById(int taskId) const
{
    // Casting const away is sound here because the called lookup changes nothing.
    return const_cast<DownloadManager *>(this)->taskById(taskId);
}

int DownloadManager::rowOf(const Task &task) const
{
    for (size_t row = 0; row < tasks.size(); ++row) {
        if (tasks[row].get() == &task)
            return int(row);
    }
    return -1;
}

// Tells both audiences of a change: views through dataChanged() and other listeners through
// taskUpdated(). An empty role list means that all roles may have changed. Directly connected
// slots run before this returns.
void DownloadManager::announce(Task &task, const QList<int> &roles)
{
    const int row = rowOf(task);
    if (row < 0)
        return;
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, roles);
    emit taskUpdated(task.variant.assetId, task.variant.identity, task.state, task.progress);
}

// The task may already have ended when this returns, since startNext() runs inside it and an
// invalid URL, for one, fails at once. The returned id then belongs to a failed task.
int DownloadManager::enqueue(const OnlineAssetVariant &variant, const QString &label)
{
    const QString providerId = providerIdOf(variant);
    const QString key = downloadKey(variant);
    if (isDownloaded(variant.assetId, variant.identity, providerId))
        return 0;

    // A completed task met here has lost or changed files since (else the
    // check above would have answered): it gets a new task.
    for (const auto &task : tasks) {
        if ((task->state == stateQueued || task->state == stateDownloading)
            && downloadKey(task->variant) == key)
            return task->taskId;
    }

    auto task = std::make_unique<Task>();
    // Ids start at 1, which leaves 0 free to mean that the variant is already downloaded.
    task->taskId = nextTaskId++;
    task->variant = variant;
    task->label = label;
    task->state = stateQueued;
    task->outputPath = downloadRoot + QLatin1Char('/') + categoryOf(variant) + QLatin1Char('/')
        + safePathComponent(providerId) + QLatin1Char('/') + safePathComponent(variant.assetId);
    // Unknown or negative sizes add nothing. If no file has a known size the total stays 0, and
    // progress is then measured against the length of the single reply.
    for (const OnlineAssetFile &file : filesFor(variant))
        task->totalBytes += qMax<qint64>(0, file.size);
    // The id is read before the task is moved into the list, which leaves the local pointer empty.
    const int id = task->taskId;

    const int row = int(tasks.size());
    beginInsertRows(QModelIndex(), row, row);
    tasks.push_back(std::move(task));
    endInsertRows();

    startNext();
    emit stateChanged();
    return id;
}

void DownloadManager::cancel(int taskId)
{
    Task *task = taskById(taskId);
    if (!task || (task->state != stateQueued && task->state != stateDownloading))
        return;
    // Set before finishTask(), which keeps "cancelled" but turns any other state of an
    // unsuccessful task into "failed".
    task->state = stateCancelled;
    finishTask(*task, false, QStringLiteral("Cancelled."));
}

// Starts over at the first file, yet need not fetch everything again: startFile() accepts files
// already on disk. Progress has to return to 0 because later updates only ever raise it, and
// clearing ended lets a task cancelled while still queued pass through finishTask().
void DownloadManager::retry(int taskId)
{
    Task *task = taskById(taskId);
    if (!task || (task->state != stateFailed && task->state != stateCancelled))
        return;
    task->state = stateQueued;
    task->error.clear();
    task->progress = 0.0;
    task->completedBytes = 0;
    task->fileIndex = 0;
    task->ended = false;
    // The row shows "queued" until the task starts, not its old failure.
    const int row = rowOf(*task);
    emit dataChanged(index(row, 0), index(row, 0));
    startNext();
}

// Takes the first queued row, so a retried task keeps its place ahead of rows added after it. Does
// nothing while some task is downloading, which makes it harmless to call after any change.
void DownloadManager::startNext()
{
    for (const auto &task : tasks) {
        if (task->state == stateDownloading)
            return;
    }
    for (const auto &task : tasks) {
        if (task->state != stateQueued)
            continue;
        // The state changes before anything is announced or started, so a nested startNext() sees
        // a running task and returns.
        task->state = stateDownloading;
        task->ended = false;
        // A leftover failure text would make downloadDataHandler() throw away all data of the new
        // run.
        task->pendingFailure.clear();
        ++task->generation;
        qInfo().noquote() << "Online download start provider=" << providerIdOf(task->variant)
                          << "asset=" << task->variant.assetId << "variant=" << task->variant.identity;
        announce(*task);
        startFile(*task);
        // startFile() may already have ended this task and started another through finishTask(),
        // so continuing the loop could put a second task in motion.
        return;
    }
}

// Decides what to do with the current file, and ends the task successfully once fileIndex has
// passed the last one. fileDone() calls it again after each file.
void DownloadManager::startFile(Task &task)
{
    const QList<OnlineAssetFile> files = filesFor(task.variant);
    if (files.isEmpty()) {
        finishTask(task, false, QStringLiteral("This download has no files."));
        return;
    }
    if (task.fileIndex >= files.size()) {
        finishTask(task, true, QString());
        return;
    }
    // Copied, because the callbacks below outlive this call and its file list.
    const OnlineAssetFile file = files.at(task.fileIndex);
    if (!isHttpsUrl(QUrl(file.url, QUrl::TolerantMode))) {
        finishTask(task, false, QStringLiteral("Invalid secure download URL."));
        return;
    }
    const QString target = finalPath(task.outputPath, file.path);
    if (target.isEmpty()) {
        finishTask(task, false, QStringLiteral("Unsafe download path."));
        return;
    }
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        finishTask(task, false, QStringLiteral("Cannot create managed download directory."));
        return;
    }

    if (QFileInfo(target).isFile()) {
        // With no checksum there is nothing to compare, so the file's presence is accepted.
        if (file.checksum.isEmpty()) {
            fileInPlace(task, file, target);
            return;
        }
        // The existing file is hashed on a worker. A mismatch or an empty digest leads to a new
        // transfer, and the old file stays in place until the new one is renamed over it.
        runForTask(
            task, [target](const std::atomic_bool &cancelled) { return QVariant(md5HexOfFile(target, &cancelled)); },
            [this, file, target](Task &current, const QVariant &result) {
                const QString digest = result.toString();
                if (!digest.isEmpty() && digest.compare(file.checksum, Qt::CaseInsensitive) == 0)
                    fileInPlace(current, file, target);
                else
                    beginTransfer(current, file, target);
            });
        return;
    }
    beginTransfer(task, file, target);
}

void DownloadManager::fileInPlace(Task &task, const OnlineAssetFile &file, const QString &target)
{
    // The flag belongs to the variant, so dependencies of an archive variant are extracted too,
    // not just its primary file.
    if (task.variant.metadata.value(QStringLiteral("archive")).toBool()) {
        extractArchive(task, file, target);
        return;
    }
    fileDone(task, file);
}

// With a total of 400 bytes, a first file of 100 bytes brings progress to 0.25. A value below the
// one already shown is not announced, so the bar does not jump back.
void DownloadManager::fileDone(Task &task, const OnlineAssetFile &file)
{
    task.completedBytes += qMax<qint64>(0, file.size);
    ++task.fileIndex;
    if (task.totalBytes > 0) {
        const double reached = qBound(0.0, double(task.completedBytes) / double(task.totalBytes), 1.0);
        if (reached > task.progress) {
            task.progress = reached;
            announce(task, {ProgressRole});
        }
    }
    startFile(task);
}

// Sets up one transfer and returns; the reply's signals carry it on. Free space is checked before
// the ".part" file is touched, so a refused download leaves nothing new behind.
void DownloadManager::beginTransfer(Task &task, const OnlineAssetFile &file, const QString &target)
{
    if (file.size > 0 && !hasRoomFor(target, file.size)) {
        finishTask(task, false, noSpaceText());
        return;
    }

    task.tempPath = target + QStringLiteral(".part");
    task.bytesWritten = 0;
    task.writeFailed = false;
    // A ".part" left by an earlier run (or anything else of that name) goes
    // first; the new one is created fresh, never written through a link.
    QFile::remove(task.tempPath);
    QFile *partFile = partFileFactory ? partFileFactory(task.tempPath, this) : new QFile(task.tempPath, this);
    if (!partFile->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // The task does not hold this object yet, so finishTask() could not delete it.
        delete partFile;
        finishTask(task, false, QStringLiteral("Cannot write temporary download file."));
        return;
    }
    task.taskFile = partFile;

    QNetworkRequest request(QUrl(file.url, QUrl::TolerantMode));
    // This policy refuses a redirect from HTTPS to HTTP. As startFile() accepts only HTTPS URLs,
    // the whole redirect chain stays encrypted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgentText);
    // Compressed transfer would make Content-Length and the MD5 describe
    // other bytes than the ones written.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setSslConfiguration(OnlineTlsConfiguration::configuration());

    QNetworkReply *reply = networkManager->get(request);
    reply->setReadBufferSize(replyReadBufferBytes);
    task.taskReply = reply;
    const int taskId = task.taskId;

    // Bounded by silence, not length: every chunk restarts the clock, so a
    // big file on a slow line completes while a stalled one fails.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    // The timer is a child of the reply and goes away with it. Passing the reply along lets the
    // handler ignore a timeout that belongs to an earlier transfer.
    connect(timer, &QTimer::timeout, this, [this, taskId, reply] { downloadTimeoutHandler(taskId, reply); });
    timer->start(idleTimeoutMs);

    // Checks the announced length as soon as the headers are in, so a wrong or too large body is
    // refused before it has been fetched in full.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, taskId, reply, file, target] {
        Task *current = taskById(taskId);
        if (!current || current->taskReply != reply)
            return;
        // Other statuses are left alone here; the data and finished handlers report those from 400
        // up.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status >= 300)
            return;
        bool hasLength = false;
        const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&hasLength);
        if (!hasLength || length < 0)
            return;
        // The listed size is binding only when a checksum comes with it. Otherwise it merely
        // serves the progress display and the first space check.
        if (file.size > 0 && !file.checksum.isEmpty() && length != file.size) {
            failTransfer(*current,
                       QStringLiteral("Download failed: the server announced %1 bytes, expected %2.")
                           .arg(length)
                           .arg(file.size));
            return;
        }
        // Needed even after the check in beginTransfer(), which is skipped when the listed size is
        // unknown and may have used a different number.
        if (!hasRoomFor(target, length))
            failTransfer(*current, noSpaceText());
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, taskId, reply, timer, file] {
        timer->start();
        downloadDataHandler(taskId, reply, file);
    });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, taskId](qint64 received, qint64 total) { downloadProgressHandler(taskId, received, total); });
    connect(reply, &QNetworkReply::finished, this, [this, taskId, reply, file, target] {
        downloadFinishedHandler(taskId, reply, file, target);
    });
}

void DownloadManager::detachReply(Task &task)
{
    QNetworkReply *reply = task.taskReply;
    if (!reply)
        return;
    // Cleared first, so handlers that compare their reply with taskReply no longer recognise this
    // one.
    task.taskReply = nullptr;
    // Detached first: abort() emits finished inside the call, and this task
    // must not be ended a second time from there.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

// The first failure is kept and later ones are ignored, as they are often just its consequences.
// If the reply finishes before the queued call runs, downloadFinishedHandler() ends the task with
// the same text, and the call then finds it ended.
void DownloadManager::failTransfer(Task &task, const QString &error)
{
    if (!task.pendingFailure.isEmpty())
        return;
    task.pendingFailure = error;
    const int taskId = task.taskId;
    const quint64 generation = task.generation;
    QMetaObject::invokeMethod(
        this,
        [this, taskId, generation] {
            Task *current = taskById(taskId);
            if (current && !current->ended && current->generation == generation
                && !current->pendingFailure.isEmpty())
                finishTask(*current, false, current->pendingFailure);
        },
        Qt::QueuedConnection);
}

// Runs from the timer and not from a signal of the reply, so it can end the task and abort the
// reply directly.
void DownloadManager::downloadTimeoutHandler(int taskId, QNetworkReply *reply)
{
    Task *task = taskById(taskId);
    if (!task || task->taskReply != reply)
        return;
    // Dividing by 1000.0 keeps fractions: 120000 ms reads "120" and 1500 ms reads "1.5".
    finishTask(*task, false,
               QStringLiteral("Download failed: no data arrived for %1 seconds.")
                   .arg(QString::number(idleTimeoutMs / 1000.0)));
}

void DownloadManager::downloadDataHandler(int taskId, QNetworkReply *reply, const OnlineAssetFile &file)
{
    Task *task = taskById(taskId);
    if (!task || task->taskReply != reply || !task->taskFile || task->writeFailed
        || !task->pendingFailure.isEmpty()) {
        // Unwanted data is still read and dropped, so the bounded read buffer does not fill up and
        // stall the reply.
        reply->readAll();
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        // An error page is never written, however long it is.
        reply->readAll();
        failTransfer(*task, QStringLiteral("Download failed: HTTP %1").arg(status));
        return;
    }
    const QByteArray data = reply->readAll();
    if (data.isEmpty())
        return;
    const qint64 before = task->bytesWritten;
    if (!writeDownloadChunk(task->taskFile, data, &task->bytesWritten, &task->error)) {
        task->writeFailed = true;
        failTransfer(*task, QStringLiteral("Download write failed: %1").arg(task->error));
        return;
    }
    // Stops an overlong body as soon as it passes the listed size instead of storing all of it and
    // failing the checksum afterwards.
    if (file.size > 0 && !file.checksum.isEmpty() && task->bytesWritten > file.size) {
        failTransfer(*task,
                   QStringLiteral("Download failed: the server sent more than the expected %1 bytes.")
                       .arg(file.size));
        return;
    }
    // The quotient changes when a chunk crosses a 64 MiB mark: going from 63 to 65 MiB moves it
    // from 0 to 1 and triggers one check. Passing 0 asks whether the reserve is still free.
    if (before / freeSpaceRecheckBytes != task->bytesWritten / freeSpaceRecheckBytes
        && !hasRoomFor(task->tempPath, 0)) {
        failTransfer(*task, noSpaceText());
    }
}

void DownloadManager::downloadProgressHandler(int taskId, qint64 received, qint64 total)
{
    Task *task = taskById(taskId);
    if (!task || task->ended)
        return;
    // Without a usable length from the reply, the variant's own size stands in.
    if (total < 1)
        total = task->variant.size;
    // An archive's transfer is the first half of its share; extraction the second.
    if (task->variant.metadata.value(QStringLiteral("archive")).toBool())
        received /= 2;
    double progress = 0.0;
    // With 200 of 1000 bytes done in earlier files and 300 received now, progress is 0.5. Only
    // when the total is unknown does the fraction describe the current reply alone.
    if (task->totalBytes >= 1)
        progress = double(task->completedBytes + received) / double(task->totalBytes);
    else if (total >= 1)
        progress = double(received) / double(total);
    // Never backwards within a run, never past done.
    progress = qMax(task->progress, qBound(0.0, progress, 1.0));
    if (progress == task->progress)
        return;
    task->progress = progress;
    announce(*task, {ProgressRole});
}

// Drains the reply, collects its outcome and that of the ".part" file, and reports the first
// problem found. A body that passes goes to verifiedPartFile(), after an MD5 check on a worker if
// a checksum is known.
void DownloadManager::downloadFinishedHandler(int taskId, QNetworkReply *reply, const OnlineAssetFile &file,
                                              const QString &target)
{
    Task *task = taskById(taskId);
    if (!task || task->taskReply != reply || !task->taskFile) {
        reply->deleteLater();
        return;
    }
    // Picks up bytes still waiting in the reply; without this the end of the file could be
    // missing.
    if (reply->error() == QNetworkReply::NoError && reply->bytesAvailable() > 0)
        downloadDataHandler(taskId, reply, file);
    // Comes before the network error, so the specific reason recorded earlier is the one shown.
    // Clearing taskReply keeps finishTask() from aborting the reply inside its own finished
    // signal.
    if (!task->pendingFailure.isEmpty()) {
        reply->deleteLater();
        task->taskReply = nullptr;
        finishTask(*task, false, task->pendingFailure);
        return;
    }

    const QNetworkReply::NetworkError networkError = reply->error();
    const QString networkText = reply->errorString();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool hasLength = false;
    const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&hasLength);

    QFile *partFile = task->taskFile;
    // Buffered bytes may fail only when they reach the disk, so the flush result is kept and
    // judged below.
    const bool flushed = !task->writeFailed && partFile->flush();
    const qint64 size = partFile->size();
    partFile->close();
    // Read after close() so that an error while closing counts as well.
    const bool fileFailed = partFile->error() != QFileDevice::NoError;
    const QString fileText = partFile->errorString();
    task->taskReply = nullptr;
    reply->deleteLater();

    if (task->writeFailed) {
        finishTask(*task, false, QStringLiteral("Download write failed: %1").arg(task->error));
        return;
    }
    if (networkError != QNetworkReply::NoError) {
        finishTask(*task, false, QStringLiteral("Download failed: %1").arg(networkText));
        return;
    }
    if (status >= 400) {
        finishTask(*task, false, QStringLiteral("Download failed: HTTP %1").arg(status));
        return;
    }
    if (fileFailed || !flushed) {
        finishTask(*task, false, QStringLiteral("Downloaded file could not be finalized: %1").arg(fileText));
        return;
    }
    // The size on disk, the bytes written and the announced length must all agree. A body
    // announced as 1000 bytes that ends at 900 fails here, even when the file has no checksum.
    if (size != task->bytesWritten || (hasLength && length >= 0 && length != size)) {
        finishTask(*task, false,
                   QStringLiteral("Downloaded file could not be finalized: received %1 bytes, announced %2.")
                       .arg(size)
                       .arg(hasLength ? length : task->bytesWritten));
        return;
    }

    if (file.checksum.isEmpty()) {
        verifiedPartFile(*task, file, target);
        return;
    }
    // The worker gets a copy of the path and hashes what is really on disk. Meanwhile taskFile and
    // tempPath stay set, so a cancellation can still remove the file.
    const QString partPath = task->tempPath;
    runForTask(
        *task, [partPath](const std::atomic_bool &cancelled) { return QVariant(md5HexOfFile(partPath, &cancelled)); },
        [this, file, target](Task &current, const QVariant &result) {
            const QString digest = result.toString();
            if (digest.isEmpty() || digest.compare(file.checksum, Qt::CaseInsensitive) != 0) {
                qWarning().noquote() << "Online checksum failure provider=" << providerIdOf(current.variant)
                                     << "asset=" << current.variant.assetId << "path=" << file.path;
                QFile::remove(current.tempPath);
                finishTask(current, false, QStringLiteral("Checksum verification failed."));
                return;
            }
            verifiedPartFile(current, file, target);
        });
}

// The ".part" file sits beside its target, so the rename stays within one folder and readers never
// see a half-written target.
void DownloadManager::verifiedPartFile(Task &task, const OnlineAssetFile &file, const QString &target)
{
    if (!replaceFile(task.tempPath, target)) {
        QFile::remove(task.tempPath);
        finishTask(task, false, QStringLiteral("Cannot finalize downloaded file."));
        return;
    }
    delete task.taskFile;
    task.taskFile = nullptr;
    // The ".part" name no longer exists; an empty path tells finishTask() that there is nothing to
    // remove if a later step fails.
    task.tempPath.clear();
    fileInPlace(task, file, target);
}

void DownloadManager::runForTask(Task &task, std::function<QVariant(const std::atomic_bool &)> work,
                                 std::function<void(Task &, const QVariant &)> done)
{
    // Held by both the task and the worker: finishTask() sets it to ask for an early stop, and it
    // stays valid for a worker that is still running.
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    task.workCancelled = cancelled;
    const int taskId = task.taskId;
    const quint64 generation = task.generation;

    auto *watcher = new QFutureWatcher<QVariant>(this);
    connect(watcher, &QFutureWatcher<QVariant>::finished, this, [this, watcher, taskId, generation, done] {
        const QVariant result = watcher->result();
        watcher->deleteLater();
        Task *current = taskById(taskId);
        // Cancelling and retrying during a hash moves generation from 1 to 2 at the end and to 3
        // at the new start, so a result tagged 1 is dropped even though the task is running again.
        if (!current || current->ended || current->generation != generation)
            return;
        // Released before done() runs, because done() may start further work that stores a new
        // flag; resetting afterwards would discard that one.
        current->workCancelled.reset();
        done(*current, result);
    });
    // The future is set after the signal is connected, so even work that finishes at once is
    // reported.
    watcher->setFuture(QtConcurrent::run([cancelled, work = std::move(work)] { return work(*cancelled); }));
}

// The single way out for a task. It stops pending work, releases the file and reply, settles the
// state, tells listeners and then lets the queue move on.
void DownloadManager::finishTask(Task &task, bool success, const QString &error)
{
    if (task.ended)
        return;
    QString failure = error;
    if (success && !writeManifest(task)) {
        // Files stay for a retry; without a manifest nothing reads as downloaded.
        success = false;
        failure = QStringLiteral("Cannot write the download manifest.");
    }
    // Set before the cleanup and the signals, so a nested call for the same task returns at the
    // top. Raising generation also invalidates worker results and queued failures of this run.
    task.ended = true;
    ++task.generation;
    if (task.workCancelled) {
        task.workCancelled->store(true);
        task.workCancelled.reset();
    }

    // Closed and deleted before the file is removed from disk further down.
    if (task.taskFile) {
        task.taskFile->close();
        delete task.taskFile;
        task.taskFile = nullptr;
    }
    detachReply(task);

    if (success)
        task.state = stateCompleted;
    else if (task.state != stateCancelled)
        task.state = stateFailed;

    // verifiedPartFile() has already cleared the path of a file that reached its target, so this
    // removes unfinished data only. Files completed earlier in the run remain for a retry.
    if (!success && !task.tempPath.isEmpty()) {
        QFile::remove(task.tempPath);
        task.tempPath.clear();
    }
    if (success)
        task.progress = 1.0;
    else
        task.error = failure;

    qInfo().noquote() << "Online download end provider=" << providerIdOf(task.variant)
                      << "asset=" << task.variant.assetId << "variant=" << task.variant.identity
                      << "state=" << task.state << "error=" << task.error;
    announce(task);

    if (success) {
        // The index is updated and saved before taskCompleted() is emitted, so a listener reacting
        // to the signal finds the folder recorded.
        downloadIndex.insert(downloadKey(task.variant), task.outputPath);
        saveState();
        emit taskCompleted(task.taskId, task.variant.assetId, task.outputPath);
    }

    emit stateChanged();
    // Comes last because the next task may run through to its own finishTask() inside this call;
    // by then this one is fully recorded and announced.
    startNext();
}
