// Times the online catalog grid: a rebuild of the visible rows over a full
// catalog (3000 assets, the database's cap) for queries of 0, 1 and 3 words,
// and the parse of one 500-asset page of the catalog service. Each figure
// stands beside a floor measured in the same run: for a rebuild, a plain
// substring test of every folded name plus a sort of the hits; for a page,
// reading every element's title out of the same document.
#include "online/OnlineCatalogModel.h"
#include "online/TrovexCatalog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <functional>

namespace {

// Builds made-up catalog data by index arithmetic alone, so two runs with the same count time the
// same input. The assets go into the model once; each query is then set, rebuilt repeatedly under
// the timer, and its row count compared with a separate search of the same model. The service page
// follows the same pattern with a parse in place of a rebuild. A failed check doesn't stop the
// run: it clears one flag, which turns into the exit status after the figures are printed.
const QStringList Words{QStringLiteral("oak"),   QStringLiteral("pine"),  QStringLiteral("rusty"),
                        QStringLiteral("metal"), QStringLiteral("plate"), QStringLiteral("brick"),
                        QStringLiteral("wall"),  QStringLiteral("rock"),  QStringLiteral("moss"),
                        QStringLiteral("sand"),  QStringLiteral("cliff"), QStringLiteral("bark")};
const QStringList Creators{QStringLiteral("polyhaven"), QStringLiteral("ambientcg"), QStringLiteral("sharetextures"),
                           QStringLiteral("cgbookcase")};
const QStringList Types{QStringLiteral("pbr-material"), QStringLiteral("hdri"), QStringLiteral("3d-model")};

// Wraps around the twelve words, so callers can pass a growing index; it must not be negative.
QString word(int i)
{
    return Words.at(i % Words.size());
}

QList<OnlineCatalogAsset> makeCatalog(int count)
{
    QList<OnlineCatalogAsset> assets;
    assets.reserve(count);
    for (int i = 0; i < count; ++i) {
        OnlineCatalogAsset asset;
        asset.catalogAssetId = 100000 + i;
        // The divisors differ so that the word pairs vary: asset 100 takes word 100 % 12 = 4, word
        // 14 % 12 = 2 and number 100 % 97 = 3, giving "plate rusty 3".
        asset.assetName = word(i) + QLatin1Char(' ') + word(i / 7) + QStringLiteral(" %1").arg(i % 97);
        asset.creatorSlug = Creators.at(i % Creators.size());
        asset.creatorName = asset.creatorSlug.toUpper();
        asset.assetTypeSlug = Types.at(i % Types.size());
        asset.assetTypeName = TrovexCatalog::defaultAssetTypeName(asset.assetTypeSlug);
        asset.description = QStringLiteral("A %1 %2 surface scanned in the field").arg(word(i / 3), word(i / 11));
        asset.tags = {word(i / 5), word(i / 13), QStringLiteral("cc0")};
        assets.append(asset);
    }
    return assets;
}

// The page is assembled as objects in memory, so the timed parse starts from a finished document
// and includes no reading of JSON text.
QJsonDocument makePage(int count)
{
    QJsonArray page;
    for (int i = 0; i < count; ++i) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), 500000 + i);
        object.insert(QStringLiteral("title"), word(i) + QLatin1Char(' ') + word(i / 7));
        object.insert(QStringLiteral("url"), QStringLiteral("https://site.example/a/%1").arg(i));
        object.insert(QStringLiteral("thumbnail"), QStringLiteral("https://cdn.example/%1.webp").arg(i));
        object.insert(QStringLiteral("creator"), Creators.at(i % Creators.size()));
        object.insert(QStringLiteral("type"), Types.at(i % Types.size()));
        object.insert(QStringLiteral("tags"), QJsonArray{word(i / 5), word(i / 13), QStringLiteral("cc0")});
        object.insert(QStringLiteral("date"), QStringLiteral("2024-05-01"));
        page.append(object);
    }
    return QJsonDocument(page);
}

// Median of `runs` timings in milliseconds.
double medianMs(int runs, const std::function<void()> &work)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        // The clock is read before the append, so growing the list is not counted; dividing by 1e6
        // turns nanoseconds into milliseconds.
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // With 21 runs this is index 10, the true middle; an even number would give the upper of the
    // two middle values. There must be at least one run, or the list has no element to read.
    return times.at(times.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // Text that is not a number becomes 0, and a count of 0 ends in a failed check at the empty
    // query.
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 3000;
    const int runs = 21;
    bool ok = true;

    const QList<OnlineCatalogAsset> assets = makeCatalog(count);
    OnlineCatalogModel model;
    model.setAssets(assets);
    // Folded once, outside the timer, so the floor pays only for the search and the sort.
    QList<QString> folded;
    for (const OnlineCatalogAsset &asset : assets)
        folded.append(asset.assetName.toCaseFolded());

    out << "catalog assets: " << count << ", median of " << runs << " runs" << Qt::endl;
    for (const QString &query : {QString(), QStringLiteral("rock"), QStringLiteral("rock wall moss")}) {
        // Set before timing starts, so whatever work the setter does stays out of the rebuild
        // figure.
        model.setSearchText(query);
        const double rebuild = medianMs(runs, [&] { model.rebuild(); });
        // Floor: one substring test per folded name, then a sort of the hits.
        const QString needle = query.section(QLatin1Char(' '), 0, 0);
        // Only the query's first word is used: "rock wall moss" is tested as "rock". The empty
        // query's needle is contained in every name, so that floor sorts the whole catalog.
        int hits = 0;
        const double floor = medianMs(runs, [&] {
            QList<int> found;
            for (int i = 0; i < folded.size(); ++i) {
                if (folded.at(i).contains(needle))
                    found.append(i);
            }
            // Sorts indices rather than strings; assets with equal names keep their catalog order.
            std::stable_sort(found.begin(), found.end(),
                             [&](int a, int b) { return folded.at(a) < folded.at(b); });
            hits = int(found.size());
        });
        // Check: the rebuild shows what searchAssets finds.
        const int expected = int(model.searchAssets(query).size());
        // An empty query must show the whole catalog, and a query without hits counts as a
        // failure, since its timing would say little about a real search.
        if (model.rowCount() != expected || (query.isEmpty() && expected != count) || expected == 0)
            ok = false;
        out << "rebuild, " << query.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() << " words '" << query
            << "': " << rebuild << " ms, " << model.rowCount() << " rows (floor " << floor << " ms, " << hits
            << " name hits; x" << (floor > 0 ? rebuild / floor : 0) << ")" << Qt::endl;
    }

    const QJsonDocument page = makePage(500);
    int parsed = 0;
    const double parse = medianMs(runs, [&] { parsed = int(TrovexCatalog::parseAssets(page).size()); });
    int titles = 0;
    const double pageFloor = medianMs(runs, [&] {
        // Reset on each run; otherwise 21 runs would add up to 10500 titles and the check for 500
        // would fail.
        titles = 0;
        for (const QJsonValue &element : page.array())
            titles += element.toObject().value(QLatin1String("title")).toString().isEmpty() ? 0 : 1;
    });
    if (parsed != 500 || titles != 500)
        ok = false;
    out << "parseAssets, 500-asset page: " << parse << " ms, " << parsed << " assets (floor " << pageFloor
        << " ms reading the titles; x" << (pageFloor > 0 ? parse / pageFloor : 0) << ")" << Qt::endl;

    if (!ok) {
        out << "RESULT CHECK FAILED" << Qt::endl;
        return 1;
    }
    return 0;
}
