/*
 * Checks how several background jobs are boiled down to one status: a label, progress numbers and,
 * for a scan, a line of detail. Each row fills a Sources value and passes it to
 * BackgroundActivity::choose(), which picks a single winner: scan, then thumbnails, then AI, then
 * catalog, and idle when none is busy. The rows also pin how odd counts are cleaned up and when
 * progress is shown as indeterminate. The scan wording is tested both through choose() and by
 * calling scanDetail() directly.
 */
#include "app/BackgroundActivity.h"

#include <QtTest>

using Sources = BackgroundActivity::Sources;
// Lets QTest store a Sources value in a data column; it has to come before the first
// addColumn<Sources>.
Q_DECLARE_METATYPE(BackgroundActivity::Sources)

class TestBackgroundActivity : public QObject
{
    Q_OBJECT

private slots:
    // Rows leave unset fields at their defaults, so each shows only the inputs that matter to it.
    void choose_data()
    {
        QTest::addColumn<Sources>("sources");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("completed");
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("indeterminate");

        const QString idle = QStringLiteral("Library up to date");
        const QString scanning = QStringLiteral("Scanning library");
        const QString thumbnails = QStringLiteral("Generating thumbnails");
        const QString ai = QStringLiteral("AI tagging");
        const QString catalog = QStringLiteral("Updating online catalog");

        QTest::newRow("idle") << Sources{} << false << idle << 0 << 0 << false;

        // Everything busy at once, as a base for the priority rows: later rows copy it and change
        // one flag.
        Sources all;
        all.scanning = true;
        all.thumbnailsBusy = true;
        all.thumbnailsCompleted = 3;
        all.thumbnailsTotal = 9;
        all.aiBusy = true;
        all.aiCompleted = 1;
        all.aiTotal = 2;
        all.catalogBusy = true;
        all.catalogImported = 5;
        // The result is 0 of 0 and indeterminate: the 3 of 9 thumbnails underneath must not leak
        // into the scan's progress.
        QTest::newRow("scan wins over everything") << all << true << scanning << 0 << 0 << true;
        // A start's regroup under new rules is not told as a scan.
        Sources regroup = all;
        // scanning stays true in this copy, so regrouping changes the label but not the priority
        // or the progress.
        regroup.regrouping = true;
        QTest::newRow("regroup wins as a scan does")
            << regroup << true << QStringLiteral("Regrouping library") << 0 << 0 << true;

        // With the scan off, thumbnails win at 3 of 9 although AI and catalog are still busy.
        Sources thumbs = all;
        thumbs.scanning = false;
        QTest::newRow("thumbnails before AI and catalog") << thumbs << true << thumbnails << 3 << 9
                                                          << false;

        // 12 done out of 10 is reported as 10 of 10, so progress never passes its end.
        Sources over;
        over.thumbnailsBusy = true;
        over.thumbnailsCompleted = 12;
        over.thumbnailsTotal = 10;
        QTest::newRow("completed capped at total") << over << true << thumbnails << 10 << 10
                                                   << false;

        // Without a total there is nothing to cap against: the 4 is kept, and the zero total makes
        // the progress indeterminate.
        Sources noTotal;
        noTotal.thumbnailsBusy = true;
        noTotal.thumbnailsCompleted = 4;
        QTest::newRow("busy with no total") << noTotal << true << thumbnails << 4 << 0 << true;

        // -3 and -1 both become 0, and the zero total then makes this indeterminate as well.
        Sources negative;
        negative.aiBusy = true;
        negative.aiCompleted = -3;
        negative.aiTotal = -1;
        QTest::newRow("negative counts are zero") << negative << true << ai << 0 << 0 << true;

        Sources aiBeforeCatalog;
        aiBeforeCatalog.aiBusy = true;
        aiBeforeCatalog.aiCompleted = 2;
        aiBeforeCatalog.aiTotal = 8;
        aiBeforeCatalog.catalogBusy = true;
        QTest::newRow("AI before catalog") << aiBeforeCatalog << true << ai << 2 << 8 << false;

        // The row sets no total, so the 3000 is supplied by choose() itself.
        Sources waiting;
        waiting.catalogBusy = true;
        waiting.catalogImported = 120;
        QTest::newRow("catalog out of 3000") << waiting << true << catalog << 120 << 3000 << false;

        // Until the service answers, an offline start would read "0 / 3000".
        Sources contacting;
        contacting.catalogBusy = true;
        contacting.catalogContacting = true;
        QTest::newRow("catalog not answered yet") << contacting << true << catalog << 0 << 0 << true;

        // Only the busy flags make a job active; a finished 5 of 5 left behind still reads as
        // idle, with its counts cleared.
        Sources progressOnly;
        progressOnly.thumbnailsCompleted = 5;
        progressOnly.thumbnailsTotal = 5;
        QTest::newRow("progress without busy is idle") << progressOnly << false << idle << 0 << 0
                                                       << false;
    }

