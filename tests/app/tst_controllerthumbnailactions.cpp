// What the inspector and the grid's menu do with one asset's thumbnail:
// asking for it at priority, regenerating it, replacing it with a picture of
// the 3D preview and choosing the picture shown for the selection. Real
// library, real thumbnail service and cache; only the render is a seam.
#include "LibraryFixture.h"
#include "ScanFixture.h"
#include "ThumbnailFixture.h"

#include "library/LibraryPictureUrl.h"
#include "preview/PreviewThumbnailImageProvider.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using ThumbnailFixture::consumerFor;
using ThumbnailFixture::filesLooked;
using ThumbnailFixture::writeObj;

// Runs a real AppController over mesh files written to a temporary library and checks the grid's
// thumbnail state, the selected picture, the status text and the number of renders after an
// action. The cases write files, load them into the grid, act, and then wait in two stages:
// filesLooked for the look at an asset's files, settled for the pending thumbnails. Judging a
// result before the matching wait would race with that work. RenderSeam takes the place of the
// renderer and counts renders; its gate can hold one so that the pending state can be observed.
class TestControllerThumbnailActions : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

    // The cast is unchecked: it holds only as long as the controller's assets model really is an
    // AssetListModel.
    static AssetListModel &grid(AppController &controller)
    {
        return *static_cast<AssetListModel *>(controller.assetsModel());
    }
    QString path(const QString &relative) const
    {
        return m_fixture.libraryPath() + QLatin1Char('/') + relative;
    }
    // One folder per name holding `<name>.obj`.
    QString meshPath(const QString &name) const { return path(QStringLiteral("%1/%1.obj").arg(name)); }
    bool writeMeshes(const QStringList &names) const
    {
        for (const QString &name : names) {
            if (!writeObj(meshPath(name)))
                return false;
        }
        return true;
    }
    // Waits for both rows and the end of loading, because rows alone could belong to a load still
    // under way. An empty library never meets the first condition, so this returns false after 20
    // seconds; scan at least one asset first.
    static bool load(AppController &controller)
    {
        controller.refresh(false);
        return QTest::qWaitFor([&] {
            return controller.assetsModel()->rowCount() > 0 && !controller.libraryLoading();
        }, 20000);
    }
    static AssetSummary named(AppController &controller, const QString &name)
    {
        return LibraryFixture::assetNamed(grid(controller).assets(), name);
    }
    // Returns true at once when nothing is pending, so it proves something only after the request
    // has been entered. Callers that go through the look at the files therefore wait for
    // filesLooked first.
    static bool settled(AppController &controller)
    {
        return QTest::qWaitFor([&] { return controller.pendingThumbnails().isEmpty(); }, 30000);
    }
    static QString fileNameOf(const QUrl &url) { return QFileInfo(url.path()).fileName(); }
    // A QImage made from a size and a format has uninitialised pixels, so the fill is what makes
    // the picture predictable.
    static QImage filled(const QColor &color, const QSize &size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }
    // Leaves room for what scaling and encoding do to a colour. The bound is strict: for pure red,
    // with 255 in the red channel, 216 passes and 215 does not.
    static bool near(QRgb pixel, const QColor &color)
    {
        return qAbs(qRed(pixel) - color.red()) < 40 && qAbs(qGreen(pixel) - color.green()) < 40
               && qAbs(qBlue(pixel) - color.blue()) < 40;
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    // A QVERIFY that fails here makes Qt Test pass over the test function, so no case runs without
    // its home folder.
    void init() { QVERIFY(m_fixture.makeHome()); }

    void priorityRequestPromotesAndLeavesFinishedAlone()
    {
        QVERIFY(writeMeshes({QStringLiteral("anvil"), QStringLiteral("barrel")}));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false));
        RenderSeam seam;
        // Closed before the controller exists, so that anvil's render cannot finish and remove the
        // pending entry while the two sets of figures are compared.
        seam.gated = true;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller));
        const AssetSummary anvil = named(controller, QStringLiteral("anvil"));
        const AssetSummary barrel = named(controller, QStringLiteral("barrel"));
        // Pending thumbnails are looked up by normalized path. With the raw path, value() could
        // miss and return a default entry instead of reporting an error.
        const QString key = AppController::normalizedThumbnailPath(meshPath(QStringLiteral("anvil")));

        // Pending from the catch-up: asked for at priority, the request moves
        // up in the service's queue; no second request, the entry unchanged.
        AppController::ThumbnailCandidate background;
        background.sourcePath = meshPath(QStringLiteral("anvil"));
        background.consumers = {consumerFor(anvil, background.sourcePath)};
        QVERIFY(controller.submitThumbnailCandidate(background, PreviewThumbnailService::Background));
        const PreviewThumbnailService::Stats before = controller.thumbnailService()->stats();
        controller.requestMeshThumbnail(anvil.id);
        const PreviewThumbnailService::Stats after = controller.thumbnailService()->stats();
        // The stages are added up because the job may pass from one counter to the next between
        // the two snapshots. A second request for the same mesh would raise the sum by one.
        QCOMPARE(after.pending + after.activeImports + after.renderQueue,
                 before.pending + before.activeImports + before.renderQueue);
        QCOMPARE(controller.pendingThumbnails().size(), 1);
        const AppController::PendingThumbnail entry = controller.pendingThumbnails().value(key);
        QVERIFY(entry.background && !entry.priority);
        QCOMPARE(entry.consumers.size(), 1);
        QCOMPARE(grid(controller).generatedThumbnailState(anvil.id), int(AssetListModel::ThumbnailPending));

        seam.gated = false;
        // Opening the gate covers renders that have yet to reach it; the permits free one that is
        // already waiting there. Both are needed, as it is not known here how far the render has
        // come.
        seam.permits.release(10);
        QVERIFY(settled(controller));
        QCOMPARE(seam.renders.load(), 1);
        const QUrl ready = grid(controller).generatedThumbnailUrl(anvil.id);

        // Ready, and failed: left alone.
        seam.failing = true;
        controller.requestMeshThumbnail(barrel.id);
        QVERIFY(filesLooked(controller, barrel.id));
        QVERIFY(settled(controller));
        QCOMPARE(grid(controller).generatedThumbnailState(barrel.id), int(AssetListModel::ThumbnailFailed));
        // One render for anvil and one failed render for barrel. Failing was switched on only
        // after anvil had settled, so its picture is not affected and the two finished outcomes
        // can be asked for again side by side.
        QCOMPARE(seam.renders.load(), 2);
        controller.requestMeshThumbnail(anvil.id);
        controller.requestMeshThumbnail(barrel.id);
        QVERIFY(controller.pendingThumbnails().isEmpty());
        QCOMPARE(grid(controller).generatedThumbnailUrl(anvil.id), ready);
        QCOMPARE(grid(controller).generatedThumbnailState(barrel.id), int(AssetListModel::ThumbnailFailed));
    }

    // Unknown ids, assets without a mesh and vanished meshes: nothing happens.
    void actionsIgnoreWhatTheyCannotApplyTo()
    {
        QVERIFY(writeMeshes({QStringLiteral("anvil")}));
        QVERIFY(LibraryFixture::writeFile(path(QStringLiteral("Rock/rock_basecolor.png"))));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false));
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller));
        const AssetSummary rock = named(controller, QStringLiteral("rock"));
        const AssetSummary anvil = named(controller, QStringLiteral("anvil"));
        // The non-zero id shows that the asset was found at all; without this check a missed
        // lookup would turn the rock's turn in the loop into a second unknown id.
        QVERIFY(rock.id != 0 && !rock.hasMesh);
        // Removed after loading, so the grid still lists anvil as an asset with a mesh and only
        // the disk knows better.
        QVERIFY(QFile::remove(meshPath(QStringLiteral("anvil"))));

        // Created after loading, so messages from the load do not count and zero at the end speaks
        // for the actions alone.
        QSignalSpy status(&controller, &AppController::statusMessageChanged);
        const QImage image = filled(Qt::red, QSize(8, 8));
        // Nothing in the loop waits, so anvil's refusals here may come before the look at its
        // files has reported. The checks after filesLooked repeat them with that finding in.
        for (const qint64 id : {qint64(987654), rock.id, anvil.id}) {
            controller.requestMeshThumbnail(id);
            QVERIFY(!controller.canRegenerateThumbnail(id));
            controller.regenerateThumbnail(id);
            QVERIFY(!controller.updateThumbnailFromPreview(id, image));
            QCOMPARE(grid(controller).generatedThumbnailState(id), int(AssetListModel::ThumbnailNone));
        }
        // The vanished mesh as its files' look found it: still nothing.
        QVERIFY(filesLooked(controller, anvil.id));
        QVERIFY(!controller.canRegenerateThumbnail(anvil.id));
        QVERIFY(!controller.updateThumbnailFromPreview(anvil.id, image));
        QCOMPARE(grid(controller).generatedThumbnailState(anvil.id), int(AssetListModel::ThumbnailNone));
        QVERIFY(controller.pendingThumbnails().isEmpty());
        QCOMPARE(status.count(), 0);
        QCOMPARE(seam.renders.load(), 0);
    }

    // The first two rows share the source "Explicit preview", so the source alone does not decide.
    // The alias does: vase_preview.png, found by the word "preview", keeps its picture, while
    // vase.png, found by the folder's name, gives way to a render.
    void explicitPreviewDecidesThePicture_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<bool>("keepsPicture");
        QTest::newRow("preview word") << "vase/vase_preview.png" << "Explicit preview" << "preview" << true;
        QTest::newRow("folder name") << "vase/vase.png" << "Explicit preview" << "folder-name" << false;
        QTest::newRow("base colour fallback")
            << "vase/vase_basecolor.png" << "Base Color fallback" << QString() << false;
        QTest::newRow("no picture") << QString() << QString() << QString() << false;
    }

    void explicitPreviewDecidesThePicture()
    {
        QFETCH(QString, picture);
        QFETCH(QString, source);
        QFETCH(QString, alias);
        QFETCH(bool, keepsPicture);
        QVERIFY(writeMeshes({QStringLiteral("vase")}));
        if (!picture.isEmpty())
            QVERIFY(LibraryFixture::writeFile(path(picture)));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false));
        RenderSeam seam;
        seam.gated = true;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller));
        QCOMPARE(controller.assetsModel()->rowCount(), 1);
        const AssetSummary vase = named(controller, QStringLiteral("vase"));
        QCOMPARE(vase.previewSource, source);
        QCOMPARE(vase.previewAlias, alias);
        // The picture's address carries the size and time the scan found.
        const QFileInfo pictureFile(path(picture));
        // With no picture, path() yields the library folder itself, so the file information above
        // describes a folder. The empty URL is chosen first to keep that from becoming an address.
        const QUrl pictureUrl =
            picture.isEmpty() ? QUrl()
                              : LibraryPictureUrl::of(pictureFile.filePath(), pictureFile.size(),
                                                      pictureFile.lastModified().toMSecsSinceEpoch());

        QCOMPARE(controller.selectedThumbnailUrl(), QUrl()); // nothing selected
        // Asking looks at the files; the answer follows.
        QTRY_COMPARE(controller.canRegenerateThumbnail(vase.id), !keepsPicture);
        QSignalSpy thumbnail(&controller, &AppController::selectedThumbnailChanged);
        controller.selectAsset(vase.id);
        // Until a generated thumbnail exists the asset's own picture shows.
        QCOMPARE(controller.selectedThumbnailUrl(), pictureUrl);
        QVERIFY(filesLooked(controller, vase.id));
        QCOMPARE(grid(controller).generatedThumbnailState(vase.id),
                 keepsPicture ? int(AssetListModel::ThumbnailNone) : int(AssetListModel::ThumbnailPending));

        // Drops what the selection itself emitted. The single signal expected below is then the
        // change from the asset's own picture, or from none, to the generated one.
        thumbnail.clear();
        seam.gated = false;
        seam.permits.release(10);
        QVERIFY(settled(controller));
        if (keepsPicture) {
            // None of the actions touches an asset that keeps its picture.
            controller.regenerateThumbnail(vase.id);
            QVERIFY(!controller.updateThumbnailFromPreview(vase.id, filled(Qt::red, QSize(8, 8))));
            QCOMPARE(seam.renders.load(), 0);
            QCOMPARE(grid(controller).generatedThumbnailState(vase.id), int(AssetListModel::ThumbnailNone));
            QCOMPARE(controller.selectedThumbnailUrl(), pictureUrl);
            QCOMPARE(controller.statusMessage(), QString());
            return;
        }
        QCOMPARE(thumbnail.count(), 1);
        const QUrl generated = grid(controller).generatedThumbnailUrl(vase.id);
        QVERIFY(generated.toString().startsWith(QStringLiteral("image://thumbnails/")));
        QCOMPARE(controller.selectedThumbnailUrl(), generated);
    }

    void regenerateDropsOnlyItsOwnCacheFile()
    {
        QVERIFY(writeMeshes({QStringLiteral("bolt")}));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false));
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        PreviewThumbnailImageProvider provider;
        controller.setThumbnailImageProvider(&provider);
        QVERIFY(load(controller));
        const AssetSummary bolt = named(controller, QStringLiteral("bolt"));
        controller.selectAsset(bolt.id);
        QVERIFY(filesLooked(controller, bolt.id));
        QVERIFY(settled(controller));
        const QUrl first = grid(controller).generatedThumbnailUrl(bolt.id);
        QVERIFY(!first.isEmpty());

        const QDir cache(PreviewThumbnailCache::cacheDirectory());
        QVERIFY(cache.mkpath(QStringLiteral(".")));
        const QString cached = cache.filePath(fileNameOf(first));
        // Puts a ten-byte file under the name the thumbnail's URL carries, so that its
        // disappearance shows regeneration clearing that cache entry. The folder is made first
        // because it need not exist yet.
        QVERIFY(LibraryFixture::writeFile(cached, 10));

        QSignalSpy thumbnail(&controller, &AppController::selectedThumbnailChanged);
        // Done once a fresh look at its files finds the mesh.
        controller.regenerateThumbnail(bolt.id);
        QVERIFY(filesLooked(controller, bolt.id));
        // The seam is not gated in this case, so the message, the deleted file and the pending
        // state are checked here, before settled lets the render's result in and the state moves
        // on to ready.
        QCOMPARE(controller.statusMessage(), QStringLiteral("Regenerating thumbnail for %1.").arg(bolt.name));
        QVERIFY(!QFileInfo::exists(cached));
        QVERIFY(thumbnail.count() >= 1);
        QCOMPARE(grid(controller).generatedThumbnailState(bolt.id), int(AssetListModel::ThumbnailPending));
        QVERIFY(settled(controller));
        QCOMPARE(seam.renders.load(), 2);
        const QUrl second = grid(controller).generatedThumbnailUrl(bolt.id);
        // The mesh has not changed, yet the URL must: Qt Quick caches pictures by URL and would go
        // on showing the old one under the same address.
        QVERIFY(second != first);
        QCOMPARE(controller.selectedThumbnailUrl(), second);

        // A file that cannot be deleted does not stop the new render.
        QVERIFY(cache.mkpath(fileNameOf(second) + QStringLiteral("/keep")));
        controller.regenerateThumbnail(bolt.id);
        QVERIFY(filesLooked(controller, bolt.id));
        QVERIFY(settled(controller));
        QCOMPARE(seam.renders.load(), 3);
        QVERIFY(grid(controller).generatedThumbnailUrl(bolt.id) != second);
        QCOMPARE(grid(controller).generatedThumbnailState(bolt.id), int(AssetListModel::ThumbnailReady));

        // Whatever the URL says, only a file of that name inside the cache
        // folder goes.
        const QString outside = QFileInfo(cache.absolutePath()).dir().filePath(QStringLiteral("victim.webp"));
        const QString inside = cache.filePath(QStringLiteral("victim.webp"));
        QVERIFY(LibraryFixture::writeFile(outside, 10));
        QVERIFY(LibraryFixture::writeFile(inside, 10));
        // Decoded, the path reads ../victim.webp, which from the cache folder leads to the outside
        // file. Cut down to its last part it is victim.webp, so the copy inside the cache must go
        // and the one outside must stay.
        grid(controller).setGeneratedThumbnailUrl(
            bolt.id, QUrl(QStringLiteral("image://thumbnails/..%2Fvictim.webp?v=99")));
        controller.regenerateThumbnail(bolt.id);
        QVERIFY(filesLooked(controller, bolt.id));
        QVERIFY(settled(controller));
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(!QFileInfo::exists(inside));
        // Here the URL names the outside file by its full path and under another scheme. The
        // inside copy went in the round before, so only the survival of the outside file is left
        // to check.
        grid(controller).setGeneratedThumbnailUrl(bolt.id, QUrl(QStringLiteral("file:///%1").arg(outside)));
        controller.regenerateThumbnail(bolt.id);
        QVERIFY(filesLooked(controller, bolt.id));
        QVERIFY(settled(controller));
        QVERIFY(QFileInfo::exists(outside));

        // A vanished mesh cannot be rendered again: nothing changes.
        const QUrl shown = grid(controller).generatedThumbnailUrl(bolt.id);
        // Clears the message of the earlier regenerations; otherwise the empty status expected
        // below could not show that this attempt said nothing.
        controller.setStatus(QString());
        QVERIFY(QFile::remove(meshPath(QStringLiteral("bolt"))));
        controller.regenerateThumbnail(bolt.id);
        QVERIFY(filesLooked(controller, bolt.id));
        QCOMPARE(grid(controller).generatedThumbnailUrl(bolt.id), shown);
        QCOMPARE(controller.statusMessage(), QString());
        QVERIFY(!controller.canRegenerateThumbnail(bolt.id));
    }

    void previewPictureReplacesTheThumbnailForTheRun()
    {
        QVERIFY(writeMeshes({QStringLiteral("bolt"), QStringLiteral("cog")}));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false));
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        PreviewThumbnailImageProvider provider;
        controller.setThumbnailImageProvider(&provider);
        QVERIFY(load(controller));
        const AssetSummary bolt = named(controller, QStringLiteral("bolt"));
        controller.selectAsset(bolt.id);
        QVERIFY(filesLooked(controller, bolt.id));
        QVERIFY(settled(controller));
        const QUrl rendered = grid(controller).generatedThumbnailUrl(bolt.id);

        // A null picture: false, and not a word in the status.
        QSignalSpy status(&controller, &AppController::statusMessageChanged);
        QVERIFY(!controller.updateThumbnailFromPreview(bolt.id, QImage()));
        QCOMPARE(status.count(), 0);
        QCOMPARE(grid(controller).generatedThumbnailUrl(bolt.id), rendered);

        // Twice for the same unchanged mesh: one file, a new URL each time,
        // and the provider serves the second picture, not its cached first.
        // The picture is stored on a worker; the status says when.
        QSignalSpy thumbnail(&controller, &AppController::selectedThumbnailChanged);
        // True means only that the picture was accepted. Whether it was stored is known later, so
        // the new URL is read only after the status has changed.
        QVERIFY(controller.updateThumbnailFromPreview(bolt.id, filled(Qt::red, QSize(640, 360))));
        QTRY_COMPARE(controller.statusMessage(), QStringLiteral("Updated thumbnail for %1.").arg(bolt.name));
        const QUrl red = grid(controller).generatedThumbnailUrl(bolt.id);
        QVERIFY(red != rendered);
        QCOMPARE(controller.selectedThumbnailUrl(), red);
        QSize size;
        QImage served = provider.requestImage(fileNameOf(red), &size, QSize());
        // A 640 by 360 picture comes back as a 256 by 256 square. Only the centre pixel is
        // compared, which leaves open how the picture is fitted to the square.
        QCOMPARE(served.size(), QSize(256, 256));
        QVERIFY(near(served.pixel(128, 128), Qt::red));

        // An extreme shape: fitted whole into 256 pixels of height, its width would be 3 * 256 /
        // 2000, about 0.38 of a pixel. The centre of the stored picture must be blue all the same.
        QVERIFY(controller.updateThumbnailFromPreview(bolt.id, filled(Qt::blue, QSize(3, 2000))));
        // Waits for the URL and not for the status, because the status already holds the same
        // "Updated thumbnail" text from the red picture and would satisfy a wait at once.
        QTRY_VERIFY(grid(controller).generatedThumbnailUrl(bolt.id) != red);
        const QUrl blue = grid(controller).generatedThumbnailUrl(bolt.id);
        QCOMPARE(fileNameOf(blue), fileNameOf(red));
        served = provider.requestImage(fileNameOf(blue), &size, QSize());
        QVERIFY(near(served.pixel(128, 128), Qt::blue));
        QCOMPARE(thumbnail.count(), 2);
        QCOMPARE(grid(controller).generatedThumbnailState(bolt.id), int(AssetListModel::ThumbnailReady));
        // Not the key the service renders under: the next start renders again.
        const std::optional<PreviewThumbnailCache::Key> key =
            PreviewThumbnailCache::makeKey(meshPath(QStringLiteral("bolt")), QString());
        QVERIFY(key);
        QCOMPARE(PreviewThumbnailCache::fileNameForKey(*key), fileNameOf(blue));

        // A write that fails says so and keeps the thumbnail shown.
        const AssetSummary cog = named(controller, QStringLiteral("cog"));
        controller.selectAsset(cog.id);
        QVERIFY(filesLooked(controller, cog.id));
        // Cog needs a finished thumbnail of its own before the failing write; without one there
        // would be nothing to show that the old picture is kept.
        QVERIFY(settled(controller));
        const QUrl cogShown = grid(controller).generatedThumbnailUrl(cog.id);
        const std::optional<PreviewThumbnailCache::Key> cogKey =
            PreviewThumbnailCache::makeKey(meshPath(QStringLiteral("cog")), QString());
        QVERIFY(cogKey);
        // Occupies the exact path the picture would be written to with a folder that is not empty,
        // so the write on the worker has to fail.
        QVERIFY(QDir().mkpath(PreviewThumbnailCache::pathForKey(*cogKey) + QStringLiteral("/blocked")));
        // Still true, since the picture is accepted before the write is tried. The failure arrives
        // only through the status.
        QVERIFY(controller.updateThumbnailFromPreview(cog.id, filled(Qt::green, QSize(16, 16))));
        QTRY_COMPARE(controller.statusMessage(), QStringLiteral("Unable to update thumbnail for %1.").arg(cog.name));
        QCOMPARE(grid(controller).generatedThumbnailUrl(cog.id), cogShown);

        // A mesh gone since its files were looked at: nothing stored, not a
        // word; once a look has found it gone, refused at once.
        controller.setStatus(QString());
        QVERIFY(QFile::remove(meshPath(QStringLiteral("bolt"))));
        QVERIFY(controller.updateThumbnailFromPreview(bolt.id, filled(Qt::red, QSize(8, 8))));
        // Neither the URL nor the status changes on this path, so the end of the storing is the
        // one thing to wait for. Without the wait, the checks below would pass before the worker
        // had done anything.
        QTRY_VERIFY(!controller.storingPreviewThumbnail(bolt.id));
        QCOMPARE(grid(controller).generatedThumbnailUrl(bolt.id), blue);
        QVERIFY(!controller.statusMessage().contains(bolt.name));
        controller.selectAsset(bolt.id);
        // Until this look reports, the controller still takes the mesh for present and would
        // accept the picture, as it did a moment ago. The refusal below depends on this wait.
        QVERIFY(filesLooked(controller, bolt.id));
        QVERIFY(!controller.updateThumbnailFromPreview(bolt.id, filled(Qt::red, QSize(8, 8))));
        QCOMPARE(grid(controller).generatedThumbnailUrl(bolt.id), blue);
    }

    // A mesh that changes while its thumbnail renders is not published; the
    // asset goes back to no thumbnail, so selecting it renders it afresh.
    void changedMeshRendersAgainWhenSelected()
    {
        QVERIFY(writeMeshes({QStringLiteral("bolt")}));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false));
        RenderSeam seam;
        seam.gated = true;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller));
        const AssetSummary bolt = named(controller, QStringLiteral("bolt"));
        controller.selectAsset(bolt.id);
        QVERIFY(filesLooked(controller, bolt.id));
        QCOMPARE(grid(controller).generatedThumbnailState(bolt.id), int(AssetListModel::ThumbnailPending));
        // The seam counts a render when it starts, before it waits at the gate. At one, the old
        // mesh has already been imported, so the rewrite that follows falls between import and
        // publication; any earlier, the new file might simply be imported.
        QTRY_VERIFY_WITH_TIMEOUT(seam.renders.load() == 1, 30000);
        QVERIFY(writeObj(meshPath(QStringLiteral("bolt")), 30000));
        seam.permits.release(1);
        QVERIFY(settled(controller));
        QCOMPARE(grid(controller).generatedThumbnailState(bolt.id), int(AssetListModel::ThumbnailNone));
        QCOMPARE(grid(controller).generatedThumbnailUrl(bolt.id), QUrl());

        seam.gated = false;
        QSignalSpy thumbnail(&controller, &AppController::selectedThumbnailChanged);
        // Bolt is already the selected asset. Selecting it again must still have its files looked
        // at and, as its state is back to none, ask for a render.
        controller.selectAsset(bolt.id);
        QVERIFY(filesLooked(controller, bolt.id));
        QVERIFY(settled(controller));
        // The discarded render and the new one.
        QCOMPARE(seam.renders.load(), 2);
        QCOMPARE(grid(controller).generatedThumbnailState(bolt.id), int(AssetListModel::ThumbnailReady));
        QCOMPARE(controller.selectedThumbnailUrl(), grid(controller).generatedThumbnailUrl(bolt.id));
        QVERIFY(thumbnail.count() >= 2); // the selection, then the published picture
    }

    // After a scan batch each rewritten asset is asked for in turn, 75 ms
    // apart; the catch-up waits until the last has been asked for.
    void rescanFollowUpRequestsEachRewrittenAsset()
    {
        const QStringList names{QStringLiteral("anvil"), QStringLiteral("barrel"), QStringLiteral("crate")};
        QVERIFY(writeMeshes(names));
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        QHash<qint64, qint64> askedAt; // asset id -> ms since the batch ended
        bool catchUpBeforeLast = false;
        QElapsedTimer clock;
        connect(&grid(controller), &QAbstractItemModel::dataChanged, this, [&] {
            for (const AssetSummary &asset : grid(controller).assets()) {
                // Only the first departure from "no thumbnail" is recorded. Later changes, such as
                // pending to ready, must not overwrite the time, or the gaps would measure
                // rendering instead of asking.
                if (!askedAt.contains(asset.id)
                    && grid(controller).generatedThumbnailState(asset.id) != AssetListModel::ThumbnailNone) {
                    // The clock starts when scanning ends, so -1 marks an asset asked for too
                    // early. It sorts to the front and fails the check on the first time.
                    askedAt.insert(asset.id, clock.isValid() ? clock.elapsed() : -1);
                    // The size is read after the insertion: with three names the timer is checked
                    // at the first and second asset but not at the third, after which the catch-up
                    // may be armed.
                    if (askedAt.size() < names.size() && controller.thumbnailCatchUpTimerActive())
                        catchUpBeforeLast = true;
                }
            }
        });
        connect(&controller, &AppController::scanningChanged, this, [&] {
            if (!controller.scanning())
                clock.start();
        });
        controller.addLibraryFolder(QUrl::fromLocalFile(m_fixture.libraryPath()));
        QVERIFY(ScanFixture::waitSettled(controller));
        QTRY_COMPARE_WITH_TIMEOUT(askedAt.size(), qsizetype(names.size()), 30000);
        QList<qint64> times = askedAt.values();
        // A QHash returns its values in no particular order, and the gaps make sense only between
        // neighbours in time.
        std::sort(times.begin(), times.end());
        QVERIFY2(times.first() >= 0, "asked for before the batch ended");
        // Ten milliseconds are allowed for timer inaccuracy and for elapsed() counting whole
        // milliseconds. With an interval of 75, a gap of 65 still passes.
        for (qsizetype i = 1; i < times.size(); ++i)
            QVERIFY2(times.at(i) - times.at(i - 1) >= AppController::kRescanFollowUpIntervalMs - 10,
                     qPrintable(QDebug::toString(times)));
        QVERIFY(!catchUpBeforeLast);
        QTRY_VERIFY_WITH_TIMEOUT(controller.thumbnailCatchUpPrepared(), 10000);
        QVERIFY(settled(controller));
        // One render for each mesh: the catch-up that runs after the follow-up must not render the
        // same assets a second time.
        QCOMPARE(seam.renders.load(), int(names.size()));
    }
};

QTEST_MAIN(TestControllerThumbnailActions)
#include "tst_controllerthumbnailactions.moc"
