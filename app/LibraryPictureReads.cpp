#include "app/LibraryPictureReads.h"

#include "preview/PreviewImageDecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The mount table is read again at most this often: mounts come and go
// rarely, and a read of /proc costs more than the look-up it serves.
constexpr std::chrono::seconds kMountTableAge{2};

QByteArray readMountTable()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    // A few hundred mounts at most; the bound only keeps a strange /proc small.
    return table.read(4 << 20);
}

// mountinfo escapes blanks, tabs, newlines and backslashes in paths as \ooo.
QString unescapedMountPath(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QFile::decodeName(out);
}

const QString kAllHeld = QStringLiteral("No picture is read now: every reader waits on a folder that "
                                        "is not answering.");

QString notAnswering(const QString &mount)
{
    return QStringLiteral("%1 is not answering; the picture is not read.").arg(mount);
}

} // namespace

struct LibraryPictureReads::State
{
    struct Job
    {
        quint64 id = 0;
        QString path;
        QString mount;
        int maxSide = 0;
    };
    struct Running
    {
        QString path;
        QString mount;
        Clock::time_point progressed; // the read's start or its last chunk
        bool decoding = false;        // all read: only the processor works now
        bool held = false;
    };
    using Pending = std::vector<std::pair<Delivery, Answer>>;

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
            failLater(job->id, silent ? notAnswering(job->mount) : kAllHeld, pending);
            job = queue.erase(job);
        }
    }

    QString mountOf(const QString &path, bool fresh = false)
    {
        const Clock::time_point now = Clock::now();
        if (fresh || mountTable.isEmpty() || now - mountTableRead > kMountTableAge) {
            mountTable = readMountTable();
            mountTableRead = now;
        }
        return mountPointOf(path, mountTable);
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
    QByteArray mountTable;
    Clock::time_point mountTableRead;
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
            const QString mount = state.mountOf(path);
            if (state.silentMounts.contains(mount) || state.allHeld()) {
                state.failLater(id, state.allHeld() ? kAllHeld : notAnswering(mount), &pending);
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
            running.mount = job.mount;
            running.progressed = Clock::now();
        }
        state->wake.notify_all();

        Answer answer;
        QByteArray bytes;
        if (readFile(*state, job.id, job.path, &bytes, &answer.error)) {
            PreviewImageDecoder::Limits limits;
            if (job.maxSide > 0)
                limits.maxSide = job.maxSide;
            answer.image = PreviewImageDecoder::decodeBytes(bytes, limits).image;
            if (answer.image.isNull())
                answer.error = QStringLiteral("The picture \"%1\" could not be decoded.").arg(job.path);
        }

        Delivery delivery;
        {
            const std::lock_guard lock(state->mutex);
            const auto running = state->running.find(job.id);
            if (running != state->running.end()) {
                if (running->second.held) {
                    --state->held;
                    const auto silent = state->silentMounts.find(running->second.mount);
                    if (silent != state->silentMounts.end() && --silent.value() <= 0)
                        state->silentMounts.erase(silent);
                }
                state->running.erase(running);
            }
            const auto found = state->deliveries.find(job.id);
            if (found != state->deliveries.end()) {
                delivery = std::move(found.value());
                state->deliveries.erase(found);
            }
        }
        if (delivery)
            delivery(answer);
    }
}

bool LibraryPictureReads::readFile(State &state, quint64 id, const QString &path,
                                   QByteArray *bytes, QString *error)
{
    // Each step below may wait on the folder for as long as it is silent;
    // every chunk that arrives shows it is not.
    const auto progressed = [&state, id](bool done) {
        const std::lock_guard lock(state.mutex);
        const auto running = state.running.find(id);
        if (running != state.running.end()) {
            running->second.progressed = Clock::now();
            running->second.decoding = done;
        }
    };
    // Only regular files: a device or a pipe would block or never end.
    const QFileInfo info(path);
    if (!info.isFile()) {
        *error = QStringLiteral("\"%1\" is not a picture file.").arg(path);
        return false;
    }
    if (info.size() > PreviewImageDecoder::MaxCompressedBytes) {
        *error = QStringLiteral("The picture \"%1\" is too large to show.").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The picture \"%1\" could not be read: %2").arg(path, file.errorString());
        return false;
    }
    progressed(false);
    constexpr qint64 kChunk = qint64(1) << 20;
    for (;;) {
        const QByteArray chunk = file.read(kChunk);
        if (chunk.isEmpty())
            break;
        bytes->append(chunk);
        // The file may have grown since it was looked at.
        if (bytes->size() > PreviewImageDecoder::MaxCompressedBytes) {
            *error = QStringLiteral("The picture \"%1\" is too large to show.").arg(path);
            return false;
        }
        progressed(false);
    }
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("The picture \"%1\" could not be read: %2").arg(path, file.errorString());
        return false;
    }
    progressed(true);
    return true;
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
            // From the mounts as they are now: a table read before the share
            // was mounted would name the folder it was mounted on.
            running.mount = state->mountOf(running.path, true);
            ++state->silentMounts[running.mount];
            newlyHeld = true;
            state->failLater(id, notAnswering(running.mount), &pending);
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

QString LibraryPictureReads::mountPointOf(const QString &path, const QByteArray &mountInfo)
{
    const QString clean = QDir::cleanPath(path);
    QString best = QStringLiteral("/");
    for (const QByteArray &line : mountInfo.split('\n')) {
        // id parent major:minor root mount-point options ...
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QString mount = unescapedMountPath(fields.at(4));
        if (mount.size() <= best.size())
            continue;
        if (clean == mount || clean.startsWith(mount + QLatin1Char('/')))
            best = mount;
    }
    return best;
}
