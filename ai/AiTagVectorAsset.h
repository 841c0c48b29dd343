#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QString>

// The tag vocabulary of AI tag suggestion: up to 500 tags, each with one
// unit-length embedding row for the encoder of AiImageEncoderContract.
//
// Loaded from either form of the tag-vector file (the binary form starts with
// the magic "KXTVBIN1", everything else is read as JSON) after strict checks
// in a fixed order; the first failing check refuses the whole file with a
// fixed English sentence and yields the empty asset. A loaded asset is never
// changed again and is shared read-only between threads. The loaders keep no
// state and may run on any thread at once.
struct AiTagVectorAsset
{
    struct Tag
    {
        QString id;       // trimmed, unique (case-sensitive)
        QString name;     // trimmed display name
        QString parentId; // trimmed; empty for a root tag, else another tag's id
        float threshold = 0.28f;
        QString facet;    // the entry's facet, else the id up to its first "/"
    };

    static constexpr QLatin1String FormatId{"kolvex-ai-tag-vectors-v1"};
    static constexpr QLatin1String BinaryMagic{"KXTVBIN1"}; // 8 bytes
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;
    static constexpr int MaxTagCount = 500;
    static constexpr float FallbackThreshold = 0.28f;

    QString format;
    QString modelId;
    QString modelRevision; // free text, never checked
    int dimension = 0;
    float defaultThreshold = FallbackThreshold;
    QList<Tag> tags;      // sorted by id: case-insensitive, then by UTF-16 units
    QList<float> vectors; // tags.size() rows of dimension floats, row i for tags[i]

    // Reads the file (refusing anything but a regular file of 1 byte to
    // 64 MiB) and parses it with loadBytes. error may be null; it is cleared
    // on entry and holds the refusal on failure.
    static AiTagVectorAsset loadFile(const QString &path, QString *error = nullptr);
    // Parses either form; the bytes alone decide which.
    static AiTagVectorAsset loadBytes(const QByteArray &bytes, QString *error = nullptr);

    // The structural test every user applies before scoring with the asset.
    // It does not test unit length, uniqueness, parents or order.
    bool isValid() const;

    int count() const { return int(tags.size()); }

    // Row index of vectors, or null for an index outside the tags or a row the
    // list does not hold. Valid while this asset lives unchanged.
    const float *vectorAt(int index) const;
};

// Parses the binary form only; loadBytes hands it the bytes that begin with
// the magic. error may be null.
AiTagVectorAsset loadBinaryVectorAsset(const QByteArray &bytes, QString *error = nullptr);
