// Folder scan benchmark: generates a synthetic library and times the first
// scan, a no-change rescan, a rescan after one touch and one under changed
// analysis rules against the floor of listing the same tree:
// `find -printf '%s %T@'` (one readdir and one stat per entry, nothing
// else), timed in the same run, beside a QDirIterator walk.
//
//   kolvex_bench_scan [--files N] [--flat-sets S] [--dir PATH] [--keep]
//
// Without --dir the library goes into a temporary folder that is removed at
// the end (unless --keep). With --dir a library generated there before for
// the same N is reused. Files are sparse: sizes are real, contents empty.
//
// Then the same scans of a second library: one flat folder of S texture
// sets, four files each (default 20,000 sets, 80,000 files; 0 leaves it out).
// A folder's grouping compares every file with its folder's keys: there the
// scan and the rescans after a touch and under changed rules, which regroup
// the whole folder, must stay within a small multiple of the floor.
//
// The results are checked, not only timed: after every scan the stored rows
// are read back (asset and file counts, and a digest over the sorted asset
// keys, file paths relative to the library, types, channels and sizes); the
// scans must agree, and for the sizes below the figures must equal the
// known ones. Any difference exits with status 1. The flat folder's times
// are held to the floor from kFlatTimedFromSets on, each the fastest of
// kFlatRounds rounds with `find` timed around every round, so that other
// work on the machine does not fail them while a slower scan still does.
// Each run prints the row of the known figures its rows make ("known
// figures: ..."), which is how they are renewed (docs/performance.md).

#include "bench/support/LibraryGenerator.h"
#include "library/AssetAnalyzer.h"
#include "library/Database.h"
#include "library/SqliteHandle.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>
#include <limits>
#include <cstring>

namespace {

QTextStream out(stdout);

qint64 bareWalk(const QString &root, qint64 *files)
{
    QElapsedTimer timer;
    timer.start();
    qint64 count = 0;
    qint64 checksum = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        checksum += info.size() + info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
        ++count;
    }
    *files = count;
    if (checksum == 42)
        out << ""; // keep the work observable
    return timer.nsecsElapsed();
}

// The floor: `find` lists every file with its size and modification time.
// Its output is read and counted, which costs this process next to nothing.
qint64 findWalk(const QString &root, qint64 *files)
{
    QElapsedTimer timer;
    timer.start();
    QProcess find;
    find.start(QStringLiteral("find"),
               {root, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
                QStringLiteral("%s %T@\\n")});
    qint64 lines = 0;
    if (!find.waitForStarted()) {
        *files = -1;
        return 0;
    }
    while (find.state() != QProcess::NotRunning || find.bytesAvailable() > 0) {
        if (!find.bytesAvailable() && !find.waitForReadyRead(1000)
            && find.state() == QProcess::NotRunning)
            break;
        lines += find.readAll().count('\n');
    }
    find.waitForFinished();
    lines += find.readAll().count('\n');
    *files = find.exitCode() == 0 ? lines : -1;
    return timer.nsecsElapsed();
}

// What a scan stored, read back: counts and a digest over the sorted rows.
struct Stored
{
    qint64 assets = -1;
    qint64 files = -1;
    qint64 links = -1;
    QByteArray digest;

    bool operator==(const Stored &other) const
    {
        return assets == other.assets && files == other.files && links == other.links
            && digest == other.digest;
    }
    QString text() const
    {
        return QStringLiteral("assets %1, file rows %2, links %3, digest %4")
            .arg(assets)
            .arg(files)
            .arg(links)
            .arg(QString::fromLatin1(digest.left(16)));
    }
};

