/*
 * Tests the loaders that turn binary or JSON bytes into an AiTagVectorAsset. Small helpers start
 * from one valid three-tag description, change a detail, and write it out through the writer; the
 * slots then load the result and compare the exact error text or the loaded tags and rows. The
 * cases fix the order of the checks as well as the checks themselves, since an input often breaks
 * in a way that a later check would also refuse. Accepted inputs are tested for sorting,
 * normalising to unit length, defaults and trimming. The slots share only a temporary directory,
 * so a file left by one slot must not take a name that another expects to be absent.
 */
#include "TagVectorFileWriter.h"

#include "ai/AiImageEncoderContract.h"
#include "ai/AiTagVectorAsset.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

#include <sys/stat.h>

using Writer = TagVectorFileWriter;
using Layout = TestBinaryTagVectorLayout;

namespace {

// These texts are compared in full, so a change of wording in a loader has to be made here too.
// The same size message serves for empty input, input over the cap and paths that are not regular
// files.
const QString SizeInvalid = QStringLiteral("AI tag-vector asset size is invalid.");
// A prefix only: the system's own reason for the failed open follows it.
const QString OpenFailed = QStringLiteral("Unable to open AI tag-vector asset: ");

const QString BinTruncated = QStringLiteral("AI binary tag-vector header is truncated.");
const QString BinMagic = QStringLiteral("Invalid AI binary tag-vector magic.");
const QString BinHeader = QStringLiteral("AI binary tag-vector header is incompatible.");
const QString BinBounds = QStringLiteral("AI binary tag-vector section bounds are invalid.");
const QString BinEncoder = QStringLiteral("AI binary tag-vector asset targets an incompatible image encoder.");
const QString BinEntry = QStringLiteral("Malformed AI binary tag-vector entry.");
const QString BinNonFinite = QStringLiteral("AI binary tag-vector contains a non-finite value.");
const QString BinZero = QStringLiteral("AI binary tag-vector contains a zero vector.");
const QString BinParent = QStringLiteral("AI binary tag-vector parent reference is missing.");

// A prefix as well. The text of the Qt JSON parser follows, which parserText() fetches at run
// time, so no wording from Qt is fixed here.
const QString JsonSyntax = QStringLiteral("Invalid AI tag-vector JSON: ");
const QString JsonFormat = QStringLiteral("Unsupported AI tag-vector format.");
const QString JsonEncoder = QStringLiteral("AI tag-vector asset targets an incompatible image encoder.");
const QString JsonDimension =
    QStringLiteral("AI tag-vector dimensionality must be 1024 for the configured image encoder.");
const QString JsonDefaultThreshold = QStringLiteral("AI tag-vector default threshold is invalid.");
const QString JsonCount = QStringLiteral("AI tag-vector candidate count is invalid.");
const QString JsonNotObject = QStringLiteral("AI tag-vector entry is not an object.");
const QString JsonEntry = QStringLiteral("Malformed AI tag-vector entry.");
const QString JsonNonFinite = QStringLiteral("AI tag-vector contains a non-finite value.");
const QString JsonZero = QStringLiteral("AI tag-vector contains a zero vector.");
const QString JsonParent = QStringLiteral("AI tag-vector parent reference is missing.");

// Three tags: a root, a child naming it, and one more root.
TestTagVectorDescription base()
{
    // No default threshold and no facets are set, so tests that need them add them. The list order
    // is the file order; loading sorts by id, which moves color/red from position 2 to row 0.
    TestTagVectorDescription d;
    d.modelRevision = QStringLiteral("r1");
    d.tags = {Writer::entry("material/wood", 0), Writer::entry("material/wood/oak", 1),
              Writer::entry("color/red", 2)};
    // Gives the parent checks a valid reference to start from. Entry 1 is therefore the one to
    // edit when a case needs a parent that is present.
    d.tags[1].parentId = QStringLiteral("material/wood");
    return d;
}

// Edits the finished layout, so a changed field goes into the bytes as it stands and may
// contradict the rest of the file. A change that adds or removes section content calls
// placeSections() itself if the offsets and sizes are to follow.
QByteArray binaryWith(const std::function<void(Layout &)> &change)
{
    Layout layout = Writer::binaryLayout(base());
    change(layout);
    return layout.bytes();
}

// Edits the description before anything is laid out, so offsets, lengths and sizes agree with the
// new content. Use it for files that are well formed but wrong in meaning, and binaryWith() for
// files whose fields contradict each other.
QByteArray binaryOf(const std::function<void(TestTagVectorDescription &)> &change)
{
    TestTagVectorDescription d = base();
    change(d);
    return Writer::binary(d);
}

// The JSON counterpart of binaryOf(). It can only express what the description has fields for;
// wrong JSON types and missing members need jsonWith() or jsonEntryWith().
QByteArray jsonOf(const std::function<void(TestTagVectorDescription &)> &change)
{
    TestTagVectorDescription d = base();
    change(d);
    return Writer::json(d);
}

// Edits the second entry of the JSON form of base().
QByteArray jsonEntryWith(const std::function<void(QJsonObject &)> &change)
{
    // Qt's JSON values are copies, not references into the document, so the edited entry has to be
    // put back into the array and the array back into the root. Without both steps the change
    // would be lost.
    QJsonObject root = Writer::jsonObject(base());
    QJsonArray tags = root.value("tags").toArray();
    QJsonObject entry = tags.at(1).toObject();
    change(entry);
    tags[1] = entry;
    root["tags"] = tags;
    return Writer::json(root);
}

QByteArray jsonWith(const std::function<void(QJsonObject &)> &change)
{
    QJsonObject root = Writer::jsonObject(base());
    change(root);
    return Writer::json(root);
}

// Starts from a valid vector along axis 0 and swaps in one JSON value of any type, so the length
// stays 1024 and only that component can cause a refusal. The component must lie within 0 to 1023,
// and must not be 0 if the vector is to keep its length along the axis.
QJsonArray vectorWith(int component, const QJsonValue &value)
{
    QJsonArray vector;
    for (double number : Writer::axis(0))
        vector.append(number);
    vector[component] = value;
    return vector;
}

// Runs Qt's parser over the same bytes the loader will get and returns its error text. The
// expected message thus follows the Qt in use.
QString parserText(const QByteArray &bytes)
{
    QJsonParseError error;
    QJsonDocument::fromJson(bytes, &error);
    return error.errorString();
}

// A refused load must hand back the state of a default-constructed asset, with nothing of a
// half-read file left in it. The threshold is compared with 0.28 because that is the value of a
// fresh asset, not 0.
bool isEmptyAsset(const AiTagVectorAsset &asset)
{
    return asset.format.isEmpty() && asset.modelId.isEmpty() && asset.modelRevision.isEmpty()
        && asset.dimension == 0 && asset.defaultThreshold == 0.28f && asset.tags.isEmpty()
        && asset.vectors.isEmpty() && !asset.isValid();
}

// Reads exactly 1024 floats, so the pointer must be a full row and not null. Squares are summed in
// double to keep the rounding of the measurement well below the 1e-6 the callers allow.
double rowLength(const float *row)
{
    double sum = 0;
    for (int k = 0; k < 1024; ++k)
        sum += double(row[k]) * double(row[k]);
    return std::sqrt(sum);
}

QStringList ids(const AiTagVectorAsset &asset)
{
    QStringList out;
    for (const auto &tag : asset.tags)
        out.append(tag.id);
    return out;
}

} // namespace

