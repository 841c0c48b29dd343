/*
 * Checks the announcement feed parser and its URL rule against tables of cases. For mutations(),
 * validFeed() supplies an accepted document, a Mutation edits it, and the serialised result is
 * parsed with kNow as the current time; the error text is compared and, on acceptance, one field
 * chosen by name. rawDocuments() works on bytes instead, for input a QJsonObject cannot express,
 * such as repeated members, broken UTF-8 or an exact size. Error texts are compared whole, so
 * rewording one in the parser means changing the tables too.
 */
#include "announcements/Policy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

using Announcements::Feed;
using Announcements::Item;
using Announcements::Policy;

// Each case edits a valid feed document before it is serialised.
using Mutation = std::function<void(QJsonObject &)>;
// Lets the test table hold a Mutation in a column and QFETCH take it out again.
Q_DECLARE_METATYPE(Mutation)

namespace {

// Fixed, so that results do not depend on the day the test runs. validFeed() is generated one hour
// earlier, and the rows around 12:05 measure the allowed clock skew from here.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

// Holds the required members only, so a case about an optional member starts from its absence.
QJsonObject validItem(const QString &id)
{
    return QJsonObject{
        {"id", id},
        {"type", "announcement"},
        {"priority", "normal"},
        {"title", "Title of " + id},
        {"body", "Body of " + id},
        {"publishedAt", "2026-03-09T08:30:00Z"},
    };
}

// The two versions have three and four segments, so both accepted forms occur in each case built
// on this. Cases address items/0 to items/2, so all three items are needed.
QJsonObject validFeed()
{
    return QJsonObject{
        {"schemaVersion", 1},
        {"generatedAt", "2026-03-10T11:00:00Z"},
        {"latest",
         QJsonObject{
             {"windows", QJsonObject{{"version", "0.2.0"}, {"url", "https://example.com/win"}}},
             {"macos", QJsonObject{{"version", "0.2.0.1"}, {"url", "https://example.com/mac"}}},
         }},
        {"items", QJsonArray{validItem("first"), validItem("second"), validItem("third")}},
    };
}

// Compact output has no blanks and QJsonObject keeps its keys sorted, so "generatedAt" comes
// first. rawDocuments_data() searches for byte patterns that rely on both.
QByteArray serialised(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The node at a "/"-separated path (array indices are numbers) replaced by
// `value`; an undefined value removes the member.
QJsonValue replaced(const QJsonValue &node, QStringList path, const QJsonValue &value)
{
    // The end of the path: the new value takes the node's place. This must come before
    // takeFirst(), which needs a non-empty list.
    if (path.isEmpty())
        return value;
    // path is this call's own copy, so shortening it does not affect the caller: "items/0/body"
    // leaves "0" and "body" for the next level.
    const QString head = path.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        // The index must exist. A head that is not a number becomes 0 and would silently edit the
        // first entry.
        const int index = head.toInt();
        // JSON values are copies, not references into the document, so each level has to store the
        // changed child and return itself to the level above.
        array[index] = replaced(array.at(index), path, value);
        return array;
    }
    // A node that is not an object yields an empty one, so missing members on the way are created;
    // this is also how "latest/linux" adds a member.
    QJsonObject object = node.toObject();
    if (path.isEmpty() && value.isUndefined())
        object.remove(head);
    else
        object[head] = replaced(object.value(head), path, value);
    return object;
}

// path and value are captured by copy because the edit runs much later, in mutations(), after the
// table function has returned.
Mutation set(const QString &path, const QJsonValue &value)
{
    return [path, value](QJsonObject &feed) {
        feed = replaced(feed, path.split(u'/'), value).toObject();
    };
}

// Differs from setting QJsonValue(), which is null and stays in the document as a null member. The
// tables test both.
Mutation removed(const QString &path)
{
    return set(path, QJsonValue(QJsonValue::Undefined));
}

// The second edit sees the result of the first. Calls can be nested to combine more than two.
Mutation both(const Mutation &first, const Mutation &second)
{
    return [first, second](QJsonObject &feed) {
        first(feed);
        second(feed);
    };
}

// A row without an edit still needs something callable, since calling an empty std::function
// throws.
Mutation unchanged()
{
    return [](QJsonObject &) {};
}

QJsonArray manyItems(int count, int bodyLength = 10)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i) {
        // Numbered ids keep the entries distinct, so a case about the count or body length does
        // not run into the duplicate check.
        QJsonObject item = validItem(QStringLiteral("item-%1").arg(i));
        item["body"] = QString(bodyLength, u'b');
        items.append(item);
    }
    return items;
}

