/*
 * Builds vocabularies of tags with vectors and encodes them as JSON or as a packed little-endian
 * binary. A description feeds both paths: jsonObject() turns it into an object that json()
 * serialises, while binaryLayout() copies it into pools and entry records that bytes() then writes
 * out field by field. The layout is the state shared between filling and encoding, so its offsets
 * hold only if placeSections() runs after the last change of size.
 */
#include "TagVectorFileWriter.h"

#include "ai/AiImageEncoderContract.h"
#include "ai/AiTagVectorAsset.h"

#include <QFloat16>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QtEndian>

#include <bit>
#include <cstring>

namespace {

// The byte order is fixed here rather than taken from the host, so the same description gives the
// same file on any machine.
void appendU16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void appendU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// The float's bit pattern goes through appendU32, so it gets the same byte order as the integers.
void appendF32(QByteArray &out, float value)
{
    appendU32(out, std::bit_cast<quint32>(value));
}

// Appends a text to the pool; returns its offset and length.
std::pair<quint32, quint32> addText(QByteArray &pool, const QString &text)
{
    // Offsets and lengths count UTF-8 bytes, not QString characters, so a text with an umlaut is
    // longer here than its size() says.
    const QByteArray utf8 = text.toUtf8();
    const auto offset = quint32(pool.size());
    pool.append(utf8);
    return {offset, quint32(utf8.size())};
}

} // namespace

TestTagVectorDescription::TestTagVectorDescription()
    : format(AiTagVectorAsset::FormatId)
    , model(AiImageEncoderContract::ModelId)
{
}

void TestBinaryTagVectorLayout::placeSections()
{
    const QList<qint64> starts = sectionStarts();
    tagCount = quint32(entries.size());
    // Indexes 2, 3 and 4 are the starts of entries, strings and vectors, and 5 is the end of the
    // file. The two sizes come from the blocks themselves, so a gap after a block moves what
    // follows without counting as part of it.
    entriesOffset = quint32(starts.at(2));
    stringsOffset = quint32(starts.at(3));
    vectorsOffset = quint32(starts.at(4));
    stringsSize = quint32(strings.size());
    vectorsSize = quint32(vectorBlock.size());
    fileSize = quint32(starts.at(5));
}

QList<qint64> TestBinaryTagVectorLayout::sectionStarts() const
{
    QList<qint64> starts;
    qint64 at = 0;
    starts.append(at);
    // The 60 bytes are what bytes() writes after the magic: two 16-bit versions, three integers, a
    // float and ten more integers, 4 + 12 + 4 + 40. With the default 8-byte magic this gives the
    // headerSize of 68.
    at += magic.size() + 60 + afterHeader.size();
    starts.append(at);
    at += modelTexts.size() + afterModelTexts.size();
    starts.append(at);
    // An entry is always written as eight 4-byte fields, so the stride is the literal 32. Changing
    // entrySize alters the header only and moves nothing.
    at += qint64(entries.size()) * 32 + afterEntries.size();
    starts.append(at);
    at += strings.size() + afterStrings.size();
    starts.append(at);
    at += vectorBlock.size() + afterVectors.size();
    starts.append(at);
    return starts;
}

void TestBinaryTagVectorLayout::setHalfBits(int row, int component, quint16 bits)
{
    // The row stride is the current dimension field, so changing that field first changes which
    // bytes are hit. With 1024, row 1 and component 3 give (1024 + 3) * 2 = byte 2054.
    const qint64 at = (qint64(row) * dimension + component) * 2;
    Q_ASSERT(at >= 0 && at + 2 <= vectorBlock.size());
    qToLittleEndian(bits, vectorBlock.data() + at);
}

