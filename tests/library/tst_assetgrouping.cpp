#include "library/AssetAnalyzer.h"
#include "library/AssetGrouping.h"
#include "library/FolderWalker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "tests/library/support/SiteLayouts.h"

// The grouping without a database: texture sets and models named as asset
// sites name them make one asset each; and the rules are functions of the
// files: handed the same records in any order, the grouping makes the same
// assets with the same folders and previews and leaves the same files loose.
// The walk gives its records in a fixed order, but no rule may lean on that.
class TestAssetGrouping : public QObject
{
    Q_OBJECT

private:
    static bool makeFile(const QString &path, qint64 size)
    {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(size);
    }

    // The grouping of a first scan of `records`, as text.
    static QStringList group(const QString &root, const Settings &settings,
                             const QList<IndexedFile> &records)
    {
        QMap<QString, QString> changed;
        for (const IndexedFile &file : records)
            changed.insert(AssetGrouping::pathKey(file.folder), file.folder);
        AssetGrouping grouping(root, settings, records, {}, changed);
        grouping.findLayouts({});
        grouping.regroup();
        grouping.assemble({});
        const QString prefix = root + QLatin1Char('/');
        const auto relative = [&prefix](QString path) { return path.replace(prefix, QString()); };
        QStringList lines;
        for (auto it = grouping.assets().cbegin(); it != grouping.assets().cend(); ++it) {
            QStringList files;
            for (const IndexedFile *file : it->files)
                files.append(relative(file->path));
            files.sort();
            lines.append(QStringLiteral("%1 @%2 [%3 %4 %5]: %6")
                             .arg(relative(it.key()), relative(it->folder), relative(it->preview),
                                  it->previewAlias, it->previewSource, files.join(QLatin1Char(' '))));
        }
        QStringList loose;
        for (const IndexedFile *file : grouping.looseFiles())
            loose.append(QStringLiteral("loose ") + relative(file->path));
        loose.sort();
        return lines + loose;
    }

    // The records of every indexed file below `root`, as a scan analyses them.
    static QList<IndexedFile> analyzed(const QString &root, const Settings &settings)
    {
        QList<IndexedFile> records;
        for (const FolderWalker::Entry &entry : FolderWalker::walk(root, settings.ignoredTokens)) {
            IndexedFile file = AssetAnalyzer::analyze(entry.path, entry.folder, entry.size,
                                                      entry.modified, settings);
            if (!file.type.isEmpty())
                records.append(file);
        }
        return records;
    }

private slots:
    void setsAsSitesNameThem_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("assets");
        for (const SiteLayout &layout : siteLayouts())
            QTest::newRow(layout.name) << layout.files << layout.assets;
    }

    // Each set alone: exactly its assets, each file read as what it is,
    // nothing loose.
    void setsAsSitesNameThem()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, assets);
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const QString root = QDir::cleanPath(temporary.path()) + QStringLiteral("/Lib");
        for (const QString &file : std::as_const(files))
            QVERIFY(makeFile(root + QLatin1Char('/') + file, siteFileSize(file)));

        const Settings settings = AssetAnalyzer::defaultSettings();
        const QList<IndexedFile> records = analyzed(root, settings);
        QMap<QString, QString> changed;
        for (const IndexedFile &file : records)
            changed.insert(AssetGrouping::pathKey(file.folder), file.folder);
        AssetGrouping grouping(root, settings, records, {}, changed);
        grouping.findLayouts({});
        grouping.regroup();
        grouping.assemble({});

        QStringList lines;
        for (const AssetGrouping::Asset &asset : grouping.assets()) {
            QList<std::pair<QString, QString>> read;
            for (const IndexedFile *file : asset.files)
                read.append({file->path, siteReading(file->type, file->channel, file->packed,
                                                     file->previewAlias)});
            lines.append(siteAssetLine(root, asset.name, asset.folder, asset.preview, read));
        }
        for (const IndexedFile *file : grouping.looseFiles())
            lines.append(QStringLiteral("loose ") + file->path.mid(root.size() + 1));
        lines.sort();
        assets.sort();
        QCOMPARE(lines, assets);
    }

    void recordsInAnyOrderGiveTheSameAssets()
    {
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const QString root = QDir::cleanPath(temporary.path()) + QStringLiteral("/Lib");
        // Every layout the scan knows, several times over, with the cases
        // where order used to decide: previews beside a mesh and in its
        // member folders, UDIM tiles, two previews, folders and families
        // that differ only in case, meshes in member folders, a source
        // layout, HDRI thumbnails in a family's preview folder.
        const QStringList layouts{
            "HDRIs/%1/%1_2k.hdr", "HDRIs/%1/%1_4k.exr", "HDRIs/%1/%1_preview.jpg",
            "HDRIs/Previews/%1.jpg", "hdris/%1/%1_1k.hdr", "Outdoor HDRI/%1_8k.hdr",
            "Previews/%1_small.jpg", "Models/%1/%1.fbx", "Models/%1/%1_LOD1.fbx",
            "Models/%1/%1_render.jpg", "Models/%1/Textures/%1_basecolor.png",
            "Models/%1/Textures/%1_normal.png", "Models/%1/Textures/%1_preview.png",
            "Models/%1/Maps/%1_roughness.png", "Models/%1/Textures/lamp.fbx",
            "Props/%1/source/%1.fbx", "Props/%1/textures/%1_albedo.png",
            "Materials/%1/%1_basecolor.1002.png", "Materials/%1/%1_basecolor.1001.png",
            "Materials/%1/%1_roughness.png", "Materials/%1/preview.jpg",
            "Materials/%1/%1_render.jpg", "materials/%1/%1_normal.png",
            "Usd/%1/%1.usdc", "Usd/%1/0/%1_albedo.png", "Usd/%1/0/wood.fbx",
            "Set/%1.fbx", "Set/%1_table.fbx", "Set/%1_albedo.png", "Set/%1_preview.jpg",
            "Loose/%1_ao.png", "Loose/%1_notes.txt"};
        qint64 size = 20000;
        for (const char *name : {"sky", "chair", "wood", "rock"}) {
            for (const QString &layout : layouts)
                QVERIFY(makeFile(root + QLatin1Char('/') + layout.arg(QLatin1String(name)),
                                 layout.endsWith(QLatin1String("_ao.png")) ? 100 : size++));
        }

        const Settings settings = AssetAnalyzer::defaultSettings();
        const QList<IndexedFile> records = analyzed(root, settings);
        QVERIFY(records.size() > 100);
        const QStringList walked = group(root, settings, records);
        QVERIFY(walked.size() > 30);

        QList<IndexedFile> reversed = records;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(group(root, settings, reversed), walked);
        QRandomGenerator random(20261217u);
        for (int round = 0; round < 12; ++round) {
            QList<IndexedFile> shuffled = records;
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            QCOMPARE(group(root, settings, shuffled), walked);
        }
    }
};

QTEST_GUILESS_MAIN(TestAssetGrouping)
#include "tst_assetgrouping.moc"
