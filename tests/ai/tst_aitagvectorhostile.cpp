/*
 * Damages binary and JSON tag-vector data and checks that a load ends either in a known refusal
 * with an empty asset or in an asset that holds its invariants. The tests damage copies of valid
 * bytes, and unsound() names the first broken promise or returns an empty string. An empty result
 * fits both acceptance and refusal, so tests that need one of the two check it themselves. Random
 * damage comes from fixed seeds, so a reported round can be repeated; only the test that rewrites
 * a file from a second thread depends on timing.
 */
#include "TagVectorFileWriter.h"

#include "ai/AiTagVectorAsset.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>
#include <cmath>
#include <thread>

using Writer = TagVectorFileWriter;

namespace {

// Every refusal the loader may give for bytes; JSON syntax messages carry
// the parser's text after the prefix.
const QSet<QString> &knownMessages()
{
    // Compared as whole strings: a message that is added or reworded in the loader must be changed
    // here too, or unsound() reports it as unknown.
    static const QSet<QString> messages = {
        "AI tag-vector asset size is invalid.",
        "AI binary tag-vector header is truncated.",
        "Invalid AI binary tag-vector magic.",
        "AI binary tag-vector header is incompatible.",
        "AI binary tag-vector section bounds are invalid.",
        "AI binary tag-vector asset targets an incompatible image encoder.",
        "Malformed AI binary tag-vector entry.",
        "AI binary tag-vector contains a non-finite value.",
        "AI binary tag-vector contains a zero vector.",
        "AI binary tag-vector parent reference is missing.",
        "AI binary tag-vector asset failed validation.",
        "Unsupported AI tag-vector format.",
        "AI tag-vector asset targets an incompatible image encoder.",
        "AI tag-vector dimensionality must be 1024 for the configured image encoder.",
        "AI tag-vector default threshold is invalid.",
        "AI tag-vector candidate count is invalid.",
        "AI tag-vector entry is not an object.",
        "Malformed AI tag-vector entry.",
        "AI tag-vector contains a non-finite value.",
        "AI tag-vector contains a zero vector.",
        "AI tag-vector parent reference is missing.",
        "AI tag-vector asset failed validation.",
    };
    return messages;
}

// Empty when the outcome keeps the loader's promises: either a refusal from
// the table with the empty asset, or an asset that holds every invariant.
QString unsound(const AiTagVectorAsset &asset, const QString &error)
{
    // The error text alone decides which promise applies, so a load that fails without a message
    // is judged as an accepted asset.
    if (!error.isEmpty()) {
        if (!knownMessages().contains(error) && !error.startsWith("Invalid AI tag-vector JSON: "))
            return "unknown message: " + error;
        // A refusal must not hand out half-read data, for example tags that were read before a bad
        // vector turned up.
        if (asset.dimension != 0 || !asset.tags.isEmpty() || !asset.vectors.isEmpty() || !asset.format.isEmpty())
            return "refused but not empty: " + error;
        return {};
    }
    // Comes before the loops below, which index tags and rows and rely on the two agreeing.
    if (!asset.isValid())
        return "accepted an invalid asset";
    // Equal ids collapse in the set, so it ends up smaller than the tag count if one repeats. The
    // full set is needed before the loop, because a parent may stand after its child.
    QSet<QString> ids;
    for (const auto &tag : asset.tags)
        ids.insert(tag.id);
    if (ids.size() != asset.count())
        return "duplicate ids";
    for (int i = 0; i < asset.count(); ++i) {
        const auto &tag = asset.tags.at(i);
        if (tag.id != tag.id.trimmed() || tag.parentId == tag.id
            || (!tag.parentId.isEmpty() && !ids.contains(tag.parentId)))
            return "bad tag " + tag.id;
        // Only a strictly greater neighbour is an error, so ids that differ in case alone may
        // stand in either order.
        if (i > 0 && QString::compare(asset.tags.at(i - 1).id, tag.id, Qt::CaseInsensitive) > 0)
            return "unsorted at " + tag.id;
        // Summed in double so that rounding over 1024 float products stays far below the
        // tolerance: a length of 1.000002 is reported, 1.0000001 is not.
        double sum = 0;
        const float *row = asset.vectorAt(i);
        for (int k = 0; k < 1024; ++k)
            sum += double(row[k]) * row[k];
        if (std::fabs(std::sqrt(sum) - 1.0) > 1e-6)
            return "row not of unit length: " + tag.id;
    }
    return {};
}

QString loadUnsound(const QByteArray &bytes)
{
    // The loader has to clear the caller's string on success. If the old text stayed, unsound()
    // would report "unknown message: stale".
    QString error = QStringLiteral("stale");
    const AiTagVectorAsset asset = AiTagVectorAsset::loadBytes(bytes, &error);
    return unsound(asset, error);
}

// Overwrites four bytes in place, so at + 4 must not pass the end. The non-const data() detaches
// the array first, which keeps m_binary intact when the caller passes a copy of it.
void putU32(QByteArray &bytes, qsizetype at, quint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

// What one load produced, in a form that can be compared. The defaulted operator compares the
// floats without tolerance, so two loads of the same bytes must agree exactly.
struct Outcome
{
    QString error;
    QStringList ids;
    QList<float> vectors;
    bool operator==(const Outcome &) const = default;
};

Outcome outcomeOf(const QByteArray &bytes)
{
    Outcome outcome;
    const AiTagVectorAsset asset = AiTagVectorAsset::loadBytes(bytes, &outcome.error);
    for (const auto &tag : asset.tags)
        outcome.ids.append(tag.id);
    outcome.vectors = asset.vectors;
    return outcome;
}

} // namespace

class TestAiTagVectorHostile : public QObject
{
    Q_OBJECT

private:
    // Kept beside the bytes because the tests take section offsets from it. It must be declared
    // before m_binary, whose initialiser reads it.
    TestBinaryTagVectorLayout m_layout = Writer::binaryLayout(Writer::vocabulary(4, 45));
    QByteArray m_binary = m_layout.bytes();

private slots:
    // Qt Test runs this first and skips the other tests if it fails, so they do not run on a
    // sound-looking but broken starting point.
    void initTestCase() { QCOMPARE(loadUnsound(m_binary), QString()); }

