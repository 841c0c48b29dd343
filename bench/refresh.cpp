// Times the controller's library refresh over a large synthetic library and
// measures the longest stall of the GUI thread while it runs: a 2 ms timer on
// the GUI thread records the largest gap between its ticks. The floor is the
// same measurement over an idle stretch of the same run. After every load the
// grid must hold exactly the rows a grid filled straight from the database
// holds, and the first favourite toggle and a removal after a load are timed
// from the call to the updated grid.
//
//   kolvex_bench_refresh [assets [--phases | --check]]  (default 100000; targets: stall
//                       < 250 ms, first edit after a load < 100 ms, at most 500 MiB resident)
// --check judges only the rows (the suite runs it at a small size on a busy
// machine); the times and memory are reported then, not judged.
#include "app/AllocatorSettings.h"
#include "app/AppController.h"
#include "app/LibrarySnapshot.h"
#include "library/LibraryLoadQueries.h"
#include "bench/support/GridComparison.h"
#include "bench/support/HeapFigures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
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
// `*endedAtMs`, when given, is when the longest gap ended: a gap ending as
// the load is installed is the install's own work; one ending earlier is the
// thread waiting for the processor or for memory shared with the workers.
qint64 longestStall(const std::function<void()> &start, const std::function<bool()> &done, qint64 *elapsedMs,
                    qint64 *endedAtMs = nullptr)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 endedAt = 0;
    const auto tick = [&] {
        const qint64 now = clock.elapsed();
        if (now - last > longest) {
            longest = now - last;
            endedAt = now;
        }
        last = now;
    };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, tick);
    clock.start();
    ticker.start();
    start();
    // The start itself runs on the GUI thread: it counts as a stall too.
    tick();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    tick();
    *elapsedMs = clock.elapsed();
    if (endedAtMs)
        *endedAtMs = endedAt;
    return longest;
}

// The grid against a direct load; the reference is the benchmark's memory,
// not the application's, so it is handed back before the next figure.
bool sameAsDirectLoad(QAbstractItemModel *grid)
{
    const bool same = BenchGrid::sameAsDirectLoad(grid);
    HeapFigures::returnFreePages();
    return same;
}

// Starts a new peak: the kernel sets VmHWM back to the current VmRSS, so the
// next reading's peak is the one of the step in between.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Resident memory of this process from /proc/self/status, in MiB: the
// current (VmRSS) and the peak (VmHWM).
QPair<double, double> residentMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    double current = -1;
    double peak = -1;
    if (!status.open(QIODevice::ReadOnly))
        return {current, peak};
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        if (parts.at(0) == "VmRSS:")
            current = parts.at(1).toDouble() / 1024.0;
        else if (parts.at(0) == "VmHWM:")
            peak = parts.at(1).toDouble() / 1024.0;
    }
    return {current, peak};
}

// What the allocator hands out (live blocks) and what else of its pages is
// resident (free space in used pages, free pages not yet returned), in MiB.
QPair<double, double> heapUse()
{
    const double allocated = double(HeapFigures::allocatedBytes());
    return {allocated / 1048576.0, (double(HeapFigures::residentBytes()) - allocated) / 1048576.0};
}

void printMemory(const char *when, const QPair<double, double> &memory, double base)
{
    const QPair<double, double> heap = heapUse();
    out << "memory " << when << ": VmRSS " << qRound(memory.first) << " MiB (" << qRound(memory.first - base)
        << " over the base), VmHWM " << qRound(memory.second) << " MiB; heap in use " << qRound(heap.first)
        << " MiB, other resident heap " << qRound(heap.second) << " MiB\n";
}

// The floor: the rows a library load reads (assets with their file
// aggregates, member files, tags, classifications), each value fetched as
// text and nothing built from them. Returns the number of values read.
qint64 bareReads(const Database &database)
{
    QSqlQuery query(QSqlDatabase::database(database.connectionName(), false));
    query.setForwardOnly(true);
    qint64 values = 0;
    const QStringList statements{LibraryLoadQueries::assetRows(), LibraryLoadQueries::assetMembers(),
                                 LibraryLoadQueries::tags(), LibraryLoadQueries::classifications()};
    for (const QString &sql : statements) {
        if (!query.exec(sql))
            return -1;
        const int columns = query.record().count();
        while (query.next()) {
            for (int column = 0; column < columns; ++column)
                values += query.value(column).toString().isEmpty() ? 0 : 1;
        }
        query.finish();
    }
    return values;
}

