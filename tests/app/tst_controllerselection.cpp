// Selecting a local asset: the details map the inspector, Quick Search and
// the 3D preview read, its tags, files and material files, and the
// announcements, over a real library scanned from small trees.
#include "LibraryFixture.h"
#include "ScanFixture.h"
#include "ThumbnailFixture.h"

#include "app/SelectedAssetDetails.h"
#include "library/LibraryPictureUrl.h"
#include "preview/viewport/PreviewViewport.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>

using ThumbnailFixture::writeObj;

namespace {

using Types = QList<QPair<QString, QMetaType>>;
using TagRows = QList<QPair<QString, QString>>; // display name, source

// Types are compared exactly, without conversion: a number stored as int fails against the
// qlonglong expected here, though toLongLong() would read it.
const QMetaType kText = QMetaType::fromType<QString>();
const QMetaType kNumber = QMetaType::fromType<qlonglong>();
const QMetaType kUrl = QMetaType::fromType<QUrl>();
const QMetaType kFlag = QMetaType::fromType<bool>();
const QMetaType kList = QMetaType::fromType<QVariantList>();

// Every key of a map with the type of its value, as the views read them.
void verifyShape(const QVariantMap &map, const Types &expected, const char *what)
{
    QStringList keys;
    for (const auto &[key, type] : expected) {
        keys.append(key);
        // QVERIFY2 returns from this helper alone. The failure is recorded, but the calling test
        // goes on with its next line.
        QVERIFY2(map.contains(key), qPrintable(QStringLiteral("%1 lacks %2").arg(QLatin1String(what), key)));
        QVERIFY2(map.value(key).metaType() == type,
                 qPrintable(QStringLiteral("%1: %2 is %3, not %4")
                                .arg(QLatin1String(what), key,
                                     QLatin1String(map.value(key).metaType().name()),
                                     QLatin1String(type.name()))));
    }
    // QVariantMap::keys() comes in ascending order, so the expected names are sorted to match.
    // This comparison is what catches a key too many; the loop finds missing ones and wrong types.
    keys.sort();
    QCOMPARE(map.keys(), keys);
}

} // namespace

