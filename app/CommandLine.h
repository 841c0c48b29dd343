#pragma once

#include <optional>

// The program's own command-line options: `--help`, `--version` and
// `--check-import MESH`. They are answered before the GUI application object
// exists, so they need no display, open no window and touch no library or
// settings file. Anything else (Qt's own options such as `-platform`) is left
// to the GUI application object.
class CommandLine
{
public:
    CommandLine() = delete;

    // The exit code when the command line asked for something the program
    // answers without its window; empty: start the window.
    static std::optional<int> runWithoutWindow(int &argc, char **argv);

private:
    // Whether an argument names one of the options above, which
    // alone decides whether a command-line application object is made.
    static bool namesOwnOption(const char *argument);
};
