#include "announcements/Model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <functional>

using Announcements::Item;
using Announcements::Model;

using ItemEdit = std::function<void(Item &)>;
Q_DECLARE_METATYPE(ItemEdit)
Q_DECLARE_METATYPE(QList<Announcements::Item>)

namespace {

const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

Item makeItem(const QString &id, qint64 minutesAgo = 0, const QString &priority = "normal")
{
    Item item;
    item.id = id;
    item.type = "announcement";
    item.priority = priority;
    item.title = "Title of " + id;
    item.body = "Body of " + id;
    item.publishedAt = kNow.addSecs(-minutesAgo * 60);
    return item;
}

QStringList idsOf(const QList<Item> &items)
{
    QStringList ids;
    for (const Item &item : items)
        ids << item.id;
    return ids;
}

// Watches every signal a view reacts to; the tester checks each change.
struct Watch
{
    explicit Watch(Model &model)
        : tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest)
        , resets(&model, &QAbstractItemModel::modelReset)
        , changes(&model, &QAbstractItemModel::dataChanged)
        , inserts(&model, &QAbstractItemModel::rowsInserted)
        , removals(&model, &QAbstractItemModel::rowsRemoved)
        , layouts(&model, &QAbstractItemModel::layoutChanged)
    {
    }

    int total() const { return resets.size() + changes.size() + inserts.size() + removals.size() + layouts.size(); }
    void clear()
    {
        resets.clear();
        changes.clear();
        inserts.clear();
        removals.clear();
        layouts.clear();
    }

    QAbstractItemModelTester tester;
    QSignalSpy resets;
    QSignalSpy changes;
    QSignalSpy inserts;
    QSignalSpy removals;
    QSignalSpy layouts;
};

} // namespace

