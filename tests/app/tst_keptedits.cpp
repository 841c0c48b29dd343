// Edits the user made that quitting could not write, because another
// connection held the library's write lock past the quit's bound: they are
// kept beside the library and written at the next start, and a file of kept
// edits that does not read is kept aside, never guessed at or removed.
#include "LibraryFixture.h"
#include "app/KeptEdits.h"
#include "app/LibraryEdits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSemaphore>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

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
                   && controller.libraryWrites().waiting() == 0;
        }, 30000);
    }

    static int rows(const QString &sql, const QVariantList &values = {})
    {
        Database database(path());
        if (!database.open())
            return -1;
        QSqlQuery query(QSqlDatabase::database(database.connectionName(), false));
        if (!query.prepare(sql))
            return -1;
        for (const QVariant &value : values)
            query.addBindValue(value);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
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
                               + 1000,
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
        QVERIFY2(said.filter(QStringLiteral("7 edits kept when")).size() == 1,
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
                     QStringLiteral("%1 kept when").arg(unreadable == 1 ? QStringLiteral("1 edit")
                                                                       : QStringLiteral("%1 edits").arg(unreadable)))
                     && controller.statusMessage().contains(files.constFirst()),
                 qPrintable(controller.statusMessage()));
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
        queue->adoptKeptEdits();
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
                           + 1000,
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
