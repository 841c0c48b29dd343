#pragma once

#include "library/ListingWatch.h"

#include <QtGlobal>

#include <atomic>

// What a running folder scan has done so far, advanced by the scan's threads
// and read by another (the window shows it while the scan runs). Nothing
// here is needed for the scan's result.
struct ScanProgress
{
    // Files listed by the walk, hidden and ignored names left out.
    std::atomic<qint64> filesWalked{0};
    // The folder's assets once grouped; -1 until then.
    std::atomic<qint64> assetsFound{-1};
    // The folders being listed now: one that stops answering is named.
    ListingWatch listings;
};
