#include "app/SingleInstance.h"

#include "app/KernelFileLocks.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

const QByteArray SingleInstance::kRaiseCommand = QByteArrayLiteral("raise\n");

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kPeerTimeoutMs = 2000;
constexpr int kRetryPauseMs = 200;
// How often a launch waiting for the running instance's answer looks whether
// it has let go of the library meanwhile.
constexpr int kLockPollMs = 100;
// The lock file holds two short lines; anything longer is not ours.
constexpr qint64 kRecordLimit = 4096;

// The user's runtime folder, only when it is a real folder of this user that
// nobody else may enter; QStandardPaths checks and repairs that.
QString runtimeFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir() || info.ownerId() != ::getuid())
        return QString();
    return folder;
}

// Whether the process on the other end of the socket runs as this user.
bool peerIsThisUser(QLocalSocket *socket)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size)
        != 0)
        return false;
    return credentials.uid == ::getuid();
}

// Opens the lock file, made when it is not there.
int openLock(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    return fd;
}

// Opens the data folder that holds the lock file.
int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Whether `fd` is the file or folder at `name` now.
bool isAtPath(int fd, const QByteArray &name)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(name.constData(), &named) == 0
           && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

enum class LockResult { Taken, Held, Failed };

// Takes the lock on what `open` gives, once that is what is at `name` now
// (the lock file, or the data folder). A launch that takes the
// library over from an instance that is only ending puts a new lock file in
// the old one's place: a lock then got on the old file (its holder ended at
// last) guards nothing, and is given up for the file in its place. On
// Failed, errno says why.
template<typename Open>
LockResult lockCurrent(int *fd, const QByteArray &name, Open open)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (*fd < 0 && (*fd = open()) < 0)
            return LockResult::Failed;
        if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            return errno == EWOULDBLOCK ? LockResult::Held : LockResult::Failed;
        }
        if (isAtPath(*fd, name))
            return LockResult::Taken;
        ::close(*fd);
        *fd = -1;
    }
    // Replaced again and again: someone else is taking turns on it.
    return LockResult::Held;
}

LockResult lockCurrentFile(int *fd, const QString &path)
{
    return lockCurrent(fd, QFile::encodeName(path), [&path] { return openLock(path); });
}

// The same for the data folder itself, which a clean-up, a sync or a restore
// of single files never replaces.
LockResult lockCurrentFolder(int *fd, const QString &path)
{
    return lockCurrent(fd, QFile::encodeName(QFileInfo(path).absolutePath()),
                       [&path] { return openFolder(path); });
}

// What the owner of the lock wrote into it: its process id and its socket.
struct Owner
{
    bool complete = false; // both lines were there
    qint64 pid = 0;
    QString socket;
};

Owner readOwner(const QString &path)
{
    Owner owner;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return owner;
    const QByteArray text = file.read(kRecordLimit);
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 3)
        return owner;
    bool ok = false;
    owner.pid = lines.at(0).toLongLong(&ok);
    if (!ok || owner.pid <= 0)
        return Owner();
    owner.socket = QFile::decodeName(lines.at(1));
    owner.complete = true;
    return owner;
}