// Qt Test calls each private slot as a test and runs a slot named with the suffix _data first, to
// supply the rows for its partner. Column names given to addColumn must match those in QFETCH, in
// type as well as name.
class TestAiTagVectorAsset : public QObject
{
    Q_OBJECT

private:
    // Created with the test object and deleted with all its files when the object goes.
    QTemporaryDir m_dir;

    // Overwrites a file of the same name, which refusals() relies on when it reuses one name for
    // all its rows. A failed write ends the program, because QVERIFY returns without a value and
    // cannot be used in a function that returns a string.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        if (!Writer::writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    // Qt Test runs this slot before the others and skips them if it fails, so no test works with a
    // directory that was not created.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Every row gives bytes and the full message expected for them; an empty message marks input
    // that must load. The rows follow the order of the checks, and most break just one thing, so
    // that the message shows which check caught it.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");

        const QByteArray valid = Writer::binary(base());
        QTest::newRow("bin: magic alone") << QByteArray("KXTVBIN1") << BinTruncated;
        // The header takes 68 bytes, so this is the longest prefix that is still too short. The
        // magic is intact, which sends the bytes to the binary parser.
        QTest::newRow("bin: 67 bytes") << valid.left(67) << BinTruncated;

        // Works on a copy because replace() changes the array in place. A lower-case k is enough
        // to lose the magic, and whatever lacks the magic is taken for JSON.
        const QByteArray damaged = QByteArray(valid).replace(0, 1, "k");
        QTest::newRow("bin: damaged magic reads as JSON") << damaged << JsonSyntax + parserText(damaged);
        QTest::newRow("bin: seven magic bytes read as JSON") << QByteArray("KXTVBIN") << JsonSyntax + parserText("KXTVBIN");

        using Change = std::function<void(Layout &)>;
        // Each change leaves the other fields as written. The one extra byte in afterVectors goes
        // in without placeSections(), so the recorded file size stays at the old value and the
        // real size is one greater. Tag counts of 0 and 501 lie just outside the accepted 1 to
        // 500.
        const QList<std::pair<const char *, Change>> header = {
            {"major version 2", [](Layout &l) { l.versionMajor = 2; }},
            {"minor version 0", [](Layout &l) { l.versionMinor = 0; }},
            {"minor version 2", [](Layout &l) { l.versionMinor = 2; }},
            {"header size 69", [](Layout &l) { l.headerSize = 69; }},
            {"entry size 36", [](Layout &l) { l.entrySize = 36; }},
            {"reserved 1", [](Layout &l) { l.reserved = 1; }},
            {"file size one more", [](Layout &l) { ++l.fileSize; }},
            {"file size one less", [](Layout &l) { --l.fileSize; }},
            {"one byte more than the file size says", [](Layout &l) { l.afterVectors = "x"; }},
            {"dimension 1023", [](Layout &l) { l.dimension = 1023; }},
            {"dimension 0", [](Layout &l) { l.dimension = 0; }},
            {"tag count 0", [](Layout &l) { l.tagCount = 0; }},
            {"tag count 501", [](Layout &l) { l.tagCount = 501; }},
            {"tag count 0xffffffff", [](Layout &l) { l.tagCount = 0xffffffffu; }},
            {"default threshold NaN", [](Layout &l) { l.defaultThreshold = std::numeric_limits<float>::quiet_NaN(); }},
            {"default threshold infinite", [](Layout &l) { l.defaultThreshold = -std::numeric_limits<float>::infinity(); }},
            {"default threshold 1.0001", [](Layout &l) { l.defaultThreshold = 1.0001f; }},
        };
        for (const auto &[name, change] : header)
            QTest::newRow(QByteArray("bin header: ") + name) << binaryWith(change) << BinHeader;

        // The header itself passes in these cases, so the fault must be found by comparing offsets
        // and sizes. Where placeSections() is called, the recorded file size agrees with the bytes
        // and only the gap, the padding or the absent rows are left to object to.
        const QList<std::pair<const char *, Change>> bounds = {
            {"model texts longer than the file", [](Layout &l) { l.modelRevisionLength = l.fileSize; }},
            // 32-bit sums would land on the right offsets again.
            {"model text lengths wrapping",
             [](Layout &l) {
                 // The length grows by the id's old length plus one, to make up for what the next
                 // line does to the sum. With an id of 30 bytes and a revision of 2, the revision
                 // length becomes 33.
                 l.modelRevisionLength += l.modelIdLength + 1;
                 // Carrying on those numbers, 4294967295 + 33 is 4294967328, which is 32 in 32
                 // bits: the same total as the correct 30 + 2. Sums have to be formed in a wider
                 // type to see the difference.
                 l.modelIdLength = 0xffffffffu;
             }},
            {"entries offset one more", [](Layout &l) { ++l.entriesOffset; }},
            {"strings offset one less", [](Layout &l) { --l.stringsOffset; }},
            {"vectors offset one more", [](Layout &l) { ++l.vectorsOffset; }},
            {"vectors size one tag short", [](Layout &l) { l.vectorsSize -= 2048; }},
            {"strings size wrapping onto the vectors offset",
             [](Layout &l) {
                 // Points the vectors back to just after the header, the place where the wrapped
                 // sum of the next line ends up.
                 l.vectorsOffset = 68;
                 // Offset plus size is now 2^32 + 68. Kept to 32 bits that is 68, equal to the
                 // vectors offset set above, so a narrow sum would find the sections joined up.
                 l.stringsSize = quint32(0x100000000ull - l.stringsOffset + 68);
             }},
            {"strings size one more", [](Layout &l) { ++l.stringsSize; }},
            {"tag count one less", [](Layout &l) { --l.tagCount; }},
            {"gap between header and texts", [](Layout &l) { l.afterHeader = "  "; l.placeSections(); }},
            {"gap between texts and entries", [](Layout &l) { l.afterModelTexts = "    "; l.placeSections(); }},
            {"gap between entries and strings", [](Layout &l) { l.afterEntries = QByteArray(32, '\0'); l.placeSections(); }},
            {"gap between strings and vectors", [](Layout &l) { l.afterStrings = QByteArray(2, '\0'); l.placeSections(); }},
            {"padding after the vectors", [](Layout &l) { l.afterVectors = QByteArray(2048, '\0'); l.placeSections(); }},
            {"vectors missing", [](Layout &l) { l.vectorBlock.clear(); l.placeSections(); l.vectorsSize = 2048 * 3; }},
        };
        for (const auto &[name, change] : bounds)
            QTest::newRow(QByteArray("bin bounds: ") + name) << binaryWith(change) << BinBounds;

