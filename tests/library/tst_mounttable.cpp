// The system's mount table as the scan reads it: the mount points of each
// line, with the table's escapes undone, and those below a library folder.
#include "library/MountTable.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// Checks how MountTable turns mountinfo text into a list of mount points. The data-driven test
// passes single lines to MountTable::parse as bytes; the other writes a whole table to a temporary
// file, points MountTable at it with setTablePath and asks mountPointsBelow. That path is state
// kept outside the test object, so whoever sets it must put it back.
class TestMountTable : public QObject
{
    Q_OBJECT

private slots:
    void mountPointsAreDecoded_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("points");
        // Everything after the mount point: options, an optional field, the lone "-", then type,
        // source and super options. Its leading blank ends the mount point field in each row that
        // appends it.
        const QByteArray tail = " rw,relatime shared:1 - ext4 /dev/sda1 rw";
        QTest::newRow("plain") << "36 35 98:0 / /mnt/usb" + tail << QStringList{"/mnt/usb"};
        QTest::newRow("bind mount of a folder")
            << "37 22 8:1 /srv/assets /home/a/Library/Bound" + tail
            << QStringList{"/home/a/Library/Bound"};
        QTest::newRow("a blank") << "36 35 98:0 / /mnt/My\\040Drive" + tail
                                 << QStringList{"/mnt/My Drive"};
        // The doubled backslashes are C++ spelling; the line itself holds \011, \012 and \134,
        // octal for 9, 10 and 92, hence a tab, a line feed and one backslash.
        QTest::newRow("tab, line feed, backslash")
            << "36 35 98:0 / /mnt/a\\011b\\012c\\134d" + tail << QStringList{"/mnt/a\tb\nc\\d"};
        // 9 is no octal digit and \04 is one digit short of three, so both stay as written.
        QTest::newRow("not an escape") << "36 35 98:0 / /mnt/a\\9zz\\04" + tail
                                       << QStringList{"/mnt/a\\9zz\\04"};
        QTest::newRow("UTF-8 name") << "36 35 98:0 / /mnt/Gr\xc3\xbcn" + tail
                                    << QStringList{QStringLiteral("/mnt/Grün")};
        // The whole line is dropped, not cut to "/mnt/a".
        QTest::newRow("a NUL is no path") << "36 35 98:0 / /mnt/a\\000b" + tail << QStringList();
        QTest::newRow("too few fields") << QByteArray("36 35 98:0 /") << QStringList();
        QTest::newRow("ids not numbers") << "a b 98:0 / /mnt/x" + tail << QStringList();
        QTest::newRow("relative mount point") << "36 35 98:0 / mnt/x" + tail << QStringList();
        QTest::newRow("empty") << QByteArray() << QStringList();
    }

    void mountPointsAreDecoded()
    {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, points);
        QCOMPARE(MountTable::parse(line), points);
        // Each line stands alone among others.
        const QByteArray other = "1 0 8:1 / / rw - ext4 /dev/sda1 rw";
        // A rejected line must take only itself out: for the "empty" row the result is "/" twice.
        // This also fixes that parse keeps table order and repeats.
        QCOMPARE(MountTable::parse(other + '\n' + line + '\n' + other),
                 QStringList{"/"} + points + QStringList{"/"});
    }

    // Below the folder only (not the folder itself, not a sibling sharing its
    // name's beginning), each once, spelt under the folder as given even when
    // the table names it through its resolved path.
    void mountPointsBelowAFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The temporary folder is resolved first and "/lib" appended after, because
        // canonicalFilePath is empty for a path that does not exist yet.
        const QString real = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/lib");
        QVERIFY(QDir().mkpath(real));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(real, link));
        const QByteArray root = QFile::encodeName(real);
        const QByteArray table = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                 "2 1 8:1 / " + root + " rw - ext4 /dev/sdb1 rw\n"
                                 "3 2 8:1 /x " + root + "/Drive\\040A rw - ext4 /dev/sda1 rw\n"
                                 "4 2 8:1 / " + root + "x/Other rw - ext4 /dev/sdc1 rw\n"
                                 "5 3 8:1 / " + root + "/Drive\\040A/Inner rw - ext4 /dev/sdd1 rw\n"
                                 "6 3 8:1 /y " + root + "/Drive\\040A rw - ext4 /dev/sda1 rw\n";
        const QString file = dir.filePath(QStringLiteral("mountinfo"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(table) == table.size());
        out.close();
        MountTable::setTablePath(file);
        // A failing QCOMPARE returns from the function at once; the guard restores the path even
        // then.
        auto reset = qScopeGuard([] { MountTable::setTablePath(QString()); });
        const QStringList below{QStringLiteral("/Drive A"), QStringLiteral("/Drive A/Inner")};
        for (const QString &folder : {real, link}) {
            QStringList expected;
            for (const QString &point : below)
                expected.append(folder + point);
            QCOMPARE(MountTable::mountPointsBelow(folder), expected);
        }
        // The system's own table answers too (nothing is below a new folder).
        MountTable::setTablePath(QString());
        QCOMPARE(MountTable::mountPointsBelow(real), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestMountTable)
#include "tst_mounttable.moc"