bool processExists(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The state letter of a process as the kernel shows it ('R', 'S', 'D',
// 'Z' ...), or 0 when it cannot be read. Reads /proc alone, which touches no
// other file system.
char processState(qint64 pid)
{
    if (pid <= 0)
        return 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.read(1024);
    // "pid (name) S ...": the name may hold blanks and parentheses.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() ? text.at(close + 2) : 0;
}

// Whether the process's main thread waits in the kernel where no signal
// reaches it (state D).
bool waitsInTheKernel(qint64 pid)
{
    return processState(pid) == 'D';
}

// Whether the process is ending: its main thread is gone (a zombie waiting
// for its other threads), or it was killed and only waits to get out of the
// kernel. Such a process runs no more of its own code.
bool processIsEnding(qint64 pid)
{
    if (pid <= 0)
        return false;
    const char state = processState(pid);
    if (state == 'Z' || state == 'X')
        return true;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    constexpr quint64 killBit = quint64(1) << (SIGKILL - 1);
    for (const QByteArray &line : status.read(16384).split('\n')) {
        if (!line.startsWith("SigPnd:") && !line.startsWith("ShdPnd:"))
            continue;
        bool ok = false;
        const quint64 pending = line.mid(7).trimmed().toULongLong(&ok, 16);
        if (ok && (pending & killBit))
            return true;
    }
    return false;
}

// The processes holding an flock on the file or folder at `path`; empty when
// none does or it cannot tell.
QList<qint64> lockHolders(const QString &path)
{
    QList<qint64> holders;
    for (const KernelFileLocks::Lock &lock : KernelFileLocks::heldOn(path)) {
        if (lock.kind == "FLOCK")
            holders.append(lock.pid);
    }
    return holders;
}

// Whether the lock on the file at `path` is held by `pid` alone. A launch
// that took the lock a moment ago (the ending holder let go meanwhile) is
// found here before it has written its own name into the file.
bool lockHeldOnlyBy(const QString &path, qint64 pid)
{
    const QList<qint64> holders = lockHolders(path);
    return !holders.isEmpty()
           && std::all_of(holders.cbegin(), holders.cend(), [pid](qint64 one) { return one == pid; });
}

// Whether the lock on the file or folder at `path` is held only by processes
// that are ending: those run no code of their own any more.
bool lockHeldOnlyByEnding(const QString &path)
{
    const QList<qint64> holders = lockHolders(path);
    return !holders.isEmpty()
           && std::all_of(holders.cbegin(), holders.cend(),
                          [](qint64 one) { return processIsEnding(one); });
}

// The library is held on two locks: the data folder and the lock file in it.
// Either alone keeps a launch out, so one removed, replaced or moved over
// while the instance runs still does; the instance takes the other back
// (LockKeeper). Both are taken or neither: a launch holding one of them
// while it waits for the other would keep a second launch waiting in turn.
// A folder that takes no lock (a file system without flock) is left to the
// file, as is one only an ending instance holds.
LockResult lockLibrary(int *folderFd, int *fileFd, const QString &path)
{
    LockResult folder = lockCurrentFolder(folderFd, path);
    // An instance that is only ending keeps the folder's lock until the
    // kernel lets it go; where another took the library over from it (a new
    // lock file), the file alone says who holds the library now.
    if (folder == LockResult::Held && lockHeldOnlyByEnding(QFileInfo(path).absolutePath()))
        folder = LockResult::Failed;
    if (folder == LockResult::Held)
        return LockResult::Held;
    const LockResult file = lockCurrentFile(fileFd, path);
    if (file == LockResult::Held) {
        if (folder == LockResult::Taken)
            ::flock(*folderFd, LOCK_UN);
        return LockResult::Held;
    }
    // A lock file that cannot be made leaves the folder to stand alone.
    if (file == LockResult::Failed && folder == LockResult::Failed)
        return LockResult::Failed;
    return LockResult::Taken;
}

QString applicationName()
{
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

} // namespace

// Keeps the running instance's locks while it runs: a clean-up, a sync or a
// restore of the data folder may remove the lock file, move another file
// over it or replace the folder. The other lock still keeps launches out
// meanwhile; the keeper takes the replaced one back (and writes its record
// again) within a moment, on a thread of its own so that the window never
// waits on the data folder.
struct SingleInstance::Keeper
{
    std::timed_mutex mutex;
    std::condition_variable_any wake;
    std::atomic<bool> stopped{false};
    int folderFd = -1;
    int fileFd = -1;
    QString path;
    QByteArray record;
    std::thread thread;

    // Under the mutex.
    void keep()
    {
        struct stat before {};
        const bool hadFile = fileFd >= 0 && ::fstat(fileFd, &before) == 0;
        struct stat folderBefore {};
        const bool hadFolder = folderFd >= 0 && ::fstat(folderFd, &folderBefore) == 0;
        const LockResult folder = lockCurrentFolder(&folderFd, path);
        const LockResult file = lockCurrentFile(&fileFd, path);
        struct stat folderNow {};
        if (folder == LockResult::Taken && hadFolder && ::fstat(folderFd, &folderNow) == 0
            && (folderNow.st_ino != folderBefore.st_ino || folderNow.st_dev != folderBefore.st_dev))
            qWarning().noquote() << "The data folder was replaced: the instance lock on it was "
                                    "taken again";
        if (folder == LockResult::Held && folderState != folder)
            qWarning().noquote() << "Another process holds the data folder's instance lock";
        folderState = folder;
        if (file == LockResult::Held && fileState != file)
            qWarning().noquote() << "Another process holds the instance lock file:" << path;
        fileState = file;
        if (file != LockResult::Taken)
            return;
        struct stat now {};
        const bool replaced = !hadFile || (::fstat(fileFd, &now) == 0
                                           && (now.st_ino != before.st_ino
                                               || now.st_dev != before.st_dev));
        if (replaced && hadFile)
            qWarning().noquote() << "The instance lock file was removed or replaced: it was "
                                    "locked again:" << path;
        // Later launches read the record: written again where it changed.
        QByteArray text(int(record.size()) + 1, '\0');
        const ssize_t got = ::pread(fileFd, text.data(), size_t(text.size()), 0);
        if (got == record.size() && text.left(int(got)) == record)
            return;
        writeRecord();
    }

    void writeRecord()
    {
        if (fileFd < 0)
            return;
        if (::ftruncate(fileFd, 0) != 0
            || ::pwrite(fileFd, record.constData(), size_t(record.size()), 0) != record.size())
            qWarning().noquote() << "Instance lock file not written:" << path;
    }

    void run()
    {
        std::unique_lock<std::timed_mutex> lock(mutex);
        while (!stopped) {
            wake.wait_for(lock, std::chrono::milliseconds(SingleInstance::kKeepIntervalMs),
                          [this] { return stopped.load(); });
            if (!stopped)
                keep();
            // Left by a release that could not wait for it: the instance
            // may be gone.
            if (!stopped)
                keepSocket();
        }
    }

    // The socket launches reach: when a clean-up of the runtime folder
    // removes it, the instance is asked (on its own thread) to listen again.
    void setSocket(const QString &listening)
    {
        record = QByteArray::number(qint64(::getpid())) + '\n' + QFile::encodeName(listening)
                 + '\n';
        socketName = QFile::encodeName(listening);
        socketKnown = !socketName.isEmpty() && ::stat(socketName.constData(), &socket) == 0;
        listenAsked = false;
    }

    void keepSocket()
    {
        struct stat now {};
        if (!socketKnown || listenAsked
            || (::stat(socketName.constData(), &now) == 0 && now.st_ino == socket.st_ino
                && now.st_dev == socket.st_dev))
            return;
        listenAsked = true;
        SingleInstance *const instance = owner;
        QMetaObject::invokeMethod(instance, [instance] { instance->listenAgain(); },
                                  Qt::QueuedConnection);
    }

    SingleInstance *owner = nullptr;
    QByteArray socketName;
    struct stat socket {};
    bool socketKnown = false;
    bool listenAsked = false;
    LockResult folderState = LockResult::Taken;
    LockResult fileState = LockResult::Taken;
};

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    // Let go of by closing: the kernel drops an flock with its last file.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_folderFd = -1;
    if (!m_keeper)
        return;
    std::unique_lock<std::timed_mutex> lock(m_keeper->mutex, std::defer_lock);
    // A keeper stuck on a data folder that stopped answering is left to the
    // process's end; quitting does not wait for it.
    if (!lock.try_lock_for(std::chrono::seconds(2))) {
        qWarning().noquote() << "The instance lock is left to the end of the process: its data "
                                "folder does not answer";
        m_keeper->stopped = true;
        m_keeper->thread.detach();
        // Its thread still uses it: kept until the process ends.
        (void)m_keeper.release();
        return;
    }
    m_keeper->stopped = true;
    if (m_keeper->fileFd >= 0)
        ::close(m_keeper->fileFd);
    if (m_keeper->folderFd >= 0)
        ::close(m_keeper->folderFd);
    m_keeper->fileFd = m_keeper->folderFd = -1;
    lock.unlock();
    m_keeper->wake.notify_all();
    m_keeper->thread.join();
    m_keeper.reset();
}

QString SingleInstance::lockPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("kolvex.lock"));
}

