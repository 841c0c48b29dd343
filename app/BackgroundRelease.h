#pragma once

#include <QThreadPool>

#include <atomic>
#include <memory>
#include <utility>

// Frees large values (a whole library's grid data, a replaced search index)
// on a thread of its own: freeing the strings of a 100,000-asset library
// takes long enough to stall the window. Once everything released so far is
// destroyed, it hands the free pages of every allocator arena back to the
// system: left to the allocator's own decay, a replaced load's pages (hundreds
// of MiB at 100,000 assets) would stay resident for seconds beside the new
// one's, and with them what the loading workers freed. Lives on the GUI
// thread; waits for what it still holds when destroyed.
class BackgroundRelease
{
public:
    BackgroundRelease();
    ~BackgroundRelease();
    BackgroundRelease(const BackgroundRelease &) = delete;
    BackgroundRelease &operator=(const BackgroundRelease &) = delete;

    // Takes `value` over; it is destroyed on the release thread. Implicitly
    // shared parts still referenced elsewhere only lose a reference there.
    template <typename T>
    void release(T &&value)
    {
        auto holder = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
        m_pending.fetch_add(1);
        // The task holds the only reference, so the value dies on the pool
        // thread whichever way the task ends. The pool outlives its tasks.
        m_pool.start([this, holder = std::move(holder)]() mutable {
            holder.reset();
            if (m_pending.fetch_sub(1) == 1)
                returnAllFreePages();
        });
    }

    // True when everything released so far has been destroyed and its pages
    // returned.
    bool idle() { return m_pool.waitForDone(0); }

    // Hands every arena's free pages back to the system now; from any thread.
    // One try, for a load's own threads, which must not wait: an arena whose
    // pages another thread is purging at that moment is passed over.
    static void returnFreePages();

private:
    // Tries again, on the release thread, while arenas hold more than a few
    // free pages, so that one purge under way elsewhere (the allocator's
    // background thread decaying a few pages) cannot leave a released load
    // resident; gives up after a while, to the allocator's own decay.
    static void returnAllFreePages();

    std::atomic<int> m_pending{0};
    QThreadPool m_pool;
};