    void flippedBytes()
    {
        QRandomGenerator random(45);
        int refused = 0;
        for (int round = 0; round < 4000; ++round) {
            QByteArray bytes = m_binary;
            // Half the rounds hit the header, texts and entries, where a flip
            // matters most; the rest anywhere.
            const qsizetype span = round % 2 ? bytes.size() : m_layout.sectionStarts().at(3) + 16;
            // One to six flips. Two flips may hit the same bit and cancel out, which is why a
            // single round is not required to be refused.
            const int flips = 1 + int(random.bounded(6));
            for (int i = 0; i < flips; ++i)
                bytes[qsizetype(random.bounded(quint64(span)))] ^= char(1 << random.bounded(8));
            QString error;
            const AiTagVectorAsset asset = AiTagVectorAsset::loadBytes(bytes, &error);
            const QString problem = unsound(asset, error);
            if (!problem.isEmpty())
                QFAIL(qPrintable(QStringLiteral("round %1: %2").arg(round).arg(problem)));
            refused += !error.isEmpty();
        }
        // Guards the test itself: if the damage hardly ever led to a refusal, the rounds above
        // would prove little. More than a quarter of the 4000 must be refused.
        QVERIFY(refused > 1000);
    }

    void fieldValues()
    {
        // Every 32-bit word of the header and the entry table set to values
        // that wrap 32-bit sums or point far away.
        const qsizetype end = m_layout.sectionStarts().at(3);
        int checked = 0;
        // Steps by two, so the words overlap (8, 10, 12 and so on) and 16-bit fields are hit as
        // well as 32-bit ones. The first eight bytes are left alone.
        for (qsizetype at = 8; at + 4 <= end; at += 2) {
            const quint32 original = qFromLittleEndian<quint32>(m_binary.constData() + at);
            // The values around the original test off-by-one errors and wrap as unsigned numbers
            // do: an original of 0 minus 1 gives 0xffffffff. Adding 2048 moves a value by as many
            // bytes as 1024 halves take.
            for (quint32 value : {0u, 1u, 0xffffffffu, 0x80000000u, 0x7fffffffu, 0xfffffff0u, original + 1,
                                  original - 1, original + 2048, quint32(m_binary.size())}) {
                QByteArray bytes = m_binary;
                putU32(bytes, at, value);
                const QString problem = loadUnsound(bytes);
                if (!problem.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("word at %1 = %2: %3").arg(at).arg(value).arg(problem)));
                ++checked;
            }
        }
        // Ten values are tried at each position, so this needs at least 101 positions and catches
        // a layout that leaves the loop almost nothing to do.
        QVERIFY(checked > 1000);
    }

