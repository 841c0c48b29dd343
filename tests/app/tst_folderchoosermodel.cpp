/*
 * Drives FolderChooserModel against real folders in temporary directories and compares the rows,
 * completions and chosen paths it reports. The usual course is to call setText, let settled() run
 * the event loop until the listing and the look at the path are both in, and then read the model;
 * a check made straight after setText, without that wait, is itself testing that the answer is
 * immediate. Functions ending in _data supply rows for the test of the same name. The folder tests
 * share one tree built by initTestCase, while the file tests build their own. Two tests replace
 * the disk look with probes that block on a semaphore, to imitate a share that does not answer.
 */
#include "app/ChooserLooks.h"
#include "app/FolderChooserModel.h"
#include "library/MountTable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

#include <sys/stat.h>

// The listing behind the window's own folder chooser: what the typed text
// lists and names, completion, hidden folders, case, links, and listings
// that arrive for a folder the text has already left; in the file mode, the
// files a name filter matches and the file the text names.
class TestFolderChooserModel : public QObject
{
    Q_OBJECT

private:
    // Filled once by initTestCase and shared by the folder tests, which compare whole listings of
    // it. A test that adds something here has to take it away again.
    QTemporaryDir m_root;

    // Has no final slash, so the typed texts in the data rows begin with one: root() + "/Woo".
    QString root() const { return m_root.path(); }

    // mkpath also makes missing parents and succeeds for a folder that exists, so "Wood" and then
    // "Wood/Oak" is fine. The first failure stops the loop and leaves the earlier folders in
    // place.
    bool makeFolders(const QStringList &names) const
    {
        for (const QString &name : names) {
            if (!QDir(root()).mkpath(name))
                return false;
        }
        return true;
    }

    // Reads the rows through data() in row order, so comparing the result with a list checks
    // sorting as well as content.
    static QStringList names(const FolderChooserModel &model)
    {
        QStringList list;
        for (int row = 0; row < model.rowCount(); ++row)
            list << model.data(model.index(row), FolderChooserModel::NameRole).toString();
        return list;
    }

