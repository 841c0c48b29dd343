/*
 * Feeds file listings written as JSON to the Poly Haven provider's static functions and checks the
 * variants that come out, without a server. parseFiles() walks nested groups down to records,
 * which are objects with a text url, and takes role, resolution and format from the keys on the
 * way, falling back to the file name's suffix for the format. Other tables cover file names,
 * resolution keys, their numeric values, their order and the choice of a default. Most tests are
 * pairs: a table of rows and a function that runs once per row.
 */
#include "online/polyhaven/PolyHavenProvider.h"

#include <QJsonArray>
#include <QTest>

#include <limits>

namespace {

const QString host = QStringLiteral("https://dl.polyhaven.org/file/ph-assets");

// Members left at their defaults are omitted, not written as empty values, so a test can make a
// record without md5 or size. A size of 0 is still written.
QJsonObject record(const QString &url, const QString &md5 = QString(), qint64 size = -1)
{
    QJsonObject object{{"url", url}};
    if (!md5.isEmpty())
        object.insert("md5", md5);
    if (size >= 0)
        object.insert("size", size);
    return object;
}

QJsonDocument parseJson(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // Broken test data ends the program here, so it cannot pass for an empty result from the
    // function under test.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", qPrintable(error.errorString()));
    return document;
}

// One line per variant: identity, resolution, format, role, path.
QStringList describe(const QList<OnlineAssetVariant> &variants)
{
    QStringList lines;
    for (const OnlineAssetVariant &variant : variants)
        lines << QStringList{variant.identity, variant.resolution, variant.format, variant.role,
                             variant.path}
                     .join(QLatin1Char('|'));
    return lines;
}

// A texture set as Poly Haven lists it: maps over resolutions over image
// formats, plus blend, gltf and mtlx records whose includes name the maps.
QJsonObject textureSetAnswer()
{
    QJsonObject answer;
    const QStringList resolutions = {"1k", "2k"};
    // The key in the listing and the part in the file name can differ: "Diffuse" is the role,
    // while its files are called rock_diff.
    const QList<QPair<QString, QString>> maps = {{"Diffuse", "diff"}, {"Rough", "rough"},
                                                 {"nor_gl", "nor_gl"}, {"arm", "arm"}};
    for (const auto &map : maps) {
        QJsonObject byResolution;
        for (const QString &res : resolutions) {
            QJsonObject byFormat;
            // Each file gets its own checksum text built from map, resolution and format, such as
            // "md5diff1kexr", so a test can tell whose record it has.
            for (const QString format : {"jpg", "png", "exr"})
                byFormat.insert(format,
                                record(QStringLiteral("%1/Textures/%2/%3/rock/rock_%4_%3.%2")
                                           .arg(host, format, res, map.second),
                                       QStringLiteral("md5%1%2%3").arg(map.second, res, format),
                                       1000));
            byResolution.insert(res, byFormat);
        }
        answer.insert(map.first, byResolution);
    }
    for (const QString format : {"blend", "gltf", "mtlx"}) {
        QJsonObject byResolution;
        for (const QString &res : resolutions) {
            QJsonObject file = record(
                QStringLiteral("%1/Textures/%2/%3/rock/rock_%3.%2").arg(host, format, res), "m", 5);
            // The key of an include is the path inside the package, here under "textures/". It
            // does not have to match the path in the URL.
            file.insert("include",
                        QJsonObject{{QStringLiteral("textures/rock_diff_%1.jpg").arg(res),
                                     record(QStringLiteral("%1/Textures/jpg/%2/rock/"
                                                           "rock_diff_%2.jpg")
                                                .arg(host, res),
                                            "d", 10)}});
            // The format name appears twice, as in gltf, 2k, gltf: the outer key becomes the role
            // and the inner one the format.
            byResolution.insert(res, QJsonObject{{format, file}});
        }
        answer.insert(format, byResolution);
    }
    return answer;
}

} // namespace

