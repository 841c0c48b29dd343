#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// Destroys a scan's large working data (records and indexes of a few hundred
// thousand files) on a thread of its own once the scan has its result: the
// frees take long enough to show in every scan's time, and nothing waits on
// them. Values are destroyed in the order they were given. One release runs
// at a time; the next, and the end of the process, wait for it.
class DeferredRelease
{
public:
    DeferredRelease() = default;
    // Hands everything given over to the release thread (or, when no thread
    // can be had, destroys it here).
    ~DeferredRelease();
    DeferredRelease(const DeferredRelease &) = delete;
    DeferredRelease &operator=(const DeferredRelease &) = delete;

    // Takes `value` over. Implicitly shared parts still referenced elsewhere
    // only lose a reference there.
    template <typename T>
    void add(T &&value)
    {
        m_held.push_back(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
    }

private:
    std::vector<std::shared_ptr<void>> m_held;
};