QString SingleInstance::socketPath()
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return QString();
    const QByteArray data = QFile::encodeName(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(16);
    return QDir(folder).filePath(QStringLiteral("kolvex-%1").arg(QString::fromLatin1(digest)));
}

void SingleInstance::closeLocks()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_lockFd = m_folderFd = -1;
}

SingleInstance::Claim SingleInstance::claim(int answerWaitMs)
{
    const QString path = lockPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const LockResult first = lockLibrary(&m_folderFd, &m_lockFd, path);
    if (first == LockResult::Failed) {
        // Nothing to lock at all: a launch that cannot tell is not kept
        // from running.
        qWarning().noquote() << "Instance lock not taken:" << path << qt_error_string(errno);
        closeLocks();
    }
    if (first != LockResult::Held)
        return claimUnheld(answerWaitMs);
    // Another process holds the library. Kept open: when it goes away while
    // this launch waits, the lock is taken here instead.
    qint64 ownerPid = 0;
    if (askRunningInstance(answerWaitMs, &ownerPid)) {
        closeLocks();
        return Claim::Raised;
    }
    if (lockLibrary(&m_folderFd, &m_lockFd, path) == LockResult::Taken)
        return claimUnheld(answerWaitMs);
    // Killed, and held only by the kernel: it will never write again.
    if (ownerPid > 0 && processIsEnding(ownerPid) && takeOver(path, ownerPid)) {
        qWarning().noquote() << "The instance that held the library (process" << ownerPid
                             << ") is ending but kept by the kernel: the library was taken over";
        listen();
        return Claim::First;
    }
    closeLocks();
    const QString who = ownerPid > 0 ? QStringLiteral(" (process %1)").arg(ownerPid) : QString();
    refuse(who, waitsInTheKernel(ownerPid));
    return Claim::Refused;
}

