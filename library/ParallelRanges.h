#pragma once

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// Runs `work(begin, end)` over 0 .. count-1 in slices (a few thousand cheap
// items, or a few costly ones) on up to `maxThreads` threads; a job of less
// than two slices stays on the calling thread.
inline void parallelRanges(size_t count, const std::function<void(size_t, size_t)> &work,
                           size_t slice = 2048, int maxThreads = 4)
{
    const size_t threads =
        count < 2 * slice ? 1 : size_t(qBound(1, QThread::idealThreadCount(), maxThreads));
    if (threads == 1) {
        work(0, count);
        return;
    }
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t begin = next.fetch_add(slice); begin < count; begin = next.fetch_add(slice))
            work(begin, std::min(count, begin + slice));
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(run);
    run();
    for (std::thread &helper : helpers)
        helper.join();
}

