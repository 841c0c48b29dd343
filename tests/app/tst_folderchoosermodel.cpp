#include "app/FolderChooserModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The listing behind the window's own folder chooser: what the typed text
// lists and names, completion, hidden folders, case, links, and listings
// that arrive for a folder the text has already left.
class TestFolderChooserModel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;

    QString root() const { return m_root.path(); }

    bool makeFolders(const QStringList &names) const
    {
        for (const QString &name : names) {
            if (!QDir(root()).mkpath(name))
                return false;
        }
        return true;
    }

    static QStringList names(const FolderChooserModel &model)
    {
        QStringList list;
        for (int row = 0; row < model.rowCount(); ++row)
            list << model.data(model.index(row), FolderChooserModel::NameRole).toString();
        return list;
    }

    static bool settled(FolderChooserModel &model)
    {
        return QTest::qWaitFor([&model] { return !model.loading(); }, 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(makeFolders({"Wood", "wooden planks", "Wool", "metal", "scan 10", "scan 9", ".cache",
                             "Wood/Oak", "Wood/Pine"}));
        QFile file(QDir(root()).filePath("wood.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A link to a folder is offered; a link to a file is not.
        QVERIFY(QFile::link(QDir(root()).filePath("metal"), QDir(root()).filePath("linked metal")));
        QVERIFY(QFile::link(QDir(root()).filePath("wood.txt"), QDir(root()).filePath("linked file")));
    }

    void listingFollowsTheText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("rows");
        // Sorted ignoring case, numbers by value; no files, no hidden folders.
        QTest::newRow("a folder with its slash lists its subfolders")
            << "/" << QStringList{"linked metal", "metal", "scan 9", "scan 10", "Wood", "wooden planks", "Wool"}
           ;
        QTest::newRow("lower case matches any case")
            << "/woo" << QStringList{"Wood", "wooden planks", "Wool"};
        QTest::newRow("a capital asks for that case") << "/Woo" << QStringList{"Wood", "Wool"};
        QTest::newRow("a dot shows hidden folders") << "/." << QStringList{".cache"};
        QTest::newRow("inside a subfolder") << "/Wood/" << QStringList{"Oak", "Pine"};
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
        if (!rows.isEmpty()) {
            QCOMPARE(model.data(model.index(0), FolderChooserModel::PathRole).toString(),
                     QDir(model.listedFolder()).filePath(rows.constFirst()));
        }
    }

    // Open takes the folder the text names, nothing else.
    void chosenFolder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("with the slash") << "/Wood/" << "/Wood";
        QTest::newRow("without it") << "/Wood" << "/Wood";
        QTest::newRow("spelled untidily") << "//Wood/./Oak/../" << "/Wood";
        QTest::newRow("half a name") << "/Woo" << "";
        QTest::newRow("a file") << "/wood.txt" << "";
        QTest::newRow("a link to a folder") << "/linked metal" << "/linked metal";
    }

    void chosenFolder()
    {
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        FolderChooserModel model;
        model.setText(root() + typed);
        QCOMPARE(model.chosenFolder(), chosen.isEmpty() ? QString() : QDir::cleanPath(root() + chosen));
        QCOMPARE(model.urlOf(model.chosenFolder()),
                 chosen.isEmpty() ? QUrl() : QUrl::fromLocalFile(QDir::cleanPath(root() + chosen)));
    }

    void homeAndRelativeTexts()
    {
        const QString home = QDir::homePath();
        QCOMPARE(FolderChooserModel::homeText(), home.endsWith('/') ? home : home + '/');
        QCOMPARE(FolderChooserModel::expanded("~"), home);
        QCOMPARE(FolderChooserModel::expanded("~/Assets"), home + "/Assets");
        QCOMPARE(FolderChooserModel::expanded("Assets/wood"), home + "/Assets/wood");
        QCOMPARE(FolderChooserModel::expanded("/abs"), QStringLiteral("/abs"));
        QCOMPARE(FolderChooserModel::expanded(QString()), QString());
        QCOMPARE(FolderChooserModel::folderPart("/a/b/c"), QStringLiteral("/a/b"));
        QCOMPARE(FolderChooserModel::folderPart("/a/b/"), QStringLiteral("/a/b"));
        QCOMPARE(FolderChooserModel::folderPart("/"), QStringLiteral("/"));
        QCOMPARE(FolderChooserModel::namePart("/a/b/c"), QStringLiteral("c"));
        QCOMPARE(FolderChooserModel::namePart("/a/b/"), QString());

        FolderChooserModel model;
        model.setText(QString());
        QVERIFY(!model.loading());
        QCOMPARE(model.count(), 0);
        QVERIFY(model.chosenFolder().isEmpty());
    }

    void completion_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("completed");
        QTest::newRow("matches parting after the typed start") << "/Woo" << "/Woo";
        QTest::newRow("the shared start of the matches") << "/woode" << "/wooden planks/";
        QTest::newRow("one capital match") << "/Wooden" << "/Wooden";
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
        QCOMPARE(model.textForRow(-1), model.text());
        QCOMPARE(model.textForRow(model.count()), model.text());

        model.setText(root() + "/Wood/");
        QCOMPARE(model.parentText(), root() + "/");
        // Up from a half-typed name goes up from the folder it is in.
        model.setText(root() + "/Wood/Oa");
        QCOMPARE(model.parentText(), root() + "/");
        model.setText(root() + "/Wood");
        QCOMPARE(model.parentText(), root() + "/");
        model.setText("/");
        QCOMPARE(model.parentText(), QStringLiteral("/"));
    }

    // Typing more of a name filters the names already read; a listing that
    // arrives after the text moved to another folder is dropped.
    void typingNarrowsWithoutReadingAgain()
    {
        FolderChooserModel model;
        QSignalSpy listings(&model, &FolderChooserModel::listingChanged);
        model.setText(root() + "/w");
        QVERIFY(model.loading());
        QVERIFY(settled(model));
        QCOMPARE(names(model), (QStringList{"Wood", "wooden planks", "Wool"}));
        model.setText(root() + "/wo");
        QVERIFY(!model.loading());
        model.setText(root() + "/woode");
        QVERIFY(!model.loading());
        QCOMPARE(names(model), QStringList{"wooden planks"});

        // Two folders in quick succession: only the last one's rows show.
        model.setText(root() + "/Wood/");
        model.setText(root() + "/");
        QVERIFY(settled(model));
        QTest::qWait(50);
        QVERIFY(names(model).contains("Wood"));
        QCOMPARE(model.listedFolder(), QDir::cleanPath(root()));

        // A folder made meanwhile shows after a refresh.
        QVERIFY(makeFolders({"added later"}));
        model.refresh();
        QVERIFY(settled(model));
        QVERIFY(names(model).contains("added later"));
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
        QCOMPARE(model.count(), 16); // f20, f200 to f209, f2000 to f2004
    }
};

QTEST_GUILESS_MAIN(TestFolderChooserModel)
#include "tst_folderchoosermodel.moc"