Stored readStored(const QString &databasePath, const QString &root)
{
    Stored result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                    QStringLiteral("bench-check"));
        db.setDatabaseName(databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            return result;
        const QString prefix = root + QLatin1Char('/');
        const auto relative = [&prefix, &root](QString path) {
            return path == root             ? QStringLiteral("<library>")
                : path.startsWith(prefix) ? path.mid(prefix.size())
                                          : path;
        };
        // Asset keys start with their lower-cased folder path.
        const QString keyRoot = root.toLower();
        const auto relativeKey = [&keyRoot](QString key) {
            return key.startsWith(keyRoot) ? QStringLiteral("<library>") + key.mid(keyRoot.size())
                                           : key;
        };
        QStringList rows;
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // Every asset with its files, and the loose files with none; ids
        // change with every rewrite and times with the tree, so neither counts.
        if (query.exec(QStringLiteral(
                "SELECT a.key,a.name,a.folder,a.preview,a.preview_alias,a.preview_source,f.path,"
                "f.type,f.channel,f.alias,f.preview_alias,f.packed,f.packed_channels,"
                "f.normal_variant,f.lod,f.udim,f.size,f.key FROM files f LEFT JOIN asset_files af "
                "ON af.file_id=f.id LEFT JOIN assets a ON a.id=af.asset_id"))) {
            while (query.next()) {
                QStringList columns;
                for (int c = 0; c < 18; ++c) {
                    const QVariant raw = query.value(c);
                    // NULL and an empty text are told apart.
                    const QString value = raw.isNull() ? QStringLiteral("\\N") : raw.toString();
                    columns.append(c == 2 || c == 3 || c == 6 ? relative(value)
                                   : c == 0 || c == 17     ? relativeKey(value)
                                                           : value);
                }
                rows.append(columns.join(QLatin1Char('\t')));
            }
        }
        std::sort(rows.begin(), rows.end());
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QString &row : std::as_const(rows)) {
            hash.addData(row.toUtf8());
            hash.addData(QByteArrayView("\n"));
        }
        result.digest = hash.result().toHex();
        const auto count = [&db](const char *sql) {
            QSqlQuery q(db);
            return q.exec(QString::fromLatin1(sql)) && q.next() ? q.value(0).toLongLong() : -1;
        };
        result.assets = count("SELECT COUNT(*) FROM assets");
        result.files = count("SELECT COUNT(*) FROM files");
        result.links = count("SELECT COUNT(*) FROM asset_files");
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-check"));
    return result;
}

// What the scan stores for the generated libraries of these sizes: every
// file in an asset, one asset per texture set, mesh, HDRI group, USD asset
// and archive. Every tenth set is named after a channel ("Metal_00002_AO_4K",
// "Metal_00002_preview"): before names were read by where their map word
// stands, "metal" counted as the map's word of its AO map and its preview,
// which made an asset of their own and a loose file (176, 17,647 and 35,294
// assets with 985, 98,529 and 197,059 links). The libraries' first sets
// carry the generator's probe numbers (LibraryGenerator::probeNumbers()), so
// the smallest already holds every form of number the largest does; a change
// that alters the rows of one of them fails at 1,000 files too.
struct Expected
{
    qint64 files;
    qint64 assets;
    qint64 fileRows;
    qint64 links;
    const char *digest; // first 16 hex digits
};
const Expected kExpected[] = {
    {1000, 158, 1000, 1000, "01b13f13b9d67673"},
    {100000, 16176, 100000, 100000, "224d05f753515fe8"},
    {200000, 32353, 200000, 200000, "64a46cb1a3bbad1b"},
};

// The flat folder: one asset per set, every file in it.
struct ExpectedFlat
{
    qint64 sets;
    const char *digest; // first 16 hex digits
};
const ExpectedFlat kExpectedFlat[] = {
    {500, "3f204d6bff5e74cb"},
    {20000, "e87663b59cea746c"},
};
// From this many sets on, the flat folder's scans are held to the floor
// (below it a scan's fixed costs outweigh the files): the processor time of
// the first scan and of the rescans after a touch and under changed rules
// within these multiples of the processor time of a walk of that folder (a
// readdir and a stat of every file, in this process: what any scan must
// do). Those regroup and rewrite the whole folder, after reading its stored
// rows and the keys its files had. Processor time, not the clock's: on a
// machine whose cores and disk other work takes, the clock's time of a scan
// that writes 80,000 rows stretches far more than `find`'s (10x `find` in
// the fastest of three rounds at a load of 30, its write phase 5.5 s), while
// the work stays what it is; a slower scan is more work. A grouping that
// compares each file with a list of its folder's keys spends 8-12 s of
// processor time at 20,000 sets, 10x and more a walk's; this one 2-4x.
// Each is the fastest of kFlatRounds rounds (see fastestOf()); the ratios
// to `find` by the clock are printed beside.
constexpr qint64 kFlatTimedFromSets = 10000;
constexpr int kFlatRounds = 3;
constexpr double kFlatFirstScanMultiple = 6.0;
constexpr double kFlatTouchMultiple = 8.0;

// Phase timings the scan logs at info level, kept for the report.
QStringList phaseLines;

