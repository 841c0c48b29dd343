#include "app/LibraryPictureReads.h"

#include "library/MountTable.h"
#include "preview/PreviewImageDecoder.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The mount table is read again at most this often: mounts come and go
// rarely, and a read of /proc costs more than the look-up it serves.
constexpr std::chrono::seconds kMountTableAge{2};
// A read takes a file in pieces this large: each piece is one call to the
// share, and a slow share answers each within the bound.
constexpr qint64 kChunk = qint64(64) << 10;
// Links followed on the way to one picture, as the system allows.
constexpr int kMaxLinks = 40;

const QString kAllHeld = QStringLiteral("No picture is read now: every reader waits on a folder that "
                                        "is not answering.");

QString notAnswering(const QString &mount)
{
    return QStringLiteral("%1 is not answering; the picture is not read.").arg(mount);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder == "/" ? "/" + name : folder + '/' + name;
}

QByteArray parentOf(const QByteArray &folder)
{
    const qsizetype slash = folder.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : folder.left(slash);
}

// Closes the descriptors of the way taken.
struct Descriptors
{
    std::vector<int> folders;
    int file = -1;
    ~Descriptors()
    {
        for (const int fd : folders)
            ::close(fd);
        if (file >= 0)
            ::close(file);
    }
    void popFolder()
    {
        ::close(folders.back());
        folders.pop_back();
    }
};

} // namespace

struct LibraryPictureReads::State
{
    struct Job
    {
        quint64 id = 0;
        QString path;
        QString mount; // by the path's text: what it certainly passes through
        int maxSide = 0;
    };
    struct Running
    {
        QString path;
        QString lookingAt;            // the name the read's current call is about
        QString mount;                // where it was held
        Clock::time_point progressed; // the current call's start
        bool decoding = false;        // all read: only the processor works now
        bool held = false;
    };
    using Pending = std::vector<std::pair<Delivery, Answer>>;
    using Listeners = std::vector<std::function<void()>>;

    explicit State(std::chrono::milliseconds after) : heldAfter(after) {}

    // Takes the delivery of `id` (under the lock) for a failure answered
    // outside it.
    void failLater(quint64 id, const QString &error, Pending *pending)
    {
        const auto found = deliveries.find(id);
        if (found == deliveries.end())
            return;
        pending->emplace_back(std::move(found.value()), Answer{QImage(), error});
        deliveries.erase(found);
    }

    // Answers `id` as not answering and remembers its picture until `mount`
    // (empty: any share) answers again.
    void refuseLater(quint64 id, const QString &path, const QString &mount, Pending *pending)
    {
        failLater(id, mount.isEmpty() ? kAllHeld : notAnswering(mount), pending);
        remember(path, mount);
    }

    void remember(const QString &path, const QString &mount)
    {
        const auto known = refused.constFind(path);
        if (known != refused.constEnd()) {
            if (known.value() == mount)
                return;
            --refusedOn[known.value()];
        } else if (refused.size() >= kMaxRemembered) {
            return;
        }
        refused.insert(path, mount);
        ++refusedOn[mount];
    }

    // `mount` has answered a call: it is silent no more, and the pictures
    // refused there, or refused while every reader was held, get another try.
    void answered(const QString &mount, Listeners *notify)
    {
        silentMounts.remove(mount);
        if (refusedOn.value(mount) <= 0 && refusedOn.value(QString()) <= 0)
            return;
        if (retries.size() >= kMaxRemembered)
            retries.clear(); // every address so reset changes, so its view asks again
        for (auto picture = refused.begin(); picture != refused.end();) {
            if (picture.value() == mount || picture.value().isEmpty()) {
                retries.insert(picture.key(), ++round);
                picture = refused.erase(picture);
            } else {
                ++picture;
            }
        }
        refusedOn.remove(mount);
        refusedOn.remove(QString());
        for (const auto &[id, listener] : listeners)
            notify->push_back(listener);
    }

    // No thread may be started and every one there is held: nothing queued
    // would ever run.
    bool allHeld() const { return alive >= kThreads + kMaxHeld && alive == held; }

    // Starts a thread when the queue holds more than the free ones take and
    // fewer than kThreads work.
    bool wantsThread() const
    {
        // Every held read is a running one: the free threads are the alive
        // ones that run nothing.
        const int free = alive - int(running.size());
        return int(queue.size()) > free && alive - held < kThreads
               && alive < kThreads + kMaxHeld;
    }

