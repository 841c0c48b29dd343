#include "library/StoredPathIndex.h"

#include <QTest>

using Batches = QList<QStringList>;
using Places = QHash<QString, qsizetype>;

// The stored rows' path keys filed beside the reader: each key maps to the
// place of its row in the read, the later row of a key winning, and a key
// met twice is reported, within one batch or across batches.
class TestStoredPathIndex : public QObject
{
    Q_OBJECT

private slots:
    void filesKeysByPlaceLaterRowWinning_data()
    {
        QTest::addColumn<Batches>("batches");
        QTest::addColumn<Places>("expected");
        QTest::addColumn<bool>("once");

        QTest::newRow("nothing") << Batches{} << Places{} << true;
        QTest::newRow("empty batches") << Batches{{}, {}} << Places{} << true;
        QTest::newRow("one batch") << Batches{{"/a/1", "/a/2", "/b/1"}}
                                   << Places{{"/a/1", 0}, {"/a/2", 1}, {"/b/1", 2}} << true;
        QTest::newRow("places run on across batches")
            << Batches{{"/a/1", "/a/2"}, {}, {"/b/1"}, {"/b/2", "/c/1"}}
            << Places{{"/a/1", 0}, {"/a/2", 1}, {"/b/1", 2}, {"/b/2", 3}, {"/c/1", 4}} << true;
        QTest::newRow("twice in one batch") << Batches{{"/a/1", "/a/2", "/a/1"}}
                                            << Places{{"/a/1", 2}, {"/a/2", 1}} << false;
        QTest::newRow("twice across batches") << Batches{{"/a/1", "/a/2"}, {"/a/2", "/b/1"}}
                                              << Places{{"/a/1", 0}, {"/a/2", 2}, {"/b/1", 3}}
                                              << false;
    }

    void filesKeysByPlaceLaterRowWinning()
    {
        QFETCH(Batches, batches);
        QFETCH(Places, expected);
        QFETCH(bool, once);
        Places places;
        bool filedOnce = false;
        {
            StoredPathIndex index(places, 4);
            for (const QStringList &batch : std::as_const(batches))
                index.add(batch);
            filedOnce = index.finish();
            // Finishing again changes nothing.
            QCOMPARE(index.finish(), filedOnce);
        }
        QCOMPARE(filedOnce, once);
        QCOMPARE(places, expected);
    }

    // Many batches handed over faster than they are filed all arrive, in order.
    void filesEveryBatchInOrder()
    {
        Places places;
        constexpr int batches = 200;
        constexpr int perBatch = 500;
        {
            StoredPathIndex index(places, batches * perBatch);
            for (int b = 0; b < batches; ++b) {
                QStringList keys;
                for (int k = 0; k < perBatch; ++k)
                    keys.append(QStringLiteral("/lib/f%1/file%2").arg(b).arg(k));
                index.add(std::move(keys));
            }
            QVERIFY(index.finish());
        }
        QCOMPARE(places.size(), qsizetype(batches * perBatch));
        for (int b = 0; b < batches; b += 37) {
            for (int k = 0; k < perBatch; k += 91)
                QCOMPARE(places.value(QStringLiteral("/lib/f%1/file%2").arg(b).arg(k), -1),
                         qsizetype(b * perBatch + k));
        }
    }
};

QTEST_GUILESS_MAIN(TestStoredPathIndex)
#include "tst_storedpathindex.moc"