// A field of a parsed feed by name, for the table's checks.
QVariant fieldOf(const Feed &feed, const QString &name)
{
    if (name == "generatedAt")
        return feed.generatedAt;
    if (name == "latestWindows.version")
        return feed.latestWindows.version;
    // Cast to int so that the type matches the QVariant(3) and similar values in the table.
    if (name == "itemCount")
        return int(feed.items.size());
    if (name == "ids") {
        QStringList ids;
        for (const Item &item : feed.items)
            ids << item.id;
        return ids;
    }
    // value(0) gives a default item for an empty feed instead of reading out of range. Apart from
    // the feed-wide names above, a field always means the first item's.
    const Item &item = feed.items.value(0);
    // "action" joins URL and label so that one row can check both. A name that is not listed gives
    // an invalid QVariant.
    const QHash<QString, QVariant> fields{
        {"type", item.type},
        {"title", item.title},
        {"body", item.body},
        {"version", item.version},
        {"platforms", item.platforms},
        {"expiresAt", item.expiresAt},
        {"detailsUrl", item.detailsUrl},
        {"action", QStringList{item.actionUrl.toString(), item.actionLabel}},
    };
    return fields.value(name);
}

// The length limits are tested in code units, not visible characters: 64 emoji make 128 units and
// fill an id completely.
QString emoji(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 code units
    return text;
}

} // namespace

class TestAnnouncementFeed : public QObject
{
    Q_OBJECT

private slots:
    void validFeedIsReadCompletely()
    {
        QJsonObject document = validFeed();
        // Carries every optional member, while the first item has none, so both ends are covered
        // in one document.
        QJsonObject second = validItem("second");
        second["type"] = "release";
        second["priority"] = "critical";
        second["version"] = "0.3.0";
        second["platforms"] = QJsonArray{"macos"};
        second["expiresAt"] = "2026-04-01T00:00:00.250Z";
        second["detailsUrl"] = "https://example.com/notes";
        // The blanks around the label must be gone in the parsed item, which is expected to read
        // "Get it".
        second["action"] = QJsonObject{{"url", "https://example.com/get"}, {"label", " Get it "}};
        document["items"] = QJsonArray{validItem("first"), second};

        const auto result = Policy::parseFeed(serialised(document), kNow);
        QCOMPARE(result.error, QString());

        Feed expected;
        expected.generatedAt = QDateTime(QDate(2026, 3, 10), QTime(11, 0), Qt::UTC);
        expected.latestWindows = {"0.2.0", QUrl("https://example.com/win")};
        expected.latestMacos = {"0.2.0.1", QUrl("https://example.com/mac")};
        Item first;
        first.id = "first";
        first.type = "announcement";
        first.priority = "normal";
        first.title = "Title of first";
        first.body = "Body of first";
        first.publishedAt = QDateTime(QDate(2026, 3, 9), QTime(8, 30), Qt::UTC);
        // Starts as a copy, so members not set below, such as publishedAt, are expected to equal
        // those of the first item.
        Item release = first;
        release.id = "second";
        release.type = "release";
        release.priority = "critical";
        release.title = "Title of second";
        release.body = "Body of second";
        release.version = "0.3.0";
        release.platforms = QStringList{"macos"};
        release.expiresAt = QDateTime(QDate(2026, 4, 1), QTime(0, 0, 0, 250), Qt::UTC);
        release.detailsUrl = QUrl("https://example.com/notes");
        release.actionUrl = QUrl("https://example.com/get");
        release.actionLabel = "Get it";
        expected.items = {first, release};

        // The items are compared one by one first, so a failure shows which of them differs; the
        // check of the whole feed only says that something does.
        QCOMPARE(result.feed.items.value(0), first);
        QCOMPARE(result.feed.items.value(1), release);
        QVERIFY(result.feed == expected);
        // Two QDateTime values are equal when they mean the same instant, whatever their zone, so
        // storage as UTC needs its own check.
        QCOMPARE(result.feed.generatedAt.timeSpec(), Qt::UTC);
        QCOMPARE(result.feed.items.value(1).expiresAt.timeSpec(), Qt::UTC);
    }

