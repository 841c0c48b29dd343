#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Whether the window can open at all: the platform Qt is about to load and the
// display that platform needs. Asked before the GUI application object exists,
// because that object meets a missing display with an abort and a text about
// reinstalling, which tells the user nothing.
//
// Only the desktop platforms are judged: X11 ("xcb") needs a display that
// answers, Wayland a compositor's socket. Any other platform the user or the
// environment names (offscreen, minimal, vnc, eglfs, ...) is Qt's to try.
class DesktopCheck
{
public:
    DesktopCheck() = delete;

    struct Environment
    {
        QString qpaPlatform;    // QT_QPA_PLATFORM
        QString display;        // DISPLAY
        QString waylandDisplay; // WAYLAND_DISPLAY
        QString runtimeDir;     // XDG_RUNTIME_DIR, where Wayland's default socket lies
    };

    // Answers whether an X display of this name accepts a client.
    using XProbe = std::function<bool(const QString &display)>;

    static Environment currentEnvironment();
    // Connects to the X server and lets go at once.
    static bool xDisplayAnswers(const QString &display);

    // Empty when the window may open; otherwise the one sentence to print.
    // `arguments` are the words after the program's name (Qt's -platform and
    // -display are read from them).
    static QString missingDesktop(const QStringList &arguments, const Environment &environment,
                                  const XProbe &xProbe);
};
