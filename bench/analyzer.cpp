// Throughput of the naming rules: file analysis over a synthetic 100,000-file
// library, the settings signature, and taxonomy tag matching against a
// taxonomy the size of the shipped one.
#include "library/AssetAnalyzer.h"
#include "library/Taxonomy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// Paths are made by index arithmetic, so each run measures the same input. The stem changes with
// every file and the suffix after every ten, so the 100 pairings all occur; the digit from i % 7
// stretches the repeat of file names to 700. For i = 123 the result is Set2/TreeRoots4_ARM_2k.jpg.
// Nothing exists at these paths, so the analysis has only the names to go by.
QStringList syntheticPaths(int count)
{
    const QStringList stems{"Wood_Floor", "Rock_Wall", "Metal_Plate", "TreeRoots", "Brick_Old",
                            "Concrete", "Fabric_Pattern", "Chair_01", "Barrel", "Sky_Field"};
    const QStringList suffixes{"_BaseColor_4K.png", "_Normal_GL_4K.png", "_ARM_2k.jpg",
                               "_Roughness.png", "_LOD2.fbx", ".fbx", "_preview.jpg",
                               "_1001_Height.exr", "_disp_8k.tif", ".zip"};
    QStringList paths;
    paths.reserve(count);
    for (int i = 0; i < count; ++i) {
        paths.append(QStringLiteral("/nonexistent/Library/Set%1/%2%3%4")
                         .arg(i / 50)
                         .arg(stems.at(i % stems.size()))
                         .arg(i % 7)
                         .arg(suffixes.at((i / stems.size()) % suffixes.size())));
    }
    return paths;
}

// About 1,800 aliases of one to three tokens, like the shipped taxonomy.
QByteArray syntheticTaxonomy()
{
    // The 480 leaves carry three aliases each and the 120 middle nodes two, 1,680 written out in
    // all; top nodes and facet values give only a name.
    QJsonArray top;
    for (int a = 0; a < 15; ++a) {
        QJsonArray second;
        for (int b = 0; b < 8; ++b) {
            QJsonArray third;
            for (int c = 0; c < 4; ++c) {
                const QString name = QStringLiteral("Leaf%1x%2x%3").arg(a).arg(b).arg(c);
                third.append(QJsonObject{{"name", name},
                                         {"aliases", QJsonArray{name.toLower(), name.toLower() + "s",
                                                                "word" + name + " extra"}}});
            }
            const QString name = QStringLiteral("Mid%1x%2").arg(a).arg(b);
            // The object takes its own copy of the array, so the leaves must all be in `third`
            // before this point; later additions would not reach it.
            second.append(QJsonObject{{"name", name},
                                      {"aliases", QJsonArray{name.toLower(), "mid thing " + name}},
                                      {"children", third}});
        }
        top.append(QJsonObject{{"name", QStringLiteral("Top%1").arg(a)}, {"children", second}});
    }
    QJsonObject facets;
    QJsonArray materials;
    for (const char *m : {"wood", "rock", "metal", "brick", "concrete", "fabric", "bark", "moss"})
        materials.append(QJsonObject{{"name", QString::fromLatin1(m)}});
    facets.insert("Material", materials);
    return QJsonDocument(QJsonObject{{"version", 1}, {"categories", top}, {"facets", facets}})
        .toJson();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const Settings settings = AssetAnalyzer::defaultSettings();

    const QStringList paths = syntheticPaths(100000);
    QElapsedTimer timer;
    timer.start();
    qint64 indexed = 0;
    // A file counts as indexed when the analysis gives it a type.
    for (const QString &path : paths)
        indexed += AssetAnalyzer::analyze(QFileInfo(path), settings).type.isEmpty() ? 0 : 1;
    const qint64 analyzeMs = timer.elapsed();
    // Whole-number rate: 250 ms would print 400000 files/s. A run under one millisecond prints 0
    // instead of dividing by zero.
    out << "analyze: " << paths.size() << " files (" << indexed << " indexed) in " << analyzeMs
        << " ms, " << (analyzeMs > 0 ? paths.size() * 1000 / analyzeMs : 0) << " files/s\n";

    timer.restart();
    QString signature;
    for (int i = 0; i < 10000; ++i)
        signature = AssetAnalyzer::settingsSignature(settings);
    out << "settingsSignature: 10000 calls in " << timer.elapsed() << " ms\n";

    QTemporaryDir dir;
    const QString taxonomyPath = dir.filePath("taxonomy.json");
    {
        // The block closes the file, and so flushes it, before the load below reads it by path.
        QFile file(taxonomyPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(syntheticTaxonomy()) < 0)
            return 1;
    }
    // Restarted here so that building and writing the JSON stay out of the load time.
    timer.restart();
    QString error;
    const Taxonomy taxonomy = Taxonomy::load(taxonomyPath, &error);
    out << "taxonomy load: " << taxonomy.nodes.size() << " nodes, " << taxonomy.aliasTokens.size()
        << " aliases in " << timer.elapsed() << " ms " << error << "\n";

    timer.restart();
    qint64 tags = 0;
    // Needs at least 10,000 paths. Only the last extension is dropped, so the first name matched
    // is Wood_Floor0_BaseColor_4K; making the QFileInfo is part of the time.
    for (int i = 0; i < 10000; ++i)
        tags += taxonomy.tagsForFilename(QFileInfo(paths.at(i)).completeBaseName()).size();
    out << "tagsForFilename: 10000 names (" << tags << " tags) in " << timer.elapsed() << " ms\n";
    return 0;
}
