#include "library/WalkedKeys.h"

#include <QTest>

#include <vector>

namespace {

struct Item
{
    QString path;
    QString folder;
};

// Items of `files` ("folder/name", relative to /lib), a folder's files
// sharing one folder text per run as the walk gives them.
std::vector<Item> itemsOf(const QStringList &files)
{
    std::vector<Item> items;
    QString folder;
    for (const QString &file : files) {
        const QString path = QStringLiteral("/lib/") + file;
        const QString itemFolder = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (itemFolder != folder)
            folder = itemFolder;
        items.push_back({path, folder});
    }
    return items;
}

WalkedKeys keysOf(const std::vector<Item> &items)
{
    return WalkedKeys::of(
        items.data(), qsizetype(items.size()), [](const Item &item) -> const QString & { return item.path; },
        [](const Item &item) -> const QString & { return item.folder; });
}

} // namespace

// The walked files' keys, made from the walk's entries and then thinned to
// the files the analysis indexes, equal the keys made from those files alone.
class TestWalkedKeys : public QObject
{
    Q_OBJECT

private slots:
    void keepingEqualsMakingFromTheKeptFiles_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("kept"); // one flag per file

        const QStringList files{"a/1.png", "a/2.txt", "b/1.fbx", "b/2.png", "c/readme.txt",
                                "a/3.png", "d/x/1.png"};
        QTest::newRow("every file kept") << files << QStringLiteral("1111111");
        QTest::newRow("some dropped") << files << QStringLiteral("1011101");
        QTest::newRow("a folder's only file dropped") << files << QStringLiteral("1111011");
        QTest::newRow("a folder's every run dropped") << files << QStringLiteral("0011101");
        QTest::newRow("every file dropped") << files << QStringLiteral("0000000");
        QTest::newRow("nothing walked") << QStringList() << QString();
        // Thousands of folders, a third of them emptied: erasing while
        // going through the table moves entries from its start to its end,
        // where a pass that erases as it goes renumbers them a second time.
        QStringList many;
        QString manyKept;
        for (int f = 0; f < 3000; ++f) {
            many << QStringLiteral("f%1/a.png").arg(f) << QStringLiteral("f%1/b.txt").arg(f);
            manyKept += f % 3 == 0 ? QStringLiteral("00") : QStringLiteral("10");
        }
        QTest::newRow("many folders, a third emptied") << many << manyKept;
        QTest::newRow("unclean paths") << QStringList{"a/./1.png", "a//2.png", "b/../c/3.png"}
                                       << QStringLiteral("101");
    }

    void keepingEqualsMakingFromTheKeptFiles()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, kept);
        const std::vector<Item> items = itemsOf(files);
        std::vector<char> flags;
        std::vector<Item> keptItems;
        for (qsizetype i = 0; i < kept.size(); ++i) {
            flags.push_back(kept.at(i) == QLatin1Char('1'));
            if (flags.back())
                keptItems.push_back(items[size_t(i)]);
        }

        // Where a table's entries lie hangs on the hash seed; the large table
        // takes many, as only about one seed in a few hundred puts an erased
        // folder where the table wraps around.
        const int seeds = items.size() > 1000 ? 500 : 1;
        for (int seed = 0; seed < seeds; ++seed) {
            QHashSeed::resetRandomGlobalSeed();
            WalkedKeys thinned = keysOf(items);
            thinned.keepOnly(flags);
            const WalkedKeys expected = keysOf(keptItems);
            QCOMPARE(thinned.pathKeys, expected.pathKeys);
            QCOMPARE(thinned.folderKeys, expected.folderKeys);
            QCOMPARE(thinned.byFolder, expected.byFolder);
        }
    }

    // The keys themselves: clean paths as they are, others cleaned; a
    // folder's files listed in walk order, also when its runs are apart.
    void keysOfTheFiles()
    {
        const WalkedKeys keys = keysOf(itemsOf({"a/1.png", "b//2.png", "a/3.png"}));
        QCOMPARE(keys.pathKeys, (QStringList{"/lib/a/1.png", "/lib/b/2.png", "/lib/a/3.png"}));
        QCOMPARE(keys.folderKeys, (QStringList{"/lib/a", "/lib/b", "/lib/a"}));
        QCOMPARE(keys.byFolder.value(QStringLiteral("/lib/a")), (QList<int>{0, 2}));
        QCOMPARE(keys.byFolder.value(QStringLiteral("/lib/b")), (QList<int>{1}));
        QCOMPARE(keys.byFolder.size(), qsizetype(2));
    }
};

QTEST_GUILESS_MAIN(TestWalkedKeys)
#include "tst_walkedkeys.moc"
