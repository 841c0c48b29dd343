#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// Whether the window can open at all: the platform Qt is about to load and the
// display that platform needs. Asked before the GUI application object exists,
// because that object meets a missing display with an abort and a text about
// reinstalling, which tells the user nothing.
//
// Only the desktop platforms are judged: X11 ("xcb") needs a display that
// answers within kXAnswerTimeout (a server that takes the connection and
// never answers holds Qt's own connect for ever), Wayland Qt's Wayland
// platform plugin and a compositor that takes a connection on its socket.
// Any other platform the user or the environment names (offscreen, minimal,
// vnc, eglfs, ...) is Qt's to try.
class DesktopCheck
{
public:
    DesktopCheck() = delete;

    static constexpr std::chrono::milliseconds kXAnswerTimeout{5000};

    struct Environment
    {
        QString qpaPlatform;    // QT_QPA_PLATFORM
        QString display;        // DISPLAY
        QString waylandDisplay; // WAYLAND_DISPLAY
        QString runtimeDir;     // XDG_RUNTIME_DIR, where Wayland's socket lies
        bool waylandPlugin = false; // Qt's Wayland platform plugin is installed
    };

    // Answers whether an X display of this name accepts a client.
    using XProbe = std::function<bool(const QString &display)>;
    // Answers whether a compositor takes a connection on this socket.
    using WaylandProbe = std::function<bool(const QString &socketPath)>;

    static Environment currentEnvironment();
    // Connects to the X server and lets go at once; false when it refuses,
    // or gives no answer within `timeout` (the connecting thread is then
    // left to the process's end: nothing can cut it short).
    static bool xDisplayAnswers(const QString &display,
                                std::chrono::milliseconds timeout = kXAnswerTimeout);
    // Connects to the socket and lets go at once.
    static bool waylandSocketAnswers(const QString &socketPath);

    // Empty when the window may open; otherwise the one sentence to print.
    // `arguments` are the words after the program's name (Qt's -platform and
    // -display are read from them).
    static QString missingDesktop(const QStringList &arguments, const Environment &environment,
                                  const XProbe &xProbe, const WaylandProbe &waylandProbe);
};
