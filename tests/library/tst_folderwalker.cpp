#include "library/FolderWalker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "tests/library/support/PermissionsApplyToRoot.h"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Entry = FolderWalker::Entry;

// Paths in walk order: depth first, each directory's files and subfolders
// by name (a subfolder's files in its place).
bool walkOrder(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('/'));
    const QStringList pb = b.split(QLatin1Char('/'));
    return std::lexicographical_compare(pa.cbegin(), pa.cend(), pb.cbegin(), pb.cend());
}

// The walk as Qt's own iterator lists it, put in walk order: the entries and
// the order the parallel walk must reproduce exactly.
std::vector<Entry> referenceWalk(const QString &root, const QStringList &ignoredTokens)
{
    std::vector<Entry> entries;
    const QString prefix = root + QLatin1Char('/');
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString relative = path.mid(prefix.size());
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        bool skipped = false;
        for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            skipped = skipped || part.startsWith(QLatin1Char('.'))
                || ignoredTokens.contains(part, Qt::CaseInsensitive);
        }
        if (skipped)
            continue;
        Entry entry;
        entry.path = it.fileInfo().absoluteFilePath();
        entry.folder = it.fileInfo().absolutePath();
        struct stat st;
        if (::stat(QFile::encodeName(entry.path).constData(), &st) == 0) {
            entry.size = st.st_size;
            entry.modified = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        }
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return walkOrder(a.path, b.path); });
    return entries;
}

QStringList describe(const std::vector<Entry> &entries, const QString &root)
{
    QStringList lines;
    for (const Entry &entry : entries) {
        lines.append(QStringLiteral("%1 %2 %3 in %4")
                         .arg(QString(entry.path).remove(0, root.size()))
                         .arg(entry.size)
                         .arg(entry.modified)
                         .arg(QString(entry.folder).remove(0, root.size())));
    }
    return lines;
}

bool writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

} // namespace

class TestFolderWalker : public QObject
{
    Q_OBJECT

private slots:
    void matchesTheDirectoryIterator_data();
    void matchesTheDirectoryIterator();
    void missingFolderGivesNothing();
    void unreadableFoldersAreReported();
    void mountPointsAreReported();
    void listingOrderDoesNotMatter();
};

void TestFolderWalker::matchesTheDirectoryIterator_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("four threads") << 4;
    QTest::newRow("sixteen threads") << 16;
}

