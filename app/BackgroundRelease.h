#pragma once

#include <QThreadPool>

#include <memory>
#include <utility>

// Frees large values (a whole library's grid data, a replaced search index)
// on a thread of its own: freeing the strings of a 100,000-asset library
// takes long enough to stall the window. Lives on the GUI thread; waits for
// what it still holds when destroyed.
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
        // The task holds the only reference, so the value dies on the pool
        // thread whichever way the task ends.
        m_pool.start([holder = std::move(holder)]() mutable { holder.reset(); });
    }

    // True when everything released so far has been destroyed.
    bool idle() { return m_pool.waitForDone(0); }

private:
    QThreadPool m_pool;
};
