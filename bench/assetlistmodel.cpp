// Times the asset grid model over a large synthetic library: loading, a
// snapshot hand-over after a rescan, text filtering, a thumbnail catch-up
// over every mesh, the sidebar's collection tree, and single-asset edits (a
// tag edit, a favourite toggle, a removal) checked against a full reload.
//
//   kolvex_bench_assetlistmodel [assets]   (single-asset edits: target < 100 ms each,
//                                           held by their processor time)
#include "search/AssetListModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <ctime>
#include <functional>

namespace {

const QStringList Words{QStringLiteral("oak"), QStringLiteral("pine"), QStringLiteral("rusty"),
                        QStringLiteral("metal"), QStringLiteral("plate"), QStringLiteral("brick"),
                        QStringLiteral("wall"), QStringLiteral("chair"), QStringLiteral("table"),
                        QStringLiteral("rock"), QStringLiteral("moss"), QStringLiteral("sand")};
const QStringList Categories{QStringLiteral("furniture/chair"), QStringLiteral("furniture/table/oval"),
                             QStringLiteral("nature/rocks"), QStringLiteral("architecture/walls"),
                             QStringLiteral("props/tools")};

QList<AssetSummary> makeLibrary(int count, qint64 firstId)
{
    QList<AssetSummary> assets;
    assets.reserve(count);
    for (int i = 0; i < count; ++i) {
        AssetSummary asset;
        asset.id = firstId + i;
        asset.name = Words.at(i % Words.size()) + QLatin1Char(' ') + Words.at((i / 7) % Words.size())
                     + QStringLiteral(" %1").arg(i);
        asset.folder = QStringLiteral("/library/set%1").arg(i / 100);
        asset.hasMesh = i % 3 == 0;
        asset.meshes = asset.hasMesh ? 1 : 0;
        asset.textures = 3;
        asset.resolutions = {QStringLiteral("2k"), QStringLiteral("4k")};
        const QString stem = QString(asset.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        asset.fileNames = {stem + QStringLiteral("_BaseColor_4K.png"), stem + QStringLiteral("_Normal_4K.png"),
                           stem + QStringLiteral("_Roughness_2K.png")};
        assets.append(asset);
    }
    return assets;
}

double timeIt(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Processor time of this thread, in ms: an edit's own work, which other work
// on the machine does not stretch as it stretches the clock's time.
double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// Times `work` by the clock and by this thread's processor time.
double timeEdit(const std::function<void()> &work, double *cpuMs)
{
    const double cpu = threadCpuMs();
    const double wall = timeIt(work);
    *cpuMs = threadCpuMs() - cpu;
    return wall;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;

    const QList<AssetSummary> assets = makeLibrary(count, 1);
    QHash<qint64, QStringList> tags;
    QHash<qint64, QStringList> memberships;
    for (const AssetSummary &asset : assets) {
        tags.insert(asset.id, {Words.at(asset.id % 5), QStringLiteral("Weathered")});
        memberships.insert(asset.id, {Categories.at(asset.id % Categories.size())});
    }

    AssetListModel model;
    out << "assets: " << count << Qt::endl;
    out << "first snapshot (empty model): " << timeIt([&] { model.applySnapshot(assets, tags, memberships); })
        << " ms" << Qt::endl;
    // A rescan reads the library back from the database: equal but unshared strings.
    const QList<AssetSummary> reread = makeLibrary(count, 1);
    out << "same library again after a rescan: "
        << timeIt([&] { model.applySnapshot(reread, tags, memberships); }) << " ms" << Qt::endl;

    QList<AssetSummary> rescanned = assets.mid(count / 100); // 1% gone ...
    rescanned.append(makeLibrary(count / 100, count + 1));  // ... and 1% new
    out << "snapshot with 1% removed and 1% added: "
        << timeIt([&] { model.applySnapshot(rescanned, tags, memberships); }) << " ms" << Qt::endl;

    // Text filters, with the rows each must find in the default library of
    // 100,000 assets (other sizes are timed but not checked). "rsuty" is two
    // edits from "rusty" where a five-letter word allows one: it finds
    // nothing; "rustu" is one edit away and finds the rusty plates.
    // The rows each filter gives at 10,000 assets (the size the suite runs:
    // the generated names take the same forms at every size) and 100,000.
    struct TextFilter
    {
        QString text;
        int expectedRows10k;
        int expectedRows100k;
    };
    const TextFilter textFilters[] = {
        {QStringLiteral("oak"), 3224, 32215},
        {QStringLiteral("rsuty plate"), 0, 0},
        {QStringLiteral("rustu plate"), 686, 6849},
        {QStringLiteral("type:mesh res:4k -moss"), 3096, 30954},
    };
    bool rowsAsExpected = true;
    for (const TextFilter &filter : textFilters) {
        const double ms = timeIt([&] { model.setSearchText(filter.text); });
        const int rows = model.rowCount();
        out << "text filter '" << filter.text << "': " << ms << " ms, " << rows << " rows";
        const int expected = count == 10000    ? filter.expectedRows10k
                             : count == 100000 ? filter.expectedRows100k
                                               : -1;
        if (expected >= 0 && rows != expected) {
            out << " (EXPECTED " << expected << ")";
            rowsAsExpected = false;
        }
        out << Qt::endl;
        if (filter.text.startsWith(QLatin1String("rustu"))) {
            QStringList names;
            for (int row = 0; row < std::min(rows, 5); ++row)
                names.append(model.data(model.index(row), AssetListModel::AssetNameRole).toString());
            out << "  first rows: " << names.join(QStringLiteral(", ")) << Qt::endl;
        }
    }
    model.setSearchText(QString());

    out << "thumbnail catch-up over every mesh (pending then ready): " << timeIt([&] {
        for (const AssetSummary &asset : std::as_const(rescanned)) {
            if (!asset.hasMesh)
                continue;
            model.setGeneratedThumbnailPending(asset.id);
            model.setGeneratedThumbnailUrl(asset.id,
                                           QUrl(QStringLiteral("image://thumbnails/%1?v=1").arg(asset.id)));
        }
    }) << " ms" << Qt::endl;

    out << "collection tree at the root: "
        << timeIt([&] { model.collectionNodes(AssetTechnicalClass::Any, QString()); }) << " ms" << Qt::endl;
    out << "collection tree below furniture: "
        << timeIt([&] { model.collectionNodes(AssetTechnicalClass::Mesh, QStringLiteral("furniture")); })
        << " ms" << Qt::endl;

    // The application prepares a snapshot on a worker and hands it to the
    // grid on the GUI thread; the grid then holds the only copy of the list.
    QList<AssetSummary> own = rescanned;
    own.detach();
    AssetListModel::PreparedSnapshot prepared;
    out << "snapshot prepared off the GUI thread: " << timeIt([&] {
        prepared = AssetListModel::prepareSnapshot(std::move(own), tags, memberships, model.filter());
    }) << " ms" << Qt::endl;
    out << "prepared snapshot handed over (GUI thread): "
        << timeIt([&] { model.applyPreparedSnapshot(prepared); }) << " ms" << Qt::endl;
    out << "replaced data freed: " << timeIt([&] { prepared = {}; }) << " ms (off the GUI thread in the application)"
        << Qt::endl;

    // Single-asset edits under several views of the grid. Each is timed from
    // the call until the row is in place, and the grid must then equal one
    // freshly loaded from the edited library (same rows, order, favourites),
    // with every other generated thumbnail kept. The first view's edits are
    // the first after a load.
    QList<AssetSummary> library = rescanned;
    bool allEqual = true;
    double worst = 0;
    double worstCpu = 0;
    const int meshThumbnails = [&] {
        int n = 0;
        for (const AssetSummary &asset : std::as_const(library))
            n += asset.hasMesh ? 1 : 0;
        return n;
    }();
    int thumbnails = meshThumbnails;
    struct View
    {
        const char *label;
        QString text;
        AssetTechnicalClass technicalClass;
        QString scope;
        bool favoritesOnly;
    };
    const QList<View> views{
        {"whole grid", QString(), AssetTechnicalClass::Any, QString(), false},
        {"text 'rock'", QStringLiteral("rock"), AssetTechnicalClass::Any, QString(), false},
        {"meshes under furniture", QString(), AssetTechnicalClass::Mesh, QStringLiteral("furniture"), false},
        {"favourites only", QString(), AssetTechnicalClass::Any, QString(), true},
    };
    const auto configure = [](AssetListModel &grid, const View &view) {
        grid.setSearchText(view.text);
        grid.setBrowseScope(view.technicalClass, view.scope);
        grid.setFavoritesOnly(view.favoritesOnly);
    };
    const auto rowsOf = [](const AssetListModel &grid) {
        QList<QPair<qint64, bool>> rows;
        rows.reserve(grid.rowCount());
        for (int row = 0; row < grid.rowCount(); ++row) {
            const QModelIndex index = grid.index(row);
            rows.append({grid.data(index, AssetListModel::AssetIdRole).toLongLong(),
                         grid.data(index, AssetListModel::FavoriteRole).toBool()});
        }
        return rows;
    };
    int round = 0;
    for (const View &view : views) {
        configure(model, view);
        // A different asset per view, spread over the library.
        const int at = (int(library.size()) / 5) * (round + 1) + round;
        const qint64 tagged = library.at(at).id;
        const qint64 favourite = library.at(at + 1).id;
        const qint64 removed = library.at(at + 2).id;
        ++round;

        // The tag edit gives "rock" and the rocks category.
        QStringList newTags = tags.value(tagged);
        newTags.append(QStringLiteral("Rock"));
        tags.insert(tagged, newTags);
        QStringList newMemberships = memberships.value(tagged);
        newMemberships.append(QStringLiteral("nature/rocks"));
        memberships.insert(tagged, newMemberships);
        double tagCpu = 0;
        const double tagMs =
            timeEdit([&] { model.applyAssetMetadata(tagged, newTags, newMemberships); }, &tagCpu);

        bool favourite_ = false;
        for (AssetSummary &asset : library) {
            if (asset.id == favourite) {
                asset.favorite = !asset.favorite;
                favourite_ = asset.favorite;
            }
        }
        double favouriteCpu = 0;
        const double favouriteMs = timeEdit([&] { model.setFavorite(favourite, favourite_); }, &favouriteCpu);

        for (qsizetype i = 0; i < library.size(); ++i) {
            if (library.at(i).id == removed) {
                thumbnails -= library.at(i).hasMesh ? 1 : 0;
                library.removeAt(i);
                break;
            }
        }
        tags.remove(removed);
        memberships.remove(removed);
        double removalCpu = 0;
        const double removalMs = timeEdit([&] { model.removeAsset(removed); }, &removalCpu);

        AssetListModel reference;
        configure(reference, view);
        reference.applySnapshot(library, tags, memberships);
        int kept = 0;
        for (const AssetSummary &asset : std::as_const(library))
            kept += model.generatedThumbnailState(asset.id) == AssetListModel::ThumbnailReady ? 1 : 0;
        const bool equal = rowsOf(model) == rowsOf(reference) && kept == thumbnails;
        allEqual = allEqual && equal;
        worst = std::max({worst, tagMs, favouriteMs, removalMs});
        worstCpu = std::max({worstCpu, tagCpu, favouriteCpu, removalCpu});
        out << "edits, " << view.label << " (" << model.rowCount() << " rows): tag edit " << tagMs
            << " ms (" << tagCpu << " ms of processor time), favourite " << favouriteMs << " ms ("
            << favouriteCpu << "), removal " << removalMs << " ms (" << removalCpu << "); "
            << (equal ? "same as a full reload" : "DIFFERS from a full reload") << ", " << kept
            << " thumbnails kept" << Qt::endl;
    }
    // The target is held by the edits' processor time (on a quiet machine
    // the clock's time is the same; on a loaded one the clock's is not the
    // edit's).
    const bool met = worstCpu < 100;
    out << "slowest single-asset edit " << worst << " ms, " << worstCpu << " ms of processor time: "
        << (met ? "within" : "OVER") << " the 100 ms target" << Qt::endl;
    if (!rowsAsExpected)
        out << "TEXT FILTER ROWS CHANGED" << Qt::endl;
    return allEqual && met && rowsAsExpected ? 0 : 1;
}
