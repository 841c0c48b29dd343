#include "app/DesktopCheck.h"

#include "app/ApplicationIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

// The X connection of one probe, shared with the thread that makes it: the
// thread may outlive the probe that gave up on it.
struct XAttempt
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool answered = false;
};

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

bool DesktopCheck::xDisplayAnswers(const QString &display, std::chrono::milliseconds timeout)
{
    // xcb_connect waits for the server's greeting without a deadline.
    const auto attempt = std::make_shared<XAttempt>();
    std::thread([attempt, name = display.toLocal8Bit()] {
        xcb_connection_t *connection = xcb_connect(name.constData(), nullptr);
        const bool answers = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        const std::lock_guard lock(attempt->mutex);
        attempt->finished = true;
        attempt->answered = answers;
        attempt->done.notify_all();
    }).detach();
    std::unique_lock lock(attempt->mutex);
    attempt->done.wait_for(lock, timeout, [&] { return attempt->finished; });
    return attempt->finished && attempt->answered;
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
    for (const QString &plugin : plugins) {
        if (plugin == QLatin1String("xcb")) {
            xWanted = true;
            if (!xDisplay.isEmpty() && xProbe(xDisplay))
                return {};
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
        return start + QStringLiteral(": the X display \"%1\" does not answer.").arg(xDisplay);
    QStringList whys;
    if (xWanted)
        whys.append(xDisplay.isEmpty()
                        ? QStringLiteral("DISPLAY is not set")
                        : QStringLiteral("the X display \"%1\" does not answer").arg(xDisplay));
    if (waylandWanted && waylandWhy.isEmpty())
        whys.append(QStringLiteral("WAYLAND_DISPLAY is not set"));
    if (whys.size() == 2 && xDisplay.isEmpty())
        whys = {QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set")};
    if (!waylandWhy.isEmpty())
        whys.append(waylandWhy);
    return start + QStringLiteral(" (%1).").arg(whys.join(QStringLiteral(", and ")));
}
