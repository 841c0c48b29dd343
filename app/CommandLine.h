#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The program's command line, read before any application object exists, so
// that every answer below needs no display, opens no window and touches no
// library, settings or cache file.
//
// The program's own options are `--help`, `--version` and
// `--check-import MESH`; Qt's own options (`-platform`, `-display`, `-style`
// and the rest that QGuiApplication, QApplication and the X11 platform read)
// are left to the GUI application object. Any other option, and any word that
// is no option's value, is refused as Linux commands refuse them: a line on
// standard error, the usage hint and exit code 2, with nothing opened.
class CommandLine
{
public:
    CommandLine() = delete;

    enum class Request {
        Window, // start the window (nothing, or Qt's options only)
        Help,
        Version,
        CheckImport,
        Refused,
    };

    struct Reading
    {
        Request request = Request::Window;
        // Request::Refused: why, one sentence ("Unknown option 'x'.").
        QString refusal;
        // Request::CheckImport: the mesh to import.
        QString mesh;
    };

    // What the words after the program's name ask for.
    static Reading read(const QStringList &arguments);

    // The exit code when the command line asked for something the program
    // answers without its window, or when no desktop is there to show the
    // window on (DesktopCheck); empty: start the window.
    static std::optional<int> runWithoutWindow(int argc, char **argv);

private:
    static QString helpText();
};