class TestPolyHavenFiles : public QObject
{
    Q_OBJECT

private slots:
    void failures_data();
    void failures();
    void errorUntouchedOnSuccess();
    void walk_data();
    void walk();
    void recordFields();
    void sizes_data();
    void sizes();
    void includes();
    void unsafeIncludeKeys_data();
    void unsafeIncludeKeys();
    void fileNameFromUrl_data();
    void fileNameFromUrl();
    void isResolutionKey_data();
    void isResolutionKey();
    void resolutionValue_data();
    void resolutionValue();
    void defaultResolution_data();
    void defaultResolution();
    void resolutionOrderIsStable();
    void realTextureSet();
    void deepAndWideTrees();
};

// Two messages are possible: one for an answer that is no object at all, the other for an object
// in which no usable record is found.
void TestPolyHavenFiles::failures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");

    QTest::newRow("array") << QByteArray(R"([{"url": "https://h/x.jpg"}])")
                           << "Files response is not an object.";
    QTest::newRow("empty object") << QByteArray("{}")
                                  << "Files response contained no downloadable records.";
    QTest::newRow("http only")
        << QByteArray(R"({"Diffuse": {"1k": {"jpg": {"url": "http://h/x.jpg"}}}})")
        << "Files response contained no downloadable records.";
    // A url that is not text does not make a record. Both objects are walked as groups, and
    // nothing is found inside them.
    QTest::newRow("url number and object")
        << QByteArray(R"({"a": {"1k": {"jpg": {"url": 5}}}, "b": {"url": {"x": 1}}})")
        << "Files response contained no downloadable records.";
    QTest::newRow("empty url") << QByteArray(R"({"a": {"url": ""}})")
                               << "Files response contained no downloadable records.";
    QTest::newRow("scalars only") << QByteArray(R"({"a": 1, "b": "x", "c": [1], "d": null})")
                                  << "Files response contained no downloadable records.";
}

void TestPolyHavenFiles::failures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    const QJsonDocument document = parseJson(json);

    QString error;
    // An empty list is the sign of failure; the message only says why.
    QVERIFY(PolyHavenProvider::parseFiles(document, &error).isEmpty());
    QCOMPARE(error, message);
    // A null error pointer is allowed and changes nothing else.
    QVERIFY(PolyHavenProvider::parseFiles(document, nullptr).isEmpty());
}

