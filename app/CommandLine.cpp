/*
 * Settles, before any window exists, what the process was started for. The words are first sorted
 * into one request, passing over those Qt reads itself; that request is then either carried out
 * here, ending in an exit code, or left to the caller by returning no code. Qt's options have to
 * be known here along with whether they take a value, or the value would be refused as a stray
 * word. Only help, version and the import check create an application object, and a
 * QCoreApplication needs no display.
 */
#include "app/CommandLine.h"

#include "app/ApplicationIdentity.h"
#include "app/DesktopCheck.h"
#include "app/InstallCheck.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <array>

namespace {

// The options Qt 6.4 itself reads from the command line: QGuiApplication
// (and its X11 platform plugin), QApplication and QCoreApplication's QML
// debugger switch. Qt reads each with one or two leading dashes.
struct QtOption
{
    const char *name;
    bool takesValue;
};

// A wrong flag shifts the reading of the line: an option marked false has its value refused as an
// unexpected argument, and one marked true swallows the word after it. Keep the array size equal
// to the rows, as spare entries would hold a null name.
constexpr std::array<QtOption, 24> kQtOptions{{
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"reverse", false},
    {"session", true},
    {"testability", false},
    {"style", true},
    {"stylesheet", true},
    {"widgetcount", false},
    {"qmljsdebugger", true},
    {"qdevel", false},
    {"qdebug", false},
    // The X11 platform's own.
    {"display", true},
    {"geometry", true},
    {"title", true},
    {"icon", true},
    {"name", true},
    {"visual", true},
    {"nograb", false},
    {"dograb", false},
}};

// Qt also takes these with their value after "=".
constexpr std::array<const char *, 3> kQtOptionsWithEquals{{"style", "stylesheet", "qmljsdebugger"}};

// The name comes without dashes and must match exactly, case included. The result points into the
// constant table, so it stays valid; null means Qt does not know the option.
const QtOption *qtOption(const QString &name)
{
    for (const QtOption &option : kQtOptions) {
        if (name == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

bool isQtOptionWithEquals(const QString &name)
{
    // Covers both a missing "=" and one at the very start, which leaves no key. "style=fusion"
    // passes with the key "style", while "platform=xcb" does not and ends up refused as unknown.
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return false;
    const QString key = name.left(equals);
    for (const char *option : kQtOptionsWithEquals) {
        if (key == QLatin1String(option))
            return true;
    }
    return false;
}

// The option's name as Qt's own parser names it in its messages: without
// its leading dashes.
QString bareName(const QString &word)
{
    qsizetype start = 0;
    while (start < word.size() && word.at(start) == QLatin1Char('-'))
        ++start;
    return word.mid(start);
}

} // namespace

// Expects the words without the program name. Every word is looked at even after a refusal, and
// the request is chosen only at the end, so the order of options does not decide between them.
CommandLine::Reading CommandLine::read(const QStringList &arguments)
{
    bool help = false;
    bool version = false;
    bool checkImport = false;
    QString mesh;
    QString refusal;
    // Keeps the first complaint, so the user is told of the leftmost problem.
    const auto refuse = [&refusal](const QString &why) {
        if (refusal.isEmpty())
            refusal = why;
    };
    const QString checkImportOption = QLatin1String(InstallCheck::argument);

    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        // A lone "-" counts as a plain word. After "--" even "--help" lands here and is refused,
        // since the program takes no positional arguments.
        if (optionsEnded || !word.startsWith(QLatin1Char('-')) || word == QLatin1String("-")) {
            refuse(QStringLiteral("Unexpected argument '%1'.").arg(word));
            continue;
        }
        if (word == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (word == QLatin1String("-h") || word == QLatin1String("--help")) {
            help = true;
            continue;
        }
        if (word == QLatin1String("-v") || word == QLatin1String("--version")) {
            version = true;
            continue;
        }
        // Takes the value after "=" or from the next word, which is used even if it starts with a
        // dash. An "=" with nothing behind it is refused rather than reaching for the next word.
        // When the option is repeated, the last mesh counts.
        if (word == checkImportOption || word.startsWith(checkImportOption + QLatin1Char('='))) {
            QString value;
            if (word.size() > checkImportOption.size())
                value = word.mid(checkImportOption.size() + 1);
            else if (i + 1 < arguments.size())
                value = arguments.at(++i);
            if (value.isEmpty()) {
                refuse(QStringLiteral("Missing value after '%1'.").arg(checkImportOption));
                continue;
            }
            checkImport = true;
            mesh = value;
            continue;
        }
        // Without this, "--help=x" would be reported as an unknown option. The section before the
        // first "=" gives back "--help" for the message.
        if (word.startsWith(QLatin1String("--help=")) || word.startsWith(QLatin1String("--version="))) {
            refuse(QStringLiteral("Unexpected value after '%1'.")
                       .arg(word.section(QLatin1Char('='), 0, 0)));
            continue;
        }

        // Qt reads its options with one dash or two.
        const QString name = word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1);
        if (isQtOptionWithEquals(name))
            continue;
        if (const QtOption *option = qtOption(name)) {
            if (!option->takesValue)
                continue;
            // The value is skipped unread: in "-platform --help" the second word belongs to the
            // first, and no help is shown.
            if (i + 1 < arguments.size()) {
                ++i; // Qt takes the next word as the value, whatever it is.
                continue;
            }
            refuse(QStringLiteral("Missing value after '%1'.").arg(word));
            continue;
        }
        refuse(QStringLiteral("Unknown option '%1'.").arg(bareName(word)));
    }

    Reading reading;
    // A refusal outranks everything, so "--help --bogus" is refused. Help then beats version, and
    // version beats the import check.
    if (!refusal.isEmpty()) {
        reading.request = Request::Refused;
        reading.refusal = refusal;
    } else if (help) {
        reading.request = Request::Help;
    } else if (version) {
        reading.request = Request::Version;
    } else if (checkImport) {
        reading.request = Request::CheckImport;
        reading.mesh = mesh;
    }
    return reading;
}

QString CommandLine::helpText()
{
    // This parser only lays out the text; read() does the parsing, so an option added to one must
    // be added to the other. Call it while an application object exists, as the usage line takes
    // the program's name from there.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("%1 keeps, searches and previews a library of 3D assets.\n"
                       "Without an option it opens its window; Qt's own options (such as\n"
                       "-platform, -display or -style) are handed to Qt.")
            .arg(QLatin1String(ApplicationIdentity::displayName)));
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit.")));
    parser.addOption(QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                                        QStringLiteral("Show the version and exit.")));
    // Skips the two leading dashes, because QCommandLineOption rejects a name that begins with
    // one.
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(InstallCheck::argument + 2),
        QStringLiteral("Import one mesh through the installed import helper, name the helper "
                       "and exit: 0 imported, 1 the import failed, 2 no helper was found. "
                       "Needs no display."),
        QStringLiteral("mesh")));
    return parser.helpText();
}

