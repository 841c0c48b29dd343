/*
 * A thread sleeps on a condition variable until the destructor sets the shared flag under the
 * mutex; if the bound runs out first, that thread ends the process.
 */
#include "app/ExitWatchdog.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

ExitWatchdog::ExitWatchdog(std::chrono::milliseconds bound, int exitCode)
{
    try {
        m_thread = std::thread([this, bound, exitCode] {
            std::unique_lock lock(m_mutex);
            if (m_disarmed.wait_for(lock, bound, [this] { return m_done; }))
                return;
            std::fprintf(stderr, "Quitting did not end within %lld ms: the process ends now.\n",
                         static_cast<long long>(bound.count()));
            // _Exit runs no destructors or atexit handlers and may drop buffered output, hence the
            // flush.
            std::fflush(nullptr);
            std::_Exit(exitCode);
        });
    } catch (const std::system_error &) {
        // No thread to be had: the teardown runs unwatched.
    }
}

ExitWatchdog::~ExitWatchdog()
{
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_disarmed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}
