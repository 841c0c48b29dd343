/*
 * Exercises DownloadManager as a download queue and as an item model, with a local HTTPS server as
 * the other end. served() registers bytes and returns the matching file description, variant()
 * joins such files into one asset, and enqueue() and waitEnd() carry the task to its final state.
 * The tests then look at the files on disk, leftover .part files, the number of signals and the
 * number of requests per route. The manager works through the event loop, so a state read directly
 * after a call shows what that call did by itself. init() and cleanup() give each test its own
 * folder and no download index.
 */
#include "online/DownloadManager.h"
#include "online/FileDigest.h"

#include "FakeHttpsServer.h"
#include "OnlineTestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <ctime>
#include <memory>

namespace {

// Returns lower-case hex; tests that want the other spelling apply toUpper().
QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// "<missing>" keeps an unreadable file apart from an empty one when a comparison fails.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Does not create folders, so callers make the parent first. A failing check leaves this helper
// only, not the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Fills the buffer with one letter and puts a digit at each 97th byte: '0' at 0, '7' at 97, '4' at
// 194. With the letter alone, lost or swapped blocks inside a body could go unnoticed in a
// comparison.
QByteArray content(char letter, int size)
{
    QByteArray bytes(size, letter);
    for (int i = 0; i < size; i += 97)
        bytes[i] = char('0' + i % 10);
    return bytes;
}

// waitEnd() stops at these states; "queued" and "downloading" are still on their way.
bool isTerminal(const QString &state)
{
    return state == QLatin1String("completed") || state == QLatin1String("failed")
        || state == QLatin1String("cancelled");
}

// Fails every write after the first limit bytes, like a disk that fills up.
class FailingFile : public QFile
{
public:
    FailingFile(const QString &path, QObject *parent, qint64 limit)
        : QFile(path, parent)
        , limit(limit)
    {
    }

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        // A write that would cross the limit is refused as a whole and not counted. With a limit
        // of 65536 and 60000 bytes written, a block of 5536 still fits and one of 5537 fails.
        if (written + length > limit) {
            // This text is expected to appear in the task's error message, so it must be set
            // before returning.
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        written += length;
        return QFile::writeData(data, length);
    }

private:
    qint64 limit;
    qint64 written = 0;
};

} // namespace

class TestDownloadManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void finalPath_data();
    void finalPath();
    void outputFolder_data();
    void outputFolder();
    void filesForSkipsRepeats();
    void multiFileVariant();
    void failures_data();
    void failures();
    void trickleWithinSilenceBound();
    void replacesOnlyAfterVerification();
    void cancelRunningAndQueued();
    void retryRefetchesOnlyWhatFails();
    void enqueueTwice();
    void hashingKeepsEventLoopResponsive();
    void cancelWhileHashing();
    void destroyedMidTransfer();

private:
    // Builds a variant in memory only; the routes behind its files are registered by served() or
    // by the test itself.
    OnlineAssetVariant variant(const QString &assetId, const QList<OnlineAssetFile> &files,
                               const QString &type = QStringLiteral("texture")) const;
    OnlineAssetFile served(const QString &path, const QString &route, const QByteArray &bytes,
                           bool withChecksum = true);
    QString waitEnd(DownloadManager &manager, int taskId, int timeoutMs = 15000);

    // Started once and kept for the whole run. Tests use different route names, so that one does
    // not get an answer meant for another.
    FakeHttpsServer server;
    // The download root of the running test; replaced in init() and released in cleanup().
    std::unique_ptr<QTemporaryDir> root;
};

void TestDownloadManager::initTestCase()
{
    // Must happen before init() deletes the index file, or the path would lead to the user's own
    // data.
    QStandardPaths::setTestModeEnabled(true);
    OnlineTestEnvironment::startTrustedServer(server);
    // The "redirect to http" scenario asks for /redirect/http, which no test here registers
    // itself.
    server.installStandardRoutes();
}

void TestDownloadManager::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // Request counts in the tests are absolute numbers, so the log has to start empty.
    server.clearRequests();
    // The index lies outside the temporary folder. An entry from an earlier test could make
    // enqueue() return 0 for an asset used again.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                  + QStringLiteral("/online-downloads.json"));
}

void TestDownloadManager::cleanup()
{
    // Runs after the test function has returned, when its local manager is already destroyed and
    // no longer works in the folder.
    root.reset();
}

// The first file becomes the variant's own path, URL, size and checksum, and the rest become its
// dependencies. An empty list leaves those fields at their defaults, which the "no files" scenario
// and outputFolder() make use of.
OnlineAssetVariant TestDownloadManager::variant(const QString &assetId, const QList<OnlineAssetFile> &files,
                                                const QString &type) const
{
    OnlineAssetVariant v;
    v.assetId = assetId;
    // The identity is fixed, so two variants with the same asset id and provider count as the same
    // download.
    v.identity = QStringLiteral("2k-png");
    v.metadata.insert(QStringLiteral("assetType"), type);
    v.metadata.insert(QStringLiteral("providerId"), QStringLiteral("ambientcg"));
    if (!files.isEmpty()) {
        v.path = files.first().path;
        v.url = files.first().url;
        v.size = files.first().size;
        v.checksum = files.first().checksum;
        v.dependencies = files.mid(1);
    }
    return v;
}