void SingleInstance::refuse(const QString &who, bool waitsInKernel)
{
    // A process waiting in the kernel (on a share that stopped answering)
    // cannot be ended by anyone: advice to end it would not help.
    m_refusal = waitsInKernel
                    ? QStringLiteral("%1 is already running on this library%2, but it does not "
                                     "answer: it waits for a disk or share that does not respond, "
                                     "and cannot be ended until that answers. It was not opened a "
                                     "second time: bring the share back (or unmount it), then "
                                     "start %1 again.")
                          .arg(applicationName(), who)
                    : QStringLiteral("%1 is already running on this library%2, but it does not "
                                     "answer. It was not opened a second time: close the running "
                                     "%1, or end it if it hangs, then start %1 again.")
                          .arg(applicationName(), who);
    qWarning().noquote() << m_refusal;
}

SingleInstance::Claim SingleInstance::claimUnheld(int answerWaitMs)
{
    // The locks are this launch's, yet an instance whose locks were taken
    // from under it (its whole data folder replaced before it could take
    // them back) still listens on this library's socket: a live listener of
    // this user there is an instance, never one to open beside.
    QStringList sockets;
    const QString own = socketPath();
    if (!own.isEmpty())
        sockets.append(own);
    const Owner owner = readOwner(lockPath());
    if (owner.complete && owner.pid != qint64(::getpid()) && !owner.socket.isEmpty()
        && !sockets.contains(owner.socket) && processExists(owner.pid)
        && !processIsEnding(owner.pid))
        sockets.append(owner.socket);
    for (const QString &socketName : std::as_const(sockets)) {
        QLocalSocket socket;
        socket.connectToServer(socketName);
        if (!socket.waitForConnected(kConnectTimeoutMs) || !peerIsThisUser(&socket))
            continue;
        socket.write(kRaiseCommand);
        const QDeadlineTimer deadline(qMax(0, answerWaitMs));
        bool answered = false;
        while (!answered && !deadline.hasExpired()
               && socket.state() == QLocalSocket::ConnectedState) {
            const int wait = int(std::clamp<qint64>(deadline.remainingTime(), 1, kLockPollMs));
            if (socket.bytesToWrite() > 0)
                socket.waitForBytesWritten(wait);
            else
                answered = socket.waitForReadyRead(wait);
        }
        answered = answered || socket.bytesAvailable() > 0;
        socket.abort();
        closeLocks();
        if (answered) {
            qWarning().noquote() << "An instance runs on this library without its lock (its lock "
                                    "was removed or replaced): it was asked to come forward";
            return Claim::Raised;
        }
        refuse(QString(), false);
        return Claim::Refused;
    }
    listen();
    return Claim::First;
}