    // Answers every queued read that cannot run now: its mount is silent, or
    // every thread is held.
    void failStuckQueue(Pending *pending)
    {
        for (auto job = queue.begin(); job != queue.end();) {
            const bool silent = silentMounts.contains(job->mount);
            if (!silent && !allHeld()) {
                ++job;
                continue;
            }
            refuseLater(job->id, job->path, silent ? job->mount : QString(), pending);
            job = queue.erase(job);
        }
    }

    QString mountOf(const QString &path, bool fresh = false)
    {
        const Clock::time_point now = Clock::now();
        if (fresh || mountPoints.isEmpty() || now - mountTableRead > kMountTableAge) {
            mountPoints = MountTable::mountPoints();
            mountTableRead = now;
        }
        return MountTable::mountPointOf(QDir::cleanPath(path), mountPoints);
    }

    std::mutex mutex;
    std::condition_variable wake;
    const std::chrono::milliseconds heldAfter;
    bool stopping = false;
    quint64 nextId = 1;
    std::deque<Job> queue;
    std::map<quint64, Running> running;
    QHash<quint64, Delivery> deliveries;
    QHash<QString, int> silentMounts; // mount → reads held there
    int alive = 0;
    int held = 0;
    QStringList mountPoints;
    Clock::time_point mountTableRead;
    // Pictures answered "not answering", with the mount that did not answer
    // (empty: every reader was held), and how many wait on each mount.
    QHash<QString, QString> refused;
    QHash<QString, int> refusedOn;
    QHash<QString, quint64> retries; // picture → the round it was released in
    quint64 round = 0;
    QSet<QString> unshowable;
    std::map<quint64, std::function<void()>> listeners;
    quint64 nextListener = 1;
};

LibraryPictureReads::LibraryPictureReads(std::chrono::milliseconds heldAfter)
    : m_state(std::make_shared<State>(heldAfter))
{
    m_watch = std::thread([state = m_state] { watchLoop(state); });
}

LibraryPictureReads::~LibraryPictureReads()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        // Nobody is left to answer: queued reads are dropped, and the reader
        // threads end when their current read does.
        m_state->queue.clear();
        m_state->deliveries.clear();
        m_state->listeners.clear();
    }
    m_state->wake.notify_all();
    m_watch.join();
}

quint64 LibraryPictureReads::read(const QString &path, int maxSide, Delivery deliver)
{
    State &state = *m_state;
    State::Pending pending;
    bool spawn = false;
    quint64 id = 0;
    {
        const std::lock_guard lock(state.mutex);
        id = state.nextId++;
        state.deliveries.insert(id, std::move(deliver));
        if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
            state.failLater(id, QStringLiteral("Not a library file: \"%1\".").arg(path), &pending);
        } else {
            // A path that names a silent mount by its text passes through it;
            // one that reaches a share through a link is known as such only
            // on its way, on a reader thread.
            const QString mount = state.mountOf(path);
            if (state.allHeld()) {
                state.refuseLater(id, path, QString(), &pending);
            } else if (state.silentMounts.contains(mount)) {
                state.refuseLater(id, path, mount, &pending);
            } else {
                state.queue.push_back(State::Job{id, path, mount, maxSide});
                if (state.wantsThread()) {
                    ++state.alive;
                    spawn = true;
                }
            }
        }
    }
    if (spawn) {
        try {
            std::thread([state = m_state] { readerLoop(state); }).detach();
        } catch (const std::system_error &) {
            const std::lock_guard lock(state.mutex);
            --state.alive;
            if (state.alive == 0) {
                for (const State::Job &job : state.queue)
                    state.failLater(job.id, QStringLiteral("No thread to read the picture."),
                                    &pending);
                state.queue.clear();
            }
        }
    }
    for (auto &[delivery, answer] : pending)
        delivery(answer);
    return id;
}

bool LibraryPictureReads::cancel(quint64 id)
{
    const std::lock_guard lock(m_state->mutex);
    for (auto job = m_state->queue.begin(); job != m_state->queue.end(); ++job) {
        if (job->id == id) {
            m_state->queue.erase(job);
            break;
        }
    }
    return m_state->deliveries.remove(id) > 0;
}

int LibraryPictureReads::threadsAlive() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->alive;
}

int LibraryPictureReads::heldReads() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->held;
}

quint64 LibraryPictureReads::retryOf(const QString &path) const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->retries.value(path);
}

bool LibraryPictureReads::undecodable(const QString &path) const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->unshowable.contains(path);
}

quint64 LibraryPictureReads::addRetryListener(std::function<void()> released)
{
    const std::lock_guard lock(m_state->mutex);
    const quint64 id = m_state->nextListener++;
    m_state->listeners.emplace(id, std::move(released));
    return id;
}

void LibraryPictureReads::removeRetryListener(quint64 id)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->listeners.erase(id);
}

