// The user's edits that have to wait for the library survive whatever ends
// the real program meanwhile: they are kept on the disk the moment they
// begin to wait, and written at the next start. Each case runs the process
// entry in a child process, with the library on a small tmpfs the test
// fills, another connection (this test's) holding the write lock, and real
// signals or the X server going away.
#include "ChildProcess.h"
#include "LibraryFixture.h"
#include "PrivateXServer.h"
#include "app/KeptEdits.h"
#include "app/LibraryEdits.h"
#include "library/Taxonomy.h"
#include "tests/library/support/FullDisk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

class TestKeptEditsProcess : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;
    std::unique_ptr<FullDisk> m_disk;

    static QString path() { return AppController::databasePath(); }
    static QString keptPath() { return KeptEdits::pathFor(path()); }

    // A library of a few assets whose data folder lies on a small tmpfs.
    bool libraryOnSmallDisk(QStringList *keys)
    {
        m_disk = std::make_unique<FullDisk>(8192);
        if (!m_disk->mounted())
            return false;
        const QString data = QFileInfo(path()).absolutePath();
        if (QFileInfo::exists(data) && !QDir(data).removeRecursively())
            return false;
        if (!QDir().mkpath(QFileInfo(data).absolutePath()) || !QFile::link(m_disk->path(), data))
            return false;
        const QString root = m_fixture.libraryPath();
        if (!m_fixture.writeTree(root) || !LibraryFixture::scanInto(root))
            return false;
        Database database(path());
        if (!database.open())
            return false;
        for (const AssetSummary &asset : database.assets())
            keys->append(asset.key);
        // An empty log: any edit must grow it.
        return keys->size() >= 2 && database.checkpoint();
    }

    // Leaves `kb` KB free on the data disk.
    bool leaveRoom(int kb)
    {
        if (!m_disk->fill())
            return false;
        QFile filler(QDir(m_disk->path()).filePath(QStringLiteral("filler")));
        return kb == 0 || filler.resize(filler.size() - qint64(kb) * 1024);
    }

    static void start(QProcess &process, const QString &display = {},
                      const QStringList &arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                   ChildProcess::runtimeFolderIn(qEnvironmentVariable("HOME")));
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        ChildProcess::start(process, env, QStringLiteral(KOLVEX_ENTRY_FIXTURE),
                            QStringList{QStringLiteral("keptedits")} + arguments);
    }

    // The first line of `output` that holds `marker`.
    static QByteArray lineFrom(const QByteArray &output, const QByteArray &marker)
    {
        const qsizetype at = output.indexOf(marker);
        if (at < 0)
            return QByteArray();
        const qsizetype begin = output.lastIndexOf('\n', at) + 1;
        const qsizetype end = output.indexOf('\n', at);
        return output.mid(begin, end < 0 ? -1 : end - begin);
    }

    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    static QByteArray bytesOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    // Starts the program on the library as it is, waits for what the kept
    // edits became (`said`), and ends it with SIGTERM; the output.
    QByteArray startAndQuit(const QByteArray &said)
    {
        QProcess process;
        start(process);
        auto stop = qScopeGuard([&process] { ChildProcess::stop(process); });
        QByteArray output;
        if (!process.waitForStarted(10000) || !ChildProcess::waitFor(process, output, "grid ready")
            || !ChildProcess::waitFor(process, output, said))
            return output + "\n(never said: " + said + ")";
        ::kill(pid_t(process.processId()), SIGTERM);
        ended(process, output);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            output += "\n(did not end well)";
        return output;
    }

    static bool ended(QProcess &process, QByteArray &output)
    {
        const bool done = process.waitForFinished(120000);
        output += process.readAll();
        return done;
    }

    // The kept lines of one kind for one asset.
    static int keptLines(const QString &kind, const QString &key)
    {
        int count = 0;
        for (const QJsonObject &edit : KeptEdits::read(keptPath()).edits) {
            if (edit.value(QStringLiteral("edit")).toString() == kind
                && edit.value(QStringLiteral("key")).toString() == key)
                ++count;
        }
        return count;
    }

    // A start with room and no lock writes what was kept, says so, and lets
    // go of the file.
    void nextStartWrites(const QByteArray &said)
    {
        QProcess next;
        start(next);
        QVERIFY(next.waitForStarted(10000));
        auto stopNext = qScopeGuard([&next] { ChildProcess::stop(next); });
        QByteArray output;
        QVERIFY2(ChildProcess::waitFor(next, output, "grid ready"), output.constData());
        QVERIFY2(ChildProcess::waitFor(next, output, said), output.constData());
        QVERIFY2(!output.contains("dropped"), output.constData());
        QCOMPARE(::kill(pid_t(next.processId()), SIGTERM), 0);
        QVERIFY(ended(next, output));
        QVERIFY2(next.exitStatus() == QProcess::NormalExit && next.exitCode() == 0,
                 output.constData());
        QVERIFY2(!QFileInfo::exists(keptPath()), output.constData());
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    void init() { QVERIFY(m_fixture.makeHome()); }
    void cleanup() { m_disk.reset(); }

    // Kept edits of the last run (a favourite, a tag) wait at the start for
    // another program's lock; the disk fills; the window is closed; the lock
    // frees while the quit waits and the writes fail on the full disk. Every
    // edit is then in the library or still kept, nothing is said to be lost,
    // and a start with room writes them all.
    void keptEditsMetByALockAFullDiskAndTheQuit_data()
    {
        QTest::addColumn<int>("roomKb");
        QTest::newRow("no room") << 0;
        QTest::newRow("80 KB free") << 80;
        QTest::newRow("160 KB free") << 160;
    }

    void keptEditsMetByALockAFullDiskAndTheQuit()
    {
        QFETCH(int, roomKb);
        QStringList keys;
        QVERIFY2(libraryOnSmallDisk(&keys), "no tmpfs could be mounted for the library");
        const QString starred = keys.at(0);
        const QString tagged = keys.at(1);
        QVERIFY(KeptEdits::write(
            keptPath(),
            {LibraryEdits::favourite(starred, true).record,
             LibraryEdits::userTag(tagged, QStringLiteral("Mossy"), true, Taxonomy()).record},
            nullptr));
        Database holder(path());
        QVERIFY(holder.open());
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
        auto rollBack = qScopeGuard([&holder] { holder.exec(QStringLiteral("ROLLBACK")); });

        QProcess first;
        start(first);
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        QByteArray output;
        QVERIFY2(ChildProcess::waitFor(first, output, "Library edit waits for the write lock"),
                 output.constData());
        QVERIFY(leaveRoom(roomKb));
        QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
        QVERIFY2(ChildProcess::waitFor(first, output, "quitting as the window's close does"),
                 output.constData());
        // Let go while the quit waits for it: the writes now meet the full disk.
        QTest::qWait(1500);
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK")));
        rollBack.dismiss();
        QVERIFY(ended(first, output));
        QVERIFY2(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0,
                 output.constData());
        QVERIFY2(!output.contains("edits lost"), output.constData());
        stopFirst.dismiss();
        // Each is in the library or still kept (both, when its line could
        // not be taken out on the full disk: writing it again changes
        // nothing).
        QVERIFY2(LibraryFixture::favouritesOf(starred) == 1
                     || keptLines(QStringLiteral("favourite"), starred) == 1,
                 output.constData());
        QVERIFY2(LibraryFixture::userTagsOf(tagged, QStringLiteral("mossy")) == 1
                     || keptLines(QStringLiteral("tag-added"), tagged) == 1,
                 output.constData());
        // What waits is said as it is: never that another program held the
        // library once none did.
        if (output.contains("Library edit not saved: database or disk is full")
            && output.contains("Quit: ")) {
            const QByteArray quit = output.mid(output.indexOf("Quit: "));
            const QByteArray line = quit.left(quit.indexOf('\n'));
            QVERIFY2(line.contains("wait for the next start (the disk holding ")
                         && line.contains(" is full)"),
                     line.constData());
        }

        m_disk->release();
        // Written during the quit after all (the room sufficed): nothing is
        // kept, nothing to say.
        if (QFileInfo::exists(keptPath()))
            nextStartWrites("last run w");
        QCOMPARE(LibraryFixture::favouritesOf(starred), 1);
        QCOMPARE(LibraryFixture::userTagsOf(tagged, QStringLiteral("mossy")), 1);
    }

    // A star clicked while another program holds the write lock shows at
    // once and is on the disk before anything waits on it: whatever ends
    // the process then (a second signal during the quit's wait, a kill, the
    // X server going, a full disk at the quit), the next start writes it.
    void starClickedUnderAHeldLockSurvives_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("TERM, TERM 0.5 s later") << QStringLiteral("term term 500");
        QTest::newRow("TERM, TERM 2 s later") << QStringLiteral("term term 2000");
        QTest::newRow("TERM, KILL") << QStringLiteral("term kill");
        QTest::newRow("KILL") << QStringLiteral("kill");
        QTest::newRow("the X server ends") << QStringLiteral("x server");
        QTest::newRow("a full disk at the quit") << QStringLiteral("full disk");
    }

    void starClickedUnderAHeldLockSurvives()
    {
        QFETCH(QString, ending);
        QStringList keys;
        QVERIFY2(libraryOnSmallDisk(&keys), "no tmpfs could be mounted for the library");
        std::unique_ptr<PrivateXServer> server;
        if (ending == QLatin1String("x server")) {
            server = std::make_unique<PrivateXServer>();
            QVERIFY2(server->start(), qPrintable(server->error()));
        }
        QProcess first;
        start(first, server ? server->display() : QString());
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        QByteArray output;
        QVERIFY2(ChildProcess::waitFor(first, output, "grid ready: "), output.constData());

        Database holder(path());
        QVERIFY(holder.open());
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
        auto rollBack = qScopeGuard([&holder] { holder.exec(QStringLiteral("ROLLBACK")); });
        first.write("star\n");
        QVERIFY2(ChildProcess::waitFor(first, output, "waiting\n"), output.constData());
        const QByteArray said = output.mid(output.indexOf("starred "));
        const QString key = QString::fromUtf8(said.mid(8, said.indexOf(": ") - 8));
        QVERIFY2(said.startsWith("starred " + key.toUtf8() + ": shown, 1 waiting"),
                 output.constData());
        // On the disk already, before any ending.
        QCOMPARE(keptLines(QStringLiteral("favourite"), key), 1);

        const pid_t pid = pid_t(first.processId());
        if (ending.startsWith(QLatin1String("term"))) {
            QCOMPARE(::kill(pid, SIGTERM), 0);
            QVERIFY2(ChildProcess::waitFor(first, output, "quitting as the window's close does"),
                     output.constData());
            const QStringList words = ending.split(QLatin1Char(' '));
            if (words.at(1) == QLatin1String("kill")) {
                QCOMPARE(::kill(pid, SIGKILL), 0);
            } else {
                QTest::qWait(words.at(2).toInt());
                ::kill(pid, SIGTERM);
            }
        } else if (ending == QLatin1String("kill")) {
            QCOMPARE(::kill(pid, SIGKILL), 0);
        } else if (ending == QLatin1String("x server")) {
            server->kill();
        } else {
            QVERIFY(leaveRoom(0));
            QCOMPARE(::kill(pid, SIGTERM), 0);
            QVERIFY2(ChildProcess::waitFor(first, output, "quitting as the window's close does"),
                     output.constData());
            QTest::qWait(1500);
            QVERIFY(holder.exec(QStringLiteral("ROLLBACK")));
            rollBack.dismiss();
        }
        QVERIFY(ended(first, output));
        stopFirst.dismiss();
        if (ending == QLatin1String("x server"))
            QVERIFY2(output.contains("X11 connection broke"), output.constData());
        if (ending == QLatin1String("full disk")) {
            QVERIFY2(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0,
                     output.constData());
            QVERIFY2(!output.contains("edits lost"), output.constData());
        }
        // Let go (again, when it was already: nothing to roll back then).
        rollBack.dismiss();
        holder.exec(QStringLiteral("ROLLBACK"));
        QVERIFY2(LibraryFixture::favouritesOf(key) == 1
                     || keptLines(QStringLiteral("favourite"), key) == 1,
                 output.constData());
        m_disk->release();
        if (LibraryFixture::favouritesOf(key) == 1)
            return;
        nextStartWrites("1 edit kept from");
        QCOMPARE(LibraryFixture::favouritesOf(key), 1);
    }

    // A star clicked while the lock is held and the disk is full cannot be
    // kept: the window says so at once, and the quit, the lock still held,
    // says who held the library, that the disk was full and which edit was
    // lost; nothing says it was kept.
    void editThatCannotBeKeptIsSaidTruly()
    {
        QStringList keys;
        QVERIFY2(libraryOnSmallDisk(&keys), "no tmpfs could be mounted for the library");
        QProcess first;
        start(first);
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        QByteArray output;
        QVERIFY2(ChildProcess::waitFor(first, output, "grid ready: "), output.constData());
        // The first start's copy of the library is written: it neither takes
        // nor gives back room once the disk is filled.
        QVERIFY2(ChildProcess::waitFor(first, output, "Library copy written"), output.constData());
        Database holder(path());
        QVERIFY(holder.open());
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
        auto rollBack = qScopeGuard([&holder] { holder.exec(QStringLiteral("ROLLBACK")); });
        QVERIFY(leaveRoom(0));
        first.write("star\n");
        QVERIFY2(ChildProcess::waitFor(first, output, "waiting\n"), output.constData());
        const QByteArray said = output.mid(output.indexOf("starred "));
        const QString key = QString::fromUtf8(said.mid(8, said.indexOf(": ") - 8));
        const QByteArray process = QByteArray("process ") + QByteArray::number(::getpid());
        QVERIFY2(ChildProcess::waitFor(
                     first, output, "could not be kept for the next start (the disk holding"),
                 output.constData());
        QCOMPARE(keptLines(QStringLiteral("favourite"), key), 0);
        QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
        QVERIFY(ended(first, output));
        stopFirst.dismiss();
        QVERIFY2(first.exitStatus() == QProcess::NormalExit, output.constData());
        // Quit by a signal: logged, not said in a box (nor its stand-in).
        QVERIFY2(!output.contains("edits lost: "), output.constData());
        const QByteArray lost = output.mid(output.indexOf("Edits lost at a quit by a signal: "));
        QVERIFY2(lost.startsWith("Edits lost at a quit by a signal: 1 of your last edits of the "
                                 "library could not be saved (the star on "),
                 output.constData());
        const QByteArray text = lost.left(lost.indexOf('\n'));
        QVERIFY2(text.contains(process + ") held the library)"), text.constData());
        QVERIFY2(text.contains("could not be kept for the next start either (the disk holding"),
                 text.constData());
        QVERIFY2(!text.contains("are kept"), text.constData());
    }

    // A star and its taking off, both kept by the last run, meet a disk with
    // room for only some writes. Whatever was written, nothing the status
    // calls kept is gone from the file, and once there is room the star is
    // off: a written edit never takes a newer one's line with it. The rooms
    // are tried until one writes the star and not its taking off.
    void keptStarAndUnstarMeetANearlyFullDisk()
    {
        bool firstWrittenSecondKept = false;
        QStringList seen;
        for (int roomKb = 36; roomKb <= 88 && !firstWrittenSecondKept; roomKb += 4) {
            QVERIFY(m_fixture.makeHome());
            m_disk.reset();
            QStringList keys;
            QVERIFY2(libraryOnSmallDisk(&keys), "no tmpfs could be mounted for the library");
            const QString key = keys.at(0);
            QVERIFY(KeptEdits::write(keptPath(),
                                     {LibraryEdits::favourite(key, true).record,
                                      LibraryEdits::favourite(key, false).record},
                                     nullptr));
            QVERIFY(leaveRoom(roomKb));
            const QByteArray output = startAndQuit("kept from");
            QVERIFY2(!output.contains("(never said") && !output.contains("(did not end well)"),
                     output.constData());
            const QByteArray status = lineFrom(output, "kept from");
            seen.append(QStringLiteral("%1 KB: %2").arg(roomKb).arg(QString::fromUtf8(status)));
            QVERIFY2(!status.contains("lost") && !status.contains("dropped"), status.constData());
            int keptOff = 0;
            for (const QJsonObject &edit : KeptEdits::read(keptPath()).edits) {
                if (edit.value(QStringLiteral("key")).toString() == key
                    && !edit.value(QStringLiteral("favourite")).toBool())
                    ++keptOff;
            }
            if (status.contains("kept for the next start")) {
                // Said kept: it is.
                QVERIFY2(keptOff == 1, status.constData());
                firstWrittenSecondKept = firstWrittenSecondKept
                                         || (status.contains("1 edit kept from")
                                             && status.contains("1 edit was saved"));
            }
            m_disk->release();
            if (QFileInfo::exists(keptPath()))
                nextStartWrites("last run w");
            QVERIFY2(LibraryFixture::favouritesOf(key) == 0, qPrintable(seen.join('\n')));
        }
        QVERIFY2(firstWrittenSecondKept, qPrintable(seen.join(QLatin1Char('\n'))));
    }

    // The kept edits' place holding a link (to nothing yet, or to a file of
    // edits elsewhere) is set aside as any odd file is: a waiting star is
    // kept in a file of its own in the data folder, its line leaves once it
    // is written, and what the link pointed at is never read or written.
    void keptEditsPlaceThatIsALinkIsNeverFollowed_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("a link to nothing") << false << false;
        QTest::newRow("a link to a file of edits") << true << false;
        // Another name of a file elsewhere: appending to it would write
        // there too.
        QTest::newRow("a hard link to a file of edits") << true << true;
    }

    void keptEditsPlaceThatIsALinkIsNeverFollowed()
    {
        QFETCH(bool, targetExists);
        QFETCH(bool, hardLink);
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root) && LibraryFixture::scanInto(root));
        const QString target = m_fixture.libraryPath(QStringLiteral("elsewhere/edits"));
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        QByteArray before = "(none)";
        if (targetExists) {
            QString other;
            {
                Database database(path());
                QVERIFY(database.open());
                other = database.assets().value(1).key;
            }
            before = KeptEdits::lineOf(LibraryEdits::favourite(other, true).record) + '\n'
                     + KeptEdits::lineOf(LibraryEdits::assetRemoval(other).record) + '\n';
            QVERIFY(writeFile(target, before));
        }
        if (hardLink)
            QCOMPARE(::link(QFile::encodeName(target).constData(),
                            QFile::encodeName(keptPath()).constData()),
                     0);
        else
            QVERIFY(QFile::link(target, keptPath()));

        QProcess first;
        start(first);
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        QByteArray output;
        QVERIFY2(ChildProcess::waitFor(first, output, "grid ready: "), output.constData());
        QVERIFY2(ChildProcess::waitFor(first, output,
                                       hardLink ? "it is hard-linked to another name"
                                                : "it is not a regular file"),
                 output.constData());
        Database holder(path());
        QVERIFY(holder.open());
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
        auto rollBack = qScopeGuard([&holder] { holder.exec(QStringLiteral("ROLLBACK")); });
        first.write("star\n");
        QVERIFY2(ChildProcess::waitFor(first, output, "waiting\n"), output.constData());
        const QByteArray said = output.mid(output.indexOf("starred "));
        const QString key = QString::fromUtf8(said.mid(8, said.indexOf(": ") - 8));
        QVERIFY(!QFileInfo(keptPath()).isSymLink());
        QCOMPARE(keptLines(QStringLiteral("favourite"), key), 1);
        QCOMPARE(bytesOf(target), before);
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK")));
        rollBack.dismiss();
        // Written: its line leaves, by a new file in the data folder.
        QVERIFY2(QTest::qWaitFor([] { return !QFileInfo::exists(keptPath()); }, 10000),
                 bytesOf(keptPath()).constData());
        QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
        QVERIFY(ended(first, output));
        stopFirst.dismiss();
        QVERIFY2(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0,
                 output.constData());
        QCOMPARE(LibraryFixture::favouritesOf(key), 1);
        QCOMPARE(bytesOf(target), before);
        // The link itself was set aside, as it was.
        const QFileInfo info(keptPath());
        const QFileInfoList aside = info.dir().entryInfoList(
            {info.fileName() + QStringLiteral(".unreadable-*")}, QDir::AllEntries | QDir::System);
        QCOMPARE(aside.size(), 1);
        if (hardLink) {
            struct stat asideStatus {};
            struct stat targetStatus {};
            QCOMPARE(::lstat(QFile::encodeName(aside.constFirst().filePath()).constData(),
                             &asideStatus),
                     0);
            QCOMPARE(::lstat(QFile::encodeName(target).constData(), &targetStatus), 0);
            QCOMPARE(asideStatus.st_ino, targetStatus.st_ino);
            return;
        }
        QVERIFY(aside.constFirst().isSymLink());
        QCOMPARE(aside.constFirst().symLinkTarget(), target);
    }

    // 2,000 kept edits neither hold the grid nor the window: the start
    // reaches the grid about as soon as one with none, they are all written
    // and said, their lines leave at once, and a SIGTERM is answered.
    void manyKeptEditsHoldNeitherTheStartNorTheWindow()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root) && LibraryFixture::scanInto(root));
        QStringList keys;
        {
            Database database(path());
            QVERIFY(database.open());
            for (const AssetSummary &asset : database.assets())
                keys.append(asset.key);
        }
        QVERIFY(keys.size() >= 2);
        // The processor time a start takes to show the grid: its work, not
        // the machine's load.
        const auto gridAfter = [this](QByteArray *output) {
            QProcess process;
            start(process);
            auto stop = qScopeGuard([&process] { ChildProcess::stop(process); });
            if (!process.waitForStarted(10000) || !ChildProcess::waitFor(process, *output, "grid ready"))
                return qint64(-1);
            return ChildProcess::processorMs(process);
        };
        QByteArray output;
        const qint64 alone = gridAfter(&output);
        QVERIFY2(alone >= 0, output.constData());

        constexpr int kLines = 2000;
        QByteArray bytes;
        QHash<QString, bool> last;
        for (int i = 0; i < kLines; ++i) {
            const QString key = keys.at(i % keys.size());
            const bool starred = (i / keys.size()) % 3 != 1;
            last.insert(key, starred);
            bytes += KeptEdits::lineOf(LibraryEdits::favourite(key, starred).record) + '\n';
        }
        QVERIFY(writeFile(keptPath(), bytes));

        QProcess process;
        start(process);
        QVERIFY(process.waitForStarted(10000));
        auto stop = qScopeGuard([&process] { ChildProcess::stop(process); });
        output.clear();
        QVERIFY2(ChildProcess::waitFor(process, output, "grid ready"), output.constData());
        const qint64 withKept = ChildProcess::processorMs(process);
        QVERIFY2(withKept >= 0 && withKept - alone < 2000,
                 qPrintable(QStringLiteral("%1 ms of processor time, %2 ms with none")
                                .arg(withKept)
                                .arg(alone)));
        QVERIFY2(ChildProcess::waitFor(process, output, "2000 edits kept from"), output.constData());
        // Said after the grid came.
        QVERIFY2(output.indexOf("grid ready") < output.indexOf("2000 edits kept from"),
                 output.constData());
        QVERIFY2(lineFrom(output, "status: 2000 edits kept from").endsWith("last run were saved."),
                 output.constData());
        QVERIFY2(QTest::qWaitFor([] { return !QFileInfo::exists(keptPath()); }, 10000),
                 output.constData());
        QElapsedTimer quitting;
        quitting.start();
        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
        QVERIFY(process.waitForFinished(10000));
        stop.dismiss();
        QVERIFY2(quitting.elapsed() < 5000, qPrintable(QString::number(quitting.elapsed())));
        for (auto it = last.cbegin(); it != last.cend(); ++it)
            QCOMPARE(LibraryFixture::favouritesOf(it.key()), it.value() ? 1 : 0);
    }

    // A star clicked just as the writer takes the lines of a large batch of
    // kept edits (all written) out of the file, another program holding the
    // library again, then the process killed: the star's line is still in
    // the file, though the batch held edits of the same asset that were
    // written, and the next start writes it.
    void starClickedWhileWrittenLinesLeaveIsKept()
    {
        // Enough that taking their lines out is not over in an instant.
        constexpr int lines = 20000;
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root) && LibraryFixture::scanInto(root));
        QStringList keys;
        {
            Database database(path());
            QVERIFY(database.open());
            for (const AssetSummary &asset : database.assets())
                keys.append(asset.key);
        }
        QVERIFY(keys.size() >= 2);
        QByteArray bytes;
        for (int i = 0; i < lines; ++i) {
            const QString key = keys.at(i % keys.size());
            bytes += KeptEdits::lineOf(LibraryEdits::favourite(key, (i / keys.size()) % 2 == 0).record)
                     + '\n';
        }
        QVERIFY(writeFile(keptPath(), bytes));

        QProcess first;
        start(first);
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        QByteArray output;
        QVERIFY2(ChildProcess::waitFor(first, output, "grid ready: "), output.constData());
        // Said as the last of them is written: the writer takes their lines
        // out next.
        QVERIFY2(ChildProcess::waitFor(first, output, "last run were saved."), output.constData());
        Database holder(path());
        QVERIFY(holder.open());
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
        auto rollBack = qScopeGuard([&holder] { holder.exec(QStringLiteral("ROLLBACK")); });
        first.write("star\n");
        QVERIFY2(ChildProcess::waitFor(first, output, "waiting\n"), output.constData());
        const QByteArray said = output.mid(output.indexOf("starred "));
        const QString key = QString::fromUtf8(said.mid(8, said.indexOf(": ") - 8));
        QVERIFY2(keys.contains(key), output.constData());
        const bool shown = said.startsWith("starred " + key.toUtf8() + ": shown");
        QVERIFY2(said.contains(", 1 waiting"), output.constData());
        // The batch's lines leave; the star's alone is left.
        QVERIFY2(QTest::qWaitFor([] { return KeptEdits::read(keptPath()).edits.size() <= 1; },
                                 120000),
                 output.constData());
        const QList<QJsonObject> left = KeptEdits::read(keptPath()).edits;
        QVERIFY2(left.size() == 1, output.constData());
        QCOMPARE(left.constFirst().value(QStringLiteral("key")).toString(), key);
        QCOMPARE(left.constFirst().value(QStringLiteral("favourite")).toBool(), shown);

        // Ended while the library is still held.
        QCOMPARE(::kill(pid_t(first.processId()), SIGKILL), 0);
        QVERIFY(ended(first, output));
        stopFirst.dismiss();
        QCOMPARE(keptLines(QStringLiteral("favourite"), key), 1);
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK")));
        rollBack.dismiss();
        nextStartWrites("1 edit kept from");
        QCOMPARE(LibraryFixture::favouritesOf(key), shown ? 1 : 0);
    }

    // A kept tag the library refuses whatever happens (blank) is dropped and
    // said once, the other kept edit written; the next start says nothing.
    void keptEditTheLibraryRefusesIsDroppedAndSaidOnce_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::newRow("spaces") << QStringLiteral("   ");
        QTest::newRow("tab and newline") << QStringLiteral("\t\n ");
    }

    void keptEditTheLibraryRefusesIsDroppedAndSaidOnce()
    {
        QFETCH(QString, tag);
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root) && LibraryFixture::scanInto(root));
        QStringList keys;
        {
            Database database(path());
            QVERIFY(database.open());
            for (const AssetSummary &asset : database.assets())
                keys.append(asset.key);
        }
        QVERIFY(KeptEdits::write(
            keptPath(),
            {LibraryEdits::userTag(keys.at(0), tag, true, Taxonomy()).record,
             LibraryEdits::favourite(keys.at(1), true).record},
            nullptr));
        QByteArray output = startAndQuit("kept from");
        QVERIFY2(!output.contains("(never said") && !output.contains("(did not end well)"),
                 output.constData());
        const QByteArray status = lineFrom(output, "kept from");
        QVERIFY2(status.contains("1 edit kept from")
                     && status.contains("last run can no longer apply (Asset key and tag are "
                                        "required) and was dropped; 1 edit was saved."),
                 status.constData());
        QVERIFY(!QFileInfo::exists(keptPath()));
        QCOMPARE(LibraryFixture::favouritesOf(keys.at(1)), 1);

        QProcess next;
        start(next);
        QVERIFY(next.waitForStarted(10000));
        auto stopNext = qScopeGuard([&next] { ChildProcess::stop(next); });
        output.clear();
        QVERIFY2(ChildProcess::waitFor(next, output, "grid ready"), output.constData());
        QTest::qWait(500);
        QCOMPARE(::kill(pid_t(next.processId()), SIGTERM), 0);
        QVERIFY(ended(next, output));
        QVERIFY2(!output.contains("kept from"), output.constData());
    }

    // An edit truly lost at a quit by SIGTERM (the lock held while it could
    // not be kept, then the disk full when it was tried) never holds the
    // process on a message box nobody may see: it ends within 5 s, the loss
    // is logged, and the next start says it, of one edit as one.
    void lossAtAQuitBySignalHoldsNoProcess()
    {
        QStringList keys;
        QVERIFY2(libraryOnSmallDisk(&keys), "no tmpfs could be mounted for the library");
        QProcess first;
        // Lost edits said as a user sees them: in a message box.
        start(first, {}, {QStringLiteral("box")});
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        QByteArray output;
        QVERIFY2(ChildProcess::waitFor(first, output, "grid ready: "), output.constData());
        // The first start's copy of the library is written: it neither takes
        // nor gives back room once the disk is filled.
        QVERIFY2(ChildProcess::waitFor(first, output, "Library copy written"), output.constData());
        Database holder(path());
        QVERIFY(holder.open());
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
        auto rollBack = qScopeGuard([&holder] { holder.exec(QStringLiteral("ROLLBACK")); });
        QVERIFY(leaveRoom(0));
        first.write("star\n");
        QVERIFY2(ChildProcess::waitFor(
                     first, output, "could not be kept for the next start (the disk holding"),
                 output.constData());
        QElapsedTimer quitting;
        quitting.start();
        QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
        QVERIFY2(ChildProcess::waitFor(first, output, "quitting as the window's close does"),
                 output.constData());
        // Let go: the write now meets the full disk.
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK")));
        rollBack.dismiss();
        const bool endedInTime = first.waitForFinished(int(qMax<qint64>(1, 5000 - quitting.elapsed())));
        output += first.readAll();
        QVERIFY2(endedInTime, output.constData());
        stopFirst.dismiss();
        QVERIFY2(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0,
                 output.constData());
        const QByteArray logged = lineFrom(output, "Edits lost at a quit by a signal: ");
        QVERIFY2(logged.contains("1 of your last edits of the library could not be saved (the "
                                 "star on ")
                     && logged.contains("): it could not be written before"),
                 output.constData());
        m_disk->release();
        const QByteArray next = startAndQuit("status: When ");
        QVERIFY2(lineFrom(next, "status: When ").contains("last quit: 1 of your last edits of "
                                                          "the library could not be saved"),
                 next.constData());
    }
};

QTEST_MAIN(TestKeptEditsProcess)
#include "tst_kepteditsprocess.moc"
