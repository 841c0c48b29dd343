#pragma once

#include <QString>

// `kolvex --check-import MESH`: imports one mesh through the confined import worker the
// program finds from where it runs, and names that worker. It lets an install (a
// package, `cmake --install` into any prefix) be checked without a display, a library
// or a settings file; it runs before the single-instance check, so a running window
// does not stop it. Exit 0 when the mesh imported, 1 when the import failed, 2 when no
// worker was found. The command line (CommandLine) reads the option and makes the
// application object it runs under.
class InstallCheck
{
public:
    InstallCheck() = delete;

    static constexpr const char *argument = "--check-import";

    static int run(const QString &meshFile);
};
