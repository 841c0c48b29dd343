/*
 * Runs each import as one request and one reply over a socket pair shared with a child process.
 * import() takes an idle worker or spawns one, sends the path, waits for the accept byte, then
 * maps and decodes the reply. A worker that returned a scene without an error may go back to
 * m_idle; otherwise it is killed and reaped. m_mutex guards m_limits, m_idle and m_busy, while a
 * taken worker belongs to its import() call alone and is used without the lock.
 */
#include "preview/MeshImportWorkerPool.h"

#include "preview/MeshImportWorker.h"
#include "preview/PreviewSceneCodec.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

PreviewScene failedImport(const QString &reason)
{
    PreviewScene scene;
    scene.error = QStringLiteral("Unable to import mesh file: %1").arg(reason);
    return scene;
}

// In import(), SendFailed covers both a request that could not be sent and a worker that closed
// before accepting it, which earns one retry. Closed there means that the connection ended or
// failed after the accept byte.
enum class Exchange { Ok, SendFailed, Timeout, Closed, Malformed };

// poll() takes a negative timeout as no limit, so a negative remainder becomes 0, which checks
// once without waiting. The cap of 1 << 30 ms, about 12 days, keeps the result inside an int.
int remainingMs(const QDeadlineTimer &deadline)
{
    const qint64 ms = deadline.remainingTime();
    return ms < 0 ? 0 : int(qMin<qint64>(ms, 1 << 30));
}

// Reads exactly `size` bytes unless the worker closes, the clock runs out or reading fails.
Exchange receive(int fd, char *buffer, size_t size, const QDeadlineTimer &deadline)
{
    size_t done = 0;
    while (done < size) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Exchange::Closed;
        if (ready == 0)
            return Exchange::Timeout;
        const ssize_t n = ::recv(fd, buffer + done, size - done, 0);
        // Going back to poll() keeps the wait bound to what is left of the deadline.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return Exchange::Closed;
        done += size_t(n);
    }
    return Exchange::Ok;
}

// A read-only view of a worker's sealed reply file.
class ReplyMapping
{
public:
    ReplyMapping() = default;
    // A copy would unmap the same pages a second time.
    ReplyMapping(const ReplyMapping &) = delete;
    ReplyMapping &operator=(const ReplyMapping &) = delete;
    ~ReplyMapping() { reset(); }

    bool map(int fd, size_t size)
    {
        reset();
        // mmap() rejects a length of zero, so an empty reply counts as mapped and bytes() then
        // returns an empty array.
        if (size == 0)
            return true;
        void *data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (data == MAP_FAILED)
            return false;
        m_data = data;
        m_size = size;
        return true;
    }
    void reset()
    {
        if (m_data)
            ::munmap(m_data, m_size);
        m_data = nullptr;
        m_size = 0;
    }
    // The array points into the mapping without copying it, so it must not be used after reset()
    // or the destructor.
    QByteArray bytes() const
    {
        return m_data ? QByteArray::fromRawData(static_cast<const char *>(m_data), qsizetype(m_size))
                      : QByteArray();
    }

private:
    void *m_data = nullptr;
    size_t m_size = 0;
};

