/*
 * Each data row describes a small library by paths relative to its root, and the test body builds
 * it in a temporary folder, deletes some files and then walks what is left. That walk, the
 * remembered removals and the mount points go to GoneRemovedFiles::of, whose returned list and
 * reported renames are compared with the row's last two columns. Deletion has to come before the
 * walk, since the walk stands for the disk as it is now.
 */
#include "library/FolderWalker.h"
#include "library/GoneRemovedFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Which files the user's removals remember are gone, after a real walk of a
// library folder: only files that are no longer on the disk. A file the
// walk skips, or one on a drive that is not connected, is still there and
// keeps its removal.
class TestGoneRemovedFiles : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the test, then runs the test for every row; the column names
    // and types must match its QFETCH lines.
    void onlyFilesNoLongerOnTheDiskAreGone_data()
    {
        QTest::addColumn<QStringList>("files");     // made, then walked
        QTest::addColumn<QStringList>("deleted");   // deleted after being made
        QTest::addColumn<QStringList>("remembered"); // removed files on record
        QTest::addColumn<QStringList>("mounts");    // drives' mount points known
        QTest::addColumn<QStringList>("gone");
        QTest::addColumn<QStringList>("renamed"); // "from>to": the same file in another case
        QTest::newRow("walked files stay")
            << QStringList{"Wood/wood_albedo.png", "Wood/wood_normal.png"} << QStringList{}
            << QStringList{"Wood/wood_albedo.png", "Wood/wood_normal.png"} << QStringList{}
            << QStringList{} << QStringList{};
        QTest::newRow("a deleted file is gone, its neighbour not")
            << QStringList{"Wood/wood_albedo.png", "Wood/wood_normal.png"}
            << QStringList{"Wood/wood_normal.png"}
            << QStringList{"Wood/wood_albedo.png", "Wood/wood_normal.png"} << QStringList{}
            << QStringList{"Wood/wood_normal.png"} << QStringList{};
        QTest::newRow("a file of a deleted folder is gone")
            << QStringList{"Keep/keep_albedo.png", "Gone/gone_albedo.png"}
            << QStringList{"Gone/gone_albedo.png"} << QStringList{"Gone/gone_albedo.png"}
            << QStringList{} << QStringList{"Gone/gone_albedo.png"} << QStringList{};
        // Dot names and the "skip" token keep these three files out of the walk, so being absent
        // from the walk is not enough to be gone.
        QTest::newRow("a file the walk skips is not gone")
            << QStringList{".hidden/wood_albedo.png", "skip/wood_normal.png", "Wood/.wood.png"}
            << QStringList{}
            << QStringList{".hidden/wood_albedo.png", "skip/wood_normal.png", "Wood/.wood.png"}
            << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("a drive found empty has not lost its files")
            << QStringList{"Keep/keep_albedo.png"} << QStringList{}
            << QStringList{"Drive/Wood/wood_albedo.png"} << QStringList{"Drive"} << QStringList{} << QStringList{};
        // Unlike the row above, a file under Drive is still walked, so the drive counts as
        // connected and the missing file as deleted.
        QTest::newRow("a connected drive's deleted file is gone")
            << QStringList{"Drive/Stone/stone_albedo.png", "Drive/Wood/wood_albedo.png"}
            << QStringList{"Drive/Wood/wood_albedo.png"}
            << QStringList{"Drive/Wood/wood_albedo.png"} << QStringList{"Drive"}
            << QStringList{"Drive/Wood/wood_albedo.png"} << QStringList{};
        // The file on disk has a record of its own, so the missing spelling is expected as gone
        // and not as renamed to it.
        QTest::newRow("names differing in case are two files")
            << QStringList{"Wood/Wood_albedo.png"} << QStringList{}
            << QStringList{"Wood/wood_albedo.png", "Wood/Wood_albedo.png"} << QStringList{}
            << QStringList{"Wood/wood_albedo.png"} << QStringList{};
        // Compared as keys are, case folded: the same file under its new
        // name.
        QTest::newRow("a file renamed in case only is not gone")
            << QStringList{"Elm/elm_diff_2k.jpg", "Elm/Elm_Nor_2k.jpg"} << QStringList{}
            << QStringList{"Elm/Elm_Diff_2k.jpg", "Elm/Elm_Nor_2k.jpg"} << QStringList{}
            << QStringList{} << QStringList{"Elm/Elm_Diff_2k.jpg>Elm/elm_diff_2k.jpg"};
        // Only the folder's case changed here, so the match has to cover the whole path, not just
        // the file name.
        QTest::newRow("a folder renamed in case only keeps its files")
            << QStringList{"elm/Elm_Diff_2k.jpg"} << QStringList{}
            << QStringList{"Elm/Elm_Diff_2k.jpg"} << QStringList{} << QStringList{}
            << QStringList{"Elm/Elm_Diff_2k.jpg>elm/Elm_Diff_2k.jpg"};
    }

    void onlyFilesNoLongerOnTheDiskAreGone()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, remembered);
        QFETCH(QStringList, mounts);
        QFETCH(QStringList, gone);
        QFETCH(QStringList, renamed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath(QStringLiteral("Lib"));
        QVERIFY(QDir().mkpath(root));
        const auto at = [&root](const QString &relative) {
            return root + QLatin1Char('/') + relative;
        };
        for (const QString &file : std::as_const(files)) {
            QVERIFY(QDir().mkpath(QFileInfo(at(file)).absolutePath()));
            QFile out(at(file));
            QVERIFY(out.open(QIODevice::WriteOnly));
        }
        // Nothing is mounted: a plain folder stands in. In the empty drive row this leaves Drive
        // present but without files.
        for (const QString &mount : std::as_const(mounts))
            QVERIFY(QDir().mkpath(at(mount)));
        for (const QString &file : std::as_const(deleted))
            QVERIFY(QFile::remove(at(file)));
        // Deleting a file leaves its folder behind, so the deleted folder row needs this; in the
        // other rows there is no such folder and nothing happens.
        QDir(at(QStringLiteral("Gone"))).removeRecursively();

        const std::vector<FolderWalker::Entry> walked =
            FolderWalker::walk(root, {QStringLiteral("skip")});
        QList<QPair<QString, QString>> records;
        // The path keeps its remembered case, while the second string is the lowercased root plus
        // "|removed", the same for all records of a row.
        for (const QString &file : std::as_const(remembered))
            records.append({at(file), root.toLower() + QStringLiteral("|removed")});
        QStringList mountPaths;
        for (const QString &mount : std::as_const(mounts))
            mountPaths.append(at(mount));
        QStringList expected;
        for (const QString &file : std::as_const(gone))
            expected.append(at(file));
        expected.sort();
        QList<QPair<QString, QString>> moved;
        // The returned list is compared in the order it comes, against a sorted one.
        QCOMPARE(GoneRemovedFiles::of(records, walked, mountPaths, &moved), expected);
        QStringList movedText;
        for (const auto &[from, to] : std::as_const(moved))
            movedText.append(QDir(root).relativeFilePath(from) + u'>' + QDir(root).relativeFilePath(to));
        movedText.sort();
        // Rows without a rename expect an empty list, so an unexpected rename fails too.
        QCOMPARE(movedText, renamed);
    }
};

QTEST_GUILESS_MAIN(TestGoneRemovedFiles)
#include "tst_goneremovedfiles.moc"
