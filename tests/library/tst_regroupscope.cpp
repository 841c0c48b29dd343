/*
 * Decides from two lists of short path strings, one stored and one walked, which folders a rescan
 * should regroup, and compares that with the row's expectation. Both lists become file records;
 * their differences give the changed folders, which RegroupScope then widens in place. It draws on
 * mesh folders found in each list, HDRI groups of the walked one and the folder spans of the
 * stored assets, so these must be complete before widen runs. The rows share one temporary
 * directory, and folders made for one row remain for the next.
 */
#include "library/AssetAnalyzer.h"
#include "library/AssetGrouping.h"
#include "library/ChangedFolders.h"
#include "library/FolderFacts.h"
#include "library/GroupingIndex.h"
#include "library/HdriGroups.h"
#include "library/MeshFolders.h"
#include "library/RegroupScope.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// Which folders a rescan regroups, decided from the stored layout and the
// walked one alone (no database): the folders whose files changed, and every
// folder whose role changed with them, loose files' folders included.
class TestRegroupScope : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The same settings go to the analysis, the folder facts and the grouping, so these agree on
    // what counts as a mesh or a map.
    Settings m_settings = AssetAnalyzer::defaultSettings();

    // Cleaned once here, because the paths are made by plain concatenation and their folders are
    // compared as strings later.
    QString root() const { return QDir::cleanPath(m_dir.path()) + QStringLiteral("/Lib"); }

    // "path" or "path:size" below the library folder, as the analysis makes
    // them. The folders are made (the HDRI family rule looks at them); the
    // files are not, nothing reads them.
    QList<IndexedFile> records(const QStringList &files) const
    {
        QList<IndexedFile> result;
        for (const QString &entry : files) {
            // "a.png:20001" gives the path "a.png" and the size 20001; without a colon the size is
            // 20000. The root is added after the split, so only the entry itself must be free of
            // other colons.
            const QString relative = entry.section(QLatin1Char(':'), 0, 0);
            const qint64 size = entry.contains(QLatin1Char(':'))
                ? entry.section(QLatin1Char(':'), 1).toLongLong()
                : 20000;
            const QString path = root() + QLatin1Char('/') + relative;
            const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
            QDir().mkpath(folder);
            // The argument 1 is the same for every record, so two records of one path can differ
            // only through their size. Files the analysis gives no type are left out, as the
            // grouping would have nothing to do with them here.
            IndexedFile file = AssetAnalyzer::analyze(path, folder, size, 1, m_settings);
            if (!file.type.isEmpty())
                result.append(file);
        }
        return result;
    }

    // What the stored rows say of the assets that span several folders:
    // the assets a scan of `stored` afresh makes.
    QList<QStringList> assetFolders(const QList<IndexedFile> &stored) const
    {
        // Holds every folder of the stored files, so the grouping below covers them all. Of two
        // folders with an equal key, the later spelling replaces the earlier.
        QMap<QString, QString> all;
        for (const IndexedFile &file : stored)
            all.insert(AssetGrouping::pathKey(file.folder), file.folder);
        // The steps run in this order, and assets() is read only after assemble. The assets refer
        // to their files by pointer, so the loop copies folder names out and the result does not
        // depend on the local grouping.
        AssetGrouping grouping(root(), m_settings, stored, {}, all);
        grouping.findLayouts({});
        grouping.regroup();
        grouping.assemble({});
        QList<QStringList> result;
        for (const AssetGrouping::Asset &asset : grouping.assets()) {
            // Starts with the asset's own folder, which need not hold any of its files, then adds
            // each further folder once. A list left with one entry spans nothing and is dropped.
            QStringList folders{asset.folder};
            for (const IndexedFile *file : asset.files) {
                if (!folders.contains(file->folder))
                    folders.append(file->folder);
            }
            if (folders.size() > 1)
                result.append(folders);
        }
        return result;
    }

    // relativeFilePath gives "." for the library folder itself; the rows write it as "(library)".
    QString relative(const QString &path) const
    {
        const QString rel = QDir(root()).relativeFilePath(path);
        return rel == QLatin1String(".") ? QStringLiteral("(library)") : rel;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void regroupsEveryFolderWhoseRoleChanged_data()
    {
        // The expected folders must be listed in the order of QStringList::sort, which compares
        // case-sensitively: "(library)" comes before letters, and "Props/lamp/Textures" before
        // "Props/lamp/source".
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("walked");
        QTest::addColumn<QStringList>("regrouped");

        // The Other folder is a control: it has the same shape as Shelf but never changes, so it
        // must not turn up in any result.
        const QStringList shelf{"Shelf/shelf.fbx", "Shelf/board.fbx", "Shelf/Textures/wood_normal.png",
                                "Other/other.fbx", "Other/Textures/other_albedo.png"};
        QTest::newRow("nothing changed") << shelf << shelf << QStringList{};
        QTest::newRow("a map touched in a member folder")
            << shelf
            << QStringList{"Shelf/shelf.fbx", "Shelf/board.fbx", "Shelf/Textures/wood_normal.png:20001",
                           "Other/other.fbx", "Other/Textures/other_albedo.png"}
            << QStringList{"Shelf", "Shelf/Textures"};
        // Its map was loose (it matched neither mesh): no stored asset spans
        // its folder, but the stored layout held it as a member.
        QTest::newRow("meshes of a mesh folder deleted")
            << shelf
            << QStringList{"Shelf/Textures/wood_normal.png", "Other/other.fbx",
                           "Other/Textures/other_albedo.png"}
            << QStringList{"Shelf", "Shelf/Textures"};
        // No file disappears here; two sizes fall from 20000 to 100. Only Shelf counts as changed,
        // and Shelf/Textures has to follow from the stored layout.
        QTest::newRow("meshes shrunk below the threshold")
            << shelf
            << QStringList{"Shelf/shelf.fbx:100", "Shelf/board.fbx:100",
                           "Shelf/Textures/wood_normal.png", "Other/other.fbx",
                           "Other/Textures/other_albedo.png"}
            << QStringList{"Shelf", "Shelf/Textures"};
        // The reverse case: Shelf is a mesh folder only in the walked layout, so that layout has
        // to bring in the untouched Shelf/Textures.
        QTest::newRow("meshes added to a folder of maps")
            << QStringList{"Shelf/Textures/wood_normal.png", "Other/other.fbx"}
            << QStringList{"Shelf/shelf.fbx", "Shelf/board.fbx", "Shelf/Textures/wood_normal.png",
                           "Other/other.fbx"}
            << QStringList{"Shelf", "Shelf/Textures"};
        const QStringList lamp{"Props/lamp/source/lamp.fbx", "Props/lamp/source/bulb.fbx",
                               "Props/lamp/source/Textures/glass_normal.png"};
        // The "source" folder stops being a mesh folder of its own: its
        // member folder is no member of the layout.
        QTest::newRow("textures folder added beside source")
            << lamp << lamp + QStringList{"Props/lamp/textures/lamp_albedo.png"}
            << QStringList{"Props/lamp", "Props/lamp/source", "Props/lamp/source/Textures",
                           "Props/lamp/textures"};
        // The only changed folder, Props/lamp/textures, has no walked file left, yet it must be in
        // the result. The other three are added by widening.
        QTest::newRow("textures folder beside source emptied")
            << lamp + QStringList{"Props/lamp/textures/lamp_albedo.png"} << lamp
            << QStringList{"Props/lamp", "Props/lamp/source", "Props/lamp/source/Textures",
                           "Props/lamp/textures"};
        // The rename marks source and meshes as changed. Props/lamp holds no file directly and the
        // textures are untouched, so both must come from widening.
        QTest::newRow("source folder renamed")
            << QStringList{"Props/lamp/source/lamp.fbx", "Props/lamp/source/bulb.fbx",
                           "Props/lamp/textures/glass_normal.png"}
            << QStringList{"Props/lamp/meshes/lamp.fbx", "Props/lamp/meshes/bulb.fbx",
                           "Props/lamp/textures/glass_normal.png"}
            << QStringList{"Props/lamp", "Props/lamp/meshes", "Props/lamp/source",
                           "Props/lamp/textures"};
        // Only the folder Textures is new; textures, source and their parent must join it.
        QTest::newRow("case variant of textures beside source")
            << QStringList{"Props/lamp/source/lamp.fbx", "Props/lamp/textures/lamp_albedo.png"}
            << QStringList{"Props/lamp/source/lamp.fbx", "Props/lamp/textures/lamp_albedo.png",
                           "Props/lamp/Textures/lamp_normal.png"}
            << QStringList{"Props/lamp", "Props/lamp/Textures", "Props/lamp/source",
                           "Props/lamp/textures"};
        // A mesh remains in Car, but the deleted one was the only USD file, and with it Car/0
        // changes its role.
        QTest::newRow("only USD mesh beside a layer folder deleted")
            << QStringList{"Car/car.usdc", "Car/truck.fbx", "Car/0/paint_albedo.png"}
            << QStringList{"Car/truck.fbx", "Car/0/paint_albedo.png"}
            << QStringList{"Car", "Car/0"};
        QTest::newRow("USD mesh added beside a layer folder")
            << QStringList{"Car/truck.fbx", "Car/0/paint_albedo.png"}
            << QStringList{"Car/car.usdc", "Car/truck.fbx", "Car/0/paint_albedo.png"}
            << QStringList{"Car", "Car/0"};
        // Folders differing only in case share asset keys.
        QTest::newRow("case variant of a texture set's folder")
            << QStringList{"Materials/oak/oak_basecolor.png", "Materials/pine/pine_basecolor.png"}
            << QStringList{"Materials/oak/oak_basecolor.png", "Materials/pine/pine_basecolor.png",
                           "materials/oak/oak_normal.png"}
            << QStringList{"Materials/oak", "materials/oak"};
        // The thumbnail's folder holds no image of the group: the stored
        // asset spans it. A change below an HDRI folder rebuilds the groups
        // of its family.
        QTest::newRow("HDRI group loses its image")
            << QStringList{"HDRIs/sky/sky_2k.hdr", "Previews/sky.jpg", "HDRIs/sun/sun_2k.hdr"}
            << QStringList{"Previews/sky.jpg", "HDRIs/sun/sun_2k.hdr"}
            << QStringList{"(library)", "HDRIs/sky", "HDRIs/sun", "Previews"};
        // No stored asset links Previews to the new image, so the link must come from the HDRI
        // groups of the walked files.
        QTest::newRow("HDRI image added beside a picture of its stem")
            << QStringList{"Previews/sky.jpg", "HDRIs/sun/sun_2k.hdr"}
            << QStringList{"HDRIs/sky/sky_2k.hdr", "Previews/sky.jpg", "HDRIs/sun/sun_2k.hdr"}
            << QStringList{"(library)", "HDRIs/sky", "HDRIs/sun", "Previews"};
    }

    void regroupsEveryFolderWhoseRoleChanged()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, walked);
        QFETCH(QStringList, regrouped);

        // Both lists are made before anything is analysed further, so the folders of both exist on
        // disk when the HDRI rule looks.
        const QList<IndexedFile> storedFiles = records(stored);
        const QList<IndexedFile> walkedFiles = records(walked);
        // As the walk marks them: the folders of files added, removed or
        // changed.
        QMap<QString, QString> changed;
        // Looks one way only: files of `a` with no match of path and size in `b`. Called both ways
        // it finds added files in one direction and removed ones in the other; a resized file,
        // 20000 against 20001, appears in both, but its folder enters the map once.
        const auto differ = [](const QList<IndexedFile> &a, const QList<IndexedFile> &b) {
            QList<IndexedFile> result;
            for (const IndexedFile &file : a) {
                const bool same = std::any_of(b.cbegin(), b.cend(), [&](const IndexedFile &other) {
                    return other.path == file.path && other.size == file.size;
                });
                if (!same)
                    result.append(file);
            }
            return result;
        };
        for (const IndexedFile &file : differ(walkedFiles, storedFiles) + differ(storedFiles, walkedFiles))
            changed.insert(AssetGrouping::pathKey(file.folder), file.folder);

        const QString libraryKey = AssetGrouping::pathKey(root());
        GroupingIndex index(walkedFiles, storedFiles);
        // Two separate layouts, because a folder may be a mesh folder in just one of them: deleted
        // meshes show in the stored one, added meshes in the walked one.
        MeshFolders storedMeshes(libraryKey);
        storedMeshes.find(FolderFacts::of(storedFiles, m_settings));
        MeshFolders walkedMeshes(libraryKey);
        walkedMeshes.find(FolderFacts::of(walkedFiles, m_settings));
        // Groups are sought in the walked files alone; what an earlier group covered reaches the
        // scope through the spans of the stored assets.
        HdriGroups hdri(libraryKey);
        hdri.find(walkedFiles);
        const QList<QStringList> spans = assetFolders(storedFiles);
        ChangedFolders folders(changed);
        RegroupScope(index, {storedMeshes, walkedMeshes, hdri, spans}).widen(folders);

        QStringList result;
        for (const QString &folder : folders.folders())
            result.append(relative(folder));
        result.sort();
        // Joined into single strings, so that a failure prints both lists in full instead of the
        // first differing entry.
        QCOMPARE(result.join(QStringLiteral(", ")), regrouped.join(QStringLiteral(", ")));
    }
};

// Needs no display, since only a QCoreApplication is made. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestRegroupScope)
#include "tst_regroupscope.moc"