bool SingleInstance::takeOver(const QString &path, qint64 ownerPid)
{
    // Launches taking over at once take turns: each looks again, under this
    // lock, at who holds the library now.
    const QByteArray turnName = QFile::encodeName(path + QStringLiteral(".turn"));
    const int turn = ::open(turnName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (turn < 0)
        return false;
    const QDeadlineTimer deadline(kConnectTimeoutMs * 5);
    while (::flock(turn, LOCK_EX | LOCK_NB) != 0) {
        if (deadline.hasExpired()) {
            ::close(turn);
            return false;
        }
        QThread::msleep(20);
    }
    bool taken = false;
    if (lockLibrary(&m_folderFd, &m_lockFd, path) == LockResult::Taken) {
        // Let go meanwhile: an ordinary first launch.
        taken = true;
    } else if (readOwner(path).pid == ownerPid && processIsEnding(ownerPid)
               && lockHeldOnlyBy(path, ownerPid)) {
        // The folder's lock, where the ending holder still has it, is taken
        // back by the keeper once it ends; a live process holding it is
        // never passed over.
        const LockResult folder = lockCurrentFolder(&m_folderFd, path);
        const bool folderClear = folder != LockResult::Held
                                 || lockHeldOnlyBy(QFileInfo(path).absolutePath(), ownerPid);
        // Locked before it takes the path: no launch ever finds the new
        // file unlocked.
        const QString fresh = path + QStringLiteral(".new");
        const QByteArray freshName = QFile::encodeName(fresh);
        const int fd = folderClear ? ::open(freshName.constData(),
                                            O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                                   : -1;
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::rename(freshName.constData(), QFile::encodeName(path).constData()) == 0) {
            if (m_lockFd >= 0)
                ::close(m_lockFd);
            m_lockFd = fd;
            taken = true;
        } else if (fd >= 0) {
            ::close(fd);
            ::unlink(freshName.constData());
        }
        if (!taken && folder == LockResult::Taken)
            ::flock(m_folderFd, LOCK_UN);
    }
    ::close(turn);
    return taken;
}

bool SingleInstance::askRunningInstance(int answerWaitMs, qint64 *ownerPid)
{
    const QString path = lockPath();
    const QDeadlineTimer deadline(qMax(0, answerWaitMs));
    do {
        // The running instance went away meanwhile: this launch is the first.
        if (lockLibrary(&m_folderFd, &m_lockFd, path) == LockResult::Taken)
            return false;
        const Owner owner = readOwner(path);
        if (owner.complete)
            *ownerPid = owner.pid;
        // Killed and only kept by the kernel: it will never answer.
        if (owner.complete && processIsEnding(owner.pid))
            return false;
        // A live owner with no socket cannot be reached at all.
        if (owner.complete && owner.socket.isEmpty() && processExists(owner.pid))
            return false;
        const QString socketName = owner.socket.isEmpty() ? socketPath() : owner.socket;
        if (!socketName.isEmpty()) {
            QLocalSocket socket;
            socket.connectToServer(socketName);
            const qint64 connectWait =
                std::clamp<qint64>(deadline.remainingTime(), 1, kConnectTimeoutMs);
            if (socket.waitForConnected(int(connectWait))
                && peerIsThisUser(&socket)) {
                socket.write(kRaiseCommand);
                // The answer says the command arrived; the window is the
                // running instance's to show. A running instance that is
                // quitting does not answer but lets go of the lock: it is
                // looked at between short waits, so this launch opens as
                // soon as it does.
                bool answered = false;
                bool released = false;
                while (!answered && !released && !deadline.hasExpired()) {
                    const int wait = int(std::clamp<qint64>(deadline.remainingTime(), 1,
                                                            kLockPollMs));
                    if (socket.bytesToWrite() > 0)
                        socket.waitForBytesWritten(wait);
                    else
                        answered = socket.waitForReadyRead(wait);
                    if (!answered && socket.state() == QLocalSocket::UnconnectedState
                        && socket.bytesAvailable() == 0)
                        break;
                    released = !answered
                               && lockLibrary(&m_folderFd, &m_lockFd, path)
                                      == LockResult::Taken;
                    // An instance answers before it acts on the command, so
                    // one that let go after acting on it (it was quitting)
                    // has its answer here already.
                    if (released && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(0))) {
                        answered = true;
                        released = false;
                    }
                }
                socket.abort();
                if (answered)
                    return true;
                if (released)
                    return false;
            }
        }
        QThread::msleep(kRetryPauseMs);
    } while (!deadline.hasExpired());
    return false;
}