void keepPhases(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtInfoMsg) {
        if (message.startsWith(QLatin1String("Scan phases ms:")))
            phaseLines.append(message.mid(16));
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

double peakMemoryMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Processor time of the whole process (every thread, user and system): on a
// machine shared with other work it moves far less than the elapsed time.
qint64 cpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_usec * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// One library scanned four times: first into a fresh database, again with
// nothing changed, after touching one file, and under changed analysis
// rules (a preview word no file carries: every file is read again and every
// folder regrouped, to the same rows); the floor timed around them.
struct Run
{
    qint64 findNs = 0;
    qint64 found = 0;
    qint64 foundAgain = 0;
    qint64 walkNs = 0;
    qint64 walkCpu = 0;
    qint64 walked = 0;
    int assets = 0;
    int assetsAgain = 0;
    qint64 firstNs = 0;
    qint64 firstCpu = 0;
    qsizetype firstWritten = 0;
    double firstPeak = 0;
    qint64 rescanNs = 0;
    qint64 rescanCpu = 0;
    qsizetype rescanWritten = 0;
    qint64 touchNs = 0;
    qint64 touchCpu = 0;
    qsizetype touchWritten = 0;
    qint64 rulesNs = 0;
    qint64 rulesCpu = 0;
    qsizetype rulesWritten = 0;
    Stored afterFirst;
    Stored afterRescan;
    Stored afterTouch;
    Stored afterRules;
    QStringList messages;
    QStringList phases;
};

bool scanFourWays(const QString &root, const QString &databasePath, const QString &touchedFile,
                    Run *run)
{
    // Each round's touch is a time no scan has stored.
    static int touches = 0;
    QFile::remove(databasePath);
    QFile::remove(databasePath + QStringLiteral("-wal"));
    QFile::remove(databasePath + QStringLiteral("-shm"));
    phaseLines.clear();
    QElapsedTimer timer;

    // Warm the directory cache as a scan after a walk would find it; then
    // the floor and the Qt walk, the floor both before and after, as the
    // machine's load drifts.
    bareWalk(root, &run->walked);
    findWalk(root, &run->found);
    run->findNs = findWalk(root, &run->found);
    qint64 cpu = cpuNs();
    run->walkNs = bareWalk(root, &run->walked);
    run->walkCpu = cpuNs() - cpu;
    out << "peak memory before scanning: " << QString::number(peakMemoryMiB(), 'f', 1) << " MiB"
        << Qt::endl;

    Database db(databasePath);
    QString error;
    if (!db.open(&error)) {
        out << "cannot open the database: " << error << Qt::endl;
        return false;
    }
    const qint64 folderId = db.addFolder(root, &error);
    if (folderId <= 0) {
        out << "cannot add the folder: " << error << Qt::endl;
        return false;
    }
    const Settings settings = AssetAnalyzer::defaultSettings();

    cpu = cpuNs();
    timer.restart();
    run->assets = db.scan(folderId, settings, &run->messages);
    run->firstNs = timer.nsecsElapsed();
    run->firstCpu = cpuNs() - cpu;
    run->firstWritten = db.lastScanKeys().size();
    run->firstPeak = peakMemoryMiB();
    run->afterFirst = readStored(databasePath, root);

    cpu = cpuNs();
    timer.restart();
    run->assetsAgain = db.scan(folderId, settings, &run->messages);
    run->rescanNs = timer.nsecsElapsed();
    run->rescanCpu = cpuNs() - cpu;
    run->rescanWritten = db.lastScanKeys().size();
    run->afterRescan = readStored(databasePath, root);

    QFile touched(touchedFile);
    if (touched.open(QIODevice::ReadWrite))
        touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5 + ++touches),
                            QFileDevice::FileModificationTime);
    touched.close();
    cpu = cpuNs();
    timer.restart();
    db.scan(folderId, settings, &run->messages);
    run->touchNs = timer.nsecsElapsed();
    run->touchCpu = cpuNs() - cpu;
    run->touchWritten = db.lastScanKeys().size();
    run->afterTouch = readStored(databasePath, root);

    Settings changedRules = settings;
    changedRules.previewNames.append(QStringLiteral("nowordofthisbench"));
    cpu = cpuNs();
    timer.restart();
    db.scan(folderId, changedRules, &run->messages);
    run->rulesNs = timer.nsecsElapsed();
    run->rulesCpu = cpuNs() - cpu;
    run->rulesWritten = db.lastScanKeys().size();
    run->afterRules = readStored(databasePath, root);

    run->findNs = qMin(run->findNs, findWalk(root, &run->foundAgain));
    run->phases = phaseLines;
    return true;
}

// Several rounds of the four scans, each into a fresh database with the
// floor timed before and after it: the first round's rows and messages with
// the fastest time of each step over all rounds. On a machine whose cores
// other work takes, the slowest rounds are those the scheduler took from; the
// fastest of each, scans and floor alike, is what the code costs beside
// what the floor costs.
Run fastestOf(const QList<Run> &rounds)
{
    Run fastest = rounds.first();
    for (const Run &r : rounds) {
        fastest.findNs = qMin(fastest.findNs, r.findNs);
        fastest.walkNs = qMin(fastest.walkNs, r.walkNs);
        fastest.walkCpu = qMin(fastest.walkCpu, r.walkCpu);
        fastest.firstNs = qMin(fastest.firstNs, r.firstNs);
        fastest.firstCpu = qMin(fastest.firstCpu, r.firstCpu);
        fastest.rescanNs = qMin(fastest.rescanNs, r.rescanNs);
        fastest.rescanCpu = qMin(fastest.rescanCpu, r.rescanCpu);
        fastest.touchNs = qMin(fastest.touchNs, r.touchNs);
        fastest.touchCpu = qMin(fastest.touchCpu, r.touchCpu);
        fastest.rulesNs = qMin(fastest.rulesNs, r.rulesNs);
        fastest.rulesCpu = qMin(fastest.rulesCpu, r.rulesCpu);
    }
    return fastest;
}

