#include "app/DesktopCheck.h"

#include "app/ApplicationIdentity.h"

#include <QDir>
#include <QFileInfo>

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

bool waylandPresent(const DesktopCheck::Environment &environment)
{
    if (!environment.waylandDisplay.isEmpty())
        return true;
    // A client with no WAYLAND_DISPLAY connects to "wayland-0".
    return !environment.runtimeDir.isEmpty()
           && QFileInfo::exists(QDir(environment.runtimeDir).filePath(QStringLiteral("wayland-0")));
}

} // namespace

DesktopCheck::Environment DesktopCheck::currentEnvironment()
{
    Environment environment;
    environment.qpaPlatform = qEnvironmentVariable("QT_QPA_PLATFORM");
    environment.display = qEnvironmentVariable("DISPLAY");
    environment.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    environment.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return environment;
}

bool DesktopCheck::xDisplayAnswers(const QString &display)
{
    xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

QString DesktopCheck::missingDesktop(const QStringList &arguments, const Environment &environment,
                                     const XProbe &xProbe)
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

    bool xWanted = false;
    for (const QString &plugin : plugins) {
        if (plugin == QLatin1String("xcb")) {
            xWanted = true;
            if (!xDisplay.isEmpty() && xProbe(xDisplay))
                return {};
        } else if (isWayland(plugin)) {
            if (waylandPresent(environment))
                return {};
        } else {
            return {};
        }
    }

    const QString start =
        QStringLiteral("%1 needs a graphical desktop (X11 or Wayland) and found none")
            .arg(QLatin1String(ApplicationIdentity::displayName));
    if (xWanted && !xDisplay.isEmpty())
        return start + QStringLiteral(": the X display \"%1\" does not answer.").arg(xDisplay);
    if (plugins.size() == 1 && xWanted)
        return start + QStringLiteral(" (DISPLAY is not set).");
    if (plugins.size() == 1)
        return start + QStringLiteral(" (WAYLAND_DISPLAY is not set).");
    return start + QStringLiteral(" (DISPLAY and WAYLAND_DISPLAY are not set).");
}
