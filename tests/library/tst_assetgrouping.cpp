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
                                                     file->previewAlias, file->udim)});
            lines.append(siteAssetLine(root, asset.name, asset.folder, asset.preview, read));
        }
        for (const IndexedFile *file : grouping.looseFiles())
            lines.append(QStringLiteral("loose ") + file->path.mid(root.size() + 1));
        lines.sort();
        assets.sort();
        QCOMPARE(lines, assets);
    }

    // Generated sets as sites name them, each with its bare-named picture
    // (its name, perhaps with words of which copy it is, and no map word),
    // one or two sets (or models) to a folder: every rule that reads a word
    // of the name is tried on the bare file as well as on the maps. Each
    // set is one asset holding all its files, nothing is loose, and the
    // bare file names no map (but where the set's whole name is that one
    // map word).
    void generatedSetsKeepTheirBareFiles()
    {
        const Settings settings = AssetAnalyzer::defaultSettings();
        // As the analyzer's generated names: no word that joins the next
        // one into an alias or that a rule takes wherever it stands.
        const QStringList nameWords{"metal", "plate", "rough", "wood", "gloss", "tiles", "height",
                                    "field", "color", "grid", "mask", "stone", "diff", "ao",
                                    "arm", "orm", "hero", "sword", "cover", "preview", "thumb",
                                    "render", "beauty", "bump", "cavity", "fuzz", "curvature",
                                    "thickness", "translucency", "spec", "emit", "alpha", "nor",
                                    "red", "02", "7", "rusty", "opacity", "normal", "albedo",
                                    "roughness", "Metal", "Rough", "AO", "Height", "Color"};
        QStringList mapWords;
        for (const QStringList &aliases : settings.channelAliases)
            mapWords += aliases;
        for (const PackedMapRule &rule : settings.packedMaps)
            mapWords += rule.aliases;
        mapWords += {"Cavity", "Bump", "Fuzz", "Translucency", "Curvature", "Thickness"};
        const QStringList copyWords{"1k", "2K", "4096", "1K-PNG", "2K-JPG", "LOD0", "1001"};
        const QStringList separators{"_", "-", " ", ""};
        const QString folder = QStringLiteral("/Lib/Set");

        QRandomGenerator random(9221u);
        const auto pick = [&random](const QStringList &list) {
            return list.at(random.bounded(int(list.size())));
        };
        // Words run together only where the case shows where one ends.
        const auto joined = [&](const QStringList &words) {
            QString text = words.first();
            for (int i = 1; i < words.size(); ++i) {
                const QString separator = pick(separators);
                const bool caseSplits = words.at(i).at(0).isUpper() && text.back().isLower();
                text += (separator.isEmpty() && !caseSplits ? QStringLiteral("_") : separator)
                        + words.at(i);
            }
            return text;
        };
        const auto tokensOf = [](const QStringList &words) {
            return AssetAnalyzer::tokens(words.join(QLatin1Char('_')));
        };
        for (int round = 0; round < 1500; ++round) {
            QList<QStringList> names;
            for (int s = 0, sets = 1 + random.bounded(2); s < sets; ++s) {
                QStringList name;
                for (int i = 0, count = 1 + random.bounded(3); i < count; ++i)
                    name.append(pick(nameWords));
                // Two sets of which one's name begins the other's can
                // hold the same file name: one set to the folder then.
                const bool prefix = std::any_of(names.cbegin(), names.cend(), [&](const QStringList &other) {
                    const QStringList a = tokensOf(other);
                    const QStringList b = tokensOf(name);
                    const qsizetype n = std::min(a.size(), b.size());
                    return std::equal(a.cbegin(), a.cbegin() + n, b.cbegin());
                });
                if (!prefix)
                    names.append(name);
            }
            // Now and then each set is a model's: its mesh takes its files.
            const bool models = random.bounded(3) == 0;
            QList<IndexedFile> records;
            QMap<QString, QStringList> expected;
            QStringList bareFiles;
            QList<bool> singleWord;
            for (const QStringList &name : std::as_const(names)) {
                const QString key = folder.toLower() + QLatin1Char('|') + tokensOf(name).join('_');
                QStringList files;
                if (models)
                    files.append(joined(name) + QStringLiteral(".fbx"));
                for (int m = 0, maps = 2 + random.bounded(3); m < maps; ++m) {
                    QStringList parts = name;
                    parts.append(random.bounded(2) ? pick(mapWords) : pick(mapWords).toUpper());
                    for (int c = 0, count = random.bounded(3); c < count; ++c)
                        parts.append(pick(copyWords));
                    const QString file = joined(parts) + QStringLiteral(".png");
                    if (!files.contains(file))
                        files.append(file);
                }
                if (random.bounded(3) == 0)
                    files.append(joined(name + QStringList{"preview"}) + QStringLiteral(".jpg"));
                QStringList bare = name;
                for (int c = 0, count = random.bounded(4) == 0 ? 1 : 0; c < count; ++c)
                    bare.append(pick(QStringList{"1k", "4K", "2K-JPG", "LOD0"}));
                const QString bareFile = joined(bare) + pick(QStringList{".png", ".jpg"});
                files.append(bareFile);
                bareFiles.append(bareFile);
                singleWord.append(tokensOf(name).size() == 1);
                for (const QString &file : std::as_const(files)) {
                    // The bare file now and then below the size threshold.
                    const qint64 size = file == bareFile && random.bounded(4) == 0 ? 100 : 20000;
                    records.append(AssetAnalyzer::analyze(folder + QLatin1Char('/') + file, folder,
                                                          size, 0, settings));
                }
                files.sort();
                expected[key] += files;
            }
            for (QStringList &files : expected)
                files.sort();
            std::shuffle(records.begin(), records.end(), random);

            AssetGrouping grouping(QStringLiteral("/Lib"), settings, records, {},
                                   {{folder, folder}});
            grouping.findLayouts({});
            grouping.regroup();
            grouping.assemble({});
            QMap<QString, QStringList> assets;
            for (const AssetGrouping::Asset &asset : grouping.assets()) {
                QStringList &files = assets[asset.key];
                for (const IndexedFile *file : asset.files) {
                    files.append(file->name);
                    const qsizetype bare = bareFiles.indexOf(file->name);
                    if (bare >= 0 && !singleWord.at(bare))
                        QVERIFY2(file->channel.isEmpty() && file->packed.isEmpty(),
                                 qPrintable(QStringLiteral("round %1: %2 read as %3%4")
                                                .arg(round)
                                                .arg(file->name, file->channel, file->packed)));
                }
                files.sort();
            }
            QStringList loose;
            for (const IndexedFile *file : grouping.looseFiles())
                loose.append(file->name);
            const QString why = QStringLiteral("round %1: %2").arg(round).arg(bareFiles.join(", "));
            QVERIFY2(loose.isEmpty(), qPrintable(why + " loose " + loose.join(", ")));
            QVERIFY2(assets == expected,
                     qPrintable(why + " assets " + QStringList(assets.keys()).join(", ") + " / "
                                + QStringList(assets.values().value(0)).join(" ")));
        }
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
