#include "announcements/Policy.h"

#include <QCoreApplication>
#include <QtTest>

using Announcements::Feed;
using Announcements::Item;
using Announcements::Latest;
using Announcements::Policy;

Q_DECLARE_METATYPE(QList<Announcements::Item>)

namespace {

const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
const QString kCurrent = QStringLiteral("0.1.0.2");

Item makeItem(const QString &id, const QString &type = "announcement", const QString &priority = "normal",
              const QString &version = QString(), qint64 hoursAgo = 1, const QStringList &platforms = {})
{
    Item item;
    item.id = id;
    item.type = type;
    item.priority = priority;
    item.title = "Title of " + id;
    item.body = "Body of " + id;
    item.version = version;
    item.platforms = platforms;
    item.publishedAt = kNow.addSecs(-hoursAgo * 3600);
    return item;
}

Item release(const QString &id, const QString &version, const QString &priority = "normal", qint64 hoursAgo = 1)
{
    return makeItem(id, "release", priority, version, hoursAgo);
}

Item updateOffer(const QString &version, const QString &platform = "macos")
{
    return Policy::updateItem({version, QUrl("https://example.com/get")}, platform, kCurrent, kNow.addDays(-1));
}

QStringList idsOf(const QList<Item> &items)
{
    QStringList ids;
    for (const Item &item : items)
        ids << item.id;
    return ids;
}

} // namespace

class TestAnnouncementPolicy : public QObject
{
    Q_OBJECT

private slots:
    void platformAndVersion()
    {
        QCOMPARE(Policy::platformName(), QStringLiteral("linux"));
        QCoreApplication::setApplicationVersion(kCurrent);
        QCOMPARE(Policy::currentVersion(), kCurrent);
    }

    void activeItems_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("secondsAfterNow");
        QTest::addColumn<QStringList>("active");