void TestPolyHavenFiles::errorUntouchedOnSuccess()
{
    // Success does not clear the string, so a caller that reuses one must not take old text for a
    // new error.
    QString error = QStringLiteral("before");
    const auto variants = PolyHavenProvider::parseFiles(
        parseJson(R"({"a": {"url": "https://h/x.jpg"}})"), &error);
    QCOMPARE(variants.size(), 1);
    QCOMPARE(error, QStringLiteral("before"));
}

// The identity is resolution, format, role and file name joined by slashes. The rows show which
// key supplies each part and what happens when one is missing.
void TestPolyHavenFiles::walk_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("expected"); // identity|resolution|format|role|path

    // Five letters still count as a format key. The row with six letters further down marks the
    // other side of that limit.
    QTest::newRow("blend is a five-letter format key")
        << QByteArray(R"({"blend": {"2k": {"blend": {"url": "https://h/x_2k.blend"}}}})")
        << QStringList{"2k/blend/blend/x_2k.blend|2k|blend|blend|x_2k.blend"};
    QTest::newRow("gltf path")
        << QByteArray(R"({"gltf": {"2k": {"gltf": {"url": "https://h/a/x_2k.gltf"}}}})")
        << QStringList{"2k/gltf/gltf/x_2k.gltf|2k|gltf|gltf|x_2k.gltf"};
    // "textures" and "variant" are too long to be formats, so the format comes from the file name
    // in lower case: X_2K.JPG gives jpg. The name itself keeps its capitals.
    QTest::newRow("long keys take the url suffix")
        << QByteArray(R"({"Diffuse": {"2k": {"textures": {"variant": {"url": "https://h/X_2K.JPG"}}}}})")
        << QStringList{"2k/jpg/Diffuse/X_2K.JPG|2k|jpg|Diffuse|X_2K.JPG"};
    // The longer key leaves the format found above it in place, so jpg stands even though the file
    // ends in png.
    QTest::newRow("six letters between format key and record")
        << QByteArray(R"({"Diffuse": {"2k": {"jpg": {"sixsix": {"url": "https://h/x.png"}}}}})")
        << QStringList{"2k/jpg/Diffuse/x.png|2k|jpg|Diffuse|x.png"};
    // The spelling of a resolution is kept. The keys are walked in ascending order, so "1.5k"
    // comes out before "8K+".
    QTest::newRow("8K+ and 1.5k as written")
        << QByteArray(R"({"hdri": {"8K+": {"exr": {"url": "https://h/a.exr"}},
                                   "1.5k": {"hdr": {"url": "https://h/b.hdr"}}}})")
        << QStringList{"1.5k/hdr/hdri/b.hdr|1.5k|hdr|hdri|b.hdr",
                       "8K+/exr/hdri/a.exr|8K+|exr|hdri|a.exr"};
    // No resolution was met on the way, so the identity starts with a slash: an empty first part,
    // then jpg from the suffix.
    QTest::newRow("top-level record")
        << QByteArray(R"({"tonemapped": {"url": "https://h/x_Tonemapped.JPG", "size": 3}})")
        << QStringList{"/jpg/tonemapped/x_Tonemapped.JPG||jpg|tonemapped|x_Tonemapped.JPG"};
    // With no keys at all, the role and the resolution are both empty, which leaves two slashes in
    // a row after exr.
    QTest::newRow("the answer is a record")
        << QByteArray(R"({"url": "https://h/x.exr"})") << QStringList{"/exr//x.exr||exr||x.exr"};
    // 4k replaces 1k and also clears the jpg found under it. The format is then taken from the
    // suffix, tif.
    QTest::newRow("deeper resolution resets the format")
        << QByteArray(R"({"a": {"1k": {"jpg": {"4k": {"url": "https://h/x.tif"}}}}})")
        << QStringList{"4k/tif/a/x.tif|4k|tif|a|x.tif"};
    QTest::newRow("record members never walked")
        << QByteArray(R"({"a": {"1k": {"jpg": {"url": "https://h/x.jpg",
                                               "extra": {"url": "https://h/y.jpg"}}}}})")
        << QStringList{"1k/jpg/a/x.jpg|1k|jpg|a|x.jpg"};
    QTest::newRow("url not a string makes a group")
        << QByteArray(R"({"a": {"1k": {"url": 7, "png": {"url": "https://h/y.png"}}}})")
        << QStringList{"1k/png/a/y.png|1k|png|a|y.png"};
    // The scheme is compared without regard to case, so HTTPS in capitals passes while http is
    // skipped. Skipping one record does not stop its siblings.
    QTest::newRow("http sibling skipped, ascending keys")
        << QByteArray(R"({"b": {"1k": {"jpg": {"url": "https://h/b.jpg"}}},
                          "a": {"1k": {"jpg": {"url": "http://h/a.jpg"},
                                       "png": {"url": "HTTPS://h/a.png"}}}})")
        << QStringList{"1k/png/a/a.png|1k|png|a|a.png", "1k/jpg/b/b.jpg|1k|jpg|b|b.jpg"};
    QTest::newRow("no suffix gives an empty format")
        << QByteArray(R"({"a": {"url": "https://h/README"}})")
        << QStringList{"//a/README|||a|README"};
    // The slash is not escaped, so this identity has five parts. Splitting an identity at its
    // slashes is therefore no way to get its fields back.
    QTest::newRow("slash in a top-level key stays the role")
        << QByteArray(R"({"a/b": {"1k": {"jpg": {"url": "https://h/x.jpg"}}}})")
        << QStringList{"1k/jpg/a/b/x.jpg|1k|jpg|a/b|x.jpg"};
}

void TestPolyHavenFiles::walk()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, expected);
    const QStringList actual = describe(PolyHavenProvider::parseFiles(parseJson(json)));
    QCOMPARE(actual, expected);
}

void TestPolyHavenFiles::recordFields()
{
    const auto variants = PolyHavenProvider::parseFiles(parseJson(R"({
        "Diffuse": {"2k": {"jpg": {"url": "https://h/x_diff_2k.jpg", "md5": "abc", "size": 42,
                                   "include": {}, "note": [1, "two", null]}}},
        "Rough": {"2k": {"jpg": {"url": "https://h/x_rough_2k.jpg"}}}})"));
    QCOMPARE(variants.size(), 2);

    const OnlineAssetVariant &full = variants[0];
    // A listing does not say which asset it belongs to, so parseFiles() leaves the id empty for
    // the caller to fill.
    QVERIFY(full.assetId.isEmpty());
    QCOMPARE(full.url, QStringLiteral("https://h/x_diff_2k.jpg"));
    QCOMPARE(full.checksum, QStringLiteral("abc"));
    QCOMPARE(full.size, qint64(42));
    QVERIFY(full.dependencies.isEmpty());
    // The metadata is the whole record, with members that have no field of their own, such as
    // "note", and with nested values kept.
    QCOMPARE(full.metadata.value("url").toString(), full.url);
    QCOMPARE(full.metadata.value("md5").toString(), QStringLiteral("abc"));
    QCOMPARE(full.metadata.value("size").toLongLong(), 42);
    QCOMPARE(full.metadata.value("include").toMap(), QVariantMap());
    const QVariantList note = full.metadata.value("note").toList();
    QCOMPARE(note.size(), 3);
    QCOMPARE(note[1].toString(), QStringLiteral("two"));
    QVERIFY(note[2].isNull());

    const OnlineAssetVariant &bare = variants[1];
    QVERIFY(bare.checksum.isEmpty());
    // A missing size reads as 0, and the metadata does not gain a key for it.
    QCOMPARE(bare.size, qint64(0));
    QCOMPARE(bare.metadata.keys(), QStringList{"url"});
}

void TestPolyHavenFiles::sizes_data()
{
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("number") << QByteArray("123456789012") << qint64(123456789012);
    QTest::newRow("numeric text") << QByteArray(R"("2048")") << qint64(2048);
    QTest::newRow("numeric text with blanks") << QByteArray(R"(" 77 ")") << qint64(77);
    // Cut off, not rounded: 12.9 gives 12.
    QTest::newRow("fraction text") << QByteArray(R"("12.9")") << qint64(12);
    QTest::newRow("other text") << QByteArray(R"("big")") << qint64(0);
    QTest::newRow("negative") << QByteArray("-5") << qint64(0);
    QTest::newRow("negative text") << QByteArray(R"("-5")") << qint64(0);
    // Too large for a qint64, so the value stops at the largest one. Converting such a double
    // directly would be undefined in C++.
    QTest::newRow("huge") << QByteArray("1e300") << std::numeric_limits<qint64>::max();
    QTest::newRow("object") << QByteArray(R"({"a": 1})") << qint64(0);
    QTest::newRow("null") << QByteArray("null") << qint64(0);
}

void TestPolyHavenFiles::sizes()
{
    QFETCH(QByteArray, size);
    QFETCH(qint64, expected);
    // The size is spliced in as raw JSON, which is why the text rows bring their own quotes. It
    // goes into both the record and its include, so one row checks both under the same rule.
    const QByteArray json = R"({"a": {"url": "https://h/x.jpg", "size": )" + size
                            + R"(, "include": {"c.bin": {"url": "https://h/c.bin", "size": )"
                            + size + "}}}}";
    const auto variants = PolyHavenProvider::parseFiles(parseJson(json));
    QCOMPARE(variants.size(), 1);
    QCOMPARE(variants[0].size, expected);
    QCOMPARE(variants[0].dependencies.size(), 1);
    QCOMPARE(variants[0].dependencies[0].size, expected);
}

// An include that cannot be used is dropped by itself: two of the six gltf entries survive. An
// include of the wrong type, the array under fbx, leaves the file without dependencies but does
// not lose the file.
void TestPolyHavenFiles::includes()
{
    const auto variants = PolyHavenProvider::parseFiles(parseJson(R"({
        "gltf": {"2k": {"gltf": {"url": "https://h/x_2k.gltf", "include": {
            "x.bin": {"url": "https://h/x.bin", "md5": "b1", "size": 9},
            "textures/x_diff_2k.jpg": {"url": "https://h/x_diff_2k.jpg", "md5": "d1"},
            "textures/plain.jpg": {"url": "http://h/plain.jpg"},
            "textures/empty.jpg": {"url": ""},
            "textures/number.jpg": {"url": 3},
            "textures/string.jpg": "https://h/string.jpg"}}}},
        "fbx": {"2k": {"fbx": {"url": "https://h/x_2k.fbx", "include": ["x.bin"]}}}})"));
    QCOMPARE(variants.size(), 2);

    // fbx is first although the text names gltf first, because the keys are walked in ascending
    // order.
    const OnlineAssetVariant &fbx = variants[0];
    QCOMPARE(fbx.format, QStringLiteral("fbx"));
    QVERIFY(fbx.dependencies.isEmpty());

    const OnlineAssetVariant &gltf = variants[1];
    QCOMPARE(gltf.dependencies.size(), 2);
    // The same order holds for the includes: "textures/..." sorts before "x.bin".
    QCOMPARE(gltf.dependencies[0].path, QStringLiteral("textures/x_diff_2k.jpg"));
    QCOMPARE(gltf.dependencies[0].url, QStringLiteral("https://h/x_diff_2k.jpg"));
    QCOMPARE(gltf.dependencies[0].checksum, QStringLiteral("d1"));
    QCOMPARE(gltf.dependencies[0].size, qint64(0));
    QCOMPARE(gltf.dependencies[1].path, QStringLiteral("x.bin"));
    QCOMPARE(gltf.dependencies[1].size, qint64(9));
    QCOMPARE(gltf.dependencies[1].checksum, QStringLiteral("b1"));
}

// Include keys become paths below the package folder, so a key is kept only if it is relative and
// made of plain segments.
void TestPolyHavenFiles::unsafeIncludeKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("kept");

    QTest::newRow("plain") << "x.bin" << true;
    QTest::newRow("folder") << "textures/x_diff_2k.jpg" << true;
    // A colon is refused after a single leading letter, where it reads as a drive. After two
    // letters it is an ordinary character.
    QTest::newRow("colon inside") << "ab:c.jpg" << true;
    QTest::newRow("absolute") << "/etc/x.jpg" << false;
    QTest::newRow("drive letter") << "C:/x.jpg" << false;
    QTest::newRow("drive letter relative") << "c:x.jpg" << false;
    QTest::newRow("backslash") << "textures\\x.jpg" << false;
    QTest::newRow("parent") << "../x.jpg" << false;
    // Goes down one folder and up two, which ends outside the package although it starts inside.
    QTest::newRow("parent inside") << "textures/../../x.jpg" << false;
    QTest::newRow("dot segment") << "./x.jpg" << false;
    QTest::newRow("empty segment") << "textures//x.jpg" << false;
    QTest::newRow("trailing slash") << "textures/" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
}

void TestPolyHavenFiles::unsafeIncludeKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, kept);
    QJsonObject file = record("https://h/x.gltf", QString(), 100);
    // The second entry is good in every row and shows that a refused key does not take its
    // neighbours with it. Its name sorts after the kept keys, so the expected order is fixed.
    file.insert("include", QJsonObject{{key, record("https://h/companion.bin", "c", 50)},
                                       {"zz.bin", record("https://h/zz.bin", "z", 7)}});
    const QJsonObject answer{{"gltf", QJsonObject{{"1k", QJsonObject{{"gltf", file}}}}}};
    const auto variants = PolyHavenProvider::parseFiles(QJsonDocument(answer));
    QCOMPARE(variants.size(), 1);
    QStringList paths;
    for (const OnlineAssetFile &dependency : variants[0].dependencies)
        paths << dependency.path;
    QCOMPARE(paths, (kept ? QStringList{key, "zz.bin"} : QStringList{"zz.bin"}));
}