QString SingleInstance::startListening()
{
    const QString path = socketPath();
    if (path.isEmpty())
        return QString();
    // A socket left by a process that died is in the way; none of a live
    // one can be here, since that one holds the lock (or answered above).
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        qWarning().noquote() << "Single-instance socket not available:" << m_server->errorString();
        return QString();
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return path;
}

void SingleInstance::listen()
{
    const QString listening = startListening();
    // Told to later launches, whatever their own runtime folder.
    m_keeper = std::make_unique<Keeper>();
    m_keeper->path = lockPath();
    m_keeper->owner = this;
    m_keeper->setSocket(listening);
    // The keeper owns the locks from here on.
    m_keeper->fileFd = m_lockFd;
    m_keeper->folderFd = m_folderFd;
    m_lockFd = m_folderFd = -1;
    m_keeper->writeRecord();
    m_keeper->fileState = m_keeper->fileFd >= 0 ? LockResult::Taken : LockResult::Failed;
    m_keeper->thread = std::thread([keeper = m_keeper.get()] { keeper->run(); });
}

void SingleInstance::listenAgain()
{
    if (!m_server || !m_keeper)
        return;
    m_server->close();
    delete m_server;
    m_server = nullptr;
    const QString listening = startListening();
    qWarning().noquote() << "The single-instance socket was removed: listening again at"
                         << listening;
    const std::lock_guard<std::timed_mutex> lock(m_keeper->mutex);
    m_keeper->setSocket(listening);
    m_keeper->writeRecord();
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A silent peer is dropped after a while.
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
        socket->setReadBufferSize(kRaiseCommand.size());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < kRaiseCommand.size())
                return;
            const QByteArray command = socket->read(kRaiseCommand.size());
            if (command != kRaiseCommand) {
                socket->abort();
                return;
            }
            // The answer leaves before the command is acted on: whatever
            // the raise sets off (even a quit that lets go of the library)
            // comes after it, so the launch knows it was heard.
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            emit raiseRequested();
        });
    }
}