// Registers the bytes and describes them with their true size. Without a checksum the field stays
// a null string, and the manager has no digest to verify.
OnlineAssetFile TestDownloadManager::served(const QString &path, const QString &route, const QByteArray &bytes,
                                            bool withChecksum)
{
    server.route(route, FakeHttpsServer::Response::text(bytes));
    return {path, server.url(route).toString(), bytes.size(), withChecksum ? md5Of(bytes) : QString()};
}

// Turns the event loop in steps of 5 ms until the task ends. The task is fetched anew in each
// round, as the manager may change while qWait() runs. On timeout the returned text matches no
// state, so the caller's comparison fails visibly.
QString TestDownloadManager::waitEnd(DownloadManager &manager, int taskId, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const DownloadManager::Task *task = manager.taskById(taskId);
        if (task && isTerminal(task->state))
            return task->state;
        QTest::qWait(5);
    }
    return QStringLiteral("<timeout>");
}

void TestDownloadManager::finalPath_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected"); // relative to the folder; "-" for refused

    QTest::newRow("plain") << "a.png" << "a.png";
    QTest::newRow("nested") << "textures/a.png" << "textures/a.png";
    // A colon becomes an underscore in folder names as well as in the file name.
    QTest::newRow("colon") << "rock:01/c:d.png" << "rock_01/c_d.png";
    // After the first position "C:" is only a name with a colon in it; at the very start, as in a
    // later row, it is a drive and is refused.
    QTest::newRow("drive letter later") << "x/C:d.png" << "x/C_d.png";
    // A backslash does not separate folders here, so it stays part of the file name.
    QTest::newRow("backslash is a name character") << "a\\b.png" << "a\\b.png";
    QTest::newRow("empty") << "" << "-";
    QTest::newRow("dot dot") << ".." << "-";
    // Resolved, this would be a sibling, .../rock2/x.png, which a bare prefix test against
    // .../rock would accept. That is why the test compares with the slash included.
    QTest::newRow("leading dot dot") << "../rock2/x.png" << "-";
    // This would resolve to b.png inside the folder, yet a ".." is refused wherever it stands.
    QTest::newRow("inner dot dot") << "a/../b.png" << "-";
    QTest::newRow("dot") << "./a.png" << "-";
    QTest::newRow("absolute") << "/etc/passwd" << "-";
    QTest::newRow("drive letter") << "C:x.png" << "-";
    // An empty part between two slashes is refused, just like the empty part after a trailing
    // slash.
    QTest::newRow("double slash") << "a//b.png" << "-";
    QTest::newRow("trailing slash") << "a/" << "-";
}

// finalPath() works on the text alone: the folder used here is never created. An empty result
// means refused, which callers must check before opening a file.
void TestDownloadManager::finalPath()
{
    QFETCH(QString, relative);
    QFETCH(QString, expected);
    DownloadManager manager;
    const QString folder = root->path() + QStringLiteral("/rock");
    const QString result = manager.finalPath(folder, relative);
    if (expected == QLatin1String("-"))
        QVERIFY2(result.isEmpty(), qPrintable(result));
    else
        QCOMPARE(result, folder + QLatin1Char('/') + expected);
    // Never a sibling of the folder, whatever the input.
    QVERIFY(result.isEmpty() || result.startsWith(folder + QLatin1Char('/')));
}

void TestDownloadManager::outputFolder_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("assetId");
    QTest::addColumn<QString>("expected");

    QTest::newRow("model") << "3D Model" << "Sketchfab" << "abc" << "Meshes/sketchfab/abc";
    // An empty provider falls back to polyhaven.
    QTest::newRow("hdri") << "HDRI" << "" << "sky" << "HDRIs/polyhaven/sky";
    QTest::newRow("material") << "PBR Material" << "ambientcg" << "Rock 01" << "Materials/ambientcg/Rock 01";
    // "texture" and "PBR Material" share the Materials folder; a type that matches no group ends
    // up in Other.
    QTest::newRow("texture") << "texture" << "ambientcg" << "x" << "Materials/ambientcg/x";
    QTest::newRow("other") << "" << "ambientcg" << "x" << "Other/ambientcg/x";
    // Trimmed, this is "../a/b\c". The ".." turns into one underscore and each separator into
    // another, which gives "__a_b_c": one folder name that cannot lead upwards.
    QTest::newRow("unsafe asset id") << "texture" << "ambientcg" << " ../a/b\\c " << "Materials/ambientcg/__a_b_c";
    // Nothing is left after trimming, and an empty name would put the files directly into the
    // provider's folder, so "asset" takes its place.
    QTest::newRow("blank asset id") << "texture" << "ambientcg" << "  " << "Materials/ambientcg/asset";
    // The provider gets the same treatment as the asset id, and is lower-cased besides.
    QTest::newRow("unsafe provider") << "texture" << "../up" << "x" << "Materials/__up/x";
}