void TestPolyHavenFiles::fileNameFromUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "https://h/a/b/x_2k.jpg" << "x_2k.jpg";
    QTest::newRow("query ignored") << "https://h/a/x.jpg?v=2#top" << "x.jpg";
    QTest::newRow("encoded blank") << "https://h/a/my%20rock.jpg" << "my rock.jpg";
    // A URL that ends without a name still needs one to save under, so a fixed word takes its
    // place.
    QTest::newRow("trailing slash") << "https://h/a/" << "asset";
    QTest::newRow("no path") << "https://h" << "asset";
    // Decoding gives "..", which would name the parent folder, so it is turned into an underscore.
    QTest::newRow("encoded dots") << "https://h/a/%2E%2E" << "_";
    QTest::newRow("encoded backslash") << "https://h/a/x%5Cy.jpg" << "x_y.jpg";
    // The URL is decoded before it is split: "x%2Fy.jpg" becomes "x/y.jpg", and the last part is
    // "y.jpg".
    QTest::newRow("encoded slash splits") << "https://h/a/x%2Fy.jpg" << "y.jpg";
}

void TestPolyHavenFiles::fileNameFromUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(PolyHavenProvider::fileNameFromUrl(url), name);
}

void TestPolyHavenFiles::isResolutionKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("matches");

    // Digits with an optional fraction, a k in either case, and an optional plus at the end. The
    // value does not matter, so 0k passes.
    for (const char *key : {"1k", "2k", "16k", "8k+", "1.5k", "8K+", "4K", "0k"})
        QTest::newRow(key) << QString::fromLatin1(key) << true;
    // A fraction needs digits on both sides of the point, and blanks around the key are not
    // forgiven.
    for (const char *key : {"k", ".5k", "1k2", "2k-exr", " 1k", "1k ", "", "1.k", "1kk", "jpg"})
        QTest::addRow("not '%s'", key) << QString::fromLatin1(key) << false;
    // Unicode counts this character as a digit, but the key has to use 0 to 9.
    QTest::newRow("arabic-indic digit") << QStringLiteral("\u0661k") << false;
}