// The reply header arrives with the descriptor of a memory file holding the scene bytes.
// Nothing about it is trusted: the descriptor must be a regular file of the announced
// size, within what the worker could have filled, and sealed against shrinking and
// writing, so that the mapping can neither fault nor change while it is decoded.
Exchange receiveReply(int socket, const MeshImportLimits &limits, const QDeadlineTimer &deadline,
                      ReplyMapping &reply)
{
    // Packed to 12 bytes, 4 for the magic and 8 for the size, to match the header that the
    // worker's sendReply() writes. Padding would move size from offset 4 to 8.
    struct Header
    {
        quint32 magic;
        quint64 size;
    } __attribute__((packed)) header{};
    pollfd entry{socket, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, remainingMs(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
        return Exchange::Timeout;
    if (ready < 0)
        return Exchange::Closed;

    iovec part{&header, sizeof(header)};
    // Has room for four descriptors although sendReply() sends one. The loop below keeps the first
    // and closes any others it receives.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t got;
    do {
        // The first bytes must be read with recvmsg(), since a plain recv() would discard the
        // descriptor that travels with them. MSG_CMSG_CLOEXEC keeps that descriptor out of workers
        // that other threads spawn meanwhile.
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    int memory = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len includes the control header. With a 16-byte header, a length of 20 leaves 4
        // bytes, which is one descriptor.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (memory < 0)
                memory = fd;
            else
                ::close(fd);
        }
    }
    if (got <= 0) {
        if (memory >= 0)
            ::close(memory);
        return Exchange::Closed;
    }
    Exchange outcome = Exchange::Ok;
    // A stream socket may deliver only part of the header. If 5 of the 12 bytes came, receive()
    // fetches the other 7 under the same deadline.
    if (size_t(got) < sizeof(header))
        outcome = receive(socket, reinterpret_cast<char *>(&header) + got, sizeof(header) - size_t(got), deadline);
    if (outcome != Exchange::Ok) {
        if (memory >= 0)
            ::close(memory);
        return outcome;
    }
    struct stat info;
    constexpr int requiredSeals = F_SEAL_SHRINK | F_SEAL_WRITE;
    // The order matters: fstat() needs a descriptor, info is valid only once fstat() has
    // succeeded, and the mapping comes last, when the announced size is known to equal the file's.
    const bool sound = memory >= 0 && header.magic == MeshImportWorker::replyMagic
        && header.size <= quint64(limits.memoryBytes) && ::fstat(memory, &info) == 0
        && S_ISREG(info.st_mode) && quint64(info.st_size) == header.size
        && (::fcntl(memory, F_GET_SEALS) & requiredSeals) == requiredSeals
        && reply.map(memory, size_t(header.size));
    // The mapping stays valid after its descriptor is closed.
    if (memory >= 0)
        ::close(memory);
    return sound ? Exchange::Ok : Exchange::Malformed;
}

bool sendAll(int fd, const char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL: a worker that died while idle must not take this process with
        // it through SIGPIPE.
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

QString describeEnd(int status, const MeshImportLimits &limits)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU)
            return QStringLiteral("the import used more than %1 s of processor time.").arg(limits.cpuSeconds);
        if (signal == SIGKILL)
            return QStringLiteral("the import process was killed.");
        // The name comes without its prefix, such as SEGV for SIGSEGV. It is null for an unknown
        // signal, whose number is printed instead.
        const char *name = ::sigabbrev_np(signal);
        return QStringLiteral("the import process crashed (signal SIG%1).")
            .arg(name ? QString::fromLatin1(name) : QString::number(signal));
    }
    if (WIFEXITED(status))
        return QStringLiteral("the import process ended unexpectedly (exit status %1).").arg(WEXITSTATUS(status));
    return QStringLiteral("the import process ended unexpectedly.");
}

// A worker killed from outside (the kernel short of memory, a user) or gone on its own
// says nothing about the file; a crash or its processor-time cap does.
bool endMayPass(int status)
{
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGKILL;
    return true;
}

// Blocks until the child has ended, so callers send SIGKILL first. If waitpid() fails other than
// by interruption, the result is 0, which describeEnd() words as exit status 0 and endMayPass()
// counts as passing.
int reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    return status;
}

} // namespace

// The pool is built on the first call, which is when the settings are read. Later limits reach it
// only through setLimits().
MeshImportWorkerPool &MeshImportWorkerPool::instance()
{
    static MeshImportWorkerPool pool;
    return pool;
}

MeshImportWorkerPool::MeshImportWorkerPool() : m_limits(MeshImportLimits::fromSettings()) {}

// Ends the waiting workers only; one that a running import() has taken is not in m_idle.
MeshImportWorkerPool::~MeshImportWorkerPool()
{
    QMutexLocker locker(&m_mutex);
    for (Worker &worker : m_idle)
        retire(worker);
    m_idle.clear();
}

void MeshImportWorkerPool::setLimits(const MeshImportLimits &limits)
{
    // The list is emptied under the lock, but its workers are ended after the lock is released,
    // because retire() waits for each process. Busy workers finish under the limits they started
    // with, and giveBack() drops those that no longer match.
    QList<Worker> stale;
    {
        QMutexLocker locker(&m_mutex);
        m_limits = limits.sanitized();
        stale.swap(m_idle);
    }
    for (Worker &worker : stale)
        retire(worker);
}

MeshImportLimits MeshImportWorkerPool::limits() const
{
    QMutexLocker locker(&m_mutex);
    return m_limits;
}

QList<qint64> MeshImportWorkerPool::busyWorkerIds() const
{
    QMutexLocker locker(&m_mutex);
    return m_busy;
}