void TestDownloadManager::outputFolder()
{
    QFETCH(QString, type);
    QFETCH(QString, provider);
    QFETCH(QString, assetId);
    QFETCH(QString, expected);

    DownloadManager manager;
    // Surrounding blanks are cut off and "/./x/.." cancels out, so the plain folder is left.
    manager.setDownloadRoot(QStringLiteral("  ") + root->path() + QStringLiteral("/./x/.. "));
    QCOMPARE(manager.downloadRootPath(), QDir::cleanPath(root->path()));
    // A blank root is ignored and the one set before stays in force.
    manager.setDownloadRoot(QStringLiteral("   "));
    QCOMPARE(manager.downloadRootPath(), QDir::cleanPath(root->path()));

    // No files are needed: the task fails, but it still gets an id, a row and its output path,
    // which is what is checked here.
    OnlineAssetVariant v = variant(assetId, {}, type);
    v.metadata.insert(QStringLiteral("providerId"), provider);
    const int id = manager.enqueue(v, QStringLiteral("label"));
    QVERIFY(id > 0);
    QCOMPARE(manager.taskById(id)->outputPath, root->path() + QLatin1Char('/') + expected);
    // The model reports the normalized provider, not the text that was passed in.
    QCOMPARE(manager.data(manager.index(0), DownloadManager::ProviderIdRole).toString(),
             provider.isEmpty() ? QStringLiteral("polyhaven") : provider.toLower());
}

void TestDownloadManager::filesForSkipsRepeats()
{
    DownloadManager manager;
    OnlineAssetVariant v;
    v.path = QStringLiteral("a.zip");
    v.url = QStringLiteral("https://h/a");
    // Three of the four are dropped: "b" has no URL, "c" repeats the main file's URL and the third
    // repeats its path. Only "e" joins "a.zip", so two files are left.
    v.dependencies = {{QStringLiteral("b"), QString(), 1, QString()},
                      {QStringLiteral("c"), QStringLiteral("https://h/a"), 1, QString()},
                      {QStringLiteral("a.zip"), QStringLiteral("https://h/d"), 1, QString()},
                      {QStringLiteral("e"), QStringLiteral("https://h/e"), 1, QString()}};
    const QList<OnlineAssetFile> files = manager.filesFor(v);
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.at(0).path, QStringLiteral("a.zip"));
    QCOMPARE(files.at(1).path, QStringLiteral("e"));
}

// Follows one task of three files from enqueue() to the end: final places, leftover .part files,
// the number of signals, the course of the progress and the request headers.
void TestDownloadManager::multiFileVariant()
{
    const QByteArray a = content('a', 300 * 1024);
    const QByteArray b = content('b', 200 * 1024);
    const QByteArray c = content('c', 100 * 1024);
    // The last file has no checksum and sits two folders deep, so folders are created as needed
    // and a missing digest is no error.
    const QList<OnlineAssetFile> files{served(QStringLiteral("rock_color.png"), QStringLiteral("/mf/a"), a),
                                       served(QStringLiteral("maps/rock_normal.png"), QStringLiteral("/mf/b"), b),
                                       served(QStringLiteral("maps/deep/rock.txt"), QStringLiteral("/mf/c"), c, false)};

    DownloadManager manager;
    // Watches the model during the whole test and reports inconsistent row or data signals as
    // failures.
    QAbstractItemModelTester tester(&manager, QAbstractItemModelTester::FailureReportingMode::QtTest);
    manager.setDownloadRoot(root->path());
    QSignalSpy completed(&manager, &DownloadManager::taskCompleted);
    // Connected before enqueue(), so that the progress check below sees the updates from the very
    // start.
    QSignalSpy updated(&manager, &DownloadManager::taskUpdated);
    QSignalSpy changed(&manager, &DownloadManager::stateChanged);

    const int id = manager.enqueue(variant(QStringLiteral("Rock01"), files), QStringLiteral("Rock 01"));
    // Ids start at 1, which leaves 0 free for "nothing to do".
    QCOMPARE(id, 1);
    QCOMPARE(manager.rowCount(), 1);
    // The first task starts inside enqueue() itself, with no turn of the event loop in between.
    QCOMPARE(manager.data(manager.index(0), DownloadManager::StateRole).toString(), QStringLiteral("downloading"));
    QCOMPARE(manager.data(manager.index(0), DownloadManager::LabelRole).toString(), QStringLiteral("Rock 01"));
    QCOMPARE(waitEnd(manager, id), QStringLiteral("completed"));

    const QString folder = root->path() + QStringLiteral("/Materials/ambientcg/Rock01");
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.first().at(0).toInt(), id);
    QCOMPARE(completed.first().at(2).toString(), folder);
    QCOMPARE(readAll(folder + QStringLiteral("/rock_color.png")), a);
    QCOMPARE(readAll(folder + QStringLiteral("/maps/rock_normal.png")), b);
    QCOMPARE(readAll(folder + QStringLiteral("/maps/deep/rock.txt")), c);
    // Data goes into a .part file beside the target first; none may be left once the task is
    // completed.
    QVERIFY(QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
    QVERIFY(QDir(folder + QStringLiteral("/maps")).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
    QCOMPARE(changed.size(), 2); // enqueue, end

    // Progress never falls, and the second file starts at the first one's share.
    double last = 0.0;
    QList<double> progress;
    for (const QList<QVariant> &args : std::as_const(updated)) {
        const double value = args.at(3).toDouble();
        QVERIFY2(value >= last, qPrintable(QStringLiteral("%1 after %2").arg(value).arg(last)));
        last = value;
        progress.append(value);
    }
    QCOMPARE(progress.last(), 1.0);
    // 300 KiB out of 300 + 200 + 100 KiB is 0.5. Progress is weighted by bytes, not by the number
    // of files, which would give a third.
    const double firstShare = double(a.size()) / double(a.size() + b.size() + c.size());
    QVERIFY(std::any_of(progress.cbegin(), progress.cend(), [&](double v) { return qFuzzyCompare(v, firstShare); }));
    QCOMPARE(manager.data(manager.index(0), DownloadManager::ProgressRole).toDouble(), 1.0);

    const FakeHttpsServer::Request request = server.lastRequest();
    // A compressed answer would have another length than the sizes given in the variant, so the
    // client asks for the bytes as they are.
    QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Kolvex/0.1 (Kolvex)"));
}

void TestDownloadManager::failures_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("error"); // a regular expression
    // The names select the branches in failures(). One without a branch would get the intact body,
    // end as "completed" and so fail there.
    for (const char *const row : {"404", "short body", "connection drop", "wrong md5", "http url", "unsafe path",
                                  "stall", "no folder possible", "failing write", "no free space",
                                  "terabyte length", "redirect to http", "longer than announced",
                                  "more than expected", "no files", "redirect to file"}) {
        QTest::newRow(row) << QString::fromLatin1(row);
    }
}