// What a favourite costs a rescan: the flat folder given as many small loose
// pictures as it has sets (a folder of loose pictures beside the sets, as
// a download folder holds them), then rescanned after a touch, alternately
// without and with one favourite elsewhere, several times; the fastest
// rescan of each.
// Beside the times, the statements the scan's connection ran: a cost that
// grows with the files shows there at any size and on a busy machine.
struct FavouriteCost
{
    qint64 withoutNs = 0;
    qint64 withNs = 0;
    // Processor time, the fastest of the rounds too: what is checked.
    qint64 withoutCpu = 0;
    qint64 withCpu = 0;
    qint64 withoutStatements = 0;
    qint64 withStatements = 0;
    QStringList messages;
};

constexpr int kFavouriteRounds = 7;
// A rescan with one favourite in the library within this of one without:
// its statements at any size, its processor time where the flat folder's
// times are held (below that, one scan's fixed costs outweigh
// the files).
constexpr double kFavouriteAllowed = 1.10;

int countStatement(unsigned, void *counter, void *, void *)
{
    ++*static_cast<qint64 *>(counter);
    return 0;
}

bool timeFavouriteCost(const QString &databasePath,
                       const QString &touchedFile, qint64 looseFiles, FavouriteCost *cost)
{
    // In the folder of the sets, which the touch rewrites.
    const QDir folder = QFileInfo(touchedFile).absoluteDir();
    for (qint64 n = 0; n < looseFiles; ++n) {
        QFile loose(folder.filePath(QStringLiteral("loose_%1.png").arg(n, 6, 10, QLatin1Char('0'))));
        if (!loose.open(QIODevice::WriteOnly) || loose.write(QByteArray(100, 'x')) != 100) {
            out << "cannot write a loose picture: " << loose.errorString() << Qt::endl;
            return false;
        }
    }
    Database db(databasePath);
    QString error;
    if (!db.open(&error)) {
        out << "cannot open the database: " << error << Qt::endl;
        return false;
    }
    const auto folders = db.folders();
    if (folders.isEmpty()) {
        out << "the flat library has no folder" << Qt::endl;
        return false;
    }
    const qint64 folderId = folders.first().first;
    const Settings settings = AssetAnalyzer::defaultSettings();
    db.scan(folderId, settings, &cost->messages);
    // One favourite, on a set in the middle of the folder.
    const auto assets = db.assets();
    const QString starred = assets.isEmpty() ? QString() : assets.at(assets.size() / 2).key;
    if (starred.isEmpty()) {
        out << "the flat library has no asset to star" << Qt::endl;
        return false;
    }
    cost->withoutNs = std::numeric_limits<qint64>::max();
    cost->withNs = std::numeric_limits<qint64>::max();
    cost->withoutCpu = std::numeric_limits<qint64>::max();
    cost->withCpu = std::numeric_limits<qint64>::max();
    sqlite3 *const handle = sqliteHandle(QSqlDatabase::database(db.connectionName(), false));
    if (!handle) {
        out << "the library's connection gives no SQLite handle" << Qt::endl;
        return false;
    }
    qint64 statements = 0;
    sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, countStatement, &statements);
    QElapsedTimer timer;
    qint64 second = 10;
    for (int round = 0; round < kFavouriteRounds; ++round) {
        for (const bool favourite : {false, true}) {
            if (!db.setFavorite(starred, favourite, &error)) {
                out << "cannot set the favourite: " << error << Qt::endl;
                return false;
            }
            QFile touched(touchedFile);
            if (touched.open(QIODevice::ReadWrite))
                touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(++second),
                                    QFileDevice::FileModificationTime);
            touched.close();
            statements = 0;
            const qint64 cpu = cpuNs();
            timer.restart();
            db.scan(folderId, settings, &cost->messages);
            qint64 &best = favourite ? cost->withNs : cost->withoutNs;
            best = qMin(best, timer.nsecsElapsed());
            qint64 &bestCpu = favourite ? cost->withCpu : cost->withoutCpu;
            bestCpu = qMin(bestCpu, cpuNs() - cpu);
            (favourite ? cost->withStatements : cost->withoutStatements) = statements;
        }
    }
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    return true;
}

