// Edits the user made that quitting could not write, because another
// connection held the library's write lock past the quit's bound: they are
// kept beside the library and written at the next start, and a file of kept
// edits that does not read is kept aside, never guessed at or removed.
#include "LibraryFixture.h"
#include "app/KeptEdits.h"
#include "app/LibraryEdits.h"
#include "library/Taxonomy.h"
#include "tests/library/support/FullDisk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSemaphore>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

class TestKeptEdits : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

    static QString path() { return AppController::databasePath(); }
    static QString keptPath() { return KeptEdits::pathFor(path()); }

    static bool bootstrap(AppController &controller)
    {
        controller.startAsyncBootstrap();
        return QTest::qWaitFor([&] {
            return controller.bootstrapApplied() && !controller.libraryLoading()
                   && !controller.libraryUpkeepRunning() && !controller.taxonomyMaintenanceRunning()
                   && controller.libraryWrites().idle();
        }, 30000);
    }

    static int rows(const QString &sql, const QVariantList &values = {})
    {
        return LibraryFixture::countOnLibrary(sql, values);
    }

    static QByteArray bytesOf(const QString &file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // The files beside the library named after the kept edits.
    static QStringList keptFiles()
    {
        const QFileInfo info(keptPath());
        return QDir(info.absolutePath())
            .entryList({info.fileName() + QLatin1Char('*')}, QDir::Files, QDir::Name);
    }

    static QByteArray line(const QJsonObject &record)
    {
        return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    void init() { QVERIFY(m_fixture.makeHome()); }

    // Every kind of edit, made while another connection holds the write
    // lock until after the application has quit: the quit ends within its
    // bound, the edits are kept in the order they were made, and the next
    // start writes them all and lets go of the file.
    void editsHeldPastTheQuitAreWrittenAtTheNextStart()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root) && LibraryFixture::scanInto(root));
        const QString spare = m_fixture.libraryPath(QStringLiteral("Spare"));
        const QString added = m_fixture.libraryPath(QStringLiteral("Added"));
        QVERIFY(QDir().mkpath(spare) && QDir().mkpath(added));
        QVERIFY(LibraryFixture::scanInto(spare));
        QString favouriteKey;
        QString taggedKey;
        QString removedKey;
        {
            AppController controller;
            QVERIFY(bootstrap(controller));
            QVERIFY(!controller.scanning());
            auto &grid = *static_cast<AssetListModel *>(controller.assetsModel());
            QVERIFY(grid.rowCount() >= 3);
            const AssetSummary favourite = grid.asset(grid.index(0));
            const AssetSummary tagged = grid.asset(grid.index(1));
            const AssetSummary removed = grid.asset(grid.index(2));
            favouriteKey = favourite.key;
            taggedKey = tagged.key;
            removedKey = removed.key;
            qint64 spareId = 0;
            {
                Database database(path());
                QVERIFY(database.open());
                for (const Database::FolderEntry &folder : database.folders()) {
                    if (folder.second == spare)
                        spareId = folder.first;
                }
            }
            QVERIFY(spareId != 0);

            Database holder(path());
            QVERIFY(holder.open());
            QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
            controller.toggleFavorite(favourite.id);
            controller.selectAsset(tagged.id);
            controller.addUserTag(QStringLiteral("Mossy"));
            controller.addUserTag(QStringLiteral("Wet"));
            controller.removeUserTag(QStringLiteral("Wet"));
            controller.removeAsset(removed.id);
            controller.addLibraryFolder(QUrl::fromLocalFile(added));
            controller.removeLibraryFolder(spareId);
            QCOMPARE(controller.libraryWrites().waiting(), 7);

            QElapsedTimer quitting;
            quitting.start();
            controller.shutdown();
            QVERIFY2(quitting.elapsed()
                         < (LibraryWriteQueue::kFinalWriteBound + LibraryWriteQueue::kAttemptGrace)
                                   .count()
                               + 5000,
                     qPrintable(QString::number(quitting.elapsed())));
            QVERIFY(controller.lostEdits().isEmpty());
            // Nothing was written, all of it kept, in order.
            const KeptEdits::Read kept = KeptEdits::read(keptPath());
            QCOMPARE(kept.unreadable, 0);
            QStringList kinds;
            for (const QJsonObject &edit : kept.edits)
                kinds.append(edit.value(QStringLiteral("edit")).toString());
            QCOMPARE(kinds, QStringList({"favourite", "tag-added", "tag-added", "tag-removed",
                                         "asset-removed", "folder-added", "folder-removed"}));
            QVERIFY(holder.exec(QStringLiteral("ROLLBACK")));
        }
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM favorites")), 0);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM asset_exclusions")), 0);

        AppController next;
        QStringList said;
        connect(&next, &AppController::statusMessageChanged, this,
                [&] { said.append(next.statusMessage()); });
        QVERIFY(bootstrap(next));
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM favorites WHERE asset_key=?"), {favouriteKey}),
                 1);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM asset_tags JOIN tags ON "
                                     "tags.id=asset_tags.tag_id WHERE asset_key=? AND "
                                     "source='user' AND normalized_name='mossy'"), {taggedKey}),
                 1);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM asset_tags JOIN tags ON "
                                     "tags.id=asset_tags.tag_id WHERE asset_key=? AND "
                                     "normalized_name='wet'"), {taggedKey}),
                 0);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM asset_exclusions WHERE asset_key=?"), {removedKey}),
                 1);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM folders WHERE path=?"), {added}), 1);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM folders WHERE path=?"), {spare}), 0);
        QVERIFY(keptFiles().isEmpty());
        QVERIFY2(said.filter(QStringLiteral("7 edits kept from")).size() == 1,
                 qPrintable(said.join(QLatin1Char('\n'))));
        // The grid shows them: the favourite is starred, the removed asset gone.
        auto &grid = *static_cast<AssetListModel *>(next.assetsModel());
        bool starred = false;
        bool removedShown = false;
        for (int row = 0; row < grid.rowCount(); ++row) {
            const AssetSummary asset = grid.asset(grid.index(row));
            starred = starred || (asset.key == favouriteKey && asset.favorite);
            removedShown = removedShown || asset.key == removedKey;
        }
        QVERIFY(starred);
        QVERIFY(!removedShown);
    }

    // A start while the lock is still held keeps waiting without losing
    // them: quitting again keeps them again.
    void keptEditsStillWaitingAtTheNextQuitAreKeptAgain()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root) && LibraryFixture::scanInto(root));
        QString key;
        {
            Database database(path());
            QVERIFY(database.open());
            key = database.assets().value(0).key;
        }
        QVERIFY(!key.isEmpty());
        QVERIFY(KeptEdits::write(keptPath(), {LibraryEdits::favourite(key, true).record}, nullptr));
        Database holder(path());
        QVERIFY(holder.open());
        {
            AppController controller;
            QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
            controller.startAsyncBootstrap();
            QTRY_COMPARE(controller.libraryWrites().waiting(), 1);
            controller.shutdown();
        }
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK")));
        QCOMPARE(KeptEdits::read(keptPath()).edits.size(), 1);
        AppController next;
        QVERIFY(bootstrap(next));
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM favorites WHERE asset_key=?"), {key}),
                 1);
        QVERIFY(keptFiles().isEmpty());
    }

    // What does not read as an edit is never guessed at: the edits that do
    // read are written, and the file is kept aside, byte for byte.
    void keptEditsThatDoNotReadAreKeptAside_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("unreadable");
        QTest::newRow("half-written last line") << QByteArray("{\"edit\":\"favourite\",\"ke") << 1;
        QTest::newRow("damaged bytes") << QByteArray("\x00\x01\xff garbage\n", 12) << 1;
        QTest::newRow("not an edit") << QByteArray("{\"key\":\"a\"}\n[1,2]\n") << 2;
        QTest::newRow("an edit this version does not know")
            << QByteArray("{\"edit\":\"recolour\",\"key\":\"a\"}\n") << 1;
        QTest::newRow("a favourite without its key")
            << QByteArray("{\"edit\":\"favourite\",\"favourite\":true}\n") << 1;
        QTest::newRow("nothing more") << QByteArray() << 0;
    }

    void keptEditsThatDoNotReadAreKeptAside()
    {
        QFETCH(QByteArray, tail);
        QFETCH(int, unreadable);
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root) && LibraryFixture::scanInto(root));
        QString key;
        {
            Database database(path());
            QVERIFY(database.open());
            key = database.assets().value(0).key;
        }
        const QByteArray bytes = line(LibraryEdits::favourite(key, true).record) + tail;
        {
            QFile file(keptPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        AppController controller;
        QVERIFY(bootstrap(controller));
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM favorites WHERE asset_key=?"), {key}),
                 1);
        const QStringList files = keptFiles();
        if (unreadable == 0) {
            QVERIFY2(files.isEmpty(), qPrintable(files.join(", ")));
            return;
        }
        QCOMPARE(files.size(), 1);
        QVERIFY(files.constFirst().startsWith(QFileInfo(keptPath()).fileName()
                                              + QStringLiteral(".unreadable-")));
        const QString aside = QFileInfo(keptPath()).dir().filePath(files.constFirst());
        QCOMPARE(bytesOf(aside), bytes);
        QVERIFY2(controller.statusMessage().contains(
                     QStringLiteral("%1 kept from").arg(unreadable == 1 ? QStringLiteral("1 edit")
                                                                       : QStringLiteral("%1 edits").arg(unreadable)))
                     && controller.statusMessage().contains(files.constFirst()),
                 qPrintable(controller.statusMessage()));
    }

    static QString firstAssetKey(int row = 0)
    {
        Database database(path());
        return database.open() ? database.assets().value(row).key : QString();
    }

    // Kept edits met at the next start by a disk with no room stay kept,
    // whole, and are written at a start with room again; the message says
    // how many were kept for later and never that they were lost.
    void keptEditsMetByAFullDiskAreWrittenOnceThereIsRoom_data()
    {
        QTest::addColumn<int>("roomKb");
        QTest::addColumn<bool>("noneFits");
        QTest::newRow("36 KB free: none fits") << 36 << true;
        QTest::newRow("48 KB free: some fit") << 48 << false;
    }

    void keptEditsMetByAFullDiskAreWrittenOnceThereIsRoom()
    {
        QFETCH(int, roomKb);
        QFETCH(bool, noneFits);
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        FullDisk disk(8192);
        const QString data = QFileInfo(path()).absolutePath();
        QVERIFY(!QFileInfo::exists(data) || QDir(data).removeRecursively());
        QVERIFY(QDir().mkpath(QFileInfo(data).absolutePath()) && QFile::link(disk.path(), data));
        QVERIFY(LibraryFixture::scanInto(root));
        const QString favourite = firstAssetKey(0);
        const QString tagged = firstAssetKey(1);
        QVERIFY(!favourite.isEmpty() && !tagged.isEmpty());
        const QList<QJsonObject> kept{
            LibraryEdits::favourite(favourite, true).record,
            LibraryEdits::userTag(tagged, QStringLiteral("Mossy"), true, Taxonomy()).record};
        QVERIFY(KeptEdits::write(keptPath(), kept, nullptr));
        const QByteArray keptBytes = bytesOf(keptPath());
        {
            // An empty log: the edits must grow it.
            Database database(path());
            QVERIFY(database.open() && database.checkpoint());
        }
        if (!disk.mounted())
            QSKIP("No tmpfs can be mounted here");
        // A few KB left: the library opens, the edits do not fit.
        QVERIFY(disk.fill());
        {
            QFile filler(QDir(disk.path()).filePath(QStringLiteral("filler")));
            QVERIFY(filler.resize(filler.size() - roomKb * 1024));
        }
        {
            AppController controller;
            QStringList said;
            connect(&controller, &AppController::statusMessageChanged, this,
                    [&] { said.append(controller.statusMessage()); });
            QVERIFY(bootstrap(controller));
            const QString all = said.join(QLatin1Char('\n'));
            const QString later = noneFits ? QStringLiteral("2 edits kept from")
                                           : QStringLiteral("1 edit kept from");
            QVERIFY2(all.contains(later + QStringLiteral(" %1's last run could not be saved yet "
                                                         "(the disk holding %2 is full); ")
                                              .arg(QGuiApplication::applicationDisplayName(),
                                                   QDir::toNativeSeparators(data)))
                         && all.contains(QStringLiteral("kept for the next start")),
                     qPrintable(all));
            QVERIFY2(!all.contains(QStringLiteral("were saved")),
                     qPrintable(all));
            controller.shutdown();
        }
        // What was not written is still kept (the file could not be
        // rewritten on the full disk: it stays as it was, which writing
        // again changes nothing).
        if (noneFits)
            QCOMPARE(bytesOf(keptPath()), keptBytes);
        QVERIFY(!KeptEdits::read(keptPath()).edits.isEmpty());
        disk.release();

        AppController next;
        QStringList said;
        connect(&next, &AppController::statusMessageChanged, this,
                [&] { said.append(next.statusMessage()); });
        QVERIFY(bootstrap(next));
        QCOMPARE(LibraryFixture::favouritesOf(favourite), 1);
        QCOMPARE(LibraryFixture::userTagsOf(tagged, QStringLiteral("mossy")), 1);
        QVERIFY(keptFiles().isEmpty());
        QVERIFY2(said.filter(QStringLiteral("last run w")).size() == 1,
                 qPrintable(said.join(QLatin1Char('\n'))));
    }

    // A kept edit the library refuses whatever happens (a folder that is a
    // file now) is said and dropped; the others are written and the file goes.
    void keptEditThatCanNeverApplyIsSaidAndDropped()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root) && LibraryFixture::scanInto(root));
        const QString key = firstAssetKey();
        const QString file = m_fixture.libraryPath(QStringLiteral("was a folder"));
        QVERIFY(LibraryFixture::writeFile(file, 10));
        QVERIFY(KeptEdits::write(keptPath(),
                                 {LibraryEdits::folderAddition(file).record,
                                  LibraryEdits::favourite(key, true).record},
                                 nullptr));
        AppController controller;
        QVERIFY(bootstrap(controller));
        QCOMPARE(LibraryFixture::favouritesOf(key), 1);
        QVERIFY(keptFiles().isEmpty());
        const QString status = controller.statusMessage();
        QVERIFY2(status.contains(QStringLiteral("1 edit kept from"))
                     && status.contains(QStringLiteral("can no longer apply"))
                     && status.contains(QStringLiteral("not a folder"))
                     && status.contains(QStringLiteral("1 edit was saved")),
                 qPrintable(status));
    }

    // A kept folder addition whose line outlived its write (the process
    // ended between the two) finds its folder in the library: it is said
    // as saved, never as one that can no longer apply.
    void keptFolderAdditionAlreadyWrittenIsSaved()
    {
        const QString added = m_fixture.libraryPath(QStringLiteral("Added"));
        QVERIFY(QDir().mkpath(added));
        {
            Database database(path());
            QVERIFY(database.open());
            QVERIFY(database.addFolder(added) != 0);
        }
        QVERIFY(KeptEdits::write(keptPath(), {LibraryEdits::folderAddition(added).record},
                                 nullptr));
        AppController controller;
        QStringList said;
        connect(&controller, &AppController::statusMessageChanged, this,
                [&] { said.append(controller.statusMessage()); });
        QVERIFY(bootstrap(controller));
        const QString all = said.join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QStringLiteral("1 edit kept from %1's last run was saved.")
                                  .arg(QGuiApplication::applicationDisplayName())),
                 qPrintable(all));
        QVERIFY2(!all.contains(QStringLiteral("no longer apply")), qPrintable(all));
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM folders WHERE path=?"), {added}), 1);
        QVERIFY(keptFiles().isEmpty());
    }

    // An edit made in this run that is written makes a kept edit of the
    // same thing moot: the next start does not undo it with the older one.
    // Moot means known to be older: a kept line the writer never met (none
    // of its edits put it there) is taken as newer than any, and stays.
    void writtenEditDropsTheKeptEditItMakesMoot_data()
    {
        QTest::addColumn<bool>("known");
        QTest::newRow("kept edit met by this run") << true;
        QTest::newRow("kept line this run never met") << false;
    }

    void writtenEditDropsTheKeptEditItMakesMoot()
    {
        QFETCH(bool, known);
        Database gui(path());
        QVERIFY(gui.open());
        const QJsonObject older = LibraryEdits::favourite(QStringLiteral("a|crate"), true).record;
        const QJsonObject other = LibraryEdits::favourite(QStringLiteral("a|lamp"), true).record;
        QVERIFY(KeptEdits::write(keptPath(), {older, other}, nullptr));
        LibraryWriteQueue queue(gui);
        queue.setKeptEditsPath(keptPath());
        if (known) {
            // As the start sends it: it fails for a reason that may pass
            // (SQLite's own failure), so its line stays, known as older.
            bool kept = false;
            int done = 0;
            queue.submit(
                [](Database &database, QString *error) {
                    return database.exec(QStringLiteral("SELECT * FROM no_such_table"), error);
                },
                [&](bool saved, const QString &) {
                    kept = !saved && queue.fate().kept;
                    ++done;
                },
                older, LibraryWriteQueue::Line::InFile);
            QTRY_COMPARE(done, 1);
            QVERIFY(kept);
            QCOMPARE(KeptEdits::read(keptPath()).edits, (QList<QJsonObject>{older, other}));
        }
        const LibraryEdits::Edit newer = LibraryEdits::favourite(QStringLiteral("a|crate"), false);
        QVERIFY(queue.submit(newer.write, {}, newer.record));
        // Taken out on the writer's thread.
        QTRY_VERIFY(queue.idle());
        const QList<QJsonObject> left =
            known ? QList<QJsonObject>{other} : QList<QJsonObject>{older, other};
        QCOMPARE(KeptEdits::read(keptPath()).edits, left);
        QVERIFY(queue.finish());
        QCOMPARE(KeptEdits::read(keptPath()).edits, left);
    }

    // A line appended while written lines leave the file (the window's
    // thread keeps a waiting edit as the writer takes written ones out) is
    // carried into the new file, whether some lines stay or none; no new
    // file is left beside it.
    void lineAppendedWhileLinesLeaveIsCarriedOver_data()
    {
        QTest::addColumn<bool>("someStay");
        QTest::newRow("some lines stay") << true;
        QTest::newRow("every line leaves") << false;
    }

    void lineAppendedWhileLinesLeaveIsCarriedOver()
    {
        QFETCH(bool, someStay);
        QVERIFY(QDir().mkpath(QFileInfo(keptPath()).absolutePath()));
        const QJsonObject written = LibraryEdits::favourite(QStringLiteral("a|crate"), true).record;
        const QJsonObject staying = LibraryEdits::favourite(QStringLiteral("a|lamp"), true).record;
        const QJsonObject appended = LibraryEdits::assetRemoval(QStringLiteral("a|crate")).record;
        QList<QJsonObject> before{written};
        if (someStay)
            before.append(staying);
        QVERIFY(KeptEdits::write(keptPath(), before, nullptr));
        std::mutex appends;
        bool appendedOnce = false;
        QString error;
        const bool replaced = KeptEdits::remove(
            keptPath(),
            [&]() -> KeptEdits::Judge {
                return [&](const QJsonObject &line) {
                    if (!appendedOnce) {
                        appendedOnce = true;
                        QString failure;
                        if (!KeptEdits::append(keptPath(), appended, appends, &failure))
                            qWarning().noquote() << "append failed:" << failure;
                    }
                    return line == written;
                };
            },
            appends, &error);
        QVERIFY2(replaced, qPrintable(error));
        QList<QJsonObject> after;
        if (someStay)
            after.append(staying);
        after.append(appended);
        QCOMPARE(KeptEdits::read(keptPath()).edits, after);
        QCOMPARE(keptFiles(), QStringList{QFileInfo(keptPath()).fileName()});
    }

    // Something other than a file at the kept edits' place (a FIFO, which
    // an open() would wait on for a writer; a link to an endless device) is
    // looked at without blocking and read no further than its bound: the
    // start goes on, and it is moved aside and said.
    void keptEditsPlaceHoldingNoFileCannotHoldTheStart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("link to /dev/zero") << QStringLiteral("zero");
        QTest::newRow("link to a FIFO") << QStringLiteral("fifo link");
    }

    void keptEditsPlaceHoldingNoFileCannotHoldTheStart()
    {
        QFETCH(QString, kind);
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root) && LibraryFixture::scanInto(root));
        const QByteArray place = QFile::encodeName(keptPath());
        const QByteArray fifo = QFile::encodeName(m_fixture.libraryPath(QStringLiteral("fifo")));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(place.constData(), 0600), 0);
        else if (kind == QLatin1String("zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), keptPath()));
        else
            QVERIFY(::mkfifo(fifo.constData(), 0600) == 0
                    && QFile::link(QFile::decodeName(fifo), keptPath()));
        const KeptEdits::Read read = KeptEdits::read(keptPath());
        QVERIFY(!read.missing);
        QVERIFY(read.edits.isEmpty());
        QCOMPARE(read.error, QStringLiteral("it is not a regular file"));

        AppController controller;
        QVERIFY(bootstrap(controller));
        QVERIFY2(controller.statusMessage().contains(QStringLiteral("it is not a regular file")),
                 qPrintable(controller.statusMessage()));
        QVERIFY(!QFileInfo::exists(keptPath()) && !QFileInfo(keptPath()).isSymLink());
        const QFileInfo info(keptPath());
        const QStringList aside = info.dir().entryList(
            {info.fileName() + QStringLiteral(".unreadable-*")}, QDir::AllEntries | QDir::System);
        QCOMPARE(aside.size(), 1);
    }

    // A file of edits at the place that has another name (a hard link, to
    // a file elsewhere or from one) is no place to write: what is appended
    // would be written there too. An append is refused, nothing is taken out
    // of it, it reads as unfit and is moved aside by its name alone: the
    // other name keeps its content.
    void keptEditsPlaceWithOtherNamesIsNeverWritten()
    {
        QVERIFY(QDir().mkpath(QFileInfo(keptPath()).absolutePath()));
        const QString other = m_fixture.libraryPath(QStringLiteral("elsewhere/notes.txt"));
        QVERIFY(QDir().mkpath(QFileInfo(other).absolutePath()));
        const QJsonObject written = LibraryEdits::favourite(QStringLiteral("a|crate"), true).record;
        const QByteArray before = line(written);
        {
            QFile file(other);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
        }
        QCOMPARE(::link(QFile::encodeName(other).constData(),
                        QFile::encodeName(keptPath()).constData()),
                 0);
        std::mutex appends;
        QString error;
        QVERIFY(!KeptEdits::append(keptPath(),
                                   LibraryEdits::favourite(QStringLiteral("a|lamp"), true).record,
                                   appends, &error));
        QVERIFY2(error.contains(QStringLiteral("hard-linked to another name")), qPrintable(error));
        QVERIFY(KeptEdits::remove(
            keptPath(), [&]() -> KeptEdits::Judge { return [&](const QJsonObject &) { return true; }; },
            appends, &error));
        QCOMPARE(bytesOf(other), before);
        const KeptEdits::Read read = KeptEdits::read(keptPath());
        QVERIFY(!read.missing && read.edits.isEmpty());
        QCOMPARE(read.error, QStringLiteral("it is hard-linked to another name"));
        const QString aside = KeptEdits::setAside(keptPath(), &error);
        QVERIFY2(!aside.isEmpty(), qPrintable(error));
        QVERIFY(!QFileInfo::exists(keptPath()));
        QCOMPARE(bytesOf(other), before);
        QCOMPARE(bytesOf(aside), before);
        // The place is free again: a new file of edits is made there.
        QVERIFY(KeptEdits::append(keptPath(), written, appends, &error));
        QCOMPARE(KeptEdits::read(keptPath()).edits, QList<QJsonObject>{written});
        QCOMPARE(bytesOf(other), before);
    }

    // A writer held inside an edit (its look at a folder on a share that
    // stopped answering) is not waited for past the bound: it is left, and
    // its edit and those behind it are kept.
    void writerHeldInsideAnEditIsLeftAndItsEditsKept()
    {
        Database gui(path());
        QVERIFY(gui.open());
        Database holder(path());
        QVERIFY(holder.open());
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
        auto queue = std::make_unique<LibraryWriteQueue>(gui);
        queue->setKeptEditsPath(keptPath());
        auto held = std::make_shared<QSemaphore>();
        QThread *const window = QThread::currentThread();
        const LibraryEdits::Edit first = LibraryEdits::favourite(QStringLiteral("a|crate"), true);
        const LibraryEdits::Edit second = LibraryEdits::assetRemoval(QStringLiteral("a|lamp"));
        QVERIFY(!queue->submit(
            [held, window, write = first.write](Database &database, QString *error) {
                if (QThread::currentThread() != window)
                    held->tryAcquire(1, 60000);
                return write(database, error);
            },
            {}, first.record));
        QVERIFY(!queue->submit(second.write, {}, second.record));
        QElapsedTimer quitting;
        quitting.start();
        QString lost;
        QVERIFY(queue->finish(&lost));
        QVERIFY2(quitting.elapsed()
                     < (LibraryWriteQueue::kFinalWriteBound + LibraryWriteQueue::kAttemptGrace)
                               .count()
                           + 5000,
                 qPrintable(QString::number(quitting.elapsed())));
        QVERIFY(queue->abandoned());
        const KeptEdits::Read kept = KeptEdits::read(keptPath());
        QCOMPARE(kept.edits.size(), 2);
        QCOMPARE(kept.edits.at(0).value(QStringLiteral("edit")).toString(), QStringLiteral("favourite"));
        QCOMPARE(kept.edits.at(1).value(QStringLiteral("edit")).toString(),
                 QStringLiteral("asset-removed"));
        // Gone before the writer comes back, which then reports to nobody.
        queue.reset();
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK")));
        held->release();
        QTest::qWait(500);
    }

    // Edits that can be neither written nor kept (the file's place is taken
    // and cannot be written over) are said, not dropped in silence.
    void editsThatCannotBeKeptAreSaid()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root) && LibraryFixture::scanInto(root));
        Database holder(path());
        QVERIFY(holder.open());
        AppController controller;
        QVERIFY(bootstrap(controller));
        auto &grid = *static_cast<AssetListModel *>(controller.assetsModel());
        QVERIFY(QDir().mkpath(keptPath() + QStringLiteral("/in the way")));
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
        controller.toggleFavorite(grid.asset(grid.index(0)).id);
        controller.shutdown();
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK")));
        QVERIFY(!controller.lostEdits().isEmpty());
    }
};

QTEST_MAIN(TestKeptEdits)
#include "tst_keptedits.moc"