void LibraryPictureReads::readerLoop(const std::shared_ptr<State> &state)
{
    for (;;) {
        State::Job job;
        {
            const std::lock_guard lock(state->mutex);
            if (state->queue.empty()) {
                --state->alive;
                return;
            }
            job = std::move(state->queue.front());
            state->queue.pop_front();
            State::Running &running = state->running[job.id];
            running.path = job.path;
            running.lookingAt = QStringLiteral("/");
            running.progressed = Clock::now();
        }
        state->wake.notify_all();

        Answer answer;
        QByteArray bytes;
        QString mount;
        Outcome outcome = readFile(*state, job.id, job.path, &bytes, &answer.error, &mount);
        if (outcome == Outcome::Read) {
            PreviewImageDecoder::Limits limits;
            if (job.maxSide > 0)
                limits.maxSide = job.maxSide;
            answer.image = PreviewImageDecoder::decodeBytes(bytes, limits).image;
            if (answer.image.isNull()) {
                outcome = Outcome::Unshowable;
                answer.error = QStringLiteral("The picture \"%1\" could not be decoded.").arg(job.path);
            }
        }

        State::Pending pending;
        State::Listeners notify;
        {
            const std::lock_guard lock(state->mutex);
            const auto running = state->running.find(job.id);
            if (running != state->running.end()) {
                if (running->second.held) {
                    // Its last call came back: that share answers again.
                    --state->held;
                    state->answered(running->second.mount, &notify);
                }
                state->running.erase(running);
            }
            if (outcome == Outcome::Refused) {
                state->refuseLater(job.id, job.path, mount, &pending);
            } else {
                state->answered(mount, &notify);
                if (outcome == Outcome::Unshowable) {
                    if (state->unshowable.size() < kMaxRemembered)
                        state->unshowable.insert(job.path);
                } else {
                    state->unshowable.remove(job.path);
                }
                const auto found = state->deliveries.find(job.id);
                if (found != state->deliveries.end()) {
                    pending.emplace_back(std::move(found.value()), answer);
                    state->deliveries.erase(found);
                }
            }
        }
        for (auto &[delivery, given] : pending)
            delivery(given);
        for (const auto &listener : notify)
            listener();
    }
}

