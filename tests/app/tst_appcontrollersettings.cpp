#include "app/AppController.h"
#include "library/AppSettings.h"
#include "library/AssetAnalyzer.h"
#include "tests/library/support/PermissionsApplyToRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestAppControllerSettings : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_home;

    static QVariant stored(const QString &key) { return QSettings().value(key); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("HOME", m_home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home->path() + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (m_home->path() + QStringLiteral("/.cache")).toLocal8Bit());
        // QSettings keeps the first store path it computed; point it at this home.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_home->path() + QStringLiteral("/.config"));
    }

    void parseAliases_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("aliases");
        QTest::newRow("example") << "ao, AO ,occlusion,," << QStringList{"ao", "occlusion"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("blanks only") << " ,  , \t" << QStringList{};
        QTest::newRow("first form kept") << "Rough, rough, ROUGH, gloss"
                                         << QStringList{"Rough", "gloss"};
        QTest::newRow("inner blanks kept") << " base color ,albedo"
                                           << QStringList{"base color", "albedo"};
        QTest::newRow("non-ASCII case") << "Ä, ä" << QStringList{"Ä"};
    }

    void parseAliases()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, aliases);
        QCOMPARE(AppController::parseAliases(text), aliases);
    }

    void layoutDefaults()
    {
        AppController controller;
        QCOMPARE(controller.property("inspectorWidth").toInt(), 442);
        QCOMPARE(controller.property("sidebarCollapsed").toBool(), false);
        QCOMPARE(controller.property("gridCardWidth").toInt(), 188);
        QCOMPARE(controller.property("previewAutoLoadHardLimitMb").toInt(), 100);
        QCOMPARE(controller.property("previewAutoLoadThresholdMb").toInt(), 5);
        // Only the migration flag is written at start.
        QCOMPARE(stored("ui/inspectorWidthDefaultMigrated").toBool(), true);
        QVERIFY(!stored("ui/inspectorWidth").isValid());
    }

    void inspectorWidthMigration_data()
    {
        QTest::addColumn<QVariant>("width");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QVariant>("storedAfter");
        QTest::newRow("old default 340") << QVariant(340) << 442 << QVariant(442);
        QTest::newRow("old default 280") << QVariant(280) << 442 << QVariant(442);
        QTest::newRow("chosen 300") << QVariant(300) << 300 << QVariant(300);
        QTest::newRow("too wide") << QVariant(900) << 560 << QVariant(900);
        QTest::newRow("not a number") << QVariant("wide") << 442 << QVariant("wide");
    }

    void inspectorWidthMigration()
    {
        QFETCH(QVariant, width);
        QFETCH(int, expected);
        QFETCH(QVariant, storedAfter);
        QSettings().setValue("ui/inspectorWidth", width);
        {
            AppController controller;
            QCOMPARE(controller.inspectorWidth(), expected);
        }
        QCOMPARE(stored("ui/inspectorWidth").toString(), storedAfter.toString());
        QCOMPARE(stored("ui/inspectorWidthDefaultMigrated").toBool(), true);

        // No second migration: a width of 340 chosen later stays.
        QSettings().setValue("ui/inspectorWidth", 340);
        AppController again;
        QCOMPARE(again.inspectorWidth(), 340);
        QCOMPARE(stored("ui/inspectorWidth").toInt(), 340);
    }

    void storedLayoutIsClampedOrDefaulted_data()
    {
        QTest::addColumn<QVariant>("cardWidth");
        QTest::addColumn<QVariant>("collapsed");
        QTest::addColumn<int>("expectedCard");
        QTest::addColumn<bool>("expectedCollapsed");
        QTest::newRow("in range") << QVariant(250) << QVariant(true) << 250 << true;
        QTest::newRow("small") << QVariant(10) << QVariant(false) << 140 << false;
        QTest::newRow("large") << QVariant(5000) << QVariant("true") << 320 << true;
        QTest::newRow("negative") << QVariant(-4) << QVariant(1) << 140 << true;
        QTest::newRow("wrong types") << QVariant("big") << QVariant("sometimes") << 188 << false;
        QTest::newRow("list") << QVariant(QStringList{"a", "b"}) << QVariant(QStringList{"x"})
                              << 188 << false;
    }

    void storedLayoutIsClampedOrDefaulted()
    {
        QFETCH(QVariant, cardWidth);
        QFETCH(QVariant, collapsed);
        QFETCH(int, expectedCard);
        QFETCH(bool, expectedCollapsed);
        {
            QSettings store;
            store.setValue("ui/gridCardWidth", cardWidth);
            store.setValue("ui/sidebarCollapsed", collapsed);
        }
        AppController controller;
        QCOMPARE(controller.gridCardWidth(), expectedCard);
        QCOMPARE(controller.sidebarCollapsed(), expectedCollapsed);
    }

    void layoutSettersClampWriteAndAnnounceOnce()
    {
        {
            AppController controller;
            QSignalSpy inspector(&controller, &AppController::inspectorWidthChanged);
            QSignalSpy card(&controller, &AppController::gridCardWidthChanged);
            QSignalSpy sidebar(&controller, &AppController::sidebarCollapsedChanged);

            controller.setInspectorWidth(1000);
            QCOMPARE(controller.inspectorWidth(), 560);
            QCOMPARE(stored("ui/inspectorWidth").toInt(), 560);
            controller.setInspectorWidth(561);
            QCOMPARE(inspector.count(), 1);
            controller.setProperty("inspectorWidth", 300);
            QCOMPARE(controller.inspectorWidth(), 300);
            QCOMPARE(inspector.count(), 2);

            controller.setGridCardWidth(100);
            QCOMPARE(controller.gridCardWidth(), 140);
            QCOMPARE(stored("ui/gridCardWidth").toInt(), 140);
            controller.setGridCardWidth(140);
            QCOMPARE(card.count(), 1);
            controller.setGridCardWidth(188 * 2);
            QCOMPARE(controller.gridCardWidth(), 320);
            QCOMPARE(card.count(), 2);

            controller.setSidebarCollapsed(false);
            QCOMPARE(sidebar.count(), 0);
            QVERIFY(!stored("ui/sidebarCollapsed").isValid());
            controller.setSidebarCollapsed(true);
            controller.setSidebarCollapsed(true);
            QCOMPARE(sidebar.count(), 1);
            QCOMPARE(stored("ui/sidebarCollapsed").toBool(), true);
        }
        // A restart restores the layout.
        AppController restarted;
        QCOMPARE(restarted.inspectorWidth(), 300);
        QCOMPARE(restarted.gridCardWidth(), 320);
        QCOMPARE(restarted.sidebarCollapsed(), true);
    }

    void channelAliases()
    {
        AppController controller;
        QSignalSpy settings(&controller, &AppController::settingsChanged);
        const Settings defaults = AssetAnalyzer::defaultSettings();
        QCOMPARE(controller.channelAliasesText("roughness"),
                 defaults.channelAliases.value("roughness").join(", "));
        QCOMPARE(controller.channelAliasesText("no_such_channel"), QString());

        controller.setChannelAliasesText("no_such_channel", "x, y");
        controller.setChannelAliasesText("Roughness", "x, y");
        QCOMPARE(settings.count(), 0);
        QCOMPARE(controller.channelAliasesText("Roughness"), QString());
        QCOMPARE(controller.settings().channelAliases, defaults.channelAliases);

        controller.setChannelAliasesText("roughness", "rough, Rough , gloss_inv,,");
        QCOMPARE(controller.channelAliasesText("roughness"), QStringLiteral("rough, gloss_inv"));
        QCOMPARE(settings.count(), 1);
        controller.setChannelAliasesText("roughness", "rough, gloss_inv");
        QCOMPARE(settings.count(), 2);
        controller.setChannelAliasesText("roughness", "");
        QCOMPARE(controller.channelAliasesText("roughness"), QString());
        QVERIFY(controller.settings().channelAliases.contains("roughness"));
        QVERIFY(QMetaObject::invokeMethod(&controller, "setChannelAliasesText",
                                          Q_ARG(QString, "roughness"), Q_ARG(QString, "r")));
        QCOMPARE(controller.channelAliasesText("roughness"), QStringLiteral("r"));
    }

    void previewAliases()
    {
        AppController controller;
        QSignalSpy settings(&controller, &AppController::settingsChanged);
        QCOMPARE(controller.previewAliasesText(),
                 AssetAnalyzer::defaultSettings().previewNames.join(", "));
        controller.setProperty("previewAliasesText", "Preview, preview ,shot");
        QCOMPARE(controller.previewAliasesText(), QStringLiteral("Preview, shot"));
        controller.setPreviewAliasesText("Preview, shot");
        QCOMPARE(settings.count(), 2);
    }

    void packedMappings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("aliases only") << "arm, packed" << "arm, packed | A, B, C";
        QTest::newRow("two channels keep the old") << "arm | a, b" << "arm | A, B, C";
        QTest::newRow("three channels, extra part ignored")
            << "arm | a, b, c | d" << "arm | a, b, c";
        QTest::newRow("four channels keep the old") << "arm | a, b, c, d" << "arm | A, B, C";
        QTest::newRow("empty pieces dropped") << "arm | a,, b ,c," << "arm | a, b, c";
        QTest::newRow("no aliases") << " | x, y, z" << " | x, y, z";
        QTest::newRow("empty text") << "" << " | A, B, C";
    }

    void packedMappings()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        AppController controller;
        controller.setPackedMappingText("ARM", "old | A, B, C");
        QCOMPARE(controller.packedMappingText("ARM"), QStringLiteral("old | A, B, C"));
        QSignalSpy settings(&controller, &AppController::settingsChanged);
        controller.setPackedMappingText("ARM", text);
        QCOMPARE(controller.packedMappingText("ARM"), expected);
        QCOMPARE(settings.count(), 1);
    }

    void unknownPackedMapping()
    {
        AppController controller;
        QSignalSpy settings(&controller, &AppController::settingsChanged);
        QCOMPARE(controller.packedMappingText("XYZ"), QStringLiteral(" | , , "));
        const Settings before = controller.settings();
        controller.setPackedMappingText("XYZ", "xyz | r, g, b");
        controller.setPackedMappingText("arm", "xyz | r, g, b");
        QCOMPARE(settings.count(), 0);
        QVERIFY(controller.settings() == before);
        QCOMPARE(controller.packedMappingText("XYZ"), QStringLiteral(" | , , "));
    }

    void hdriPathAndThreshold()
    {
        AppController controller;
        QSignalSpy hdri(&controller, &AppController::hdriPathChanged);
        QSignalSpy settings(&controller, &AppController::settingsChanged);

        controller.setHdriPath("  /studio/sky.hdr  ");
        QCOMPARE(controller.hdriPath(), QStringLiteral("/studio/sky.hdr"));
        controller.setHdriPath("/studio/sky.hdr");
        QCOMPARE(hdri.count(), 1);
        QCOMPARE(settings.count(), 1);
        // A file URL is held as the path it names: the same path, no change.
        controller.setHdriPath("file:///studio/sky.hdr");
        QCOMPARE(hdri.count(), 1);
        controller.setHdriPath(" file:///studio/night%20sky%25.hdr ");
        QCOMPARE(controller.hdriPath(), QStringLiteral("/studio/night sky%.hdr"));
        controller.setHdriPath("/studio/sky.hdr");
        hdri.clear();
        settings.clear();

        controller.setPreviewAutoLoadThresholdMb(20);
        QCOMPARE(controller.previewAutoLoadThresholdMb(), 20);
        settings.clear();
        controller.setPreviewAutoLoadThresholdMb(3);
        QCOMPARE(controller.settings().autoLoadThresholdBytes, qint64(5) * 1048576);
        QCOMPARE(controller.previewAutoLoadThresholdMb(), 5);
        controller.setPreviewAutoLoadThresholdMb(5);
        QCOMPARE(settings.count(), 1);
        controller.setPreviewAutoLoadThresholdMb(80);
        QCOMPARE(controller.previewAutoLoadThresholdMb(), 50);
        QCOMPARE(controller.settings().autoLoadThresholdBytes, qint64(50) * 1048576);
        QCOMPARE(settings.count(), 2);
    }

    void storedThresholdReadsClamped()
    {
        Settings record = AssetAnalyzer::defaultSettings();
        record.autoLoadThresholdBytes = qint64(80) * 1048576;
        AppSettings::save(record);
        AppController controller;
        QCOMPARE(controller.previewAutoLoadThresholdMb(), 50);
        // Kept as stored until edited.
        QCOMPARE(controller.settings().autoLoadThresholdBytes, qint64(80) * 1048576);
    }

    void rescanOnOpenIsSavedOnlyOnSave()
    {
        {
            AppController controller;
            QSignalSpy rescan(&controller, &AppController::rescanOnOpenChanged);
            controller.setRescanOnOpen(true);
            controller.setRescanOnOpen(true);
            QCOMPARE(rescan.count(), 1);
            QVERIFY(controller.rescanOnOpen());
            QVERIFY(!stored("ui/rescanOnOpen").toBool());
            controller.setChannelAliasesText("roughness", "only_this");
        }
        {
            // Not saved: lost at exit.
            AppController restarted;
            QVERIFY(!restarted.rescanOnOpen());
            QVERIFY(restarted.channelAliasesText("roughness") != QStringLiteral("only_this"));
            restarted.setRescanOnOpen(true);
            restarted.setChannelAliasesText("roughness", "only_this");
            QSignalSpy settings(&restarted, &AppController::settingsChanged);
            QSignalSpy status(&restarted, &AppController::statusMessageChanged);
            restarted.saveSettings();
            QCOMPARE(settings.count(), 1);
            QCOMPARE(restarted.statusMessage(), QStringLiteral("Settings saved."));
            QCOMPARE(status.count(), 1);
            QVERIFY(stored("ui/rescanOnOpen").toBool());
        }
        AppController saved;
        QVERIFY(saved.rescanOnOpen());
        QCOMPARE(saved.channelAliasesText("roughness"), QStringLiteral("only_this"));
    }

    // A store that cannot be written (a full or read-only disk) is told,
    // not reported as saved; the changes still hold for the run.
    void unwritableSettingsAreTold()
    {
        AppController controller;
        const QString file = QSettings().fileName();
        const QString folder = QFileInfo(file).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        const QFile::Permissions permissions = QFile::permissions(folder);
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        auto restore = qScopeGuard([&] { QFile::setPermissions(folder, permissions); });
        {
            const PermissionsApplyToRoot permissionsApply;
            QVERIFY(permissionsApply.lowered());
            controller.setRescanOnOpen(true);
            controller.saveSettings();
        }
        QCOMPARE(controller.statusMessage(),
                 QStringLiteral("The settings could not be saved to %1. The changes hold until the "
                                "application quits.")
                     .arg(QDir::toNativeSeparators(file)));
        QVERIFY(controller.rescanOnOpen());
        QFile written(file);
        QVERIFY(!written.open(QIODevice::ReadOnly) || !written.readAll().contains("rescanOnOpen=true"));
    }

    void cancelledSessionPutsBackWhatRanLive_data()
    {
        QTest::addColumn<bool>("restoreDefaults");
        QTest::newRow("edited live") << false;
        QTest::newRow("defaults restored, then edited") << true;
    }

    // What the settings dialog changed live (grid size, HDRI path, restored
    // defaults) goes back when it closes without Save: the running state is
    // the stored one again, not one that lasts until quit.
    void cancelledSessionPutsBackWhatRanLive()
    {
        QFETCH(bool, restoreDefaults);
        {
            AppController controller;
            controller.setHdriPath("/studio/sky.hdr");
            controller.setChannelAliasesText("roughness", "mine");
            controller.setOnlinePreferredImageFormat("png");
            controller.saveSettings();
            controller.setGridCardWidth(200);
        }
        AppController controller;
        const Settings kept = controller.settings();
        controller.beginSettingsEdit();
        if (restoreDefaults)
            controller.restoreDefaultSettings();
        controller.setGridCardWidth(260);
        controller.setHdriPath("/elsewhere/night.hdr");
        QCOMPARE(controller.gridCardWidth(), 260);

        QSignalSpy hdri(&controller, &AppController::hdriPathChanged);
        QSignalSpy grid(&controller, &AppController::gridCardWidthChanged);
        controller.cancelSettingsEdit();
        QCOMPARE(hdri.count(), 1);
        QCOMPARE(grid.count(), 1);
        QCOMPARE(controller.gridCardWidth(), 200);
        QCOMPARE(stored("ui/gridCardWidth").toInt(), 200);
        QCOMPARE(controller.hdriPath(), QStringLiteral("/studio/sky.hdr"));
        QCOMPARE(controller.channelAliasesText("roughness"), QStringLiteral("mine"));
        QCOMPARE(controller.settings().preferredImageFormat, QStringLiteral("png"));
        QVERIFY(controller.settings() == kept);

        // Ended: a second cancel puts nothing back.
        controller.setHdriPath("/later.hdr");
        controller.cancelSettingsEdit();
        QCOMPARE(controller.hdriPath(), QStringLiteral("/later.hdr"));
    }

    void restoreDefaultsKeepsRescanAndLayoutAndWritesNothing()
    {
        {
            AppController controller;
            controller.setRescanOnOpen(true);
            controller.setHdriPath("/studio/sky.hdr");
            controller.setPreviewAliasesText("shot");
            controller.setPreviewAutoLoadThresholdMb(20);
            controller.saveSettings();
            controller.setInspectorWidth(500);
            controller.setGridCardWidth(200);
            controller.setSidebarCollapsed(true);
        }
        QSettings before;
        before.sync();
        const QStringList keys = before.allKeys();
        QVariantMap storedBefore;
        for (const QString &key : keys)
            storedBefore.insert(key, before.value(key));

        AppController controller;
        QSignalSpy hdri(&controller, &AppController::hdriPathChanged);
        QSignalSpy settings(&controller, &AppController::settingsChanged);
        QSignalSpy layout(&controller, &AppController::inspectorWidthChanged);
        controller.restoreDefaultSettings();
        QCOMPARE(controller.statusMessage(), QStringLiteral("Default analyzer settings restored."));
        QCOMPARE(hdri.count(), 1);
        QCOMPARE(settings.count(), 1);
        QCOMPARE(layout.count(), 0);
        QVERIFY(controller.rescanOnOpen());
        QCOMPARE(controller.hdriPath(), QString());
        QCOMPARE(controller.previewAliasesText(),
                 AssetAnalyzer::defaultSettings().previewNames.join(", "));
        QCOMPARE(controller.previewAutoLoadThresholdMb(), 5);
        QCOMPARE(controller.inspectorWidth(), 500);
        QCOMPARE(controller.gridCardWidth(), 200);
        QVERIFY(controller.sidebarCollapsed());
        QVERIFY(controller.settings().defaultDownloadLocation.endsWith("/OnlineAssets"));
        QCOMPARE(controller.settings().preferredImageFormat, QStringLiteral("jpg"));
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Win + Alt + Space"));

        // Nothing on disk until saved.
        QSettings after;
        QCOMPARE(after.allKeys(), keys);
        for (const QString &key : keys)
            QCOMPARE(after.value(key), storedBefore.value(key));

        controller.saveSettings();
        AppController restarted;
        QCOMPARE(restarted.hdriPath(), QString());
        QVERIFY(restarted.rescanOnOpen());
        QCOMPARE(restarted.previewAliasesText(), controller.previewAliasesText());
    }
};

QTEST_MAIN(TestAppControllerSettings)
#include "tst_appcontrollersettings.moc"
