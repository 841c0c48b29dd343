/*
 * Checks how a provider registry turns a JSON array into entries and then answers questions by
 * creator slug or numeric id. The data-driven tests hand a document straight to the static parse
 * function and compare the surviving entries and the warning texts. The others go through load,
 * from a file in a temporary folder or from a built-in resource, and then query the loaded
 * registry. Fixtures start from one valid element with a key replaced or dropped, so a rejected
 * row points to the key that was changed. No registry is shared between tests.
 */
#include <QTest>

#include "online/OnlineProviderRegistry.h"

#include <QJsonDocument>
#include <QTemporaryDir>

namespace {

// Aborts the run through qFatal on a typing slip in a fixture. Otherwise fromJson would return a
// null document, and the slip could pass for input the registry turned down.
QJsonDocument json(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("fixture is not JSON: %s", text.constData());
    return document;
}

// One element with every key valid; `replace` is spliced in after them so a
// later duplicate key overrides, and `drop` names a key to leave out.
QByteArray entryJson(const QByteArray &replace = {}, const QByteArray &drop = {})
{
    // Each part begins with its own quoted key, which is what the drop filter below matches on.
    QList<QByteArray> parts{R"("creator": "polyhaven")", R"("displayName": "Poly Haven")",
                            R"("enabledByDefault": true)", R"("priority": 100)", R"("nativeDownload": null)",
                            R"("description": "d")"};
    // The closing quote belongs to the match, so dropping "creator" cannot remove a longer key
    // that merely starts with the same letters.
    if (!drop.isEmpty())
        parts.removeIf([&](const QByteArray &p) { return p.startsWith("\"" + drop + "\""); });
    // The text is spliced in as it is, so it may hold several pairs separated by commas. With
    // "priority": -5 the element carries priority twice, 100 and then -5, and reads as -5.
    if (!replace.isEmpty())
        parts.append(replace);
    return "{" + parts.join(',') + "}";
}

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestOnlineProviderRegistry : public QObject
{
    Q_OBJECT

private slots:
    void element_data();
    void element();
    void sequences_data();
    void sequences();
    void objectRootLoadsEmpty();
    void loadFailures();
    void shippedFile();
    void lookups();
    void supportedCreatorSlugs();
};

void TestOnlineProviderRegistry::element_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QString>("warning"); // empty: accepted

    // The index is 0 because element() wraps the row in an array of one. The text gives the
    // position of the element but not the key at fault.
    const QString malformed = QStringLiteral("entry 0 is malformed and was ignored");
    QTest::newRow("complete") << entryJson() << QString();
    // The key itself is required although null is a legal value for it, so this row fails where
    // the next one passes.
    QTest::newRow("nativeDownload missing") << entryJson({}, "nativeDownload") << malformed;
    QTest::newRow("nativeDownload null") << entryJson(R"("nativeDownload": null)") << QString();
    QTest::newRow("nativeDownload number") << entryJson(R"("nativeDownload": 1)") << malformed;
    // The type is right, but nothing is left once the blanks are ignored; that case has its own
    // warning text.
    QTest::newRow("nativeDownload blank")
        << entryJson(R"("nativeDownload": "  ")") << QStringLiteral("entry 0 has an empty nativeDownload and was ignored");
    // The reverse of nativeDownload: a description may be left out but may not be null.
    QTest::newRow("description null") << entryJson(R"("description": null)") << malformed;
    QTest::newRow("description missing") << entryJson({}, "description") << QString();
    QTest::newRow("priority 1.5") << entryJson(R"("priority": 1.5)") << malformed;
    // A whole number, but above 2147483647, the largest signed 32-bit value, so it is refused
    // rather than wrapped or clamped.
    QTest::newRow("priority 3e9") << entryJson(R"("priority": 3000000000)") << malformed;
    // Negative priorities are legal; only the type, the fraction and the range are grounds for
    // refusal.
    QTest::newRow("priority -5") << entryJson(R"("priority": -5)") << QString();
    QTest::newRow("priority text") << entryJson(R"("priority": "5")") << malformed;
    // JSON numbers arrive as doubles, and converting one this large to an integer is undefined in
    // C++. The range has to be checked before the conversion.
    QTest::newRow("priority huge") << entryJson(R"("priority": 1e300)") << malformed;
    // A creator may be a number instead of a slug. The rows below show that it must then be whole
    // and not negative.
    QTest::newRow("creator 42") << entryJson(R"("creator": 42)") << QString();
    QTest::newRow("creator -1") << entryJson(R"("creator": -1)") << malformed;
    QTest::newRow("creator 2.5") << entryJson(R"("creator": 2.5)") << malformed;
    QTest::newRow("creator blank") << entryJson(R"("creator": "   ")") << malformed;
    QTest::newRow("creator bool") << entryJson(R"("creator": true)") << malformed;
    QTest::newRow("creator object") << entryJson(R"("creator": {"a": [[[1]]]})") << malformed;
    QTest::newRow("displayName number") << entryJson(R"("displayName": 3)") << malformed;
    // The text "true" is not converted to a boolean.
    QTest::newRow("enabled as text") << entryJson(R"("enabledByDefault": "true")") << malformed;
    QTest::newRow("not an object") << QByteArray("\"polyhaven\"") << QStringLiteral("entry 0 is not an object");
    QTest::newRow("unknown keys ignored") << entryJson(R"("extra": [1, 2])") << QString();
}

