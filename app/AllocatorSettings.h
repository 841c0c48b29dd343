#pragma once

// How the process's allocator is set up before any thread starts. A library
// load builds a whole copy of the library's rows (hundreds of MiB at 100,000
// assets) on worker threads and frees the one it replaces. Left to its
// defaults, glibc raises its threshold for mapped blocks after every large
// block freed, so the next load's big lists come from the heap and fragment
// it. Called first thing in the program; benchmarks that measure memory call
// it too. Does nothing on other C libraries.
class AllocatorSettings
{
public:
    static void apply();
};
