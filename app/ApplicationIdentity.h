#pragma once

// The names and version the program gives itself: the entry sets them on the
// application object, and the command line answers `--version` with them
// before any application object exists.
struct ApplicationIdentity
{
    // Fix the scope of the settings store and the data and cache folders.
    static constexpr const char *organisationName = "Kolvex";
    static constexpr const char *applicationName = "Kolvex";
    // The name the user sees.
    static constexpr const char *displayName = "Zarnith";
    static constexpr const char *version = "0.1.0.2";
    // The command a terminal user types.
    static constexpr const char *programName = "kolvex";
};