// No value means the window may open. Otherwise the result is the exit code: 1 when the desktop is
// missing, 2 for a refused command line, 0 after help or version, and the import check's own
// result.
std::optional<int> CommandLine::runWithoutWindow(int argc, char **argv)
{
    // The words alone: a normal start makes no application object here.
    QStringList arguments;
    // Works on a copy and leaves argv as it was, so Qt can still read its own options from it
    // later.
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const Reading reading = read(arguments);
    const QString program = QLatin1String(ApplicationIdentity::programName);
    if (reading.request == Request::Window) {
        // Qt meets a missing display with an abort, and a display that
        // greets and then says nothing with a hang; say what is wrong. A
        // slow one is waited for, and the terminal says so.
        const auto probeX = [&program](const QString &display) {
            return DesktopCheck::probeXDisplay(display, DesktopCheck::XWait(), [&] {
                QTextStream(stderr) << program << ": " << DesktopCheck::slowXNotice(display)
                                    << '\n';
            });
        };
        const QString missing = DesktopCheck::missingDesktop(
            arguments, DesktopCheck::currentEnvironment(), probeX,
            &DesktopCheck::waylandSocketAnswers);
        if (missing.isEmpty())
            return std::nullopt;
        QTextStream(stderr) << program << ": " << missing << '\n';
        return 1;
    }

    // Answered before the application object is made, since printing to stderr needs none.
    if (reading.request == Request::Refused) {
        QTextStream err(stderr);
        err << program << ": " << reading.refusal << '\n'
            << "Usage: " << program << " [options]\n"
            << "Try '" << program << " --help' for more information.\n";
        return 2;
    }

    // The usage line names the program as it was started.
    int appArgc = 1;
    // With a count of 1 Qt sees the program name alone and acts on none of the other words.
    // QCoreApplication holds a reference to the count, so that variable must outlive it.
    QCoreApplication app(appArgc, argv);
    QTextStream out(stdout);
    switch (reading.request) {
    case Request::Help:
        out << helpText();
        return 0;
    case Request::Version:
        out << ApplicationIdentity::displayName << ' ' << ApplicationIdentity::version << '\n';
        return 0;
    case Request::CheckImport:
        out.flush();
        return InstallCheck::run(reading.mesh);
    // Both have returned above. Naming them instead of writing a default lets the compiler warn
    // when a new request is not handled.
    case Request::Window:
    case Request::Refused:
        break;
    }
    return std::nullopt;
}
