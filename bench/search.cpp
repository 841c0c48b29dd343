// Search benchmark: builds the search index over a synthetic library of
// 100,000 local assets and 3,000 catalog assets and times the fast and full
// passes over a few hundred queries, against a plain substring scan of names.
//
//   build/bench/kolvex_bench_search [local asset count] [-v [query kind]]
//   (KOLVEX_BENCH_DUMP=file also writes every query's result rows to file)

#include "search/SearchCoordinator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QStringList adjectives{"rusty", "old", "weathered", "mossy", "painted", "polished", "cracked", "wet", "dry",
                             "burnt", "dirty", "clean", "worn", "rough", "smooth", "scratched", "aged", "fresh",
                             "dark", "light", "red", "green", "blue", "white", "black", "brown", "grey", "golden",
                             "frozen", "dusty", "damaged", "ornate", "modern", "rustic", "industrial", "forest"};
const QStringList materials{"oak", "pine", "walnut", "birch", "brick", "concrete", "marble", "granite", "steel",
                            "copper", "brass", "iron", "aluminium", "leather", "fabric", "velvet", "linen", "plaster",
                            "asphalt", "gravel", "sand", "mud", "snow", "ice", "glass", "ceramic", "terracotta",
                            "slate", "limestone", "sandstone", "cobblestone", "bark", "moss", "grass", "soil",
                            "rubber", "plastic", "carbon", "paper", "cardboard", "wicker", "bamboo", "cork"};
const QStringList objects{"plank", "floor", "wall", "tile", "chair", "table", "lamp", "rock", "fence", "door",
                          "crate", "barrel", "pillar", "roof", "panel", "plate", "pipe", "beam", "stairs", "bench",
                          "shelf", "cabinet", "sofa", "bed", "vase", "bottle", "statue", "tree", "bush", "log",
                          "stump", "cliff", "boulder", "path", "road", "window", "frame", "grate", "tank", "sign"};
const QStringList skies{"sunset", "sunrise", "overcast", "studio", "night", "noon", "cloudy", "clear", "foggy",
                        "evening", "morning", "dusk", "dawn", "interior", "warehouse", "garage", "field", "beach"};
const QStringList channels{"basecolor", "normal", "roughness", "metallic", "ao", "height", "arm", "displacement",
                           "albedo", "specular", "opacity", "emissive"};
const QStringList tagWords{"wood", "metal", "stone", "fabric", "nature", "urban", "interior", "exterior",
                           "furniture", "architecture", "ground", "wall", "floor", "prop", "vegetation", "worn",
                           "clean", "outdoor", "indoor", "tileable", "scanned", "procedural", "sky", "lighting"};
const QStringList resolutions{"1k", "2k", "4k", "8k"};

struct Creator
{
    QString name;
    QString slug;
};
const QList<Creator> creators{{"Poly Haven", "polyhaven"}, {"ambientCG", "ambientcg"},
                              {"ShareTextures", "sharetextures"}, {"3D Textures", "3dtextures"},
                              {"TextureCan", "texturecan"}, {"CGBookcase", "cgbookcase"}};
struct CatalogType
{
    QString name;
    QString slug;
};
const QList<CatalogType> catalogTypes{{"3D Model", "3d-model"}, {"PBR Material", "pbr-material"},
                                      {"Substance Material", "sbsar"}, {"HDRI", "hdri"}, {"Brush", "brush"}};

QRandomGenerator rng(20261214);

const QString &pick(const QStringList &list)
{
    return list.at(int(rng.bounded(int(list.size()))));
}

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QList<AssetSummary> makeLibrary(int count, QHash<qint64, QStringList> *tags)
{
    QList<AssetSummary> assets;
    assets.reserve(count);
    for (int i = 0; i < count; ++i) {
        AssetSummary asset;
        asset.id = i + 1;
        const int kind = int(rng.bounded(10)); // 0-4 material, 5-8 mesh, 9 hdri
        QStringList words;
        if (kind == 9) {
            words = {pick(skies), pick(adjectives)};
        } else {
            if (rng.bounded(2))
                words.append(pick(adjectives));
            words.append(pick(materials));
            if (kind >= 5 || rng.bounded(2))
                words.append(pick(objects));
        }
        words.append(twoDigits(int(rng.bounded(1, 60))));
        const QString stem = words.join(u'_');
        asset.name = words.join(u' ');
        asset.key = QStringLiteral("/library/set%1|%2").arg(i / 500).arg(stem);
        asset.folder = QStringLiteral("/library/set%1").arg(i / 500);
        const QString res = pick(resolutions);
        if (kind == 9) {
            asset.fileNames = {stem + u'_' + res + QStringLiteral(".hdr"), stem + QStringLiteral("_preview.jpg")};
            asset.hasHdri = true;
            asset.resolutions = {res};
        } else {
            const int channelCount = 3 + int(rng.bounded(4));
            for (int c = 0; c < channelCount; ++c)
                asset.fileNames.append(stem + u'_' + channels.at((c * 3 + i) % channels.size()) + u'_' + res
                                       + QStringLiteral(".png"));
            asset.textures = channelCount;
            asset.resolutions = {res};
            asset.hasPacked = asset.fileNames.join(u' ').contains(QLatin1String("_arm_"));
            if (kind >= 5) {
                asset.fileNames.append(stem + QStringLiteral(".fbx"));
                asset.hasMesh = true;
                asset.meshes = 1;
                if (rng.bounded(4) == 0) {
                    asset.fileNames.append(stem + QStringLiteral("_lod1.fbx"));
                    asset.hasLod = true;
                }
            } else {
                asset.hasMaterial = rng.bounded(3) == 0;
            }
        }
        asset.fileNames.sort();
        QStringList assetTags;
        const int tagCount = 1 + int(rng.bounded(4));
        for (int t = 0; t < tagCount; ++t) {
            const QString &tag = pick(tagWords);
            if (!assetTags.contains(tag))
                assetTags.append(tag);
        }
        tags->insert(asset.id, assetTags);
        assets.append(asset);
    }
    return assets;
}

