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
// makes one whole round trip (its greeting, then a request's reply), Wayland
// Qt's Wayland platform plugin and a compositor that takes a connection on
// its socket. Any other platform the user or the environment names
// (offscreen, minimal, vnc, eglfs, ...) is Qt's to try.
class DesktopCheck
{
public:
    DesktopCheck() = delete;

    // What an X display did with one client.
    enum class XAnswer {
        Answers,     // greeted it and answered its request
        Unreachable, // nothing takes a connection at that name
        Refused,     // the server turned the client away
        Silent,      // took the connection and said nothing
        Stalled,     // greeted it, then left its request unanswered
        Dropped,     // greeted it, then closed the connection
    };

    // How long an X server is waited for. Only time in which the probe was
    // running counts (a starved process does not blame the server for its
    // own wait): the notice comes after `notice`, the server is given up on
    // after `giveUp`.
    struct XWait
    {
        std::chrono::milliseconds notice{3000};
        std::chrono::milliseconds giveUp{15000};
    };

    struct Environment
    {
        QString qpaPlatform;    // QT_QPA_PLATFORM
        QString display;        // DISPLAY
        QString waylandDisplay; // WAYLAND_DISPLAY
        QString runtimeDir;     // XDG_RUNTIME_DIR, where Wayland's socket lies
        bool waylandPlugin = false; // Qt's Wayland platform plugin is installed
    };

    // What the X display of this name does with a client.
    using XProbe = std::function<XAnswer(const QString &display)>;
    // Answers whether a compositor takes a connection on this socket.
    using WaylandProbe = std::function<bool(const QString &socketPath)>;

    static Environment currentEnvironment();
    // Connects to the X server, asks it one request and lets go. A server
    // that has not answered after wait.notice has `slow` called once (from
    // this thread); after wait.giveUp it is given up on, and the connecting
    // thread is left to the process's end (nothing can cut it short). A
    // connection that failed (Refused, Unreachable) is tried once more after
    // kSecondTryAfter; the answer is the second try's.
    static XAnswer probeXDisplay(const QString &display, const XWait &wait,
                                 const std::function<void()> &slow = {});
    static constexpr std::chrono::milliseconds kSecondTryAfter{500};
    // The terminal's line while a display is waited for.
    static QString slowXNotice(const QString &display);
    // Connects to the socket and lets go at once.
    static bool waylandSocketAnswers(const QString &socketPath);

    // Empty when the window may open; otherwise the one sentence to print.
    // `arguments` are the words after the program's name (Qt's -platform and
    // -display are read from them).
    static QString missingDesktop(const QStringList &arguments, const Environment &environment,
                                  const XProbe &xProbe, const WaylandProbe &waylandProbe);

private:
    // One connection's round trip, `told` whether `slow` was called.
    static XAnswer makeXAttempt(const QString &display, const XWait &wait,
                                const std::function<void()> &slow, bool *told);
};