// One task with two files: the first is always good, the second is spoiled in one way per row. The
// task must fail once with the matching message, keep the first file, leave no .part file and not
// touch what was already at the second target.
void TestDownloadManager::failures()
{
    QFETCH(QString, scenario);

    // The first file always arrives; the second one meets the scenario.
    const QByteArray first = content('f', 1000);
    const OnlineAssetFile good = served(QStringLiteral("first.png"), QStringLiteral("/fail/first"), first);
    const QByteArray body = content('s', 4000);
    OnlineAssetFile second{QStringLiteral("second.png"), server.url(QStringLiteral("/fail/second")).toString(),
                           body.size(), md5Of(body)};
    QString expected;
    // The branches below change files[1] or the response; what they leave alone describes a
    // download that would succeed.
    QList<OnlineAssetFile> files{good, second};

    DownloadManager manager;
    manager.setDownloadRoot(root->path());
    // Only the stall needs a short silence bound; on a busy machine a short
    // bound would also end the other scenarios before they meet their fault.
    manager.setIdleTimeout(scenario == QLatin1String("stall") ? 300 : 30000);
    const QString folder = root->path() + QStringLiteral("/Materials/ambientcg/Rock");
    const QString target = folder + QStringLiteral("/second.png");
    QByteArray previous; // a file already at the target, which must survive

    FakeHttpsServer::Response response = FakeHttpsServer::Response::text(body);
    if (scenario == QLatin1String("404")) {
        response = FakeHttpsServer::Response::withStatus(404);
        expected = QStringLiteral("^Download failed: .+");
    } else if (scenario == QLatin1String("short body")) {
        // Sends 100 bytes but announces 4000. The fault may show as a network error or when the
        // file is finished, so both messages are accepted.
        response = FakeHttpsServer::Response::shortBody(body.left(100), body.size());
        expected = QStringLiteral("^Download failed: .+|^Downloaded file could not be finalized: .+");
    } else if (scenario == QLatin1String("connection drop")) {
        // The connection ends after 1000 of 4000 bytes, again with two possible places to notice
        // it.
        response.dropAfterBodyBytes = 1000;
        expected = QStringLiteral("^Download failed: .+|^Downloaded file could not be finalized: .+");
    } else if (scenario == QLatin1String("wrong md5")) {
        files[1].checksum = md5Of("something else");
        // Puts an older file at the target. A download with the wrong digest must not replace it.
        previous = "the user's old file";
        // Keeps the warning out of the test output and also demands it: QtTest fails the test if
        // an ignored message never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Online checksum failure provider= ambientcg "
                                                              "asset= Rock path= second.png$"));
        expected = QStringLiteral("^Checksum verification failed\\.$");
    } else if (scenario == QLatin1String("http url")) {
        // Points at the running server, so the refusal is due to the scheme and not to an address
        // that cannot be reached.
        files[1].url = QStringLiteral("http://127.0.0.1:%1/fail/second").arg(server.port());
        expected = QStringLiteral("^Invalid secure download URL\\.$");
    } else if (scenario == QLatin1String("unsafe path")) {
        // Would lead into a neighbour folder whose name also starts with "Rock"; the last line of
        // this test checks that it was not created.
        files[1].path = QStringLiteral("../Rock2/second.png");
        expected = QStringLiteral("^Unsafe download path\\.$");
    } else if (scenario == QLatin1String("stall")) {
        // After 100 bytes nothing more arrives. The bound of 300 ms set above appears in the
        // message as 0.3 seconds.
        response.pauseAfterBytes = 100;
        response.pauseMs = -1;
        expected = QStringLiteral("^Download failed: no data arrived for 0.3 seconds\\.$");
    } else if (scenario == QLatin1String("no folder possible")) {
        files[1].path = QStringLiteral("blocked/second.png");
        QVERIFY(QDir().mkpath(folder));
        // A plain file named "blocked" occupies the place where the folder "blocked" would be
        // needed.
        writeFile(folder + QStringLiteral("/blocked"), "a file where a folder must be");
        expected = QStringLiteral("^Cannot create managed download directory\\.$");
    } else if (scenario == QLatin1String("failing write")) {
        response = FakeHttpsServer::Response::large(3 * 1024 * 1024);
        // With size and digest unknown, the failing write is the only thing that can end this
        // transfer: 3 MiB are sent and the file takes 64 KiB.
        files[1].size = -1;
        files[1].checksum.clear();
        // The factory is asked for each .part file, so it picks by name and leaves first.png an
        // ordinary file. The parent is passed on to both kinds.
        manager.setPartFileFactory([](const QString &path, QObject *parent) -> QFile * {
            return path.endsWith(QLatin1String("second.png.part")) ? new FailingFile(path, parent, 64 * 1024)
                                                                   : new QFile(path, parent);
        });
        expected = QStringLiteral("^Download write failed: No space left on device$");
    } else if (scenario == QLatin1String("no free space")) {
        // Leaves 3000 bytes above the reserve: enough for the first file with 1000 bytes, too
        // little for the second with 4000.
        manager.setFreeSpaceProbe([](const QString &) { return DownloadManager::freeSpaceReserveBytes + 3000; });
        expected = QStringLiteral("^There is not enough free disk space for this download\\.$");
    } else if (scenario == QLatin1String("terabyte length")) {
        // Announces 1 TiB while the variant gives no size, so the space check has to work with the
        // length the server declares. The probe below reports 10 GiB.
        response.declaredLength = 1LL << 40;
        response.closeAfter = true;
        files[1].size = -1;
        files[1].checksum.clear();
        manager.setFreeSpaceProbe([](const QString &) { return 10LL << 30; });
        expected = QStringLiteral("^There is not enough free disk space for this download\\.$");
    } else if (scenario == QLatin1String("redirect to http")) {
        files[1].url = server.url(QStringLiteral("/redirect/http")).toString();
        expected = QStringLiteral("^Download failed: .+");
    } else if (scenario == QLatin1String("longer than announced")) {
        // The server announces the true 4000 bytes, so the mismatch is already visible in the
        // headers.
        files[1].size = 100;
        expected = QStringLiteral("^Download failed: the server announced 4000 bytes, expected 100\\.$");
    } else if (scenario == QLatin1String("more than expected")) {
        response = FakeHttpsServer::Response::large(8 * 1024 * 1024);
        // Without a declared length there is nothing to compare in advance; the excess can be
        // found only by counting the bytes as they arrive.
        response.declaredLength = FakeHttpsServer::Response::noLength;
        files[1].size = 100;
        expected = QStringLiteral("^Download failed: the server sent more than the expected 100 bytes\\.$");
    } else if (scenario == QLatin1String("redirect to file")) {
        // A redirect must not turn the download into a copy of a local file.
        server.route(QStringLiteral("/fail/to-file"),
                     FakeHttpsServer::Response::redirect(QUrl(QStringLiteral("file:///etc/hostname"))));
        files[1].url = server.url(QStringLiteral("/fail/to-file")).toString();
        expected = QStringLiteral("^Download failed: .+");
    } else if (scenario == QLatin1String("no files")) {
        files = {};
        expected = QStringLiteral("^This download has no files\\.$");
    }
    // Registered after the branches have finished with the response. Scenarios with another URL,
    // or with one that is refused, simply do not use it.
    server.route(QStringLiteral("/fail/second"), response);
    if (!previous.isEmpty()) {
        QVERIFY(QDir().mkpath(folder));
        writeFile(target, previous);
    }

    QSignalSpy completed(&manager, &DownloadManager::taskCompleted);
    // Created before enqueue(), so the start of the task is part of the count below.
    QSignalSpy changed(&manager, &DownloadManager::stateChanged);
    const int id = manager.enqueue(variant(QStringLiteral("Rock"), files), QStringLiteral("Rock"));
    QCOMPARE(waitEnd(manager, id), QStringLiteral("failed"));
    const DownloadManager::Task *task = manager.taskById(id);
    QVERIFY2(QRegularExpression(expected).match(task->error).hasMatch(), qPrintable(task->error));
    QCOMPARE(manager.data(manager.index(0), DownloadManager::ErrorRole).toString(), task->error);
    QCOMPARE(completed.size(), 0);
    QTest::qWait(50); // a late signal of the transfer would show here
    // One signal for enqueue() and one for the end; a third would mean that the failure was
    // handled twice.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(task->state, QStringLiteral("failed"));

    // Files are fetched in order, so the first is complete before the second meets its fault, and
    // the failure does not remove it.
    if (!files.isEmpty() && scenario != QLatin1String("no folder possible"))
        QCOMPARE(readAll(folder + QStringLiteral("/first.png")), first);
    // A failure cleans up its partial file, whichever step it happened in.
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    if (!previous.isEmpty())
        QCOMPARE(readAll(target), previous);
    else if (scenario != QLatin1String("no folder possible"))
        QVERIFY(!QFile::exists(target));
    QVERIFY(!QFile::exists(root->path() + QStringLiteral("/Materials/ambientcg/Rock2")));
}

