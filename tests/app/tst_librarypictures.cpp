// Pictures of library files as the views ask for them: the address the
// views make of a file URL reaches that very file whatever its name holds,
// and a share that never answers is answered, in bounded time and with a
// bounded number of threads, while other folders go on being read. A share
// that answers slowly is read without holding back another disk, and a
// picture failed by its share (or missing with it) shows once it answers.
#include "SilentShare.h"
#include "app/LibraryPictureFailures.h"
#include "app/LibraryPictureProvider.h"
#include "app/LibraryPictureReads.h"
#include "library/LibraryPictureUrl.h"
#include "library/MountTable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

void qml_register_types_Kolvex();

namespace {

// What the reads answered, from whichever thread answered.
struct Answers
{
    QMutex mutex;
    QHash<QString, LibraryPictureReads::Answer> byPath;

    LibraryPictureReads::Delivery deliveryFor(const QString &path)
    {
        return [this, path](const LibraryPictureReads::Answer &answer) {
            const QMutexLocker lock(&mutex);
            byPath.insert(path, answer);
        };
    }
    int count()
    {
        const QMutexLocker lock(&mutex);
        return int(byPath.size());
    }
    LibraryPictureReads::Answer of(const QString &path)
    {
        const QMutexLocker lock(&mutex);
        return byPath.value(path);
    }
};

// Asks for pictures as a view does: once, and again whenever one is
// released for another try (its address changes), or, showing a failure,
// whenever failed pictures too many to remember may read
// (LibraryPictureAgain).
struct View
{
    std::shared_ptr<LibraryPictureReads> reads;
    QStringList paths;
    Answers answers;
    QHash<QString, quint64> askedUnder;
    QHash<QString, quint64> roundAsked;
    QString version;

    void ask(const QString &path)
    {
        askedUnder.insert(path, reads->retryOf(path));
        roundAsked.insert(path, reads->everyFailedRound());
        reads->read(path, 512, answers.deliveryFor(path), version);
    }
    void askAll()
    {
        for (const QString &path : std::as_const(paths))
            ask(path);
    }
    // Asks again what was released since; whether every picture shows.
    bool showsAll()
    {
        for (const QString &path : std::as_const(paths)) {
            const bool failed = answers.of(path).image.isNull() && !answers.of(path).error.isEmpty();
            if (reads->retryOf(path) != askedUnder.value(path)
                || (failed && reads->everyFailedRound() > roundAsked.value(path)))
                ask(path);
        }
        return std::all_of(paths.cbegin(), paths.cend(),
                           [this](const QString &path) { return !answers.of(path).image.isNull(); });
    }
};

bool writePicture(const QString &path, const QSize &size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image.save(path);
}

} // namespace

class TestLibraryPictures : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QQmlEngine> m_engine;

    // An image element as the views make it: its source is the address
    // LibraryPictures makes of the file's URL.
    std::unique_ptr<QObject> imageOf(const QUrl &file)
    {
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport Kolvex\n"
                          "Image { property url file; asynchronous: true; cache: false;"
                          " source: LibraryPictures.source(file) }",
                          QUrl());
        std::unique_ptr<QObject> image(
            component.createWithInitialProperties({{QStringLiteral("file"), file}}));
        if (!image)
            qWarning().noquote() << component.errorString();
        return image;
    }

