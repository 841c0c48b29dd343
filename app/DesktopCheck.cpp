#include "app/DesktopCheck.h"

#include "app/ApplicationIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// The value of Qt's option `name` (one dash or two, value in the next word);
// the last one wins, as in Qt.
QString optionValue(const QStringList &arguments, const QString &name)
{
    QString value;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (word == QLatin1String("--"))
            break;
        if (word == QLatin1Char('-') + name || word == QLatin1String("--") + name)
            value = arguments.at(++i);
    }
    return value;
}

// "wayland;xcb:option=1" names the plugins Qt tries in turn.
QStringList pluginNames(const QString &platform)
{
    QStringList names;
    for (const QString &entry : platform.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

bool isWayland(const QString &plugin)
{
    return plugin == QLatin1String("wayland") || plugin.startsWith(QLatin1String("wayland-"));
}

// Where a Wayland client connects: WAYLAND_DISPLAY as a path, or that name
// ("wayland-0" when unset) in the runtime folder; empty when there is none.
QString waylandSocket(const DesktopCheck::Environment &environment)
{
    const QString name = environment.waylandDisplay.isEmpty() ? QStringLiteral("wayland-0")
                                                               : environment.waylandDisplay;
    if (QDir::isAbsolutePath(name))
        return name;
    if (environment.runtimeDir.isEmpty())
        return {};
    return QDir(environment.runtimeDir).filePath(name);
}

// Qt loads "wayland" from a plugin named after it in a "platforms" folder.
bool hasWaylandPlugin()
{
    QStringList folders;
    const QString qpaPath = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!qpaPath.isEmpty())
        folders.append(qpaPath);
    for (const QString &path :
         qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts))
        folders.append(QDir(path).filePath(QStringLiteral("platforms")));
    folders.append(
        QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).filePath(QStringLiteral("platforms")));
    for (const QString &folder : std::as_const(folders)) {
        if (!QDir(folder)
                 .entryList({QStringLiteral("libqwayland*")}, QDir::Files | QDir::System)
                 .isEmpty())
            return true;
    }
    return false;
}

bool unixSocketConnects(const std::string &path, bool abstract)
{
    sockaddr_un address{};
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::copy(path.cbegin(), path.cend(), address.sun_path + offset);
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size()
                                  + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    ::close(fd);
    return connected;
}

// Whether anything takes a connection where an X client looks for this
// display: the socket of a local display (Linux's abstract one first, as
// xcb tries them), else the host's X port. Told apart after a failed
// connect, so that a server that turned the client away is not said to be
// missing.
bool xSocketTakesConnection(const QByteArray &display)
{
    char *host = nullptr;
    int number = 0;
    if (xcb_parse_display(display.constData(), &host, &number, nullptr) == 0)
        return false;
    const std::string hostName = host ? host : "";
    std::free(host);
    if (hostName.empty() || hostName == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        return unixSocketConnects(path, true) || unixSocketConnects(path, false);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(hostName.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0)
        return false;
    bool connected = false;
    for (const addrinfo *entry = found; entry && !connected; entry = entry->ai_next) {
        const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC,
                                entry->ai_protocol);
        if (fd < 0)
            continue;
        connected = ::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

// One probe's round trip, shared with the thread that makes it: the thread
// may outlive the probe that gave up on it. The stage says how far the
// server has come, which names what it did when it is given up on.
struct XAttempt
{
    enum class Stage { NotRunning, Connecting, Asking, Finished };

    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::NotRunning;
    DesktopCheck::XAnswer answer = DesktopCheck::XAnswer::Silent;

    void enter(Stage next, DesktopCheck::XAnswer result = DesktopCheck::XAnswer::Silent)
    {
        const std::lock_guard lock(mutex);
        stage = next;
        answer = result;
        changed.notify_all();
    }
};

// xcb_connect waits for the greeting, and a reply for its request, without
// a deadline: the caller keeps the time.
void makeXRoundTrip(XAttempt &attempt, const QByteArray &display)
{
    using XAnswer = DesktopCheck::XAnswer;
    attempt.enter(XAttempt::Stage::Connecting);
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    XAnswer answer = XAnswer::Answers;
    if (xcb_connection_has_error(connection) != 0) {
        answer = xSocketTakesConnection(display) ? XAnswer::Refused : XAnswer::Unreachable;
    } else {
        attempt.enter(XAttempt::Stage::Asking);
        xcb_generic_error_t *error = nullptr;
        xcb_get_input_focus_reply_t *reply =
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), &error);
        // An error is an answer as well.
        answer = reply || error ? XAnswer::Answers : XAnswer::Dropped;
        std::free(reply);
        std::free(error);
    }
    xcb_disconnect(connection);
    attempt.enter(XAttempt::Stage::Finished, answer);
}

