// An install into a temporary prefix (`cmake --install` of this build) gives a program
// that starts, finds the import worker installed with it rather than the build's, a
// desktop entry and icons that a desktop's menu accepts, and the Blender add-on with a
// command beside the program that installs it into the user's Blender.
#include "app/AppController.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What is left of a finished child process, with its two output streams kept apart because some
// checks care which one was used.
struct Finished
{
    // Stays at -1 unless the process ended on its own, so it cannot match the codes 0, 1 and 2
    // that the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end and blocks until then. Output is read only afterwards, which is fine
// for long output as QProcess keeps collecting it while waiting.
Finished runTool(const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                 int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Finished result;
    // Also false when the program could not be started; the caller then gets the default exit code
    // of -1.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed child to be gone before the QProcess object is destroyed.
        process.waitForFinished();
        result.err = QStringLiteral("timed out: ") + program;
        return result;
    }
    // An exit code means nothing after a crash, so a crash is reported as -1 too.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

// One install in initTestCase() serves every test; the others look at that tree or run programs
// from it and do not depend on each other. Both folders disappear with the object.
class TestInstall : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_prefix;
    // Shared by all runs of the installed program, so what one run stores there is still present
    // for the next.
    QTemporaryDir m_home;

    // Takes a path relative to the prefix and does not check that it exists; QTemporaryDir answers
    // an absolute path with an empty string.
    QString installed(const QString &relative) const { return m_prefix.filePath(relative); }