// What the user's marks cost a rescan once a rules change has regrouped
// the flat folder and carried them to the keys it gave their files: two
// copies of the flat library, one with a favourite and a tag on every
// `kMarksSpacing`th set and one without, each regrouped under rules that
// split every set (its roughness map a set of its own), then rescanned after
// a touch. The rescan's statements with the marks against those without.
struct MarksCost
{
    int marked = 0;
    qint64 regroupWithout = 0;
    qint64 regroupWith = 0;
    qint64 rescanWithout = 0;
    qint64 rescanWith = 0;
    qint64 carriedKeys = 0;
    QStringList messages;
};

constexpr int kMarksSpacing = 2;

bool countMarksCost(const QString &databasePath, const QString &touchedFile, MarksCost *cost)
{
    const QString bare = databasePath + QStringLiteral(".marks-none");
    const QString marked = databasePath + QStringLiteral(".marks");
    for (const QString &copy : {bare, marked}) {
        QFile::remove(copy);
        Database source(databasePath);
        QString error;
        if (!source.open(&error)
            || !source.exec(QStringLiteral("VACUUM INTO '%1'").arg(QString(copy).replace(
                                u'\'', QStringLiteral("''"))),
                            &error)) {
            out << "cannot copy the flat library: " << error << Qt::endl;
            return false;
        }
    }
    Settings split = AssetAnalyzer::defaultSettings();
    split.channelAliases[QStringLiteral("roughness")].removeAll(QStringLiteral("rough"));
    qint64 second = 1000;
    for (const bool withMarks : {false, true}) {
        Database db(withMarks ? marked : bare);
        QString error;
        if (!db.open(&error)) {
            out << "cannot open the copy: " << error << Qt::endl;
            return false;
        }
        const qint64 folderId = db.folders().value(0).first;
        if (withMarks) {
            const auto assets = db.assets();
            for (qsizetype i = 0; i < assets.size(); i += kMarksSpacing) {
                if (!db.setFavorite(assets.at(i).key, true, &error)
                    || !db.addUserTag(assets.at(i).key, QStringLiteral("Kept"), &error)) {
                    out << "cannot mark an asset: " << error << Qt::endl;
                    return false;
                }
                ++cost->marked;
            }
        }
        sqlite3 *const handle = sqliteHandle(QSqlDatabase::database(db.connectionName(), false));
        if (!handle) {
            out << "the library's connection gives no SQLite handle" << Qt::endl;
            return false;
        }
        qint64 statements = 0;
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, countStatement, &statements);
        db.scan(folderId, split, &cost->messages);
        (withMarks ? cost->regroupWith : cost->regroupWithout) = statements;
        if (withMarks) {
            QSqlQuery carried(QSqlDatabase::database(db.connectionName(), false));
            if (carried.exec(QStringLiteral("SELECT COUNT(*) FROM favorites WHERE asset_key IN "
                                            "(SELECT key FROM assets) AND asset_key LIKE "
                                            "'%\\_rough' ESCAPE '\\'"))
                && carried.next())
                cost->carriedKeys = carried.value(0).toLongLong();
        }
        QFile touched(touchedFile);
        if (touched.open(QIODevice::ReadWrite))
            touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(++second),
                                QFileDevice::FileModificationTime);
        touched.close();
        statements = 0;
        db.scan(folderId, split, &cost->messages);
        (withMarks ? cost->rescanWith : cost->rescanWithout) = statements;
        sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    }
    QFile::remove(bare);
    QFile::remove(marked);
    return true;
}