void TestPolyHavenFiles::isResolutionKey()
{
    QFETCH(QString, key);
    QFETCH(bool, matches);
    QCOMPARE(PolyHavenProvider::isResolutionKey(key), matches);
}

void TestPolyHavenFiles::resolutionValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    const int maxInt = std::numeric_limits<int>::max();
    // -1 marks text that is no resolution, which keeps it apart from the real value 0 of "0k".
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("k") << "k" << -1;
    QTest::newRow("2k-exr") << "2k-exr" << -1;
    QTest::newRow("blank inside") << "2 k" << -1;
    // Blanks at the ends are ignored here, unlike in isResolutionKey(), which refuses " 1k".
    QTest::newRow("2K with blanks") << "  2K " << 2000;
    QTest::newRow("8k+") << "8k+" << 8000;
    QTest::newRow("1k") << "1k" << 1000;
    QTest::newRow("1.5k") << "1.5k" << 1500;
    QTest::newRow("2.25k") << "2.25k" << 2250;
    QTest::newRow("0k") << "0k" << 0;
    QTest::newRow("leading zeros") << "0000000000000000004k" << 4000;
    // 2147483 x 1000 is 2147483000, still below the int limit of 2147483647. One more thousand
    // would pass it, so the next row stops at the limit.
    QTest::newRow("largest whole") << "2147483k" << 2147483000;
    QTest::newRow("just past int") << "2147484k" << maxInt;
    // 400 digits are too many even for a double, whose limit is near 1.8e308, and the result still
    // has to stop at the largest int.
    QTest::newRow("long digit string") << QString(400, QLatin1Char('9')) + "k" << maxInt;
    // 1.222... x 1000 is 1222.2..., and the rest is cut off.
    QTest::newRow("long fraction") << "1." + QString(400, QLatin1Char('2')) + "k" << 1222;
}