    // Settings, data and runtime folders of the run's own, never the real home's.
    QProcessEnvironment homeEnvironment() const
    {
        // Starts from the real environment so that PATH and library settings still reach the
        // child, then overrides only the folders and the platform.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = m_home.path();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        // The folder named here must already exist, which initTestCase() sees to.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        // Lets the program open its window on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_prefix.isValid());
        QVERIFY(m_home.isValid());
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("runtime"))));
        // A runtime folder has to be accessible to its owner alone, and Qt complains about one
        // with wider permissions.
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Every rule of the project is in the default component; naming it keeps the
        // build's own install_manifest.txt (what a real install wrote, the list to
        // uninstall by) as it is: this install's list goes to a file of its own.
        const Finished install = runTool(
            QStringLiteral(KOLVEX_CMAKE_COMMAND),
            {QStringLiteral("--install"), QStringLiteral(KOLVEX_BUILD_DIR),
             QStringLiteral("--prefix"), m_prefix.path(),
             QStringLiteral("--component"), QStringLiteral("Unspecified")});
        // A failed install ends the run here, with the tool's own output as the message, since no
        // other test could mean anything.
        QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
    }

    void installsEachFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("program") << "bin/kolvex" << true;
        QTest::newRow("import worker") << "libexec/kolvex/kolvex-meshimport" << true;
        QTest::newRow("desktop entry") << "share/applications/kolvex.desktop" << false;
        QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/kolvex.svg" << false;
        QTest::newRow("Blender add-on install command") << "bin/kolvex-install-blender-addon" << true;
        // A script in the data folder without the executable bit; the command in bin is the part
        // meant to be run.
        QTest::newRow("Blender add-on installer") << "share/kolvex/blender/install_addon.py" << false;
        for (const char *module : {"__init__", "importer", "materials", "names", "references",
                                   "registration", "server", "service"})
            QTest::newRow(module) << QStringLiteral("share/kolvex/blender/zarnith/%1.py")
                                         .arg(QLatin1String(module))
                                  << false;
        for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
            // Both places take the same number, so 16 gives 16x16 and the path
            // share/icons/hicolor/16x16/apps/kolvex.png.
            const QString name = QStringLiteral("%1x%1").arg(size);
            QTest::newRow(qPrintable(name + QStringLiteral(" icon")))
                << QStringLiteral("share/icons/hicolor/%1/apps/kolvex.png").arg(name) << false;
        }
    }

    void installsEachFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(installed(path));
        QVERIFY2(file.isFile(), qPrintable(file.filePath()));
        // Compared in both directions: a program without the executable bit fails, and so does a
        // data file that has it.
        QCOMPARE(file.isExecutable(), executable);
    }

    void workerStaysOffThePath()
    {
        // A helper program with no use on its own does not become a command.
        QVERIFY(!QFileInfo::exists(installed(QStringLiteral("bin/kolvex-meshimport"))));
    }

    void installedProgramImportsThroughItsOwnWorker_data()
    {
        QTest::addColumn<QString>("mesh");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("report");
        QTest::newRow("readable mesh") << QStringLiteral(KOLVEX_PREVIEW_DATA "/chair/chair.obj") << 0
                                       << QStringLiteral("Imported: ");
        // A failed import ends with code 1, and the worker line is expected in this case as well.
        QTest::newRow("unreadable mesh") << QStringLiteral(KOLVEX_PREVIEW_DATA "/garbage.fbx") << 1
                                         << QStringLiteral("Import failed: ");
    }

    void installedProgramImportsThroughItsOwnWorker()
    {
        QFETCH(QString, mesh);
        QFETCH(int, exitCode);
        QFETCH(QString, report);
        // The check runs in the test's own home, so no setting of the real user can steer which
        // worker is found.
        const Finished check = runTool(installed(QStringLiteral("bin/kolvex")),
                                       {QStringLiteral("--check-import"), mesh},
                                       homeEnvironment());
        QVERIFY2(check.exitCode == exitCode, qPrintable(check.out + check.err));
        // The worker installed beside it, not the one the build made.
        const QString worker =
            QFileInfo(installed(QStringLiteral("libexec/kolvex/kolvex-meshimport"))).canonicalFilePath();
        // The expected path has its symbolic links resolved, as the temporary folder may be
        // reached through one. The closing newline makes the match end with the path, so a longer
        // path that starts the same does not pass.
        QVERIFY2(check.out.contains(QStringLiteral("Import worker: ") + worker + QLatin1Char('\n')),
                 qPrintable(check.out));
        // The result line may come on either stream, unlike the worker line, which has to be on
        // standard output.
        QVERIFY2((check.out + check.err).contains(report), qPrintable(check.out + check.err));
    }

    void checkRefusesMissingArgument()
    {
        const Finished check = runTool(installed(QStringLiteral("bin/kolvex")),
                                       {QStringLiteral("--check-import")}, homeEnvironment());
        // Code 2 keeps wrong usage apart from an import that was tried and failed with 1.
        QCOMPARE(check.exitCode, 2);
        QVERIFY2(check.err.contains(QStringLiteral("Usage: ")), qPrintable(check.err));
    }

    void installedProgramStartsItsWindow()
    {
        QProcess program;
        program.setProcessEnvironment(homeEnvironment());
        // One merged stream, so the awaited line is found whichever output the program writes it
        // to.
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(installed(QStringLiteral("bin/kolvex")), {});
        QVERIFY(program.waitForStarted());
        QString output;
        QDeadlineTimer deadline(120000);
        // Ends at the awaited line, after 120 seconds, or as soon as the program exits, so an
        // early crash does not cost the full wait.
        while (!output.contains(QStringLiteral("first frame rendered")) && !deadline.hasExpired()
               && program.state() == QProcess::Running) {
            // Short waits let the loop look at its other conditions at least every half second.
            program.waitForReadyRead(500);
            output += QString::fromUtf8(program.readAll());
        }
        // Has to be taken before terminate(), after which the program would count as stopped in
        // any case.
        const bool running = program.state() == QProcess::Running;
        program.terminate();
        // Ten seconds to leave by itself, then it is killed. The checks come after this because a
        // failing one returns at once and would leave the program running.
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished();
        }
        QVERIFY2(running, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("first frame rendered")), qPrintable(output));
    }

    // The program names the command beside it in its connect hint; the command
    // installs the add-on it was installed with (not the source tree's) into a
    // user's Blender and removes it again.
    void installedCommandInstallsTheBlenderAddon()
    {
        const QString command = installed(QStringLiteral("bin/kolvex-install-blender-addon"));
        QCOMPARE(AppController::blenderAddonInstallCommand(installed(QStringLiteral("bin"))),
                 QFileInfo(command).absoluteFilePath());
        // The build folder's program has its own, which uses this source tree.
        const QString built = QStringLiteral(KOLVEX_BUILD_DIR "/app");
        // For the build folder it is enough that some command is named; its path is not compared.
        QVERIFY(!AppController::blenderAddonInstallCommand(built).isEmpty());

        // A home of its own, so that the search below meets nothing left by the other runs.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = homeEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        // Allowed 300 seconds instead of the usual 120.
        const Finished install = runTool(command, {}, env, 300000);
        QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
        QVERIFY2(install.out.contains(QStringLiteral("Installed the Zarnith add-on in ") + home.path()),
                 qPrintable(install.out));
        QStringList copied;
        // Hidden entries must be included, or the search would not go down into folders such as
        // .config.
        QDirIterator found(home.path(), {QStringLiteral("__init__.py")}, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (found.hasNext())
            copied.append(found.next());
        // Exactly one copy: none means nothing was installed, two would mean it went to more than
        // one place. It also guards the first() calls that follow.
        QCOMPARE(copied.size(), 1);
        // Only the end of the path is fixed, which leaves the folders above scripts open.
        QVERIFY2(copied.first().endsWith(QLatin1String("/scripts/addons/zarnith/__init__.py")),
                 qPrintable(copied.first()));
        QFile original(installed(QStringLiteral("share/kolvex/blender/zarnith/__init__.py")));
        QFile copy(copied.first());
        QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        // Equal bytes show that the copy matches the add-on installed under the prefix.
        QCOMPARE(copy.readAll(), original.readAll());

        // Needs the same environment as the install, so that it looks in the same home.
        const Finished remove = runTool(command, {QStringLiteral("--remove")}, env, 300000);
        QVERIFY2(remove.exitCode == 0, qPrintable(remove.out + remove.err));
        QVERIFY(!QFileInfo::exists(copied.first()));
    }

    void desktopEntryIsValid()
    {
        const QString entry = installed(QStringLiteral("share/applications/kolvex.desktop"));
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        // A missing validator fails the test instead of skipping it, so the entry cannot go
        // unchecked unnoticed.
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate (desktop-file-utils) is missing");
        const Finished validation = runTool(validator, {entry});
        // The validator can print remarks and still exit with 0, so any text on standard output
        // counts as a failure too.
        QVERIFY2(validation.exitCode == 0 && validation.out.trimmed().isEmpty(),
                 qPrintable(validation.out + validation.err));

        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        // Split into lines so that each check matches a whole line; a GenericName=Zarnith line
        // would not pass for the name.
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        QVERIFY(lines.contains(QStringLiteral("Name=Zarnith")));
        // The icon is given by name without folder or extension, which has to equal the base name
        // of the installed png and svg files.
        QVERIFY(lines.contains(QStringLiteral("Icon=kolvex")));
        QVERIFY(lines.contains(QStringLiteral("Categories=Graphics;3DGraphics;")));
        // The full path: the menu starts it even where the prefix's bin is not on PATH.
        QVERIFY2(lines.contains(QStringLiteral("Exec=") + installed(QStringLiteral("bin/kolvex"))),
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }
};

// The test shows no window of its own and needs no GUI application; the programs it starts get
// their platform from homeEnvironment().
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