void TestDownloadManager::trickleWithinSilenceBound()
{
    // 8 chunks 400 ms apart take over three seconds, more than twice the
    // bound; the gaps stay well inside it even on a busy machine.
    const QByteArray body = content('t', 8 * 64);
    server.route(QStringLiteral("/trickle-file"), FakeHttpsServer::Response::trickle(body, 64, 400));
    DownloadManager manager;
    manager.setDownloadRoot(root->path());
    // Bounds the time since data last arrived. As a limit on the whole transfer it would end this
    // one after 1.5 seconds.
    manager.setIdleTimeout(1500);
    const int id = manager.enqueue(
        variant(QStringLiteral("T"), {{QStringLiteral("t.bin"), server.url(QStringLiteral("/trickle-file")).toString(),
                                       body.size(), md5Of(body).toUpper()}}),
        QStringLiteral("T"));
    QCOMPARE(waitEnd(manager, id), QStringLiteral("completed"));
    QCOMPARE(readAll(manager.taskById(id)->outputPath + QStringLiteral("/t.bin")), body);
}

// Covers the opposite of the "wrong md5" scenario: the new bytes pass the check, so this time the
// old file gives way.
void TestDownloadManager::replacesOnlyAfterVerification()
{
    // A present file whose digest differs is fetched again and replaced.
    const QByteArray fresh = content('n', 5000);
    const OnlineAssetFile file = served(QStringLiteral("n.png"), QStringLiteral("/replace/n"), fresh);
    DownloadManager manager;
    manager.setDownloadRoot(root->path());
    const QString folder = root->path() + QStringLiteral("/Materials/ambientcg/N");
    QVERIFY(QDir().mkpath(folder));
    // 5 bytes in place of 5000, so neither size nor digest fits what the variant asks for.
    writeFile(folder + QStringLiteral("/n.png"), "stale");
    const int id = manager.enqueue(variant(QStringLiteral("N"), {file}), QStringLiteral("N"));
    QCOMPARE(waitEnd(manager, id), QStringLiteral("completed"));
    QCOMPARE(readAll(folder + QStringLiteral("/n.png")), fresh);
    // Shows that the file was really fetched, and only once.
    QCOMPARE(server.requestCount(QStringLiteral("/replace/n")), 1);
}