void report(const char *label, qint64 ns, qint64 files, qint64 cpu, qint64 floorNs)
{
    const double seconds = ns / 1e9;
    out << QStringLiteral("%1 %2 s  %3 files/s  cpu %4 s  %5x find")
               .arg(QLatin1String(label), -28)
               .arg(seconds, 8, 'f', 3)
               .arg(files / seconds, 10, 'f', 0)
               .arg(cpu / 1e9, 7, 'f', 3)
               .arg(double(ns) / floorNs, 5, 'f', 2)
        << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Folder scan benchmark"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("files"), QStringLiteral("Files to generate."),
                      QStringLiteral("N"), QStringLiteral("100000")});
    parser.addOption({QStringLiteral("flat-sets"),
                      QStringLiteral("Texture sets of the flat folder (0: none)."),
                      QStringLiteral("S"), QStringLiteral("20000")});
    parser.addOption({QStringLiteral("dir"), QStringLiteral("Work folder (default: temporary)."),
                      QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("keep"), QStringLiteral("Keep the generated library.")});
    parser.process(app);

    // The scan logs its phase timings at info level: kept for the report,
    // every other info line dropped.
    qInstallMessageHandler(keepPhases);

    QTemporaryDir temporary;
    QString work = parser.value(QStringLiteral("dir"));
    if (work.isEmpty()) {
        if (!temporary.isValid()) {
            out << "cannot create a temporary folder" << Qt::endl;
            return 1;
        }
        temporary.setAutoRemove(!parser.isSet(QStringLiteral("keep")));
        work = temporary.path();
    }
    const QString root = QDir(work).filePath(QStringLiteral("library"));
    const QString databasePath = QDir(work).filePath(QStringLiteral("bench.sqlite3"));

    const qint64 target = parser.value(QStringLiteral("files")).toLongLong();
    const qint64 flatSets = parser.value(QStringLiteral("flat-sets")).toLongLong();
    QString someTexture;
    if (!LibraryGenerator::prepare(work, root, target, &someTexture, out))
        return 1;
    Run run;
    if (!scanFourWays(root, databasePath, someTexture, &run))
        return 1;
    const QStringList &messages = run.messages;
    const qint64 walked = run.walked;
    const qint64 found = run.found;
    const Stored &afterFirst = run.afterFirst;
    const int assets = run.assets;

    for (const QString &message : std::as_const(messages))
        out << "message: " << message << Qt::endl;

    out << "files walked: " << walked << " (find " << found << "), assets: " << assets
        << " (rescan " << run.assetsAgain << ")" << Qt::endl;
    out << "load average: ";
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        out << loadavg.readAll().trimmed();
    out << Qt::endl;
    const auto reportRun = [](const Run &r) {
        report("floor: find -printf", r.findNs, r.found, 0, r.findNs);
        report("QDirIterator walk", r.walkNs, r.walked, r.walkCpu, r.findNs);
        report("first scan", r.firstNs, r.walked, r.firstCpu, r.findNs);
        report("rescan, nothing changed", r.rescanNs, r.walked, r.rescanCpu, r.findNs);
        report("rescan, one texture touched", r.touchNs, r.walked, r.touchCpu, r.findNs);
        report("rescan, rules changed", r.rulesNs, r.walked, r.rulesCpu, r.findNs);
        const char *const scans[] = {"first", "no-change", "one touch", "rules changed"};
        for (int i = 0; i < r.phases.size() && i < 4; ++i)
            out << "  phases ms, " << scans[i] << ":" << r.phases.at(i) << Qt::endl;
        out << "assets written: first " << r.firstWritten << ", no-change " << r.rescanWritten
            << ", one touch " << r.touchWritten << ", rules changed " << r.rulesWritten
            << Qt::endl;
        out << QStringLiteral("first scan / walk: %1x   no-change rescan / walk: %2x   touched "
                              "rescan / walk: %3x")
                   .arg(double(r.firstNs) / r.walkNs, 0, 'f', 2)
                   .arg(double(r.rescanNs) / r.walkNs, 0, 'f', 2)
                   .arg(double(r.touchNs) / r.walkNs, 0, 'f', 2)
            << Qt::endl;
        out << "peak memory: after the first scan " << QString::number(r.firstPeak, 'f', 1)
            << " MiB, at the end " << QString::number(peakMemoryMiB(), 'f', 1) << " MiB"
            << Qt::endl;
    };
    reportRun(run);

    // The checks.
    bool ok = messages.isEmpty();
    out << "stored after the first scan: " << afterFirst.text() << Qt::endl;
    // The row of kExpected these rows make (renewing the known figures).
    out << QStringLiteral("known figures: {%1, %2, %3, %4, \"%5\"},")
               .arg(walked)
               .arg(afterFirst.assets)
               .arg(afterFirst.files)
               .arg(afterFirst.links)
               .arg(QString::fromLatin1(afterFirst.digest.left(16)))
        << Qt::endl;
    const auto check = [&ok](bool good, const QString &what) {
        if (!good) {
            out << "CHECK FAILED: " << what << Qt::endl;
            ok = false;
        }
    };
    // What every run of scans must show, whatever its library.
    const auto checkRun = [&check](const Run &r) {
        check(r.found == r.walked && r.foundAgain == r.found,
              QStringLiteral("find listed %1 and %2 files, the walk %3")
                  .arg(r.found)
                  .arg(r.foundAgain)
                  .arg(r.walked));
        check(r.afterFirst.assets == r.assets && r.assets > 0,
              QStringLiteral("the first scan returned %1 assets, the database holds %2")
                  .arg(r.assets)
                  .arg(r.afterFirst.assets));
        check(r.afterRescan == r.afterFirst,
              QStringLiteral("the no-change rescan changed the rows: %1")
                  .arg(r.afterRescan.text()));
        check(r.afterTouch == r.afterFirst,
              QStringLiteral("the rescan after one touch changed the rows: %1")
                  .arg(r.afterTouch.text()));
        check(r.afterRules == r.afterFirst,
              QStringLiteral("the rescan under changed rules changed the rows: %1")
                  .arg(r.afterRules.text()));
        check(r.rulesWritten == r.afterFirst.assets,
              QStringLiteral("the rescan under changed rules wrote %1 assets, expected all %2")
                  .arg(r.rulesWritten)
                  .arg(r.afterFirst.assets));
        check(r.rescanWritten == 0,
              QStringLiteral("the no-change rescan wrote %1 assets, expected 0")
                  .arg(r.rescanWritten));
        // Every generated file belongs to an asset, at any size: a texture set
        // split by a word of its name leaves its preview loose.
        check(r.afterFirst.links == r.afterFirst.files,
              QStringLiteral("%1 of %2 files are in no asset")
                  .arg(r.afterFirst.files - r.afterFirst.links)
                  .arg(r.afterFirst.files));
    };
    checkRun(run);
    check(run.touchWritten == 1,
          QStringLiteral("the rescan after one touch wrote %1 assets, expected 1")
              .arg(run.touchWritten));
    const Expected *expected = nullptr;
    for (const Expected &e : kExpected) {
        if (e.files == target)
            expected = &e;
    }
    if (expected && expected->assets > 0) {
        check(walked == expected->files && afterFirst.assets == expected->assets
                  && afterFirst.files == expected->fileRows && afterFirst.links == expected->links
                  && afterFirst.digest.startsWith(expected->digest),
              QStringLiteral("expected %1 files, assets %2, file rows %3, links %4, digest %5")
                  .arg(expected->files)
                  .arg(expected->assets)
                  .arg(expected->fileRows)
                  .arg(expected->links)
                  .arg(QLatin1String(expected->digest)));
    } else {
        out << "no expected figures for " << target << " files: compared between scans only"
            << Qt::endl;
    }

    if (flatSets > 0) {
        // The flat folder: its own tree and database beside the first.
        const QString flatRoot = QDir(work).filePath(QStringLiteral("flat-library"));
        const QString flatDatabase = QDir(work).filePath(QStringLiteral("bench-flat.sqlite3"));
        const qint64 flatFiles = flatSets * LibraryGenerator::kFilesPerFlatSet;
        QString flatTouched;
        out << Qt::endl << "flat folder: " << flatSets << " texture sets" << Qt::endl;
        if (!LibraryGenerator::prepare(work, flatRoot, flatFiles, &flatTouched, out,
                                       LibraryGenerator::Layout::FlatSets))
            return 1;
        // Where its times are held, several rounds: the fastest of each.
        const int flatRounds = flatSets >= kFlatTimedFromSets ? kFlatRounds : 1;
        QList<Run> rounds;
        for (int round = 0; round < flatRounds; ++round) {
            Run one;
            if (!scanFourWays(flatRoot, flatDatabase, flatTouched, &one))
                return 1;
            for (const QString &message : std::as_const(one.messages))
                out << "message: " << message << Qt::endl;
            ok = ok && one.messages.isEmpty();
            checkRun(one);
            if (!rounds.isEmpty())
                check(one.afterFirst == rounds.first().afterFirst,
                      QStringLiteral("round %1 of the flat folder stored other rows: %2")
                          .arg(round + 1)
                          .arg(one.afterFirst.text()));
            rounds.append(one);
        }
        const Run flat = fastestOf(rounds);
        out << "files walked: " << flat.walked << " (find " << flat.found
            << "), assets: " << flat.assets << " (rescan " << flat.assetsAgain << ")" << Qt::endl;
        if (flatRounds > 1)
            out << "times: the fastest of " << flatRounds
                << " rounds, each into a fresh database, find timed before and after each"
                << Qt::endl;
        reportRun(flat);
        out << "stored after the first scan: " << flat.afterFirst.text() << Qt::endl;
        out << QStringLiteral("known flat figures: {%1, \"%2\"},")
                   .arg(flatSets)
                   .arg(QString::fromLatin1(flat.afterFirst.digest.left(16)))
            << Qt::endl;
        // The touch regroups the whole folder, which rewrites every set.
        check(flat.touchWritten == flatSets,
              QStringLiteral("the flat rescan after one touch wrote %1 assets, expected %2")
                  .arg(flat.touchWritten)
                  .arg(flatSets));
        check(flat.walked == flatFiles && flat.afterFirst.assets == flatSets
                  && flat.afterFirst.files == flatFiles && flat.afterFirst.links == flatFiles,
              QStringLiteral("the flat folder: expected %1 files, %2 assets, %1 file rows and links")
                  .arg(flatFiles)
                  .arg(flatSets));
        const ExpectedFlat *expectedFlat = nullptr;
        for (const ExpectedFlat &e : kExpectedFlat) {
            if (e.sets == flatSets)
                expectedFlat = &e;
        }
        if (expectedFlat) {
            check(flat.afterFirst.digest.startsWith(expectedFlat->digest),
                  QStringLiteral("the flat folder: expected digest %1")
                      .arg(QLatin1String(expectedFlat->digest)));
        }
        // Whatever its size: a favourite costs a rescan nothing per file.
        FavouriteCost favourite;
        if (!timeFavouriteCost(flatDatabase, flatTouched, flatSets, &favourite))
            return 1;
        for (const QString &message : std::as_const(favourite.messages))
            out << "scan message: " << message << Qt::endl;
        ok = ok && favourite.messages.isEmpty();
        const double favouriteRatio = double(favourite.withCpu) / favourite.withoutCpu;
        const double statementRatio =
            double(favourite.withStatements) / qMax<qint64>(1, favourite.withoutStatements);
        out << QStringLiteral("rescan after one touch, %1 loose pictures beside: %2 s (processor "
                              "time %3 s) and %4 statements, with one favourite %5 s (%6 s, %7x) "
                              "and %8 statements")
                   .arg(flatSets)
                   .arg(favourite.withoutNs / 1e9, 0, 'f', 3)
                   .arg(favourite.withoutCpu / 1e9, 0, 'f', 3)
                   .arg(favourite.withoutStatements)
                   .arg(favourite.withNs / 1e9, 0, 'f', 3)
                   .arg(favourite.withCpu / 1e9, 0, 'f', 3)
                   .arg(favouriteRatio, 0, 'f', 2)
                   .arg(favourite.withStatements)
            << Qt::endl;
        check(statementRatio <= kFavouriteAllowed,
              QStringLiteral("the flat rescan with one favourite ran %1x the statements of the "
                             "one without, at most %2x allowed")
                  .arg(statementRatio, 0, 'f', 2)
                  .arg(kFavouriteAllowed, 0, 'f', 2));
        if (flatSets >= kFlatTimedFromSets)
            check(favouriteRatio <= kFavouriteAllowed,
                  QStringLiteral("the flat rescan with one favourite took %1x the processor time of the one without, "
                                 "at most %2x allowed")
                      .arg(favouriteRatio, 0, 'f', 2)
                      .arg(kFavouriteAllowed, 0, 'f', 2));
        // Whatever its size: the marks a regroup carried cost later rescans
        // nothing per mark.
        MarksCost marks;
        if (!countMarksCost(flatDatabase, flatTouched, &marks))
            return 1;
        for (const QString &message : std::as_const(marks.messages))
            out << "scan message: " << message << Qt::endl;
        ok = ok && marks.messages.isEmpty();
        const double marksRatio =
            double(marks.rescanWith) / qMax<qint64>(1, marks.rescanWithout);
        out << QStringLiteral("regroup under split rules: %1 statements, with %2 marked sets "
                              "%3 (%4 keys carried to); the rescan after one touch then: %5 "
                              "statements, with the marks %6 (%7x)")
                   .arg(marks.regroupWithout)
                   .arg(marks.marked)
                   .arg(marks.regroupWith)
                   .arg(marks.carriedKeys)
                   .arg(marks.rescanWithout)
                   .arg(marks.rescanWith)
                   .arg(marksRatio, 0, 'f', 2)
            << Qt::endl;
        check(marks.carriedKeys > 0, QStringLiteral("the regroup carried no mark to a new key"));
        check(marksRatio <= kFavouriteAllowed,
              QStringLiteral("the rescan after a regroup with %1 marked sets ran %2x the "
                             "statements of the one without, at most %3x allowed")
                  .arg(marks.marked)
                  .arg(marksRatio, 0, 'f', 2)
                  .arg(kFavouriteAllowed, 0, 'f', 2));
        if (flatSets >= kFlatTimedFromSets) {
            const auto withinFloor = [&](const char *what, qint64 cpu, double allowed) {
                const double multiple = double(cpu) / qMax<qint64>(1, flat.walkCpu);
                out << QStringLiteral("flat folder's %1: processor time %2 s, %3x the walk's %4 s "
                                      "(at most %5x)")
                           .arg(QLatin1String(what))
                           .arg(cpu / 1e9, 0, 'f', 3)
                           .arg(multiple, 0, 'f', 2)
                           .arg(flat.walkCpu / 1e9, 0, 'f', 3)
                           .arg(allowed, 0, 'f', 1)
                    << Qt::endl;
                check(multiple <= allowed,
                      QStringLiteral("the flat folder's %1 took %2x the processor time of a walk "
                                     "of it, at most %3x allowed")
                          .arg(QLatin1String(what))
                          .arg(multiple, 0, 'f', 2)
                          .arg(allowed, 0, 'f', 1));
            };
            withinFloor("first scan", flat.firstCpu, kFlatFirstScanMultiple);
            withinFloor("rescan after one touch", flat.touchCpu, kFlatTouchMultiple);
            withinFloor("rescan under changed rules", flat.rulesCpu, kFlatTouchMultiple);
        } else {
            out << "flat folder under " << kFlatTimedFromSets
                << " sets: its results are checked, not its times" << Qt::endl;
        }
    }
    out << (ok ? "results: OK" : "results: FAILED") << Qt::endl;
    return ok ? 0 : 1;
}
