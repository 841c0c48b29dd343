#include "app/ChooserLooks.h"

#include "library/MountTable.h"

#include <QDebug>
#include <QHash>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The mount table is read again at most this often: typing reads it once.
constexpr qint64 kMountTableAgeMs = 1000;
// A mount's thread waits this long for the next look before it ends, so the
// looks of a burst of typing find it started.
constexpr auto kIdleWait = std::chrono::milliseconds(1000);

std::atomic<int> g_threadsStarted{0};

} // namespace

struct ChooserLooks::Shared
{
    struct Mount
    {
        bool running = false;
        Look waiting; // the latest look asked for while one ran
    };

    std::mutex mutex;
    std::condition_variable asked;
    QHash<QString, Mount> mounts;
    bool closed = false;
};

ChooserLooks::ChooserLooks()
    : m_shared(std::make_shared<Shared>())
{
}

ChooserLooks::~ChooserLooks()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->closed = true;
        for (Shared::Mount &mount : m_shared->mounts)
            mount.waiting = {};
    }
    m_shared->asked.notify_all();
}

int ChooserLooks::threadsStarted()
{
    return g_threadsStarted.load();
}

QStringList ChooserLooks::mountPoints()
{
    if (!m_mountPointsRead.isValid() || m_mountPointsRead.elapsed() > kMountTableAgeMs) {
        m_mountPoints = MountTable::mountPoints();
        m_mountPointsRead.start();
    }
    return m_mountPoints;
}

void ChooserLooks::run(const QString &path, Look look)
{
    const QString mount = MountTable::mountPointOf(path, mountPoints());
    const std::shared_ptr<Shared> shared = m_shared;
    {
        const std::lock_guard lock(shared->mutex);
        Shared::Mount &state = shared->mounts[mount];
        if (state.running) {
            state.waiting = std::move(look);
            shared->asked.notify_all();
            return;
        }
        state.running = true;
    }
    try {
        std::thread([shared, mount, look = std::move(look)]() mutable {
            for (;;) {
                look();
                std::unique_lock lock(shared->mutex);
                const auto asked = [&] {
                    return shared->closed || shared->mounts[mount].waiting != nullptr;
                };
                shared->asked.wait_for(lock, kIdleWait, asked);
                Shared::Mount &state = shared->mounts[mount];
                if (shared->closed || !state.waiting) {
                    state.running = false;
                    state.waiting = {};
                    return;
                }
                look = std::exchange(state.waiting, {});
            }
        }).detach();
        ++g_threadsStarted;
    } catch (const std::system_error &error) {
        // No thread to be had: the look is not made, and the mount is free
        // for the next one.
        qWarning() << "A chooser's look could not start:" << error.what();
        const std::lock_guard lock(shared->mutex);
        shared->mounts[mount].running = false;
    }
}
