/*
 * Checks the plain value types handed to and from tagging: which previews are eligible, which
 * facets an asset kind gets by default, the facet texts, and the fixed encoder constants. The
 * table-driven tests feed raw integers through casts, so enum values without a name are covered as
 * well as the named ones. The last test sends a score list through a queued signal to a second
 * thread, which needs the list type to be known to Qt's meta-type system.
 */
#include "ai/AiFacet.h"
#include "ai/AiImageEncoderContract.h"
#include "ai/AiPreviewMetadata.h"
#include "ai/AiTagScore.h"
#include "ai/AiTaggingInput.h"

#include <QTest>
#include <QThread>

#include <atomic>

namespace {

// Takes an int so that rows can hold values outside the enum, such as -1 or 5.
AiPreviewSource source(int value)
{
    return static_cast<AiPreviewSource>(value);
}

AiAssetKind kind(int value)
{
    return static_cast<AiAssetKind>(value);
}

// Carries a score list across threads the way the tagging service will.
class ScoreSender : public QObject
{
    Q_OBJECT
signals:
    void scored(const QList<AiTagScore> &scores);
};

} // namespace

class TestAiTaggingRecords : public QObject
{
    Q_OBJECT

private slots:
    void eligibility_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<bool>("eligible");
        // Four rows per value: only the one with both flags set can expect true, and then only for
        // a source in range.
        for (int value = -1; value <= 5; ++value) {
            // Sources 1 to 4, the unnamed 3 included, are eligible; 0, 5 and
            // a negative value (which wraps in the unsigned test) are not.
            const bool known = value >= 1 && value <= 4;
            const QByteArray name = "source " + QByteArray::number(value);
            QTest::newRow(name + ", both flags") << value << true << true << known;
            QTest::newRow(name + ", not usable") << value << true << false << false;
            QTest::newRow(name + ", no file") << value << false << true << false;
            QTest::newRow(name + ", neither") << value << false << false << false;
        }
        QTest::newRow("largest value") << int(0x7fffffff) << true << true << false;
    }

    void eligibility()
    {
        QFETCH(int, source);
        QFETCH(bool, fileExists);
        QFETCH(bool, usable);
        QFETCH(bool, eligible);
        // The kind, an unnamed 7 included, and the resolved flag must have no influence, so all
        // ten combinations expect the row's single answer.
        for (int kindValue : {0, 1, 2, 3, 7}) {
            for (bool resolved : {false, true}) {
                AiPreviewMetadata metadata;
                // The fetched local hides the helper of the same name; the leading :: reaches the
                // function.
                metadata.source = ::source(source);
                metadata.fileExists = fileExists;
                metadata.usable = usable;
                metadata.kind = kind(kindValue);
                metadata.materialAppearanceResolved = resolved;
                QCOMPARE(metadata.isEligible(), eligible);
            }
        }
    }

    void defaultFacets_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("facets");
        for (int sourceValue = 0; sourceValue <= 5; ++sourceValue) {
            const QByteArray suffix = ", source " + QByteArray::number(sourceValue);
            QTest::newRow("unknown" + suffix) << 0 << sourceValue << 31;
            // Source 4 takes bit 1 away from a mesh's usual set: 15 - 1 = 14. The other kinds
            // ignore the source.
            QTest::newRow("mesh" + suffix) << 1 << sourceValue << (sourceValue == 4 ? 14 : 15);
            QTest::newRow("material" + suffix) << 2 << sourceValue << 15;
            // 25 is 16 + 8 + 1, which leaves out Material and Color, together 6.
            QTest::newRow("hdri" + suffix) << 3 << sourceValue << 25;
            QTest::newRow("kind 7" + suffix) << 7 << sourceValue << 31;
            QTest::newRow("kind -1" + suffix) << -1 << sourceValue << 31;
        }
    }

    void defaultFacets()
    {
        QFETCH(int, kind);
        QFETCH(int, source);
        QFETCH(int, facets);
        QCOMPARE(int(aiDefaultFacets(::kind(kind), ::source(source))), facets);
    }

    void facetTexts()
    {
        const QList<std::pair<AiFacet, QString>> expected = {
            {AiFacet::Category, "category"}, {AiFacet::Material, "material"}, {AiFacet::Color, "color"},
            {AiFacet::State, "state"},       {AiFacet::Biome, "biome"},
        };
        AiFacets all;
        for (const auto &[facet, text] : expected) {
            QCOMPARE(QString(aiFacetText(facet)), text);
            all |= facet;
        }
        QCOMPARE(all, aiAllFacets);
        QCOMPARE(int(aiAllFacets), 31);
        // 3 is the bits 1 and 2 together, not a single facet, so it has no text; neither does 0.
        QVERIFY(aiFacetText(static_cast<AiFacet>(3)).isEmpty());
        QVERIFY(aiFacetText(static_cast<AiFacet>(0)).isEmpty());
    }

    void inputKeepsItsFacets()
    {
        // A record carries what it is given: facets outside the kind's
        // default set survive, and an empty set stays empty for the service
        // to fill.
        AiTaggingInput input;
        input.previewPath = QStringLiteral("relative/preview.png");
        input.metadata.kind = AiAssetKind::Hdri;
        // 6 shares no bit with the HDRI default of 25, so any masking or filling in by the record
        // would show.
        input.facets = AiFacet::Material | AiFacet::Color;
        const AiTaggingInput copy = input;
        QCOMPARE(int(copy.facets), 6);
        QCOMPARE(copy.previewPath, input.previewPath);
        QCOMPARE(int(AiTaggingInput().facets), 0);
    }

    void contract()
    {
        QCOMPARE(QString(AiImageEncoderContract::ModelId), QStringLiteral("TinyCLIP-ResNet-19M-Text-19M"));
        QCOMPARE(AiImageEncoderContract::ModelId.size(), 28);
        QCOMPARE(AiImageEncoderContract::Dimension, 1024);
    }

    void scoresCrossThreads()
    {
        // Looked up before the connect below, so the name must be registered without that call's
        // help.
        QVERIFY(QMetaType::fromName("QList<AiTagScore>").isValid());
        const QVariant metadata = QVariant::fromValue(AiPreviewMetadata{AiPreviewSource::GeneratedThumbnail, true, true,
                                                                        AiAssetKind::Mesh, true});
        QCOMPARE(metadata.value<AiPreviewMetadata>().source, AiPreviewSource::GeneratedThumbnail);

        ScoreSender sender;
        QThread worker;
        QObject receiver;
        // The lambda runs in the thread its context object lives in, so this move is what takes
        // the delivery to the worker.
        receiver.moveToThread(&worker);
        QList<AiTagScore> received;
        QThread *receivedOn = nullptr;
        std::atomic<bool> arrived = false;
        connect(&sender, &ScoreSender::scored, &receiver,
                [&](const QList<AiTagScore> &scores) {
                    received = scores;
                    receivedOn = QThread::currentThread();
                    // Set last: once the test thread reads true from the atomic, the two plain
                    // variables written before it are visible there too.
                    arrived = true;
                },
                Qt::QueuedConnection);
        worker.start();
        // The worker's event loop may not be running yet; the posted call waits in its queue until
        // it is. Score and threshold differ, so swapping them would fail the last check.
        emit sender.scored({{QStringLiteral("material/wood"), QStringLiteral("Wood"), 0.5f, 0.28f}});
        QTRY_VERIFY(arrived.load());
        worker.quit();
        // The thread must have ended before the locals go, since receiver belongs to it and the
        // lambda refers to them.
        QVERIFY(worker.wait(5000));
        QCOMPARE(receivedOn, &worker);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().name, QStringLiteral("Wood"));
        QCOMPARE(received.first().threshold, 0.28f);
    }
};

QTEST_GUILESS_MAIN(TestAiTaggingRecords)
#include "tst_aitaggingrecords.moc"

