#include "app/CommandLine.h"

#include "app/ApplicationIdentity.h"
#include "app/InstallCheck.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstring>

bool CommandLine::namesOwnOption(const char *argument)
{
    for (const char *own : {"-h", "--help", "-v", "--version", InstallCheck::argument}) {
        if (std::strcmp(argument, own) == 0)
            return true;
    }
    const size_t length = std::strlen(InstallCheck::argument);
    return std::strncmp(argument, InstallCheck::argument, length) == 0 && argument[length] == '=';
}

std::optional<int> CommandLine::runWithoutWindow(int &argc, char **argv)
{
    // A look at the words alone: a normal start makes no application object
    // here, and Qt's own options stay for the GUI application object.
    bool asked = false;
    for (int i = 1; i < argc && !asked; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        asked = namesOwnOption(argv[i]);
    }
    if (!asked)
        return std::nullopt;

    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString program = QLatin1String(ApplicationIdentity::programName);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("%1 keeps, searches and previews a library of 3D assets.\n"
                       "Without an option it opens its window; Qt's own options (such as\n"
                       "-platform) are handed to Qt.")
            .arg(QLatin1String(ApplicationIdentity::displayName)));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption checkImport(
        QString::fromLatin1(InstallCheck::argument + 2),
        QStringLiteral("Import one mesh through the installed import helper, name the helper "
                       "and exit: 0 imported, 1 the import failed, 2 no helper was found. "
                       "Needs no display."),
        QStringLiteral("mesh"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(checkImport);

    const auto refuse = [&](const QString &why) {
        err << program << ": " << why << '\n'
            << "Usage: " << program << " [options]\n"
            << "Try '" << program << " --help' for more information.\n";
        return 2;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(parser.errorText());
    if (parser.isSet(help)) {
        out << parser.helpText();
        return 0;
    }
    if (parser.isSet(version)) {
        out << ApplicationIdentity::displayName << ' ' << ApplicationIdentity::version << '\n';
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("Unexpected argument '%1'.")
                          .arg(parser.positionalArguments().constFirst()));
    return InstallCheck::run(parser.value(checkImport));
}