QString xDisplayWhy(DesktopCheck::XAnswer answer, const QString &display)
{
    using XAnswer = DesktopCheck::XAnswer;
    switch (answer) {
    case XAnswer::Refused:
        return QStringLiteral("the X display \"%1\" refused the connection").arg(display);
    case XAnswer::Stalled:
        return QStringLiteral("the X display \"%1\" greeted but then stopped answering")
            .arg(display);
    case XAnswer::Dropped:
        return QStringLiteral("the X display \"%1\" closed the connection after its greeting")
            .arg(display);
    case XAnswer::Answers:
    case XAnswer::Unreachable:
    case XAnswer::Silent:
        break;
    }
    return QStringLiteral("the X display \"%1\" does not answer").arg(display);
}

} // namespace

DesktopCheck::Environment DesktopCheck::currentEnvironment()
{
    Environment environment;
    environment.qpaPlatform = qEnvironmentVariable("QT_QPA_PLATFORM");
    environment.display = qEnvironmentVariable("DISPLAY");
    environment.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    environment.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    environment.waylandPlugin = hasWaylandPlugin();
    return environment;
}

DesktopCheck::XAnswer DesktopCheck::probeXDisplay(const QString &display, const XWait &wait,
                                                  const std::function<void()> &slow)
{
    bool told = false;
    const XAnswer first = makeXAttempt(display, wait, slow, &told);
    if (first != XAnswer::Refused && first != XAnswer::Unreachable)
        return first;
    // A connection that failed at once may have met a passing state of a
    // working server (a full listen queue, an authority file being
    // rewritten): it is asked once more, and that answer is the one told.
    std::this_thread::sleep_for(kSecondTryAfter);
    return makeXAttempt(display, wait, slow, &told);
}

DesktopCheck::XAnswer DesktopCheck::makeXAttempt(const QString &display, const XWait &wait,
                                                 const std::function<void()> &slow, bool *told)
{
    using Clock = std::chrono::steady_clock;
    // The time counted is the waiter's own, in ticks of at most kLongestTick:
    // a wake-up that comes late (the process was not run) counts as one
    // tick, and nothing counts before the connecting thread runs at all.
    constexpr std::chrono::milliseconds kTick{100};
    constexpr std::chrono::milliseconds kLongestTick{250};
    const auto attempt = std::make_shared<XAttempt>();
    std::thread([attempt, name = display.toLocal8Bit()] { makeXRoundTrip(*attempt, name); })
        .detach();
    Clock::duration waited{};
    Clock::time_point last = Clock::now();
    std::unique_lock lock(attempt->mutex);
    while (attempt->stage != XAttempt::Stage::Finished) {
        attempt->changed.wait_for(lock, kTick);
        const Clock::time_point now = Clock::now();
        if (attempt->stage != XAttempt::Stage::NotRunning)
            waited += std::min<Clock::duration>(now - last, kLongestTick);
        last = now;
        if (attempt->stage == XAttempt::Stage::Finished)
            break;
        if (waited >= wait.giveUp)
            return attempt->stage == XAttempt::Stage::Asking ? XAnswer::Stalled : XAnswer::Silent;
        if (!*told && waited >= wait.notice) {
            *told = true;
            if (slow) {
                lock.unlock();
                slow();
                lock.lock();
                last = Clock::now();
            }
        }
    }
    return attempt->answer;
}