void TestDownloadManager::cancelRunningAndQueued()
{
    FakeHttpsServer::Response stalled = FakeHttpsServer::Response::text(content('x', 4000));
    // Sends 100 bytes and then stays silent, which holds the first task in "downloading" for as
    // long as the test needs it.
    stalled.pauseAfterBytes = 100;
    stalled.pauseMs = -1;
    server.route(QStringLiteral("/cancel/stall"), stalled);
    const QByteArray small = content('q', 500);
    const OnlineAssetFile quick = served(QStringLiteral("q.png"), QStringLiteral("/cancel/quick"), small);

    DownloadManager manager;
    QAbstractItemModelTester tester(&manager, QAbstractItemModelTester::FailureReportingMode::QtTest);
    manager.setDownloadRoot(root->path());
    const OnlineAssetFile slow{QStringLiteral("s.png"), server.url(QStringLiteral("/cancel/stall")).toString(), 4000,
                               QString()};
    const int running = manager.enqueue(variant(QStringLiteral("S"), {slow}), QStringLiteral("S"));
    // A and B ask for the same route, so the count of requests at the end tells whether the
    // cancelled A was ever started.
    const int queuedA = manager.enqueue(variant(QStringLiteral("A"), {quick}), QStringLiteral("A"));
    const int queuedB = manager.enqueue(variant(QStringLiteral("B"), {quick}), QStringLiteral("B"));
    // One task runs at a time; the others wait in the order in which they were added.
    QCOMPARE(manager.taskById(queuedA)->state, QStringLiteral("queued"));
    QTRY_VERIFY(server.requestCount(QStringLiteral("/cancel/stall")) == 1);
    // Bytes must have been written before the cancel, otherwise there would be no .part file whose
    // removal could be checked.
    QTRY_VERIFY(manager.taskById(running)->bytesWritten > 0);

    // A queued task cancelled while another runs: the running one goes on.
    QSignalSpy changed(&manager, &DownloadManager::stateChanged);
    // Both spies start here, so the signals of the three enqueue() calls are not counted.
    QSignalSpy updated(&manager, &DownloadManager::taskUpdated);
    manager.cancel(queuedA);
    QCOMPARE(manager.taskById(queuedA)->state, QStringLiteral("cancelled"));
    QCOMPARE(manager.taskById(queuedA)->error, QStringLiteral("Cancelled."));
    QCOMPARE(manager.taskById(running)->state, QStringLiteral("downloading"));
    QCOMPARE(manager.taskById(queuedB)->state, QStringLiteral("queued"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(updated.size(), 1);

    // The running one: one end, "Cancelled." kept, the next task started once.
    const QString part = manager.taskById(running)->outputPath + QStringLiteral("/s.png.part");
    // Makes sure the later check for its absence means something.
    QVERIFY(QFile::exists(part));
    changed.clear();
    updated.clear();
    manager.cancel(running);
    QCOMPARE(manager.taskById(running)->state, QStringLiteral("cancelled"));
    QCOMPARE(manager.taskById(running)->error, QStringLiteral("Cancelled."));
    // The partial file is gone by the time cancel() returns, without a turn of the event loop.
    QVERIFY(!QFile::exists(part));
    // Ending the running task and starting the next one are reported together in one signal.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(manager.taskById(queuedB)->state, QStringLiteral("downloading"));
    QCOMPARE(waitEnd(manager, queuedB), QStringLiteral("completed"));
    // One request, made by B: the cancelled A never reached the server.
    QCOMPARE(server.requestCount(QStringLiteral("/cancel/quick")), 1);
    int runningEnds = 0;
    for (const QList<QVariant> &args : std::as_const(updated)) {
        // The first argument of the signal is the asset id. Updates of B are mixed in, so count
        // those of S alone: two would mean that its end was reported twice.
        if (args.at(0).toString() == QLatin1String("S"))
            ++runningEnds;
    }
    QCOMPARE(runningEnds, 1);

    // Cancelling again, or a finished task, changes nothing.
    changed.clear();
    manager.cancel(running);
    manager.cancel(queuedB);
    // An id that belongs to no task is ignored as well.
    manager.cancel(999);
    QCOMPARE(changed.size(), 0);
    manager.retry(queuedB); // completed: nothing
    QCOMPARE(manager.taskById(queuedB)->state, QStringLiteral("completed"));
}

// retry() restarts the same task from its first file, but a file already on disk with the right
// digest is not requested again.
void TestDownloadManager::retryRefetchesOnlyWhatFails()
{
    const QByteArray a = content('r', 2000);
    const QByteArray b = content('s', 3000);
    OnlineAssetFile fileA = served(QStringLiteral("a.png"), QStringLiteral("/retry/a"), a);
    // The check on disk must accept upper-case hex, or the file would be fetched a second time.
    fileA.checksum = fileA.checksum.toUpper();
    const OnlineAssetFile fileB{QStringLiteral("b.png"), server.url(QStringLiteral("/retry/b")).toString(), b.size(),
                                md5Of(b)};
    // The second file fails at first, after the first one has been stored.
    server.route(QStringLiteral("/retry/b"), FakeHttpsServer::Response::withStatus(503));

    DownloadManager manager;
    manager.setDownloadRoot(root->path());
    const int id = manager.enqueue(variant(QStringLiteral("R"), {fileA, fileB}), QStringLiteral("R"));
    QCOMPARE(waitEnd(manager, id), QStringLiteral("failed"));
    QCOMPARE(server.requestCount(QStringLiteral("/retry/a")), 1);

    // The server has recovered by the time of the retry: the same route now gives the real bytes.
    server.route(QStringLiteral("/retry/b"), FakeHttpsServer::Response::text(b));
    manager.retry(id);
    // The old message is cleared at once, not only when the new attempt ends.
    QCOMPARE(manager.taskById(id)->error, QString());
    QCOMPARE(waitEnd(manager, id), QStringLiteral("completed"));
    QCOMPARE(server.requestCount(QStringLiteral("/retry/a")), 1); // verified on disk, upper-case digest
    // One request for the 503 answer and one for the good file.
    QCOMPARE(server.requestCount(QStringLiteral("/retry/b")), 2);
    // The retry reuses its row instead of adding a new one.
    QCOMPARE(manager.rowCount(), 1);
}

// What enqueue() returns for a known variant depends on its state: the existing id while it runs,
// 0 when it is downloaded, and a new id once it has failed or its files are gone.
void TestDownloadManager::enqueueTwice()
{
    const QByteArray a = content('e', 2000);
    const OnlineAssetFile file = served(QStringLiteral("e.png"), QStringLiteral("/twice/e"), a);
    DownloadManager manager;
    manager.setDownloadRoot(root->path());
    const OnlineAssetVariant v = variant(QStringLiteral("E"), {file});
    const int id = manager.enqueue(v, QStringLiteral("E"));
    // The second call comes before the event loop has turned, so the first task is certainly still
    // active.
    QCOMPARE(manager.enqueue(v, QStringLiteral("again")), id);
    QCOMPARE(manager.rowCount(), 1);
    QCOMPARE(waitEnd(manager, id), QStringLiteral("completed"));

    // Downloaded: nothing to do. Once a file is gone, a completed task is
    // not handed out again: a new one fetches it.
    QCOMPARE(manager.enqueue(v, QStringLiteral("again")), 0);
    // Deleted behind the manager's back, which has to notice it by looking at the disk.
    QVERIFY(QFile::remove(manager.taskById(id)->outputPath + QStringLiteral("/e.png")));
    const int again = manager.enqueue(v, QStringLiteral("again"));
    QVERIFY(again != id && again != 0);
    QCOMPARE(manager.rowCount(), 2);
    QCOMPARE(waitEnd(manager, again), QStringLiteral("completed"));
    QCOMPARE(server.requestCount(QStringLiteral("/twice/e")), 2);

    // After a failure a new task is made.
    OnlineAssetVariant broken = variant(QStringLiteral("F"), {file});
    // An http URL is refused inside enqueue(), so the state can be read directly below without
    // waiting.
    broken.url = QStringLiteral("http://example.invalid/f");
    const int failed = manager.enqueue(broken, QStringLiteral("F"));
    QCOMPARE(manager.taskById(failed)->state, QStringLiteral("failed"));
    const int fresh = manager.enqueue(broken, QStringLiteral("F"));
    QVERIFY(fresh != failed);
    // Two rows for E and two for F; ended tasks keep their rows.
    QCOMPARE(manager.rowCount(), 4);
}

// A 200 MiB file that already has the right content lies at the target, so the only work is to
// hash it. The test proves by a timer that the event loop kept turning, and by processor time that
// another thread did the hashing.
void TestDownloadManager::hashingKeepsEventLoopResponsive()
{
    DownloadManager manager;
    manager.setDownloadRoot(root->path());
    const QString folder = root->path() + QStringLiteral("/Materials/ambientcg/Big");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/big.bin");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 200 blocks of 1 MiB, written in pieces so that the whole file need not be held in
        // memory.
        const QByteArray block = content('b', 1024 * 1024);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(file.write(block), block.size());
    }
    // The true digest, so the manager accepts the file as it is and has no reason to contact the
    // server.
    const QString digest = md5HexOfFile(path);
    QVERIFY(!digest.isEmpty());
    // Nothing is registered under this route; the file must be complete without it.
    const OnlineAssetFile file{QStringLiteral("big.bin"), server.url(QStringLiteral("/never-fetched")).toString(),
                               200LL * 1024 * 1024, digest};

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer timer;
    // A tick can come only when the event loop turns, so a blocked thread shows as few ticks and a
    // long gap.
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        // Only reported in the figures, not asserted, because the gap also depends on the load of
        // the machine.
        longestGap = qMax(longestGap, now - lastTick);
        lastTick = now;
        ++ticks;
    });
    // Processor time of this (the GUI) thread and of the whole process:
    // which thread hashed, whatever the machine's load.
    const auto cpuMs = [](clockid_t clock) {
        timespec now{};
        ::clock_gettime(clock, &now);
        // Seconds and nanoseconds both become milliseconds: 2 s and 500000000 ns give 2500.
        return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    };
    // This clock belongs to the thread that reads it, so both readings have to be taken here and
    // not in a callback on another thread.
    const double threadBefore = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    const double processBefore = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    // Started just before the timer, so that the first gap is measured from about zero.
    clock.start();
    timer.start();
    const int id = manager.enqueue(variant(QStringLiteral("Big"), {file}), QStringLiteral("Big"));
    QCOMPARE(manager.taskById(id)->state, QStringLiteral("downloading")); // hashing, not done yet
    QCOMPARE(waitEnd(manager, id), QStringLiteral("completed"));
    // Read straight after the wait, so that later work of the test does not count.
    const double guiMs = cpuMs(CLOCK_THREAD_CPUTIME_ID) - threadBefore;
    const double allMs = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
    const QString figures = QStringLiteral("%1 ticks, longest gap %2 ms; processor time: the GUI "
                                           "thread %3 ms of the process's %4 ms")
                                .arg(ticks)
                                .arg(longestGap)
                                .arg(guiMs, 0, 'f', 0)
                                .arg(allMs, 0, 'f', 0);
    qInfo().noquote() << figures;
    // The event loop turned while the file was hashed, and the hash (200 MiB
    // of MD5, most of the process's work) ran on another thread.
    QVERIFY2(ticks >= 3, qPrintable(figures));
    // This thread may use less than a quarter of all processor time: 50 ms of 400 passes, as 200
    // is below 400. If it did the hashing itself, both figures would be nearly equal.
    QVERIFY2(guiMs * 4 < allMs, qPrintable(figures));
    QCOMPARE(server.requestCount(QStringLiteral("/never-fetched")), 0);
}