// Where a library load's time goes, each step timed alone on this thread:
// the floor of bare reads, the controller's snapshot read, the search index
// and the grid's preparation.
void timePhases(int count)
{
    Database database(AppController::databasePath());
    if (!database.open())
        return;
    QElapsedTimer clock;
    clock.start();
    const qint64 values = bareReads(database);
    out << "phases: floor (bare reads of the same rows) " << clock.elapsed() << " ms (" << values
        << " non-empty values)";
    clock.start();
    const qsizetype assetCount = database.assets().size();
    out << "; assets " << clock.elapsed() << " ms";
    clock.start();
    const qsizetype tagged = database.tagNamesByAssetKey().size();
    out << "; tags " << clock.elapsed() << " ms";
    clock.start();
    const qsizetype classified = database.classificationsByAssetKey().size();
    out << "; classifications " << clock.elapsed() << " ms (" << assetCount << ", " << tagged << ", "
        << classified << ")";
    // Each step's own peak above the resident memory it started from.
    double rssBefore = 0;
    const auto startStep = [&] {
        resetPeak();
        rssBefore = residentMemory().first;
        clock.start();
    };
    const auto stepPeak = [&] { return qRound(residentMemory().second - rssBefore); };
    const double heapBefore = heapUse().first;
    HeapFigures::returnFreePages();
    startStep();
    LibrarySnapshot snapshot = loadLibrarySnapshot(database);
    out << "; snapshot read " << clock.elapsed() << " ms (peak +" << stepPeak() << ")";
    const double heapSnapshot = heapUse().first;
    startStep();
    const SearchCoordinator::IndexPointer index =
        SearchCoordinator::buildIndex(snapshot.assets, snapshot.tagsByAssetId, {}, snapshot.folderPaths);
    out << "; search index " << clock.elapsed() << " ms (peak +" << stepPeak() << ")";
    const double heapIndex = heapUse().first;
    startStep();
    const AssetListModel::PreparedSnapshot grid = AssetListModel::prepareSnapshot(
        snapshot.assets, snapshot.tagsByAssetId, snapshot.classificationsByAssetId, {});
    out << "; grid preparation " << clock.elapsed() << " ms (" << grid.rows.size() << " of " << count
        << " rows) (peak +" << stepPeak() << ")\n";
    // What each holds once built (the grid shares the snapshot's asset rows).
    out << "heap held: snapshot " << qRound(heapSnapshot - heapBefore) << " MiB, search index "
        << qRound(heapIndex - heapSnapshot) << " MiB, grid beside the snapshot "
        << qRound(heapUse().first - heapIndex) << " MiB\n";
}

} // namespace

