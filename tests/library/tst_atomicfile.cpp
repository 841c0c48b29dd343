#include "library/AtomicFile.h"
#include "library/DiskFullNotice.h"
#include "tests/library/support/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Whole-or-nothing file writes: the old file stays until the new one is
// entirely on the disk, and a full disk is a failure that is told once.
class TestAtomicFile : public QObject
{
    Q_OBJECT

private:
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

private slots:
    void writesAndReplacesWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(AtomicFile::write(path, QByteArray("first")));
        QCOMPARE(read(path), QByteArray("first"));
        QVERIFY(AtomicFile::write(path, [](QIODevice &device) {
            return device.write("sec") == 3 && device.write("ond") == 3;
        }));
        QCOMPARE(read(path), QByteArray("second"));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("state.json")});
    }

    void aFillThatGivesUpKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(AtomicFile::write(path, QByteArray("old")));
        QString error;
        QVERIFY(!AtomicFile::write(
            path, [](QIODevice &device) { return device.write("half") < 0; }, &error));
        QCOMPARE(error, QStringLiteral("Could not write %1.").arg(path));
        QCOMPARE(read(path), QByteArray("old"));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("state.json")});
    }

    // Small writes sit in the device's buffer until the end: there the old
    // QSaveFile path committed an empty file. Large ones fail on the way.
    void aFullDiskKeepsTheOldFileAndIsToldOnce_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::newRow("buffered, 8 KiB") << 8 * 1024;
        QTest::newRow("streamed, 1 MiB") << 1024 * 1024;
    }

    void aFullDiskKeepsTheOldFileAndIsToldOnce()
    {
        QFETCH(int, bytes);
        FullDisk disk;
        const QString folder = disk.path();
        const QString path = QDir(folder).filePath(QStringLiteral("thumb.webp"));
        QVERIFY(AtomicFile::write(path, QByteArray("old picture")));
        QVERIFY(disk.fill());
        QSignalSpy told(&DiskFullNotice::instance(), &DiskFullNotice::diskFull);

        QString error;
        QVERIFY(!AtomicFile::write(path, QByteArray(bytes, 'n'), &error));
        QVERIFY(!AtomicFile::write(path, QByteArray(bytes, 'm')));
        disk.release();
        QCOMPARE(read(path), QByteArray("old picture"));
        QStringList left = entries(folder);
        left.removeAll(QStringLiteral("filler"));
        QCOMPARE(left, QStringList{QStringLiteral("thumb.webp")});
        if (disk.mounted()) {
            QCOMPARE(error, QStringLiteral("The disk holding %1 is full.").arg(folder));
            QCOMPARE(told.size(), 1);
            QCOMPARE(told.at(0).at(1).toString(), error);
            // Room again: the write goes through, and a disk full later is
            // told again.
            QVERIFY(AtomicFile::write(path, QByteArray("new picture")));
            QCOMPARE(read(path), QByteArray("new picture"));
            QVERIFY(disk.fill());
            QVERIFY(!AtomicFile::write(path, QByteArray(bytes, 'n')));
            QCOMPARE(told.size(), 2);
            disk.release();
            QVERIFY(AtomicFile::write(path, QByteArray("room again")));
        } else {
            QVERIFY2(error.startsWith(QStringLiteral("Could not write %1: ").arg(path)),
                     qPrintable(error));
            QCOMPARE(told.size(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
