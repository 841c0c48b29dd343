// Favourites, user tags, tag suggestions, asset removal, the collection scope
// and opening a folder, on a real library scanned from a small tree.
#include "LibraryFixture.h"

#include "library/EditLimits.h"
#include "search/UnifiedSearchModel.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>

class TestControllerCollections : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;
    Taxonomy m_taxonomy;

    std::unique_ptr<AppController> bootstrapped()
    {
        auto controller = std::make_unique<AppController>();
        controller->startAsyncBootstrap();
        if (!QTest::qWaitFor([&] { return controller->bootstrapApplied() && idle(*controller); }, 20000))
            return {};
        return controller;
    }

    static bool idle(AppController &controller)
    {
        return !controller.libraryLoading() && !controller.taxonomyMaintenanceRunning()
               && !controller.aiSearchIndexRebuilding();
    }

    std::unique_ptr<AppController> scannedLibrary()
    {
        if (!m_fixture.writeTree(m_fixture.libraryPath()) || !LibraryFixture::scanInto(m_fixture.libraryPath()))
            return {};
        return bootstrapped();
    }

    static void select(AppController &controller, qint64 assetId)
    {
        controller.selectAsset(assetId);
        QCOMPARE(controller.selectedAssetId(), assetId);
    }

    static AssetListModel &grid(AppController &controller)
    {
        return *static_cast<AssetListModel *>(controller.assetsModel());
    }

    static AssetSummary named(AppController &controller, const QString &fragment)
    {
        AssetListModel &model = grid(controller);
        for (int row = 0; row < model.rowCount(); ++row) {
            const AssetSummary asset = model.asset(model.index(row));
            if (asset.name.contains(fragment, Qt::CaseInsensitive))
                return asset;
        }
        return {};
    }

    static int gridRowOf(AppController &controller, qint64 assetId)
    {
        AssetListModel &model = grid(controller);
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.data(model.index(row), AssetListModel::AssetIdRole).toLongLong() == assetId)
                return row;
        }
        return -1;
    }

    static bool resultsHold(QAbstractItemModel *model, qint64 assetId)
    {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->data(model->index(row, 0), UnifiedSearchModel::LocalAssetIdRole).toLongLong() == assetId)
                return true;
        }
        return false;
    }

    static QStringList tagNames(const QString &key, const QString &source = QString())
    {
        Database database(AppController::databasePath());
        database.open();
        QStringList names;
        for (const TagValue &tag : database.tagsForAsset(key)) {
            if (source.isEmpty() || tag.source == source)
                names.append(tag.name);
        }
        return names;
    }

    // Holds the library's write lock from another connection while it lives,
    // as a committing scan does.
    // Every write the edits make fails in the library itself (a full disk,
    // a damaged page): a lock they would only wait out.
    struct FailingWrites
    {
        static constexpr const char *tables[] = {"favorites", "asset_tags", "asset_exclusions"};
        bool take()
        {
            for (const char *table : tables) {
                if (!LibraryFixture::execOnLibrary(
                        QStringLiteral("CREATE TRIGGER fail_%1 BEFORE INSERT ON %1 BEGIN SELECT "
                                       "RAISE(ABORT,'forced failure'); END")
                            .arg(QLatin1String(table))))
                    return false;
            }
            return true;
        }
        ~FailingWrites()
        {
            for (const char *table : tables)
                LibraryFixture::execOnLibrary(
                    QStringLiteral("DROP TRIGGER IF EXISTS fail_%1").arg(QLatin1String(table)));
        }
    };