    void halfValues()
    {
        // Non-finite halves anywhere in the vector block are refused.
        const qsizetype start = m_layout.sectionStarts().at(4);
        QRandomGenerator random(9);
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes = m_binary;
            // The random number counts halves and is doubled to a byte offset, so one whole half
            // is replaced and never parts of two.
            const qsizetype at = start + 2 * qsizetype(random.bounded(quint64(m_layout.vectorBlock.size() / 2)));
            // 0x7c00 sets all exponent bits of a half. With the low ten bits zero that is
            // infinity, otherwise NaN; odd rounds set the sign too, so 0xfc00 is minus infinity.
            qToLittleEndian(quint16(0x7c00 | random.bounded(0x400) | (round % 2 ? 0x8000 : 0)), bytes.data() + at);
            QString error;
            QVERIFY(!AiTagVectorAsset::loadBytes(bytes, &error).isValid());
            QCOMPARE(error, QStringLiteral("AI binary tag-vector contains a non-finite value."));
        }
    }

    void truncations()
    {
        // Every length, once as cut and once with the file size patched to
        // the cut so that the section checks must catch it.
        for (qsizetype length = 0; length < m_binary.size(); ++length) {
            QByteArray bytes = m_binary.left(length);
            QString problem = loadUnsound(bytes);
            // The size word takes up bytes 60 to 63, so a cut shorter than 64 bytes has no room
            // for it and is tried only as cut.
            if (problem.isEmpty() && length >= 64) {
                putU32(bytes, 60, quint32(length));
                problem = loadUnsound(bytes);
            }
            if (!problem.isEmpty())
                QFAIL(qPrintable(QStringLiteral("cut at %1: %2").arg(length).arg(problem)));
            // From 64 bytes on, bytes now carries the patched size. unsound() would also be
            // content with an accepted asset, so the refusal is demanded here.
            QString error;
            QVERIFY(!AiTagVectorAsset::loadBytes(bytes, &error).isValid());
        }
        // Cut at each section boundary with every later field made to agree.
        const QList<qint64> starts = m_layout.sectionStarts();
        // Starts at 1 because a cut at the first start would keep no section, and stops before the
        // last entry of the list.
        for (int section = 1; section < starts.size() - 1; ++section) {
            QByteArray bytes = m_binary.left(starts.at(section));
            putU32(bytes, 60, quint32(bytes.size()));
            QString error;
            QVERIFY(!AiTagVectorAsset::loadBytes(bytes, &error).isValid());
            // What remains ends on a section boundary, so the message must name the bounds and not
            // an entry or vector that was read past the end.
            QCOMPARE(error, QStringLiteral("AI binary tag-vector section bounds are invalid."));
        }
    }

    void damagedJson()
    {
        const QByteArray json = Writer::json(Writer::vocabulary(3, 8));
        QRandomGenerator random(46);
        for (int round = 0; round < 600; ++round) {
            QByteArray bytes = json;
            const int flips = 1 + int(random.bounded(3));
            for (int i = 0; i < flips; ++i) {
                // Structural characters are where damage shows; the numbers
                // fill most of the text.
                const qsizetype at = round % 3 ? qsizetype(random.bounded(quint64(qMin<qsizetype>(bytes.size(), 600))))
                                               : qsizetype(random.bounded(quint64(bytes.size())));
                // The last two characters are a backslash and the letter n, not a line break; a
                // backslash in front of a quote turns the rest of the text into one string.
                static const char replacements[] = "{}[]\",:0-e. x\\n";
                // sizeof counts the terminating NUL, and the minus one keeps it out of the draw.
                bytes[at] = replacements[random.bounded(int(sizeof replacements - 1))];
            }
            const QString problem = loadUnsound(bytes);
            if (!problem.isEmpty())
                QFAIL(qPrintable(QStringLiteral("round %1: %2").arg(round).arg(problem)));
        }
        for (qsizetype length = 0; length < json.size(); length += 61)
            QCOMPARE(loadUnsound(json.left(length)), QString());
    }

    void largeJsonDocuments()
    {
        // A valid document padded to exactly 64 MiB by a member nobody reads.
        QJsonObject root = Writer::jsonObject(Writer::vocabulary(2, 3));
        // Added empty first, so that plain already counts the member's name, quotes and comma.
        // Each 'x' then adds exactly one byte and the total lands on the limit.
        root["padding"] = QString();
        const qsizetype plain = Writer::json(root).size();
        root["padding"] = QString(AiTagVectorAsset::MaxFileSize - plain, QLatin1Char('x'));
        QByteArray bytes = Writer::json(root);
        QCOMPARE(bytes.size(), AiTagVectorAsset::MaxFileSize);
        QString error;
        QCOMPARE(AiTagVectorAsset::loadBytes(bytes, &error).count(), 2);
        QCOMPARE(error, QString());

        // 64 MiB of empty entries: parsed, then refused by the count.
        bytes = R"({"format":"kolvex-ai-tag-vectors-v1","model":"TinyCLIP-ResNet-19M-Text-19M","dimension":1024,"tags":[)";
        bytes.reserve(AiTagVectorAsset::MaxFileSize);
        // Leaves room for the ending: the last append brings the size to at most the limit minus
        // 2, and swapping the final comma for "]}" adds one byte, so the document still passes the
        // size check.
        while (bytes.size() + 5 <= AiTagVectorAsset::MaxFileSize)
            bytes += "{},";
        bytes.chop(1);
        bytes += "]}";
        QVERIFY(AiTagVectorAsset::loadBytes(bytes, &error).tags.isEmpty());
        QCOMPARE(error, QStringLiteral("AI tag-vector candidate count is invalid."));

        // Nesting that deep is the parser's own refusal.
        bytes = QByteArray(AiTagVectorAsset::MaxFileSize, '[');
        QVERIFY(AiTagVectorAsset::loadBytes(bytes, &error).tags.isEmpty());
        QVERIFY2(error.startsWith("Invalid AI tag-vector JSON: "), qPrintable(error));
    }

    void loadsOnSeveralThreads()
    {
        QList<QByteArray> inputs = {Writer::binary(Writer::vocabulary(500, 2)), Writer::json(Writer::vocabulary(120, 4)),
                                    m_binary, m_binary.left(900), Writer::json(Writer::vocabulary(3, 5)).left(700)};
        QByteArray flipped = m_binary;
        flipped[100] = char(flipped[100] ^ 0x10);
        inputs.append(flipped);
        // Loaded one after the other on this thread, as the reference for the parallel loads.
        QList<Outcome> expected;
        for (const QByteArray &input : inputs)
            expected.append(outcomeOf(input));
        // Shows that the first two inputs really load; otherwise the comparison below might only
        // match refusals with refusals.
        QCOMPARE(expected.at(0).ids.size(), 500);
        QCOMPARE(expected.at(1).ids.size(), 120);

        QList<int> jobs;
        // Six inputs over 96 jobs: each is loaded 16 times, and neighbouring jobs differ, so
        // accepted and refused loads run side by side.
        for (int i = 0; i < 96; ++i)
            jobs.append(i % inputs.size());
        QThreadPool pool;
        pool.setMaxThreadCount(8);
        // The call blocks until all jobs are done, so the reference to inputs stays valid, and the
        // results keep the order of jobs. at() reads the shared list without detaching it.
        const QList<Outcome> outcomes =
            QtConcurrent::blockingMapped(&pool, jobs, [&inputs](int index) { return outcomeOf(inputs.at(index)); });
        for (int i = 0; i < jobs.size(); ++i)
            QVERIFY2(outcomes.at(i) == expected.at(jobs.at(i)), qPrintable(QString::number(i)));
    }

    void fileChangingWhileRead()
    {
        // A writer keeps rewriting and cutting the file in place while it is
        // loaded: every load ends in a full asset or a refusal.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("TagVectors.bin");
        const QByteArray full = Writer::binary(Writer::vocabulary(500, 6));
        QVERIFY(Writer::writeFile(path, full));
        std::atomic<bool> stop = false;
        // Captures locals by reference, so the thread must be joined before this function returns
        // on any path.
        std::thread writer([&] {
            QRandomGenerator random(3);
            QFile file(path);
            while (!stop) {
                if (!file.open(QIODevice::ReadWrite))
                    continue;
                // Opening for reading and writing keeps the old content, so the reader can meet a
                // mix of cut and refilled data. The resize always ends below the full length.
                file.write(full);
                file.resize(qint64(random.bounded(quint64(full.size()))));
                file.close();
            }
        });
        int loaded = 0;
        for (int round = 0; round < 150; ++round) {
            QString error;
            const AiTagVectorAsset asset = AiTagVectorAsset::loadFile(path, &error);
            const QString problem = unsound(asset, error);
            if (!problem.isEmpty()) {
                // QFAIL returns from the test, and destroying a std::thread that was not joined
                // ends the process, so the writer is stopped first.
                stop = true;
                writer.join();
                QFAIL(qPrintable(problem));
            }
            loaded += error.isEmpty();
        }
        stop = true;
        writer.join();
        // Reported but not checked, since the number depends on how the two threads happen to
        // interleave.
        qInfo("%d of 150 loads saw a whole file", loaded);
    }
};

QTEST_GUILESS_MAIN(TestAiTagVectorHostile)
#include "tst_aitagvectorhostile.moc"