int main(int argc, char **argv)
{
    // The allocator as the application sets it up.
    AllocatorSettings::apply();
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

    // --phases: only the library and the step timings (for profiling).
    const bool phasesOnly = argc > 2 && QString::fromLatin1(argv[2]) == QLatin1String("--phases");
    const bool rowsOnly = argc > 2 && QString::fromLatin1(argv[2]) == QLatin1String("--check");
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

    if (phasesOnly) {
        for (int round = 0; round < 2; ++round)
            timePhases(count);
        return 0;
    }

    const auto idle = [&] {
        return controller.bootstrapApplied() && !controller.libraryLoading()
               && !controller.taxonomyMaintenanceRunning() && !controller.aiSearchIndexRebuilding();
    };
    // Memory is read once the data a load replaced has been freed (off the
    // GUI thread, after the load is installed).
    const auto settled = [&] {
        while (!controller.replacedDataReleased()) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        return residentMemory();
    };
    // The base: Qt, the controller and its services, the library written and
    // its writer closed, nothing loaded yet.
    const QPair<double, double> base = residentMemory();
    printMemory("before the bootstrap (base)", base, base.first);

    qint64 elapsed = 0;
    qint64 endedAt = 0;
    qint64 endedAtBoot = 0;
    qint64 stall = longestStall([&] { controller.startAsyncBootstrap(); }, idle, &elapsed, &endedAtBoot);
    out << "bootstrap: " << elapsed << " ms, longest GUI stall " << stall << " ms (ending at " << endedAtBoot
        << " ms)\n";

    // What the controller holds once loaded: the grid model, the search index
    // and its copies of the library (the index worker's peak is in VmHWM).
    const QPair<double, double> loaded = settled();
    printMemory("after the bootstrap", loaded, base.first);
    double mostResident = loaded.first;

    QElapsedTimer idleClock;
    idleClock.start();
    const qint64 floor = longestStall([] {}, [&] { return idleClock.elapsed() >= 1000; }, &elapsed);
    out << "floor (idle second): longest gap " << floor << " ms\n";

    timePhases(count);
    HeapFigures::returnFreePages(); // the timed steps' data is the benchmark's own

    QAbstractItemModel *grid = controller.assetsModel();
    bool ok = grid->rowCount() == count && sameAsDirectLoad(grid);
    out << "grid after the bootstrap: " << (ok ? "same as a direct load" : "DIFFERS from a direct load") << "\n";

    // The first favourite toggle after a load: the grid's own update (the
    // first write to its list since the load, which must copy nothing), then
    // the controller's whole call, library write included, from the call to
    // the updated grid row (the call updates the row before it returns).
    AssetListModel *gridModel = static_cast<AssetListModel *>(grid);
    double worstEdit = 0;
    const auto timeToggle = [&](const char *when) {
        const qint64 id = grid->data(grid->index(grid->rowCount() / 2, 0), AssetListModel::AssetIdRole).toLongLong();
        const bool before = gridModel->assetById(id).favorite;
        QElapsedTimer clock;
        clock.start();
        gridModel->setFavorite(id, !before);
        const double gridMs = double(clock.nsecsElapsed()) / 1e6;
        gridModel->setFavorite(id, before);
        clock.start();
        controller.toggleFavorite(id);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        const bool toggled = gridModel->assetById(id).favorite != before;
        ok = ok && toggled;
        worstEdit = std::max(worstEdit, gridMs);
        out << "first favourite toggle after " << when << ": grid " << gridMs << " ms; whole call " << ms
            << " ms" << (toggled ? "" : " (NOT APPLIED)") << "\n";
    };
    // The commonest reload: a rescan that changed nothing. The library then
    // reads as it was loaded, and the load keeps the index it has.
    // Compared by address only: holding the index here would keep it alive.
    const SearchIndex *indexBefore = controller.searchCoordinator()->index().get();
    resetPeak();
    stall = longestStall([&] { controller.refresh(true); }, idle, &elapsed, &endedAt);
    const bool indexKept = controller.searchCoordinator()->index().get() == indexBefore;
    ok = ok && indexKept;
    out << "refresh of an unchanged library: " << elapsed << " ms until installed, longest GUI stall " << stall
        << " ms, " << (indexKept ? "index kept" : "index REBUILT") << "\n";
    const QPair<double, double> unchanged = settled();
    printMemory("after it (VmHWM: its peak)", unchanged, base.first);
    mostResident = std::max(mostResident, unchanged.first);
    qint64 worst = stall;

    timeToggle("the bootstrap");

    // More rounds show whether resident memory settles or grows with every load.
    const int rounds = qEnvironmentVariableIsSet("KOLVEX_BENCH_REFRESH_ROUNDS")
                           ? std::max(1, qEnvironmentVariableIntValue("KOLVEX_BENCH_REFRESH_ROUNDS"))
                           : 3;
    for (int round = 0; round < rounds; ++round) {
        resetPeak();
        stall = longestStall([&] { controller.refresh(true); }, idle, &elapsed, &endedAt);
        worst = std::max(worst, stall);
        out << "refresh " << round + 1 << ": " << elapsed << " ms until installed, longest GUI stall "
            << stall << " ms (ending at " << endedAt << " ms)\n";
        const QPair<double, double> refreshed = settled();
        printMemory("after this refresh (VmHWM: its peak)", refreshed, base.first);
        mostResident = std::max(mostResident, refreshed.first);
        ok = ok && grid->rowCount() == count;
        if (round == 0) {
            const bool same = sameAsDirectLoad(grid);
            out << "grid after a refresh: " << (same ? "same as a direct load" : "DIFFERS from a direct load")
                << "\n";
            ok = ok && same;
        }
        timeToggle("a refresh");
    }
    resetPeak();
    stall = longestStall([&] { controller.updateSearchIndex(); }, idle, &elapsed, &endedAt);
    out << "updateSearchIndex: " << elapsed << " ms until installed, longest GUI stall " << stall
        << " ms (ending at " << endedAt << " ms)\n";
    worst = std::max(worst, stall);

    // A removal right after a load: the row leaves before the call returns.
    stall = longestStall([&] { controller.refresh(false); }, idle, &elapsed);
    worst = std::max(worst, stall);
    {
        const qint64 id = grid->data(grid->index(grid->rowCount() / 3, 0), AssetListModel::AssetIdRole).toLongLong();
        QElapsedTimer clock;
        clock.start();
        controller.removeAsset(id);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        const bool removed = grid->rowCount() == count - 1
                             && static_cast<AssetListModel *>(grid)->assetById(id).id == 0;
        ok = ok && removed;
        worstEdit = std::max(worstEdit, ms);
        out << "removal after a refresh (whole call): " << ms << " ms" << (removed ? "" : " (NOT APPLIED)")
            << "\n";
        // The index worker the removal starts ends before the check below.
        longestStall([] {}, idle, &elapsed);
        const bool same = sameAsDirectLoad(grid);
        out << "grid after the edits: " << (same ? "same as a direct load" : "DIFFERS from a direct load") << "\n";
        ok = ok && same;
    }

    const QPair<double, double> edited = settled();
    printMemory("after the refreshes", edited, base.first);
    mostResident = std::max(mostResident, edited.first);
    // The goal is set at 100,000 assets; larger libraries only report.
    const bool memoryMet = mostResident <= 500 || count > 100000;
    out << "most resident memory once a load's replaced data is freed " << qRound(mostResident) << " MiB: "
        << (memoryMet ? "within" : "OVER") << " the 500 MiB goal at 100,000 assets (the window and QML not counted)\n";
    out << "rows " << grid->rowCount() << (ok ? " (as written)" : " (WRONG)") << "\n";
    const bool met = worst < 250;
    out << "longest refresh stall " << worst << " ms: " << (met ? "within" : "OVER") << " the 250 ms target\n";
    const bool editsMet = worstEdit < 100;
    out << "slowest first grid edit after a load " << worstEdit << " ms: " << (editsMet ? "within" : "OVER")
        << " the 100 ms target\n";
    out.flush();
    if (rowsOnly)
        out << "--check: the rows are judged, the times and memory only reported\n";
    out.flush();
    controller.shutdown();
    return ok && (rowsOnly || (met && editsMet && memoryMet)) ? 0 : 1;
}
