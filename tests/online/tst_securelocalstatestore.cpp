/*
 * Pins the behaviour of a login store that cannot protect data on this platform and therefore
 * refuses to keep any. Loading succeeds with an empty object while no file exists and fails as
 * soon as one does; saving fails without touching the disk; clearing still removes a file. Every
 * test starts from a removed data folder and a new store, both set up in init(), and places files
 * itself at the path the store reports.
 */
#include "online/sketchfab/WindowsSecureStateStore.h"

#include "OnlineTestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// Put into error strings before a call, to tell "not written" from "written as empty".
const QString untouched = QStringLiteral("untouched");
const QString unavailable = QStringLiteral("Secure local storage is unavailable.");

} // namespace

class TestSecureLocalStateStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void pathAndConstruction();
    void loadWithoutFile();
    void loadOfPresentFile_data();
    void loadOfPresentFile();
    void saveNeverWrites_data();
    void saveNeverWrites();
    void clear();
    void clearFailure();

private:
    QTemporaryDir home;
    // Operations reached through the interface, as owners hold the store.
    std::unique_ptr<SecureLocalStateStore> store;
    // Where the store keeps its file. The tests create and inspect that file directly, without
    // going through the store.
    QString filePath;
};

void TestSecureLocalStateStore::initTestCase()
{
    OnlineTestEnvironment::isolateHome(home);
    // init() deletes the data folder with all its contents, so it must be certain first that the
    // folder lies inside the temporary home.
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).startsWith(home.path()));
}

void TestSecureLocalStateStore::init()
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    auto fileStore = std::make_unique<WindowsSecureStateStore>(QStringLiteral("sketchfab-auth.dat"),
                                                               QStringLiteral("Kolvex Sketchfab"));
    // Asked for before the move below, which leaves fileStore empty.
    filePath = fileStore->path();
    store = std::move(fileStore);
}

void TestSecureLocalStateStore::pathAndConstruction()
{
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCOMPARE(filePath, QDir(appData).filePath("sketchfab-auth.dat"));
    // Neither construction nor path() touches the disk.
    QVERIFY(!QFileInfo::exists(appData));
}

void TestSecureLocalStateStore::loadWithoutFile()
{
    // Filled beforehand, so that an empty object afterwards proves that load() cleared it.
    QJsonObject object{{"before", 1}};
    QString error = untouched;
    QVERIFY(store->load(&object, &error));
    QVERIFY(object.isEmpty());
    QCOMPARE(error, untouched);

    // Null pointers: same answer, nothing written anywhere.
    QVERIFY(store->load(nullptr, nullptr));
    QVERIFY(!QFileInfo::exists(filePath));
}

void TestSecureLocalStateStore::loadOfPresentFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    // A clear-text login left by some other build must not be taken either.
    QTest::newRow("clear-text login") << QByteArray(R"({"accessToken":"secret","user":"ann"})");
    QTest::newRow("garbage") << QByteArray("\x01\x02protected?");
    // The presence of a file decides, not its contents: even zero bytes make the load fail instead
    // of counting as signed out.
    QTest::newRow("empty file") << QByteArray();
}

void TestSecureLocalStateStore::loadOfPresentFile()
{
    QFETCH(QByteArray, contents);
    QVERIFY(writeFile(filePath, contents));

    const QJsonObject previous{{"accessToken", "kept"}};
    // On failure the caller's object must stay as it was, in contrast to the load without a file,
    // which empties it.
    QJsonObject object = previous;
    QString error = untouched;
    QVERIFY(!store->load(&object, &error));
    QCOMPARE(error, unavailable);
    QCOMPARE(object, previous);

    // The error text is optional, and so is the object. The answer stays false whichever of them
    // is left out.
    QVERIFY(!store->load(&object, nullptr));
    QVERIFY(!store->load(nullptr, nullptr));
    QCOMPARE(object, previous);
    // Loading leaves the file as it was.
    QCOMPARE(readFile(filePath), contents);
}

void TestSecureLocalStateStore::saveNeverWrites_data()
{
    QTest::addColumn<bool>("filePresent");
    QTest::newRow("no file before") << false;
    QTest::newRow("a file before") << true;
}

void TestSecureLocalStateStore::saveNeverWrites()
{
    QFETCH(bool, filePresent);
    const QByteArray earlier("earlier bytes");
    if (filePresent)
        QVERIFY(writeFile(filePath, earlier));

    const QJsonObject login{{"accessToken", "secret-token"}, {"user", "ann"},
                            {"authenticatedAt", "2026-01-02T03:04:05Z"}};
    // An empty object is refused just like a full login; there is no shortcut that reports success
    // because nothing needs keeping.
    for (const QJsonObject &object : {login, QJsonObject()}) {
        QString error = untouched;
        QVERIFY(!store->save(object, &error));
        QCOMPARE(error, unavailable);
        QVERIFY(!store->save(object, nullptr));
    }
    // A refused save must not cut short or remove an earlier file either, so its bytes are
    // compared and not just its presence.
    if (filePresent) {
        QCOMPARE(readFile(filePath), earlier);
    } else {
        QVERIFY(!QFileInfo::exists(filePath));
        // Not even the folder is made.
        QVERIFY(!QFileInfo::exists(QFileInfo(filePath).absolutePath()));
    }
    // The token reached no file of the application's folders.
    QCOMPARE(QDir(QFileInfo(filePath).absolutePath()).entryList(QDir::Files).size(), filePresent ? 1 : 0);
}

void TestSecureLocalStateStore::clear()
{
    QString error = untouched;
    // Clearing when there is no file counts as success and leaves the error text alone, so signing
    // out twice is no failure.
    QVERIFY(store->clear(&error));
    QVERIFY(store->clear(nullptr));
    QCOMPARE(error, untouched);

    QVERIFY(writeFile(filePath, "x"));
    QVERIFY(store->clear(&error));
    QCOMPARE(error, untouched);
    QVERIFY(!QFileInfo::exists(filePath));

    QVERIFY(writeFile(filePath, "x"));
    QVERIFY(store->clear(nullptr));
    QVERIFY(!QFileInfo::exists(filePath));

    // After clearing, a load sees no file again.
    QJsonObject object{{"a", 1}};
    // The object was filled before, so this also shows that the store remembers nothing of the
    // removed file.
    QVERIFY(store->load(&object, nullptr));
    QVERIFY(object.isEmpty());
}

// Failure is provoked by the kind of entry rather than by permissions, so the test gives the same
// result for a user whom permissions do not stop.
void TestSecureLocalStateStore::clearFailure()
{
    // A directory in the file's place cannot be removed as a file.
    QVERIFY(QDir().mkpath(filePath + "/inside"));
    QString error = untouched;
    QVERIFY(!store->clear(&error));
    QVERIFY(error != untouched);
    QVERIFY(!error.isEmpty());
    QVERIFY(!store->clear(nullptr));
    // The failed clear must not have removed the folder by other means.
    QVERIFY(QFileInfo(filePath).isDir());
}

QTEST_GUILESS_MAIN(TestSecureLocalStateStore)
#include "tst_securelocalstatestore.moc"