        // The layout of these files is sound, so the bounds checks pass and the model id is the
        // first thing wrong.
        QTest::newRow("bin encoder: other model")
            << binaryOf([](auto &d) { d.model = "TinyCLIP-ResNet-19M-Text-19m"; }) << BinEncoder;
        // The id is compared as it stands. Trimming it first would let this file in.
        QTest::newRow("bin encoder: model with a blank (untrimmed)")
            << binaryOf([](auto &d) { d.model += ' '; }) << BinEncoder;
        QTest::newRow("bin encoder: empty model") << binaryOf([](auto &d) { d.model.clear(); }) << BinEncoder;
        // One byte moves from the id to the revision, so the two lengths still add up to the same
        // total and the bounds hold. Only the comparison of the shortened id can refuse it.
        QTest::newRow("bin encoder: id split one byte early")
            << binaryWith([](Layout &l) { --l.modelIdLength; ++l.modelRevisionLength; }) << BinEncoder;
        QTest::newRow("bin encoder: invalid UTF-8 in the id")
            << binaryWith([](Layout &l) { l.modelTexts[3] = char(0xff); }) << BinEncoder;

        // Entries 0, 1 and 2 are material/wood, its child material/wood/oak, and color/red, in
        // file order. Text ranges must lie within the string pool, and a vector offset must be the
        // one for the entry's own row, so sharing the row of entry 0 is refused even though that
        // row exists.
        const QList<std::pair<const char *, Change>> entries = {
            {"empty id", [](Layout &l) { l.entries[1].idLength = 0; }},
            {"empty name", [](Layout &l) { l.entries[2].nameLength = 0; }},
            {"id outside the pool", [](Layout &l) { l.entries[0].idOffset = l.stringsSize + 1; }},
            {"id ending past the pool", [](Layout &l) { l.entries[2].idLength += 1 + l.stringsSize; }},
            {"name range wrapping",
             [](Layout &l) {
                 // Offset 1 plus the length on the next line makes 2^32, which is 0 in 32 bits. A
                 // range check on the narrow sum would take the end to be inside the pool.
                 l.entries[1].nameOffset = 1;
                 l.entries[1].nameLength = 0xffffffffu;
             }},
            {"parent outside the pool", [](Layout &l) { l.entries[1].parentOffset = 0xffffffffu; }},
            {"duplicate id", [](Layout &l) { l.entries[2].idOffset = l.entries[0].idOffset; l.entries[2].idLength = l.entries[0].idLength; }},
            {"self parent", [](Layout &l) { l.entries[2].parentOffset = l.entries[2].idOffset; l.entries[2].parentLength = l.entries[2].idLength; }},
            {"threshold NaN", [](Layout &l) { l.entries[1].threshold = std::numeric_limits<float>::quiet_NaN(); }},
            {"threshold infinite", [](Layout &l) { l.entries[1].threshold = std::numeric_limits<float>::infinity(); }},
            {"threshold -1.5", [](Layout &l) { l.entries[0].threshold = -1.5f; }},
            {"vector offset of another entry", [](Layout &l) { l.entries[2].vectorOffset = 0; }},
            {"vector offset two bytes on", [](Layout &l) { l.entries[1].vectorOffset += 2; }},
        };
        for (const auto &[name, change] : entries)
            QTest::newRow(QByteArray("bin entry: ") + name) << binaryWith(change) << BinEntry;
        // Blanks and tabs do not make an id: it is trimmed before the test for emptiness.
        QTest::newRow("bin entry: blank id")
            << binaryOf([](auto &d) { d.tags[0].id = " \t "; }) << BinEntry;
        // The parent equals the entry's own id once the blank and the newline are gone. It is
        // refused as a malformed entry, not as a missing parent.
        QTest::newRow("bin entry: self parent after trimming")
            << binaryOf([](auto &d) { d.tags[0].parentId = " material/wood\n"; }) << BinEntry;

        // A half whose exponent bits are all set (0x7c00) is an infinity if its ten fraction bits
        // are zero and a NaN otherwise. The list has both infinities, then NaNs with different
        // fraction bits and signs, so a test for a single NaN pattern would not do.
        for (quint16 bits : {0x7c00, 0xfc00, 0x7e00, 0x7c01, 0xffff}) {
            // Written to the last component of the last entry, so a scan that stops early would
            // miss it. The row name shows the bits as four hex digits, for example 7c00.
            QTest::newRow(qPrintable(QStringLiteral("bin value: half %1").arg(bits, 4, 16, QLatin1Char('0'))))
                << binaryWith([bits](Layout &l) { l.setHalfBits(2, 1023, bits); }) << BinNonFinite;
        }
        QTest::newRow("bin zero vector")
            << binaryOf([](auto &d) { d.tags[1].vector = QList<double>(1024, 0.0); }) << BinZero;
        // Negative zero has its sign bit set, so a comparison of raw bits with 0 would take this
        // for a vector with content.
        QTest::newRow("bin zero vector of negative zeros")
            << binaryOf([](auto &d) { d.tags[1].vector = QList<double>(1024, -0.0); }) << BinZero;
        // No tag called material exists, although two ids begin with it. A parent must be a listed
        // id; a path prefix is not enough.
        QTest::newRow("bin missing parent")
            << binaryOf([](auto &d) { d.tags[0].parentId = "material"; }) << BinParent;
        // Parent lookup is case-sensitive, while sorting treats case as secondary.
        QTest::newRow("bin parent differing in case")
            << binaryOf([](auto &d) { d.tags[1].parentId = "Material/Wood"; }) << BinParent;

        // JSON form.
        QTest::newRow("json: cut short") << QByteArray("{\"format\":") << JsonSyntax + parserText("{\"format\":");
        // An array parses without error, so the text after the prefix is the one Qt gives for no
        // error, taken here from a fresh QJsonParseError.
        QTest::newRow("json: top-level array")
            << QByteArray("[{\"format\":\"kolvex-ai-tag-vectors-v1\"}]") << JsonSyntax + QJsonParseError().errorString();
        // One blank is not empty input, so it passes the size check and fails in the JSON parser.
        QTest::newRow("json: one blank") << QByteArray(" ") << JsonSyntax + parserText(" ");
        QTest::newRow("json: trailing garbage")
            << Writer::json(base()) + "x" << JsonSyntax + parserText(Writer::json(base()) + "x");

        QTest::newRow("json format: missing") << jsonWith([](QJsonObject &o) { o.remove("format"); }) << JsonFormat;
        QTest::newRow("json format: other case") << jsonOf([](auto &d) { d.format = "Kolvex-ai-tag-vectors-v1"; }) << JsonFormat;
        QTest::newRow("json format: untrimmed") << jsonOf([](auto &d) { d.format += ' '; }) << JsonFormat;
        QTest::newRow("json format: a number") << jsonWith([](QJsonObject &o) { o["format"] = 1; }) << JsonFormat;
        // Both members are wrong, and the message for the format shows that it is checked before
        // the model.
        QTest::newRow("json format: wrong and model wrong") << jsonOf([](auto &d) { d.format = "v2"; d.model = "x"; }) << JsonFormat;

        QTest::newRow("json encoder: other model") << jsonOf([](auto &d) { d.model = "TinyCLIP"; }) << JsonEncoder;
        QTest::newRow("json encoder: missing") << jsonWith([](QJsonObject &o) { o.remove("model"); }) << JsonEncoder;
        // Holds the right id, but inside an array. Only a plain string counts as a model.
        QTest::newRow("json encoder: array") << jsonWith([](QJsonObject &o) { o["model"] = QJsonArray{AiImageEncoderContract::ModelId.data()}; }) << JsonEncoder;