// Cancels a task whose existing file is still being hashed. The late result must neither change
// the state nor start a transfer, and the file must stay as it was.
void TestDownloadManager::cancelWhileHashing()
{
    DownloadManager manager;
    manager.setDownloadRoot(root->path());
    const QString folder = root->path() + QStringLiteral("/Materials/ambientcg/H");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/h.bin");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // resize() extends the file without writing its content, which makes 300 MiB to hash
        // quickly available.
        QVERIFY(file.resize(300LL * 1024 * 1024));
    }
    // The digest is wrong on purpose: if the result were still used, it would lead to a request,
    // and the count below would show it.
    const OnlineAssetFile file{QStringLiteral("h.bin"), server.url(QStringLiteral("/hash-cancel")).toString(),
                               300LL * 1024 * 1024, md5Of("not this")};
    QSignalSpy changed(&manager, &DownloadManager::stateChanged);
    const int id = manager.enqueue(variant(QStringLiteral("H"), {file}), QStringLiteral("H"));
    // Directly after enqueue(), with no turn of the event loop, so no result of the hashing can
    // have been delivered yet.
    manager.cancel(id);
    QCOMPARE(manager.taskById(id)->state, QStringLiteral("cancelled"));
    // Time for a late result to arrive and do harm, if it were not ignored.
    QTest::qWait(400);
    QCOMPARE(manager.taskById(id)->state, QStringLiteral("cancelled"));
    // One for enqueue() and one for the cancel, none for the end of the hashing.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(server.requestCount(QStringLiteral("/hash-cancel")), 0);
    QCOMPARE(QFileInfo(path).size(), 300LL * 1024 * 1024);
}