class TestAnnouncementModel : public QObject
{
    Q_OBJECT

private slots:
    void describesItself()
    {
        Model model;
        QCOMPARE(model.metaObject()->className(), "Announcements::Model");
        const QHash<int, QByteArray> expected{
            {257, "itemId"}, {258, "title"}, {259, "body"}, {260, "publishedAt"},
            {261, "unread"}, {262, "actionLabel"}, {263, "priority"}, {264, "updateAvailable"},
        };
        QCOMPARE(model.roleNames(), expected);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.unreadCount(), 0);
        QCOMPARE(model.indexOfId("anything"), -1);
    }

    void keepsFiftyInInboxOrder()
    {
        Model model;
        Watch watch(model);
        QList<Item> items;
        for (int i = 0; i < 60; ++i)
            items << makeItem(QStringLiteral("item-%1").arg(i, 2, 10, QLatin1Char('0')), (i * 37) % 60);
        model.setItems(items, {});

        QCOMPARE(watch.resets.size(), 1);
        QCOMPARE(model.rowCount(), 50);
        QCOMPARE(model.items().size(), 50);
        // The newest 50: published 0 to 49 minutes ago, newest first.
        for (int row = 0; row < 50; ++row)
            QCOMPARE(model.items().at(row).publishedAt, kNow.addSecs(-row * 60));
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    }

    void inboxOrder_data()
    {
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<QStringList>("order");

        Item update = makeItem("update-linux-0.2.0", 60 * 24 * 30, "important");
        update.updateAvailable = true;
        const Item criticalLastYear = makeItem("critical-last-year", 60 * 24 * 365, "critical");
        const Item normalToday = makeItem("normal-today", 60);
        const Item importantOlder = makeItem("important-older", 120, "important");

        QTest::newRow("update, critical, newest")
            << QList<Item>{normalToday, criticalLastYear, importantOlder, update} << QStringList{
                   "update-linux-0.2.0", "critical-last-year", "normal-today", "important-older"};
        QTest::newRow("equal times by id, capitals first")
            << QList<Item>{makeItem("b"), makeItem("a"), makeItem("B"), makeItem("A"), makeItem("_")}
            << QStringList{"A", "B", "_", "a", "b"};
        Item emptyId = makeItem("");
        QTest::newRow("empty id first among equal times") << QList<Item>{makeItem("a"), emptyId}
                                                          << QStringList{"", "a"};
    }

    void inboxOrder()
    {
        QFETCH(QList<Item>, items);
        QFETCH(QStringList, order);
        Model model;
        Watch watch(model);
        model.setItems(items, {});
        QCOMPARE(idsOf(model.items()), order);
        std::reverse(items.begin(), items.end());
        model.setItems(items, {});
        QCOMPARE(idsOf(model.items()), order);
    }

    void sameItemsInAnotherOrderKeepRows()
    {
        Model model;
        Watch watch(model);
        const QList<Item> items{makeItem("a", 3), makeItem("b", 1), makeItem("c", 2, "critical")};
        model.setItems(items, {"a"});
        QCOMPARE(model.unreadCount(), 2);
        watch.clear();

        model.setItems({items.at(2), items.at(0), items.at(1)}, {"a"});
        QCOMPARE(watch.total(), 0);

        model.setItems({items.at(1), items.at(2), items.at(0)}, {"a", "b"});
        QCOMPARE(watch.resets.size(), 0);
        QCOMPARE(watch.changes.size(), 1);
        const QList<QVariant> change = watch.changes.takeFirst();
        QCOMPARE(change.at(0).value<QModelIndex>(), model.index(0, 0));
        QCOMPARE(change.at(1).value<QModelIndex>(), model.index(2, 0));
        QCOMPARE(change.at(2).value<QList<int>>(), QList<int>{Model::UnreadRole});
        QCOMPARE(model.unreadCount(), 1);
        QCOMPARE(model.data(model.index(model.indexOfId("b"), 0), Model::UnreadRole), QVariant(false));

        // Only 50 rows are compared: a new item that sorts past the cap changes nothing.
        QList<Item> many;
        for (int i = 0; i < 50; ++i)
            many << makeItem(QString::number(i), i);
        model.setItems(many, {});
        watch.clear();
        many << makeItem("older", 500);
        model.setItems(many, {});
        QCOMPARE(watch.total(), 0);
    }

    void anyChangedFieldResets_data()
    {
        QTest::addColumn<ItemEdit>("edit");

        QTest::newRow("id") << ItemEdit([](Item &item) { item.id += "x"; });
        QTest::newRow("type") << ItemEdit([](Item &item) { item.type = "service"; });
        QTest::newRow("priority") << ItemEdit([](Item &item) { item.priority = "important"; });
        QTest::newRow("title") << ItemEdit([](Item &item) { item.title = "New title"; });
        QTest::newRow("body") << ItemEdit([](Item &item) { item.body += " "; });
        QTest::newRow("version") << ItemEdit([](Item &item) { item.version = "1.0.0"; });
        QTest::newRow("platforms") << ItemEdit([](Item &item) { item.platforms = {"macos"}; });
        QTest::newRow("publishedAt") << ItemEdit([](Item &item) { item.publishedAt = item.publishedAt.addMSecs(1); });
        QTest::newRow("expiresAt") << ItemEdit([](Item &item) { item.expiresAt = kNow; });
        QTest::newRow("detailsUrl") << ItemEdit([](Item &item) { item.detailsUrl = QUrl("https://example.com"); });
        QTest::newRow("actionUrl") << ItemEdit([](Item &item) { item.actionUrl = QUrl("https://example.com"); });
        QTest::newRow("actionLabel") << ItemEdit([](Item &item) { item.actionLabel = "Go"; });
        QTest::newRow("updateAvailable") << ItemEdit([](Item &item) { item.updateAvailable = true; });
    }

    void anyChangedFieldResets()
    {
        QFETCH(ItemEdit, edit);
        Model model;
        Watch watch(model);
        QList<Item> items{makeItem("a", 1), makeItem("b", 2), makeItem("c", 3)};
        model.setItems(items, {"b"});
        watch.clear();

        edit(items[1]);
        model.setItems(items, {"a"});
        QCOMPARE(watch.resets.size(), 1);
        QCOMPARE(watch.changes.size(), 0);
        QCOMPARE(model.items().size(), 3);
        QVERIFY(model.items().contains(items.at(1)));
        QCOMPARE(model.data(model.index(model.indexOfId("a"), 0), Model::UnreadRole), QVariant(false));
    }

    void fewerOrMoreRowsReset()
    {
        Model model;
        Watch watch(model);
        model.setItems({makeItem("a"), makeItem("b")}, {});
        model.setItems({makeItem("a")}, {});
        model.setItems({}, {});
        QCOMPARE(watch.resets.size(), 3);
        QCOMPARE(model.rowCount(), 0);
        model.setItems({}, {"x"});
        QCOMPARE(watch.resets.size(), 3);
        QCOMPARE(watch.changes.size(), 0);
    }

    void setReadIds()
    {
        Model model;
        Watch watch(model);
        model.setReadIds({"a"});
        QCOMPARE(watch.total(), 0);

        model.setItems({makeItem("a", 1), makeItem("b", 2)}, {});
        watch.clear();
        // Not compared with the old list: every call announces the unread role.
        model.setReadIds({});
        model.setReadIds({"b", "unknown"});
        QCOMPARE(watch.resets.size(), 0);
        QCOMPARE(watch.changes.size(), 2);
        for (const QList<QVariant> &change : watch.changes) {
            QCOMPARE(change.at(0).value<QModelIndex>(), model.index(0, 0));
            QCOMPARE(change.at(1).value<QModelIndex>(), model.index(1, 0));
            QCOMPARE(change.at(2).value<QList<int>>(), QList<int>{261});
        }
        QCOMPARE(model.unreadCount(), 1);
        QCOMPARE(model.data(model.index(0, 0), Model::UnreadRole), QVariant(true));
        QCOMPARE(model.data(model.index(1, 0), Model::UnreadRole), QVariant(false));

        // Exact comparison.
        model.setReadIds({"A", " a", "b"});
        QCOMPARE(model.unreadCount(), 1);
    }

    void data()
    {
        Model model;
        Watch watch(model);
        Item update = makeItem("update-linux-0.2.0", 5, "important");
        update.updateAvailable = true;
        update.actionLabel = "Download update";
        const Item plain = makeItem("notice", 1, "critical");
        model.setItems({plain, update}, {"notice"});

        QCOMPARE(model.indexOfId("notice"), 1);
        QCOMPARE(model.indexOfId("Notice"), -1);
        const QModelIndex first = model.index(0, 0);
        const QModelIndex second = model.index(1, 0);
        QCOMPARE(model.data(first, Qt::DisplayRole), QVariant("Title of update-linux-0.2.0"));
        QCOMPARE(model.data(first, Model::ItemIdRole), QVariant("update-linux-0.2.0"));
        QCOMPARE(model.data(first, Model::TitleRole), QVariant("Title of update-linux-0.2.0"));
        QCOMPARE(model.data(first, Model::BodyRole), QVariant("Body of update-linux-0.2.0"));
        QCOMPARE(model.data(first, Model::PublishedAtRole), QVariant(kNow.addSecs(-300)));
        QCOMPARE(model.data(first, Model::UnreadRole), QVariant(true));
        QCOMPARE(model.data(first, Model::ActionLabelRole), QVariant("Download update"));
        QCOMPARE(model.data(first, Model::PriorityRole), QVariant("important"));
        QCOMPARE(model.data(first, Model::UpdateAvailableRole), QVariant(true));
        QCOMPARE(model.data(second, Model::UnreadRole), QVariant(false));
        QCOMPARE(model.data(second, Model::ActionLabelRole), QVariant(QString()));
        QCOMPARE(model.data(second, Model::UpdateAvailableRole), QVariant(false));

        for (int role : {int(Qt::DecorationRole), int(Qt::EditRole), int(Qt::ToolTipRole), 256, 265, -1})
            QVERIFY2(!model.data(first, role).isValid(), qPrintable(QString::number(role)));
        QVERIFY(!model.data(model.index(2, 0), Qt::DisplayRole).isValid());
        QVERIFY(!model.data(QModelIndex(), Model::TitleRole).isValid());
    }
};

QTEST_GUILESS_MAIN(TestAnnouncementModel)
#include "tst_announcementmodel.moc"