void TestFolderWalker::matchesTheDirectoryIterator()
{
    QFETCH(int, threads);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString root = QDir::cleanPath(temporary.path()) + QStringLiteral("/library");

    // Files before, between and after subfolders at several depths, so the
    // walk order shows if a subfolder's files land in the wrong place.
    qint64 size = 1;
    for (int a = 0; a < 6; ++a) {
        const QString top = root + QStringLiteral("/top%1").arg(a);
        QVERIFY(writeFile(root + QStringLiteral("/file%1.png").arg(a), size++));
        for (int b = 0; b < 5; ++b) {
            const QString middle = top + QStringLiteral("/mid%1").arg(b);
            QVERIFY(writeFile(top + QStringLiteral("/m%1.fbx").arg(b), size++));
            for (int c = 0; c < 4; ++c) {
                QVERIFY(writeFile(middle + QStringLiteral("/d%1/leaf.exr").arg(c), size++));
                QVERIFY(writeFile(middle + QStringLiteral("/f%1_Normal.png").arg(c), size++));
            }
        }
    }
    QVERIFY(QDir().mkpath(root + QStringLiteral("/empty/deeper/still")));
    // A folder with more subfolders than the walk keeps open ahead of their
    // turn: the rest are opened by path, in the same order.
    for (int w = 0; w < 100; ++w)
        QVERIFY(writeFile(root + QStringLiteral("/wide/w%1/x.png").arg(w), size++));
    // Hidden, ignored (in any case) and backslash-named entries.
    QVERIFY(writeFile(root + QStringLiteral("/.hidden.png"), 3));
    QVERIFY(writeFile(root + QStringLiteral("/.cache/inside.png"), 3));
    QVERIFY(writeFile(root + QStringLiteral("/top1/__MACOSX/junk.png"), 3));
    QVERIFY(writeFile(root + QStringLiteral("/top2/__macosx/junk.png"), 3));
    QVERIFY(writeFile(root + QStringLiteral("/top3/Backup/kept_or_not.png"), 3));
    QVERIFY(writeFile(root + QStringLiteral("/top3/win\\.hidden.png"), 3));
    QVERIFY(writeFile(root + QStringLiteral("/top3/win\\path\\Rock_Albedo.png"), 3));
    QVERIFY(writeFile(root + QStringLiteral("/top4/Bäume/Rinde_Ärger.png"), 7));
    // Links: to a file (listed under its own path, with the target's size),
    // to a folder (not followed), dangling (left out); a pipe is left out.
    QVERIFY(writeFile(root + QStringLiteral("/target/real.png"), 12345));
    QVERIFY(QFile::link(root + QStringLiteral("/target/real.png"),
                        root + QStringLiteral("/top0/linked.png")));
    QVERIFY(QFile::link(root + QStringLiteral("/target"), root + QStringLiteral("/top0/dirlink")));
    QVERIFY(QFile::link(root + QStringLiteral("/nowhere.png"),
                        root + QStringLiteral("/top0/dangling.png")));
    QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/top5/pipe.png")).constData(), 0600),
             0);

    const QStringList tokens = {QStringLiteral("__MACOSX"), QStringLiteral("path")};
    const std::vector<Entry> expected = referenceWalk(root, tokens);
    std::atomic<qint64> listed{0};
    const std::vector<Entry> walked = FolderWalker::walk(root, tokens, threads, nullptr, &listed);
    QVERIFY(expected.size() > 250);
    QCOMPARE(describe(walked, root), describe(expected, root));
    // The running count the window shows ends at what was listed.
    QCOMPARE(listed.load(), qint64(walked.size()));

    const QStringList lines = describe(walked, root);
    QVERIFY(lines.contains(QStringLiteral("/top0/linked.png 12345 %1 in /top0")
                               .arg(QFileInfo(root + QStringLiteral("/target/real.png"))
                                        .lastModified()
                                        .toMSecsSinceEpoch())));
    QVERIFY(!lines.filter(QStringLiteral("Backup")).isEmpty());
    for (const QString &absent : {QStringLiteral("hidden"), QStringLiteral("inside"),
                                  QStringLiteral("junk"), QStringLiteral("Albedo"),
                                  QStringLiteral("dirlink"), QStringLiteral("dangling"),
                                  QStringLiteral("pipe")})
        QVERIFY2(lines.filter(absent).isEmpty(), qPrintable(absent));
}

void TestFolderWalker::missingFolderGivesNothing()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    std::vector<FolderWalker::Failure> failures;
    const QString absent = temporary.filePath(QStringLiteral("absent"));
    QVERIFY(FolderWalker::walk(absent, {}, 4, &failures).empty());
    QCOMPARE(failures.size(), size_t(1));
    QCOMPARE(failures.front().folder, absent);
    QCOMPARE(failures.front().error, ENOENT);
    failures.clear();
    // Empty and readable: nothing failed.
    QVERIFY(FolderWalker::walk(temporary.path(), {}, 4, &failures).empty());
    QVERIFY(failures.empty());
}

// A folder that cannot be listed is reported with the place its files would
// take in the walk, not taken for an empty one.
void TestFolderWalker::unreadableFoldersAreReported()
{
    QTemporaryDir temporary;
    const QString root = temporary.path();
    QVERIFY(writeFile(root + QStringLiteral("/a/one.png"), 10));
    QVERIFY(writeFile(root + QStringLiteral("/b/locked/two.png"), 10));
    QVERIFY(writeFile(root + QStringLiteral("/b/three.png"), 10));
    const QString locked = root + QStringLiteral("/b/locked");
    QVERIFY(QFile::setPermissions(locked, QFile::Permissions()));
    std::vector<FolderWalker::Failure> failures;
    std::vector<Entry> entries;
    {
        const PermissionsApplyToRoot permissionsApply;
        QVERIFY(permissionsApply.lowered());
        entries = FolderWalker::walk(root, {}, 4, &failures);
    }
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QStringList names;
    for (const Entry &entry : entries)
        names.append(QFileInfo(entry.path).fileName());
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("one.png"), QStringLiteral("three.png")}));
    QCOMPARE(failures.size(), size_t(1));
    QCOMPARE(failures.front().folder, locked);
    QCOMPARE(failures.front().error, EACCES);
    // Next to b's own file: right before or after three.png, as the
    // directories happen to list their entries.
    const size_t at = failures.front().position;
    QVERIFY(at <= entries.size());
    const bool beforeThree = at < entries.size() && entries[at].path.endsWith(QLatin1String("three.png"));
    const bool afterThree = at > 0 && entries[at - 1].path.endsWith(QLatin1String("three.png"));
    QVERIFY(beforeThree || afterThree);
}