QList<OnlineCatalogAsset> makeCatalog(int count)
{
    QList<OnlineCatalogAsset> catalog;
    catalog.reserve(count);
    for (int i = 0; i < count; ++i) {
        OnlineCatalogAsset asset;
        asset.catalogAssetId = 100000 + i;
        const Creator &creator = creators.at(int(rng.bounded(int(creators.size()))));
        const CatalogType &type = catalogTypes.at(int(rng.bounded(int(catalogTypes.size()))));
        asset.creatorName = creator.name;
        asset.creatorSlug = creator.slug;
        asset.assetTypeName = type.name;
        asset.assetTypeSlug = type.slug;
        const QString a = pick(adjectives);
        const QString m = type.slug == u"hdri" ? pick(skies) : pick(materials);
        const QString o = pick(objects);
        asset.assetName = QStringLiteral("%1 %2 %3 %4").arg(a[0].toUpper() + a.mid(1), m, o, twoDigits(i % 40));
        asset.description = QStringLiteral("A %1 %2 %3, scanned and prepared for real-time use. Includes %4 maps.")
                                .arg(a, m, o, pick(resolutions));
        asset.tags = {pick(tagWords), pick(tagWords), m, pick(resolutions)};
        asset.thumbnailUrl = QStringLiteral("https://cdn.example/%1.webp").arg(i);
        catalog.append(asset);
    }
    return catalog;
}

struct QueryCase
{
    QString category;
    QString text;
};

QList<QueryCase> makeQueries()
{
    QList<QueryCase> queries;
    const int perCategory = 40;
    for (int i = 0; i < perCategory; ++i) {
        const QString word = i % 2 ? pick(materials) : pick(objects);
        queries.append({QStringLiteral("one letter"), word.left(1)});
        queries.append({QStringLiteral("two letters"), pick(adjectives).left(2)});
        queries.append({QStringLiteral("whole word"), word});
        queries.append({QStringLiteral("two words"), pick(adjectives) + u' ' + pick(materials)});
        queries.append({QStringLiteral("quoted phrase"), u'"' + pick(materials) + u' ' + pick(objects) + u'"'});
        queries.append({QStringLiteral("negation"), pick(tagWords) + QStringLiteral(" -") + pick(adjectives)});
        queries.append({QStringLiteral("type filter"), pick(materials) + QStringLiteral(" type:mesh")});
        // One substitution in the middle of a word of five or more letters.
        QString misspelt = pick(materials);
        while (misspelt.size() < 5)
            misspelt = pick(materials);
        const int at = int(misspelt.size() / 2);
        misspelt[at] = misspelt[at] == u'x' ? u'z' : u'x';
        queries.append({QStringLiteral("misspelling"), misspelt});
    }
    return queries;
}

size_t allocatedBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