private slots:
    void initTestCase()
    {
        LibraryFixture::initApplication();
        m_taxonomy = Taxonomy::load(QStringLiteral(":/config/taxonomy.json"));
        QVERIFY(m_taxonomy.loaded);
    }
    void init() { QVERIFY(m_fixture.makeHome()); }

    void favouriteReachesGridAndSelection()
    {
        auto controller = scannedLibrary();
        QVERIFY(controller);
        const AssetSummary chair = named(*controller, QStringLiteral("chair"));
        const AssetSummary rock = named(*controller, QStringLiteral("rock"));
        QVERIFY(chair.id != 0 && rock.id != 0);
        // After a load the grid and the search index share one list of the
        // library, also after a refresh that keeps the index; a favourite
        // change copies none of it (on a large library that took seconds).
        const auto sharedWithIndex = [&controller] {
            return grid(*controller).assets().isSharedWith(controller->searchCoordinator()->index()->assets);
        };
        QVERIFY(sharedWithIndex());
        controller->refresh(false);
        QTRY_VERIFY_WITH_TIMEOUT(idle(*controller), 20000);
        QVERIFY(sharedWithIndex());
        select(*controller, chair.id);
        QSignalSpy selection(controller.get(), &AppController::selectedAssetChanged);

        controller->toggleFavorite(chair.id);
        QVERIFY(sharedWithIndex());
        const int row = gridRowOf(*controller, chair.id);
        QVERIFY(grid(*controller).data(grid(*controller).index(row), AssetListModel::FavoriteRole).toBool());
        QCOMPARE(controller->selectedDetails().value(QStringLiteral("favorite")).toBool(), true);
        QCOMPARE(selection.count(), 1);
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        QVERIFY(LibraryFixture::assetNamed(database.assets(), QStringLiteral("chair")).favorite);

        // Another asset: the selected map stays as it was.
        controller->setAssetFavorite(rock.id, true);
        QVERIFY(grid(*controller).assetById(rock.id).favorite);
        QCOMPARE(selection.count(), 1);

        controller->toggleFavorite(chair.id);
        QVERIFY(!grid(*controller).assetById(chair.id).favorite);
        QCOMPARE(controller->selectedDetails().value(QStringLiteral("favorite")).toBool(), false);
        QCOMPARE(selection.count(), 2);

        // The favourites view sees the changed flags, and so does a refresh.
        grid(*controller).setFavoritesOnly(true);
        QCOMPARE(grid(*controller).rowCount(), 1);
        QCOMPARE(grid(*controller).asset(grid(*controller).index(0)).id, rock.id);
        controller->refresh(false);
        QTRY_VERIFY_WITH_TIMEOUT(idle(*controller), 20000);
        QCOMPARE(grid(*controller).rowCount(), 1);
        QVERIFY(grid(*controller).assetById(rock.id).favorite);
        QVERIFY(!grid(*controller).assetById(chair.id).favorite);
        QVERIFY(sharedWithIndex());
        grid(*controller).setFavoritesOnly(false);

        // Unknown and removed ids do nothing and say nothing.
        controller->removeAsset(rock.id);
        controller->setStatus(QString());
        QSignalSpy status(controller.get(), &AppController::statusMessageChanged);
        controller->toggleFavorite(rock.id);
        controller->toggleFavorite(987654);
        controller->setAssetFavorite(987654, true);
        QCOMPARE(status.count(), 0);
        QCOMPARE(controller->statusMessage(), QString());
    }

    // A write refused by the library (a scan holding the write lock) shows
    // the library's text and changes nothing that is shown.
    void failingWritesChangeNothing()
    {
        auto controller = scannedLibrary();
        QVERIFY(controller);
        const AssetSummary chair = named(*controller, QStringLiteral("chair"));
        select(*controller, chair.id);
        const int rows = controller->assetsModel()->rowCount();
        const QStringList tagsBefore = tagNames(chair.key);
        QSignalSpy selection(controller.get(), &AppController::selectedAssetChanged);
        {
            FailingWrites failing;
            QVERIFY(failing.take());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("forced failure")));
            controller->toggleFavorite(chair.id);
            QVERIFY2(controller->statusMessage().contains(QStringLiteral("forced failure")),
                     qPrintable(controller->statusMessage()));
            QVERIFY(!grid(*controller).assetById(chair.id).favorite);
            QCOMPARE(controller->selectedDetails().value(QStringLiteral("favorite")).toBool(), false);

            controller->setStatus(QString());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("forced failure")));
            controller->addUserTag(QStringLiteral("boulder"));
            QVERIFY(controller->statusMessage().contains(QStringLiteral("forced failure")));

            controller->setStatus(QString());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("forced failure")));
            controller->removeAsset(chair.id);
            QVERIFY(controller->statusMessage().contains(QStringLiteral("forced failure")));
            QCOMPARE(controller->assetsModel()->rowCount(), rows);
            QCOMPARE(controller->selectedAssetId(), chair.id);
        }
        QCOMPARE(selection.count(), 0);
        QCOMPARE(tagNames(chair.key), tagsBefore);
        QVERIFY(!controller->collectionNodesFor(QStringLiteral("mesh")).isEmpty());
    }

    void userTagsAddAndRemoveClassifications()
    {
        auto controller = scannedLibrary();
        QVERIFY(controller);
        const AssetSummary chair = named(*controller, QStringLiteral("chair"));
        const QStringList rocks = m_taxonomy.classificationsForTags({QStringLiteral("boulder")});
        QVERIFY(!rocks.isEmpty());
        const QString rocksPath = AssetListModel::normalizeTaxonomyPath(rocks.first());

        // Nothing selected, or a blank tag: nothing happens.
        controller->addUserTag(QStringLiteral("boulder"));
        select(*controller, chair.id);
        QSignalSpy status(controller.get(), &AppController::statusMessageChanged);
        controller->addUserTag(QStringLiteral("   "));
        QCOMPARE(status.count(), 0);
        QVERIFY(!tagNames(chair.key).contains(QStringLiteral("boulder")));

        // The grid shows the chair under the rocks once the tag is in; the
        // other rows keep their thumbnails.
        const AssetSummary rock = named(*controller, QStringLiteral("rock"));
        // The selection asked for the chair's thumbnail: let it end first.
        QTRY_VERIFY_WITH_TIMEOUT(controller->pendingThumbnails().isEmpty(), 30000);
        grid(*controller).setGeneratedThumbnailUrl(chair.id, QUrl(QStringLiteral("image://thumbnails/1?v=1")));
        controller->setCollectionScope(QStringLiteral("mesh"), rocksPath);
        QCOMPARE(gridRowOf(*controller, chair.id), -1);
        QSignalSpy collection(controller.get(), &AppController::collectionChanged);
        controller->addUserTag(QStringLiteral("  Boulder "));
        // Written at once, or a moment later when the library's daily copy
        // holds the write lock just then.
        QTRY_COMPARE(tagNames(chair.key, QStringLiteral("user")), QStringList{QStringLiteral("Boulder")});
        QTRY_VERIFY(gridRowOf(*controller, chair.id) >= 0);
        QTRY_COMPARE(collection.count(), 1);
        QCOMPARE(grid(*controller).generatedThumbnailState(chair.id), int(AssetListModel::ThumbnailReady));
        QVERIFY(rock.id != 0);

        // Only a user tag goes: the chair's kind tag stays.
        QVERIFY(tagNames(chair.key).contains(QStringLiteral("Mesh")));
        controller->removeUserTag(QStringLiteral("mesh"));
        QVERIFY(tagNames(chair.key).contains(QStringLiteral("Mesh")));
        controller->removeUserTag(QStringLiteral("BOULDER"));
        QTRY_VERIFY(!tagNames(chair.key).contains(QStringLiteral("Boulder")));
        QTRY_COMPARE(gridRowOf(*controller, chair.id), -1);
        QCOMPARE(controller->statusMessage(), QString());

        // Long and non-Latin tags are plain values; the search finds them
        // once the index holds them.
        controller->setCollectionScope(QString());
        const QString long_ = QString(600, QLatin1Char('x'));
        controller->addUserTag(long_);
        controller->addUserTag(QStringLiteral("Стул'); DROP TABLE tags;--"));
        QTRY_COMPARE(tagNames(chair.key, QStringLiteral("user")).size(), 2);
        const QStringList tags = tagNames(chair.key, QStringLiteral("user"));
        QVERIFY(tags.contains(long_));
        QVERIFY(tags.contains(QStringLiteral("Стул'); DROP TABLE tags;--")));
        QTRY_VERIFY_WITH_TIMEOUT(idle(*controller), 20000);
        controller->setSearchText(QStringLiteral("стул"));
        QTRY_VERIFY_WITH_TIMEOUT(resultsHold(controller->unifiedSearchModel(), chair.id), 10000);
    }

    // A tag past the bound is refused in the status as it is added, and
    // nothing is written; one at the bound is written.
    void overLongTagIsRefusedWhereTyped()
    {
        auto controller = scannedLibrary();
        QVERIFY(controller);
        const AssetSummary chair = named(*controller, QStringLiteral("chair"));
        select(*controller, chair.id);
        QSignalSpy status(controller.get(), &AppController::statusMessageChanged);
        QVERIFY(!controller->addUserTag(QString(EditLimits::kMaxTagLength + 1, QLatin1Char('x'))));
        QCOMPARE(controller->statusMessage(), QStringLiteral("A tag can be at most 1024 characters long."));
        QCOMPARE(controller->libraryWrites().waiting(), 0);
        // Refused again, it is said again: the window shows it each time.
        QVERIFY(!controller->addUserTag(QString(EditLimits::kMaxTagLength + 7, QLatin1Char('x'))));
        QCOMPARE(status.count(), 2);
        QCOMPARE(controller->statusMessage(), QStringLiteral("A tag can be at most 1024 characters long."));
        const QString atTheBound(EditLimits::kMaxTagLength, QLatin1Char('y'));
        QVERIFY(controller->addUserTag(QStringLiteral(" ") + atTheBound + QStringLiteral(" ")));
        QTRY_COMPARE(tagNames(chair.key, QStringLiteral("user")), QStringList{atTheBound});
        // Blanks are ignored, not refused: the field closes on them.
        QVERIFY(controller->addUserTag(QStringLiteral("  ")));
    }

    // A user tag stored past the bound (by an older version or another
    // program) reaches the inspector cut, is not suggested, and its cut
    // form, as the chip's "×" gives it, takes the whole stored tag off and
    // nothing else.
    void overLongStoredTagIsShownCutAndRemovedWhole_data()
    {
        QTest::addColumn<QString>("tag");
        const qsizetype bound = EditLimits::kMaxTagLength;
        QTest::newRow("one past the bound") << QString(bound + 1, QLatin1Char('a'));
        QString word(10 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < word.size(); ++i)
            word[i] = QChar(u'a' + char16_t(i * 7 % 26));
        QTest::newRow("a word of 10 MB") << word;
        // The cut falls between the halves of an emoji: neither is kept.
        QTest::newRow("cut inside a surrogate pair")
            << QString(bound - 1, QLatin1Char('k')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
        QTest::newRow("blanks around it, as another program may store")
            << QStringLiteral("  ") + QString(bound + 40, QLatin1Char('b')) + QStringLiteral("  ");
    }

    void overLongStoredTagIsShownCutAndRemovedWhole()
    {
        QFETCH(QString, tag);
        auto controller = scannedLibrary();
        QVERIFY(controller);
        const AssetSummary chair = named(*controller, QStringLiteral("chair"));
        QVERIFY(chair.id > 0);
        // A short tag with the same beginning must stay.
        const QString shortOne = tag.trimmed().left(20);
        {
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            QVERIFY(database.addUserTag(chair.key, shortOne));
        }
        QVERIFY(LibraryFixture::execOnLibrary(
            QStringLiteral("INSERT INTO tags(id,normalized_name,display_name) VALUES(900,?,?)"),
            {tag.trimmed().toCaseFolded(), tag}));
        QVERIFY(LibraryFixture::execOnLibrary(
            QStringLiteral("INSERT INTO asset_tags(asset_key,tag_id,source) VALUES(?,900,'user')"),
            {chair.key}));

        select(*controller, chair.id);
        QVariantMap shown;
        for (const QVariant &entry : controller->selectedDetails().value(QStringLiteral("tags")).toList()) {
            if (entry.toMap().value(QStringLiteral("name")).toString().size() > 20)
                shown = entry.toMap();
        }
        const QString name = shown.value(QStringLiteral("name")).toString();
        QVERIFY2(name.size() <= EditLimits::kMaxTagLength + 1, qPrintable(QString::number(name.size())));
        QVERIFY(name.endsWith(QChar(0x2026)));
        QVERIFY(!name.at(name.size() - 2).isHighSurrogate());
        QVERIFY(tag.startsWith(name.chopped(1)));
        QVERIFY(shown.value(QStringLiteral("user")).toBool());
        for (const QString &suggestion : controller->autocompleteTags(QString()))
            QVERIFY(suggestion.size() <= EditLimits::kMaxTagLength);

        // The chip hands its text as the QML gives it: trimmed by the controller.
        controller->removeUserTag(name);
        QTRY_COMPARE(tagNames(chair.key, QStringLiteral("user")), QStringList{shortOne});
        QCOMPARE(controller->statusMessage(), QString());
        const auto longChipLeft = [&controller] {
            const QVariantList tags = controller->selectedDetails().value(QStringLiteral("tags")).toList();
            return std::any_of(tags.cbegin(), tags.cend(), [](const QVariant &entry) {
                return entry.toMap().value(QStringLiteral("name")).toString().size() > 20;
            });
        };
        QTRY_VERIFY(!longChipLeft());
    }

    void autocompleteLeavesOutOwnTags()
    {
        auto controller = scannedLibrary();
        QVERIFY(controller);
        const AssetSummary chair = named(*controller, QStringLiteral("chair"));
        const AssetSummary rock = named(*controller, QStringLiteral("rock"));
        QCOMPARE(controller->autocompleteTags(QString()), QStringList());
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        for (const QString &tag : {QStringLiteral("Wood"), QStringLiteral("wooden-ish"),
                                   QStringLiteral("woodland"), QStringLiteral("50%"),
                                   QStringLiteral("500 pieces"), QStringLiteral("a_b"), QStringLiteral("axb")})
            QVERIFY(database.addUserTag(rock.key, tag));
        QVERIFY(database.addUserTag(chair.key, QStringLiteral("WOODLAND")));

        select(*controller, chair.id);
        const QStringList wood = controller->autocompleteTags(QStringLiteral(" WOO "));
        QStringList own = tagNames(chair.key);
        for (QString &name : own)
            name = name.toCaseFolded();
        for (const QString &suggestion : wood)
            QVERIFY2(!own.contains(suggestion.toCaseFolded()), qPrintable(suggestion));
        QVERIFY(!wood.contains(QStringLiteral("woodland"), Qt::CaseInsensitive));
        QVERIFY(wood.contains(QStringLiteral("wooden-ish")));
        QVERIFY(wood.contains(QStringLiteral("Wood")) || own.contains(QStringLiteral("wood")));
        // The library's order: an exact match first, then by lower-cased name.
        const QStringList exact = controller->autocompleteTags(QStringLiteral("wooden-ish"));
        QCOMPARE(exact, QStringList{QStringLiteral("wooden-ish")});
        QStringList sorted = wood;
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
        QCOMPARE(wood, sorted);

        // Wildcards typed by the user match literally.
        QCOMPARE(controller->autocompleteTags(QStringLiteral("50%")), QStringList{QStringLiteral("50%")});
        QCOMPARE(controller->autocompleteTags(QStringLiteral("a_")), QStringList{QStringLiteral("a_b")});

        for (int i = 0; i < 20; ++i)
            QVERIFY(database.addUserTag(rock.key, QStringLiteral("zz%1").arg(i, 2, 10, QLatin1Char('0'))));
        QCOMPARE(controller->autocompleteTags(QStringLiteral("zz")).size(), AppController::kTagSuggestionLimit);
        QVERIFY(controller->autocompleteTags(QString()).size() <= AppController::kTagSuggestionLimit);

        // A selected id no longer in the grid suggests nothing.
        grid(*controller).removeAsset(chair.id);
        QCOMPARE(controller->selectedAssetId(), chair.id);
        QCOMPARE(controller->autocompleteTags(QStringLiteral("w")), QStringList());
    }

    void removalClearsSelectionAndResults()
    {
        auto controller = scannedLibrary();
        QVERIFY(controller);
        const AssetSummary chair = named(*controller, QStringLiteral("chair"));
        const AssetSummary rock = named(*controller, QStringLiteral("rock"));
        const AssetSummary sky = named(*controller, QStringLiteral("sunset"));
        QVERIFY(chair.id && rock.id && sky.id);

        // Every asset in both result models.
        controller->setSearchText(QStringLiteral("rock"));
        controller->setQuickSearchLocalOnly(true);
        controller->setQuickSearchText(QStringLiteral("rock"));
        QTRY_VERIFY_WITH_TIMEOUT(resultsHold(controller->unifiedSearchModel(), rock.id)
                                     && resultsHold(controller->quickSearchModel(), rock.id),
                                 10000);

        // Removing another asset keeps the selection.
        select(*controller, chair.id);
        QSignalSpy selection(controller.get(), &AppController::selectedAssetChanged);
        QSignalSpy tags(controller.get(), &AppController::selectedTagsChanged);
        controller->removeAsset(rock.id);
        QCOMPARE(controller->statusMessage(), QStringLiteral("Removed %1 from Zarnith.").arg(rock.name));
        QCOMPARE(controller->selectedAssetId(), chair.id);
        QCOMPARE(selection.count(), 0);
        QCOMPARE(gridRowOf(*controller, rock.id), -1);
        QVERIFY(!resultsHold(controller->unifiedSearchModel(), rock.id));
        QVERIFY(!resultsHold(controller->quickSearchModel(), rock.id));

        // The searches run again over an index without it.
        QSignalSpy results(controller->searchCoordinator(), &SearchCoordinator::globalResultsReady);
        QTRY_VERIFY_WITH_TIMEOUT(idle(*controller) && results.count() > 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!resultsHold(controller->unifiedSearchModel(), rock.id), 5000);

        // Removing the selected asset clears the inspector.
        controller->removeAsset(chair.id);
        QCOMPARE(controller->selectedAssetId(), 0);
        QVERIFY(controller->selectedDetails().isEmpty());
        QCOMPARE(selection.count(), 1);
        QCOMPARE(tags.count(), 1);
        QCOMPARE(controller->assetsModel()->rowCount(), 1);

        // A later scan and reload do not bring them back.
        {
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            QStringList messages;
            database.scan(database.folders().first().first, AssetAnalyzer::defaultSettings(), &messages);
        }
        controller->refresh(false);
        QTRY_VERIFY_WITH_TIMEOUT(idle(*controller), 20000);
        QCOMPARE(controller->assetsModel()->rowCount(), 1);
        QCOMPARE(gridRowOf(*controller, sky.id), 0);
    }

    // A favourite and a removal saved while a library read that began before
    // them is under way (the post-scan read of a rescan, its asset rows read
    // already): the read lands without undoing either.
    void editsSurviveALibraryReadInFlight()
    {
        auto controller = scannedLibrary();
        QVERIFY(controller);
        const AssetSummary chair = named(*controller, QStringLiteral("chair"));
        const AssetSummary rock = named(*controller, QStringLiteral("rock"));
        QVERIFY(chair.id && rock.id);
        QVERIFY(!chair.favorite);
        QSemaphore reached;
        QSemaphore resume;
        controller->setPipelineProbe([&](const QString &step) {
            if (step != QLatin1String("derivation-read"))
                return;
            // The asset rows are read beside the derivation: done by now.
            QThread::msleep(500);
            reached.release();
            resume.tryAcquire(1, 30000);
        });
        auto release = qScopeGuard([&resume] { resume.release(); });
        {
            QFile sky(m_fixture.libraryPath() + QStringLiteral("/Sky/sunset_sky_4k.hdr"));
            QVERIFY(sky.open(QIODevice::ReadWrite));
            QVERIFY(sky.setFileTime(
                sky.fileTime(QFileDevice::FileModificationTime).addSecs(60),
                QFileDevice::FileModificationTime));
        }
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        controller->rescanFolder(database.folders().first().first);
        QVERIFY(QTest::qWaitFor([&reached] { return reached.tryAcquire(); }, 30000));

        controller->toggleFavorite(chair.id);
        controller->removeAsset(rock.id);
        QVERIFY(grid(*controller).assetById(chair.id).favorite);
        QCOMPARE(gridRowOf(*controller, rock.id), -1);
        release.dismiss();
        resume.release();
        QVERIFY(QTest::qWaitFor([&] { return !controller->scanning() && idle(*controller); }, 30000));

        QVERIFY(grid(*controller).assetById(chair.id).favorite);
        QCOMPARE(gridRowOf(*controller, rock.id), -1);
        QVERIFY(LibraryFixture::assetNamed(database.assets(), QStringLiteral("chair")).favorite);
        controller->setSearchText(QStringLiteral("rock"));
        QTest::qWait(200);
        QTRY_VERIFY_WITH_TIMEOUT(idle(*controller), 20000);
        QVERIFY(!resultsHold(controller->unifiedSearchModel(), rock.id));
    }

    void collectionScopeIsStoredNormalised()
    {
        auto controller = scannedLibrary();
        QVERIFY(controller);
        QSignalSpy changed(controller.get(), &AppController::collectionChanged);
        const AssetSummary chair = named(*controller, QStringLiteral("chair"));
        const QStringList chairPaths = m_taxonomy.classificationsForTags({QStringLiteral("chair")});
        QVERIFY(!chairPaths.isEmpty());
        const QString path = AssetListModel::normalizeTaxonomyPath(chairPaths.first());
        QString given = path.toUpper().replace(QLatin1Char('/'), QLatin1Char('\\')) + QLatin1Char(' ');

        controller->setCollectionScope(QStringLiteral("MESH"), given);
        QCOMPARE(controller->collectionTechnicalClass(), QStringLiteral("mesh"));
        QCOMPARE(controller->collectionTaxonomyPath(), path.toCaseFolded());
        QCOMPARE(changed.count(), 1);
        // The grid got the path as given and reads it its own way.
        QCOMPARE(controller->assetsModel()->rowCount(), 1);
        QCOMPARE(gridRowOf(*controller, chair.id), 0);

        // The same scope written differently changes nothing.
        controller->setCollectionScope(QStringLiteral("Mesh"), path + QLatin1Char(' '));
        QCOMPARE(changed.count(), 1);

        // The one-argument form with an unknown class: empty class and path,
        // a change only when a scope was set before.
        controller->setCollectionScope(QStringLiteral("sculpture"));
        QCOMPARE(controller->collectionTechnicalClass(), QString());
        QCOMPARE(controller->collectionTaxonomyPath(), QString());
        QCOMPARE(changed.count(), 2);
        controller->setCollectionScope(QStringLiteral("sculpture"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(controller->assetsModel()->rowCount(), 3);
    }

    void collectionNodesHoldFourKeys()
    {
        auto controller = scannedLibrary();
        QVERIFY(controller);
        const QVariantList roots = controller->collectionNodesFor(QStringLiteral("Mesh"));
        QVERIFY(!roots.isEmpty());
        const QStringList keys{QStringLiteral("assetCount"), QStringLiteral("hasChildren"),
                               QStringLiteral("label"), QStringLiteral("path")};
        for (const QVariant &node : roots) {
            QStringList nodeKeys = node.toMap().keys();
            nodeKeys.sort();
            QCOMPARE(nodeKeys, keys);
        }
        // Down the tree: children carry the parent's path as their prefix.
        const QVariantMap first = roots.first().toMap();
        QVERIFY(first.value(QStringLiteral("hasChildren")).toBool());
        const QVariantList children =
            controller->collectionNodesFor(QStringLiteral("mesh"), first.value(QStringLiteral("path")).toString());
        QVERIFY(!children.isEmpty());
        for (const QVariant &node : children) {
            const QVariantMap map = node.toMap();
            QVERIFY(map.value(QStringLiteral("path")).toString().startsWith(
                first.value(QStringLiteral("path")).toString() + QLatin1Char('/')));
            QVERIFY(map.value(QStringLiteral("assetCount")).toInt() >= 1);
        }
        // An unknown class lists every class.
        QVERIFY(controller->collectionNodesFor(QStringLiteral("nope")).size() >= roots.size());
    }

    // Only an existing folder is handed to the desktop; whatever cannot be
    // opened is said in the status, with the folder.
    void openFolderOpensOnlyDirectories()
    {
        AppController controller;
        QList<QUrl> opened;
        bool desktopOpens = true;
        controller.setUrlOpener([&](const QUrl &url) {
            opened.append(url);
            return desktopOpens;
        });
        const QString folder = m_fixture.home->filePath(QStringLiteral("Some Folder"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/file.txt");
        QVERIFY(LibraryFixture::writeFile(file, 4));

        // The folder is looked at on a worker: the answer comes after the call.
        controller.openFolder(file);
        QTRY_COMPARE(controller.statusMessage(), QStringLiteral("Folder not found: ") + file);
        controller.openFolder(folder + QStringLiteral("/missing"));
        QTRY_COMPARE(controller.statusMessage(), QStringLiteral("Folder not found: ") + folder + QStringLiteral("/missing"));
        controller.openFolder(QString());
        QVERIFY(opened.isEmpty());
        const QString before = controller.statusMessage();
        controller.openFolder(folder + QStringLiteral("/./"));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first(), QUrl::fromLocalFile(folder));
        QVERIFY(opened.first().isLocalFile());
        QCOMPARE(controller.statusMessage(), before);

        // No file manager: the desktop opened nothing.
        desktopOpens = false;
        controller.openFolder(folder);
        QTRY_COMPARE(opened.size(), 2);
        QCOMPARE(controller.statusMessage(),
                 QStringLiteral("Could not open the folder (no file manager is set up): ") + folder);
    }
};

QTEST_MAIN(TestControllerCollections)
#include "tst_controllercollections.moc"