void TestOnlineProviderRegistry::element()
{
    QFETCH(QByteArray, element);
    QFETCH(QString, warning);
    QStringList warnings;
    // The added brackets make the element the only member of an array, since parse expects an
    // array at the root.
    const QList<OnlineProviderEntry> entries = OnlineProviderRegistry::parse(json("[" + element + "]"), &warnings);
    if (warning.isEmpty()) {
        QCOMPARE(entries.size(), 1);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    } else {
        // Comparing the whole list also catches a second warning for the same element.
        QCOMPARE(entries.size(), 0);
        QCOMPARE(warnings, QStringList{warning});
    }
    // Without a warnings list parsing is the same.
    QCOMPARE(OnlineProviderRegistry::parse(json("[" + element + "]")).size(), entries.size());
}

void TestOnlineProviderRegistry::sequences_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("creators");
    QTest::addColumn<QStringList>("warnings");

    // Creators are compared without case and surrounding blanks. The first entry wins and keeps
    // its spelling "Poly", while the warning quotes the normalised form 'poly'.
    QTest::newRow("duplicate by case and blanks")
        << QByteArray("[" + entryJson(R"("creator": "Poly")") + "," + entryJson(R"("creator": "  poly ")") + "]")
        << QStringList{"Poly"} << QStringList{"entry 1 duplicates creator 'poly' and was ignored"};
    // An entry refused for its nativeDownload must not reserve its creator, or the valid "X" after
    // it would be dropped as a duplicate of "x".
    QTest::newRow("empty nativeDownload does not block its twin")
        << QByteArray("[" + entryJson(R"("creator": "x", "nativeDownload": "")") + ","
                      + entryJson(R"("creator": "X", "nativeDownload": " ambientcg ")") + "]")
        << QStringList{"X"} << QStringList{"entry 0 has an empty nativeDownload and was ignored"};
    // A numeric creator is kept as its decimal text, so 42 and " 42" are the same creator.
    QTest::newRow("number and text twins")
        << QByteArray("[" + entryJson(R"("creator": 42)") + "," + entryJson(R"("creator": " 42")") + "]")
        << QStringList{"42"} << QStringList{"entry 1 duplicates creator '42' and was ignored"};
    // The number and the null take positions 0 and 1, so a warning index is the position in the
    // array and not a count of accepted entries.
    QTest::newRow("indices count every element")
        << QByteArray("[1, null, " + entryJson() + "]") << QStringList{"polyhaven"}
        << QStringList{"entry 0 is not an object", "entry 1 is not an object"};
}

void TestOnlineProviderRegistry::sequences()
{
    QFETCH(QByteArray, document);
    QStringList warnings;
    const QList<OnlineProviderEntry> entries = OnlineProviderRegistry::parse(json(document), &warnings);
    QStringList creators;
    for (const OnlineProviderEntry &entry : entries)
        creators.append(entry.creator);
    // QTEST fetches the expected value from the column of that name, so both names must match
    // those in sequences_data().
    QTEST(creators, "creators");
    QTEST(warnings, "warnings");
}

// Valid JSON of the wrong shape is not a load failure: load returns true and the registry counts
// as loaded, but it holds nothing. Unparsable text, as in loadFailures(), makes load return false.
void TestOnlineProviderRegistry::objectRootLoadsEmpty()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("registry.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"creator": "polyhaven"})");
    // QFile buffers its writes, so the file is closed before load reads it.
    file.close();

    OnlineProviderRegistry registry;
    // The expectation must be set before the call that logs. The test also fails if the message
    // never comes.
    QTest::ignoreMessage(QtWarningMsg, "Online provider registry: root value must be an array");
    QString error = QStringLiteral("untouched");
    QVERIFY(registry.load(path, &error));
    QVERIFY(registry.isLoaded());
    QVERIFY(registry.entries().isEmpty());
    QVERIFY(!registry.isSupportedCreator(QStringLiteral("polyhaven"), 0));
    QStringList warnings;
    QVERIFY(registry.supportedCreatorSlugs({{QStringLiteral("polyhaven"), 1}}, &warnings).isEmpty());
    // Warnings here come from entries that find no catalog pair, so a registry without entries has
    // nothing to report.
    QVERIFY(warnings.isEmpty());
}