        // The number must be exactly 1024. Cutting 1024.5 to an integer, or keeping the low 32
        // bits of 1024 + 2^32, would both give 1024, so the value has to be tested as the double
        // it is.
        const QList<std::pair<const char *, QJsonValue>> dimensions = {
            {"1023", 1023}, {"1024.5", 1024.5}, {"string", "1024"}, {"null", QJsonValue::Null}, {"-1024", -1024},
            {"1024 + 2^32", 1024.0 + 4294967296.0}};
        for (const auto &[name, value] : dimensions)
            QTest::newRow(QByteArray("json dimension: ") + name) << jsonWith([value](QJsonObject &o) { o["dimension"] = value; }) << JsonDimension;
        QTest::newRow("json dimension: missing") << jsonOf([](auto &d) { d.dimension.reset(); }) << JsonDimension;

        // A default that is present must be a number from -1 to 1; null is refused and does not
        // count as absent. 1e308 fits a double but lies far beyond the range of float.
        const QList<std::pair<const char *, QJsonValue>> defaults = {
            {"string", "0.3"}, {"null", QJsonValue::Null}, {"1.01", 1.01}, {"-2", -2}, {"object", QJsonObject()},
            {"1e308", 1e308}};
        for (const auto &[name, value] : defaults)
            QTest::newRow(QByteArray("json default threshold: ") + name)
                << jsonWith([value](QJsonObject &o) { o["defaultThreshold"] = value; }) << JsonDefaultThreshold;

        QTest::newRow("json count: no tags") << jsonWith([](QJsonObject &o) { o.remove("tags"); }) << JsonCount;
        QTest::newRow("json count: empty") << jsonWith([](QJsonObject &o) { o["tags"] = QJsonArray(); }) << JsonCount;
        QTest::newRow("json count: object") << jsonWith([](QJsonObject &o) { o["tags"] = QJsonObject{{"a", 1}}; }) << JsonCount;
        // The 501 entries are empty objects, each of which would be refused as malformed. Getting
        // the count message shows that the count is checked before the entries are read.
        QTest::newRow("json count: 501") << jsonWith([](QJsonObject &o) {
            QJsonArray many;
            for (int i = 0; i < 501; ++i)
                many.append(QJsonObject());
            o["tags"] = many;
        }) << JsonCount;

        // Replaces the third entry only, so two good entries come first and the check has to reach
        // the end of the list.
        for (const auto &[name, value] : QList<std::pair<const char *, QJsonValue>>{
                 {"number", 5}, {"array", QJsonArray()}, {"null", QJsonValue::Null}, {"string", "tag"}}) {
            QTest::newRow(QByteArray("json entry type: ") + name) << jsonWith([value](QJsonObject &o) {
                QJsonArray tags = o["tags"].toArray();
                tags[2] = value;
                o["tags"] = tags;
            }) << JsonNotObject;
        }

        using Edit = std::function<void(QJsonObject &)>;
        // These edits apply to material/wood/oak, whose parent is material/wood. In the case of
        // the repeated id the parent is removed, since otherwise the entry would name itself as
        // parent and be refused with the same message for another reason.
        const QList<std::pair<const char *, Edit>> jsonEntries = {
            {"id missing", [](QJsonObject &e) { e.remove("id"); }},
            {"id a number", [](QJsonObject &e) { e["id"] = 7; }},
            {"id blank", [](QJsonObject &e) { e["id"] = " \n"; }},
            {"name missing", [](QJsonObject &e) { e.remove("name"); }},
            {"name blank", [](QJsonObject &e) { e["name"] = "\t"; }},
            {"id repeated after trimming", [](QJsonObject &e) { e["id"] = " material/wood "; e.remove("parentId"); }},
            {"self parent", [](QJsonObject &e) { e["parentId"] = " material/wood/oak"; }},
            {"threshold null", [](QJsonObject &e) { e["threshold"] = QJsonValue::Null; }},
            {"threshold a string", [](QJsonObject &e) { e["threshold"] = "0.3"; }},
            {"threshold 1.5", [](QJsonObject &e) { e["threshold"] = 1.5; }},
            {"threshold -1.0000001", [](QJsonObject &e) { e["threshold"] = -1.0000001; }},
            {"vector missing", [](QJsonObject &e) { e.remove("vector"); }},
            {"vector an object", [](QJsonObject &e) { e["vector"] = QJsonObject(); }},
            {"vector of 1023", [](QJsonObject &e) { QJsonArray v = e["vector"].toArray(); v.removeLast(); e["vector"] = v; }},
            {"vector of 1025", [](QJsonObject &e) { QJsonArray v = e["vector"].toArray(); v.append(0); e["vector"] = v; }},
            // The entry checks come before the values are read.
            {"threshold 2 and a string value", [](QJsonObject &e) { e["threshold"] = 2; e["vector"] = vectorWith(5, "x"); }},
        };
        for (const auto &[name, change] : jsonEntries)
            QTest::newRow(QByteArray("json entry: ") + name) << jsonEntryWith(change) << JsonEntry;

        // The last value is the midpoint between the largest float, 3.4028234663852886e38, and
        // 2^128. Rounding to the nearest float takes it to infinity, so it is the smallest
        // positive double that does not fit; jsonDetails() covers the largest float itself.
        const QList<std::pair<const char *, QJsonValue>> values = {
            {"string", "0.5"}, {"null", QJsonValue::Null}, {"true", true}, {"1e39", 1e39}, {"-1e39", -1e39},
            {"array", QJsonArray{1}}, {"just above the largest float", 3.4028235677973366e38}};
        for (const auto &[name, value] : values)
            QTest::newRow(QByteArray("json value: ") + name) << jsonEntryWith([value](QJsonObject &e) { e["vector"] = vectorWith(1023, value); }) << JsonNonFinite;
        // The number 12345 is a marker, replaced in the finished text, so that the exponent form
        // reaches the parser whatever way the JSON writer would print 1e39.
        QTest::newRow("json value: 1e39 written as text")
            << QByteArray(jsonEntryWith([](QJsonObject &e) { e["vector"] = vectorWith(7, 12345); })).replace("12345", "1e39")
            << JsonNonFinite;