QByteArray TestBinaryTagVectorLayout::bytes() const
{
    QByteArray out;
    // The sections below must follow the order and sizes that sectionStarts() assumes; a field
    // added here has to be counted there too.
    out.reserve(sectionStarts().constLast());
    out.append(magic);
    appendU16(out, versionMajor);
    appendU16(out, versionMinor);
    for (quint32 value : {headerSize, dimension, tagCount})
        appendU32(out, value);
    appendF32(out, defaultThreshold);
    for (quint32 value : {modelIdLength, modelRevisionLength, entrySize, entriesOffset, stringsOffset, vectorsOffset,
                          stringsSize, vectorsSize, fileSize, reserved})
        appendU32(out, value);
    out.append(afterHeader);
    out.append(modelTexts);
    out.append(afterModelTexts);
    for (const Entry &entry : entries) {
        for (quint32 value : {entry.idOffset, entry.idLength, entry.nameOffset, entry.nameLength, entry.parentOffset,
                              entry.parentLength})
            appendU32(out, value);
        appendF32(out, entry.threshold);
        appendU32(out, entry.vectorOffset);
    }
    out.append(afterEntries);
    out.append(strings);
    out.append(afterStrings);
    out.append(vectorBlock);
    out.append(afterVectors);
    return out;
}

QJsonObject TagVectorFileWriter::jsonObject(const TestTagVectorDescription &description)
{
    QJsonObject root;
    root.insert(QLatin1String("format"), description.format);
    root.insert(QLatin1String("model"), description.model);
    // Texts are tested for being empty but numbers for being set, so a dimension or threshold of 0
    // is still written and can be used to form an invalid file.
    if (!description.modelRevision.isEmpty())
        root.insert(QLatin1String("modelRevision"), description.modelRevision);
    if (description.dimension)
        root.insert(QLatin1String("dimension"), *description.dimension);
    if (description.defaultThreshold)
        root.insert(QLatin1String("defaultThreshold"), *description.defaultThreshold);
    QJsonArray tags;
    for (const TestTagVectorEntry &entry : description.tags) {
        QJsonObject object;
        object.insert(QLatin1String("id"), entry.id);
        object.insert(QLatin1String("name"), entry.name);
        if (!entry.parentId.isEmpty())
            object.insert(QLatin1String("parentId"), entry.parentId);
        if (!entry.facet.isEmpty())
            object.insert(QLatin1String("facet"), entry.facet);
        if (entry.threshold)
            object.insert(QLatin1String("threshold"), *entry.threshold);
        QJsonArray vector;
        for (double value : entry.vector)
            vector.append(value);
        object.insert(QLatin1String("vector"), vector);
        tags.append(object);
    }
    root.insert(QLatin1String("tags"), tags);
    return root;
}

QByteArray TagVectorFileWriter::json(const TestTagVectorDescription &description)
{
    return json(jsonObject(description));
}

QByteArray TagVectorFileWriter::json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TestBinaryTagVectorLayout TagVectorFileWriter::binaryLayout(const TestTagVectorDescription &description)
{
    TestBinaryTagVectorLayout layout;
    // An unset dimension becomes 0 because the binary header cannot leave a field out.
    layout.dimension = quint32(description.dimension.value_or(0));
    layout.defaultThreshold = float(description.defaultThreshold.value_or(AiTagVectorAsset::FallbackThreshold));
    const QByteArray modelId = description.model.toUtf8();
    const QByteArray revision = description.modelRevision.toUtf8();
    layout.modelIdLength = quint32(modelId.size());
    layout.modelRevisionLength = quint32(revision.size());
    layout.modelTexts = modelId + revision;
    for (const TestTagVectorEntry &source : description.tags) {
        TestBinaryTagVectorLayout::Entry entry;
        // Offsets are relative to the pool, and repeated texts are stored again. For a first tag
        // with id "a", name "bc" and no parent, the pairs are (0, 1), (1, 2) and (3, 0).
        std::tie(entry.idOffset, entry.idLength) = addText(layout.strings, source.id);
        std::tie(entry.nameOffset, entry.nameLength) = addText(layout.strings, source.name);
        std::tie(entry.parentOffset, entry.parentLength) = addText(layout.strings, source.parentId);
        entry.threshold = source.threshold ? float(*source.threshold) : layout.defaultThreshold;
        // Taken before the values are appended, so it is the row's byte position within the vector
        // block. With 1024 values per row the second tag gets 2048.
        entry.vectorOffset = quint32(layout.vectorBlock.size());
        for (double value : source.vector)
            appendU16(layout.vectorBlock, halfBits(value));
        layout.entries.append(entry);
    }
    // Has to come last, since it reads the final sizes of the model texts, entries, strings and
    // vectors.
    layout.placeSections();
    return layout;
}