void TestOnlineProviderRegistry::loadFailures()
{
    QTemporaryDir dir;
    // One registry goes through all the loads below, so that entries left over from an earlier
    // load would show.
    OnlineProviderRegistry registry;
    QString error;

    const QString missing = dir.filePath("missing.json");
    // The caller's error text and the logged line share the same wording; the log only adds a
    // prefix.
    const QString openText = QStringLiteral("Unable to open online provider registry '%1'.").arg(missing);
    QTest::ignoreMessage(QtWarningMsg, qPrintable("Online provider registry: " + openText));
    QVERIFY(!registry.load(missing, &error));
    QCOMPARE(error, openText);
    QVERIFY(!registry.isLoaded());

    // A good load, then a broken file: the earlier entries are gone.
    const QString good = dir.filePath("good.json");
    const QString broken = dir.filePath("broken.json");
    for (const auto &[path, text] : {std::pair{good, QByteArray("[" + entryJson() + "]")},
                                     std::pair{broken, QByteArray("[{\"creator\": ")}}) {
        // The file object ends with each pass of the loop, which closes it, so both files are
        // complete before the first load.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QVERIFY(registry.load(good));
    QCOMPARE(registry.entries().size(), 1);
    // The words appear twice because the log prefix is followed by an error text that starts with
    // them. The parser's own explanation is left open by the pattern.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Online provider registry: Online provider registry "
                                                          "JSON is invalid: .+"));
    QVERIFY(!registry.load(broken, &error));
    QVERIFY(error.startsWith(QStringLiteral("Online provider registry JSON is invalid: ")));
    QVERIFY(!registry.isLoaded());
    QVERIFY(registry.entries().isEmpty());
    QVERIFY(!registry.isSupportedCreator(QStringLiteral("polyhaven"), 0));

    // A folder in place of the file, and a null error pointer.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Online provider registry: .+"));
    // Without an error pointer the reason for the failure goes to the log alone, and load must not
    // write through the null pointer.
    QVERIFY(!registry.load(dir.path(), nullptr));
}

// Pins the contents of the built-in provider list, so a change to its order, count or priorities
// has to be made here as well.
void TestOnlineProviderRegistry::shippedFile()
{
    OnlineProviderRegistry registry;
    QString error;
    QVERIFY2(registry.load(QStringLiteral(":/config/online_providers.json"), &error), qPrintable(error));
    const QList<OnlineProviderEntry> entries = registry.entries();
    QCOMPARE(entries.size(), 17);
    const QStringList expected{"polyhaven",      "ambientcg",  "sharetextures",  "3d-textures",      "cgbookcase",
                               "texturecan",     "pbr-px",     "gpuopen-matlib", "noemotionhdrs",    "rawcatalog",
                               "poliigon",       entries.at(11).creator, "cgmood", "three-d-scans",
                               "location-textures", "twinbru", "lightbeans"};
    // Starts one above the top priority of 100, so the strict comparison in the loop passes for
    // the first entry. From then on each priority must be lower than the one before: 100, 90 and
    // so on down to 66.
    int priority = 101;
    for (int i = 0; i < entries.size(); ++i) {
        const OnlineProviderEntry &entry = entries.at(i);
        QCOMPARE(entry.creator, expected.at(i));
        QVERIFY(entry.enabledByDefault);
        QVERIFY(entry.description.isEmpty());
        QVERIFY(entry.priority < priority);
        priority = entry.priority;
        // Only the first two providers name a native download; for the rest the field is an empty
        // string.
        QCOMPARE(entry.nativeDownload, i == 0 ? QStringLiteral("polyhaven")
                                              : i == 1 ? QStringLiteral("ambientcg") : QString());
    }
    QCOMPARE(entries.at(0).priority, 100);
    QCOMPARE(entries.at(1).priority, 90);
    QCOMPARE(entries.at(16).priority, 66);
    QVERIFY(entries.at(11).displayName.endsWith(QStringLiteral(" (Free Section)")));
    QCOMPARE(entries.at(7).displayName, QStringLiteral("AMD GPUOpen MaterialX Library"));
}

