// Times the asset grid model over a large synthetic library: loading, a
// snapshot hand-over after a rescan, text filtering, a thumbnail catch-up
// over every mesh and the sidebar's collection tree.
#include "search/AssetListModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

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

    out << "text filter 'oak': " << timeIt([&] { model.setSearchText(QStringLiteral("oak")); }) << " ms, "
        << model.rowCount() << " rows" << Qt::endl;
    out << "text filter with a misspelling 'rsuty plate': "
        << timeIt([&] { model.setSearchText(QStringLiteral("rsuty plate")); }) << " ms, " << model.rowCount()
        << " rows" << Qt::endl;
    out << "filters 'type:mesh res:4k -moss': "
        << timeIt([&] { model.setSearchText(QStringLiteral("type:mesh res:4k -moss")); }) << " ms, "
        << model.rowCount() << " rows" << Qt::endl;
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
    return 0;
}