LibraryPictureReads::Outcome LibraryPictureReads::readFile(State &state, quint64 id,
                                                           const QString &path, QByteArray *bytes,
                                                           QString *error, QString *mount)
{
    // Before every call: the read is alive, and names what the call is
    // about. A call that would go to a mount known as silent is not made. A
    // read held in its last call has had that call answered: its share
    // answers again.
    const auto call = [&state, id, mount](const QByteArray &about) {
        State::Listeners notify;
        bool allowed = true;
        {
            const std::lock_guard lock(state.mutex);
            const QString name = QFile::decodeName(about);
            const auto running = state.running.find(id);
            if (running != state.running.end()) {
                if (running->second.held) {
                    running->second.held = false;
                    --state.held;
                    state.answered(running->second.mount, &notify);
                }
                running->second.progressed = Clock::now();
                running->second.lookingAt = name;
                running->second.decoding = false;
            }
            *mount = state.mountOf(name);
            allowed = !state.silentMounts.contains(*mount);
        }
        for (const auto &listener : notify)
            listener();
        return allowed;
    };
    const auto failed = [error, &path](int errorNumber) {
        *error = QStringLiteral("The picture \"%1\" could not be read: %2").arg(path, systemError(errorNumber));
        return Outcome::Failed;
    };
    const QString notAPicture = QStringLiteral("\"%1\" is not a picture file.").arg(path);
    const QString tooLarge = QStringLiteral("The picture \"%1\" is too large to show.").arg(path);

    QList<QByteArray> names = QFile::encodeName(QDir::cleanPath(path)).split('/');
    names.removeAll(QByteArray());
    Descriptors way;
    QByteArray folder("/");
    if (!call(folder))
        return Outcome::Refused;
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return failed(errno);
    way.folders.push_back(root);
    int links = 0;
    while (!names.isEmpty()) {
        const QByteArray name = names.takeFirst();
        if (name == ".")
            continue;
        if (name == "..") {
            if (way.folders.size() > 1) {
                way.popFolder();
                folder = parentOf(folder);
            }
            continue;
        }
        const QByteArray about = joined(folder, name);
        if (!call(about))
            return Outcome::Refused;
        const int fd = ::openat(way.folders.back(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return failed(errno);
        struct stat status;
        if (!call(about)) {
            ::close(fd);
            return Outcome::Refused;
        }
        if (::fstat(fd, &status) != 0) {
            const int saved = errno;
            ::close(fd);
            return failed(saved);
        }
        if (S_ISLNK(status.st_mode)) {
            // Followed as the system would: an absolute target starts again
            // from "/", a relative one from the link's folder.
            if (++links > kMaxLinks) {
                ::close(fd);
                return failed(ELOOP);
            }
            if (!call(about)) {
                ::close(fd);
                return Outcome::Refused;
            }
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(fd, "", target.data(), size_t(target.size()));
            const int saved = errno;
            ::close(fd);
            if (length < 0)
                return failed(saved);
            target.truncate(length);
            if (target.startsWith('/')) {
                while (way.folders.size() > 1)
                    way.popFolder();
                folder = "/";
            }
            QList<QByteArray> more = target.split('/');
            more.removeAll(QByteArray());
            names = more + names;
            continue;
        }
        if (!names.isEmpty()) {
            if (!S_ISDIR(status.st_mode)) {
                ::close(fd);
                *error = notAPicture;
                return Outcome::Failed;
            }
            way.folders.push_back(fd);
            folder = about;
            continue;
        }
        // The picture itself. Only regular files: a device or a pipe would
        // block or never end.
        way.file = fd;
        if (!S_ISREG(status.st_mode)) {
            *error = notAPicture;
            return Outcome::Failed;
        }
        if (status.st_size > PreviewImageDecoder::MaxCompressedBytes) {
            *error = tooLarge;
            return Outcome::Unshowable;
        }
        if (!call(about))
            return Outcome::Refused;
        // Opened again from the name already found, so the open is one call.
        int file = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(),
                          O_RDONLY | O_CLOEXEC);
        if (file < 0 && errno == ENOENT && call(about))
            file = ::openat(way.folders.back(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (file < 0)
            return failed(errno);
        ::close(way.file);
        way.file = file;
        for (;;) {
            if (!call(about))
                return Outcome::Refused;
            const qsizetype before = bytes->size();
            bytes->resize(before + kChunk);
            const ssize_t got = ::read(file, bytes->data() + before, size_t(kChunk));
            if (got < 0 && errno == EINTR) {
                bytes->resize(before);
                continue;
            }
            if (got < 0) {
                const int saved = errno;
                bytes->resize(before);
                return failed(saved);
            }
            bytes->resize(before + got);
            if (got == 0)
                break;
            // The file may have grown since it was looked at.
            if (bytes->size() > PreviewImageDecoder::MaxCompressedBytes) {
                *error = tooLarge;
                return Outcome::Unshowable;
            }
        }
        // Closing a file of a share asks the share too.
        if (!call(about))
            return Outcome::Refused;
        ::close(way.file);
        way.file = -1;
        {
            const std::lock_guard lock(state.mutex);
            const auto running = state.running.find(id);
            if (running != state.running.end())
                running->second.decoding = true;
        }
        return Outcome::Read;
    }
    *error = notAPicture;
    return Outcome::Failed;
}

void LibraryPictureReads::watchLoop(const std::shared_ptr<State> &state)
{
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        // Idle, it sleeps until a read starts; while reads run it looks often
        // enough that a held one is answered soon after heldAfter.
        if (state->running.empty())
            state->wake.wait(lock);
        else
            state->wake.wait_for(lock, std::chrono::milliseconds(100));
        if (state->stopping)
            break;
        const Clock::time_point now = Clock::now();
        State::Pending pending;
        bool newlyHeld = false;
        for (auto &[id, running] : state->running) {
            if (running.held || running.decoding || now - running.progressed < state->heldAfter)
                continue;
            running.held = true;
            ++state->held;
            // Where its call waits, from the mounts as they are now: a table
            // read before the share was mounted would name the folder it was
            // mounted on.
            running.mount = state->mountOf(running.lookingAt, true);
            ++state->silentMounts[running.mount];
            newlyHeld = true;
            state->refuseLater(id, running.path, running.mount, &pending);
        }
        if (newlyHeld) {
            // The table was just read again: what was queued under a stale
            // one is placed anew.
            for (State::Job &job : state->queue)
                job.mount = state->mountOf(job.path);
            state->failStuckQueue(&pending);
            // The held threads no longer work: others take what is queued.
            while (state->wantsThread()) {
                ++state->alive;
                try {
                    std::thread([state] { readerLoop(state); }).detach();
                } catch (const std::system_error &) {
                    --state->alive;
                    break;
                }
            }
        }
        if (pending.empty())
            continue;
        lock.unlock();
        for (auto &[delivery, answer] : pending)
            delivery(answer);
        lock.lock();
    }
}