    void choose()
    {
        QFETCH(Sources, sources);
        const BackgroundActivity activity = BackgroundActivity::choose(sources);
        // QTEST compares the value with the column of that name in the current row.
        QTEST(activity.active, "active");
        QTEST(activity.label, "label");
        QTEST(activity.completed, "completed");
        QTEST(activity.total, "total");
        QTEST(activity.indeterminate, "indeterminate");
        // Only a scan tells its counts in words.
        if (!sources.scanning)
            QCOMPARE(activity.detail, QString());
    }

    // A scan has no total: its files walked and assets found so far come in
    // words beside its label, with English digit groups.
    void scanDetail_data()
    {
        // The counts are 64-bit because the last row's 2,200,000,000 does not fit in an int.
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("assets");
        QTest::addColumn<QString>("detail");
        const QString dot = QString::fromUtf8(" \u00b7 ");
        // An asset count of -1 means none is known yet and drops that half of the text; with no
        // files either, the detail is empty.
        QTest::newRow("nothing walked yet") << qint64(0) << qint64(-1) << QString();
        QTest::newRow("one file") << qint64(1) << qint64(-1) << QStringLiteral("1 file");
        QTest::newRow("walking") << qint64(48210) << qint64(-1) << QStringLiteral("48,210 files");
        QTest::newRow("grouped") << qint64(100000) << qint64(17647)
                                 << QStringLiteral("100,000 files") + dot + QStringLiteral("17,647 assets");
        QTest::newRow("one asset") << qint64(3) << qint64(1) << QStringLiteral("3 files") + dot + QStringLiteral("1 asset");
        // Zero assets is a real result, unlike -1, so both halves are written even though both are
        // zero.
        QTest::newRow("an empty folder") << qint64(0) << qint64(0) << QStringLiteral("0 files") + dot + QStringLiteral("0 assets");
        QTest::newRow("past two billion") << qint64(2200000000) << qint64(-1)
                                          << QStringLiteral("2,200,000,000 files");
    }

    void scanDetail()
    {
        QFETCH(qint64, files);
        QFETCH(qint64, assets);
        Sources sources;
        sources.scanning = true;
        sources.scanFilesWalked = files;
        sources.scanAssetsFound = assets;
        // Busy thumbnails with a total of 4 run alongside, so the zero total checked below shows
        // that the scan's own progress is used.
        sources.thumbnailsBusy = true;
        sources.thumbnailsTotal = 4;
        const BackgroundActivity activity = BackgroundActivity::choose(sources);
        QCOMPARE(activity.label, QStringLiteral("Scanning library"));
        QVERIFY(activity.indeterminate);
        QCOMPARE(activity.total, 0);
        QTEST(activity.detail, "detail");
        QTEST(BackgroundActivity::scanDetail(files, assets), "detail");
        // A changed count is a changed summary: the window is told.
        Sources more = sources;
        // One more file changes only the detail, not the label or the progress, so equality has to
        // take the detail into account.
        more.scanFilesWalked = files + 1;
        QVERIFY(!(BackgroundActivity::choose(more) == activity));
    }
};

// Nothing here draws or opens a window, so a plain QCoreApplication is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestBackgroundActivity)
#include "tst_backgroundactivity.moc"