// A folder on another device than its parent (a drive mounted there) is
// reported, empty or not; its own subfolders, on its device, are not. The
// devices are stood in for: no test mounts anything.
void TestFolderWalker::mountPointsAreReported()
{
    QTemporaryDir temporary;
    const QString root = QDir::cleanPath(temporary.path());
    QVERIFY(writeFile(root + QStringLiteral("/plain/one.png"), 10));
    QVERIFY(writeFile(root + QStringLiteral("/drive/inner/two.png"), 10));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/plain/empty drive")));
    const QStringList drives{root + QStringLiteral("/drive"),
                             root + QStringLiteral("/plain/empty drive")};
    FolderWalker::setDeviceProbe([&drives](const QString &folder, quint64 device) {
        for (qsizetype i = 0; i < drives.size(); ++i) {
            if (folder == drives.at(i) || folder.startsWith(drives.at(i) + QLatin1Char('/')))
                return device + quint64(i) + 1;
        }
        return device;
    });
    auto unset = qScopeGuard([] { FolderWalker::setDeviceProbe({}); });
    for (const int threads : {1, 4}) {
        QStringList mountPoints;
        const std::vector<Entry> entries =
            FolderWalker::walk(root, {}, threads, nullptr, nullptr, &mountPoints);
        QCOMPARE(entries.size(), size_t(2));
        mountPoints.sort();
        QCOMPARE(mountPoints, drives);
    }
    // Without the stand-in, one device: nothing to report.
    unset.dismiss();
    FolderWalker::setDeviceProbe({});
    QStringList mountPoints;
    FolderWalker::walk(root, {}, 4, nullptr, nullptr, &mountPoints);
    QVERIFY(mountPoints.isEmpty());
}

// Whatever order a file system lists a directory's entries in (a hash of
// the names, newest first, a server's own), the walk is the same.
void TestFolderWalker::listingOrderDoesNotMatter()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString root = QDir::cleanPath(temporary.path());
    qint64 size = 1;
    for (const char *name : {"b.png", "a/x.png", "a.png", "A/y.png", "c/d/e.fbx", "c/d.fbx",
                             "c/Textures/c_basecolor.png", "c/c.fbx", "Z.jpg", "ä.png", "b/b.png"})
        QVERIFY(writeFile(root + QLatin1Char('/') + QString::fromUtf8(name), size++));

    const auto walkListed = [&root](const FolderWalker::ListingOrder &order, int threads) {
        FolderWalker::setListingOrder(order);
        const std::vector<Entry> entries = FolderWalker::walk(root, {}, threads);
        FolderWalker::setListingOrder({});
        return describe(entries, root);
    };
    const QStringList plain = walkListed({}, 4);
    QStringList names;
    for (const QString &line : plain)
        names.append(line.section(QLatin1Char(' '), 0, 0));
    QCOMPARE(names, (QStringList{"/A/y.png", "/Z.jpg", "/a/x.png", "/a.png", "/b/b.png", "/b.png",
                                 "/c/Textures/c_basecolor.png", "/c/c.fbx", "/c/d/e.fbx",
                                 "/c/d.fbx", "/ä.png"}));

    const FolderWalker::ListingOrder reversed = [](const QString &, QList<QByteArray> &listed) {
        std::reverse(listed.begin(), listed.end());
    };
    const FolderWalker::ListingOrder rotated = [](const QString &, QList<QByteArray> &listed) {
        if (listed.size() > 1)
            std::rotate(listed.begin(), listed.begin() + 1, listed.end());
    };
    for (const int threads : {1, 4}) {
        QCOMPARE(walkListed(reversed, threads), plain);
        QCOMPARE(walkListed(rotated, threads), plain);
    }
}

QTEST_GUILESS_MAIN(TestFolderWalker)
#include "tst_folderwalker.moc"
