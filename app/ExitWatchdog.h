#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Ends the process with a given exit code when it is still alive a while
// after being armed, unless disarmed first (by its destruction). The entry
// arms it for the teardown after quitting: by then everything that must be
// saved has been, and what remains only frees memory, so a destructor that
// waits on a file system that stopped answering (a preview's import, a
// folder listing) must not keep the process alive (the library's
// single-instance lock is let go before).
class ExitWatchdog
{
public:
    ExitWatchdog(std::chrono::milliseconds bound, int exitCode);
    ~ExitWatchdog();
    ExitWatchdog(const ExitWatchdog &) = delete;
    ExitWatchdog &operator=(const ExitWatchdog &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_disarmed;
    bool m_done = false;
    std::thread m_thread;
};