double mib(size_t bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int localCount = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const bool verbose = argc > 2 && QByteArray(argv[2]) == "-v"; // list the slow queries
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString(); // one kind of query
    const int catalogCount = 3000;
    QTextStream out(stdout);

    QHash<qint64, QStringList> tags;
    const QList<AssetSummary> assets = makeLibrary(localCount, &tags);
    const QList<OnlineCatalogAsset> catalog = makeCatalog(catalogCount);
    const QList<QueryCase> queries = makeQueries();

    malloc_trim(0);
    const size_t before = allocatedBytes();
    QElapsedTimer timer;
    timer.start();
    SearchCoordinator::IndexPointer index = SearchCoordinator::buildIndex(assets, tags, catalog);
    const double buildMs = double(timer.nsecsElapsed()) / 1e6;
    const size_t indexBytes = allocatedBytes() - before;

    // The prefix index alone: a deep copy of it, measured the same way.
    qsizetype keyUnits = 0;
    qsizetype postings = 0;
    size_t prefixBytes = 0;
    {
        const size_t start = allocatedBytes();
        QHash<QString, QList<int>> copy;
        copy.reserve(index->prefixIndex.size());
        for (auto it = index->prefixIndex.cbegin(); it != index->prefixIndex.cend(); ++it) {
            keyUnits += it.key().size();
            postings += it->size();
            copy.insert(QString(it.key().constData(), it.key().size()), QList<int>(it->cbegin(), it->cend()));
        }
        prefixBytes = allocatedBytes() - start;
    }

    out << "Search benchmark: " << localCount << " local assets, " << catalogCount << " catalog assets, "
        << queries.size() << " queries\n";
    out << QStringLiteral("index build: %1 ms, memory %2 MiB (prefix index %3 MiB: %4 keys, %5 key code units, "
                          "%6 postings)\n")
               .arg(buildMs, 0, 'f', 0)
               .arg(mib(indexBytes), 0, 'f', 1)
               .arg(mib(prefixBytes), 0, 'f', 1)
               .arg(index->prefixIndex.size())
               .arg(keyUnits)
               .arg(postings);

    struct Timings
    {
        std::vector<double> fast, full, scan;
    };
    QMap<QString, Timings> byCategory;
    Timings all;
    qint64 checksum = 0;
    // With KOLVEX_BENCH_DUMP set, every query's rows and total go to that
    // file, so that a change to the passes can be checked for equal results.
    FILE *dump = qEnvironmentVariableIsSet("KOLVEX_BENCH_DUMP")
        ? std::fopen(qgetenv("KOLVEX_BENCH_DUMP").constData(), "w")
        : nullptr;
    const int rounds = 2;
    for (int round = 0; round < rounds; ++round) { // the first round warms caches and is not counted
        for (const QueryCase &query : queries) {
            if (!only.isEmpty() && query.category != only)
                continue;
            timer.restart();
            const SearchQuery prepared = SearchCoordinator::prepareQuery(parseSearchQuery(query.text));
            const auto fast = SearchCoordinator::runFastPass(index, prepared, 30, QString(), false);
            const double fastMs = double(timer.nsecsElapsed()) / 1e6;

            timer.restart();
            int total = 0;
            const auto full = SearchCoordinator::runFullPass(index, prepared, 100, QString(), false, &total);
            const auto merged = SearchCoordinator::mergeResults(fast, full, 100);
            const double fullMs = double(timer.nsecsElapsed()) / 1e6;

            // The floor: a substring test of each entry's name, nothing else.
            timer.restart();
            const QString needle = query.text.toCaseFolded();
            int hits = 0;
            for (const auto &entry : index->entries)
                hits += entry.foldedName.contains(needle) ? 1 : 0;
            const double scanMs = double(timer.nsecsElapsed()) / 1e6;

            checksum += fast.size() + merged.size() + total + hits;
            if (dump && round == rounds - 1) {
                QString line = query.text + QStringLiteral(" | total %1 |").arg(total);
                for (const auto &r : fast)
                    line += u' ' + SearchCoordinator::resultKey(r) + u'=' + QString::number(r.score);
                line += QStringLiteral(" ||");
                for (const auto &r : merged)
                    line += u' ' + SearchCoordinator::resultKey(r) + u'=' + QString::number(r.score);
                std::fprintf(dump, "%s\n", line.toUtf8().constData());
            }
            if (verbose && round == rounds - 1 && (fastMs > 5 || fullMs > 16))
                out << QStringLiteral("slow: %1 fast %2 ms, full %3 ms, %4 matches\n")
                           .arg(query.text)
                           .arg(fastMs, 0, 'f', 1)
                           .arg(fullMs, 0, 'f', 1)
                           .arg(total);
            if (round == rounds - 1) {
                Timings &t = byCategory[query.category];
                t.fast.push_back(fastMs);
                t.full.push_back(fullMs);
                t.scan.push_back(scanMs);
                all.fast.push_back(fastMs);
                all.full.push_back(fullMs);
                all.scan.push_back(scanMs);
            }
        }
    }

    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
               .arg("queries", -16)
               .arg("fast p50", 9)
               .arg("fast p95", 9)
               .arg("full p50", 9)
               .arg("full p95", 9)
               .arg("scan p50", 9)
               .arg("scan p95", 9);
    auto row = [&out](const QString &name, const Timings &t) {
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                   .arg(name, -16)
                   .arg(percentile(t.fast, 0.5), 9, 'f', 2)
                   .arg(percentile(t.fast, 0.95), 9, 'f', 2)
                   .arg(percentile(t.full, 0.5), 9, 'f', 2)
                   .arg(percentile(t.full, 0.95), 9, 'f', 2)
                   .arg(percentile(t.scan, 0.5), 9, 'f', 2)
                   .arg(percentile(t.scan, 0.95), 9, 'f', 2);
    };
    for (auto it = byCategory.cbegin(); it != byCategory.cend(); ++it)
        row(it.key(), it.value());
    row(QStringLiteral("all"), all);
    out << "(milliseconds; targets: fast p95 < 5, full p95 < 16; checksum " << checksum << ")\n";
    if (dump)
        std::fclose(dump);
    return 0;
}
