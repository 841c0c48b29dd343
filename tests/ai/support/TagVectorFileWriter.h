#pragma once

// Test-side writer of tag-vector files, in either form, for every test that
// needs a vocabulary (no real vocabulary file exists). Describe the tags once,
// then write the JSON form (json / jsonObject) or the binary form (binary /
// binaryLayout). To make a broken file, change the description, the returned
// QJsonObject or the returned layout before encoding it: every header field,
// entry field, text, half value and the placement of every section can be
// set, and nothing is recomputed behind your back. See README.md beside this
// file for examples.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

struct TestTagVectorEntry
{
    QString id;
    QString name;
    QString parentId;                // JSON: omitted when empty; binary: a zero-length text
    QString facet;                   // JSON only (the binary form has no facet); omitted when empty
    std::optional<double> threshold; // JSON: omitted when unset; binary: the default threshold when unset
    QList<double> vector;            // written as given: 1024 values make a valid row
};

struct TestTagVectorDescription
{
    QString format;                              // JSON only; the valid format id by default
    QString model;                               // the valid encoder id by default
    QString modelRevision;                       // JSON: omitted when empty
    std::optional<double> dimension = 1024;      // JSON: omitted when unset; binary: 0 when unset
    std::optional<double> defaultThreshold;      // JSON: omitted when unset; binary: 0.28 when unset
    QList<TestTagVectorEntry> tags;

    TestTagVectorDescription();
};

// The binary form field by field. binaryLayout() fills it consistently; its
// fields are then encoded verbatim by bytes().
struct TestBinaryTagVectorLayout
{
    struct Entry
    {
        quint32 idOffset = 0;
        quint32 idLength = 0;
        quint32 nameOffset = 0;
        quint32 nameLength = 0;
        quint32 parentOffset = 0;
        quint32 parentLength = 0;
        float threshold = 0.28f;
        quint32 vectorOffset = 0;
    };

    QByteArray magic = QByteArrayLiteral("KXTVBIN1"); // written as is, any length
    quint16 versionMajor = 1;
    quint16 versionMinor = 1;
    quint32 headerSize = 68;
    quint32 dimension = 1024;
    quint32 tagCount = 0;
    float defaultThreshold = 0.28f;
    quint32 modelIdLength = 0;
    quint32 modelRevisionLength = 0;
    quint32 entrySize = 32;
    quint32 entriesOffset = 0;
    quint32 stringsOffset = 0;
    quint32 vectorsOffset = 0;
    quint32 stringsSize = 0;
    quint32 vectorsSize = 0;
    quint32 fileSize = 0;
    quint32 reserved = 0;

    QByteArray modelTexts; // model id bytes, then revision bytes
    QList<Entry> entries;  // all are written, whatever tagCount says
    QByteArray strings;    // the string pool
    QByteArray vectorBlock; // little-endian binary16 values, row after row

    // Extra bytes written after each section: a gap or padding.
    QByteArray afterHeader;
    QByteArray afterModelTexts;
    QByteArray afterEntries;
    QByteArray afterStrings;
    QByteArray afterVectors;

    // Sets tagCount to the number of entries, and entriesOffset,
    // stringsOffset, vectorsOffset, stringsSize, vectorsSize and fileSize to
    // where bytes() puts the sections (gaps included); the model text lengths
    // stay. Call it after resizing or moving sections; skip it to keep the
    // old, now wrong, values.
    void placeSections();

    // Start of each section in bytes(), in file order, then the total size:
    // header, model texts, entries, strings, vectors, end.
    QList<qint64> sectionStarts() const;

    // The half-precision bits of component k of row r of the vector block
    // (rows of dimension values each).
    void setHalfBits(int row, int component, quint16 bits);

    QByteArray bytes() const;
};

class TagVectorFileWriter
{
public:
    static QJsonObject jsonObject(const TestTagVectorDescription &description);
    static QByteArray json(const TestTagVectorDescription &description);
    static QByteArray json(const QJsonObject &object);

    static TestBinaryTagVectorLayout binaryLayout(const TestTagVectorDescription &description);
    static QByteArray binary(const TestTagVectorDescription &description);

    // A value's binary16 bits, rounded to nearest.
    static quint16 halfBits(double value);

    // One component set, the others 0.
    static QList<double> axis(int component, double value = 1.0, int dimension = 1024);
    // Reproducible values in -1..1, each exact in half precision (multiples
    // of 1/1024), so both forms hold the very same numbers.
    static QList<double> randomVector(quint32 seed, int dimension = 1024);

    // A valid vocabulary of count tags (1..500) spread over the five facets,
    // with ids like "material/wood/3", some tags under a parent, thresholds
    // varying around 0.25, vectors from randomVector(seed + index). Ids and
    // names are unique; id order in the result is not sorted.
    static TestTagVectorDescription vocabulary(int count, quint32 seed = 1);
    // A one-tag vocabulary: the entry given, everything else valid.
    static TestTagVectorDescription single(const TestTagVectorEntry &entry);
    // An entry with name = id and a valid vector on the given axis.
    static TestTagVectorEntry entry(const QString &id, int axisComponent = 0);

    static bool writeFile(const QString &path, const QByteArray &bytes);
};