    // Qt Test calls this to fill the table and then runs mutations() once per row. A row gives the
    // edit, the expected error, and the field to look at with its value.
    void mutations_data()
    {
        QTest::addColumn<Mutation>("mutation");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::addColumn<QString>("field"); // checked on acceptance when not empty
        QTest::addColumn<QVariant>("expected");

        // One constant per refusal, spelled as the parser must return it.
        const QString schema = "unsupported schemaVersion";
        const QString generated = "generatedAt is invalid or in the future";
        const QString latest = "latest platform version or URL is invalid";
        const QString itemsMessage = "items must be an array of at most 50 entries";
        const QString notObject = "item must be an object";
        const QString body = "item body must be a nonblank string";
        const QString required = "item has missing or oversized required fields";
        const QString type = "item has unsupported type";
        const QString priority = "item has unsupported priority";
        const QString version = "item has invalid version";
        const QString platformsArray = "platforms must be an array";
        const QString platform = "item has unsupported platform";
        const QString platformsEmpty = "platforms cannot be empty";
        const QString expires = "item has invalid expiresAt";
        const QString details = "item has unsafe detailsUrl";
        const QString actionObject = "action must be an object";
        const QString action = "item has invalid action";
        const QString duplicate = "duplicate item id";
        // An invalid QVariant for rows that check no field; mutations() does not look at it when
        // the field name is empty.
        const QVariant none;
        // A time in March 2026, the month of kNow: utc(10, 8, 0) is 08:00 on the 10th.
        const auto utc = [](int day, int hour, int minute, int second = 0) {
            return QVariant(QDateTime(QDate(2026, 3, day), QTime(hour, minute, second), Qt::UTC));
        };

        QTest::newRow("valid") << unchanged() << "" << "itemCount" << QVariant(3);
        // Adds unknown members to the root, to latest, to an item and to its action; none may
        // cause a refusal.
        QTest::newRow("unknown members ignored at every level")
            << both(both(set("extra", QJsonArray{1, 2}), set("latest/linux", "x")),
                    both(set("items/0/extra", QJsonObject()), set("items/0/action", QJsonObject{{"url", "https://a.example"}, {"label", "Go"}, {"more", 1}})))
            << "" << "itemCount" << QVariant(3);

        // Schema version.
        QTest::newRow("schemaVersion 1.0") << set("schemaVersion", 1.0) << "" << "" << none;
        QTest::newRow("schemaVersion \"1\"") << set("schemaVersion", "1") << schema << "" << none;
        QTest::newRow("schemaVersion 2") << set("schemaVersion", 2) << schema << "" << none;
        // The number must be compared as it stands, since cutting it to an integer would turn 1.5
        // into 1.
        QTest::newRow("schemaVersion 1.5") << set("schemaVersion", 1.5) << schema << "" << none;
        // 4294967297 is 2^32 + 1, so its low 32 bits are 1 and a narrowing conversion would accept
        // it.
        QTest::newRow("schemaVersion wrapping to 1") << set("schemaVersion", qint64(4294967297)) << schema << "" << none;
        QTest::newRow("schemaVersion missing") << removed("schemaVersion") << schema << "" << none;

        // Generation time.
        QTest::newRow("offset stored as UTC") << set("generatedAt", "2026-03-10T10:00:00+02:00") << ""
                                              << "generatedAt" << utc(10, 8, 0);
        QTest::newRow("lower-case zone") << set("generatedAt", "2026-03-10T10:00:00z") << ""
                                         << "generatedAt" << utc(10, 10, 0);
        // Without a zone the text does not fix an instant, so it is refused and not taken as local
        // or UTC time.
        QTest::newRow("no zone") << set("generatedAt", "2026-03-10T10:00:00") << generated << "" << none;
        // Times are not trimmed, unlike ids, titles and versions: a line break or blank at either
        // end is an error.
        QTest::newRow("newline after zone") << set("generatedAt", "2026-03-10T10:00:00Z\n") << generated << "" << none;
        QTest::newRow("blank before") << set("generatedAt", " 2026-03-10T10:00:00Z") << generated << "" << none;
        // The skew limit is inclusive: 12:05:00 is exactly 300 seconds after kNow and passes, one
        // second more does not.
        QTest::newRow("300 s ahead") << set("generatedAt", "2026-03-10T12:05:00Z") << "" << "generatedAt"
                                     << utc(10, 12, 5);
        QTest::newRow("301 s ahead") << set("generatedAt", "2026-03-10T12:05:01Z") << generated << "" << none;
        // Only a comparison in milliseconds catches this; counted in whole seconds the difference
        // is still 300.
        QTest::newRow("1 ms past the skew") << set("generatedAt", "2026-03-10T12:05:00.001Z") << generated << "" << none;
        QTest::newRow("generatedAt as number") << set("generatedAt", 1773140400) << generated << "" << none;
        QTest::newRow("generatedAt missing") << removed("generatedAt") << generated << "" << none;
        QTest::newRow("impossible offset") << set("generatedAt", "2026-03-10T10:00:00+25:00") << generated << "" << none;

        // Latest builds.
        QTest::newRow("latest version trimmed") << set("latest/windows/version", " 0.2.0 ") << ""
                                                << "latestWindows.version" << QVariant("0.2.0");
        // Both platforms are required, and a fault in either one refuses the whole feed.
        QTest::newRow("latest without macos") << removed("latest/macos") << latest << "" << none;
        QTest::newRow("latest windows over http") << set("latest/windows/url", "http://example.com/win") << latest << "" << none;
        // Two segments are too few here, just as for an item's own version.
        QTest::newRow("latest two-segment version") << set("latest/macos/version", "0.2") << latest << "" << none;
        QTest::newRow("latest as array") << set("latest", QJsonArray()) << latest << "" << none;
        QTest::newRow("latest version as number") << set("latest/windows/version", 1) << latest << "" << none;

        // Item list.
        QTest::newRow("items missing") << removed("items") << itemsMessage << "" << none;
        QTest::newRow("items as object") << set("items", QJsonObject()) << itemsMessage << "" << none;
        QTest::newRow("51 items") << set("items", manyItems(51)) << itemsMessage << "" << none;
        QTest::newRow("no items") << set("items", QJsonArray()) << "" << "itemCount" << QVariant(0);
        // Both caps reached at once: 150000 characters of body text must still fit within the size
        // limit for the whole feed.
        QTest::newRow("50 items of 3000-character bodies") << set("items", manyItems(50, 3000)) << ""
                                                           << "itemCount" << QVariant(50);
        // One bad entry refuses the whole feed; it is not skipped while its neighbours are kept.
        QTest::newRow("item as string") << set("items/1", "second") << notObject << "" << none;

        // Body first, then the required fields.
        QTest::newRow("blank body before missing id") << both(set("items/0/body", " \t\n "), removed("items/0/id"))
                                                      << body << "" << none;
        // A null, a number and a missing body get the same message as a blank one.
        QTest::newRow("body null") << set("items/0/body", QJsonValue()) << body << "" << none;
        QTest::newRow("body as number") << set("items/0/body", 3) << body << "" << none;
        QTest::newRow("body missing") << removed("items/0/body") << body << "" << none;
        QTest::newRow("id missing") << removed("items/0/id") << required << "" << none;
        QTest::newRow("id as number") << set("items/0/id", 7) << required << "" << none;
        QTest::newRow("id of blanks") << set("items/0/id", "   ") << required << "" << none;
        // The limit itself is allowed, here and in the title, body and label rows, and one unit
        // more is refused.
        QTest::newRow("128-character id") << set("items/0/id", QString(128, u'i')) << "" << "" << none;
        QTest::newRow("129-character id") << set("items/0/id", QString(129, u'i')) << required << "" << none;
        QTest::newRow("id of 64 emoji") << set("items/0/id", emoji(64)) << "" << "" << none;
        // 64 emoji and a letter are only 65 visible characters but 129 code units, so this fails
        // where a count of characters would pass.
        QTest::newRow("id of 64 emoji and a letter") << set("items/0/id", emoji(64) + "a") << required << "" << none;
        QTest::newRow("160-character title") << set("items/0/title", QString(160, u't')) << "" << "" << none;
        QTest::newRow("161-character title") << set("items/0/title", QString(161, u't')) << required << "" << none;
        QTest::newRow("title of 80 emoji") << set("items/0/title", emoji(80)) << "" << "title" << QVariant(emoji(80));
        QTest::newRow("title of 80 emoji and a letter") << set("items/0/title", emoji(80) + "a") << required << "" << none;
        QTest::newRow("title missing") << removed("items/0/title") << required << "" << none;
        // Blanks are removed before the length is checked: 3003 characters arrive, 3000 remain and
        // are accepted.
        QTest::newRow("3000-character body inside blanks") << set("items/0/body", "  " + QString(3000, u'b') + "\n")
                                                           << "" << "body" << QVariant(QString(3000, u'b'));
        QTest::newRow("3001-character body") << set("items/0/body", QString(3001, u'b')) << required << "" << none;
        QTest::newRow("body of 1500 emoji") << set("items/0/body", emoji(1500)) << "" << "" << none;
        QTest::newRow("body of 1500 emoji and a letter") << set("items/0/body", emoji(1500) + "b") << required << "" << none;
        // A publication time that cannot be read is reported as a faulty required field and has no
        // message of its own.
        QTest::newRow("publishedAt without zone") << set("items/0/publishedAt", "2026-03-09T08:30:00") << required << "" << none;
        QTest::newRow("publishedAt missing") << removed("items/0/publishedAt") << required << "" << none;
        // The NUL is added as a QChar, because text converted from a plain C string would end
        // there. Title text must come through uncut, with tags and entities left as they are.
        const QString nulAndMarkup = QStringLiteral("a") + QChar(0) + QStringLiteral("<b>b</b>&amp;");
        QTest::newRow("NUL and markup kept as text") << set("items/0/title", nulAndMarkup) << "" << "title"
                                                     << QVariant(nulAndMarkup);

        // Type, priority, version.
        QTest::newRow("type Release") << set("items/0/type", "Release") << type << "" << none;
        // Blanks around the type are dropped but its case counts, so " release " passes while
        // "Release" above does not.
        QTest::newRow("type release in blanks") << set("items/0/type", " release ") << "" << "type" << QVariant("release");
        QTest::newRow("type missing") << removed("items/0/type") << type << "" << none;
        QTest::newRow("priority urgent") << set("items/0/priority", "urgent") << priority << "" << none;
        QTest::newRow("priority missing") << removed("items/0/priority") << priority << "" << none;
        QTest::newRow("version with suffix") << set("items/0/version", "1.2.3-beta") << version << "" << none;
        QTest::newRow("version with leading zero") << set("items/0/version", "1.02.3") << version << "" << none;
        QTest::newRow("version with v") << set("items/0/version", "v1.2.3") << version << "" << none;
        QTest::newRow("two-segment version") << set("items/0/version", "1.2") << version << "" << none;
        QTest::newRow("five-segment version") << set("items/0/version", "1.2.3.4.5") << version << "" << none;
        QTest::newRow("overflowing segment") << set("items/0/version", "1.2.99999999999") << version << "" << none;
        // 2147483648 is one more than a 32-bit int can hold, the smallest value that must be
        // refused as too large.
        QTest::newRow("segment past int") << set("items/0/version", "1.2.2147483648") << version << "" << none;
        // The bytes are U+FF11, a digit by Unicode's rules, so a check with QChar::isDigit() would
        // let it through; only ASCII digits count.
        QTest::newRow("full-width digit") << set("items/0/version", QString::fromUtf8("\xEF\xBC\x91.2.3")) << version << "" << none;
        // A version that is not a string is treated as absent and leaves the field empty, whereas
        // a string in the wrong form refuses the feed. Blanks and null count as absent too.
        QTest::newRow("version as number") << set("items/0/version", 1.5) << "" << "version" << QVariant(QString());
        QTest::newRow("four-segment version") << set("items/0/version", "1.2.3.4") << "" << "version" << QVariant("1.2.3.4");
        QTest::newRow("version of blanks") << set("items/0/version", "   ") << "" << "version" << QVariant(QString());
        QTest::newRow("version null") << set("items/0/version", QJsonValue()) << "" << "version" << QVariant(QString());
        QTest::newRow("release without version") << set("items/0/type", "release") << "" << "version" << QVariant(QString());

        // Platforms.
        QTest::newRow("macos twice") << set("items/0/platforms", QJsonArray{"macos", "macos"}) << ""
                                     << "platforms" << QVariant(QStringList{"macos"});
        // Repeats are dropped, not refused, and the first occurrence sets the position.
        QTest::newRow("repeats keep first order") << set("items/0/platforms", QJsonArray{"windows", "macos", "windows"})
                                                  << "" << "platforms" << QVariant(QStringList{"windows", "macos"});
        // A missing member gives an empty list, but an empty array that is present is an error, as
        // the next row shows.
        QTest::newRow("no platforms member") << unchanged() << "" << "platforms" << QVariant(QStringList());
        QTest::newRow("platforms empty") << set("items/0/platforms", QJsonArray()) << platformsEmpty << "" << none;
        // Platform names are matched without trimming, unlike the type.
        QTest::newRow("platform with blank") << set("items/0/platforms", QJsonArray{" macos"}) << platform << "" << none;
        QTest::newRow("platform linux") << set("items/0/platforms", QJsonArray{"macos", "linux"}) << platform << "" << none;
        QTest::newRow("platform as number") << set("items/0/platforms", QJsonArray{1}) << platform << "" << none;
        QTest::newRow("platform null") << set("items/0/platforms", QJsonArray{QJsonValue()}) << platform << "" << none;
        QTest::newRow("platforms as string") << set("items/0/platforms", "macos") << platformsArray << "" << none;
        // Null counts as a present value of the wrong kind, not as a missing member.
        QTest::newRow("platforms null") << set("items/0/platforms", QJsonValue()) << platformsArray << "" << none;

        // Expiry.
        QTest::newRow("expiresAt null") << set("items/0/expiresAt", QJsonValue()) << expires << "" << none;
        QTest::newRow("expiresAt empty") << set("items/0/expiresAt", "") << expires << "" << none;
        // The two times are not compared with each other: an expiry on 1 March is accepted for an
        // item published on the 9th.
        QTest::newRow("expiry before publication") << set("items/0/expiresAt", "2026-03-01T00:00:00Z") << ""
                                                   << "expiresAt" << utc(1, 0, 0);
        QTest::newRow("no expiry") << unchanged() << "" << "expiresAt" << QVariant(QDateTime());

        // Details URL and action.
        QTest::newRow("details over http") << set("items/0/detailsUrl", "http://example.com") << details << "" << none;
        QTest::newRow("details with user name") << set("items/0/detailsUrl", "https://user@example.com") << details << "" << none;
        // Has a password but an empty user name, so a check of the user name alone would miss it.
        QTest::newRow("details with password alone") << set("items/0/detailsUrl", "https://:pw@example.com") << details << "" << none;
        QTest::newRow("details without host") << set("items/0/detailsUrl", "https:///path") << details << "" << none;
        QTest::newRow("details empty") << set("items/0/detailsUrl", "") << details << "" << none;
        QTest::newRow("details null") << set("items/0/detailsUrl", QJsonValue()) << details << "" << none;
        QTest::newRow("details with a blank") << set("items/0/detailsUrl", "https://example.com/a b") << details << "" << none;
        QTest::newRow("details not trimmed") << set("items/0/detailsUrl", " https://example.com") << details << "" << none;
        QTest::newRow("details javascript") << set("items/0/detailsUrl", "javascript:alert(1)") << details << "" << none;
        // Without an action of its own, an item gets one from detailsUrl with a fixed label. The
        // next two rows show that an explicit action wins and detailsUrl is still kept.
        QTest::newRow("details become Learn more") << set("items/0/detailsUrl", "https://example.com/more") << ""
                                                   << "action" << QVariant(QStringList{"https://example.com/more", "Learn more"});
        QTest::newRow("details and action kept apart")
            << both(set("items/0/detailsUrl", "https://example.com/more"),
                    set("items/0/action", QJsonObject{{"url", "https://example.com/go"}, {"label", "Go"}}))
            << "" << "action" << QVariant(QStringList{"https://example.com/go", "Go"});
        QTest::newRow("details kept with action")
            << both(set("items/0/detailsUrl", "https://example.com/more"),
                    set("items/0/action", QJsonObject{{"url", "https://example.com/go"}, {"label", "Go"}}))
            << "" << "detailsUrl" << QVariant(QUrl("https://example.com/more"));
        // With neither member present, both parts of the action stay empty.
        QTest::newRow("no action") << unchanged() << "" << "action" << QVariant(QStringList{"", ""});
        // Always writes both members; the row about a missing URL therefore builds its object by
        // hand.
        const auto withAction = [](const QJsonValue &url, const QJsonValue &label) {
            return set("items/0/action", QJsonObject{{"url", url}, {"label", label}});
        };
        QTest::newRow("80-character label") << withAction("https://example.com", QString(80, u'l')) << "" << "" << none;
        QTest::newRow("81-character label") << withAction("https://example.com", QString(81, u'l')) << action << "" << none;
        QTest::newRow("label of 40 emoji") << withAction("https://example.com", emoji(40)) << "" << "" << none;
        QTest::newRow("label of 40 emoji and a letter") << withAction("https://example.com", emoji(40) + "l") << action << "" << none;
        // The label is trimmed before it is judged, so blanks count as empty.
        QTest::newRow("label of blanks") << withAction("https://example.com", "  ") << action << "" << none;
        QTest::newRow("label empty") << withAction("https://example.com", "") << action << "" << none;
        QTest::newRow("action over http") << withAction("http://example.com", "Go") << action << "" << none;
        QTest::newRow("action url missing") << set("items/0/action", QJsonObject{{"label", "Go"}}) << action << "" << none;
        QTest::newRow("action as string") << set("items/0/action", "https://example.com") << actionObject << "" << none;
        QTest::newRow("action null") << set("items/0/action", QJsonValue()) << actionObject << "" << none;

        // Identity.
        QTest::newRow("ids differing in case") << both(set("items/0/id", "Notice"), set("items/1/id", "notice")) << ""
                                               << "ids" << QVariant(QStringList{"Notice", "notice", "third"});
        // Ids are compared after trimming but with their case, so " first " collides with "first"
        // while "Notice" and "notice" above do not.
        QTest::newRow("ids equal after trimming") << set("items/1/id", " first ") << duplicate << "" << none;
        // The third item is broken too, so the refusal must come at the second.
        QTest::newRow("same id twice") << both(set("items/1/id", "first"), set("items/2/type", "bogus"))
                                       << duplicate << "" << none;
        // An earlier broken item wins over a later duplicate.
        QTest::newRow("checks run in item order") << both(set("items/0/type", "bogus"), set("items/2/id", "first"))
                                                  << type << "" << none;
    }

