// Search benchmark: builds the search index over a synthetic library of
// 100,000 local assets and 3,000 catalog assets and times the fast and full
// passes over a few hundred queries, against a plain substring scan of names.
//
//   build/bench/kolvex_bench_search [local asset count] [-v [query kind]]
//   (KOLVEX_BENCH_DUMP=file also writes every query's result rows to file;
//   KOLVEX_BENCH_FOLDERS=1 puts every asset in a folder of its own, below a
//   category folder and a folder named by its first word, in the library
//   folder: their words are searched as in a real library, so the results
//   are not compared with the recorded ones)
//
// The floor is a plain case-folded substring scan over one buffer holding
// every folded name. Row counts, totals and a hash of every query's rows are
// checked against the values the code gave before it was made compact (for
// 10,000, 100,000 and 200,000 local assets): a change fails the run.

#include "search/SearchCoordinator.h"
#include "bench/support/HeapFigures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>


#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The word lists feed a seeded generator by index, so their contents, order and lengths are part
// of the recorded results. Adding, removing or moving one word changes which words later draws
// select, and with them the names, the queries and the row hash.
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
// Taken by a computed index in makeLibrary rather than drawn at random, so the order here decides
// which maps end up together in one asset.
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

// One generator with a fixed seed serves the library, the catalog and the queries in turn. Each
// draw moves it on, so one extra, missing or reordered draw shifts everything made afterwards. The
// number of local assets has the same effect, which is why the catalog and the queries differ from
// one library size to the next.
QRandomGenerator rng(20261214);

// Uses exactly one draw. The list must not be empty, and the returned reference points into it, so
// it has to outlive the use; the callers pass only the constant lists above.
const QString &pick(const QStringList &list)
{
    return list.at(int(rng.bounded(int(list.size()))));
}