void TestPolyHavenFiles::resolutionValue()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(PolyHavenProvider::resolutionValue(text), value);
}

// The rule behind the rows: the largest resolution up to 2k, or the smallest one above it when
// there is none.
void TestPolyHavenFiles::defaultResolution_data()
{
    QTest::addColumn<QStringList>("resolutions");
    QTest::addColumn<QString>("expected");

    QTest::newRow("1k 2k 4k") << QStringList{"4k", "1k", "2k"} << "2k";
    QTest::newRow("1k 4k 8k") << QStringList{"8k", "1k", "4k"} << "1k";
    QTest::newRow("4k 8k") << QStringList{"8k", "4k"} << "4k";
    // Spellings that differ only in case count as one resolution, and the first spelling is kept.
    QTest::newRow("1k and 1K") << QStringList{"1k", "1K"} << "1k";
    // "1k" and "1k+" stay separate but are both worth 1000. The later of the two wins, so the next
    // row gives the opposite answer for the opposite order.
    QTest::newRow("1k and 1k+") << QStringList{"1k", "1k+"} << "1k+";
    QTest::newRow("1k+ and 1k") << QStringList{"1k+", "1k"} << "1k";
    QTest::newRow("2K spelled") << QStringList{"1k", "2K", "2k"} << "2K";
    QTest::newRow("below 2k, largest") << QStringList{"0.5k", "1.5k", "1k"} << "1.5k";
    QTest::newRow("lone non-resolution") << QStringList{"hdri"} << "hdri";
    // Text without a value is passed over as long as some real resolution is present, even one far
    // above 2k.
    QTest::newRow("non-resolutions then a value") << QStringList{"x", "y", "8k"} << "8k";
    QTest::newRow("empty resolutions only") << QStringList{"", ""} << "";
    QTest::newRow("none") << QStringList{} << "";
}

