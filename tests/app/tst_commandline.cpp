// The program answers its command line like any Linux command: --help and
// --version on the terminal with exit code 0; an option it does not know, or a
// stray word, refused with exit code 2. Both without opening a window and
// without making a library, settings or cache file, with a display or without
// one. Qt's own options are left to Qt.
#include "FakeXServer.h"
#include "PrivateXServer.h"
#include "app/CommandLine.h"
#include "app/DesktopCheck.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/stat.h>

// Checks the command line at two depths. CommandLine::read, DesktopCheck::missingDesktop and the
// probes are called directly with made-up input, while other tests start the real program as a
// child process and judge its exit code, both output streams and what it left on disk. Test slots
// with a _data twin run once per row of that twin. The runs share m_home and m_xServer, which
// initTestCase prepares before the first test. Since leftInHome looks at everything gathered in
// m_home so far, a test that lets the program start fully must give it a home of its own.
class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    // What one child run gave back. exitCode stays -1 when the program crashed, could not be
    // started or had to be killed; no test expects -1, so such a run cannot pass as an answer.
    struct Finished
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    // Shared by the runs that must leave nothing behind. It is not emptied between tests, so a
    // file dropped by one run also fails the leftInHome checks that follow it.
    QTemporaryDir m_home;
    // A display of the test's own: a start that opened a window would show
    // it there (and write its files), not on a display shared with others.
    PrivateXServer m_xServer;

    // No display of any kind and no platform chosen (the GUI application
    // object would abort there), or the test's own display. Every standard
    // location in a home of the test's.
    QProcessEnvironment environment(bool withDisplay) const
    {
        // Built on the environment of the test itself, so that search paths and the like still
        // reach the program; the variables that decide the outcome are then removed or replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These go first, whatever withDisplay says: a value inherited from the session running
        // the tests would otherwise decide which platform and display the program meets.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        // Only DISPLAY comes back. QT_QPA_PLATFORM and WAYLAND_DISPLAY stay unset in both cases,
        // so a test that needs them sets them on the returned copy or passes -platform.
        if (withDisplay)
            env.insert(QStringLiteral("DISPLAY"), m_xServer.display());
        const QString home = m_home.path();
        // HOME alone is not enough: an XDG variable takes precedence over the default below HOME,
        // so one inherited from the session would lead files past m_home and past leftInHome.
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        // Wayland's default socket is looked for in this folder, so pointing it into the home also
        // hides a compositor of the session running the tests.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        return env;
    }

    // Runs the program once to its end and collects what it wrote. The wait blocks, so the result
    // is complete on return. A program that cannot be started takes the same way out as one that
    // hangs: exitCode -1 and "did not finish" in err.
    Finished run(const QStringList &arguments, bool withDisplay = false) const
    {
        QProcess process;
        process.setProcessEnvironment(environment(withDisplay));
        process.start(QStringLiteral(KOLVEX_PROGRAM), arguments);
        Finished result;
        // An answer takes a moment; a window would stay open.
        if (!process.waitForFinished(30000)) {
            // The second wait collects the killed child before process goes out of scope; a
            // QProcess destroyed with its child still running prints a warning and blocks there
            // instead.
            process.kill();
            process.waitForFinished();
            result.err = QStringLiteral("did not finish");
            return result;
        }
        // exitCode() means something only after a normal exit, so a crash is turned into -1 here
        // instead of showing some number a test might accept.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // What the run left in the home: nothing but the runtime folder it was given.
    QStringList leftInHome() const
    {
        // Walks the whole tree below the home and returns paths relative to it. Hidden entries
        // have to be asked for, because .config, .cache and .local start with a dot and would
        // otherwise be passed over.
        QStringList found;
        QDirIterator it(m_home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(m_home.path()).relativeFilePath(it.next());
            // Only the folder itself is excused. A file "x" made inside it comes out as
            // "runtime/x", differs from "runtime" and is reported.
            if (path != QLatin1String("runtime"))
                found.append(path);
        }
        return found;
    }

private slots:
    // Qt Test calls this before the other tests, and a failure here keeps them from running. The
    // home, the display and the runtime folder must all exist by then, since environment() hands
    // out their names without checking them.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY2(m_xServer.start(), qPrintable(m_xServer.error()));
        QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("runtime")));
        // Access for the owner alone, as a runtime folder is expected to have. Qt prints a warning
        // about one with other permissions, and answersWithoutWindow demands an empty error
        // output.
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // What the words ask for, read without starting anything.
    void readsTheWords_data()
    {
        using Request = CommandLine::Request;
        // The request travels as an int, because an enum would have to be registered with Qt's
        // type system to be a column of its own; readsTheWords casts the answer the same way
        // before comparing.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("request");
        QTest::addColumn<QString>("refusal");
        // Splits at blanks and drops empty pieces, so a row written with it cannot hold an empty
        // argument or one with a blank inside. The program's own name is not part of the list.
        const auto words = [](const char *text) {
            return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        };
        // Rows that are accepted leave the refusal out and get an empty one, which readsTheWords
        // compares too: an accepted command line must not carry a complaint.
        const auto row = [](const char *name, const QStringList &arguments, Request request,
                            const QString &refusal = {}) {
            QTest::newRow(name) << arguments << int(request) << refusal;
        };
        // No words at all is the plain start, so an empty list must give Window and not an error.
        row("nothing", {}, Request::Window);
        // Qt's own options, with one dash or two, their values whatever they are.
        row("Qt's options", words("-platform xcb --display :3 -style=Basic -reverse -name k"),
            Request::Window);
        // "-t" follows an option that takes a value and so belongs to it, in spite of its dash.
        // Were it read as an option, the row would end in a refusal.
        row("Qt's value options", words("-qwindowgeometry 800x600 -qwindowtitle -t -session s1"),
            Request::Window);
        row("Qt's X11 options", words("-geometry 10x10 -title t -icon i -visual 33 -nograb"),
            Request::Window);
        // A value may also be joined with "=", and then the next word is not used up:
        // "-stylesheet=a.qss" is read as an option again.
        row("the QML debugger", words("-qmljsdebugger=port:1234 -stylesheet=a.qss"), Request::Window);
        // "--" is no stray word in itself. With nothing behind it, the command line asks for the
        // window as if it were empty.
        row("an empty end of options", words("--"), Request::Window);
        row("--help", words("--help"), Request::Help);
        // The order of the words does not matter here: --version comes first and --check-import
        // has its value, yet Help is the answer.
        row("help wins", words("--version --help --check-import m.obj"), Request::Help);
        row("-v", words("-v"), Request::Version);
        // The joined form must hand over the mesh as well as the request; readsTheWords compares
        // it with "m.obj", so another CheckImport row would need that name too.
        row("--check-import=", words("--check-import=m.obj"), Request::CheckImport);
        row("a Qt option beside --version", words("-platform offscreen -v"), Request::Version);

        // For an unknown option the sentence names it without its dashes, however many were typed:
        // "--bogus" gives 'bogus' and "-x" gives 'x'.
        row("--bogus", words("--bogus"), Request::Refused, QStringLiteral("Unknown option 'bogus'."));
        row("-x", words("-x"), Request::Refused, QStringLiteral("Unknown option 'x'."));
        row("--helpp", words("--helpp"), Request::Refused, QStringLiteral("Unknown option 'helpp'."));
        // A single dash does not reach the program's long options, and the letters are not taken
        // apart either: this is neither --help nor -h followed by more, but one unknown name,
        // 'help'.
        row("-help", words("-help"), Request::Refused, QStringLiteral("Unknown option 'help'."));
        row("a Qt name run on", words("-platformx xcb"), Request::Refused,
            QStringLiteral("Unknown option 'platformx'."));
        // -reverse takes no value, so the word as a whole matches nothing and is named with its
        // "=1". A value joined to --version gets a different sentence, see the row "--version=".
        row("a Qt flag with a value", words("-reverse=1"), Request::Refused,
            QStringLiteral("Unknown option 'reverse=1'."));
        // A mistake outranks --help, and the words are judged from left to right: 'y' is reported,
        // and 'zz' is not mentioned.
        row("the first mistake is named", words("--help -y --zz"), Request::Refused,
            QStringLiteral("Unknown option 'y'."));
        row("--version extra", words("--version extra"), Request::Refused,
            QStringLiteral("Unexpected argument 'extra'."));
        row("--help extra", words("extra --help"), Request::Refused,
            QStringLiteral("Unexpected argument 'extra'."));
        // One dash with no name behind it counts as a word, not as an option, so it is refused as
        // an unexpected argument and quoted as typed.
        row("a lone dash", words("-"), Request::Refused, QStringLiteral("Unexpected argument '-'."));
        // Behind "--" nothing is an option any more. "--help" is then a stray word and keeps its
        // dashes in the sentence, unlike the name of an unknown option.
        row("words after the end of options", words("-- --help"), Request::Refused,
            QStringLiteral("Unexpected argument '--help'."));
        row("--version=", words("--version=2"), Request::Refused,
            QStringLiteral("Unexpected value after '--version'."));
        // The missing value is a mistake even though --version alone could be answered. The option
        // is quoted with its dash here, as it is for --check-import.
        row("a Qt option without its value", words("--version -platform"), Request::Refused,
            QStringLiteral("Missing value after '-platform'."));
        // "=" with nothing after it is treated like no value at all, so an empty mesh name is not
        // passed on to an import.
        row("--check-import with an empty value", words("--check-import="), Request::Refused,
            QStringLiteral("Missing value after '--check-import'."));
    }

    void readsTheWords()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, request);
        QFETCH(QString, refusal);
        // Reads the list and starts nothing, which is why these rows need neither a child process
        // nor a display.
        const CommandLine::Reading reading = CommandLine::read(arguments);
        QCOMPARE(int(reading.request), request);
        QCOMPARE(reading.refusal, refusal);
        // Only this request carries a mesh the test knows the name of; for the other rows the
        // field is not looked at.
        if (reading.request == CommandLine::Request::CheckImport)
            QCOMPARE(reading.mesh, QStringLiteral("m.obj"));
    }

    void answersWithoutWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("output");
        QTest::addColumn<bool>("withDisplay");
        // Pieces the help text must contain, not the text itself, so its wording and layout can
        // change without touching the test as long as these stay.
        const QStringList usage{QStringLiteral("Usage: "), QStringLiteral("--check-import <mesh>"),
                                QStringLiteral("--version"), QStringLiteral("--help")};
        // The line break is part of the expected text, so nothing may follow the number on its
        // line. This literal has to move along with the program's version.
        const QStringList version{QStringLiteral("Zarnith 0.1.0.2\n")};
        // Both cases are needed. Without a display, an answer that came only after the GUI
        // application object was made would abort; with one, a window opened by mistake would have
        // somewhere to appear and keep the run from ending.
        for (const bool display : {false, true}) {
            const char *where = display ? "with a display" : "without a display";
            QTest::addRow("--help, %s", where) << QStringList{QStringLiteral("--help")} << usage
                                               << display;
            QTest::addRow("-h, %s", where) << QStringList{QStringLiteral("-h")} << usage << display;
            QTest::addRow("--version, %s", where)
                << QStringList{QStringLiteral("--version")} << version << display;
            QTest::addRow("-v, %s", where) << QStringList{QStringLiteral("-v")} << version << display;
        }
        // Help wins over the other options, as it does for most commands.
        QTest::newRow("--help with --check-import")
            << QStringList{QStringLiteral("--check-import"), QStringLiteral("x.obj"),
                           QStringLiteral("--help")}
            << usage << false;
        // Qt's own options beside them are Qt's, not mistakes.
        QTest::newRow("--version among Qt's options")
            << QStringList{QStringLiteral("-style"), QStringLiteral("Basic"),
                           QStringLiteral("--reverse"), QStringLiteral("--version"),
                           QStringLiteral("-platform"), QStringLiteral("offscreen")}
            << version << true;
    }

    void answersWithoutWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, output);
        QFETCH(bool, withDisplay);
        const Finished finished = run(arguments, withDisplay);
        // The output of both streams is put into the failure message, since a run that did not
        // finish explains itself in err.
        QVERIFY2(finished.exitCode == 0, qPrintable(finished.out + finished.err));
        for (const QString &expected : output)
            QVERIFY2(finished.out.contains(expected), qPrintable(finished.out));
        // Help and version are asked for, so they belong on the standard output. A mere warning
        // from Qt on the error output fails the row as well.
        QVERIFY2(finished.err.isEmpty(), qPrintable(finished.err));
        QCOMPARE(leftInHome(), QStringList());
    }

    void refusesWrongCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("why");
        QTest::addColumn<bool>("withDisplay");
        // A mistyped option alone would otherwise start the whole window.
        for (const bool display : {false, true}) {
            const char *where = display ? "with a display" : "without a display";
            QTest::addRow("--bogus, %s", where) << QStringList{QStringLiteral("--bogus")}
                                                << QStringLiteral("Unknown option 'bogus'.")
                                                << display;
            QTest::addRow("--helpp, %s", where) << QStringList{QStringLiteral("--helpp")}
                                                << QStringLiteral("Unknown option 'helpp'.")
                                                << display;
            QTest::addRow("-x, %s", where) << QStringList{QStringLiteral("-x")}
                                           << QStringLiteral("Unknown option 'x'.") << display;
            QTest::addRow("--version extra, %s", where)
                << QStringList{QStringLiteral("--version"), QStringLiteral("extra")}
                << QStringLiteral("Unexpected argument 'extra'.") << display;
            QTest::addRow("a word alone, %s", where)
                << QStringList{QStringLiteral("library")}
                << QStringLiteral("Unexpected argument 'library'.") << display;
        }
        // Through the real program as well, a mistake beats --help: exit code 2 and a reason on
        // the error output, with no help text on the standard output.
        QTest::newRow("unknown option beside --help")
            << QStringList{QStringLiteral("--help"), QStringLiteral("--frobnicate")}
            << QStringLiteral("Unknown option 'frobnicate'.") << false;
        QTest::newRow("--help extra")
            << QStringList{QStringLiteral("--help"), QStringLiteral("extra")}
            << QStringLiteral("Unexpected argument 'extra'.") << true;
        QTest::newRow("an unknown option among Qt's")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb"),
                           QStringLiteral("--bogus")}
            << QStringLiteral("Unknown option 'bogus'.") << true;
        // The option is the last word, so there is nothing to take as its value. This is a wrong
        // command line with exit code 2, unlike a mesh that is named but cannot be read, which
        // gives 1.
        QTest::newRow("--check-import without a mesh")
            << QStringList{QStringLiteral("--check-import")}
            << QStringLiteral("Missing value after '--check-import'.") << false;
        // --check-import takes exactly one word. "a.obj" is its value, which leaves "b.obj" as the
        // stray one; neither file has to exist, because the refusal comes before any import.
        QTest::newRow("a stray word")
            << QStringList{QStringLiteral("--check-import"), QStringLiteral("a.obj"),
                           QStringLiteral("b.obj")}
            << QStringLiteral("Unexpected argument 'b.obj'.") << false;
    }

    void refusesWrongCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, why);
        QFETCH(bool, withDisplay);
        const Finished finished = run(arguments, withDisplay);
        // 2 is kept for a wrong command line. A failed import and a missing desktop end with 1, so
        // a script can tell the cases apart.
        QCOMPARE(finished.exitCode, 2);
        // The line break directly after the reason makes it the whole first line. The hint to
        // --help may stand anywhere in the error output, so it is looked for separately.
        QVERIFY2(finished.err.startsWith(QStringLiteral("kolvex: ") + why + QLatin1Char('\n')),
                 qPrintable(finished.err));
        QVERIFY2(finished.err.contains(QStringLiteral("Try 'kolvex --help'")), qPrintable(finished.err));
        QVERIFY(finished.out.isEmpty());
        QCOMPARE(leftInHome(), QStringList());
    }

    // --check-import with something that is no mesh file: the report names
    // the file and says what is wrong with it, and nothing waits on a FIFO.
    void checkImportNamesTheFile_data()
    {
        // The kind is both the name of the entry and the recipe for it: checkImportNamesTheFile
        // makes a folder, a FIFO or a file depending on how the name begins, and nothing for
        // "missing".
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("missing file") << "missing" << "no such file.";
        QTest::newRow("folder") << "folder" << "a folder, not a mesh file.";
        QTest::newRow("folder named like a mesh") << "folder.obj" << "a folder, not a mesh file.";
        QTest::newRow("FIFO named like a mesh") << "fifo.obj" << "not a regular file.";
        QTest::newRow("no extension")
            << "bare" << "No native preview importer is available for files without an extension.";
    }

    void checkImportNamesTheFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        // A folder apart from m_home, so that the entries made here are not counted by leftInHome.
        // It is removed with its contents at the end of the row.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(kind);
        if (kind.startsWith(QLatin1String("folder"))) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind.startsWith(QLatin1String("fifo"))) {
            // Opening a FIFO for reading blocks until somebody writes to it, and nobody does here.
            // A program that opened it without looking at its type first would hang until run()
            // gives up.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("bare")) {
            // The text is a complete OBJ triangle, so the missing extension is all there is to
            // complain about. The file object ends with this block, which writes the contents out
            // before the program is started.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n") > 0);
        }
        // Run without a display, since checking an import must not depend on one.
        const Finished finished = run({QStringLiteral("--check-import"), path});
        QCOMPARE(finished.exitCode, 1);
        QVERIFY2(finished.out.startsWith(QStringLiteral("Import worker: ")), qPrintable(finished.out));
        // Compared whole, so the report has to be this one line with the path exactly as given and
        // no further output beside it.
        QCOMPARE(finished.err, QStringLiteral("Import failed: ") + path + QStringLiteral(": ") + why
                                   + QLatin1Char('\n'));
    }

    // Which platform and display a start would meet, judged without Qt: the
    // X probe answers for ":0" only (":1" refuses, ":2" greets and stalls,
    // ":3" greets and hangs up, ":4" takes the connection and says nothing),
    // the Wayland probe for a socket named "live" only.
    void judgesTheDesktop_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<bool>("waylandSocket");
        QTest::addColumn<bool>("waylandPlugin");
        QTest::addColumn<QString>("missing");
        // The opening shared by the sentences below. A single reason about an X display follows
        // after a colon; a variable that is not set, or reasons covering both X and Wayland, stand
        // in brackets.
        const QString none = QStringLiteral(
            "Zarnith needs a graphical desktop (X11 or Wayland) and found none");
        const QStringList noArgs;
        const QStringList xcbArg{QStringLiteral("-platform"), QStringLiteral("xcb")};
        QTest::newRow("nothing at all") << noArgs << QString() << QString() << QString() << false
                                        << true << none + " (DISPLAY and WAYLAND_DISPLAY are not set).";
        // One display that answers is enough: the missing Wayland plugin is not held against the
        // start, and the expected sentence is empty.
        QTest::newRow("X display") << noArgs << QString() << ":0" << QString() << false << false
                                   << QString();
        // ":7" is not in the table of the X probe and so counts as unreachable. The sentence is
        // the same as for the silent ":4": to the user, both did not answer.
        QTest::newRow("X display that does not answer")
            << noArgs << QString() << ":7" << QString() << false << true
            << none + ": the X display \":7\" does not answer.";
        QTest::newRow("X display that is silent")
            << noArgs << QString() << ":4" << QString() << false << true
            << none + ": the X display \":4\" does not answer.";
        // It answered: the sentence says what it did instead.
        QTest::newRow("X display that refuses")
            << noArgs << QString() << ":1" << QString() << false << true
            << none + ": the X display \":1\" refused the connection.";
        QTest::newRow("X display that greets and stalls")
            << noArgs << QString() << ":2" << QString() << false << true
            << none + ": the X display \":2\" greeted but then stopped answering.";
        QTest::newRow("X display that greets and hangs up")
            << noArgs << QString() << ":3" << QString() << false << true
            << none + ": the X display \":3\" closed the connection after its greeting.";
        QTest::newRow("X display that stalls, no compositor")
            << noArgs << QString() << ":2" << "wayland-1" << false << true
            << none + " (the X display \":2\" greeted but then stopped answering, and no Wayland "
                      "compositor answers at \"wayland-1\").";
        QTest::newRow("Wayland display") << noArgs << QString() << QString() << "live" << false
                                         << true << QString();
        // A value that is a path already is used as it stands and not joined to the runtime
        // folder. "@runtime" is a placeholder, because the folder has no name yet when the rows
        // are made.
        QTest::newRow("Wayland display by its path")
            << noArgs << QString() << QString() << "@runtime/live" << false << true << QString();
        QTest::newRow("Wayland display without a compositor")
            << noArgs << QString() << QString() << "wayland-1" << false << true
            << none + " (DISPLAY is not set, and no Wayland compositor answers at \"wayland-1\").";
        // The compositor would answer, but Qt could not talk to it. The sentence must say so, or
        // the user would go looking for a fault in the compositor.
        QTest::newRow("Wayland display, Qt without the Wayland plugin")
            << noArgs << QString() << QString() << "live" << false << false
            << none + " (DISPLAY is not set, and WAYLAND_DISPLAY is \"live\", but this Qt has "
                      "no Wayland platform plugin).";
        QTest::newRow("neither answers")
            << noArgs << QString() << ":7" << "wayland-1" << false << true
            << none + " (the X display \":7\" does not answer, and no Wayland compositor answers "
                      "at \"wayland-1\").";
        // With WAYLAND_DISPLAY unset, "wayland-0" in the runtime folder is tried, as Wayland
        // clients do by default. The true here makes judgesTheDesktop create that file.
        QTest::newRow("Wayland's default socket")
            << noArgs << QString() << QString() << QString() << true << true << QString();
        QTest::newRow("Wayland's default socket, Qt without the plugin")
            << noArgs << QString() << QString() << QString() << true << false
            << none + " (DISPLAY is not set, and a Wayland socket is at \"@runtime/wayland-0\", "
                      "but this Qt has no Wayland platform plugin).";
        // The platform is fixed to xcb, so the Wayland display that would answer does not count,
        // nor does the sentence mention Wayland variables.
        QTest::newRow("-platform xcb without DISPLAY")
            << xcbArg << QString() << QString() << "live" << false << true
            << none + " (DISPLAY is not set).";
        // The display named on the command line takes the place of the unset DISPLAY, and
        // --platform is understood with two dashes as well.
        QTest::newRow("--platform xcb with -display :0")
            << QStringList{QStringLiteral("--platform"), QStringLiteral("xcb"),
                           QStringLiteral("-display"), QStringLiteral(":0")}
            << QString() << QString() << QString() << false << false << QString();
        // The reverse of the xcb row: ":0" would answer, but the platform asked for is Wayland.
        QTest::newRow("QT_QPA_PLATFORM=wayland without one")
            << noArgs << "wayland" << ":0" << QString() << false << true
            << none + " (WAYLAND_DISPLAY is not set).";
        QTest::newRow("QT_QPA_PLATFORM=wayland, no compositor")
            << noArgs << "wayland" << ":0" << "wayland-1" << false << true
            << none + " (no Wayland compositor answers at \"wayland-1\").";
        // In a list one usable entry is enough. Here wayland fails for lack of a display and xcb
        // succeeds on ":0"; the next row has it the other way round.
        QTest::newRow("QT_QPA_PLATFORM list, second one there")
            << noArgs << "wayland;xcb" << ":0" << QString() << false << true << QString();
        QTest::newRow("QT_QPA_PLATFORM list, first one there")
            << noArgs << "wayland;xcb" << QString() << "live" << false << true << QString();
        QTest::newRow("-platform wins over QT_QPA_PLATFORM")
            << xcbArg << "offscreen" << QString() << QString() << false << true
            << none + " (DISPLAY is not set).";
        // The platforms that need no desktop are Qt's to try.
        QTest::newRow("-platform offscreen")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")} << QString()
            << QString() << QString() << false << false << QString();
        QTest::newRow("QT_QPA_PLATFORM=offscreen") << noArgs << "offscreen" << QString()
                                                   << QString() << false << false << QString();
        // What follows the colon is a parameter for the platform, so only "minimal" may be
        // compared with the names that need a desktop.
        QTest::newRow("QT_QPA_PLATFORM=minimal:enable_fonts")
            << noArgs << "minimal:enable_fonts" << QString() << QString() << false << false
            << QString();
    }

    void judgesTheDesktop()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(bool, waylandSocket);
        QFETCH(bool, waylandPlugin);
        QFETCH(QString, missing);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        // An ordinary file will do as the socket, because the Wayland probe below decides by the
        // path alone. It stays in the folder after the file object is gone.
        if (waylandSocket) {
            QFile socket(runtime.filePath(QStringLiteral("wayland-0")));
            QVERIFY(socket.open(QIODevice::WriteOnly));
        }
        const QString runtimePath = runtime.path();
        // The same folder goes into the input and the expected sentence, so a path quoted in the
        // message is compared in full.
        wayland.replace(QStringLiteral("@runtime"), runtimePath);
        missing.replace(QStringLiteral("@runtime"), runtimePath);
        // Filled by hand from the row instead of being read from the process, so the session
        // running the tests has no influence on the verdict.
        DesktopCheck::Environment environment;
        environment.qpaPlatform = platform;
        environment.display = display;
        environment.waylandDisplay = wayland;
        environment.runtimeDir = runtimePath;
        environment.waylandPlugin = waylandPlugin;
        const auto xProbe = [](const QString &name) {
            using XAnswer = DesktopCheck::XAnswer;
            const QHash<QString, XAnswer> answers{{QStringLiteral(":0"), XAnswer::Answers},
                                                  {QStringLiteral(":1"), XAnswer::Refused},
                                                  {QStringLiteral(":2"), XAnswer::Stalled},
                                                  {QStringLiteral(":3"), XAnswer::Dropped},
                                                  {QStringLiteral(":4"), XAnswer::Silent}};
            return answers.value(name, XAnswer::Unreachable);
        };
        // Compares whole paths, so a bare name such as "live" is accepted only if missingDesktop
        // has joined it to the runtime folder before asking.
        const auto waylandProbe = [&](const QString &path) {
            return path == runtime.filePath(QStringLiteral("live"))
                   || path == runtime.filePath(QStringLiteral("wayland-0"));
        };
        QCOMPARE(DesktopCheck::missingDesktop(arguments, environment, xProbe, waylandProbe),
                 missing);
    }

    // The Wayland probe: a socket nobody listens on, or a file, is no
    // compositor.
    void waylandProbeConnects()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        // A full path makes QLocalServer listen exactly there; a bare name would be put into the
        // folder for temporary files.
        const QString live = runtime.filePath(QStringLiteral("live"));
        QLocalServer listener;
        QVERIFY2(listener.listen(live), qPrintable(listener.errorString()));
        // No event loop has to run for this: the system completes a connection to a listening
        // socket by itself, before the server accepts it.
        QVERIFY(DesktopCheck::waylandSocketAnswers(live));
        listener.close();
        QVERIFY(!DesktopCheck::waylandSocketAnswers(live));
        // The path exists but is no socket, so connecting to it fails. A probe that only asked
        // whether something is there would be wrong here.
        QFile plain(runtime.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        QVERIFY(!DesktopCheck::waylandSocketAnswers(plain.fileName()));
        QVERIFY(!DesktopCheck::waylandSocketAnswers(runtime.filePath(QStringLiteral("none"))));
    }

    // The X probe makes a whole round trip and names what the server did:
    // a server that answers only the greeting is no display. One that has
    // not answered is waited for (told once), then given up on.
    void xProbeNamesWhatTheServerDid_data()
    {
        using XAnswer = DesktopCheck::XAnswer;
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("answer");
        // Whether the notice about a slow display is due. It goes with the two servers that keep
        // the connection open and say nothing further; an answer, a refusal or a hang-up ends the
        // wait early.
        QTest::addColumn<bool>("waited");
        QTest::newRow("Xvfb") << "xvfb" << int(XAnswer::Answers) << false;
        // A display number far above any Xvfb of the suite.
        QTest::newRow("nobody") << ":4093" << int(XAnswer::Unreachable) << false;
        QTest::newRow("silent") << "silent" << int(XAnswer::Silent) << true;
        QTest::newRow("refuses") << "refuses" << int(XAnswer::Refused) << false;
        // Turns the first client away, then lets the display answer.
        QTest::newRow("refuses once") << "refuses once" << int(XAnswer::Answers) << false;
        QTest::newRow("greets, then stalls") << "stalls" << int(XAnswer::Stalled) << true;
        QTest::newRow("greets, then hangs up") << "hangs up" << int(XAnswer::Dropped) << false;
    }

    void xProbeNamesWhatTheServerDid()
    {
        QFETCH(QString, server);
        QFETCH(int, answer);
        QFETCH(bool, waited);
        using Manner = FakeXServer::Manner;
        // The words of the data rows that call for a fake server. A word not listed is taken as a
        // display name, except "xvfb", which stands for the test's own display.
        const QHash<QString, Manner> manners{{QStringLiteral("silent"), Manner::Silent},
                                             {QStringLiteral("refuses"), Manner::Refuses},
                                             {QStringLiteral("refuses once"), Manner::RefusesOnce},
                                             {QStringLiteral("stalls"), Manner::GreetsThenStalls},
                                             {QStringLiteral("hangs up"), Manner::GreetsThenHangsUp}};
        std::unique_ptr<FakeXServer> fake;
        QString display = server == QLatin1String("xvfb") ? m_xServer.display() : server;
        if (manners.contains(server)) {
            // The fake gets the real display as well, because "refuses once" has to pass its
            // second client on to a server that answers.
            fake = std::make_unique<FakeXServer>(manners.value(server), m_xServer.display());
            QVERIFY2(fake->isListening(), qPrintable(fake->error()));
            display = fake->display();
        }
        // Waits cut short for the test: a silent server is reported after 300 ms and given up on
        // after 1500 ms.
        DesktopCheck::XWait wait;
        wait.notice = std::chrono::milliseconds(300);
        wait.giveUp = std::chrono::milliseconds(1500);
        int told = 0;
        QElapsedTimer timer;
        timer.start();
        // The notice is given during the call, so the counter can be compared right afterwards. It
        // counts calls instead of noting a yes, because a second notice would be a mistake too.
        QCOMPARE(int(DesktopCheck::probeXDisplay(display, wait, [&told] { ++told; })), answer);
        // Far above the 1.5 s of the giving up, to leave room for a busy machine, but low enough
        // to catch a probe that ignores its limits.
        QVERIFY(timer.elapsed() < 20000);
        QCOMPARE(told, waited ? 1 : 0);
        if (fake)
            QTRY_VERIFY(fake->clientsTaken() >= 1);
        // A connection that failed is asked once more, and only then.
        if (server == QLatin1String("refuses"))
            QCOMPARE(fake->clientsRefused(), 2);
        // The first try is turned away and the second reaches the display: one refused, one
        // relayed. More of either would mean that the probe asked again without need.
        if (server == QLatin1String("refuses once")) {
            QCOMPARE(fake->clientsRefused(), 1);
            QCOMPARE(fake->clientsRelayed(), 1);
        }
    }

    // The real program: no abort and no reinstalling advice, one sentence
    // and a failing exit code, with nothing made in the home.
    void refusesToStartWithoutDesktop_data()
    {
        // The display column holds nothing, a display name, or a word for
        // refusesToStartWithoutDesktop to act on. In the expected ending, "@wait" in front means
        // that the notice of waiting comes first, and "@fake" stands for the fake server's name,
        // known only once it is listening.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("why");
        QTest::newRow("no display") << QStringList() << QString()
                                    << QStringLiteral(" (DISPLAY and WAYLAND_DISPLAY are not set).");
        QTest::newRow("-platform xcb, no display")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb")} << QString()
            << QStringLiteral(" (DISPLAY is not set).");
        // A display number far above any Xvfb of the suite.
        QTest::newRow("a display nobody serves")
            << QStringList() << QStringLiteral(":4093")
            << QStringLiteral(": the X display \":4093\" does not answer.");
        // Takes the connection and never answers: waited for, saying so,
        // then given up on in seconds.
        QTest::newRow("a display that never answers")
            << QStringList() << QStringLiteral("silent")
            << QStringLiteral("@wait: the X display \"@fake\" does not answer.");
        // Greets, and then never answers a request (a stalled ssh -X or VNC
        // proxy): Qt would wait for ever.
        QTest::newRow("a display that greets and then stalls")
            << QStringList() << QStringLiteral("stalls")
            << QStringLiteral("@wait: the X display \"@fake\" greeted but then stopped answering.");
        QTest::newRow("a display that refuses the client")
            << QStringList() << QStringLiteral("refuses")
            << QStringLiteral(": the X display \"@fake\" refused the connection.");
        // No compositor behind the name (this Qt may not even have the
        // Wayland plugin); without DISPLAY, Qt would abort.
        QTest::newRow("a Wayland name without a compositor")
            << QStringList() << QStringLiteral("wayland")
            << (DesktopCheck::currentEnvironment().waylandPlugin
                    ? QStringLiteral(" (DISPLAY is not set, and no Wayland compositor answers at "
                                     "\"wayland-9\").")
                    : QStringLiteral(" (DISPLAY is not set, and WAYLAND_DISPLAY is \"wayland-9\", "
                                     "but this Qt has no Wayland platform plugin)."));
    }

    void refusesToStartWithoutDesktop()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QFETCH(QString, why);
        // Starts with no display at all, so each row adds just the one variable it is about.
        QProcessEnvironment env = environment(false);
        using Manner = FakeXServer::Manner;
        const QHash<QString, Manner> manners{{QStringLiteral("silent"), Manner::Silent},
                                             {QStringLiteral("stalls"), Manner::GreetsThenStalls},
                                             {QStringLiteral("refuses"), Manner::Refuses}};
        std::unique_ptr<FakeXServer> fake;
        if (manners.contains(display)) {
            // No display to relay to is given, since none of these rows expects its client to be
            // passed on.
            fake = std::make_unique<FakeXServer>(manners.value(display));
            QVERIFY2(fake->isListening(), qPrintable(fake->error()));
            // From here on display holds a real name instead of the row's word, so the lookup of
            // the manner has to come before this.
            display = fake->display();
            why.replace(QStringLiteral("@fake"), display);
        }
        // The line that says a display is waited for comes first.
        QString waitLine;
        if (why.startsWith(QLatin1String("@wait"))) {
            // Takes off the five characters of "@wait", which leaves the ending beginning with ":
            // the X display". It has to go, because why is compared as part of the program's
            // output.
            why.remove(0, 5);
            waitLine = QStringLiteral("kolvex: the X display \"%1\" is slow to answer; waiting "
                                      "for it.\n")
                           .arg(display);
        }
        if (display == QLatin1String("wayland")) {
            // The runtime folder holds nothing of that name.
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-9"));
        } else if (!display.isEmpty()) {
            // An empty display sets neither variable, which is the case where the program finds
            // both missing.
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        // Not started through run(), which would neither take this environment nor wait long
        // enough.
        QProcess process;
        process.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral(KOLVEX_PROGRAM), arguments);
        // Longer than the 60 s allowed below, so a start that is merely too slow fails with its
        // measured time instead of an unexplained timeout.
        QVERIFY(process.waitForFinished(90000));
        // Seconds, not the minutes a silent server held it.
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
        // Qt aborts when it finds no platform, and that would show as a crash. The program must
        // have noticed before and left by itself.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // The whole error output is compared, so a line added by Qt, or a notice of waiting in a
        // row that expects none, fails the test.
        QCOMPARE(err, waitLine
                          + QStringLiteral("kolvex: Zarnith needs a graphical desktop (X11 or "
                                           "Wayland) and found none")
                          + why + QLatin1Char('\n'));
        QVERIFY(process.readAllStandardOutput().isEmpty());
        QCOMPARE(leftInHome(), QStringList());
    }

    // A platform that needs no desktop, named on the command line, still
    // opens the window: the program keeps running until it is stopped.
    void startsOnPlatformWithoutDesktop()
    {
        // This start is meant to succeed and may write settings or a library. In m_home those
        // files would fail every later look at leftInHome.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = environment(false);
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME"})
            env.insert(QLatin1String(name), home.path() + QLatin1Char('/') + QLatin1String(name));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KOLVEX_PROGRAM),
                      {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY(process.waitForStarted(30000));
        // Here running into the limit is the good case: false means that the program was still
        // alive after 4 s. One that refused to start would have ended by then.
        const bool ended = process.waitForFinished(4000);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // Stopped before anything is judged, because a failing QVERIFY2 returns at once and would
        // leave the program running.
        if (!ended) {
            process.kill();
            process.waitForFinished(30000);
        }
        QVERIFY2(!ended, qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("graphical desktop")), qPrintable(err));
    }

    // A display that turns one client away and then answers (a working
    // server met in a passing state) is no missing desktop: the start asks
    // it again and the window opens there.
    void startsWhenTheDisplayRefusesOnce()
    {
        // Placed in front of the test's own display: the first client is refused and later ones
        // are passed on to it, so the window opens on a real server.
        FakeXServer fake(FakeXServer::Manner::RefusesOnce, m_xServer.display());
        QVERIFY2(fake.isListening(), qPrintable(fake.error()));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = environment(false);
        env.insert(QStringLiteral("DISPLAY"), fake.display());
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME"})
            env.insert(QLatin1String(name), home.path() + QLatin1Char('/') + QLatin1String(name));
        // The program is killed at the end and cannot tidy up, so it gets a runtime folder of its
        // own that goes away with this home.
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KOLVEX_PROGRAM), QStringList());
        QVERIFY(process.waitForStarted(30000));
        QString err;
        QElapsedTimer timer;
        timer.start();
        // Qt's start on the display is past the check.
        const QString started = QStringLiteral("QApplication ready");
        // Three ways out: the line was printed, the program ended, or 90 s went by. The checks
        // after the loop tell them apart.
        while (!err.contains(started) && process.state() == QProcess::Running
               && timer.elapsed() < 90000) {
            // Used as a pause of at most 100 ms that also takes in output. It watches the standard
            // output, so the error output is read in each round whatever it returns.
            process.waitForReadyRead(100);
            err += QString::fromUtf8(process.readAllStandardError());
        }
        // Noted before the kill, since afterwards the state would be "not running" in every case.
        const bool running = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished(30000);
        err += QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(running && err.contains(started), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("graphical desktop")), qPrintable(err));
        // Exactly one: the fake refuses a single client, and none at all would mean that the
        // program never went through the retry.
        QCOMPARE(fake.clientsRefused(), 1);
        // The check's second try, then Qt's own connection.
        QVERIFY2(fake.clientsRelayed() >= 2, qPrintable(QString::number(fake.clientsRelayed())));
    }

    // A live display that is slow, or a program starved of its core, is no
    // missing desktop: the program waits (saying so once the server is
    // late) and starts. Its X server paused for 6 s; busy loops sharing the
    // one core the program may run on; both.
    void startsOnASlowDisplay_data()
    {
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<int>("busyLoops");
        QTest::newRow("the X server paused") << 6000 << 0;
        QTest::newRow("busy loops on the program's core") << 0 << 3;
        QTest::newRow("both") << 6000 << 3;
    }

    void startsOnASlowDisplay()
    {
        QFETCH(int, pauseMs);
        QFETCH(int, busyLoops);
        // A server for this row alone, because it is stopped with a signal. The display shared by
        // the other tests must not be left frozen if something fails halfway.
        PrivateXServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = environment(false);
        env.insert(QStringLiteral("DISPLAY"), server.display());
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME"})
            env.insert(QLatin1String(name), home.path() + QLatin1Char('/') + QLatin1String(name));
        // A runtime folder of its own: the instance killed below leaves its
        // socket there.
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

        // The last core this test may run on, for the loops and the program.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        QCOMPARE(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
        // Goes down from the highest number to the first core in the mask. With cores 0 to 3
        // allowed it ends at 3. Picking a fixed core could hit one this process may not use.
        int core = CPU_SETSIZE - 1;
        while (core > 0 && !CPU_ISSET(core, &allowed))
            --core;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        std::atomic<bool> stop{false};
        std::vector<std::thread> loops;
        // Runs on every way out, early returns of failed checks included. Destroying a thread that
        // was not joined ends the whole process. The guard is declared after stop and loops, so it
        // runs before they are destroyed.
        const auto stopLoops = qScopeGuard([&] {
            stop = true;
            for (std::thread &loop : loops)
                loop.join();
        });
        for (int i = 0; i < busyLoops; ++i) {
            // Each thread binds itself, as 0 means the calling thread, so the test keeps its own
            // choice of cores. The mask is copied into the thread, while stop has to be shared by
            // reference.
            loops.emplace_back([&stop, one] {
                ::sched_setaffinity(0, sizeof one, &one);
                while (!stop.load(std::memory_order_relaxed)) {
                }
            });
        }

        const pid_t serverPid = pid_t(server.processId());
        // Checked before a signal is sent: kill() with 0 or a negative number addresses whole
        // groups of processes instead of one.
        QVERIFY(serverPid > 0);
        // Wakes the server even if a check fails during the pause; a stopped process would not act
        // on a polite request to end. Declared after server, it runs before the server is
        // destroyed. For a server already running the signal changes nothing.
        const auto resume = qScopeGuard([serverPid] { ::kill(serverPid, SIGCONT); });
        // Stopped before the program starts, so its very first connection meets the silence. The
        // system still takes the connection for the listening socket, but no greeting comes back.
        if (pauseMs > 0)
            QCOMPARE(::kill(serverPid, SIGSTOP), 0);
        QProcess process;
        process.setProcessEnvironment(env);
        // Runs in the child between fork and exec. The binding survives exec, so the program has
        // to share the core with the loops from its first instruction.
        if (busyLoops > 0)
            process.setChildProcessModifier([one] { ::sched_setaffinity(0, sizeof one, &one); });
        process.start(QStringLiteral(KOLVEX_PROGRAM), QStringList());
        QVERIFY(process.waitForStarted(30000));
        QString err;
        QElapsedTimer timer;
        timer.start();
        bool paused = pauseMs > 0;
        // Qt's start on the display is past the check.
        const QString started = QStringLiteral("QApplication ready");
        while (!err.contains(started) && process.state() == QProcess::Running
               && timer.elapsed() < 90000) {
            process.waitForReadyRead(100);
            err += QString::fromUtf8(process.readAllStandardError());
            // The time counts from when the program was seen running, so it meets the full pause.
            // It is checked about every 100 ms, and the flag makes sure the server is woken here
            // just once.
            if (paused && timer.elapsed() >= pauseMs) {
                QCOMPARE(::kill(serverPid, SIGCONT), 0);
                paused = false;
            }
        }
        const bool running = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished(30000);
        err += QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(running && err.contains(started), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("graphical desktop")), qPrintable(err));
        // Asked for only when the server was paused. With busy loops alone the server may answer
        // in time or late, so the notice may or may not appear.
        if (pauseMs > 0)
            QVERIFY2(err.contains(DesktopCheck::slowXNotice(server.display())), qPrintable(err));
    }
};

// Makes a main without a GUI application, so the test itself runs where there is no display. The
// moc file is included because the class with Q_OBJECT is declared in a source file, not in a
// header.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