// Pads with a zero to at least two digits: 7 becomes "07", 42 stays "42".
QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Returns the assets and fills the tags separately, keyed by asset id, which is the form
// buildIndex takes them in. Ids run from 1 to count, so each asset has its own tag entry even when
// two assets draw the same name.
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
            // An even chance of a leading adjective; without one the material is the first word.
            if (rng.bounded(2))
                words.append(pick(adjectives));
            words.append(pick(materials));
            // A mesh takes an object word without drawing for it, because the test stops at the
            // first condition. Swapping the two conditions would use an extra draw for each mesh
            // and shift all later data.
            if (kind >= 5 || rng.bounded(2))
                words.append(pick(objects));
        }
        // The upper bound is exclusive, so the numbers run from 01 to 59.
        words.append(twoDigits(int(rng.bounded(1, 60))));
        const QString stem = words.join(u'_');
        asset.name = words.join(u' ');
        // Integer division puts 500 consecutive assets in each set: i = 1200 gives set2, and a key
        // such as "/library/set2|rusty_oak_plank_07".
        asset.key = QStringLiteral("/library/set%1|%2").arg(i / 500).arg(stem);
        asset.folder = QStringLiteral("/library/set%1").arg(i / 500);
        // Only the folder changes here, without any draw, so names, keys, files and queries stay
        // the same as in the ordinary run. An example is
        // "/library/Models/rusty/rusty_oak_plank_07".
        if (qEnvironmentVariableIsSet("KOLVEX_BENCH_FOLDERS"))
            asset.folder = QStringLiteral("/library/%1/%2/%3")
                               .arg(kind == 9 ? QStringLiteral("HDRIs")
                                    : kind >= 5 ? QStringLiteral("Models")
                                                : QStringLiteral("Materials"),
                                    words.at(0), stem);
        const QString res = pick(resolutions);
        if (kind == 9) {
            asset.fileNames = {stem + u'_' + res + QStringLiteral(".hdr"), stem + QStringLiteral("_preview.jpg")};
            asset.hasHdri = true;
            asset.resolutions = {res};
        } else {
            // Gives three to six channels. Each step of c moves three places through the channel
            // list, starting at i, so with i = 0 the first three files are basecolor, metallic and
            // arm.
            const int channelCount = 3 + int(rng.bounded(4));
            for (int c = 0; c < channelCount; ++c)
                asset.fileNames.append(stem + u'_' + channels.at((c * 3 + i) % channels.size()) + u'_' + res
                                       + QStringLiteral(".png"));
            asset.textures = channelCount;
            asset.resolutions = {res};
            // Derived from the file names so that the flag agrees with them. The underscores on
            // both sides match a whole channel name, which always has the stem before it and the
            // resolution after it.
            asset.hasPacked = asset.fileNames.join(u' ').contains(QLatin1String("_arm_"));
            // Kind 9 went to the other branch, so this means kinds 5 to 8. A quarter of these
            // meshes, on average, also get a lower detail file.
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
        // The files were added in channel order with the meshes last; sorting makes the stored
        // order depend on the names alone.
        asset.fileNames.sort();
        QStringList assetTags;
        const int tagCount = 1 + int(rng.bounded(4));
        for (int t = 0; t < tagCount; ++t) {
            const QString &tag = pick(tagWords);
            // Repeated draws are dropped, so tagCount is an upper limit: drawing wood, metal, wood
            // leaves two tags. The first tag is always kept, so no asset goes without one.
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
        // Creator and type are drawn as whole entries, which keeps each name with its own slug.
        const Creator &creator = creators.at(int(rng.bounded(int(creators.size()))));
        const CatalogType &type = catalogTypes.at(int(rng.bounded(int(catalogTypes.size()))));
        asset.creatorName = creator.name;
        asset.creatorSlug = creator.slug;
        asset.assetTypeName = type.name;
        asset.assetTypeSlug = type.slug;
        const QString a = pick(adjectives);
        // Either branch uses one draw, so the type picked does not shift the draws that follow.
        const QString m = type.slug == u"hdri" ? pick(skies) : pick(materials);
        const QString o = pick(objects);
        // Only the first letter is raised, and the number repeats every 40 assets: i = 43 can give
        // "Rusty oak plank 03".
        asset.assetName = QStringLiteral("%1 %2 %3 %4").arg(a[0].toUpper() + a.mid(1), m, o, twoDigits(i % 40));
        asset.description = QStringLiteral("A %1 %2 %3, scanned and prepared for real-time use. Includes %4 maps.")
                                .arg(a, m, o, pick(resolutions));
        // The material or sky word from the name is also a tag, so a query for it can match in
        // several fields. The resolution is drawn afresh and need not be the one in the
        // description.
        asset.tags = {pick(tagWords), pick(tagWords), m, pick(resolutions)};
        asset.thumbnailUrl = QStringLiteral("https://cdn.example/%1.webp").arg(i);
        catalog.append(asset);
    }
    return catalog;
}

// The category groups the timings into report rows and is the text compared with the query kind
// given on the command line.
struct QueryCase
{
    QString category;
    QString text;
};

// Each turn adds one query of each of the eight kinds, 320 in all, with the kinds interleaved. The
// list is always built whole; a chosen kind is filtered out later, so its queries are the same as
// in a full run.
QList<QueryCase> makeQueries()
{
    QList<QueryCase> queries;
    const int perCategory = 40;
    for (int i = 0; i < perCategory; ++i) {
        // The same word serves as a whole word query and, cut to its first letter, as the one
        // letter query of this turn.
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
        // Redraws until the word is long enough. This ends because the list holds words such as
        // "birch"; a list with only shorter words would loop forever.
        while (misspelt.size() < 5)
            misspelt = pick(materials);
        // For "brick" the size is 5, so position 2 is replaced and the query is "brxck". The z
        // stands in when the letter is already an x, so the word always changes.
        const int at = int(misspelt.size() / 2);
        misspelt[at] = misspelt[at] == u'x' ? u'z' : u'x';
        queries.append({QStringLiteral("misspelling"), misspelt});
    }
    return queries;
}