QString DesktopCheck::slowXNotice(const QString &display)
{
    return QStringLiteral("the X display \"%1\" is slow to answer; waiting for it.").arg(display);
}

bool DesktopCheck::waylandSocketAnswers(const QString &socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::copy(path.cbegin(), path.cend(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answers;
}

QString DesktopCheck::missingDesktop(const QStringList &arguments, const Environment &environment,
                                     const XProbe &xProbe, const WaylandProbe &waylandProbe)
{
    QString platform = optionValue(arguments, QStringLiteral("platform"));
    if (platform.isEmpty())
        platform = environment.qpaPlatform;
    QStringList plugins = pluginNames(platform);
    // Nothing named: Qt picks X11 or Wayland by what the session offers.
    if (plugins.isEmpty())
        plugins = {QStringLiteral("xcb"), QStringLiteral("wayland")};

    QString xDisplay = optionValue(arguments, QStringLiteral("display"));
    if (xDisplay.isEmpty())
        xDisplay = environment.display;

    const QString socket = waylandSocket(environment);
    // Without a name, a client tries the default socket: one that is not
    // there counts as nothing set.
    const bool waylandNamed = !environment.waylandDisplay.isEmpty()
                              || (!socket.isEmpty() && QFileInfo::exists(socket));
    bool xWanted = false;
    bool waylandWanted = false;
    XAnswer xAnswer = XAnswer::Unreachable;
    for (const QString &plugin : plugins) {
        if (plugin == QLatin1String("xcb")) {
            xWanted = true;
            if (!xDisplay.isEmpty()) {
                xAnswer = xProbe(xDisplay);
                if (xAnswer == XAnswer::Answers)
                    return {};
            }
        } else if (isWayland(plugin)) {
            waylandWanted = true;
            if (waylandNamed && environment.waylandPlugin && !socket.isEmpty()
                && waylandProbe(socket))
                return {};
        } else {
            return {};
        }
    }

    const QString start =
        QStringLiteral("%1 needs a graphical desktop (X11 or Wayland) and found none")
            .arg(QLatin1String(ApplicationIdentity::displayName));
    QString waylandWhy;
    if (waylandWanted && waylandNamed) {
        const QString name = environment.waylandDisplay.isEmpty() ? socket
                                                                  : environment.waylandDisplay;
        if (environment.waylandPlugin)
            waylandWhy = QStringLiteral("no Wayland compositor answers at \"%1\"").arg(name);
        else if (!environment.waylandDisplay.isEmpty())
            waylandWhy = QStringLiteral("WAYLAND_DISPLAY is \"%1\", but this Qt has no Wayland "
                                        "platform plugin")
                             .arg(name);
        else
            waylandWhy = QStringLiteral("a Wayland socket is at \"%1\", but this Qt has no "
                                        "Wayland platform plugin")
                             .arg(name);
    }
    if (xWanted && !xDisplay.isEmpty() && waylandWhy.isEmpty())
        return start + QStringLiteral(": ") + xDisplayWhy(xAnswer, xDisplay) + QLatin1Char('.');
    QStringList whys;
    if (xWanted)
        whys.append(xDisplay.isEmpty() ? QStringLiteral("DISPLAY is not set")
                                       : xDisplayWhy(xAnswer, xDisplay));
    if (waylandWanted && waylandWhy.isEmpty())
        whys.append(QStringLiteral("WAYLAND_DISPLAY is not set"));
    if (whys.size() == 2 && xDisplay.isEmpty())
        whys = {QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set")};
    if (!waylandWhy.isEmpty())
        whys.append(waylandWhy);
    return start + QStringLiteral(" (%1).").arg(whys.join(QStringLiteral(", and ")));
}