// Destroying the manager during a transfer must end the transfer and remove its partial file.
void TestDownloadManager::destroyedMidTransfer()
{
    FakeHttpsServer::Response stalled = FakeHttpsServer::Response::text(content('d', 4000));
    stalled.pauseAfterBytes = 100;
    stalled.pauseMs = -1;
    server.route(QStringLiteral("/destroy/stall"), stalled);
    // Created with new because the test decides when it dies, while the server still holds the
    // connection open.
    auto *manager = new DownloadManager;
    manager->setDownloadRoot(root->path());
    const int id = manager->enqueue(
        variant(QStringLiteral("D"), {{QStringLiteral("d.png"), server.url(QStringLiteral("/destroy/stall")).toString(),
                                       4000, QString()}}),
        QStringLiteral("D"));
    QTRY_VERIFY(manager->taskById(id)->bytesWritten > 0);
    const QString part = manager->taskById(id)->outputPath + QStringLiteral("/d.png.part");
    // Without this the final check would also pass if no partial file had ever existed.
    QVERIFY(QFile::exists(part));
    delete manager;
    // Lets the event loop run once more, so that a late network signal reaching the destroyed
    // manager would show up here.
    QTest::qWait(50);
    QVERIFY(!QFile::exists(part));
}

QTEST_GUILESS_MAIN(TestDownloadManager)
#include "tst_downloadmanager.moc"
