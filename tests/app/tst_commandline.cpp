// The program answers --help and --version like any Linux command: on the
// terminal, with exit code 0, without a display, without opening a window and
// without making a library, settings or cache file. A wrong command line is
// refused with exit code 2.
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    struct Finished
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    QTemporaryDir m_home;

    // No display of any kind and no platform chosen: the GUI application
    // object would abort here. Every standard location in a home of the test's.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        const QString home = m_home.path();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        return env;
    }

    Finished run(const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(KOLVEX_PROGRAM), arguments);
        Finished result;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            result.err = QStringLiteral("did not finish");
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // What the run left in the home: nothing but the runtime folder it was given.
    QStringList leftInHome() const
    {
        QStringList found;
        QDirIterator it(m_home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(m_home.path()).relativeFilePath(it.next());
            if (path != QLatin1String("runtime"))
                found.append(path);
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("runtime")));
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void answersWithoutWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("output");
        const QStringList usage{QStringLiteral("Usage: "), QStringLiteral("--check-import <mesh>"),
                                QStringLiteral("--version"), QStringLiteral("--help")};
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << usage;
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << usage;
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")}
                                   << QStringList{QStringLiteral("Zarnith 0.1.0.2\n")};
        QTest::newRow("-v") << QStringList{QStringLiteral("-v")}
                            << QStringList{QStringLiteral("Zarnith 0.1.0.2\n")};
        // Help wins over the other options, as it does for most commands.
        QTest::newRow("--help with --check-import")
            << QStringList{QStringLiteral("--check-import"), QStringLiteral("x.obj"),
                           QStringLiteral("--help")}
            << usage;
    }

    void answersWithoutWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, output);
        const Finished finished = run(arguments);
        QVERIFY2(finished.exitCode == 0, qPrintable(finished.out + finished.err));
        for (const QString &expected : output)
            QVERIFY2(finished.out.contains(expected), qPrintable(finished.out));
        QVERIFY2(finished.err.isEmpty(), qPrintable(finished.err));
        QCOMPARE(leftInHome(), QStringList());
    }

    void refusesWrongCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("why");
        QTest::newRow("unknown option beside --help")
            << QStringList{QStringLiteral("--help"), QStringLiteral("--frobnicate")}
            << QStringLiteral("Unknown option 'frobnicate'.");
        QTest::newRow("--check-import without a mesh")
            << QStringList{QStringLiteral("--check-import")}
            << QStringLiteral("Missing value after '--check-import'.");
        QTest::newRow("a stray word")
            << QStringList{QStringLiteral("--check-import"), QStringLiteral("a.obj"),
                           QStringLiteral("b.obj")}
            << QStringLiteral("Unexpected argument 'b.obj'.");
    }

    void refusesWrongCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, why);
        const Finished finished = run(arguments);
        QCOMPARE(finished.exitCode, 2);
        QVERIFY2(finished.err.startsWith(QStringLiteral("kolvex: ") + why + QLatin1Char('\n')),
                 qPrintable(finished.err));
        QVERIFY2(finished.err.contains(QStringLiteral("Try 'kolvex --help'")), qPrintable(finished.err));
        QVERIFY(finished.out.isEmpty());
        QCOMPARE(leftInHome(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