QString MeshImportWorkerPool::workerExecutable()
{
    const QString name = QString::fromLatin1(MeshImportWorker::executableName);
    // applicationDirPath() needs the application object, so without one only the build path can be
    // found.
    if (QCoreApplication::instance()) {
        const QString programFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        const QFileInfo beside(programFolder + name);
        if (beside.isFile() && beside.isExecutable())
            return beside.absoluteFilePath();
#ifdef KOLVEX_MESHIMPORT_INSTALLED_PATH
        // An installed program: the worker is under libexec, relative to the program.
        const QFileInfo installed(programFolder + QStringLiteral(KOLVEX_MESHIMPORT_INSTALLED_PATH));
        if (installed.isFile() && installed.isExecutable())
            return installed.canonicalFilePath();
#endif
    }
#ifdef KOLVEX_MESHIMPORT_BUILD_PATH
    const QFileInfo built(QStringLiteral(KOLVEX_MESHIMPORT_BUILD_PATH));
    if (built.isFile() && built.isExecutable())
        return built.absoluteFilePath();
#endif
    // An empty path makes spawn() fail, which import() reports as a helper that could not be
    // started.
    return QString();
}

// Fills in worker only on success. After a failure its pid is still -1, which is how import()
// recognises it.
bool MeshImportWorkerPool::spawn(Worker &worker, const MeshImportLimits &limits) const
{
    const QString program = workerExecutable();
    if (program.isEmpty())
        return false;
    // Close-on-exec keeps both ends out of workers that other threads spawn. A stray copy of the
    // application's end would stop this worker from seeing the connection close. The dup2 actions
    // below clear the flag on the worker's standard input and output.
    int sockets[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return false;

    // These arrays must outlive posix_spawn(), since argv only points into them. Their order is
    // the one MeshImportWorker::run() expects.
    const QByteArray path = QFile::encodeName(program);
    const QByteArray memory = QByteArray::number(limits.memoryBytes);
    const QByteArray cpu = QByteArray::number(limits.cpuSeconds);
    char *argv[] = {const_cast<char *>(path.constData()),
                    const_cast<char *>(MeshImportWorker::modeArgument),
                    const_cast<char *>(memory.constData()), const_cast<char *>(cpu.constData()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, sockets[1], STDOUT_FILENO);
    ::posix_spawnattr_init(&attributes);
    // The worker starts with default signal handling and nothing blocked, whatever the
    // application set up for itself.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Handlers are reset by exec, but an ignored signal stays ignored. If SIGXCPU were inherited
    // that way, the processor-time cap would not end the worker with that signal.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXCPU);
    sigaddset(&defaults, SIGSEGV);
    sigaddset(&defaults, SIGTERM);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(sockets[1]);
    // With the application's copy of the worker's end closed, the death of the worker shows up as
    // a closed connection.
    if (result != 0) {
        ::close(sockets[0]);
        return false;
    }
    worker.pid = pid;
    worker.socket = sockets[0];
    // The caps are fixed on the worker's command line, so they are recorded here for take() and
    // giveBack() to compare.
    worker.limits = limits;
    worker.imports = 0;
    return true;
}

void MeshImportWorkerPool::retire(Worker &worker)
{
    // The test is essential: kill() with a pid of -1 would signal every process this user may
    // signal. Reaping afterwards leaves no zombie, and the reset below makes a second retire()
    // harmless.
    if (worker.pid > 0) {
        ::kill(worker.pid, SIGKILL);
        reap(worker.pid);
    }
    if (worker.socket >= 0)
        ::close(worker.socket);
    worker = Worker();
}

// Prefers the worker that came back last and ends idle ones with other limits on the way. The
// result has a pid of -1 if a new worker was needed and could not be spawned.
MeshImportWorkerPool::Worker MeshImportWorkerPool::take(const MeshImportLimits &limits)
{
    {
        QMutexLocker locker(&m_mutex);
        while (!m_idle.isEmpty()) {
            Worker worker = m_idle.takeLast();
            if (worker.limits == limits)
                return worker;
            // retire() waits for a process, so the lock is dropped meanwhile. Other threads may
            // change m_idle in that time, and the loop tests it again after relocking.
            locker.unlock();
            retire(worker);
            locker.relock();
        }
    }
    Worker worker;
    spawn(worker, limits);
    return worker;
}

void MeshImportWorkerPool::giveBack(Worker worker)
{
    {
        QMutexLocker locker(&m_mutex);
        // The limits are compared with the current m_limits, which may have changed during the
        // import. A worker is kept after its 99th import and retired after its 100th.
        if (worker.imports < maxImportsPerWorker && worker.limits == m_limits
            && m_idle.size() < maxIdleWorkers) {
            m_idle.append(worker);
            return;
        }
    }
    retire(worker);
}

void MeshImportWorkerPool::prestart()
{
    keepWarm();
}

void MeshImportWorkerPool::keepWarm()
{
    // The lock is held across spawn() so that two threads that find the list empty do not both
    // start a worker.
    QMutexLocker locker(&m_mutex);
    if (!m_idle.isEmpty())
        return;
    Worker worker;
    if (spawn(worker, m_limits))
        m_idle.append(worker);
}

PreviewScene MeshImportWorkerPool::import(const QString &absolutePath, Reading reading)
{
    const QByteArray path = absolutePath.toUtf8();
    // The size counts UTF-8 bytes, not characters. The worker exits on a length of zero or above
    // the same maximum.
    if (path.isEmpty() || path.size() > qsizetype(MeshImportWorker::maxPathBytes))
        return failedImport(QStringLiteral("the path is too long."));
    // One copy serves the whole call, so a setLimits() from another thread cannot make the
    // worker's caps and the deadline disagree. Both attempts share the deadline.
    const MeshImportLimits limits = this->limits();
    const QDeadlineTimer deadline(qint64(limits.wallSeconds) * 1000);

    QByteArray request;
    // The numbers travel in host byte order, as both ends run on one machine. A path of 20 bytes
    // makes a request of 28.
    const quint32 header[2] = {reading == Reading::Materials ? MeshImportWorker::materialsRequestMagic
                                                             : MeshImportWorker::requestMagic,
                               quint32(path.size())};
    request.append(reinterpret_cast<const char *>(header), sizeof(header));
    request.append(path);

    PreviewScene result;
    // A warm worker may have died while it waited; its replacement gets one more try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Worker worker = take(limits);
        if (worker.pid <= 0) {
            PreviewScene failed = failedImport(
                QStringLiteral("the import helper %1 could not be started.")
                    .arg(QString::fromLatin1(MeshImportWorker::executableName)));
            failed.transientError = true;
            return failed;
        }
        ++worker.imports;

        Exchange outcome = sendAll(worker.socket, request.constData(), size_t(request.size()))
            ? Exchange::Ok
            : Exchange::SendFailed;
        ReplyMapping reply;
        if (outcome == Exchange::Ok) {
            char accepted = 0;
            outcome = receive(worker.socket, &accepted, 1, deadline);
            // The worker went away before it accepted the request, so its end is not blamed on the
            // file and the first attempt may be repeated.
            if (outcome == Exchange::Closed)
                outcome = Exchange::SendFailed;
            else if (outcome == Exchange::Ok && accepted != MeshImportWorker::acceptedByte)
                outcome = Exchange::Malformed;
        }
        // Remembered separately because receiveReply() overwrites outcome, and the id must leave
        // m_busy however the reply turns out.
        const bool accepted = outcome == Exchange::Ok;
        if (accepted) {
            QMutexLocker locker(&m_mutex);
            m_busy.append(worker.pid);
        }
        if (outcome == Exchange::Ok)
            outcome = receiveReply(worker.socket, limits, deadline, reply);
        if (accepted) {
            QMutexLocker locker(&m_mutex);
            m_busy.removeOne(worker.pid);
        }

        // On the second attempt SendFailed falls through to the last branch, which reports how the
        // worker ended.
        if (outcome == Exchange::SendFailed && attempt == 0) {
            retire(worker);
            continue;
        }
        if (outcome == Exchange::Ok) {
            // decode() reads directly from the mapping, so it has to finish before reset().
            const bool decoded = PreviewSceneCodec::decode(reply.bytes(), result);
            reply.reset();
            if (!decoded) {
                retire(worker);
                result = failedImport(QStringLiteral("the import process sent malformed data."));
            } else if (result.error.isEmpty()) {
                giveBack(worker);
            } else {
                // A failed parse may have left the worker's heap in any state.
                retire(worker);
            }
        } else if (outcome == Exchange::Timeout) {
            retire(worker);
            result = failedImport(QStringLiteral("the import took longer than %1 s.").arg(limits.wallSeconds));
        } else if (outcome == Exchange::Malformed) {
            retire(worker);
            result = failedImport(QStringLiteral("the import process sent malformed data."));
        } else {
            // The worker is reaped here and not in retire(), because its status explains the
            // failure. SIGKILL does not alter the status of a process that has already ended, and
            // it keeps reap() from waiting on one that only closed its connection.
            const pid_t pid = worker.pid;
            ::kill(pid, SIGKILL);
            const int status = reap(pid);
            // Once reaped, the pid may be reused by another process. Clearing it leaves retire()
            // only the socket to close.
            worker.pid = -1;
            retire(worker);
            result = failedImport(describeEnd(status, limits));
            result.transientError = endMayPass(status);
        }
        break;
    }
    // Starts a replacement now if no worker is idle, so that the next import need not wait for a
    // process start.
    keepWarm();
    return result;
}