void TestPolyHavenFiles::defaultResolution()
{
    QFETCH(QStringList, resolutions);
    QFETCH(QString, expected);
    QList<OnlineAssetVariant> variants;
    for (const QString &resolution : resolutions) {
        OnlineAssetVariant variant;
        variant.resolution = resolution;
        variant.url = "https://h/" + resolution;
        variants << variant;
    }
    QCOMPARE(PolyHavenProvider::defaultResolution(variants), expected);
}

void TestPolyHavenFiles::resolutionOrderIsStable()
{
    // Builds variants that hold nothing but a resolution, since that is the field under test.
    const auto sorted = [](const QStringList &texts) {
        QList<OnlineAssetVariant> variants;
        for (const QString &text : texts) {
            OnlineAssetVariant variant;
            variant.resolution = text;
            variants << variant;
        }
        return PolyHavenProvider::sortedResolutions(variants);
    };
    // 8k and 8k+ have equal values, so they must keep the order in which they came. The next line
    // swaps them to prove it.
    QCOMPARE(sorted({"8k", "4k", "8k+"}), (QStringList{"4k", "8k", "8k+"}));
    QCOMPARE(sorted({"8k+", "4k", "8k"}), (QStringList{"4k", "8k+", "8k"}));
    // Text that is no resolution goes to the end in its original order. Sorting by the bare value
    // would put it first, since resolutionValue() gives -1.
    QCOMPARE(sorted({"hdri", "2k", "abc", "1k"}), (QStringList{"1k", "2k", "hdri", "abc"}));
    // The three spellings of 2k differ in case or outer blanks and shrink to the first one.
    // Comparing as text would put "16k" before "2k".
    QCOMPARE(sorted({"16k", "2k", "2K", " 2k "}), (QStringList{"2k", "16k"}));

    QVERIFY(PolyHavenProvider::resolutionLessThan("2k", "16k"));
    QVERIFY(!PolyHavenProvider::resolutionLessThan("16k", "2k"));
    QVERIFY(PolyHavenProvider::resolutionLessThan("16k", "hdri"));
    QVERIFY(!PolyHavenProvider::resolutionLessThan("hdri", "16k"));
    // Neither is less than the other, in both directions, for unknown text and for equal values.
    // Sorting needs such a consistent answer, and a stable sort then keeps their order.
    QVERIFY(!PolyHavenProvider::resolutionLessThan("hdri", "abc"));
    QVERIFY(!PolyHavenProvider::resolutionLessThan("8k", "8k+"));
    QVERIFY(!PolyHavenProvider::resolutionLessThan("8k+", "8k"));
}