private slots:
    void initTestCase()
    {
        // The module's types are registered by this function of the
        // library; the reference keeps it linked in.
        [[maybe_unused]] volatile auto keepRegistration = &qml_register_types_Kolvex;
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine->addImageProvider(QStringLiteral("librarypictures"), new LibraryPictureProvider);
    }

    void cleanupTestCase() { m_engine.reset(); }

    // The address the views give a picture, and the singleton behind it.
    void viewsReachTheRetries()
    {
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport Kolvex\n"
                          "QtObject { property int revision: LibraryPictureRetries.revision;"
                          " property string address: LibraryPictures.source(\"file:///tmp/a%3Fb.png\");"
                          " property string again: LibraryPictures.source(\"file:///tmp/a%3Fb.png\", 3);"
                          " property string versionAgain: LibraryPictures.source(\"file:///tmp/a.png?v=1.2\", 3);"
                          " property int everyFailed: LibraryPictureRetries.everyFailed;"
                          " property bool lasting: LibraryPictures.failureLasts(\"image://librarypictures/tmp/none.png\");"
                          " property bool other: LibraryPictures.failureLasts(\"image://thumbnails/1?v=2\") }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("revision").toInt(), 0);
        QCOMPARE(object->property("address").toString(), QStringLiteral("image://librarypictures/tmp/a%3Fb.png"));
        QCOMPARE(object->property("again").toString(), QStringLiteral("image://librarypictures/tmp/a%3Fb.png?again=3"));
        QCOMPARE(object->property("versionAgain").toString(),
                 QStringLiteral("image://librarypictures/tmp/a.png?v=1.2&again=3"));
        QCOMPARE(object->property("everyFailed").toInt(), 0);
        QCOMPARE(object->property("lasting").toBool(), false);
        QCOMPARE(object->property("other").toBool(), true);
    }

    // Each file has a size of its own, so the picture read is its own.
    void addressReachesItsFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("plain.png");
        QTest::newRow("blanks") << QStringLiteral("with  two blanks.png");
        QTest::newRow("percent") << QStringLiteral("100%.png");
        QTest::newRow("escape-like") << QStringLiteral("%41%2F.png");
        QTest::newRow("hash") << QStringLiteral("take#2.png");
        QTest::newRow("question mark") << QStringLiteral("what?.png");
        QTest::newRow("query-like") << QStringLiteral("a?v=3.png");
        QTest::newRow("accents") << QStringLiteral("pierre_\u00e9t\u00e9.png");
        QTest::newRow("decomposed") << QStringLiteral("cafe\u0301.png");
        QTest::newRow("cjk") << QStringLiteral("\u77f3\u5c4b.png");
        QTest::newRow("style variant folder name") << QStringLiteral("+Basic/wall.png");
        QTest::newRow("delimiters") << QStringLiteral("a;b,c&d=e@f[1].png");
        QTest::newRow("backslash") << QStringLiteral("back\\slash.png");
        QTest::newRow("quote") << QStringLiteral("it's \"it\".png");
    }

    void addressReachesItsFile()
    {
        QFETCH(QString, name);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        static int row = 0;
        const QSize size(10 + ++row, 20);
        QVERIFY(writePicture(folder.filePath(name), size));
        // As a file URL, and as the versioned address the models give.
        const QFileInfo file(folder.filePath(name));
        for (const QUrl &url :
             {QUrl::fromLocalFile(file.filePath()),
              LibraryPictureUrl::of(file.filePath(), file.size(),
                                    file.lastModified().toMSecsSinceEpoch())}) {
            const std::unique_ptr<QObject> image = imageOf(url);
            QVERIFY(image);
            QVERIFY2(image->property("source").toString().startsWith(
                         QLatin1String("image://librarypictures/")),
                     qPrintable(image->property("source").toString()));
            QTRY_VERIFY_WITH_TIMEOUT(image->property("status").toInt() != 2 /* Loading */, 10000);
            QCOMPARE(image->property("status").toInt(), 1 /* Ready */);
            QCOMPARE(image->property("sourceSize").toSize(), size);
        }
    }

    // Addresses that name no file of the library read nothing.
    void addressesOfNoFile_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("absolute") << QStringLiteral("home/a b.png") << QStringLiteral("/home/a b.png");
        // The retry number only tells two addresses of one file apart.
        QTest::newRow("retry") << QStringLiteral("home/a.png?retry=1") << QStringLiteral("/home/a.png");
        QTest::newRow("query") << QStringLiteral("home/a.png?x=1") << QString();
        QTest::newRow("escaped question mark") << QStringLiteral("home/a%3Fretry=1.png")
                                               << QStringLiteral("/home/a?retry=1.png");
        QTest::newRow("fragment") << QStringLiteral("home/a.png#top") << QString();
        // The version the scan's record gives is no part of the path.
        QTest::newRow("version") << QStringLiteral("home/a.png?v=5120.1765900000123")
                                 << QStringLiteral("/home/a.png");
        QTest::newRow("encoded question mark, version")
            << QStringLiteral("home/a%3Fv=1.2.png?v=3.4") << QStringLiteral("/home/a?v=1.2.png");
        QTest::newRow("version and more") << QStringLiteral("home/a.png?v=1.2&x=1") << QString();
        QTest::newRow("version, fragment") << QStringLiteral("home/a.png?v=1.2#x") << QString();
        QTest::newRow("not a version") << QStringLiteral("home/a.png?v=1") << QString();
        QTest::newRow("version, retry") << QStringLiteral("home/a.png?v=1.2&retry=3")
                                        << QStringLiteral("/home/a.png");
        // Nor is the round a failed image asks again under.
        QTest::newRow("again") << QStringLiteral("home/a.png?again=2") << QStringLiteral("/home/a.png");
        QTest::newRow("version, retry, again") << QStringLiteral("home/a.png?v=1.2&retry=3&again=4")
                                               << QStringLiteral("/home/a.png");
        QTest::newRow("escaped again") << QStringLiteral("home/a%3Fagain=2.png")
                                       << QStringLiteral("/home/a?again=2.png");
    }

    void addressesOfNoFile()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        QCOMPARE(LibraryPictureProvider::pathForId(id), path);
        // The version a broken picture is known under, where there is one.
        const QString version = LibraryPictureProvider::versionForId(id);
        QCOMPARE(version.isEmpty(), path.isEmpty() || !id.contains(QLatin1String("?v=")));
    }

    void mountOfAPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mount");
        QTest::newRow("root") << QStringLiteral("/home/a.png") << QStringLiteral("/");
        QTest::newRow("share") << QStringLiteral("/mnt/share/M/a.png") << QStringLiteral("/mnt/share");
        QTest::newRow("not a prefix by name") << QStringLiteral("/mnt/shared/a.png") << QStringLiteral("/");
        QTest::newRow("escaped blank") << QStringLiteral("/mnt/share two/a.png")
                                       << QStringLiteral("/mnt/share two");
        QTest::newRow("nested") << QStringLiteral("/mnt/share/inner/x/a.png")
                                << QStringLiteral("/mnt/share/inner");
        QTest::newRow("uncleaned") << QStringLiteral("/mnt/share/inner/../a.png") << QStringLiteral("/mnt/share");
    }

    void mountOfAPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, mount);
        const QByteArray table =
            "22 1 0:21 / / rw - ext4 /dev/root rw\n"
            "40 22 0:40 / /mnt/share rw - fuse.x x rw\n"
            "41 22 0:41 / /mnt/share\\040two rw - fuse.x x rw\n"
            "42 40 0:42 / /mnt/share/inner rw - tmpfs t rw\n";
        QCOMPARE(MountTable::mountPointOf(QDir::cleanPath(path), MountTable::parse(table)), mount);
    }

    // A share that never answers, not even a look at a name: each picture
    // of it is answered with an error soon after the bound, the threads it
    // holds stay few, later ones are answered at once, and a folder beside
    // it is read all the while. The window's image element gets its error
    // (its placeholder) the same way.
    void silentShareIsAnsweredWithinItsBound()
    {
        QString why;
        if (!SilentShare::available(&why))
            QSKIP(qPrintable(QStringLiteral("No share can be mounted here: %1").arg(why)));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString local = home.filePath(QStringLiteral("local"));
        QStringList healthy;
        for (int i = 0; i < 6; ++i) {
            healthy << local + QStringLiteral("/pic_%1.png").arg(i);
            QVERIFY(writePicture(healthy.last(), QSize(16, 8)));
        }
        const QString shareFolder = home.filePath(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(shareFolder));
        const std::chrono::milliseconds bound(400);
        auto reads = std::make_shared<LibraryPictureReads>(bound);
        Answers answers;
        // A read before the share is there: what it learnt of the mounts
        // must not make the folder below the share the silent one.
        const QString before = local + QStringLiteral("/before.png");
        QVERIFY(writePicture(before, QSize(4, 4)));
        reads->read(before, 512, answers.deliveryFor(before));
        QTRY_VERIFY(!answers.of(before).image.isNull());

        SilentShare share;
        share.holdLooks();
        QVERIFY2(share.mount(shareFolder, &why), qPrintable(why));
        auto release = qScopeGuard([&share] { share.release(); });
        QStringList silent;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 24; ++i) {
            silent << shareFolder + QStringLiteral("/Models/M_%1/m_%1_render.jpg").arg(i);
            reads->read(silent.last(), 512, answers.deliveryFor(silent.last()));
        }
        for (const QString &path : std::as_const(healthy))
            reads->read(path, 512, answers.deliveryFor(path));

        QTRY_COMPARE_WITH_TIMEOUT(answers.count(), int(silent.size() + healthy.size()) + 1, 20000);
        // Soon after the bound, not one bound per picture (24 x 0.4 s): half
        // of that is several times what a loaded run takes.
        QVERIFY2(clock.elapsed() < silent.size() * bound.count() / 2,
                 qPrintable(QString::number(clock.elapsed())));
        for (const QString &path : std::as_const(silent)) {
            const LibraryPictureReads::Answer answer = answers.of(path);
            QVERIFY(answer.image.isNull());
            QVERIFY2(answer.error.startsWith(shareFolder + QLatin1String(" is not answering")),
                     qPrintable(answer.error));
        }
        for (const QString &path : std::as_const(healthy)) {
            const LibraryPictureReads::Answer answer = answers.of(path);
            QVERIFY2(!answer.image.isNull(), qPrintable(answer.error));
            QCOMPARE(answer.image.size(), QSize(16, 8));
        }
        QVERIFY(reads->heldReads() >= 1);
        QVERIFY(reads->threadsAlive() <= LibraryPictureReads::kThreads + LibraryPictureReads::kMaxHeld);
        QVERIFY(share.heldLooks() >= 1);

        // Known as silent now: answered inside the call, no thread.
        const int heldLooks = share.heldLooks();
        const QString later = shareFolder + QStringLiteral("/Models/Later/later.jpg");
        reads->read(later, 512, answers.deliveryFor(later));
        QVERIFY(answers.of(later).error.contains(QLatin1String("is not answering")));
        QCOMPARE(share.heldLooks(), heldLooks);
        // Another folder is still read.
        const QString more = local + QStringLiteral("/pic_more.png");
        QVERIFY(writePicture(more, QSize(5, 7)));
        reads->read(more, 512, answers.deliveryFor(more));
        QTRY_VERIFY_WITH_TIMEOUT(!answers.of(more).image.isNull(), 5000);

        // Through the provider, as the window asks: an error, the
        // placeholder's cue, within the provider's own bound.
        const std::unique_ptr<QObject> image =
            imageOf(QUrl::fromLocalFile(shareFolder + QStringLiteral("/Other/o_render.jpg")));
        QVERIFY(image);
        QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 3 /* Error */,
                                  int(LibraryPictureReads::kHeldAfter.count()) + 5000);

        // Once the share lets go, the held threads come back and end.
        release.dismiss();
        share.release();
        QTRY_COMPARE_WITH_TIMEOUT(reads->heldReads(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(reads->threadsAlive(), 0, 10000);
    }

    // A library folder that is a link to a share, and a link inside a local
    // folder to the same share: when the share stops answering, only its
    // own pictures are refused, named by the share's mount, and every
    // picture of the disk that holds the links goes on being read, before
    // and after. A picture of the share found undecodable is not told apart
    // from one refused: neither is remembered as undecodable.
    void linkedSilentShareSilencesOnlyItself()
    {
        QString why;
        if (!SilentShare::available(&why))
            QSKIP(qPrintable(QStringLiteral("No share can be mounted here: %1").arg(why)));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString local = home.filePath(QStringLiteral("local"));
        QStringList healthy;
        for (int i = 0; i < 8; ++i) {
            healthy << local + QStringLiteral("/Models/M_%1/m_%1_render.png").arg(i);
            QVERIFY(writePicture(healthy.last(), QSize(12, 6)));
        }
        const QString mountPoint = home.filePath(QStringLiteral("mnt/nas"));
        QVERIFY(QDir().mkpath(mountPoint));
        // "~/Assets" → the share's folder, and a link inside a local folder
        // (relative) to another of its folders.
        const QString assets = home.filePath(QStringLiteral("Assets"));
        QVERIFY(QFile::link(mountPoint + QStringLiteral("/Assets"), assets));
        QVERIFY(QFile::link(QStringLiteral("../mnt/nas/Scans"), local + QStringLiteral("/Scans")));

        SilentShare share;
        share.holdLooks();
        QVERIFY2(share.mount(mountPoint, &why), qPrintable(why));
        auto release = qScopeGuard([&share] { share.release(); });
        const std::chrono::milliseconds bound(400);
        auto reads = std::make_shared<LibraryPictureReads>(bound);
        Answers answers;
        QStringList silent;
        for (int i = 0; i < 10; ++i) {
            silent << assets + QStringLiteral("/Models/S_%1/s_%1_render.jpg").arg(i);
            silent << local + QStringLiteral("/Scans/scan_%1.jpg").arg(i);
        }
        for (const QString &path : std::as_const(silent))
            reads->read(path, 512, answers.deliveryFor(path));
        for (const QString &path : std::as_const(healthy))
            reads->read(path, 512, answers.deliveryFor(path));
        QTRY_COMPARE_WITH_TIMEOUT(answers.count(), int(silent.size() + healthy.size()), 10000);
        for (const QString &path : std::as_const(silent)) {
            const LibraryPictureReads::Answer answer = answers.of(path);
            QVERIFY(answer.image.isNull());
            QVERIFY2(answer.error.startsWith(mountPoint + QLatin1String(" is not answering")),
                     qPrintable(path + QLatin1String(": ") + answer.error));
            QVERIFY(!reads->undecodable(path));
            QCOMPARE(reads->retryOf(path), quint64(0));
        }
        for (const QString &path : std::as_const(healthy)) {
            const LibraryPictureReads::Answer answer = answers.of(path);
            QVERIFY2(!answer.image.isNull(), qPrintable(path + QLatin1String(": ") + answer.error));
        }
        QVERIFY(reads->heldReads() >= 1);

        // Later pictures of the local disk, read while the share is held:
        // by their own path and beside the links.
        Answers later;
        QStringList more;
        for (int i = 0; i < 12; ++i) {
            more << local + QStringLiteral("/More/p_%1.png").arg(i);
            QVERIFY(writePicture(more.last(), QSize(3 + i, 5)));
            reads->read(more.last(), 512, later.deliveryFor(more.last()));
        }
        const QString beside = home.filePath(QStringLiteral("beside.png"));
        QVERIFY(writePicture(beside, QSize(7, 7)));
        reads->read(beside, 512, later.deliveryFor(beside));
        QTRY_COMPARE_WITH_TIMEOUT(later.count(), int(more.size()) + 1, 10000);
        for (const QString &path : std::as_const(more) + QStringList{beside}) {
            const LibraryPictureReads::Answer answer = later.of(path);
            QVERIFY2(!answer.image.isNull(), qPrintable(path + QLatin1String(": ") + answer.error));
        }
        // The share's pictures are refused at once, without a new wait there.
        const int looks = share.heldLooks();
        const QString again = assets + QStringLiteral("/Models/S_0/s_0_render.jpg");
        Answers third;
        reads->read(again, 512, third.deliveryFor(again));
        QTRY_COMPARE_WITH_TIMEOUT(third.count(), 1, 2000);
        QVERIFY(third.of(again).error.contains(QLatin1String("is not answering")));
        QCOMPARE(share.heldLooks(), looks);

        // The share lets go: its held reads come back, and its refused
        // pictures are released for another try.
        release.dismiss();
        share.release();
        QTRY_COMPARE_WITH_TIMEOUT(reads->heldReads(), 0, 10000);
        for (const QString &path : std::as_const(silent))
            QTRY_VERIFY2_WITH_TIMEOUT(reads->retryOf(path) > 0, qPrintable(path), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(reads->threadsAlive(), 0, 10000);
    }

    // A share that answers nothing for a while (a server spinning up its
    // disks), then everything: what was asked meanwhile is refused within
    // the bound, and once the share answers, each refused picture is
    // released for another try (its listeners told, its retry number up)
    // and is then read; nothing of it is remembered as undecodable.
    void shareWakingLateIsAskedAgain()
    {
        QString why;
        if (!SilentShare::available(&why))
            QSKIP(qPrintable(QStringLiteral("No share can be mounted here: %1").arg(why)));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString backing = home.filePath(QStringLiteral("backing"));
        QStringList relative;
        for (int i = 0; i < 12; ++i) {
            relative << QStringLiteral("Models/M_%1/m_%1_render.png").arg(i);
            QVERIFY(writePicture(backing + QLatin1Char('/') + relative.last(), QSize(10 + i, 9)));
        }
        const QString mountPoint = home.filePath(QStringLiteral("nas"));
        QVERIFY(QDir().mkpath(mountPoint));
        SilentShare share;
        share.serveFrom(backing);
        share.sleep();
        QVERIFY2(share.mount(mountPoint, &why), qPrintable(why));
        auto release = qScopeGuard([&share] { share.release(); });

        const std::chrono::milliseconds bound(400);
        auto reads = std::make_shared<LibraryPictureReads>(bound);
        std::atomic<int> released{0};
        reads->addRetryListener([&released] { ++released; });
        Answers asleep;
        for (const QString &name : std::as_const(relative)) {
            const QString path = mountPoint + QLatin1Char('/') + name;
            reads->read(path, 512, asleep.deliveryFor(path));
        }
        QTRY_COMPARE_WITH_TIMEOUT(asleep.count(), int(relative.size()), 10000);
        for (const QString &name : std::as_const(relative)) {
            const QString path = mountPoint + QLatin1Char('/') + name;
            QVERIFY2(asleep.of(path).error.contains(QLatin1String("is not answering")),
                     qPrintable(asleep.of(path).error));
            QVERIFY(!reads->undecodable(path));
        }
        QVERIFY(share.heldAsleep() > 0);
        QCOMPARE(released.load(), 0);

        share.wake();
        for (const QString &name : std::as_const(relative)) {
            const QString path = mountPoint + QLatin1Char('/') + name;
            QTRY_VERIFY2_WITH_TIMEOUT(reads->retryOf(path) > 0, qPrintable(path), 10000);
        }
        QVERIFY(released.load() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(reads->heldReads(), 0, 10000);
        Answers awake;
        for (const QString &name : std::as_const(relative)) {
            const QString path = mountPoint + QLatin1Char('/') + name;
            reads->read(path, 512, awake.deliveryFor(path));
        }
        QTRY_COMPARE_WITH_TIMEOUT(awake.count(), int(relative.size()), 10000);
        for (int i = 0; i < relative.size(); ++i) {
            const QString path = mountPoint + QLatin1Char('/') + relative.at(i);
            QVERIFY2(!awake.of(path).image.isNull(), qPrintable(awake.of(path).error));
            QCOMPARE(awake.of(path).image.size(), QSize(10 + i, 9));
        }
    }

    // A share that answers every call, but each only after a while: one
    // picture takes longer than the bound, no call does, so every picture
    // is read and none is refused. Up to the bound: each call costs the
    // share one round trip (a read past a file's end would cost two).
    void slowShareIsRead_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("count");
        QTest::newRow("0.3 s a call") << 300 << 6;
        QTest::newRow("0.9 s a call") << 900 << 6;
        QTest::newRow("1.5 s a call") << 1500 << 4;
    }

    void slowShareIsRead()
    {
        QFETCH(int, delay);
        QFETCH(int, count);
        QString why;
        if (!SilentShare::available(&why))
            QSKIP(qPrintable(QStringLiteral("No share can be mounted here: %1").arg(why)));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString backing = home.filePath(QStringLiteral("backing"));
        QStringList relative;
        for (int i = 0; i < count; ++i) {
            relative << QStringLiteral("Models/Set_%1/M_%1/m_%1_render.png").arg(i);
            QVERIFY(writePicture(backing + QLatin1Char('/') + relative.last(), QSize(20 + i, 11)));
        }
        const QString mountPoint = home.filePath(QStringLiteral("nas"));
        QVERIFY(QDir().mkpath(mountPoint));
        SilentShare share;
        share.serveFrom(backing);
        share.answerAfter(std::chrono::milliseconds(delay));
        QVERIFY2(share.mount(mountPoint, &why), qPrintable(why));
        auto release = qScopeGuard([&share] { share.release(); });

        // The program's own bound.
        auto reads = std::make_shared<LibraryPictureReads>();
        Answers answers;
        QElapsedTimer clock;
        clock.start();
        for (const QString &name : std::as_const(relative)) {
            const QString path = mountPoint + QLatin1Char('/') + name;
            reads->read(path, 512, answers.deliveryFor(path));
        }
        QTRY_COMPARE_WITH_TIMEOUT(answers.count(), int(relative.size()), 120000);
        for (int i = 0; i < relative.size(); ++i) {
            const QString path = mountPoint + QLatin1Char('/') + relative.at(i);
            const LibraryPictureReads::Answer answer = answers.of(path);
            QVERIFY2(!answer.image.isNull(), qPrintable(answer.error));
            QCOMPARE(answer.image.size(), QSize(20 + i, 11));
        }
        QCOMPARE(reads->heldReads(), 0);
        // Slower than the bound as a whole, which must not count.
        QVERIFY2(clock.elapsed() > LibraryPictureReads::kHeldAfter.count(),
                 qPrintable(QString::number(clock.elapsed())));
        qInfo("%lld ms for %lld pictures at %d ms a call", qint64(clock.elapsed()),
              qint64(relative.size()), delay);
    }

    // A share slow at every call (0.9 s) beside a local folder, the share
    // named by its own path or reached through a link: the local pictures,
    // asked for after the share's, are read at once; the share's reads
    // take none of the local disk's readers.
    void slowShareLeavesOtherDisksAlone_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("share by its path") << false;
        QTest::newRow("share through a link") << true;
    }

    void slowShareLeavesOtherDisksAlone()
    {
        QFETCH(bool, linked);
        QString why;
        QVERIFY2(SilentShare::available(&why), qPrintable(why));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString backing = home.filePath(QStringLiteral("backing"));
        const QString local = home.filePath(QStringLiteral("local"));
        const QString mountPoint = home.filePath(QStringLiteral("nas"));
        QVERIFY(QDir().mkpath(mountPoint));
        const QString shareFolder = linked ? home.filePath(QStringLiteral("Assets")) : mountPoint;
        if (linked)
            QVERIFY(QFile::link(mountPoint, shareFolder));
        QStringList onShare;
        QStringList onDisk;
        for (int i = 0; i < 2 * LibraryPictureReads::kReadersPerMount; ++i) {
            const QString name = QStringLiteral("Models/M_%1/m_%1_render.png").arg(i);
            QVERIFY(writePicture(backing + QLatin1Char('/') + name, QSize(8, 8)));
            onShare << shareFolder + QLatin1Char('/') + name;
        }
        for (int i = 0; i < 16; ++i) {
            onDisk << local + QStringLiteral("/Models/L_%1/l_%1_render.png").arg(i);
            QVERIFY(writePicture(onDisk.last(), QSize(6 + i, 5)));
        }
        // Slow, and answering nothing at all until the local pictures are
        // read: whatever the machine's speed, none of the share's answers
        // can come first.
        SilentShare share;
        share.serveFrom(backing);
        share.answerAfter(std::chrono::milliseconds(900));
        share.sleep();
        QVERIFY2(share.mount(mountPoint, &why), qPrintable(why));
        auto release = qScopeGuard([&share] { share.release(); });

        auto reads = std::make_shared<LibraryPictureReads>();
        Answers answers;
        for (const QString &path : std::as_const(onShare))
            reads->read(path, 512, answers.deliveryFor(path));
        QElapsedTimer clock;
        clock.start();
        Answers read;
        for (const QString &path : std::as_const(onDisk))
            reads->read(path, 512, read.deliveryFor(path));
        QTRY_COMPARE_WITH_TIMEOUT(read.count(), int(onDisk.size()), 20000);
        const qint64 localMs = clock.elapsed();
        for (int i = 0; i < onDisk.size(); ++i) {
            const LibraryPictureReads::Answer answer = read.of(onDisk.at(i));
            QVERIFY2(!answer.image.isNull(), qPrintable(answer.error));
            QCOMPARE(answer.image.size(), QSize(6 + i, 5));
        }
        QCOMPARE(answers.count(), 0);
        QVERIFY(reads->threadsAlive() <= LibraryPictureReads::kThreads + LibraryPictureReads::kMaxHeld);
        share.wake();
        qInfo("local pictures read in %lld ms", localMs);
    }

    // A share that answers every call with an I/O error for a while (a
    // soft network mount whose server is away), from the start or after it
    // answered nothing at all: what the views asked for meanwhile shows
    // once it answers, without a scan and without being asked by anyone
    // but the views; nothing of it is taken as undecodable.
    void shareAnsweringErrorsIsAskedAgain_data()
    {
        QTest::addColumn<bool>("silentFirst");
        QTest::newRow("errors, then answers") << false;
        QTest::newRow("silent, errors, then answers") << true;
    }

    void shareAnsweringErrorsIsAskedAgain()
    {
        QFETCH(bool, silentFirst);
        QString why;
        QVERIFY2(SilentShare::available(&why), qPrintable(why));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString backing = home.filePath(QStringLiteral("backing"));
        const QString mountPoint = home.filePath(QStringLiteral("nas"));
        QVERIFY(QDir().mkpath(mountPoint));
        View view;
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("Models/M_%1/m_%1_render.png").arg(i);
            QVERIFY(writePicture(backing + QLatin1Char('/') + name, QSize(10 + i, 9)));
            view.paths << mountPoint + QLatin1Char('/') + name;
        }
        SilentShare share;
        share.serveFrom(backing);
        if (silentFirst)
            share.sleep();
        else
            share.failWith(EIO);
        QVERIFY2(share.mount(mountPoint, &why), qPrintable(why));
        auto release = qScopeGuard([&share] { share.release(); });

        view.reads = std::make_shared<LibraryPictureReads>(std::chrono::milliseconds(400));
        view.askAll();
        QTRY_COMPARE_WITH_TIMEOUT(view.answers.count(), int(view.paths.size()), 10000);
        const QString ioError = QString::fromLocal8Bit(std::strerror(EIO));
        for (const QString &path : std::as_const(view.paths)) {
            const LibraryPictureReads::Answer answer = view.answers.of(path);
            QVERIFY(answer.image.isNull());
            QVERIFY2(answer.error.contains(silentFirst ? QStringLiteral("is not answering") : ioError),
                     qPrintable(answer.error));
        }
        if (silentFirst) {
            share.failWith(EIO);
            share.wake();
        }
        // Errors for a while: the views ask what is released, in vain.
        QElapsedTimer errors;
        errors.start();
        while (errors.elapsed() < 2500) {
            QVERIFY(!view.showsAll());
            QTest::qWait(100);
        }
        QVERIFY(share.failed() > 0);
        for (const QString &path : std::as_const(view.paths))
            QVERIFY(!view.reads->undecodable(path));

        share.failWith(0);
        QElapsedTimer answering;
        answering.start();
        QTRY_VERIFY_WITH_TIMEOUT(view.showsAll(), 20000);
        for (int i = 0; i < view.paths.size(); ++i)
            QCOMPARE(view.answers.of(view.paths.at(i)).image.size(), QSize(10 + i, 9));
        qInfo("shown %lld ms after the share answered", qint64(answering.elapsed()));
    }

    // Pictures whose share is not mounted (their folder is empty): once the
    // share is mounted again, they show without a scan, also through a link.
    void missingShareIsAskedAgainOnceMounted()
    {
        QString why;
        QVERIFY2(SilentShare::available(&why), qPrintable(why));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString backing = home.filePath(QStringLiteral("backing"));
        const QString mountPoint = home.filePath(QStringLiteral("media/nas"));
        QVERIFY(QDir().mkpath(mountPoint));
        const QString assets = home.filePath(QStringLiteral("Assets"));
        QVERIFY(QFile::link(mountPoint + QStringLiteral("/Assets"), assets));
        View view;
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("Assets/M_%1/m_%1_render.png").arg(i);
            QVERIFY(writePicture(backing + QLatin1Char('/') + name, QSize(4 + i, 4)));
            view.paths << (i % 2 == 0 ? mountPoint + QLatin1Char('/') + name
                                      : home.filePath(name));
        }
        view.reads = std::make_shared<LibraryPictureReads>(std::chrono::milliseconds(400));
        view.askAll();
        QTRY_COMPARE_WITH_TIMEOUT(view.answers.count(), int(view.paths.size()), 10000);
        for (const QString &path : std::as_const(view.paths)) {
            QVERIFY2(view.answers.of(path).error.contains(QString::fromLocal8Bit(std::strerror(ENOENT))),
                     qPrintable(view.answers.of(path).error));
            QCOMPARE(view.reads->retryOf(path), quint64(0));
        }

        SilentShare share;
        share.serveFrom(backing);
        QVERIFY2(share.mount(mountPoint, &why), qPrintable(why));
        auto release = qScopeGuard([&share] { share.release(); });
        QTRY_VERIFY_WITH_TIMEOUT(view.showsAll(), 10000);
        for (int i = 0; i < view.paths.size(); ++i)
            QCOMPARE(view.answers.of(view.paths.at(i)).image.size(), QSize(4 + i, 4));
    }

    // More pictures fail than are remembered (the bound lowered to 8), as
    // while the user scrolls through a share that answers errors or is not
    // mounted: the inspector's picture failed first, the cards on screen
    // last. Once the share answers (or is mounted again), or at a Rescan,
    // every picture a live view shows comes back, the forgotten inspector's
    // too, while nobody asks for those scrolled away.
    void failuresPastTheBoundComeBack_data()
    {
        QTest::addColumn<bool>("unmounted");
        QTest::addColumn<bool>("rescan");
        QTest::newRow("errors, then the share answers") << false << false;
        QTest::newRow("errors, then a Rescan") << false << true;
        QTest::newRow("not mounted, then mounted") << true << false;
        QTest::newRow("not mounted, mounted, a Rescan") << true << true;
    }

    void failuresPastTheBoundComeBack()
    {
        QFETCH(bool, unmounted);
        QFETCH(bool, rescan);
        QString why;
        QVERIFY2(SilentShare::available(&why), qPrintable(why));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString backing = home.filePath(QStringLiteral("backing"));
        const QString mountPoint = home.filePath(QStringLiteral("nas"));
        QVERIFY(QDir().mkpath(mountPoint));
        constexpr int kBound = 8;
        QStringList all;
        for (int i = 0; i < 5 * kBound; ++i) {
            const QString name = QStringLiteral("Models/M_%1/m_%1_render.png").arg(i);
            QVERIFY(writePicture(backing + QLatin1Char('/') + name, QSize(3 + i, 4)));
            all << mountPoint + QLatin1Char('/') + name;
        }
        SilentShare share;
        share.serveFrom(backing);
        auto release = qScopeGuard([&share] { share.release(); });
        if (!unmounted) {
            share.failWith(EIO);
            QVERIFY2(share.mount(mountPoint, &why), qPrintable(why));
        }
        const auto reads = std::make_shared<LibraryPictureReads>(std::chrono::milliseconds(400), kBound);

        // The inspector's picture, then a long scroll, then the page on
        // screen: each failed before the next is asked for.
        View inspector;
        inspector.reads = reads;
        inspector.paths = {all.first()};
        View scrolled;
        scrolled.reads = reads;
        scrolled.paths = all.mid(1, all.size() - 1 - kBound);
        View onScreen;
        onScreen.reads = reads;
        onScreen.paths = all.mid(all.size() - kBound);
        for (View *view : {&inspector, &scrolled, &onScreen}) {
            view->askAll();
            QTRY_COMPARE_WITH_TIMEOUT(view->answers.count(), int(view->paths.size()), 20000);
            for (const QString &path : std::as_const(view->paths))
                QVERIFY(view->answers.of(path).image.isNull());
        }
        QVERIFY(!inspector.showsAll());
        QVERIFY(!onScreen.showsAll());

        if (unmounted) {
            QVERIFY2(share.mount(mountPoint, &why), qPrintable(why));
        } else {
            share.failWith(0);
        }
        if (rescan)
            reads->askAgain();
        // Whichever comes first, the share's answer or the Rescan: what the
        // live views show comes back without a scroll.
        QTRY_VERIFY_WITH_TIMEOUT(onScreen.showsAll() && inspector.showsAll(), 30000);
        for (int i = 0; i < onScreen.paths.size(); ++i)
            QCOMPARE(onScreen.answers.of(onScreen.paths.at(i)).image.size(),
                     QSize(3 + int(all.size()) - kBound + i, 4));
        QCOMPARE(inspector.answers.of(all.first()).image.size(), QSize(3, 4));
        // The rest shows when a view asks for it again (scrolled back).
        View back;
        back.reads = reads;
        back.paths = scrolled.paths;
        back.askAll();
        QTRY_VERIFY_WITH_TIMEOUT(back.showsAll(), 20000);
    }

    // A share every one of whose failed pictures was forgotten (others
    // failed since) is still asked again, through one of them, and its
    // answer has the views ask for every failed picture they show.
    void shareWithOnlyForgottenPicturesIsAskedAgain()
    {
        LibraryPictureFailures failures(2);
        const auto never = [](const QString &) { return false; };
        for (const char *path : {"/a/1.png", "/a/2.png"})
            failures.waitFor(QLatin1String(path), QStringLiteral("/a"));
        failures.answeredWithError(QStringLiteral("/a"));
        for (const char *path : {"/b/1.png", "/b/2.png", "/b/3.png"})
            failures.waitFor(QLatin1String(path), QStringLiteral("/b"));
        QCOMPARE(failures.everyFailedRound(), quint64(0));
        const auto later = LibraryPictureFailures::Clock::now() + LibraryPictureFailures::kLastProbe;
        QString mount;
        QString picture;
        QVERIFY(failures.nextProbe(later, never, &mount, &picture));
        QCOMPARE(mount, QStringLiteral("/a"));
        QCOMPARE(picture, QStringLiteral("/a/2.png"));
        failures.probeEnded(mount);
        // The share answers: nothing of it is remembered by name, yet the
        // views are told to ask again.
        QVERIFY(failures.answered(QStringLiteral("/a")));
        QCOMPARE(failures.everyFailedRound(), quint64(1));
        QCOMPARE(failures.retryOf(QStringLiteral("/b/3.png")), quint64(0));
        QVERIFY(!failures.answered(QStringLiteral("/a")));
        // The remembered ones are the newest, released by name.
        QVERIFY(failures.answered(QStringLiteral("/b")));
        QVERIFY(failures.retryOf(QStringLiteral("/b/3.png")) > 0);
        QVERIFY(failures.retryOf(QStringLiteral("/b/2.png")) > 0);
        QCOMPARE(failures.retryOf(QStringLiteral("/b/1.png")), quint64(0));
        QCOMPARE(failures.everyFailedRound(), quint64(2));
    }

    // Through the views' own elements: with only two failures remembered,
    // an image whose failure was forgotten (the inspector's, the oldest)
    // and those of the page on screen all show once their share answers;
    // an image shown well keeps its address.
    void failedImagesAskAgainPastTheBound()
    {
        QString why;
        QVERIFY2(SilentShare::available(&why), qPrintable(why));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString backing = home.filePath(QStringLiteral("backing"));
        const QString mountPoint = home.filePath(QStringLiteral("nas"));
        QVERIFY(QDir().mkpath(mountPoint));
        QStringList onShare;
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("Models/M_%1/m_%1_render.png").arg(i);
            QVERIFY(writePicture(backing + QLatin1Char('/') + name, QSize(5 + i, 6)));
            onShare << mountPoint + QLatin1Char('/') + name;
        }
        const QString local = home.filePath(QStringLiteral("local/l_render.png"));
        QVERIFY(writePicture(local, QSize(4, 4)));
        SilentShare share;
        share.serveFrom(backing);
        share.failWith(EIO);
        QVERIFY2(share.mount(mountPoint, &why), qPrintable(why));
        auto release = qScopeGuard([&share] { share.release(); });

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.addImageProvider(QStringLiteral("librarypictures"),
                                new LibraryPictureProvider(std::make_shared<LibraryPictureReads>(
                                    std::chrono::milliseconds(400), 2)));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Kolvex\n"
                          "Image { id: picture; property url file; asynchronous: true; cache: false;"
                          " readonly property LibraryPictureAgain again: LibraryPictureAgain { image: picture }"
                          " source: LibraryPictures.source(file, again.round) }",
                          QUrl());
        const auto imageOf = [&component](const QString &path) {
            std::unique_ptr<QObject> image(component.createWithInitialProperties(
                {{QStringLiteral("file"), QUrl::fromLocalFile(path)}}));
            if (!image)
                qWarning().noquote() << component.errorString();
            return image;
        };
        constexpr int kError = 3;
        constexpr int kReady = 1;
        std::vector<std::unique_ptr<QObject>> live;
        for (int i = 0; i < onShare.size(); ++i) {
            std::unique_ptr<QObject> image = imageOf(onShare.at(i));
            QVERIFY(image);
            QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), kError, 20000);
            // The first stays (the inspector), the last two are on screen;
            // the others scroll away.
            if (i == 0 || i >= onShare.size() - 2)
                live.push_back(std::move(image));
        }
        const std::unique_ptr<QObject> shownWell = imageOf(local);
        QVERIFY(shownWell);
        QTRY_COMPARE_WITH_TIMEOUT(shownWell->property("status").toInt(), kReady, 20000);
        const QString wellAddress = shownWell->property("source").toString();

        share.failWith(0);
        for (const auto &image : live)
            QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), kReady, 30000);
        QCOMPARE(live.front()->property("sourceSize").toSize(), QSize(5, 6));
        QVERIFY2(live.front()->property("source").toString().contains(QLatin1String("again=")),
                 qPrintable(live.front()->property("source").toString()));
        QCOMPARE(shownWell->property("source").toString(), wellAddress);
    }

    // Ten shares answering each call after 1.5 s (slow, not silent) hold
    // every reader they may, beside a local folder: the local pictures of a
    // page are all read before a single picture of the shares comes back,
    // whether the local disk was read before (known to be fast) or not.
    void fastDiskIsNeverStarvedBySlowShares_data()
    {
        QTest::addColumn<bool>("localReadBefore");
        QTest::newRow("local disk read before") << true;
        QTest::newRow("local disk not read yet") << false;
    }

    void fastDiskIsNeverStarvedBySlowShares()
    {
        QFETCH(bool, localReadBefore);
        QString why;
        QVERIFY2(SilentShare::available(&why), qPrintable(why));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString local = home.filePath(QStringLiteral("local"));
        QStringList before;
        QStringList page;
        for (int i = 0; i < 16; ++i) {
            before << local + QStringLiteral("/Before/B_%1/b_%1_render.png").arg(i);
            QVERIFY(writePicture(before.last(), QSize(5, 5)));
            page << local + QStringLiteral("/Page/L_%1/l_%1_render.png").arg(i);
            QVERIFY(writePicture(page.last(), QSize(6 + i, 5)));
        }
        const auto reads = std::make_shared<LibraryPictureReads>();
        if (localReadBefore) {
            Answers warm;
            for (const QString &path : std::as_const(before))
                reads->read(path, 512, warm.deliveryFor(path));
            QTRY_COMPARE_WITH_TIMEOUT(warm.count(), int(before.size()), 20000);
        }

        constexpr int kShares = 10;
        std::vector<std::unique_ptr<SilentShare>> shares;
        const auto releaseAll = qScopeGuard([&shares] {
            for (const auto &share : shares)
                share->release();
        });
        QStringList onShares;
        for (int s = 0; s < kShares; ++s) {
            const QString backing = home.filePath(QStringLiteral("backing%1").arg(s));
            const QString mountPoint = home.filePath(QStringLiteral("nas%1").arg(s));
            QVERIFY(QDir().mkpath(mountPoint));
            for (int i = 0; i < 2 * LibraryPictureReads::kReadersPerMount; ++i) {
                const QString name = QStringLiteral("Models/M_%1/m_%1_render.png").arg(i);
                QVERIFY(writePicture(backing + QLatin1Char('/') + name, QSize(8, 8)));
                onShares << mountPoint + QLatin1Char('/') + name;
            }
            shares.push_back(std::make_unique<SilentShare>());
            shares.back()->serveFrom(backing);
            shares.back()->answerAfter(std::chrono::milliseconds(1500));
            QVERIFY2(shares.back()->mount(mountPoint, &why), qPrintable(why));
        }
        Answers fromShares;
        for (const QString &path : std::as_const(onShares))
            reads->read(path, 512, fromShares.deliveryFor(path));
        // The shares' first calls are under way and seen to be slow.
        QTest::qWait(int(3 * LibraryPictureReads::kSlowCall.count()));
        QCOMPARE(fromShares.count(), 0);

        QElapsedTimer clock;
        clock.start();
        Answers read;
        for (const QString &path : std::as_const(page))
            reads->read(path, 512, read.deliveryFor(path));
        QTRY_COMPARE_WITH_TIMEOUT(read.count(), int(page.size()), 60000);
        const qint64 took = clock.elapsed();
        // Not one of the shares' reads had to end first for a reader to be
        // free for the local disk.
        QCOMPARE(fromShares.count(), 0);
        for (int i = 0; i < page.size(); ++i) {
            const LibraryPictureReads::Answer answer = read.of(page.at(i));
            QVERIFY2(!answer.image.isNull(), qPrintable(answer.error));
            QCOMPARE(answer.image.size(), QSize(6 + i, 5));
        }
        QVERIFY(reads->threadsAlive() <= LibraryPictureReads::kThreads + LibraryPictureReads::kMaxHeld);
        qInfo("local page read in %lld ms beside %d slow shares", took, kShares);
    }

    // A picture whose content answers EIO for good (a bad sector) beside
    // pictures of the same share that read well: after a few tries it is
    // left broken, said as unreadable, and not read again however often
    // the views ask for the share's other pictures; a Rescan or a change of
    // the file (a new version in its address) has it read again.
    void pictureFailingByItselfIsLeftAlone()
    {
        QString why;
        QVERIFY2(SilentShare::available(&why), qPrintable(why));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString backing = home.filePath(QStringLiteral("backing"));
        const QString mountPoint = home.filePath(QStringLiteral("nas"));
        QVERIFY(QDir().mkpath(mountPoint));
        View view;
        view.version = QStringLiteral("v=100.1");
        QStringList good;
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("Models/M_%1/m_%1_render.png").arg(i);
            QVERIFY(writePicture(backing + QLatin1Char('/') + name, QSize(7 + i, 3)));
            good << mountPoint + QLatin1Char('/') + name;
        }
        const QByteArray badName("Models/Bad/bad_render.png");
        QVERIFY(writePicture(backing + QLatin1Char('/') + QString::fromLatin1(badName), QSize(9, 9)));
        const QString bad = mountPoint + QLatin1Char('/') + QString::fromLatin1(badName);
        view.paths = good;
        view.paths << bad;
        SilentShare share;
        share.serveFrom(backing);
        share.setBadFile(badName);
        share.badFileFails(EIO);
        QVERIFY2(share.mount(mountPoint, &why), qPrintable(why));
        auto release = qScopeGuard([&share] { share.release(); });
        view.reads = std::make_shared<LibraryPictureReads>(std::chrono::milliseconds(400));

        // The views ask again whatever is released, and ask the share's
        // other pictures anew now and then (a card built again).
        const auto keepAsking = [&view, &good](int rounds) {
            for (int round = 0; round < rounds; ++round) {
                view.showsAll();
                if (round % 5 == 0) {
                    for (const QString &path : std::as_const(good))
                        view.ask(path);
                }
                QTest::qWait(100);
            }
        };
        view.askAll();
        QElapsedTimer clock;
        clock.start();
        while (!view.reads->unreadable(bad) && clock.elapsed() < 60000)
            keepAsking(1);
        QVERIFY2(view.reads->unreadable(bad), qPrintable(view.answers.of(bad).error));
        const int tries = share.badFileOpened();
        QVERIFY2(tries <= LibraryPictureFailures::kOwnTries + 2, qPrintable(QString::number(tries)));
        QTRY_VERIFY(view.answers.of(bad).error.contains(QLatin1String("cannot be read")));
        for (const QString &path : std::as_const(good))
            QVERIFY(!view.reads->unreadable(path));

        // Some seconds of views asking: the share is asked well, the broken
        // picture not at all, and it is told as unreadable at once.
        keepAsking(60);
        QCOMPARE(share.badFileOpened(), tries);
        QVERIFY(view.reads->unreadable(bad));
        QVERIFY(view.answers.of(bad).error.contains(QLatin1String("cannot be read")));
        for (const QString &path : std::as_const(good))
            QVERIFY(!view.answers.of(path).image.isNull());

        // A Rescan reads it again; still failing by itself, it is left
        // broken again after that one read.
        view.reads->askAgain();
        QVERIFY(!view.reads->unreadable(bad));
        QTRY_VERIFY_WITH_TIMEOUT((keepAsking(1), share.badFileOpened() > tries), 20000);
        clock.restart();
        while (!view.reads->unreadable(bad) && clock.elapsed() < 60000)
            keepAsking(1);
        QVERIFY(view.reads->unreadable(bad));
        const int again = share.badFileOpened();
        QCOMPARE(again, tries + 1);

        // Repaired and seen changed by a scan: asked under its new version it
        // is read, and shows.
        share.badFileFails(0);
        view.version = QStringLiteral("v=100.2");
        view.ask(bad);
        QTRY_VERIFY_WITH_TIMEOUT(!view.answers.of(bad).image.isNull(), 20000);
        QCOMPARE(view.answers.of(bad).image.size(), QSize(9, 9));
        QVERIFY(share.badFileOpened() > again);
        QVERIFY(!view.reads->unreadable(bad));
    }

    // The card of a picture left broken says so on hover, in the words the
    // window uses for what cannot be read; its share's other pictures are
    // read meanwhile (each good read has the card ask again, until it is
    // left alone). A Rescan has the card ask again.
    void cardSaysItsPictureCannotBeRead()
    {
        QString why;
        QVERIFY2(SilentShare::available(&why), qPrintable(why));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString backing = home.filePath(QStringLiteral("backing"));
        const QString mountPoint = home.filePath(QStringLiteral("nas"));
        QVERIFY(QDir().mkpath(mountPoint));
        QStringList good;
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("Models/M_%1/m_%1_render.png").arg(i);
            QVERIFY(writePicture(backing + QLatin1Char('/') + name, QSize(4, 4)));
            good << mountPoint + QLatin1Char('/') + name;
        }
        const QByteArray badName("Models/Bad/bad_render.png");
        QVERIFY(writePicture(backing + QLatin1Char('/') + QString::fromLatin1(badName), QSize(9, 9)));
        SilentShare share;
        share.serveFrom(backing);
        share.setBadFile(badName);
        share.badFileFails(EIO);
        QVERIFY2(share.mount(mountPoint, &why), qPrintable(why));
        auto release = qScopeGuard([&share] { share.release(); });

        const auto reads = std::make_shared<LibraryPictureReads>(std::chrono::milliseconds(400));
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.addImageProvider(QStringLiteral("librarypictures"), new LibraryPictureProvider(reads));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Kolvex\nAssetCard { width: 180; height: 220 }", QUrl());
        const std::unique_ptr<QObject> card(component.createWithInitialProperties(
            {{QStringLiteral("imageUrl"),
              LibraryPictureUrl::of(mountPoint + QLatin1Char('/') + QString::fromLatin1(badName), 200, 1)}}));
        QVERIFY2(card, qPrintable(component.errorString()));
        QObject *tip = card->findChild<QObject *>(QStringLiteral("pictureUnreadableToolTip"));
        QVERIFY(tip);
        QCOMPARE(tip->property("text").toString(), QStringLiteral("This picture cannot be read."));
        Answers others;
        QElapsedTimer clock;
        clock.start();
        while (!card->property("pictureUnreadable").toBool() && clock.elapsed() < 60000) {
            for (const QString &path : std::as_const(good))
                reads->read(path, 64, others.deliveryFor(path));
            QTest::qWait(300);
        }
        QVERIFY(card->property("pictureUnreadable").toBool());
        QCOMPARE(card->property("imageStatus").toInt(), 3 /* Error */);
        QVERIFY(share.badFileOpened() <= LibraryPictureFailures::kOwnTries + 2);
        // A Rescan has the card read it again.
        const int opened = share.badFileOpened();
        reads->askAgain();
        QTRY_VERIFY_WITH_TIMEOUT(share.badFileOpened() > opened, 20000);
    }

    // A Rescan asks every failed picture again (a file put back, one that
    // was a folder), but not one whose content cannot be shown.
    void askAgainReleasesEveryFailedPicture()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString garbage = home.filePath(QStringLiteral("garbage.png"));
        QFile file(garbage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        const QString missing = home.filePath(QStringLiteral("missing.png"));
        const QString folder = home.filePath(QStringLiteral("a folder.png"));
        QVERIFY(QDir().mkpath(folder));
        View view;
        view.paths = QStringList{garbage, missing, folder};
        view.reads = std::make_shared<LibraryPictureReads>();
        std::atomic<int> released{0};
        view.reads->addRetryListener([&released] { ++released; });
        view.askAll();
        QTRY_COMPARE_WITH_TIMEOUT(view.answers.count(), 3, 10000);
        QVERIFY(writePicture(missing, QSize(3, 2)));
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(writePicture(folder, QSize(2, 3)));
        QTest::qWait(300);
        QVERIFY(!view.showsAll());
        QCOMPARE(released.load(), 0);

        view.reads->askAgain();
        QCOMPARE(released.load(), 1);
        QVERIFY(view.reads->retryOf(missing) > 0);
        QVERIFY(view.reads->retryOf(folder) > 0);
        QCOMPARE(view.reads->retryOf(garbage), quint64(0));
        view.paths.removeOne(garbage);
        QTRY_VERIFY_WITH_TIMEOUT(view.showsAll(), 10000);
        QCOMPARE(view.answers.of(missing).image.size(), QSize(3, 2));
        QVERIFY(view.reads->undecodable(garbage));
        // Nothing is left to ask again.
        view.reads->askAgain();
        QCOMPARE(released.load(), 1);
    }

    // Only content that cannot be shown is remembered as such, and a good
    // read of the same file forgets it.
    void onlyUndecodablePicturesAreRemembered()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString garbage = home.filePath(QStringLiteral("garbage.png"));
        QFile file(garbage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        const QString missing = home.filePath(QStringLiteral("missing.png"));
        const QString folder = home.filePath(QStringLiteral("a folder.png"));
        QVERIFY(QDir().mkpath(folder));
        auto reads = std::make_shared<LibraryPictureReads>();
        Answers answers;
        for (const QString &path : {garbage, missing, folder})
            reads->read(path, 512, answers.deliveryFor(path));
        QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 3, 10000);
        QVERIFY(answers.of(garbage).error.contains(QLatin1String("could not be decoded")));
        QVERIFY(reads->undecodable(garbage));
        QVERIFY(!reads->undecodable(missing));
        QVERIFY(!reads->undecodable(folder));
        // Repaired.
        QVERIFY(writePicture(garbage, QSize(4, 4)));
        Answers again;
        reads->read(garbage, 512, again.deliveryFor(garbage));
        QTRY_COMPARE_WITH_TIMEOUT(again.count(), 1, 10000);
        QVERIFY(!again.of(garbage).image.isNull());
        QVERIFY(!reads->undecodable(garbage));
    }
};

QTEST_MAIN(TestLibraryPictures)
#include "tst_librarypictures.moc"
