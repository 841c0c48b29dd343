// Times the controller's library refresh over a large synthetic library and
// measures the longest stall of the GUI thread while it runs: a 2 ms timer on
// the GUI thread records the largest gap between its ticks. The floor is the
// same measurement over an idle stretch of the same run.
//
//   kolvex_bench_refresh [assets]      (default 100000; target: stall < 250 ms)
#include "app/AppController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

QTextStream out(stdout);

const QStringList Words{QStringLiteral("oak"), QStringLiteral("pine"), QStringLiteral("rusty"),
                        QStringLiteral("metal"), QStringLiteral("plate"), QStringLiteral("brick"),
                        QStringLiteral("wall"), QStringLiteral("chair"), QStringLiteral("table"),
                        QStringLiteral("rock"), QStringLiteral("moss"), QStringLiteral("sand")};

bool run(QSqlQuery &query, const QString &sql)
{
    if (query.exec(sql))
        return true;
    out << "SQL failed: " << sql << "\n";
    return false;
}

// Writes `count` assets of three files each, two tags and one classification.
bool fillLibrary(const QString &connectionName, int count, const QString &signature)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("BEGIN")))
        return false;
    q.prepare(QStringLiteral("INSERT INTO folders(id,path,created,managed) VALUES(1,'/library','',0)"));
    q.exec();
    QSqlQuery asset(db), file(db), link(db), tag(db), assetTag(db), classification(db);
    asset.prepare(QStringLiteral("INSERT INTO assets(id,folder_id,key,name,folder,preview,preview_alias,"
                                 "preview_source) VALUES(?,1,?,?,?,'','','')"));
    file.prepare(QStringLiteral("INSERT INTO files(id,folder_id,path,name,folder,ext,type,channel,alias,"
                                "preview_alias,packed,packed_channels,normal_variant,lod,udim,size,key,"
                                "modified,settings_signature) VALUES(?,1,?,?,?,'png',?,?,'','','','','',"
                                "-1,-1,20000,?,0,'')"));
    link.prepare(QStringLiteral("INSERT INTO asset_files(asset_id,file_id) VALUES(?,?)"));
    tag.prepare(QStringLiteral("INSERT INTO tags(id,normalized_name,display_name) VALUES(?,?,?)"));
    assetTag.prepare(QStringLiteral("INSERT OR IGNORE INTO asset_tags(asset_key,tag_id,source) VALUES(?,?,?)"));
    classification.prepare(QStringLiteral("INSERT INTO asset_classifications(asset_key,taxonomy_path,"
                                          "facet,taxonomy_signature) VALUES(?,?,'Category',?)"));
    for (int t = 0; t < Words.size(); ++t) {
        tag.addBindValue(t + 1);
        tag.addBindValue(Words.at(t));
        tag.addBindValue(Words.at(t));
        if (!tag.exec())
            return false;
    }
    const QStringList channels{QStringLiteral("BaseColor"), QStringLiteral("Normal"), QStringLiteral("Roughness")};
    qint64 fileId = 1;
    for (int i = 0; i < count; ++i) {
        const QString name = Words.at(i % Words.size()) + QLatin1Char(' ') + Words.at((i / 7) % Words.size())
                             + QStringLiteral(" %1").arg(i);
        const QString stem = QString(name).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString folder = QStringLiteral("/library/set%1").arg(i / 100);
        const QString key = folder + QLatin1Char('|') + stem;
        asset.addBindValue(i + 1);
        asset.addBindValue(key);
        asset.addBindValue(name);
        asset.addBindValue(folder);
        if (!asset.exec())
            return false;
        for (const QString &channel : channels) {
            const QString fileName = stem + QLatin1Char('_') + channel + QStringLiteral("_2K.png");
            file.addBindValue(fileId);
            file.addBindValue(folder + QLatin1Char('/') + fileName);
            file.addBindValue(fileName);
            file.addBindValue(folder);
            file.addBindValue(QStringLiteral("Texture"));
            file.addBindValue(channel);
            file.addBindValue(key);
            link.addBindValue(i + 1);
            link.addBindValue(fileId);
            if (!file.exec() || !link.exec())
                return false;
            ++fileId;
        }
        for (const int t : {i % int(Words.size()), (i / 3) % int(Words.size())}) {
            assetTag.addBindValue(key);
            assetTag.addBindValue(t + 1);
            assetTag.addBindValue(QStringLiteral("analyzer"));
            if (!assetTag.exec())
                return false;
        }
        classification.addBindValue(key);
        classification.addBindValue(QStringLiteral("category/environment/nature/rocks"));
        classification.addBindValue(signature);
        if (!classification.exec())
            return false;
    }
    return run(q, QStringLiteral("COMMIT"));
}

// Runs `start`, then the event loop until `done`; returns the longest gap
// between ticks of a 2 ms GUI-thread timer, and the elapsed time.
qint64 longestStall(const std::function<void()> &start, const std::function<bool()> &done, qint64 *elapsedMs)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    ticker.start();
    start();
    // The start itself runs on the GUI thread: it counts as a stall too.
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    longest = std::max(longest, clock.elapsed() - last);
    *elapsedMs = clock.elapsed();
    return longest;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 100000;

    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("KolvexBench"));

    AppController controller;
    {
        Database writer(AppController::databasePath());
        QString error;
        if (!writer.open(&error)) {
            out << "cannot open " << error << "\n";
            return 1;
        }
        QElapsedTimer fill;
        fill.start();
        if (!fillLibrary(writer.connectionName(), count, controller.taxonomy().signature)) {
            out << "filling the library failed\n";
            return 1;
        }
        out << "library of " << count << " assets written in " << fill.elapsed() << " ms\n";
    }

    const auto idle = [&] {
        return controller.bootstrapApplied() && !controller.libraryLoading()
               && !controller.taxonomyMaintenanceRunning() && !controller.aiSearchIndexRebuilding();
    };
    qint64 elapsed = 0;
    qint64 stall = longestStall([&] { controller.startAsyncBootstrap(); }, idle, &elapsed);
    out << "bootstrap: " << elapsed << " ms, longest GUI stall " << stall << " ms\n";

    QElapsedTimer idleClock;
    idleClock.start();
    const qint64 floor = longestStall([] {}, [&] { return idleClock.elapsed() >= 1000; }, &elapsed);
    out << "floor (idle second): longest gap " << floor << " ms\n";

    bool ok = controller.assetsModel()->rowCount() == count;
    qint64 worst = 0;
    for (int round = 0; round < 3; ++round) {
        stall = longestStall([&] { controller.refresh(true); }, idle, &elapsed);
        worst = std::max(worst, stall);
        out << "refresh " << round + 1 << ": " << elapsed << " ms until installed, longest GUI stall "
            << stall << " ms\n";
        ok = ok && controller.assetsModel()->rowCount() == count;
    }
    stall = longestStall([&] { controller.updateSearchIndex(); }, idle, &elapsed);
    out << "updateSearchIndex: " << elapsed << " ms until installed, longest GUI stall " << stall << " ms\n";
    worst = std::max(worst, stall);

    out << "rows " << controller.assetsModel()->rowCount() << (ok ? " (as written)" : " (WRONG)") << "\n";
    const bool met = worst < 250;
    out << "longest refresh stall " << worst << " ms: " << (met ? "within" : "OVER") << " the 250 ms target\n";
    out.flush();
    controller.shutdown();
    return ok && met ? 0 : 1;
}