QByteArray TagVectorFileWriter::binary(const TestTagVectorDescription &description)
{
    return binaryLayout(description).bytes();
}

quint16 TagVectorFileWriter::halfBits(double value)
{
    // The value is narrowed to float first and then to half precision; 1.0 becomes 0x3C00.
    return std::bit_cast<quint16>(qfloat16(float(value)));
}

QList<double> TagVectorFileWriter::axis(int component, double value, int dimension)
{
    // The component must lie in 0 to dimension - 1, since it indexes the list directly.
    QList<double> vector(dimension, 0.0);
    vector[component] = value;
    return vector;
}

QList<double> TagVectorFileWriter::randomVector(quint32 seed, int dimension)
{
    QRandomGenerator random(seed);
    QList<double> vector(dimension);
    // bounded(2049u) yields 0 to 2048, so both -1 and 1 can occur. The cast to int comes before
    // the subtraction, which would otherwise wrap around in unsigned arithmetic.
    for (double &value : vector)
        value = double(int(random.bounded(2049u)) - 1024) / 1024.0;
    return vector;
}

TestTagVectorDescription TagVectorFileWriter::vocabulary(int count, quint32 seed)
{
    static const char *const facets[] = {"category", "material", "color", "state", "biome"};
    TestTagVectorDescription description;
    description.modelRevision = QStringLiteral("test-%1").arg(seed);
    description.defaultThreshold = 0.25;
    for (int index = 0; index < count; ++index) {
        const QString facet = QLatin1String(facets[index % 5]);
        TestTagVectorEntry entry;
        // The first ten tags are facet roots such as "material/group0"; later
        // ones hang below them, every third with an explicit parent id.
        const int group = (index / 5) % 2;
        // Indexes 0 to 9 cover the five facets twice, once per group, so all ten roots exist
        // before the first child is made and a child's parent id names a real tag.
        if (index < 10) {
            entry.id = QStringLiteral("%1/group%2").arg(facet).arg(group);
        } else {
            // Index 12, for example, gives "color/group0/tag12" and, being divisible by 3, the
            // parent id "color/group0".
            entry.id = QStringLiteral("%1/group%2/tag%3").arg(facet).arg(group).arg(index);
            if (index % 3 == 0)
                entry.parentId = QStringLiteral("%1/group%2").arg(facet).arg(group);
        }
        entry.name = QStringLiteral("%1 %2").arg(facet).arg(index);
        // Every fourth tag has no threshold of its own and so exercises the default. The others
        // run from 0.20 to 0.29; index 7 gets 0.27.
        if (index % 4 != 0)
            entry.threshold = 0.2 + 0.01 * (index % 10);
        // The factor 1000 keeps the generator seeds of neighbouring vocabularies apart as long as
        // the index stays below 1000.
        entry.vector = randomVector(seed * 1000 + quint32(index));
        description.tags.append(entry);
    }
    // Spread the roots out so that file order is not id order.
    std::reverse(description.tags.begin(), description.tags.end());
    return description;
}

TestTagVectorDescription TagVectorFileWriter::single(const TestTagVectorEntry &entry)
{
    TestTagVectorDescription description;
    description.tags = {entry};
    return description;
}

TestTagVectorEntry TagVectorFileWriter::entry(const QString &id, int axisComponent)
{
    TestTagVectorEntry entry;
    entry.id = id;
    entry.name = id;
    entry.vector = axis(axisComponent);
    return entry;
}

bool TagVectorFileWriter::writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // QSaveFile replaces the target only in commit(). If opening fails or the write is short,
    // commit() is not reached and a file already at the path stays as it was.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}
