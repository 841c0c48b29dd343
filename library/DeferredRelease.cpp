#include "library/DeferredRelease.h"

#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The release under way; joined before the next starts and at exit.
class ReleaseThread
{
public:
    ~ReleaseThread() { join(); }

    void start(std::vector<std::shared_ptr<void>> held)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable())
            m_thread.join();
        try {
            m_thread = std::thread([held = std::move(held)]() mutable {
                for (std::shared_ptr<void> &value : held)
                    value.reset();
            });
        } catch (const std::system_error &) {
            // No thread to be had: `held` went into the failed thread's
            // state or is still here; either way it is destroyed on this one.
        }
    }

    void join()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::thread m_thread;
};

ReleaseThread &releaseThread()
{
    static ReleaseThread thread;
    return thread;
}

} // namespace

DeferredRelease::~DeferredRelease()
{
    if (!m_held.empty())
        releaseThread().start(std::move(m_held));
}
