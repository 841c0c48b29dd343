#pragma once

// How the process's allocator is set up before any thread starts. The
// application runs on jemalloc (linked in place of the C library's malloc): a
// library load builds a whole copy of the library's rows (hundreds of MiB at
// 100,000 assets) on worker threads and frees the one it replaces, and glibc's
// arenas kept pages that mixed live and freed small strings of successive
// loads, so resident memory crept up with every refresh. jemalloc keeps small
// sizes apart in their own slabs and can hand every arena's free pages back on
// request (BackgroundRelease).
//
// SQLite's allocation statistics are switched off here too (see apply()).
//
// Called first thing in the program; benchmarks that measure the library's
// work call it too.
class AllocatorSettings
{
public:
    static void apply();
};