// FNV-1a over bytes, chained from a previous value.
quint64 fnv1a(const QByteArray &bytes, quint64 hash = 14695981039346656037ull)
{
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte of 0x80 or above would otherwise be
        // sign-extended and flip the upper bits of the hash as well.
        hash ^= quint8(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// What every query's rows add up to, computed by the code before the index
// was made compact (its dumps); a change to the passes must leave them alone.
struct Expected
{
    // Selects the entry for this run; only an exact match with the requested count is compared.
    int localCount;
    qint64 rows;     // fast rows plus merged rows
    qint64 matches;  // full pass totals
    qint64 floorHits;
    quint64 rowHash; // FNV-1a over the dump lines
};
// These values depend on the word lists, the order of draws, the number of queries and the row
// limits passed in main, as well as on the search itself. A deliberate change to one of those
// needs new values for each size.
const Expected expectedResults[] = {
    {10000, 24738, 702705, 257639, 0xceeb01c6a8be8cc4ull},
    {100000, 27389, 5621229, 2102942, 0x49c3ad71aee6de8eull},
    {200000, 30300, 10918489, 3626919, 0xa8621fbae6fdff65ull},
};

// Takes the values by copy, so sorting leaves the caller's order alone. It picks the nearest rank
// without interpolating: for 40 values and p = 0.95, 0.95 * 39 + 0.5 = 37.55 gives index 37, the
// 38th smallest. An empty set gives 0.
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
    // Arguments go by position. Text that is not a number reads as 0 and is raised to 1, so -v in
    // first place would run with a single asset.
    const int localCount = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const bool verbose = argc > 2 && QByteArray(argv[2]) == "-v"; // list the slow queries
    // Must equal a category name exactly; one with a space, such as "two words", has to arrive as
    // a single argument.
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString(); // one kind of query
    const int catalogCount = 3000;
    QTextStream out(stdout);

    QHash<qint64, QStringList> tags;
    // These three calls share the generator and must stay in this order, or the recorded results
    // no longer apply.
    const QList<AssetSummary> assets = makeLibrary(localCount, &tags);
    const QList<OnlineCatalogAsset> catalog = makeCatalog(catalogCount);
    const QList<QueryCase> queries = makeQueries();

    // The floor's data: every entry's folded name in one buffer, one per line.
    QString folded;
    for (const AssetSummary &asset : assets)
        folded += asset.name.toCaseFolded() + u'\n';
    for (const OnlineCatalogAsset &asset : catalog)
        folded += asset.assetName.toCaseFolded() + u'\n';
    // Frees the spare capacity before the heap is first measured, so that it does not enter the
    // index figure.
    folded.squeeze();

    // Measured after all the input exists, so the difference taken after the build covers what the
    // build added and still holds.
    const size_t before = HeapFigures::allocatedBytes();
    QElapsedTimer timer;
    timer.start();
    const bool folderWords = qEnvironmentVariableIsSet("KOLVEX_BENCH_FOLDERS");
    SearchCoordinator::IndexPointer index = SearchCoordinator::buildIndex(
        assets, tags, catalog, folderWords ? QStringList{QStringLiteral("/library")} : QStringList());
    const double buildMs = double(timer.nsecsElapsed()) / 1e6;
    const size_t indexBytes = HeapFigures::allocatedBytes() - before;

    out << "Search benchmark: " << localCount << " local assets, " << catalogCount << " catalog assets, "
        << queries.size() << " queries\n";
    out << QStringLiteral("index build: %1 ms (%2 threads), memory %3 MiB (prefix index %4 MiB: %5 keys, %6 key "
                          "code units, %7 postings; %8 distinct tokens, %9 tokens; the library rows' array "
                          "counted, their strings shared)\n")
               .arg(buildMs, 0, 'f', 0)
               .arg(QThread::idealThreadCount())
               .arg(mib(indexBytes), 0, 'f', 1)
               .arg(mib(index->prefixIndex.memoryBytes()), 0, 'f', 1)
               .arg(index->prefixIndex.size())
               .arg(index->prefixIndex.keyUnits())
               .arg(index->prefixIndex.postingCount())
               .arg(index->vocabulary.size())
               .arg(index->tokenIds.size());

    struct Timings
    {
        std::vector<double> fast, full, scan;
    };
    QMap<QString, Timings> byCategory;
    Timings all;
    // Starts with the hash of no bytes, which is the FNV starting value, so that the lines can be
    // chained onto it one after another.
    Expected measured{localCount, 0, 0, 0, fnv1a(QByteArray())};
    // With KOLVEX_BENCH_DUMP set, every query's rows and total go to that
    // file, so that a change to the passes can be checked line by line.
    FILE *dump = qEnvironmentVariableIsSet("KOLVEX_BENCH_DUMP")
        ? std::fopen(qgetenv("KOLVEX_BENCH_DUMP").constData(), "w")
        : nullptr;
    const int rounds = 2;
    for (int round = 0; round < rounds; ++round) { // the first round warms caches and is not counted
        for (const QueryCase &query : queries) {
            // Skipped queries add nothing to the timings or the sums, which is why a run of one
            // kind cannot be compared with the recorded totals.
            if (!only.isEmpty() && query.category != only)
                continue;
            // The fast figure includes parsing and preparing the query as well as the pass itself.
            // The full figure below reuses the prepared query but includes merging the two result
            // lists.
            timer.restart();
            const SearchQuery prepared = SearchCoordinator::prepareQuery(parseSearchQuery(query.text));
            const auto fast = SearchCoordinator::runFastPass(index, prepared, 30, QString(), false);
            const double fastMs = double(timer.nsecsElapsed()) / 1e6;

            timer.restart();
            int total = 0;
            const auto full = SearchCoordinator::runFullPass(index, prepared, 100, QString(), false, &total);
            const auto merged = SearchCoordinator::mergeResults(fast, full, 100);
            const double fullMs = double(timer.nsecsElapsed()) / 1e6;

            // The floor: a plain case-folded substring scan of the one buffer
            // of names, counting the names that hold the query's text.
            timer.restart();
            const QString needle = query.text.toCaseFolded();
            const QStringView names(folded);
            int hits = 0;
            // After a hit the search resumes on the next line, so a name counts once however often
            // it holds the text. In "aged oak 07\nwalnut 12\n" the needle "a" hits at 0, skips the
            // second a, jumps past the line end at 11 and hits again at 13: two hits. Quotes, a
            // minus sign and "type:mesh" are looked for literally, so such queries scan the whole
            // buffer and find nothing.
            for (qsizetype at = names.indexOf(needle); at >= 0;) {
                ++hits;
                const qsizetype lineEnd = names.indexOf(u'\n', at + needle.size());
                at = lineEnd < 0 ? -1 : names.indexOf(needle, lineEnd + 1);
            }
            const double scanMs = double(timer.nsecsElapsed()) / 1e6;

            if (round < rounds - 1)
                continue;
            // One line per query: the text, the total, the fast rows, then "||" and the merged
            // rows, each as key=score. Order and scores are part of the line, so a changed ranking
            // alters the hash even when the same rows are found.
            QString line = query.text + QStringLiteral(" | total %1 |").arg(total);
            for (const auto &r : fast)
                line += u' ' + SearchCoordinator::resultKey(r) + u'=' + QString::number(r.score);
            line += QStringLiteral(" ||");
            for (const auto &r : merged)
                line += u' ' + SearchCoordinator::resultKey(r) + u'=' + QString::number(r.score);
            // The hash and the dump take the same bytes, so a differing hash can be traced by
            // comparing the dumps of two runs.
            const QByteArray bytes = line.toUtf8() + '\n';
            measured.rows += fast.size() + merged.size();
            measured.matches += total;
            measured.floorHits += hits;
            measured.rowHash = fnv1a(bytes, measured.rowHash);
            if (dump)
                std::fwrite(bytes.constData(), 1, size_t(bytes.size()), dump);
            // Applies the report's limits to a single query: with a floor of 0.20 ms, a fast pass
            // of 0.70 ms is listed because it exceeds 0.60 ms.
            if (verbose && (fastMs > 3 * scanMs || fullMs > 16))
                out << QStringLiteral("slow: %1 fast %2 ms, full %3 ms, floor %4 ms, %5 matches\n")
                           .arg(query.text)
                           .arg(fastMs, 0, 'f', 2)
                           .arg(fullMs, 0, 'f', 1)
                           .arg(scanMs, 0, 'f', 2)
                           .arg(total);
            // The first use of a category creates its empty entry. The map is ordered by key, so
            // the report lists the kinds alphabetically and not in the order they ran.
            Timings &t = byCategory[query.category];
            t.fast.push_back(fastMs);
            t.full.push_back(fullMs);
            t.scan.push_back(scanMs);
            all.fast.push_back(fastMs);
            all.full.push_back(fullMs);
            all.scan.push_back(scanMs);
        }
    }
    if (dump)
        std::fclose(dump);

    // Negative widths align left. The last heading is one wider than the ratio column because each
    // row adds an "x" after the number.
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
               .arg("queries", -16)
               .arg("fast p50", 9)
               .arg("fast p95", 9)
               .arg("full p50", 9)
               .arg("full p95", 9)
               .arg("floor p50", 9)
               .arg("floor p95", 9)
               .arg("fast/floor p95", 15);
    bool fastMet = true;
    bool fullMet = true;
    // Besides printing, each call narrows fastMet and fullMet, so one row over a limit turns the
    // verdict for the whole table. Both flags must be read only after the last call.
    auto row = [&](const QString &name, const Timings &t) {
        const double floor95 = percentile(t.scan, 0.95);
        // A floor of zero cannot be divided by; the ratio then shows as 0 and counts as within the
        // target.
        const double ratio = floor95 > 0 ? percentile(t.fast, 0.95) / floor95 : 0;
        fastMet = fastMet && ratio <= 3;
        fullMet = fullMet && percentile(t.full, 0.95) <= 16;
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                   .arg(name, -16)
                   .arg(percentile(t.fast, 0.5), 9, 'f', 2)
                   .arg(percentile(t.fast, 0.95), 9, 'f', 2)
                   .arg(percentile(t.full, 0.5), 9, 'f', 2)
                   .arg(percentile(t.full, 0.95), 9, 'f', 2)
                   .arg(percentile(t.scan, 0.5), 9, 'f', 2)
                   .arg(floor95, 9, 'f', 2)
                   .arg(ratio, 14, 'f', 2)
            << "x\n";
    };
    for (auto it = byCategory.cbegin(); it != byCategory.cend(); ++it)
        row(it.key(), it.value());
    row(QStringLiteral("all"), all);
    // Missed time targets are only printed. They do not affect the exit code, which depends on the
    // results alone.
    out << "(milliseconds; targets: fast p95 at most 3x the floor's for every kind: "
        << (fastMet ? "met" : "NOT met") << "; full p95 at most 16 ms: " << (fullMet ? "met" : "NOT met") << ")\n";

    out << QStringLiteral("results: %1 rows, %2 matches, %3 floor hits, row hash %4\n")
               .arg(measured.rows)
               .arg(measured.matches)
               .arg(measured.floorHits)
               .arg(measured.rowHash, 16, 16, QLatin1Char('0'));
    if (!only.isEmpty()) {
        out << "results not checked: only one kind of query ran\n";
        return 0;
    }
    if (folderWords) {
        out << "results not checked: folder words searched\n";
        return 0;
    }
    for (const Expected &expected : expectedResults) {
        // A size without an entry runs through the whole table and reaches the message at the end,
        // which still exits with 0.
        if (expected.localCount != localCount)
            continue;
        const bool same = expected.rows == measured.rows && expected.matches == measured.matches
            && expected.floorHits == measured.floorHits && expected.rowHash == measured.rowHash;
        if (!same) {
            out << QStringLiteral("RESULTS CHANGED: expected %1 rows, %2 matches, %3 floor hits, row hash %4\n")
                       .arg(expected.rows)
                       .arg(expected.matches)
                       .arg(expected.floorHits)
                       .arg(expected.rowHash, 16, 16, QLatin1Char('0'));
            // The one path with a failing exit code, so a script can detect changed results
            // without reading the output.
            return 1;
        }
        out << "results: as expected\n";
        return 0;
    }
    out << "results not checked: no expected values for " << localCount << " local assets\n";
    return 0;
}