    // The listing read and what the text names looked at.
    static bool settled(FolderChooserModel &model)
    {
        // Both conditions are needed, since the listing and the look at the path finish
        // separately. qWaitFor runs the event loop while it waits and gives false after 10 s,
        // which is why callers wrap this in QVERIFY.
        return QTest::qWaitFor([&model] { return !model.loading() && !model.checking(); }, 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(makeFolders({"Wood", "wooden planks", "Wool", "metal", "scan 10", "scan 9", ".cache",
                             "Wood/Oak", "Wood/Pine"}));
        // Starts like Wood and "wooden planks", so typing "/woo" would show it if files were let
        // into a folder listing.
        QFile file(QDir(root()).filePath("wood.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A link to a folder is offered; a link to a file is not.
        QVERIFY(QFile::link(QDir(root()).filePath("metal"), QDir(root()).filePath("linked metal")));
        QVERIFY(QFile::link(QDir(root()).filePath("wood.txt"), QDir(root()).filePath("linked file")));
    }

    void listingFollowsTheText_data()
    {
        // The typed part is added to root(). Each newRow makes one separate run of
        // listingFollowsTheText with a new model.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("rows");
        // Sorted ignoring case, numbers by value; no files, no hidden folders.
        QTest::newRow("a folder with its slash lists its subfolders")
            << "/" << QStringList{"linked metal", "metal", "scan 9", "scan 10", "Wood", "wooden planks", "Wool"}
           ;
        // Text after the last slash filters by the start of the name: "woo" finds Wood, "wooden
        // planks" and Wool, but not "linked metal" or wood.txt.
        QTest::newRow("lower case matches any case")
            << "/woo" << QStringList{"Wood", "wooden planks", "Wool"};
        // One capital makes the whole match case-sensitive, so "wooden planks" drops out although
        // it matched "woo".
        QTest::newRow("a capital asks for that case") << "/Woo" << QStringList{"Wood", "Wool"};
        QTest::newRow("a dot shows hidden folders") << "/." << QStringList{".cache"};
        QTest::newRow("inside a subfolder") << "/Wood/" << QStringList{"Oak", "Pine"};
        // Without the slash, "Wood" is still a name to filter the root by. "wooden planks" fails
        // on case and Wool on its last letter, which leaves the folder itself.
        QTest::newRow("an existing folder without its slash lists its siblings")
            << "/Wood" << QStringList{"Wood"};
        QTest::newRow("nothing matches") << "/stone" << QStringList();
        QTest::newRow("a missing folder") << "/missing/" << QStringList();
    }

    void listingFollowsTheText()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, rows);
        FolderChooserModel model;
        model.setText(root() + typed);
        QVERIFY(settled(model));
        QCOMPARE(names(model), rows);
        QCOMPARE(model.count(), rows.size());
        // The path check needs a first row, and the rows expecting nothing have none. For "/Wood/"
        // it joins the listed folder and "Oak".
        if (!rows.isEmpty()) {
            QCOMPARE(model.data(model.index(0), FolderChooserModel::PathRole).toString(),
                     QDir(model.listedFolder()).filePath(rows.constFirst()));
        }
    }

    // Open takes the folder the text names, nothing else.
    void chosenFolder_data()
    {
        // An empty expected value means that Open would have no folder to take.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("with the slash") << "/Wood/" << "/Wood";
        QTest::newRow("without it") << "/Wood" << "/Wood";
        // The double slash folds into one, "." is dropped and "Oak/.." cancels out, which leaves
        // "/Wood" without a final slash.
        QTest::newRow("spelled untidily") << "//Wood/./Oak/../" << "/Wood";
        // Wood and Wool are both listed for this text, yet neither is chosen: a matching row is
        // not a named folder.
        QTest::newRow("half a name") << "/Woo" << "";
        QTest::newRow("a file") << "/wood.txt" << "";
        // The link's own path is kept; it is not resolved to "/metal".
        QTest::newRow("a link to a folder") << "/linked metal" << "/linked metal";
    }

    void chosenFolder()
    {
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        FolderChooserModel model;
        model.setText(root() + typed);
        QVERIFY(settled(model));
        QCOMPARE(model.chosenFolder(), chosen.isEmpty() ? QString() : QDir::cleanPath(root() + chosen));
        // An empty folder has to give an empty QUrl, not a file URL with no path.
        QCOMPARE(model.urlOf(model.chosenFolder()),
                 chosen.isEmpty() ? QUrl() : QUrl::fromLocalFile(QDir::cleanPath(root() + chosen)));
    }

    // A typed path on a share that stops answering is looked at off the
    // window's thread: the text is taken at once, nothing is chosen until
    // the answer comes, and the model goes without waiting for it.
    void pathThatDoesNotAnswerHoldsNoWindow()
    {
        // Starts with nothing to acquire, so each probe call blocks until the test releases it or
        // 30 s pass.
        QSemaphore answer;
        std::atomic<int> looking{0};
        std::atomic<bool> onWindow{false};
        QThread *const window = QThread::currentThread();
        // Runs on a thread of the model's choosing while the test thread reads the results, hence
        // the atomics. It holds the test's locals by reference, so no call may outlast this
        // function.
        const auto probe = [&](const QString &, const QList<QRegularExpression> &) {
            // Only noted here; the test thread checks the flag at the end, when both looks have
            // been started.
            if (QThread::currentThread() == window)
                onWindow = true;
            ++looking;
            answer.tryAcquire(1, 30000);
            --looking;
            // Says folder although wood.txt is a file on disk. The typed path being chosen later
            // therefore shows that the answer came from this probe.
            return FolderChooserModel::FolderPath;
        };
        // Runs on an early return from a failed check too. It frees waiting probes and stays until
        // none is inside, because they use the semaphore and counters that are destroyed next.
        auto answerAtLast = qScopeGuard([&] {
            answer.release(10);
            QTRY_COMPARE(looking.load(), 0);
        });
        // Not a name the listing holds: only a look can tell.
        const QString typed = root() + QStringLiteral("/wood.txt");
        // Kept on the heap so the test can destroy it while a look is still held.
        auto model = std::make_unique<FolderChooserModel>();
        model->setPathProbe(probe);
        model->setText(typed);
        QCOMPARE(model->text(), typed);
        QVERIFY(model->checking());
        // Waits until a look has really begun. Only then do the next two checks show that an
        // unanswered look leaves nothing chosen.
        QTRY_COMPARE(looking.load(), 1);
        QVERIFY(model->chosenFolder().isEmpty());
        QCOMPARE(int(model->pathKind()), int(FolderChooserModel::NoPath));
        // Created before the release so that the change caused by the answer is counted.
        QSignalSpy chosen(model.get(), &FolderChooserModel::chosenChanged);
        answer.release();
        QTRY_COMPARE(chosen.count(), 1);
        QVERIFY(!model->checking());
        QCOMPARE(model->chosenFolder(), typed);

        // Gone while a look waits: nothing waits for it.
        model->setText(root() + QStringLiteral("/wood.txt/"));
        // The first look lowered the counter before it returned its answer, so reaching 1 again
        // means that a second look is now being held.
        QTRY_COMPARE(looking.load(), 1);
        QElapsedTimer going;
        going.start();
        model.reset();
        // The look is held for 30 s: waiting for it would take that long.
        QVERIFY2(going.elapsed() < 10000, qPrintable(QString::number(going.elapsed())));
        QVERIFY(!onWindow.load());
    }

    // A share that stops answering holds the looks at itself only: many
    // keystrokes of a path on it keep one listing and one look waiting (the
    // ones they supersede are dropped before they start), while another
    // chooser, and the same chooser at a folder elsewhere, list at once.
    void silentShareHoldsNoOtherChooser()
    {
        const QString silent = root() + QStringLiteral("/silent");
        QTemporaryDir tableFolder;
        QVERIFY(tableFolder.isValid());
        // A made-up mount table in which the silent folder is a mount of its own below "/", so
        // that the model can tell paths on it from the rest of the test tree.
        const QString table = tableFolder.filePath(QStringLiteral("mountinfo"));
        {
            // The block closes the file, which writes out its buffer, before the table path is set
            // to it.
            QFile file(table);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
            file.write(QStringLiteral("22 21 0:50 / %1 rw - fuse share rw\n").arg(silent).toUtf8());
        }
        MountTable::setTablePath(table);
        QSemaphore answer;
        std::atomic<int> listingsHeld{0};
        std::atomic<int> looksHeld{0};
        std::atomic<int> mostHeld{0};
        std::atomic<int> silentLooks{0};
        // silentLooks adds up listings and looks together, while held is the counter of one kind.
        // mostHeld is thus the largest number waiting at one time within either kind.
        const auto hold = [&](std::atomic<int> &held) {
            ++silentLooks;
            mostHeld = std::max(mostHeld.load(), ++held);
            answer.tryAcquire(1, 30000);
            --held;
        };
        // Compares with a slash added, so that a sibling such as "/silent2" would not count as
        // being on the share.
        const auto onShare = [silent](const QString &path) {
            return path == silent || path.startsWith(silent + QLatin1Char('/'));
        };
        // The table path is a setting shared by the whole process, so it must be put back even
        // when a check fails, before the temporary table is deleted. Declared ahead of the models,
        // this guard runs after they are destroyed and then lets go of the probes, whose counters
        // are still alive.
        auto answerAtLast = qScopeGuard([&] {
            MountTable::setTablePath(QString());
            answer.release(1000);
            // Cleanup only: a look still held after this is the test's failure above.
            (void)QTest::qWaitFor(
                [&] { return listingsHeld.load() + looksHeld.load() == 0; }, 30000);
        });
        FolderChooserModel typing;
        // Returns nothing, so it can delay a listing but not alter it. Folders off the share pass
        // straight through.
        typing.setListingProbe([&](const QString &folder) {
            if (onShare(folder))
                hold(listingsHeld);
        });
        // Calls each path a folder, whether or not it exists, so the last typed path can be chosen
        // at the end although nothing was created for it.
        typing.setPathProbe([&](const QString &path, const QList<QRegularExpression> &) {
            if (onShare(path))
                hold(looksHeld);
            return FolderChooserModel::FolderPath;
        });
        // The counter covers the whole process, so only its growth from here on says anything
        // about this chooser.
        const int threadsBefore = ChooserLooks::threadsStarted();
        QString text = silent + QLatin1Char('/');
        // Nineteen keystrokes that end in "/silent/project/hdri/sky_01". They cross three folders,
        // so the listing is superseded along the way as well as the look.
        for (const char *name : {"p", "r", "o", "j", "e", "c", "t", "/", "h", "d", "r", "i", "/",
                                 "s", "k", "y", "_", "0", "1"}) {
            text += QLatin1String(name);
            typing.setText(text);
            // Lets the events of one keystroke be handled before the next, as in real typing;
            // otherwise the texts would arrive as one burst.
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(listingsHeld.load(), 1);
        QTRY_COMPARE(looksHeld.load(), 1);
        QVERIFY(typing.checking());
        // At most one new thread for the held listing and one for the held look, however many keys
        // were pressed.
        QVERIFY2(ChooserLooks::threadsStarted() - threadsBefore <= 2,
                 qPrintable(QString::number(ChooserLooks::threadsStarted() - threadsBefore)));

        // Another chooser (the download folder's, say) lists at once.
        FolderChooserModel other;
        // This model has no probes and reads the real disk while the other one's calls are still
        // blocked.
        other.setText(root() + QStringLiteral("/Wood/"));
        QVERIFY(settled(other));
        QCOMPARE(names(other), QStringList({"Oak", "Pine"}));
        QCOMPARE(other.chosenFolder(), root() + QStringLiteral("/Wood"));
        // So does the same chooser, at a folder elsewhere.
        typing.setText(root() + QStringLiteral("/Woo"));
        QVERIFY(settled(typing));
        QCOMPARE(names(typing), QStringList({"Wood", "Wool"}));

        // Back on the share: once it answers, the text typed last is the one
        // answered, and the keystrokes between never reached it.
        typing.setText(text);
        // Comes after the text has returned to the share, so the calls from the first visit are
        // still held at that moment. The large number also covers the calls that follow them.
        answer.release(1000);
        QVERIFY(settled(typing));
        QCOMPARE(typing.chosenFolder(), text);
        QCOMPARE(mostHeld.load(), 1);
        // Four leaves room for one listing and one look held during the typing, and one of each
        // for the final text. Letting the keystrokes between through would exceed it.
        QVERIFY2(silentLooks.load() <= 4, qPrintable(QString::number(silentLooks.load())));
    }

    void homeAndRelativeTexts()
    {
        const QString home = QDir::homePath();
        // Where the home folder is "/", a second slash must not be added.
        QCOMPARE(FolderChooserModel::homeText(), home.endsWith('/') ? home : home + '/');
        QCOMPARE(FolderChooserModel::expanded("~"), home);
        QCOMPARE(FolderChooserModel::expanded("~/Assets"), home + "/Assets");
        // Relative text is taken from the home folder, not from the process's working directory.
        QCOMPARE(FolderChooserModel::expanded("Assets/wood"), home + "/Assets/wood");
        QCOMPARE(FolderChooserModel::expanded("/abs"), QStringLiteral("/abs"));
        QCOMPARE(FolderChooserModel::expanded(QString()), QString());
        QCOMPARE(FolderChooserModel::folderPart("/a/b/c"), QStringLiteral("/a/b"));
        // A final slash means that the name part is empty and the whole text is the folder.
        // "/a/b/c" gives the same folder, but with the name "c".
        QCOMPARE(FolderChooserModel::folderPart("/a/b/"), QStringLiteral("/a/b"));
        QCOMPARE(FolderChooserModel::folderPart("/"), QStringLiteral("/"));
        QCOMPARE(FolderChooserModel::namePart("/a/b/c"), QStringLiteral("c"));
        QCOMPARE(FolderChooserModel::namePart("/a/b/"), QString());

        FolderChooserModel model;
        model.setText(QString());
        // Checked without waiting: empty text must not start a listing at all.
        QVERIFY(!model.loading());
        QCOMPARE(model.count(), 0);
        QVERIFY(model.chosenFolder().isEmpty());
    }

    void completion_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("completed");
        // Wood and Wool part right after "Woo", so there is nothing to add.
        QTest::newRow("matches parting after the typed start") << "/Woo" << "/Woo";
        // Only "wooden planks" matches, so its full name is filled in, with a slash ready for
        // typing on inside it.
        QTest::newRow("the shared start of the matches") << "/woode" << "/wooden planks/";
        // The capital rules out "wooden planks" and Wood is too short, so nothing matches and the
        // text stays as it is.
        QTest::newRow("one capital match") << "/Wooden" << "/Wooden";
        // "scan 9" and "scan 10" share their start up to and including the space.
        QTest::newRow("matches sharing a start") << "/sc" << "/scan ";
        QTest::newRow("a single folder") << "/m" << "/metal/";
        QTest::newRow("inside a folder") << "/Wood/O" << "/Wood/Oak/";
        QTest::newRow("no match") << "/zz" << "/zz";
        QTest::newRow("hidden") << "/.c" << "/.cache/";
    }

    void completion()
    {
        QFETCH(QString, typed);
        QFETCH(QString, completed);
        FolderChooserModel model;
        model.setText(root() + typed);
        QVERIFY(settled(model));
        QCOMPARE(model.completion(), root() + completed);
    }

    void rowsAndParent()
    {
        FolderChooserModel model;
        model.setText(root() + "/");
        QVERIFY(settled(model));
        const int wood = names(model).indexOf("Wood");
        QVERIFY(wood >= 0);
        QCOMPARE(model.textForRow(wood), root() + "/Wood/");
        // Rows outside the list, here -1 and one past the last, give back the current text
        // unchanged.
        QCOMPARE(model.textForRow(-1), model.text());
        QCOMPARE(model.textForRow(model.count()), model.text());

        // Once what the text names is known (Up is pressed after typing).
        model.setText(root() + "/Wood/");
        QVERIFY(settled(model));
        QCOMPARE(model.parentText(), root() + "/");
        // Up from a half-typed name goes up from the folder it is in.
        model.setText(root() + "/Wood/Oa");
        QVERIFY(settled(model));
        QCOMPARE(model.parentText(), root() + "/");
        // This names an existing folder, so Up leads to the root. Taken for a half-typed name like
        // "Oa" above, it would lead to the root's own parent, which is why the look has to be
        // finished first.
        model.setText(root() + "/Wood");
        QVERIFY(settled(model));
        QCOMPARE(model.parentText(), root() + "/");
        model.setText("/");
        QVERIFY(settled(model));
        QCOMPARE(model.parentText(), QStringLiteral("/"));
    }

    // Typing more of a name filters the names already read; a listing that
    // arrives after the text moved to another folder is dropped.
    void typingNarrowsWithoutReadingAgain()
    {
        FolderChooserModel model;
        QSignalSpy listings(&model, &FolderChooserModel::listingChanged);
        model.setText(root() + "/w");
        // Reading has only begun when setText returns; the rows come later through the event loop.
        QVERIFY(model.loading());
        QVERIFY(settled(model));
        QCOMPARE(names(model), (QStringList{"Wood", "wooden planks", "Wool"}));
        model.setText(root() + "/wo");
        // No wait here: the folder is unchanged, so the names already read are filtered within
        // setText itself.
        QVERIFY(!model.loading());
        model.setText(root() + "/woode");
        QVERIFY(!model.loading());
        QCOMPARE(names(model), QStringList{"wooden planks"});

        // Two folders in quick succession: only the last one's rows show.
        model.setText(root() + "/Wood/");
        model.setText(root() + "/");
        QVERIFY(settled(model));
        // Gives a late listing of "/Wood/" time to arrive, so that the checks below would notice
        // it replacing the root's rows.
        QTest::qWait(50);
        QVERIFY(names(model).contains("Wood"));
        QCOMPARE(model.listedFolder(), QDir::cleanPath(root()));

        // A folder made meanwhile shows after a refresh.
        QVERIFY(makeFolders({"added later"}));
        model.refresh();
        QVERIFY(settled(model));
        QVERIFY(names(model).contains("added later"));
        // The tree is shared, and the tests comparing full listings of the root do not expect this
        // folder.
        QVERIFY(QDir(root()).rmdir("added later"));
    }

    void unreadableAndLongListings()
    {
        FolderChooserModel model;
        model.setText(root() + "/missing/");
        QVERIFY(settled(model));
        QVERIFY(model.unreadable());
        QCOMPARE(model.count(), 0);

        QTemporaryDir many;
        // Five folders more than the rows the model will show, named f0 upwards.
        for (int i = 0; i < FolderChooserModel::MaxRows + 5; ++i)
            QVERIFY(QDir(many.path()).mkdir(QStringLiteral("f%1").arg(i)));
        model.setText(many.path() + "/");
        QVERIFY(settled(model));
        QVERIFY(!model.unreadable());
        QVERIFY(model.truncated());
        QCOMPARE(model.count(), FolderChooserModel::MaxRows);
        // Typing narrows below the limit.
        model.setText(many.path() + "/f20");
        QVERIFY(!model.truncated());
        // The limit cuts the rows shown, not the names kept. With MaxRows at 2000, f2000 to f2004
        // lie past the cut in the full list, yet they are found here without another read: 1 + 10
        // + 5 = 16.
        QCOMPARE(model.count(), 16); // f20, f200 to f209, f2000 to f2004
    }

    // A folder of environment files beside others, for the file mode.
    static bool makeFileFolder(const QString &path)
    {
        QDir dir(path);
        // Made before the files because "Skies/inner.png" needs its folder. "folder.hdr" is a
        // folder whose name fits the filter, so a test by name alone would take it for a file.
        for (const char *folder : {"Skies", "Studio", "folder.hdr"}) {
            if (!dir.mkpath(QLatin1String(folder)))
                return false;
        }
        for (const char *name : {"sky.hdr", "Sunset.HDR", "studio.JPG", "photo.jpeg", "notes.txt", "sky.exr",
                                 ".hidden.hdr", "Skies/inner.png"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            if (!file.open(QIODevice::WriteOnly))
                return false;
        }
        // The second link has ".hdr" in the middle but ends in ".txt", so a filter has to match
        // the end of the name. The pipe has a fitting name but is not a regular file.
        return QFile::link(dir.filePath("sky.hdr"), dir.filePath("linked sky.hdr"))
               && QFile::link(dir.filePath("notes.txt"), dir.filePath("linked notes.hdr.txt"))
               && ::mkfifo(QFile::encodeName(dir.filePath("pipe.hdr")).constData(), 0600) == 0;
    }

    // Stands among the private slots but is not run as a test, since Qt Test calls only slots
    // without parameters.
    static QList<bool> fileFlags(const FolderChooserModel &model)
    {
        QList<bool> flags;
        for (int row = 0; row < model.rowCount(); ++row)
            flags << model.data(model.index(row), FolderChooserModel::IsFileRole).toBool();
        return flags;
    }

private slots:
    void filterPatterns_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("patterns");
        // Patterns are taken from the parentheses when there are any, otherwise from the text
        // itself; the double space in the next row must not yield an empty pattern.
        QTest::newRow("described") << "Environment files (*.hdr *.png)" << QStringList{"*.hdr", "*.png"};
        QTest::newRow("bare") << "*.hdr  *.exr" << QStringList{"*.hdr", "*.exr"};
        QTest::newRow("everything") << "All files (*)" << QStringList{"*"};
        QTest::newRow("none") << "" << QStringList();
    }

    void filterPatterns()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, patterns);
        QCOMPARE(FolderChooserModel::filterPatterns(filter), patterns);
    }

    // Folders first, then the files matching the filter whatever the case of
    // their extension; other files, pipes and hidden files stay out.
    void fileListing_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("rows");
        // How many of the leading rows are folders; the remaining ones must be flagged as files.
        QTest::addColumn<int>("folderRows");
        const QString environment = QStringLiteral("Environment files (*.hdr *.png *.jpg *.jpeg)");
        // Folders and files are sorted separately, so "Studio" comes before "linked sky.hdr". The
        // pipe, sky.exr and both notes entries are left out.
        QTest::newRow("a folder lists subfolders and matching files")
            << environment << "/"
            << QStringList{"folder.hdr", "Skies", "Studio", "linked sky.hdr", "photo.jpeg", "sky.hdr",
                           "studio.JPG", "Sunset.HDR"}
            << 3;
        QTest::newRow("lower case matches any case")
            << environment << "/s" << QStringList{"Skies", "Studio", "sky.hdr", "studio.JPG", "Sunset.HDR"} << 2;
        QTest::newRow("a capital asks for that case")
            << environment << "/S" << QStringList{"Skies", "Studio", "Sunset.HDR"} << 2;
        QTest::newRow("a dot shows hidden files") << environment << "/." << QStringList{".hidden.hdr"} << 0;
        // As a mere filter this text would leave one row. Naming a file exactly shows the whole
        // folder instead, so choosing a file does not make its neighbours vanish.
        QTest::newRow("a file named exactly keeps the folder listed")
            << environment << "/sky.hdr"
            << QStringList{"folder.hdr", "Skies", "Studio", "linked sky.hdr", "photo.jpeg", "sky.hdr",
                           "studio.JPG", "Sunset.HDR"}
            << 3;
        QTest::newRow("inside a subfolder") << environment << "/Skies/" << QStringList{"inner.png"} << 0;
        QTest::newRow("only the filter's extensions")
            << "*.EXR" << "/" << QStringList{"folder.hdr", "Skies", "Studio", "sky.exr"} << 3;
        QTest::newRow("every regular file")
            << "All files (*)" << "/"
            << QStringList{"folder.hdr", "Skies", "Studio", "linked notes.hdr.txt", "linked sky.hdr", "notes.txt",
                           "photo.jpeg", "sky.exr", "sky.hdr", "studio.JPG", "Sunset.HDR"}
            << 3;
        QTest::newRow("no filter lists folders only")
            << "" << "/" << QStringList{"folder.hdr", "Skies", "Studio"} << 3;
    }

    void fileListing()
    {
        QFETCH(QString, filter);
        QFETCH(QString, typed);
        QFETCH(QStringList, rows);
        QFETCH(int, folderRows);
        QTemporaryDir dir;
        QVERIFY(makeFileFolder(dir.path()));
        FolderChooserModel model;
        model.setFileFilter(filter);
        model.setText(dir.path() + typed);
        QVERIFY(settled(model));
        QCOMPARE(names(model), rows);
        // For eight rows with three folders this gives three times false and then five times true.
        QList<bool> flags(rows.size(), true);
        for (int row = 0; row < folderRows; ++row)
            flags[row] = false;
        QCOMPARE(fileFlags(model), flags);
        // Without a file row, rows.at(folderRows) would be out of range.
        if (folderRows < rows.size()) {
            // A file row's text names the file, without a final slash.
            QCOMPARE(model.textForRow(folderRows), QDir(model.listedFolder()).filePath(rows.at(folderRows)));
        }
    }

    // The file the text names, when it is a regular file matching the filter.
    void chosenFile_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("kind");
        const QString environment = QStringLiteral("Environment files (*.hdr *.png *.jpg *.jpeg)");
        QTest::newRow("a matching file") << environment << "/sky.hdr" << "/sky.hdr" << int(FolderChooserModel::MatchingFile);
        QTest::newRow("upper-case extension")
            << environment << "/Sunset.HDR" << "/Sunset.HDR" << int(FolderChooserModel::MatchingFile);
        // "Skies/.." cancels out, so the chosen file is given by its cleaned path, "/studio.JPG".
        QTest::newRow("spelled untidily")
            << environment << "//Skies/../studio.JPG" << "/studio.JPG" << int(FolderChooserModel::MatchingFile);
        QTest::newRow("a link to a matching file")
            << environment << "/linked sky.hdr" << "/linked sky.hdr" << int(FolderChooserModel::MatchingFile);
        QTest::newRow("another kind of file") << environment << "/notes.txt" << "" << int(FolderChooserModel::OtherFile);
        QTest::newRow("a pipe") << environment << "/pipe.hdr" << "" << int(FolderChooserModel::OtherFile);
        QTest::newRow("a folder") << environment << "/Skies" << "" << int(FolderChooserModel::FolderPath);
        QTest::newRow("a folder named like a file")
            << environment << "/folder.hdr" << "" << int(FolderChooserModel::FolderPath);
        QTest::newRow("missing") << environment << "/gone.hdr" << "" << int(FolderChooserModel::NoPath);
        // The slash asks for a folder called sky.hdr, and there is none, so the text names nothing
        // at all.
        QTest::newRow("a file with a slash after it") << environment << "/sky.hdr/" << "" << int(FolderChooserModel::NoPath);
        // The file exists, but with no patterns it cannot match, so it counts as another kind of
        // file.
        QTest::newRow("no filter takes no file") << "" << "/sky.hdr" << "" << int(FolderChooserModel::OtherFile);
    }

    void chosenFile()
    {
        QFETCH(QString, filter);
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        QFETCH(int, kind);
        QTemporaryDir dir;
        QVERIFY(makeFileFolder(dir.path()));
        FolderChooserModel model;
        model.setFileFilter(filter);
        model.setText(dir.path() + typed);
        QVERIFY(settled(model));
        QCOMPARE(int(model.pathKind()), kind);
        QCOMPARE(model.chosenFile(), chosen.isEmpty() ? QString() : QDir::cleanPath(dir.path() + chosen));
        // The folder side is untouched by the file mode.
        QCOMPARE(model.chosenFolder().isEmpty(), kind != int(FolderChooserModel::FolderPath));
    }

    void fileCompletion_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("completed");
        // The completion takes over the case of the name found: "sun" becomes "Sunset.HDR".
        QTest::newRow("a single file, no slash") << "/sun" << "/Sunset.HDR";
        QTest::newRow("a single folder") << "/Sk" << "/Skies/";
        // Skies and sky.hdr both match and part at the third letter, so nothing can be added and
        // the typed case is kept.
        QTest::newRow("a folder and a file parting in case") << "/sk" << "/sk";
        QTest::newRow("a file of another kind is not offered") << "/not" << "/not";
        QTest::newRow("inside a subfolder") << "/Skies/i" << "/Skies/inner.png";
    }

    void fileCompletion()
    {
        QFETCH(QString, typed);
        QFETCH(QString, completed);
        QTemporaryDir dir;
        QVERIFY(makeFileFolder(dir.path()));
        FolderChooserModel model;
        model.setFileFilter(QStringLiteral("Environment files (*.hdr *.png *.jpg *.jpeg)"));
        model.setText(dir.path() + typed);
        QVERIFY(settled(model));
        QCOMPARE(model.completion(), dir.path() + completed);
    }

    // Setting a filter reads the listed folder again; files are capped with
    // the folders, after them.
    void filterChangeAndLongFileListings()
    {
        QTemporaryDir dir;
        QVERIFY(makeFileFolder(dir.path()));
        FolderChooserModel model;
        model.setText(dir.path() + "/");
        QVERIFY(settled(model));
        QCOMPARE(names(model), (QStringList{"folder.hdr", "Skies", "Studio"}));
        // Created after the first setText, so it counts just the signal sent by setting the
        // filter, which is expected before setFileFilter returns.
        QSignalSpy texts(&model, &FolderChooserModel::textChanged);
        model.setFileFilter(QStringLiteral("*.exr"));
        QCOMPARE(texts.count(), 1);
        QVERIFY(settled(model));
        QCOMPARE(names(model), (QStringList{"folder.hdr", "Skies", "Studio", "sky.exr"}));

        QTemporaryDir many;
        for (const char *folder : {"a", "b", "c"})
            QVERIFY(QDir(many.path()).mkdir(QLatin1String(folder)));
        // With the three folders this makes MaxRows + 8 entries. The "*.exr" filter set above
        // still applies and matches the upper-case extension.
        for (int i = 0; i < FolderChooserModel::MaxRows + 5; ++i) {
            QFile file(QDir(many.path()).filePath(QStringLiteral("f%1.EXR").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        model.setText(many.path() + "/");
        QVERIFY(settled(model));
        QVERIFY(model.truncated());
        QCOMPARE(model.count(), FolderChooserModel::MaxRows);
        QCOMPARE(names(model).mid(0, 4), (QStringList{"a", "b", "c", "f0.EXR"}));
        // Row 2 is the folder "c" and row 3 the first file, on either side of the border between
        // the two kinds.
        QVERIFY(!model.data(model.index(2), FolderChooserModel::IsFileRole).toBool());
        QVERIFY(model.data(model.index(3), FolderChooserModel::IsFileRole).toBool());
        model.setText(many.path() + "/f20");
        QVERIFY(!model.truncated());
        QCOMPARE(model.count(), 16); // f20, f200 to f209, f2000 to f2004
    }
};

// Supplies a main with a QCoreApplication, which gives the waits an event loop without needing a
// display. The .moc include below is needed because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestFolderChooserModel)
#include "tst_folderchoosermodel.moc"