// Tests write small trees, scan them into the library database and then look at what a controller
// makes of a selected asset. Many edit the database through their own connection, which the
// controller learns about only when it next reads. Where a RenderSeam is used it is declared
// before the controller, so it outlives the controller that holds its function.
class TestControllerSelection : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

    // The cast is unchecked: it relies on assetsModel() handing out an AssetListModel.
    static AssetListModel &grid(AppController &controller)
    {
        return *static_cast<AssetListModel *>(controller.assetsModel());
    }
    QString path(const QString &relative) const
    {
        return m_fixture.libraryPath() + QLatin1Char('/') + relative;
    }

    // A crate with textures, a small material file and an archive beside its
    // mesh; a pebble whose mesh is below the size threshold (an archive
    // beside it makes it an asset); a statue whose only mesh the preview
    // cannot open; a bolt without any picture.
    bool writeTree() const
    {
        // The chain stops at the first failed write. Meshes written without a size come out at
        // 20000 bytes, which other tests compare against; the pebble gets 5000 to fall below the
        // threshold.
        return writeObj(path(QStringLiteral("Crate/crate.obj")))
               && LibraryFixture::writeFile(path(QStringLiteral("Crate/crate_basecolor.png")))
               && LibraryFixture::writeFile(path(QStringLiteral("Crate/crate_normal_gl.png")))
               && LibraryFixture::writeFile(path(QStringLiteral("Crate/crate.usda")), 100)
               && LibraryFixture::writeFile(path(QStringLiteral("Crate/crate.zip")))
               && writeObj(path(QStringLiteral("Pebble/pebble.obj")), 5000)
               && LibraryFixture::writeFile(path(QStringLiteral("Pebble/pebble.zip")))
               && LibraryFixture::writeFile(path(QStringLiteral("Statue/statue.stl")))
               && writeObj(path(QStringLiteral("Bolt/bolt.obj")));
    }

    // Scanned with "stl" counted as a mesh, so the statue has one.
    bool scan() const
    {
        Database database(AppController::databasePath());
        QString error;
        if (!database.open(&error))
            return false;
        // An id of 0 means the folder could not be added.
        const qint64 folderId = database.addFolder(m_fixture.libraryPath(), &error);
        if (folderId == 0)
            return false;
        Settings settings = AssetAnalyzer::defaultSettings();
        // The extra extension applies to this scan alone; the settings a controller holds are not
        // touched.
        settings.meshExtensions.append(QStringLiteral("stl"));
        QStringList messages;
        database.scan(folderId, settings, &messages);
        // Any message from the scan counts as a failure, so a test does not go on with a half-read
        // tree.
        return messages.isEmpty();
    }

    static bool load(AppController &controller)
    {
        // The refresh finishes later, so both conditions are polled: rows must be there and
        // loading must be over. An empty library therefore runs into the 20 second limit and
        // returns false.
        controller.refresh(false);
        return QTest::qWaitFor([&] {
            return controller.assetsModel()->rowCount() > 0 && !controller.libraryLoading();
        }, 20000);
    }

    static AssetSummary named(AppController &controller, const QString &name)
    {
        // Returned by value, so the summary stays usable after the grid reloads, although its id
        // may be out of date by then. Callers take an id of 0 as not found.
        return LibraryFixture::assetNamed(grid(controller).assets(), name);
    }

    static bool removeFromLibrary(const QString &assetKey)
    {
        // Works behind the controller's back, so a test can decide when the controller finds out,
        // by a refresh or a bootstrap.
        Database database(AppController::databasePath());
        return database.open() && database.removeAsset(assetKey);
    }

    static QList<IndexedFile> filesOf(qint64 assetId)
    {
        Database database(AppController::databasePath());
        database.open();
        return database.files(assetId);
    }

    // Replaces the asset's tags with exactly these (display name, source)
    // rows, written as they are: no trimming, no merging.
    static bool setTags(const QString &assetKey, const TagRows &tags)
    {
        // Old links go first, so tags the scan derived from file names do not mix with the rows
        // under test.
        if (!LibraryFixture::execOnLibrary(QStringLiteral("DELETE FROM asset_tags WHERE asset_key=?"),
                                           {assetKey}))
            return false;
        for (const auto &[display, source] : tags) {
            // The prefix with the untouched display name gives "Wood" and " wood" separate tag
            // rows, which leaves their merging to the controller.
            const QString normalized = QStringLiteral("test:") + display;
            // A tag may exist already, as when "Wood" is listed with two sources. The insert is
            // then skipped, and the next statement finds the id by its normalized name, so one tag
            // gets two links.
            if (!LibraryFixture::execOnLibrary(
                    QStringLiteral("INSERT OR IGNORE INTO tags(normalized_name,display_name) VALUES(?,?)"),
                    {normalized, display})
                || !LibraryFixture::execOnLibrary(
                    QStringLiteral("INSERT INTO asset_tags(asset_key,tag_id,source) "
                                   "SELECT ?,id,? FROM tags WHERE normalized_name=?"),
                    {assetKey, source, normalized}))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    void init() { QVERIFY(m_fixture.makeHome()); }

    // The views and the preview viewport read these names and types back.
    void detailsKeysAndTypesAreFixed()
    {
        QVERIFY(writeTree());
        QVERIFY(scan());
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller));
        const AssetSummary crate = named(controller, QStringLiteral("crate"));
        QVERIFY(crate.id != 0);

        // The selection is applied before the call returns, so the details can be read without
        // waiting.
        controller.selectAsset(crate.id);
        QCOMPARE(controller.selectedAssetId(), crate.id);
        const QVariantMap details = controller.selectedDetails();
        // The list is exact in both directions: a key added to the details, renamed or given
        // another type has to be changed here as well.
        verifyShape(details,
                    {{"id", kNumber},          {"key", kText},           {"name", kText},
                     {"folder", kText},        {"meshPreviewPath", kUrl}, {"meshPreviewSize", kNumber},
                     {"previewUrl", kUrl},     {"previewPath", kText},    {"previewAlias", kText},
                     {"previewSource", kText}, {"meshes", kNumber},       {"textures", kNumber},
                     {"archives", kNumber},    {"hasHdri", kFlag},        {"favorite", kFlag},
                     {"tags", kList},          {"files", kList},          {"materialFiles", kList}},
                    "details");
        QCOMPARE(details.value("id").toLongLong(), crate.id);
        QCOMPARE(details.value("key").toString(), crate.key);
        QCOMPARE(details.value("name").toString(), crate.name);
        QCOMPARE(details.value("folder").toString(), crate.folder);
        QCOMPARE(details.value("meshes").toLongLong(), crate.meshes);
        QCOMPARE(details.value("textures").toLongLong(), crate.textures);
        QCOMPARE(details.value("archives").toLongLong(), crate.archives);
        QCOMPARE(details.value("previewPath").toString(), crate.preview);
        QCOMPARE(details.value("previewSource").toString(), crate.previewSource);
        QCOMPARE(details.value("meshPreviewPath").toUrl(),
                 QUrl::fromLocalFile(path(QStringLiteral("Crate/crate.obj"))));
        // The size writeObj() gives a mesh when none is asked for.
        QCOMPARE(details.value("meshPreviewSize").toLongLong(), qlonglong(20000));

        const QList<IndexedFile> files = filesOf(crate.id);
        const QVariantList fileMaps = details.value("files").toList();
        // Equal sizes come first because the loop pairs the maps with the database rows by
        // position, which also fixes their order.
        QCOMPARE(fileMaps.size(), files.size());
        QSet<QString> types;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QVariantMap map = fileMaps.at(i).toMap();
            verifyShape(map,
                        {{"name", kText},         {"path", kText},          {"url", kUrl},
                         {"folder", kText},       {"type", kText},          {"channel", kText},
                         {"alias", kText},        {"previewAlias", kText},  {"packed", kText},
                         {"packedChannels", kText}, {"normalVariant", kText}, {"lod", kNumber},
                         {"udim", kNumber},       {"size", kNumber}},
                        "file");
            QCOMPARE(map.value("path").toString(), files.at(i).path);
            // The file's address carries the size and time the scan recorded.
            QCOMPARE(map.value("url").toUrl(),
                     LibraryPictureUrl::of(files.at(i).path, files.at(i).size, files.at(i).modified));
            // Guards the comparison above, which would prove little about the time if the scan had
            // recorded none.
            QVERIFY(files.at(i).modified > 0);
            // toLocalFile() gives the bare path, so whatever the address carries besides must not
            // alter which file it names.
            QCOMPARE(map.value("url").toUrl().toLocalFile(), files.at(i).path);
            QCOMPARE(map.value("size").toLongLong(), files.at(i).size);
            types.insert(files.at(i).type);
        }
        // The fixture really holds every kind the material list must sort out.
        QCOMPARE(types, (QSet<QString>{QStringLiteral("Mesh"), QStringLiteral("Texture"),
                                       QStringLiteral("Material"), QStringLiteral("Archive")}));

        // Only textures and materials, all carrying the asset's key and the
        // current settings; the viewport reads them back unchanged.
        const QVariantList materialMaps = details.value("materialFiles").toList();
        // The two pictures and the small usda file. The mesh and the archive of the same crate are
        // sorted out.
        QCOMPARE(materialMaps.size(), 3);
        for (const QVariant &value : materialMaps) {
            const QVariantMap map = value.toMap();
            verifyShape(map,
                        {{"name", kText},          {"path", kText},          {"folder", kText},
                         {"extension", kText},     {"type", kText},          {"channel", kText},
                         {"alias", kText},         {"previewAlias", kText},  {"packed", kText},
                         {"packedChannels", kText}, {"normalVariant", kText}, {"assetKey", kText},
                         {"settingsSignature", kText}, {"size", kNumber},    {"modified", kNumber},
                         {"lod", kNumber},         {"udim", kNumber}},
                        "material file");
            QVERIFY(map.value("type") == QStringLiteral("Texture") || map.value("type") == QStringLiteral("Material"));
            QCOMPARE(map.value("assetKey").toString(), crate.key);
        }
        // Built from the same database rows with the controller's current settings, so the
        // comparison below tests the way into the map and back out.
        QList<IndexedFile> expected = AppController::materialFilesForAsset(
            files, crate.key, AssetAnalyzer::settingsSignature(controller.settings()));
        // The map has no key for this flag, so what is read back cannot carry it. Clearing it here
        // keeps the two lists comparable.
        for (IndexedFile &file : expected)
            file.isPreview = false; // not part of the map
        QCOMPARE(PreviewViewport::indexedMaterialFiles(materialMaps), expected);
        // A time of 0 would survive the round trip even if the field were lost on the way.
        QVERIFY(expected.first().modified > 0);

        QCOMPARE(controller.selectedTags(), details.value("tags").toList());
    }

    void tagsMergeByName_data()
    {
        using Rows = TagRows;
        QTest::addColumn<Rows>("stored");
        QTest::addColumn<QVariantList>("expected");
        // One entry as the views get it: the shown name, its sources joined by a comma, and
        // whether one of them is the user.
        const auto tag = [](const QString &name, const QString &source, bool user) {
            return QVariant(QVariantMap{{"name", name}, {"source", source}, {"user", user}});
        };
        // Two sources of one name give a single entry, and one user source among them is enough to
        // set the flag.
        QTest::newRow("file name and user")
            << Rows{{"Wood", "filename"}, {"Wood", "user"}}
            << QVariantList{tag("Wood", "filename, user", true)};
        // The database orders by lower-cased name: the spaced one comes first.
        QTest::newRow("letter case and spaces")
            << Rows{{"Wood", "filename"}, {" wood", "ai"}}
            << QVariantList{tag(" wood", "ai, filename", false)};
        // Sources differing just in case count as one, so "user" and "USER" are not listed twice,
        // and either spelling marks the tag as the user's.
        QTest::newRow("one source in two cases")
            << Rows{{"Wood", "user"}, {"wood", "USER"}}
            << QVariantList{tag("wood", "USER", true)};
        QTest::newRow("blank name left out")
            << Rows{{"   ", "user"}, {"Oak", "filename"}}
            << QVariantList{tag("Oak", "filename", false)};
        QTest::newRow("distinct tags in name order")
            << Rows{{"Oak", "ai"}, {"Birch", "User"}}
            << QVariantList{tag("Birch", "User", true), tag("Oak", "ai", false)};
        QTest::newRow("none") << Rows{} << QVariantList{};
    }

    void tagsMergeByName()
    {
        // QFETCH is a macro, and a type written out with a comma would be split into two
        // arguments. The alias avoids that.
        QFETCH(TagRows, stored);
        QFETCH(QVariantList, expected);
        QVERIFY(writeObj(path(QStringLiteral("Crate/crate.obj"))));
        QVERIFY(scan());
        AppController controller;
        QVERIFY(load(controller));
        const AssetSummary crate = named(controller, QStringLiteral("crate"));
        // Written after the grid has loaded and before the selection, so the expected tags can
        // come only from a fresh read of the library.
        QVERIFY(setTags(crate.key, stored));

        controller.selectAsset(crate.id);
        QCOMPARE(controller.selectedTags(), expected);
    }

    void meshPreviewIgnoresTheThumbnailRules_data()
    {
        QTest::addColumn<QString>("asset");
        QTest::addColumn<QString>("mesh");
        QTest::addColumn<qlonglong>("size");
        QTest::newRow("below the size threshold") << "pebble" << "Pebble/pebble.obj" << qlonglong(5000);
        // Without a mesh the preview can open, the address is empty and the size is -1, not 0.
        QTest::newRow("not previewable") << "statue" << QString() << qlonglong(-1);
        QTest::newRow("previewable") << "bolt" << "Bolt/bolt.obj" << qlonglong(20000);
    }

    void meshPreviewIgnoresTheThumbnailRules()
    {
        QFETCH(QString, asset);
        QFETCH(QString, mesh);
        QFETCH(qlonglong, size);
        QVERIFY(writeTree());
        QVERIFY(scan());
        RenderSeam seam;
        // Holds renders back, so that the pending state checked below cannot already have passed
        // on to a finished one.
        seam.gated = true;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller));
        const AssetSummary selected = named(controller, asset);
        QVERIFY(selected.id != 0);

        controller.selectAsset(selected.id);
        const QVariantMap details = controller.selectedDetails();
        QCOMPARE(details.value("meshPreviewPath").toUrl(),
                 mesh.isEmpty() ? QUrl() : QUrl::fromLocalFile(path(mesh)));
        // Even with no mesh the value must be an empty QUrl and not a missing or null entry, since
        // the views rely on the type.
        QCOMPARE(details.value("meshPreviewPath").metaType(), kUrl);
        QCOMPARE(details.value("meshPreviewSize").toLongLong(), size);
        // No picture beside these meshes.
        QCOMPARE(details.value("previewUrl").toUrl(), QUrl());
        QCOMPARE(details.value("previewPath").toString(), QString());
        QVERIFY(details.value("materialFiles").toList().isEmpty());

        // Only a qualifying, previewable mesh is asked for at priority, once
        // its files have been looked at.
        QVERIFY(ThumbnailFixture::filesLooked(controller, selected.id));
        // The pebble falls short of the threshold at 5000 bytes and the statue cannot be
        // previewed, which leaves the bolt. The details above still offered the pebble's mesh for
        // the 3D preview.
        const bool rendered = asset == QLatin1String("bolt");
        QCOMPARE(grid(controller).generatedThumbnailState(selected.id),
                 rendered ? int(AssetListModel::ThumbnailPending) : int(AssetListModel::ThumbnailNone));
        QCOMPARE(controller.hasPriorityThumbnailWork(), rendered);
        // The gate is opened before the permits are given: later renders then do not stop at it,
        // and those already waiting can go on.
        seam.gated = false;
        seam.permits.release(10);
    }

    void selectingAnnouncesAndRebuilds()
    {
        QVERIFY(writeTree());
        QVERIFY(scan());
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller));
        const AssetSummary crate = named(controller, QStringLiteral("crate"));
        const AssetSummary bolt = named(controller, QStringLiteral("bolt"));

        // The thumbnail signal follows the asset signal through the controller.
        QStringList order;
        // One shared list records the order across the three signals, which separate spies could
        // not show.
        connect(&controller, &AppController::selectedAssetChanged, this, [&] { order << "asset"; });
        connect(&controller, &AppController::selectedThumbnailChanged, this, [&] { order << "thumbnail"; });
        connect(&controller, &AppController::selectedTagsChanged, this, [&] { order << "tags"; });

        controller.selectAsset(crate.id);
        // The thumbnail stands first although the asset signal sets it off: Qt runs slots in the
        // order of connection, and the controller's own link was made before the test's.
        QCOMPARE(order, (QStringList{"thumbnail", "asset", "tags"}));

        // An unknown id keeps the selection and says nothing.
        order.clear();
        const QVariantMap before = controller.selectedDetails();
        controller.selectAsset(987654);
        // Zero means no selection when read, but passing it does not clear one; it is refused like
        // any unknown id.
        controller.selectAsset(0);
        QCOMPARE(controller.selectedAssetId(), crate.id);
        QCOMPARE(controller.selectedDetails(), before);
        QVERIFY(order.isEmpty());

        // The same asset again reads the library afresh.
        QVERIFY(setTags(crate.key, {{"Pine", "user"}}));
        controller.selectAsset(crate.id);
        // Reselecting is not short-cut: all three announcements come again even though the id
        // stays the same.
        QCOMPARE(order, (QStringList{"thumbnail", "asset", "tags"}));
        QCOMPARE(controller.selectedTags(),
                 (QVariantList{QVariantMap{{"name", "Pine"}, {"source", "user"}, {"user", true}}}));

        // Another asset replaces the whole map.
        controller.selectAsset(bolt.id);
        QCOMPARE(controller.selectedAssetId(), bolt.id);
        QCOMPARE(controller.selectedDetails().value("name").toString(), bolt.name);
        // No tag of the crate, such as the "Pine" just written, may linger after the change.
        QVERIFY(controller.selectedTags().isEmpty());
        // Lets outstanding renders finish, so none is still running when the controller and the
        // seam are destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(controller.pendingThumbnails().isEmpty(), 30000);
    }

    // A user tag edit shows at once in the selected asset's tags.
    void tagEditRebuildsTheSelection()
    {
        QVERIFY(writeTree());
        QVERIFY(scan());
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller));
        const AssetSummary bolt = named(controller, QStringLiteral("bolt"));
        controller.selectAsset(bolt.id);
        // Set up after the selection, whose own tag announcement would otherwise be counted.
        QSignalSpy tags(&controller, &AppController::selectedTagsChanged);
        // The call takes no asset id and works on the selected one. The outer spaces are trimmed,
        // so "Steel" is looked for below.
        controller.addUserTag(QStringLiteral("  Steel "));
        QCOMPARE(tags.count(), 1);
        const QVariantList shown = controller.selectedTags();
        // Searches the list instead of comparing it whole, so tags the scan gave the bolt do not
        // matter.
        const bool found = std::any_of(shown.cbegin(), shown.cend(), [](const QVariant &value) {
            const QVariantMap map = value.toMap();
            return map.value("name") == QStringLiteral("Steel") && map.value("user").toBool();
        });
        QVERIFY2(found, qPrintable(QDebug::toString(shown)));
        QTRY_VERIFY_WITH_TIMEOUT(controller.pendingThumbnails().isEmpty(), 30000);
    }

    // A refresh reads a surviving selection's details afresh and drops a
    // vanished one.
    void refreshRebuildsOrDropsTheSelection()
    {
        QVERIFY(writeTree());
        QVERIFY(scan());
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller));
        const AssetSummary bolt = named(controller, QStringLiteral("bolt"));
        controller.selectAsset(bolt.id);
        // With the first look at the files finished, its answer cannot fall into the refresh that
        // is counted below.
        QVERIFY(ThumbnailFixture::filesLooked(controller, bolt.id));
        QVERIFY(setTags(bolt.key, {{"Brass", "user"}}));

        QSignalSpy selection(&controller, &AppController::selectedAssetChanged);
        QSignalSpy tags(&controller, &AppController::selectedTagsChanged);
        controller.refresh(false);
        // In a selection the tags are announced last, so their signal serves as the mark that the
        // rebuild is complete and the asset signal can be counted.
        QTRY_VERIFY_WITH_TIMEOUT(tags.count() == 1 && !controller.libraryLoading(), 20000);
        QCOMPARE(selection.count(), 1);
        QCOMPARE(controller.selectedAssetId(), bolt.id);
        QCOMPARE(controller.selectedTags(),
                 (QVariantList{QVariantMap{{"name", "Brass"}, {"source", "user"}, {"user", true}}}));

        // The same spies serve the second refresh, so their counts must start from zero.
        selection.clear();
        tags.clear();
        QVERIFY(removeFromLibrary(bolt.key));
        controller.refresh(false);
        QTRY_VERIFY_WITH_TIMEOUT(tags.count() == 1 && !controller.libraryLoading(), 20000);
        QCOMPARE(selection.count(), 1);
        // A dropped selection leaves nothing behind: id 0, an empty map, no tags and an empty
        // thumbnail address.
        QCOMPARE(controller.selectedAssetId(), qint64(0));
        QVERIFY(controller.selectedDetails().isEmpty());
        QVERIFY(controller.selectedTags().isEmpty());
        QCOMPARE(controller.selectedThumbnailUrl(), QUrl());
        QVERIFY(ScanFixture::waitSettled(controller));
    }

    void scanBatchDropsOnlyAVanishedSelection()
    {
        QVERIFY(writeTree());
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        // The controller does the scanning itself here, unlike in the other tests, because the
        // handling of its scan results is what is being tested.
        controller.addLibraryFolder(QUrl::fromLocalFile(m_fixture.libraryPath()));
        QVERIFY(ScanFixture::waitSettled(controller));
        const qint64 folderId = ScanFixture::folderIdFor(m_fixture.libraryPath());
        const AssetSummary crate = named(controller, QStringLiteral("crate"));
        QVERIFY(crate.id != 0);

        // A batch that rewrites another asset keeps the selection as it is.
        controller.selectAsset(crate.id);
        QVERIFY(ThumbnailFixture::filesLooked(controller, crate.id));
        // Taken once the look at the files is over, so a later difference could come only from the
        // rescan.
        const QVariantMap details = controller.selectedDetails();
        QSignalSpy selection(&controller, &AppController::selectedAssetChanged);
        // 30000 bytes in place of 20000, so the rescan finds the bolt changed.
        QVERIFY(writeObj(path(QStringLiteral("Bolt/bolt.obj")), 30000));
        controller.rescanFolder(folderId);
        QVERIFY(ScanFixture::waitSettled(controller));
        QCOMPARE(controller.selectedAssetId(), crate.id);
        QCOMPARE(controller.selectedDetails(), details);
        // Silence matters as much as the equal details: an announcement would make the views
        // rebuild for an asset that did not change.
        QCOMPARE(selection.count(), 0);

        // One whose files are gone is dropped with both announcements. (The
        // rewritten bolt has a new row id. The crate changes too: a batch
        // that only drops assets reports no change and reloads nothing.)
        const AssetSummary bolt = named(controller, QStringLiteral("bolt"));
        controller.selectAsset(bolt.id);
        QCOMPARE(controller.selectedAssetId(), bolt.id);
        QVERIFY(ThumbnailFixture::filesLooked(controller, bolt.id));
        // Cleared after the bolt is selected, as that selection was counted too.
        selection.clear();
        QSignalSpy tags(&controller, &AppController::selectedTagsChanged);
        QVERIFY(QDir(path(QStringLiteral("Bolt"))).removeRecursively());
        // A third size, 25000, makes the crate count as changed in the same rescan that loses the
        // bolt.
        QVERIFY(writeObj(path(QStringLiteral("Crate/crate.obj")), 25000));
        controller.rescanFolder(folderId);
        QVERIFY(ScanFixture::waitSettled(controller));
        QCOMPARE(controller.selectedAssetId(), qint64(0));
        QVERIFY(controller.selectedDetails().isEmpty());
        QCOMPARE(selection.count(), 1);
        QCOMPARE(tags.count(), 1);
        // The crate was rewritten in that scan and must still be listed, so just the vanished
        // asset has gone.
        QVERIFY(named(controller, QStringLiteral("crate")).id != 0);
    }

    // An asset on a share that stops answering: selecting it, asking the
    // context menu whether its thumbnail can be made again and opening its
    // folder never look at a file on the window's thread, which keeps
    // turning; the answers come once the share answers.
    void stalledShareHoldsNoWindow()
    {
        QVERIFY(writeTree());
        QVERIFY(scan());
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller));
        const AssetSummary crate = named(controller, QStringLiteral("crate"));
        const AssetSummary bolt = named(controller, QStringLiteral("bolt"));
        const QString share = path(QStringLiteral("Crate"));
        seam.gated = true;
        // A failed check returns from the test at once. This guard then frees waiting renders
        // before the controller, declared earlier, is destroyed.
        auto rendersAtLast = qScopeGuard([&seam] {
            seam.gated = false;
            seam.permits.release(10);
        });

        // Starts without permits, so a look at the share blocks until the test releases some.
        QSemaphore answer;
        // The looks run on other threads while the test reads and writes these from the window's
        // thread, hence the atomics.
        std::atomic<bool> stalling{true};
        std::atomic<int> held{0};
        std::atomic<bool> lookedOnWindow{false};
        QThread *const window = QThread::currentThread();
        controller.setFileLook([&](const QString &looked) {
            // Recorded for every look, on the share or not, and checked at the end.
            if (QThread::currentThread() == window)
                lookedOnWindow = true;
            // Matches the crate's folder and what lies in it. Looks at the bolt pass straight
            // through to the real file stamp.
            if (stalling.load() && looked.startsWith(share)) {
                // Counted before blocking, so the number tells how many looks have begun and not
                // how many were answered.
                ++held;
                // The time limit keeps a worker from hanging for good if the permits never come.
                answer.tryAcquire(1, 30000);
            }
            return FileStamp::of(looked);
        });
        auto answerAtLast = qScopeGuard([&] {
            // Switched off before the release, so looks that start afterwards do not block and the
            // permits go to those already waiting.
            stalling = false;
            answer.release(100);
        });
        QList<QUrl> opened;
        // Records the address instead of starting a file manager, and reports success.
        controller.setUrlOpener([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        // The timer fires only while this thread's event loop turns, so a rising count shows that
        // the window is not blocked.
        int ticks = 0;
        QTimer turning;
        connect(&turning, &QTimer::timeout, this, [&ticks] { ++ticks; });
        turning.start(10);
        QSignalSpy looked(&controller, &AppController::assetFilesLooked);

        // The details come from the library at once.
        controller.selectAsset(crate.id);
        QCOMPARE(controller.selectedAssetId(), crate.id);
        QCOMPARE(controller.selectedDetails().value("materialFiles").toList().size(), 3);
        // False here means not known yet; the question must return at once and not wait for the
        // look.
        QVERIFY(!controller.canRegenerateThumbnail(crate.id));
        controller.openFolder(crate.folder);
        QTRY_COMPARE(held.load(), 2); // one look at the files, one at the folder
        // Asked again meanwhile, they wait for the same looks.
        QVERIFY(!controller.canRegenerateThumbnail(crate.id));
        controller.openFolder(crate.folder);
        const int before = ticks;
        // Five more ticks while both looks are still blocked. This also gives a wrongly started
        // third look time to appear before the next check.
        QTRY_VERIFY(ticks >= before + 5);
        QCOMPARE(held.load(), 2);
        QVERIFY(controller.lookingAtAssetFiles(crate.id));
        QVERIFY(opened.isEmpty());
        QCOMPARE(looked.count(), 0);
        // No render may be asked for until the crate's files have been looked at.
        QCOMPARE(grid(controller).generatedThumbnailState(crate.id), int(AssetListModel::ThumbnailNone));
        // Another asset, elsewhere, is answered meanwhile.
        controller.selectAsset(bolt.id);
        // The first answer is the bolt's, so the two blocked looks do not hold up looks elsewhere.
        QTRY_COMPARE(looked.count(), 1);
        QVERIFY(controller.canRegenerateThumbnail(bolt.id));

        // The crate has to be the selected asset when its answer arrives, or its thumbnail would
        // not be asked for at priority.
        controller.selectAsset(crate.id);
        stalling = false;
        // The release is now done by hand in the guard's order, so the guard is no longer needed.
        answerAtLast.dismiss();
        answer.release(100);
        QTRY_VERIFY(controller.canRegenerateThumbnail(crate.id));
        // Two requests for the same folder must lead to one opening.
        QTRY_COMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(crate.folder)});
        // The crate's thumbnail went out with the answer, at priority.
        QTRY_COMPARE(grid(controller).generatedThumbnailState(crate.id),
                     int(AssetListModel::ThumbnailPending));
        QVERIFY(!lookedOnWindow.load());
        rendersAtLast.dismiss();
        seam.gated = false;
        seam.permits.release(10);
        QTRY_VERIFY_WITH_TIMEOUT(controller.pendingThumbnails().isEmpty(), 30000);
    }

    void bootstrapDropsAVanishedSelection_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("removed") << true;
        QTest::newRow("surviving") << false;
    }

    void bootstrapDropsAVanishedSelection()
    {
        QFETCH(bool, removed);
        QVERIFY(writeTree());
        QVERIFY(scan());
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller));
        const AssetSummary crate = named(controller, QStringLiteral("crate"));
        controller.selectAsset(crate.id);
        QVERIFY(ThumbnailFixture::filesLooked(controller, crate.id));
        const QVariantMap details = controller.selectedDetails();
        // The row is deleted after the grid has loaded, so until the bootstrap the controller
        // still shows a selection that no longer exists.
        if (removed)
            QVERIFY(removeFromLibrary(crate.key));

        QSignalSpy selection(&controller, &AppController::selectedAssetChanged);
        controller.startAsyncBootstrap();
        QTRY_VERIFY_WITH_TIMEOUT(controller.bootstrapApplied(), 20000);
        QCOMPARE(controller.selectedAssetId(), removed ? qint64(0) : crate.id);
        QCOMPARE(controller.selectedDetails(), removed ? QVariantMap() : details);
        // A surviving selection goes through a bootstrap unannounced, whereas refresh() announces
        // it once even if it survives.
        QCOMPARE(selection.count(), removed ? 1 : 0);
        QVERIFY(ScanFixture::waitSettled(controller));
    }
};

QTEST_MAIN(TestControllerSelection)
#include "tst_controllerselection.moc"