void TestOnlineProviderRegistry::lookups()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("registry.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The blanks around the slug and the description test trimming: " PolyHaven " must answer to
    // "polyhaven", and " CC0 " must come back as "CC0".
    file.write("[" + entryJson(R"("creator": " PolyHaven ", "nativeDownload": "polyhaven", "description": " CC0 ")")
               + "," + entryJson(R"("creator": 42, "nativeDownload": "ambientcg", "description": "by id")") + ","
               + entryJson(R"("creator": "off", "enabledByDefault": false)") + "]");
    file.close();
    OnlineProviderRegistry registry;
    QVERIFY(registry.load(path));

    QVERIFY(registry.isSupportedCreator(QStringLiteral("polyhaven"), 0));
    // The query is normalised like the stored creator, and a slug that matches is enough, whatever
    // the id.
    QVERIFY(registry.isSupportedCreator(QStringLiteral("  POLYHAVEN"), -3));
    QCOMPARE(registry.nativeDownloadForCreator(QStringLiteral("PolyHaven"), 0), QStringLiteral("polyhaven"));
    QCOMPARE(registry.descriptionForCreator(QStringLiteral("polyhaven"), 0), QStringLiteral("CC0"));

    // A creator named by number matches the catalog creator with that id, whatever its slug.
    QVERIFY(registry.isSupportedCreator(QStringLiteral("some-slug"), 42));
    QCOMPARE(registry.nativeDownloadForCreator(QStringLiteral("some-slug"), 42), QStringLiteral("ambientcg"));
    // The numeric creator is also found by its text "42" with id 0, because it is stored as text.
    QCOMPARE(registry.descriptionForCreator(QStringLiteral("42"), 0), QStringLiteral("by id"));
    // The slug is the same as in the matching call above, so the refusal rests on the id alone.
    QVERIFY(!registry.isSupportedCreator(QStringLiteral("some-slug"), 43));
    QVERIFY(!registry.isSupportedCreator(QStringLiteral("some-slug"), 0));

    // Disabled entries never match.
    QVERIFY(!registry.isSupportedCreator(QStringLiteral("off"), 0));
    QCOMPARE(registry.nativeDownloadForCreator(QStringLiteral("off"), 0), QString());
    QVERIFY(!registry.isSupportedCreator(QString(), 0));
}

void TestOnlineProviderRegistry::supportedCreatorSlugs()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("registry.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Four of these entries find a catalog pair, "missing" and "empty" find none, and "off" is
    // disabled.
    file.write("[" + entryJson(R"("creator": "beta")") + "," + entryJson(R"("creator": 42)") + ","
               + entryJson(R"("creator": "alpha")") + "," + entryJson(R"("creator": "missing")") + ","
               + entryJson(R"("creator": "off", "enabledByDefault": false)") + ","
               + entryJson(R"("creator": "empty")") + "," + entryJson(R"("creator": "Alpha2")") + "]");
    file.close();
    OnlineProviderRegistry registry;
    QVERIFY(registry.load(path));

    const QList<QPair<QString, qint64>> catalog{
        {QStringLiteral(" ALPHA "), 7}, {QStringLiteral("alpha"), 8},  // first pair wins
        {QStringLiteral("Beta"), 0},   {QStringLiteral("answer"), 42}, // by id
        {QStringLiteral(""), 9},       {QStringLiteral("alpha2"), 0},
    };
    QStringList warnings;
    // Registry order, catalog spelling; "empty" matches no pair (its slug is
    // not present), "missing" neither; "off" is never reported.
    const QStringList slugs = registry.supportedCreatorSlugs(catalog, &warnings);
    // "beta" finds "Beta", 42 finds "answer" by id, "alpha" finds " ALPHA " with its blanks kept,
    // and "Alpha2" finds "alpha2". Slugs are returned just as the catalog spells them.
    QCOMPARE(slugs, (QStringList{"Beta", "answer", " ALPHA ", "alpha2"}));
    QCOMPARE(warnings, (QStringList{"creator 'missing' is not present in the Trovex creator metadata",
                                    "creator 'empty' is not present in the Trovex creator metadata"}));

    // Two entries matching one catalog slug list it once.
    QFile twins(path);
    QVERIFY(twins.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // "rock" matches the pair by slug and 5 matches the same pair by id, so both entries lead to
    // "Rock".
    twins.write("[" + entryJson(R"("creator": "rock")") + "," + entryJson(R"("creator": 5)") + "]");
    twins.close();
    QVERIFY(registry.load(path));
    QCOMPARE(registry.supportedCreatorSlugs({{QStringLiteral("Rock"), 5}}, nullptr), QStringList{"Rock"});
}

QTEST_GUILESS_MAIN(TestOnlineProviderRegistry)
#include "tst_onlineproviderregistry.moc"