    void mutations()
    {
        QFETCH(Mutation, mutation);
        QFETCH(QString, error);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);

        // Built anew for each row, so no edit carries over into the next.
        QJsonObject document = validFeed();
        mutation(document);
        const auto result = Policy::parseFeed(serialised(document), kNow);
        // QCOMPARE returns on a mismatch, so the field below is read only from a feed whose
        // outcome was as expected.
        QCOMPARE(result.error, error);
        // Rows with an empty field name check acceptance alone.
        if (error.isEmpty() && !field.isEmpty())
            QCOMPARE(fieldOf(result.feed, field), expected);
    }

    void rawDocuments_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("error");

        const QString size = "feed is empty or exceeds the size limit";
        const QString json = "feed is not a valid JSON object";
        const QByteArray valid = serialised(validFeed());
        const QByteArray title = "\"title\":\"Title of first\"";
        // QByteArray::replace() does nothing when the pattern is not found, and the title rows
        // would then test the unchanged document.
        QVERIFY(valid.contains(title));
        // Works on a copy and inserts the bytes as they are, so text that is not valid JSON or
        // UTF-8 gets in unescaped.
        const auto withTitle = [&](const QByteArray &text) {
            return QByteArray(valid).replace(title, "\"title\":\"" + text + "\"");
        };

        // Blanks after the object are legal JSON, so padding changes the size and nothing else.
        // The next row adds one more.
        QTest::newRow("exactly the limit") << valid + QByteArray(Policy::MaxFeedBytes - valid.size(), ' ') << "";
        QTest::newRow("one byte over") << valid + QByteArray(Policy::MaxFeedBytes - valid.size() + 1, ' ') << size;
        QTest::newRow("empty") << QByteArray() << size;
        // Not empty, so it passes the size check and fails only in the JSON parser.
        QTest::newRow("blanks only") << QByteArray("   ") << json;
        QTest::newRow("top-level array") << QByteArray("[" + valid + "]") << json;
        // Drops the last byte, the brace that closes the root object.
        QTest::newRow("malformed") << valid.left(valid.size() - 1) << json;
        QTest::newRow("invalid UTF-8") << withTitle("\xff\xfe") << json;
        // ED A0 80 would decode to U+D800, a lone surrogate, which valid UTF-8 may not contain.
        QTest::newRow("UTF-16 surrogate in UTF-8") << withTitle("\xed\xa0\x80") << json;
        // Qt reads a raw control character inside a string as itself; the
        // title then holds a NUL, as an escaped one would.
        QTest::newRow("NUL byte inside a string") << withTitle(QByteArray("a\0b", 3)) << "";
        // Unlike a blank, a NUL is not whitespace in JSON, so it counts as garbage after the
        // object.
        QTest::newRow("NUL byte after the object") << valid + QByteArray(1, '\0') << json;
        QTest::newRow("deep nesting") << QByteArray(130000, '[') + QByteArray(130000, ']') << json;
        // The depth counts even where the content is ignored: the parser meets it before anyone
        // looks at member names. The next row shows that 500 levels still pass.
        QTest::newRow("deep nesting in an ignored member")
            << QByteArray(valid).replace("{\"generatedAt\"", "{\"deep\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + ",\"generatedAt\"")
            << json;
        QTest::newRow("moderate nesting in an ignored member")
            << QByteArray(valid).replace("{\"generatedAt\"", "{\"deep\":" + QByteArray(500, '[') + QByteArray(500, ']') + ",\"generatedAt\"")
            << "";
        // A double ends near 1.8e308, so 1e400 is refused as JSON. The 300 digits of the next row
        // still fit, so that document parses and fails on the schema version instead.
        QTest::newRow("number beyond double") << QByteArray(valid).replace("\"schemaVersion\":1", "\"schemaVersion\":1e400") << json;
        QTest::newRow("huge integer") << QByteArray(valid).replace("\"schemaVersion\":1", "\"schemaVersion\":" + QByteArray(300, '9'))
                                      << "unsupported schemaVersion";
        // Qt keeps the last of repeated members.
        QTest::newRow("repeated member, last valid")
            << QByteArray(valid).replace("\"schemaVersion\":1", "\"schemaVersion\":2,\"schemaVersion\":1") << "";
        QTest::newRow("repeated member, last invalid")
            << QByteArray(valid).replace("\"schemaVersion\":1", "\"schemaVersion\":1,\"schemaVersion\":2") << "unsupported schemaVersion";
    }

    void rawDocuments()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, error);
        // Checks the table: a document more than one byte over the limit would be refused for its
        // size and never reach the rule its row is about.
        QVERIFY(data.size() <= Policy::MaxFeedBytes + 1);
        QCOMPARE(Policy::parseFeed(data, kNow).error, error);
    }

    void urlRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("safe");

        QTest::newRow("https") << "https://example.com/feed" << true;
        // QUrl lower-cases the scheme while parsing, so capitals make no difference.
        QTest::newRow("upper-case scheme") << "HTTPS://host" << true;
        QTest::newRow("port and query") << "https://example.com:8443/a?b=c#d" << true;
        QTest::newRow("IPv6 host") << "https://[::1]/" << true;
        QTest::newRow("http") << "http://example.com" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("user name") << "https://user@example.com" << false;
        QTest::newRow("user and password") << "https://user:pw@example.com" << false;
        QTest::newRow("password alone") << "https://:pw@example.com" << false;
        QTest::newRow("no host") << "https:///path" << false;
        // Without the two slashes the name is read as a path, which leaves the host empty.
        QTest::newRow("no authority") << "https:example.com" << false;
        QTest::newRow("blank inside") << "https://example.com/a b" << false;
        QTest::newRow("blank in host") << "https://exa mple.com" << false;
        // Ports end at 65535, so QUrl treats this address as invalid.
        QTest::newRow("port out of range") << "https://example.com:99999/" << false;
        QTest::newRow("empty") << "" << false;
    }

    void urlRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, safe);
        // Strict mode, as the feed's URLs are read.
        QCOMPARE(Policy::isSafeHttpsUrl(QUrl(text, QUrl::StrictMode)), safe);
    }
};

// Supplies a main() without a GUI application. The .moc include after it is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAnnouncementFeed)
#include "tst_announcementfeed.moc"
