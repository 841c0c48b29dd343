// A start of the real program whose library holds an over-long tag (stored
// before tags were bounded, or by another program): the search index keys a
// bounded prefix of each word, so the tag costs the start what its length
// does, and the grid comes as soon as it does without it.
#include "ChildProcess.h"
#include "LibraryFixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>

#include <unistd.h>

class TestLongTagStart : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

    // Starts the entry fixture on the library and gives the processor time
    // it took to show the grid (its work, not the machine's load); -1 when
    // it did not.
    static qint64 startToGrid(QByteArray *output)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                   ChildProcess::runtimeFolderIn(qEnvironmentVariable("HOME")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        ChildProcess::start(process, env, QStringLiteral(KOLVEX_ENTRY_FIXTURE),
                            {QStringLiteral("keptedits")});
        auto stop = qScopeGuard([&process] { ChildProcess::stop(process); });
        if (!process.waitForStarted(10000) || !ChildProcess::waitFor(process, *output, "grid ready"))
            return -1;
        const qint64 took = ChildProcess::processorMs(process);
        qInfo("grid after %lld ms, %lld ms of processor time", qint64(clock.elapsed()), took);
        if (::kill(pid_t(process.processId()), SIGTERM) != 0 || !process.waitForFinished(30000))
            return -1;
        *output += process.readAll();
        return took;
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    void init() { QVERIFY(m_fixture.makeHome()); }

    void megabyteTagReachesTheGrid()
    {
        const QString root = m_fixture.libraryPath();
        QSet<QString> keys;
        QVERIFY(m_fixture.writeTree(root));
        QVERIFY(LibraryFixture::scanInto(root, true, &keys));
        QVERIFY(!keys.isEmpty());
        QByteArray output;
        const qint64 plain = startToGrid(&output);
        QVERIFY2(plain >= 0, output.constData());

        // One word of 1 MB (no separator in it), written past the library's
        // bound as another program could.
        QString word(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < word.size(); ++i)
            word[i] = QChar(u'a' + char16_t(i * 7 % 26));
        QVERIFY(LibraryFixture::execOnLibrary(
            QStringLiteral("INSERT INTO tags(id,normalized_name,display_name) VALUES(900,?,?)"),
            {word, word}));
        QVERIFY(LibraryFixture::execOnLibrary(
            QStringLiteral("INSERT INTO asset_tags(asset_key,tag_id,source) VALUES(?,900,'user')"),
            {*keys.cbegin()}));

        output.clear();
        const qint64 tagged = startToGrid(&output);
        QVERIFY2(tagged >= 0, output.constData());
        // Without the bound the index alone took minutes of processor time;
        // a margin for the tag's own length, none for the square of the word.
        QVERIFY2(tagged < plain + 5000,
                 qPrintable(QStringLiteral("%1 ms of processor time with the tag, %2 ms without")
                                .arg(tagged)
                                .arg(plain)));
    }
};

QTEST_GUILESS_MAIN(TestLongTagStart)
#include "tst_longtagstart.moc"