        QTest::newRow("json zero vector")
            << jsonOf([](auto &d) { d.tags[2].vector = QList<double>(1024, 0.0); }) << JsonZero;
        // The only component is about 3.2e-13, so the vector is not exactly zero, yet it is
        // refused as one. The zero test therefore has a tolerance that takes in a squared length
        // of 1e-25.
        QTest::newRow("json sum of squares 1e-25")
            << jsonOf([](auto &d) { d.tags[2].vector = Writer::axis(9, std::sqrt(1e-25)); }) << JsonZero;
        // The one kind of row here that must load. Each square is about 1.2e77, past the range of
        // float but well within double, so the length has to be computed without overflowing.
        QTest::newRow("json values near the largest float")
            << jsonOf([](auto &d) { d.tags[2].vector = QList<double>(1024, 3.4e38); }) << QString();
        QTest::newRow("json missing parent")
            << jsonOf([](auto &d) { d.tags[2].parentId = "color"; }) << JsonParent;
    }

    void refusals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);

        // A leftover text makes sure that the loader really writes the message, and clears it on
        // success.
        QString error = QStringLiteral("stale");
        const AiTagVectorAsset fromBytes = AiTagVectorAsset::loadBytes(bytes, &error);
        QCOMPARE(error, message);
        // Input that loads has nothing to say about the empty result, so the checks below do not
        // apply to it.
        if (message.isEmpty()) {
            QVERIFY(fromBytes.isValid());
            return;
        }
        QVERIFY(isEmptyAsset(fromBytes));

        // The file loader gives the same answer, whatever the name says.
        const QString path = write(QStringLiteral("refusal.bin"), bytes);
        error = QStringLiteral("stale");
        QVERIFY(isEmptyAsset(AiTagVectorAsset::loadFile(path, &error)));
        QCOMPARE(error, message);
        // With no place for the message the outcome must be the same refusal.
        QVERIFY(isEmptyAsset(AiTagVectorAsset::loadBytes(bytes, nullptr)));
    }

    void magicCheckedByTheBinaryParser()
    {
        // loadBytes never hands these over; the parser still refuses them on
        // its own.
        QByteArray bytes = Writer::binary(base());
        // Turns the end of the magic from 1 to 2 and keeps the length, so nothing but the magic
        // differs from a valid file.
        bytes[7] = '2';
        QString error;
        QVERIFY(isEmptyAsset(loadBinaryVectorAsset(bytes, &error)));
        QCOMPARE(error, BinMagic);
        // These bytes are too short and still carry the altered magic. The message for a truncated
        // header shows that the length is checked first.
        QVERIFY(isEmptyAsset(loadBinaryVectorAsset(bytes.left(67), &error)));
        QCOMPARE(error, BinTruncated);
        QVERIFY(loadBinaryVectorAsset(Writer::binary(base()), &error).isValid());
        QVERIFY(error.isEmpty());
    }

    void sizeLimits()
    {
        QString error;
        QVERIFY(isEmptyAsset(AiTagVectorAsset::loadBytes(QByteArray(), &error)));
        QCOMPARE(error, SizeInvalid);
        QVERIFY(isEmptyAsset(AiTagVectorAsset::loadFile(write("empty.json", QByteArray()), &error)));
        QCOMPARE(error, SizeInvalid);

        // Sparse files: a JSON document followed by zero bytes up to the cap
        // gets past the size check and fails as JSON; one byte more does not.
        const QByteArray json = Writer::json(base());
        const QString atCap = write("cap.json", json);
        // Zero bytes are not blanks in JSON, so the padded document cannot parse. Growing the file
        // this way need not write the padding out.
        QVERIFY(QFile::resize(atCap, AiTagVectorAsset::MaxFileSize));
        QVERIFY(isEmptyAsset(AiTagVectorAsset::loadFile(atCap, &error)));
        // Only the prefix is compared, which is enough to tell a parse failure from a size
        // refusal.
        QVERIFY2(error.startsWith(JsonSyntax), qPrintable(error));

        QVERIFY(QFile::resize(atCap, AiTagVectorAsset::MaxFileSize + 1));
        QVERIFY(isEmptyAsset(AiTagVectorAsset::loadFile(atCap, &error)));
        QCOMPARE(error, SizeInvalid);
        QVERIFY(QFile::remove(atCap));

        QByteArray tooLarge(AiTagVectorAsset::MaxFileSize + 1, ' ');
        // Overlays the document on the blanks without changing the total length. Trailing blanks
        // are valid JSON, so the size is the only ground for refusing this input.
        tooLarge.replace(0, json.size(), json);
        QVERIFY(isEmptyAsset(AiTagVectorAsset::loadBytes(tooLarge, &error)));
        QCOMPARE(error, SizeInvalid);
    }

    void binaryAtTheSizeCap()
    {
        // A string pool padded so that the file is exactly 64 MiB: a valid
        // file at the cap loads in both loaders.
        Layout layout = Writer::binaryLayout(base());
        // Adds just as many bytes as the file lacks. No entry refers to the padding, which shows
        // that unused bytes in the pool are accepted, unlike gaps between sections.
        layout.strings.append(QByteArray(AiTagVectorAsset::MaxFileSize - layout.fileSize, '\0'));
        // Must follow the change to the pool: the vectors move back by the added length and the
        // recorded sizes have to match.
        layout.placeSections();
        QByteArray bytes = layout.bytes();
        QCOMPARE(bytes.size(), AiTagVectorAsset::MaxFileSize);
        QString error;
        QCOMPARE(AiTagVectorAsset::loadBytes(bytes, &error).count(), 3);
        QCOMPARE(error, QString());
        const QString path = write("cap.bin", bytes);
        // Gives up the 64 MiB buffer before the file loader needs one of its own.
        bytes.clear();
        QCOMPARE(AiTagVectorAsset::loadFile(path, &error).count(), 3);
        QCOMPARE(error, QString());
        QVERIFY(QFile::remove(path));
    }

    void pathsThatAreNotRegularFiles()
    {
        QString error;
        const QString missing = m_dir.filePath("missing/TagVectors.bin");
        // Opens the same missing path through QFile to obtain the system's reason, which depends
        // on platform and language.
        QFile probe(missing);
        QVERIFY(!probe.open(QIODevice::ReadOnly));
        QVERIFY(isEmptyAsset(AiTagVectorAsset::loadFile(missing, &error)));
        QCOMPARE(error, OpenFailed + probe.errorString());

        // A directory exists, so the answer is the size message and not the one for a failed open.
        QVERIFY(isEmptyAsset(AiTagVectorAsset::loadFile(m_dir.path(), &error)));
        QCOMPARE(error, SizeInvalid);

        // Opening a FIFO for reading would wait for a writer forever.
        const QString fifo = m_dir.filePath("vectors.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Bounds a loader that waits for a while and then gives up. One that waits without end
        // never gets as far as the check of the time.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(isEmptyAsset(AiTagVectorAsset::loadFile(fifo, &error)));
        QCOMPARE(error, SizeInvalid);
        QVERIFY(timer.elapsed() < 5000);

        // Reading this device never reaches an end, so the loader has to turn it away before it
        // tries to read everything.
        QVERIFY(isEmptyAsset(AiTagVectorAsset::loadFile("/dev/zero", &error)));
        QCOMPARE(error, SizeInvalid);

        // A link to a regular file is read like the file.
        const QString target = write("linked.bin", Writer::binary(base()));
        const QString link = m_dir.filePath("link.bin");
        QVERIFY(QFile::link(target, link));
        QCOMPARE(AiTagVectorAsset::loadFile(link, &error).count(), 3);
        QCOMPARE(error, QString());
    }

    void bothFormsLoadTheSameVocabulary()
    {
        // Arbitrary doubles: the binary form holds them in half precision.
        TestTagVectorDescription d = Writer::vocabulary(500, 7);
        for (int i = 0; i < d.tags.size(); ++i) {
            // Most results no longer fit a half exactly, which makes the binary form round. The
            // offset differs between neighbouring tags and is zero for each thirteenth, from tag 0
            // on.
            for (double &value : d.tags[i].vector)
                value = value * 0.731 + 0.0001 * (i % 13);
        }
        QString binaryError = QStringLiteral("stale");
        QString jsonError = QStringLiteral("stale");
        const AiTagVectorAsset binary = AiTagVectorAsset::loadBytes(Writer::binary(d), &binaryError);
        const AiTagVectorAsset json = AiTagVectorAsset::loadBytes(Writer::json(d), &jsonError);
        QCOMPARE(binaryError, QString());
        QCOMPARE(jsonError, QString());
        QVERIFY(binary.isValid());
        QVERIFY(json.isValid());
        QCOMPARE(binary.count(), 500);
        QCOMPARE(json.format, QStringLiteral("kolvex-ai-tag-vectors-v1"));
        QCOMPARE(binary.format, json.format);
        QCOMPARE(binary.modelId, QString(AiImageEncoderContract::ModelId));
        QCOMPARE(binary.modelId, json.modelId);
        QCOMPARE(binary.modelRevision, QStringLiteral("test-7"));
        QCOMPARE(json.modelRevision, binary.modelRevision);
        QCOMPARE(binary.dimension, 1024);
        QCOMPARE(json.dimension, 1024);
        QCOMPARE(binary.defaultThreshold, 0.25f);
        QCOMPARE(json.defaultThreshold, 0.25f);
        QCOMPARE(binary.vectors.size(), 500 * 1024);
        QCOMPARE(json.vectors.size(), 500 * 1024);

        for (int i = 0; i < 500; ++i) {
            const auto &a = binary.tags.at(i);
            const auto &b = json.tags.at(i);
            QCOMPARE(a.id, b.id);
            QCOMPARE(a.name, b.name);
            QCOMPARE(a.parentId, b.parentId);
            QCOMPARE(a.threshold, b.threshold);
            QCOMPARE(a.facet, b.facet);
            // Without a facet of its own a tag gets the part of its id before the first slash, so
            // material/wood has the facet material.
            QCOMPARE(a.facet, a.id.section('/', 0, 0));
            const float *rowA = binary.vectorAt(i);
            const float *rowB = json.vectorAt(i);
            QVERIFY(std::fabs(rowLength(rowA) - 1.0) < 1e-6);
            QVERIFY(std::fabs(rowLength(rowB) - 1.0) < 1e-6);
            for (int k = 0; k < 1024; ++k) {
                // A half keeps 11 significant bits, so rounding changes a value by at most about
                // 0.0005 of its size. No component of a unit vector exceeds 1, which leaves 0.001
                // as room for the rounding and its small effect on the length.
                if (std::fabs(rowA[k] - rowB[k]) > 1e-3f)
                    QFAIL(qPrintable(QStringLiteral("row %1 differs at %2: %3 vs %4").arg(i).arg(k).arg(rowA[k]).arg(rowB[k])));
            }
        }
        // Each row moved with its tag.
        const int index = ids(json).indexOf(d.tags.at(17).id);
        QVERIFY(index >= 0);
        const QList<double> &source = d.tags.at(17).vector;
        double norm = 0;
        for (double value : source)
            norm += value * value;
        QVERIFY(std::fabs(json.vectorAt(index)[100] - source.at(100) / std::sqrt(norm)) < 1e-7);

        // Sorted: case-insensitive, then by code unit.
        for (int i = 1; i < 500; ++i)
            QVERIFY(QString::compare(json.tags.at(i - 1).id, json.tags.at(i).id, Qt::CaseInsensitive) < 0);
    }

    void halfExactValuesLoadIdentically()
    {
        // Values exact in half precision give the very same rows in both forms.
        const TestTagVectorDescription d = Writer::vocabulary(40, 3);
        const AiTagVectorAsset binary = AiTagVectorAsset::loadBytes(Writer::binary(d));
        const AiTagVectorAsset json = AiTagVectorAsset::loadBytes(Writer::json(d));
        QCOMPARE(binary.count(), 40);
        // Compares the complete lists, which hold only if rows, their order and the normalising
        // agree in both loaders.
        QCOMPARE(binary.vectors, json.vectors);
    }

    void tagOrder_data()
    {
        QTest::addColumn<QStringList>("fileOrder");
        QTest::addColumn<QStringList>("loadedOrder");
        // Equal but for case, so the code units decide: W is 0x57 and w is 0x77.
        QTest::newRow("Wood before wood") << QStringList{"wood", "Wood"} << QStringList{"Wood", "wood"};
        QTest::newRow("case first folded")
            << QStringList{"b", "a", "B", "A", "ab", "Ab"} << QStringList{"A", "a", "Ab", "ab", "B", "b"};
        // A plain sort by code unit would put Material/stone ahead of color, because capitals come
        // before small letters. Ignoring case first puts c before m.
        QTest::newRow("paths") << QStringList{"material/wood/oak", "Material/stone", "material/wood", "color"}
                               << QStringList{"color", "Material/stone", "material/wood", "material/wood/oak"};
        // Ids equal but for case keep the order of their code units.
        QTest::newRow("sigmas") << QStringList{QStringLiteral("σ"), QStringLiteral("ς"), QStringLiteral("Σ")}
                                << QStringList{QStringLiteral("Σ"), QStringLiteral("ς"), QStringLiteral("σ")};
        QTest::newRow("accents") << QStringList{QStringLiteral("é/b"), QStringLiteral("É/a"), QStringLiteral("É/b")}
                                 << QStringList{QStringLiteral("É/a"), QStringLiteral("É/b"), QStringLiteral("é/b")};
        // A case pair outside the 16-bit range. Both share the first surrogate 0xD801 and differ
        // in the second, 0xDC00 against 0xDC28, so case has to be folded on whole code points and
        // not on single units.
        QTest::newRow("astral case pair")
            << QStringList{QString::fromUcs4(U"\U00010428x"), QString::fromUcs4(U"\U00010400x")}
            << QStringList{QString::fromUcs4(U"\U00010400x"), QString::fromUcs4(U"\U00010428x")};
    }

    void tagOrder()
    {
        QFETCH(QStringList, fileOrder);
        QFETCH(QStringList, loadedOrder);
        TestTagVectorDescription d;
        for (int i = 0; i < fileOrder.size(); ++i)
            d.tags.append(Writer::entry(fileOrder.at(i), i));
        for (const QByteArray &bytes : {Writer::binary(d), Writer::json(d)}) {
            QString error;
            const AiTagVectorAsset asset = AiTagVectorAsset::loadBytes(bytes, &error);
            QCOMPARE(error, QString());
            // Sorting happens in both loaders, so the same order is expected whichever form the
            // bytes have.
            QCOMPARE(ids(asset), loadedOrder);
            // Each row went with its tag: tag from file position i has axis i.
            for (int row = 0; row < asset.count(); ++row)
                QCOMPARE(asset.vectorAt(row)[fileOrder.indexOf(asset.tags.at(row).id)], 1.0f);
        }
    }

    void acceptedShapes()
    {
        // Parent after child, mutual parents, and a vector along one axis
        // scaled by 3, which loads as exactly 1.
        TestTagVectorDescription d;
        d.tags = {Writer::entry("state/wet/puddle", 0), Writer::entry("state/wet", 1), Writer::entry("biome/a", 2),
                  Writer::entry("biome/b", 3)};
        // A parent only has to exist somewhere in the list. It may come later in the file, and two
        // tags may name each other, so code that walks up the parents cannot count on reaching a
        // root.
        d.tags[0].parentId = "state/wet";
        d.tags[2].parentId = "biome/b";
        d.tags[3].parentId = "biome/a";
        d.tags[1].vector = Writer::axis(500, 3.0);
        d.tags[0].vector = Writer::axis(7, 65504.0); // the largest finite half
        // Two components of equal size and opposite sign: each becomes 1 / sqrt(2), about 0.7071,
        // with its sign kept. The squares, about 4.3e9, are far beyond the range of a half.
        d.tags[0].vector[8] = -65504.0;
        for (const QByteArray &bytes : {Writer::binary(d), Writer::json(d)}) {
            QString error;
            const AiTagVectorAsset asset = AiTagVectorAsset::loadBytes(bytes, &error);
            QCOMPARE(error, QString());
            QCOMPARE(ids(asset), (QStringList{"biome/a", "biome/b", "state/wet", "state/wet/puddle"}));
            QCOMPARE(asset.tags.at(0).parentId, QStringLiteral("biome/b"));
            QCOMPARE(asset.tags.at(1).parentId, QStringLiteral("biome/a"));
            QCOMPARE(asset.tags.at(3).parentId, QStringLiteral("state/wet"));
            // QCOMPARE on floats allows a small relative difference, so the comparison is written
            // out to demand the exact value: 3 / sqrt(9) is 1 with no rounding.
            QVERIFY(asset.vectorAt(2)[500] == 1.0f); // exactly
            QVERIFY(asset.vectorAt(2)[499] == 0.0f);
            QCOMPARE(asset.vectorAt(3)[7], float(1 / std::sqrt(2.0)));
            QCOMPARE(asset.vectorAt(3)[8], -float(1 / std::sqrt(2.0)));
        }
    }

    void halfValuesDecode_data()
    {
        QTest::addColumn<quint16>("first");
        QTest::addColumn<quint16>("second");
        // Loading scales each row to unit length, so the decoded values themselves cannot be seen.
        // Their ratio survives the scaling and is tested in their place.
        QTest::addColumn<float>("ratio"); // second / first after decoding
        QTest::newRow("one and minus two") << quint16(0x3c00) << quint16(0xc000) << -2.0f;
        // Each value is 2^-24, which makes the sum of squares about 7e-15. That is small, but it
        // must not count as a zero vector.
        QTest::newRow("smallest subnormals") << quint16(0x0001) << quint16(0x0001) << 1.0f;
        QTest::newRow("subnormal and its double") << quint16(0x0001) << quint16(0x0002) << 2.0f;
        // 0x0400 is 1024 steps of 2^-24 and 0x03ff is 1023 of them, so a fault at the border
        // between normal and subnormal decoding would show in the ratio.
        QTest::newRow("smallest normal and largest subnormal") << quint16(0x0400) << quint16(0x03ff) << float(1023.0 / 1024.0);
        QTest::newRow("65504 and 1") << quint16(0x7bff) << quint16(0x3c00) << float(1.0 / 65504.0);
        QTest::newRow("negative zero beside a half") << quint16(0x3800) << quint16(0x8000) << -0.0f;
    }

    void halfValuesDecode()
    {
        QFETCH(quint16, first);
        QFETCH(quint16, second);
        QFETCH(float, ratio);
        TestTagVectorDescription d = base();
        Layout layout = Writer::binaryLayout(d);
        // Clears the entry's own axis, so only the two components set below contribute to the
        // length.
        for (int k = 0; k < 1024; ++k)
            layout.setHalfBits(2, k, 0);
        layout.setHalfBits(2, 10, first);
        layout.setHalfBits(2, 11, second);
        QString error;
        const AiTagVectorAsset asset = AiTagVectorAsset::loadBytes(layout.bytes(), &error);
        QCOMPARE(error, QString());
        // The entry edited is number 2 in the file but not in the loaded list, so its row is found
        // by id. An id that is not found gives -1, for which vectorAt() returns null.
        const float *row = asset.vectorAt(ids(asset).indexOf("color/red"));
        QVERIFY(row);
        // Taking the first value as 1 makes the second equal to the ratio. For 1 and -2 the length
        // is sqrt(5), about 2.236, so the row holds 0.4472 and -0.8944. The first value is
        // positive in all rows of data.
        const double length = std::sqrt(1.0 + double(ratio) * double(ratio));
        QCOMPARE(row[10], float(1.0 / length));
        QCOMPARE(row[11], float(double(ratio) / length));
        QVERIFY(std::fabs(rowLength(row) - 1.0) < 1e-6);
    }

    void thresholdsAndFacets()
    {
        TestTagVectorDescription d = base();
        // The ends of the range, -1 here and 1 below, are allowed.
        d.tags[0].threshold = -1.0;
        d.tags[0].facet = " biome ";
        // A blank facet counts as absent, so color/red falls back to color from its id.
        d.tags[2].facet = " \t";
        d.tags[1].threshold = 1.0;
        d.tags.append(Writer::entry("plain", 4));
        // The part before the first slash is empty here, and so is the facet. The slash also sorts
        // ahead of letters, which makes this row 0.
        d.tags.append(Writer::entry("/leading", 5));
        d.modelRevision = "  rev 2 ";

        // No default in the document: entries without a threshold get 0.28.
        QString error;
        AiTagVectorAsset json = AiTagVectorAsset::loadBytes(Writer::json(d), &error);
        QCOMPARE(error, QString());
        QCOMPARE(ids(json), (QStringList{"/leading", "color/red", "material/wood", "material/wood/oak", "plain"}));
        QCOMPARE(json.defaultThreshold, 0.28f);
        QCOMPARE(json.modelRevision, QStringLiteral("rev 2"));
        // In loaded order, not file order: /leading, color/red, material/wood, material/wood/oak,
        // plain.
        const QList<float> thresholds = {0.28f, 0.28f, -1.0f, 1.0f, 0.28f};
        const QStringList facets = {"", "color", "biome", "material", "plain"};
        for (int i = 0; i < json.count(); ++i) {
            QCOMPARE(json.tags.at(i).threshold, thresholds.at(i));
            QCOMPARE(json.tags.at(i).facet, facets.at(i));
        }

        // The binary form has no facet field and keeps the revision as it is.
        AiTagVectorAsset binary = AiTagVectorAsset::loadBytes(Writer::binary(d), &error);
        QCOMPARE(error, QString());
        QCOMPARE(binary.modelRevision, QStringLiteral("  rev 2 "));
        QCOMPARE(binary.tags.at(2).facet, QStringLiteral("material"));
        QCOMPARE(binary.tags.at(2).threshold, -1.0f);

        // A document default applies to entries without their own.
        d.defaultThreshold = -0.5;
        json = AiTagVectorAsset::loadBytes(Writer::json(d), &error);
        QCOMPARE(error, QString());
        QCOMPARE(json.defaultThreshold, -0.5f);
        QCOMPARE(json.tags.at(0).threshold, -0.5f);
        // The tag's own threshold wins over the default of the document.
        QCOMPARE(json.tags.at(2).threshold, -1.0f);
        binary = AiTagVectorAsset::loadBytes(Writer::binary(d), &error);
        QCOMPARE(binary.defaultThreshold, -0.5f);
        QCOMPARE(binary.tags.at(0).threshold, -0.5f);
    }

    void jsonDetails()
    {
        // Members not named are ignored; a blank parent means none; the
        // largest float and an integral dimension written as 1024.0 pass.
        QJsonObject root = Writer::jsonObject(base());
        // Unknown members, here and in the entry below, must not cause a refusal.
        root["comment"] = QJsonArray{1, 2, 3};
        root["dimension"] = 1024.0;
        QJsonArray tags = root["tags"].toArray();
        QJsonObject entry = tags[2].toObject();
        // Trimmed to nothing, which means no parent. It is neither looked up nor refused as
        // missing.
        entry["parentId"] = "   ";
        entry["extra"] = QJsonValue::Null;
        entry["vector"] = vectorWith(3, 3.4028234663852886e38);
        tags[2] = entry;
        root["tags"] = tags;
        QString error;
        const AiTagVectorAsset asset = AiTagVectorAsset::loadBytes(Writer::json(root), &error);
        QCOMPARE(error, QString());
        QCOMPARE(asset.tags.at(0).id, QStringLiteral("color/red"));
        QVERIFY(asset.tags.at(0).parentId.isEmpty());
        QCOMPARE(asset.vectorAt(0)[3], 1.0f);
        // The value 1 in component 0 shrinks to about 2.9e-39, below the smallest normal float. It
        // must survive as a subnormal and not be turned into 0.
        QCOMPARE(asset.vectorAt(0)[0], float(1.0 / 3.4028234663852886e38));
    }

    void errorHandling()
    {
        // Success clears a stale message; a null error pointer is allowed.
        QString error = QStringLiteral("stale");
        QVERIFY(AiTagVectorAsset::loadFile(write("ok.json", Writer::json(base())), &error).isValid());
        QVERIFY(error.isEmpty());
        QVERIFY(AiTagVectorAsset::loadFile(write("ok2.bin", Writer::binary(base())), nullptr).isValid());
        QVERIFY(!AiTagVectorAsset::loadFile(m_dir.filePath("nothing"), nullptr).isValid());
        QVERIFY(!AiTagVectorAsset::loadBytes("[]", nullptr).isValid());
        QVERIFY(!loadBinaryVectorAsset("KXTVBIN1", nullptr).isValid());
    }

    void vectorAt()
    {
        const AiTagVectorAsset asset = AiTagVectorAsset::loadBytes(Writer::binary(base()));
        QCOMPARE(asset.count(), 3);
        QVERIFY(!asset.vectorAt(-1));
        QVERIFY(!asset.vectorAt(3));
        // In 32 bits the lowest int times 1024 wraps to 0, the start of the first row, and the
        // highest wraps to -1024. The index must therefore be checked before it is used to compute
        // a position.
        QVERIFY(!asset.vectorAt(std::numeric_limits<int>::min()));
        QVERIFY(!asset.vectorAt(std::numeric_limits<int>::max()));
        // Compares pointers: a row is a view into the asset's own list, valid only while that list
        // lives and stays unchanged.
        QCOMPARE(asset.vectorAt(0), asset.vectors.constData());
        QCOMPARE(asset.vectorAt(2), asset.vectors.constData() + 2048);

        const AiTagVectorAsset empty;
        for (int index : {-1, 0, 1})
            QVERIFY(!empty.vectorAt(index));

        // Rows the list does not hold, or no dimension: no row.
        AiTagVectorAsset shortRows = asset;
        // One float short of three rows. Row 1 is still complete and available, row 2 is not,
        // although there is still a tag for it.
        shortRows.vectors.resize(2 * 1024 + 1023);
        QVERIFY(shortRows.vectorAt(1));
        QVERIFY(!shortRows.vectorAt(2));
        AiTagVectorAsset noDimension = asset;
        noDimension.dimension = 0;
        QVERIFY(!noDimension.vectorAt(0));
    }

    void isValid_data()
    {
        QTest::addColumn<int>("breakage");
        QTest::addColumn<bool>("valid");
        const QStringList names = {"as loaded", "format", "model", "dimension", "no tags", "501 tags",
                                   "one float short", "default threshold NaN", "default threshold 1.5",
                                   "blank id", "blank name", "threshold infinite", "threshold -1.01",
                                   "NaN in a row", "not unit length, unsorted, unknown parent", "duplicate ids"};
        // The position in the list is the number used by the switch in isValid(), so a new case
        // goes at the end of both or everything after it shifts. Rows 0, 14 and 15 stay valid.
        for (int i = 0; i < names.size(); ++i)
            QTest::newRow(qPrintable(names.at(i))) << i << (i == 0 || i >= 14);
    }

    // Breaks one property of a loaded asset and asks again. The last two cases state what
    // isValid() does not look at: unit length, order, known parents and unique ids are guaranteed
    // by loading, not by this check.
    void isValid()
    {
        QFETCH(int, breakage);
        QFETCH(bool, valid);
        AiTagVectorAsset asset = AiTagVectorAsset::loadBytes(Writer::binary(base()));
        QVERIFY(asset.isValid());
        switch (breakage) {
        case 1: asset.format = "kolvex-ai-tag-vectors-v2"; break;
        case 2: asset.modelId += ' '; break;
        case 3: asset.dimension = 1023; break;
        case 4: asset.tags.clear(); asset.vectors.clear(); break;
        // Clears tags and rows together so that their sizes still agree and the empty list alone
        // is at fault.
        case 5:
            asset.tags = QList<AiTagVectorAsset::Tag>(501, asset.tags.first());
            // Enough values for all 501 tags, so it is the count over 500 that matters and not a
            // mismatch in size.
            asset.vectors = QList<float>(501 * 1024, 0.01f);
            break;
        case 6: asset.vectors.removeLast(); break;
        case 7: asset.defaultThreshold = std::nanf(""); break;
        case 8: asset.defaultThreshold = 1.5f; break;
        case 9: asset.tags[1].id = " "; break;
        case 10: asset.tags[2].name.clear(); break;
        case 11: asset.tags[0].threshold = std::numeric_limits<float>::infinity(); break;
        case 12: asset.tags[0].threshold = -1.01f; break;
        // Index 1500 is component 476 of row 1, so the check has to look beyond the first row.
        case 13: asset.vectors[1500] = std::nanf(""); break;
        case 14:
            asset.vectors[0] = 5.0f;
            // Swaps the tags but not their rows, which leaves the list unsorted and the rows with
            // the wrong tags.
            std::swap(asset.tags[0], asset.tags[2]);
            asset.tags[1].parentId = "nowhere";
            break;
        case 15: asset.tags[1].id = asset.tags[0].id; break;
        default: break;
        }
        QCOMPARE(asset.isValid(), valid);
        QVERIFY(!AiTagVectorAsset().isValid());
        QCOMPARE(AiTagVectorAsset().dimension, 0);
        QCOMPARE(AiTagVectorAsset().defaultThreshold, 0.28f);
        QCOMPARE(AiTagVectorAsset::Tag().threshold, 0.28f);
    }
};

// Runs with a core application only, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestAiTagVectorAsset)
#include "tst_aitagvectorasset.moc"