        QTest::newRow("macos now") << "macos" << 0
                                   << QStringList{"everywhere", "macos-only", "both", "expires-later", "published-now"};
        QTest::newRow("windows now") << "windows" << 0
                                     << QStringList{"everywhere", "windows-only", "both", "expires-later", "published-now"};
        QTest::newRow("linux now") << "linux" << 0 << QStringList{"everywhere", "expires-later", "published-now"};
        QTest::newRow("platform compared exactly") << "MacOS" << 0
                                                   << QStringList{"everywhere", "expires-later", "published-now"};
        QTest::newRow("macos a second later")
            << "macos" << 1 << QStringList{"everywhere", "macos-only", "both", "published-now", "published-next-second"};
    }

    void activeItems()
    {
        QFETCH(QString, platform);
        QFETCH(int, secondsAfterNow);
        QFETCH(QStringList, active);

        Feed feed;
        feed.items << makeItem("everywhere") << makeItem("windows-only", "service", "normal", {}, 1, {"windows"})
                   << makeItem("macos-only", "service", "normal", {}, 1, {"macos"})
                   << makeItem("both", "service", "normal", {}, 1, {"windows", "macos"});
        Item expiresNow = makeItem("expires-now");
        expiresNow.expiresAt = kNow;
        Item expiresLater = makeItem("expires-later");
        expiresLater.expiresAt = kNow.addSecs(1);
        Item publishedNow = makeItem("published-now");
        publishedNow.publishedAt = kNow;
        Item publishedNext = makeItem("published-next-second");
        publishedNext.publishedAt = kNow.addSecs(1);
        Item expiredEarly = makeItem("expired-before-publication");
        expiredEarly.expiresAt = expiredEarly.publishedAt.addDays(-1);
        feed.items << expiresNow << expiresLater << publishedNow << publishedNext << expiredEarly;

        QCOMPARE(idsOf(Policy::activeItems(feed, platform, kNow.addSecs(secondsAfterNow))), active);
    }

    void isNewerVersion_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");

        QTest::newRow("trailing zero is equal") << "1.2.3.0" << "1.2.3" << false;
        QTest::newRow("fourth segment") << "1.2.3.1" << "1.2.3" << true;
        QTest::newRow("numeric, not textual") << "1.10.0" << "1.9.9" << true;
        QTest::newRow("older") << "1.9.9" << "1.10.0" << false;
        QTest::newRow("equal") << "1.2.3" << "1.2.3" << false;
        QTest::newRow("2.0.0.0 against 2.0.0") << "2.0.0.0" << "2.0.0" << false;
        QTest::newRow("three against four segments") << "0.1.1" << "0.1.0.2" << true;
        QTest::newRow("largest segments") << "2147483647.0.0" << "2147483646.9.9" << true;
        QTest::newRow("invalid candidate") << "1.3" << "1.0.0" << false;
        QTest::newRow("invalid current") << "1.3.0" << "1.2" << false;
        QTest::newRow("suffix") << "1.2.4-beta" << "1.2.3" << false;
        QTest::newRow("five segments") << "1.2.3.4.5" << "1.0.0" << false;
        QTest::newRow("overflowing segment") << "1.2.99999999999" << "1.2.3" << false;
        QTest::newRow("leading zero") << "1.02.3" << "1.0.0" << false;
        QTest::newRow("empty candidate") << "" << "1.0.0" << false;
        QTest::newRow("empty current") << "1.0.0" << "" << false;
    }

    void isNewerVersion()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        QCOMPARE(Policy::isNewerVersion(candidate, current), newer);
    }

    void updateItem_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("id"); // empty: nothing offered
        QTest::addColumn<QString>("label");

        QTest::newRow("macos") << "0.1.1" << "https://example.com/mac" << "macos" << "update-macos-0.1.1"
                               << "Download update";
        QTest::newRow("windows") << "0.1.1" << "https://example.com/win" << "windows" << "update-windows-0.1.1"
                                 << "View update";
        QTest::newRow("linux") << "0.2.0.1" << "https://example.com/mac" << "linux" << "update-linux-0.2.0.1"
                               << "Download update";
        QTest::newRow("equal version") << "0.1.0.2" << "https://example.com/mac" << "macos" << "" << "";
        QTest::newRow("equal after trailing zero") << "0.1.0.2" << "https://example.com/mac" << "windows" << "" << "";
        QTest::newRow("older version") << "0.1.0" << "https://example.com/mac" << "macos" << "" << "";
        QTest::newRow("five segments") << "0.1.1.0.1" << "https://example.com/mac" << "macos" << "" << "";
        QTest::newRow("http") << "0.1.1" << "http://example.com/mac" << "macos" << "" << "";
        QTest::newRow("user information") << "0.1.1" << "https://me@example.com/mac" << "macos" << "" << "";
        QTest::newRow("no url") << "0.1.1" << "" << "macos" << "" << "";
    }

    void updateItem()
    {
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, platform);
        QFETCH(QString, id);
        QFETCH(QString, label);

        const Latest latest{version, QUrl(url)};
        const QDateTime published = kNow.addDays(-2);
        const Item item = Policy::updateItem(latest, platform, kCurrent, published);
        QCOMPARE(item.id, id);
        if (id.isEmpty()) {
            QVERIFY(item == Item());
            return;
        }
        Item expected;
        expected.id = id;
        expected.type = "release";
        expected.priority = "important";
        expected.title = "Zarnith " + version + " is available";
        expected.body = "A newer version of Zarnith is available.";
        expected.version = version;
        expected.platforms = QStringList{platform};
        expected.publishedAt = published;
        expected.actionUrl = QUrl(url);
        expected.actionLabel = label;
        expected.updateAvailable = true;
        QVERIFY(item == expected);
        QVERIFY(!item.expiresAt.isValid());
        QVERIFY(item.detailsUrl.isEmpty());
        // Depends only on its arguments.
        QVERIFY(Policy::updateItem(latest, platform, kCurrent, published) == item);
    }

    void digestItems_data()
    {
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<QStringList>("surfaced");
        QTest::addColumn<QStringList>("digest");

        const Item notice = makeItem("notice", "announcement", "normal", {}, 3);
        const Item r110 = release("r110", "1.1.0", "normal", 2);
        const Item r120 = release("r120", "1.2.0", "normal", 2);
        const Item update = updateOffer("1.3.0");

        QTest::newRow("best newer release only") << QList<Item>{r110, notice, r120} << QStringList()
                                                 << QStringList{"r120", "notice"};
        QTest::newRow("update item stands for newer releases") << QList<Item>{r110, r120, update} << QStringList()
                                                               << QStringList{"update-macos-1.3.0"};
        QTest::newRow("surfaced update item still folds releases")
            << QList<Item>{update, r110, r120} << QStringList{"update-macos-1.3.0"} << QStringList();
        QTest::newRow("update item of another platform still folds releases")
            << QList<Item>{r120, updateOffer("1.3.0", "windows")} << QStringList() << QStringList();
        QTest::newRow("equal versions keep the earliest")
            << QList<Item>{release("early", "1.2.0", "normal", 5), release("late", "1.2.0", "normal", 1)}
            << QStringList() << QStringList{"early"};
        QTest::newRow("best among unsurfaced candidates") << QList<Item>{r110, r120} << QStringList{"r120"}
                                                          << QStringList{"r110"};
        QTest::newRow("critical release always in")
            << QList<Item>{release("critical", "1.1.0", "critical", 48), r120, update} << QStringList()
            << QStringList{"critical", "update-macos-1.3.0"};
        QTest::newRow("critical release is not the best release")
            << QList<Item>{release("critical", "1.3.0", "critical", 48), r120} << QStringList()
            << QStringList{"critical", "r120"};
        QTest::newRow("releases not newer stay")
            << QList<Item>{release("equal", "0.1.0.2", "normal", 1), release("older", "0.0.9", "normal", 2),
                           release("unversioned", "", "normal", 3), release("invalid", "1.2", "normal", 4), r120}
            << QStringList() << QStringList{"equal", "older", "r120", "unversioned", "invalid"};
        QTest::newRow("rank, then newest, then items order")
            << QList<Item>{makeItem("normal-a", "announcement", "normal", {}, 30),
                           makeItem("normal-hour", "announcement", "normal", {}, 1),
                           makeItem("critical-last-week", "service", "critical", {}, 24 * 7),
                           makeItem("normal-b", "announcement", "normal", {}, 30),
                           makeItem("important-today", "announcement", "important", {}, 6),
                           makeItem("unknown-priority", "announcement", "urgent", {}, 0)}
            << QStringList()
            << QStringList{"critical-last-week", "important-today", "unknown-priority", "normal-hour", "normal-a",
                           "normal-b"};
        QTest::newRow("surfaced and foreign items out")
            << QList<Item>{notice, makeItem("seen"), makeItem("windows-only", "service", "normal", {}, 1, {"windows"}),
                           makeItem("macos-only", "service", "normal", {}, 2, {"macos"})}
            << QStringList{"seen"} << QStringList{"macos-only", "notice"};
        QTest::newRow("surfaced ids compared exactly") << QList<Item>{notice} << QStringList{"Notice", " notice"}
                                                       << QStringList{"notice"};
        QTest::newRow("nothing") << QList<Item>() << QStringList() << QStringList();
    }

    void digestItems()
    {
        QFETCH(QList<Item>, items);
        QFETCH(QStringList, surfaced);
        QFETCH(QStringList, digest);
        QCOMPARE(idsOf(Policy::digestItems(items, surfaced, "macos", kCurrent)), digest);
    }

    void boundedIds_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("firstKept");

        QTest::newRow("none") << 0 << 0;
        QTest::newRow("200") << 200 << 0;
        QTest::newRow("201 drops the first") << 201 << 1;
        QTest::newRow("450") << 450 << 250;
    }

    void boundedIds()
    {
        QFETCH(int, count);
        QFETCH(int, firstKept);
        QStringList ids;
        for (int i = 0; i < count; ++i)
            ids << QString::number(i);
        QCOMPARE(Policy::boundedIds(ids), ids.mid(firstKept));
    }

    void boundedIdsKeepRepeatsAndBlanks()
    {
        const QStringList ids{"a", "", "a", "b", "", "a"};
        QCOMPARE(Policy::boundedIds(ids), ids);
    }
};

QTEST_GUILESS_MAIN(TestAnnouncementPolicy)
#include "tst_announcementpolicy.moc"