void TestPolyHavenFiles::realTextureSet()
{
    QString error;
    const auto variants = PolyHavenProvider::parseFiles(QJsonDocument(textureSetAnswer()), &error);
    QVERIFY(error.isEmpty());
    // 4 maps x 2 resolutions x 3 formats, and 3 model records x 2 resolutions.
    QCOMPARE(variants.size(), 30);
    // Capitals sort before small letters, so Diffuse leads the roles, and exr leads its formats
    // although jpg was inserted first.
    QCOMPARE(variants.first().identity, QStringLiteral("1k/exr/Diffuse/rock_diff_1k.exr"));
    QCOMPARE(variants.first().checksum, QStringLiteral("md5diff1kexr"));
    QCOMPARE(PolyHavenProvider::defaultResolution(variants), QStringLiteral("2k"));

    QStringList identities;
    for (const OnlineAssetVariant &variant : variants)
        identities << variant.identity;
    QVERIFY(identities.contains("2k/blend/blend/rock_2k.blend"));
    QVERIFY(identities.contains("1k/mtlx/mtlx/rock_1k.mtlx"));
    // A set drops repeated entries, so equal sizes mean that all 30 identities differ. Packages
    // and tasks are told apart by identity.
    QCOMPARE(QSet<QString>(identities.begin(), identities.end()).size(), identities.size());
    for (const OnlineAssetVariant &variant : variants) {
        if (variant.format == QLatin1String("gltf")) {
            QCOMPARE(variant.dependencies.size(), 1);
            QVERIFY(variant.dependencies[0].path.startsWith("textures/rock_diff_"));
        }
    }
}

void TestPolyHavenFiles::deepAndWideTrees()
{
    // Deep: well inside the JSON parser's nesting limit, the walk still
    // finds the record and keeps the last resolution key on the way.
    QByteArray deep;
    const int depth = 500;
    // Even steps open "group" and odd ones "1k". The last step is 499, which is odd, so the key
    // nearest the record is a resolution.
    for (int i = 0; i < depth; ++i)
        deep += QByteArray(i % 2 ? R"({"1k": )" : R"({"group": )");
    deep += R"({"url": "https://h/deep.exr"})";
    // One brace for each opened level; the record has already closed its own.
    deep += QByteArray(depth, '}');
    const auto deepVariants = PolyHavenProvider::parseFiles(parseJson(deep));
    QCOMPARE(deepVariants.size(), 1);
    // The role is the top-level key, and the keys further down do not change it.
    QCOMPARE(deepVariants[0].role, QStringLiteral("group"));
    QCOMPARE(deepVariants[0].resolution, QStringLiteral("1k"));

    // Wide: thousands of records, duplicates of URL and path included.
    QJsonObject maps;
    for (int map = 0; map < 1000; ++map) {
        QJsonObject byResolution;
        for (const QString res : {"1k", "2k", "4k"})
            byResolution.insert(res, QJsonObject{{"jpg", record("https://h/same.jpg", "m", 1)}});
        // Padding to four digits makes the order of the keys match the order of the numbers, with
        // map0999 at the end.
        maps.insert(QStringLiteral("map%1").arg(map, 4, 10, QLatin1Char('0')), byResolution);
    }
    const auto wide = PolyHavenProvider::parseFiles(QJsonDocument(maps));
    // 1000 maps x 3 resolutions. The records share one URL but are not merged, because their roles
    // and resolutions differ.
    QCOMPARE(wide.size(), 3000);
    QCOMPARE(wide.last().identity, QStringLiteral("4k/jpg/map0999/same.jpg"));
}

// Parsing needs an event loop and core classes at most, so the test runs without a GUI
// application.
QTEST_GUILESS_MAIN(TestPolyHavenFiles)
#include "tst_polyhavenfiles.moc"
