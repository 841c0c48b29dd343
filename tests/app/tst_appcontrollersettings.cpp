/*
 * Checks how AppController reads, clamps, announces and stores its settings, using real QSettings
 * files in a temporary home that is replaced before each test. Most tests build a controller,
 * change it through setters or properties, count signals with QSignalSpy, then read the store or a
 * second controller to see what a restart would find. Two write paths are told apart: layout
 * values reach the store as soon as they are set, while analyzer settings and the rescan flag wait
 * for saveSettings(). A settings edit session, opened by beginSettingsEdit(), can be undone by
 * cancelSettingsEdit(). Stored values must be set up before the controller under test is
 * constructed.
 */
#include "app/AppController.h"
#include "library/AppSettings.h"
#include "library/AssetAnalyzer.h"
#include "preview/viewport/PreviewEnvironmentStore.h"
#include "tests/library/support/PermissionsApplyToRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Qt Test runs the private slots in declaration order and pairs each xxx_data() slot with xxx(),
// which runs once per row. init() runs before every row too, so rows share no stored settings.
class TestAppControllerSettings : public QObject
{
    Q_OBJECT

private:
    // Owns the current test's home. Replacing it deletes the previous folder with everything the
    // earlier test stored there.
    std::unique_ptr<QTemporaryDir> m_home;

    // Opens a new QSettings on each call, so it follows the path set by init() and sees what the
    // controller wrote while that controller still lives. A missing key gives an invalid QVariant,
    // which tests use to prove that nothing was written.
    static QVariant stored(const QString &key) { return QSettings().value(key); }

private slots:
    void initTestCase()
    {
        // Runs once, before the first init(). Test mode keeps QStandardPaths away from the user's
        // real folders.
        QStandardPaths::setTestModeEnabled(true);
        // A QSettings built without arguments derives its file from the organization and
        // application names, so both must be set before stored() or a test opens one.
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    }

    void init()
    {
        // The new folder is created before the old one is released, so two successive tests cannot
        // be given the same path.
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        // The home folder and the XDG folders must all move together: "~" is expanded from HOME,
        // while config, data and cache files follow the XDG variables. Leaving one out would let a
        // test touch the real user's files.
        qputenv("HOME", m_home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home->path() + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (m_home->path() + QStringLiteral("/.cache")).toLocal8Bit());
        // QSettings keeps the first store path it computed; point it at this home.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_home->path() + QStringLiteral("/.config"));
    }

    // Covers splitting at commas, trimming, dropping empty pieces and removing repeats without
    // regard to case. For "ao, AO ,occlusion,," the pieces are ao, AO, occlusion and two empty
    // ones; AO repeats ao, so ao and occlusion remain.
    void parseAliases_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("aliases");
        QTest::newRow("example") << "ao, AO ,occlusion,," << QStringList{"ao", "occlusion"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("blanks only") << " ,  , \t" << QStringList{};
        // The first spelling wins and the order is kept: "Rough" stays as typed and the two later
        // forms are dropped.
        QTest::newRow("first form kept") << "Rough, rough, ROUGH, gloss"
                                         << QStringList{"Rough", "gloss"};
        QTest::newRow("inner blanks kept") << " base color ,albedo"
                                           << QStringList{"base color", "albedo"};
        // Case folding has to cover Unicode letters; an ASCII-only comparison would keep both
        // forms.
        QTest::newRow("non-ASCII case") << "Ä, ä" << QStringList{"Ä"};
    }

    void parseAliases()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, aliases);
        QCOMPARE(AppController::parseAliases(text), aliases);
    }

    // Starts from an empty store, so each value is the built-in default. Reading by property name
    // also checks that the names are exposed to the meta-object: an unknown name would give an
    // invalid value, which reads as 0.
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
        // A default in use must not be written as if the user had chosen it.
        QVERIFY(!stored("ui/inspectorWidth").isValid());
    }

    // Widths of 340 and 280 count as former defaults and are rewritten to 442, in memory and in
    // the store. Other stored values stay on disk as they are, even when the controller uses
    // something else: 900 reads as 560 but remains 900, and "wide" reads as 442 but remains
    // "wide".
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
        // Written before any controller exists, because the width is read and migrated during
        // construction. The fresh home has no migration flag yet, so the migration is due.
        QSettings().setValue("ui/inspectorWidth", width);
        {
            AppController controller;
            QCOMPARE(controller.inspectorWidth(), expected);
        }
        // Compared as text, since numbers read back from a settings file may arrive as strings,
        // and one row stores a word.
        QCOMPARE(stored("ui/inspectorWidth").toString(), storedAfter.toString());
        QCOMPARE(stored("ui/inspectorWidthDefaultMigrated").toBool(), true);

        // No second migration: a width of 340 chosen later stays.
        QSettings().setValue("ui/inspectorWidth", 340);
        // The flag left by the first controller is what tells a deliberate 340 from the former
        // default. Without it, the user's choice would be turned into 442 at each start.
        AppController again;
        QCOMPARE(again.inspectorWidth(), 340);
        QCOMPARE(stored("ui/inspectorWidth").toInt(), 340);
    }

    // Numeric card widths are clamped to 140..320, so 10 and -4 give 140 and 5000 gives 320.
    // Values of the wrong type fall back to the defaults, 188 and not collapsed, instead of being
    // clamped.
    void storedLayoutIsClampedOrDefaulted_data()
    {
        QTest::addColumn<QVariant>("cardWidth");
        QTest::addColumn<QVariant>("collapsed");
        QTest::addColumn<int>("expectedCard");
        QTest::addColumn<bool>("expectedCollapsed");
        QTest::newRow("in range") << QVariant(250) << QVariant(true) << 250 << true;
        QTest::newRow("small") << QVariant(10) << QVariant(false) << 140 << false;
        // The flag may be stored as text, as settings files do, so "true" must read as true.
        QTest::newRow("large") << QVariant(5000) << QVariant("true") << 320 << true;
        QTest::newRow("negative") << QVariant(-4) << QVariant(1) << 140 << true;
        // QVariant::toBool() would turn any non-empty text other than "0" or "false" into true.
        // Expecting false here means the controller has to check the value rather than rely on
        // that conversion.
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

    // Layout setters clamp first and compare afterwards, so a request that ends at the current
    // value is silent. The store is read while the controller is alive and without saveSettings(),
    // which shows that these setters write at once.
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
            // 561 clamps to 560, the width already held, so the count stays at 1.
            controller.setInspectorWidth(561);
            QCOMPARE(inspector.count(), 1);
            // Goes through the property's write accessor, which must behave like the direct
            // setter.
            controller.setProperty("inspectorWidth", 300);
            QCOMPARE(controller.inspectorWidth(), 300);
            QCOMPARE(inspector.count(), 2);

            controller.setGridCardWidth(100);
            QCOMPARE(controller.gridCardWidth(), 140);
            QCOMPARE(stored("ui/gridCardWidth").toInt(), 140);
            controller.setGridCardWidth(140);
            QCOMPARE(card.count(), 1);
            // 376 is above the upper limit and becomes 320, a real change from 140, hence the
            // second signal.
            controller.setGridCardWidth(188 * 2);
            QCOMPARE(controller.gridCardWidth(), 320);
            QCOMPARE(card.count(), 2);

            // Setting the value already held neither signals nor creates the key, so an untouched
            // default stays absent from the store.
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
        // 300, 320 and true are the last values set above, in their clamped form.
        QCOMPARE(restarted.inspectorWidth(), 300);
        QCOMPARE(restarted.gridCardWidth(), 320);
        QCOMPARE(restarted.sidebarCollapsed(), true);
    }

    // Channel ids are matched exactly, case included: "Roughness" is as unknown as
    // "no_such_channel". Reading an unknown id gives empty text, and writing one changes nothing
    // and sends no signal.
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
        // This text equals the normalized list already held, yet the count rises to 2. Unlike the
        // layout setters, the alias setter announces every accepted call without comparing.
        controller.setChannelAliasesText("roughness", "rough, gloss_inv");
        QCOMPARE(settings.count(), 2);
        // Empty text empties the alias list but keeps the channel's key. Removing the key would
        // make the channel unknown, and the later call that sets "r" would then be ignored.
        controller.setChannelAliasesText("roughness", "");
        QCOMPARE(controller.channelAliasesText("roughness"), QString());
        QVERIFY(controller.settings().channelAliases.contains("roughness"));
        // A call by name works only for methods registered with the meta-object, and
        // invokeMethod() returns false otherwise.
        QVERIFY(QMetaObject::invokeMethod(&controller, "setChannelAliasesText",
                                          Q_ARG(QString, "roughness"), Q_ARG(QString, "r")));
        QCOMPARE(controller.channelAliasesText("roughness"), QStringLiteral("r"));
    }

    // Preview names follow the same parsing as channel aliases. The two writes, one by property
    // and one direct, lead to the same list but are both announced, so the count is 2.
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

    // The text has the form "aliases | three channels". The aliases are always replaced, but the
    // channels only when exactly three non-empty pieces follow the first bar. Thus "arm | a, b"
    // keeps A, B, C, while "arm | a,, b ,c," loses its two empty pieces and gives a, b, c.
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
        // Empty text clears the aliases but has no channel part, so the old channels remain.
        QTest::newRow("empty text") << "" << " | A, B, C";
    }

    void packedMappings()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        AppController controller;
        // Seeds known channels so that the rows which keep the old ones have something to show.
        // The spy is created after this call and therefore counts only the edit under test.
        controller.setPackedMappingText("ARM", "old | A, B, C");
        QCOMPARE(controller.packedMappingText("ARM"), QStringLiteral("old | A, B, C"));
        QSignalSpy settings(&controller, &AppController::settingsChanged);
        controller.setPackedMappingText("ARM", text);
        QCOMPARE(controller.packedMappingText("ARM"), expected);
        QCOMPARE(settings.count(), 1);
    }

    // Setting an unknown name must not add a mapping, and "arm" does not match "ARM". Reading one
    // gives the usual layout with no aliases and three empty channels, which is where " | , , "
    // comes from.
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

    // The HDRI path as a user types or pastes it: trimmed, a local file's
    // URL as its path, "~" as the home folder as a shell reads it.
    void hdriPathFromText_data()
    {
        // The home folder differs for each row, so the table holds a <home> marker that the test
        // replaces with the real path.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path"); // <home>: the home folder
        QTest::newRow("plain") << "  /studio/sky.hdr \t" << "/studio/sky.hdr";
        QTest::newRow("home") << "~/HDRI/sky.hdr" << "<home>/HDRI/sky.hdr";
        QTest::newRow("home alone") << " ~ " << "<home>";
        // Only "~" alone or "~/" at the start stands for the home folder; "~ann" is left as typed.
        QTest::newRow("another user's home stays") << "~ann/sky.hdr" << "~ann/sky.hdr";
        QTest::newRow("a tilde inside stays") << "/studio/~/sky.hdr" << "/studio/~/sky.hdr";
        // Percent escapes are decoded only as part of reading a file URL: %20 becomes a blank and
        // %25 a percent sign.
        QTest::newRow("file URL") << "file:///studio/night%20sky%25.hdr" << "/studio/night sky%.hdr";
        QTest::newRow("file URL in capitals") << "FILE:///studio/sky.hdr" << "/studio/sky.hdr";
        // The URL's path starts with a slash, so its tilde is an ordinary folder name. Expanding
        // "~" after the URL conversion must not change that.
        QTest::newRow("file URL of the home") << "file:///~/sky.hdr" << "/~/sky.hdr";
        QTest::newRow("a web address stays") << "https://example.org/sky.hdr" << "https://example.org/sky.hdr";
        QTest::newRow("empty") << "   " << "";
    }

    void hdriPathFromText()
    {
        QFETCH(QString, text);
        QFETCH(QString, path);
        AppController controller;
        const QString expected = QString(path).replace(QStringLiteral("<home>"), QDir::homePath());
        QCOMPARE(controller.hdriPathFromText(text), expected);
        // The setter has to apply the same conversion, so the held path is already expanded and
        // trimmed.
        controller.setHdriPath(text);
        QCOMPARE(controller.hdriPath(), expected);
    }

    // Why an HDRI path cannot light the previews is kept (hdriError) once
    // the file has been looked at, and said on the status line when the
    // settings are saved, and at start for a stored path. A path that works,
    // or none, says nothing; a newer path drops an older one's answer.
    void unusableHdriIsSaid()
    {
        // Uses a real picture, a file in an unsupported format and a path with no file, to cover
        // success and both kinds of failure.
        const QDir home(m_home->path());
        QVERIFY(home.mkpath(QStringLiteral("HDRI")));
        QImage picture(32, 16, QImage::Format_RGB32);
        picture.fill(QColor(90, 120, 200));
        QVERIFY(picture.save(home.filePath(QStringLiteral("HDRI/studio.png"))));
        QFile exr(home.filePath(QStringLiteral("HDRI/sky.exr")));
        // The length is passed explicitly because the data contains zero bytes, at which a plain C
        // string would end.
        QVERIFY(exr.open(QIODevice::WriteOnly) && exr.write("v/1\x01\x02\0\0\0", 8) == 8);
        exr.close();
        const QString studio = home.filePath(QStringLiteral("HDRI/studio.png"));
        const QString bundled = QStringLiteral(" Using the bundled environment.");
        const QString notFound =
            QStringLiteral("HDRI file not found: %1.").arg(home.filePath(QStringLiteral("gone.hdr"))) + bundled;
        const QString exrProblem =
            QStringLiteral("HDRI format not supported: %1. The preview reads Radiance .hdr files and "
                           "pictures such as PNG and JPEG, not .exr files.")
                .arg(exr.fileName())
            + bundled;

        {
            AppController controller;
            QSignalSpy errors(&controller, &AppController::hdriErrorChanged);
            controller.beginSettingsEdit();
            controller.setHdriPath(QStringLiteral("~/HDRI/sky.exr"));
            // The file is examined asynchronously, so the error has to be waited for.
            QTRY_COMPARE(controller.hdriError(), exrProblem);
            // Not said on the status line while it is being edited.
            QVERIFY(controller.statusMessage() != exrProblem);
            // Saving puts the error that is already known on the status line, in place of the
            // usual saved message.
            controller.saveSettings();
            QCOMPARE(controller.statusMessage(), exrProblem);

            // A path that works clears it, and saving it says only that.
            controller.setHdriPath(studio);
            // Checked without waiting: setting a new path must drop the old error at once, before
            // the new file has been examined.
            QCOMPARE(controller.hdriError(), QString());
            // Waits until the picture is really in the shared store. Otherwise the empty error
            // checked next could just mean that no answer had come yet.
            QTRY_VERIFY_WITH_TIMEOUT(PreviewEnvironmentStore::shared().find(studio).has_value(), 20000);
            QCOMPARE(controller.hdriError(), QString());

            // A path replaced before its answer: only the newer one's is kept.
            controller.beginSettingsEdit();
            // Both paths fail but with different messages, so the final text shows which answer
            // was kept.
            controller.setHdriPath(QStringLiteral("~/gone.hdr"));
            controller.setHdriPath(QStringLiteral("~/HDRI/sky.exr"));
            QTRY_COMPARE(controller.hdriError(), exrProblem);
            // Gives a late answer for the replaced path time to arrive; it must not overwrite the
            // newer error.
            QTest::qWait(200);
            QCOMPARE(controller.hdriError(), exrProblem);
            // Cancel puts the working path back, and with it no error.
            controller.cancelSettingsEdit();
            // The studio path was set after the last save and before this session began. Cancel
            // therefore returns to the values held when beginSettingsEdit() was called, not to the
            // last saved ones.
            QCOMPARE(controller.hdriPath(), studio);
            QTRY_COMPARE(controller.hdriError(), QString());
            QVERIFY(errors.count() >= 2);

            // Saved while its look still runs: said when the answer comes
            // (below the failure said before, which is still being read).
            controller.setHdriPath(QStringLiteral("~/gone.hdr"));
            controller.saveSettings();
            // The status line still shows the earlier EXR failure, so the new message is added on
            // a second line instead of replacing it.
            QTRY_COMPARE(controller.statusMessage(), exrProblem + QLatin1Char('\n') + notFound);
            // No path means nothing to report, so the error is cleared immediately.
            controller.setHdriPath(QString());
            QCOMPARE(controller.hdriError(), QString());
            // Leaves the missing file as the saved path, which the restarted controller below
            // depends on.
            controller.setHdriPath(QStringLiteral("~/gone.hdr"));
            controller.saveSettings();
            QTRY_COMPARE(controller.hdriError(), notFound);
        }

        // A stored path that cannot apply is said once the window is up.
        AppController restarted;
        QCOMPARE(restarted.hdriPath(), home.filePath(QStringLiteral("gone.hdr")));
        // Construction only loads the path; this call starts the work after which the stored
        // path's problem reaches the status line.
        restarted.startAsyncBootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(restarted.statusMessage(), notFound, 20000);
        QCOMPARE(restarted.hdriError(), notFound);
    }

    // The HDRI setter compares paths after conversion, so the blanks around the first text and the
    // URL form do not count as changes. The threshold is held in bytes but edited in MB, within
    // 5..50.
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

        // Moves away from the default of 5 first. Otherwise the next request, 3, would clamp to
        // the value already held and show no change.
        controller.setPreviewAutoLoadThresholdMb(20);
        QCOMPARE(controller.previewAutoLoadThresholdMb(), 20);
        settings.clear();
        controller.setPreviewAutoLoadThresholdMb(3);
        // 3 is raised to 5 MB, which is 5 * 1048576 = 5242880 bytes.
        QCOMPARE(controller.settings().autoLoadThresholdBytes, qint64(5) * 1048576);
        QCOMPARE(controller.previewAutoLoadThresholdMb(), 5);
        controller.setPreviewAutoLoadThresholdMb(5);
        // Only the step from 20 to 5 is counted; asking for 5 again is silent.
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
        // Saving the record directly goes around the setter's clamp, which is how a value of 80 MB
        // can get into the store.
        AppSettings::save(record);
        AppController controller;
        QCOMPARE(controller.previewAutoLoadThresholdMb(), 50);
        // Kept as stored until edited.
        QCOMPARE(controller.settings().autoLoadThresholdBytes, qint64(80) * 1048576);
    }

    // Contrasts with the layout setters: the rescan flag and the aliases change the running
    // controller at once, but reach the store only through saveSettings().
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
            // Created after the edits, so the single signal counted comes from saveSettings()
            // itself.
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
        // Built while the folder is still writable, so only the later save meets the failure.
        AppController controller;
        const QString file = QSettings().fileName();
        const QString folder = QFileInfo(file).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        const QFile::Permissions permissions = QFile::permissions(folder);
        // Takes write permission from the folder rather than the file, because QSettings saves by
        // creating a new file beside the old one and swapping it in.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        // Runs on every exit, including an early return from a failed QVERIFY. Without it, the
        // temporary home could not be deleted.
        auto restore = qScopeGuard([&] { QFile::setPermissions(folder, permissions); });
        {
            // Root ignores permission bits, so the read-only folder alone would not stop a save
            // when the tests run as root. The inner block limits this guard to the save.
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
        // A file that cannot be opened, for instance because it was never created, is accepted as
        // well; what matters is that the new value did not reach the disk.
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
            // Needs no save after it, since the card width is written when it is set.
            controller.setGridCardWidth(200);
        }
        AppController controller;
        // A full copy taken before the session, so the comparison at the end also covers fields
        // not checked one by one.
        const Settings kept = controller.settings();
        controller.beginSettingsEdit();
        if (restoreDefaults)
            controller.restoreDefaultSettings();
        controller.setGridCardWidth(260);
        controller.setHdriPath("/elsewhere/night.hdr");
        QCOMPARE(controller.gridCardWidth(), 260);

        // Watching starts after the live edits, so each count of 1 belongs to the cancel alone,
        // even when defaults were restored in between.
        QSignalSpy hdri(&controller, &AppController::hdriPathChanged);
        QSignalSpy grid(&controller, &AppController::gridCardWidthChanged);
        controller.cancelSettingsEdit();
        QCOMPARE(hdri.count(), 1);
        QCOMPARE(grid.count(), 1);
        QCOMPARE(controller.gridCardWidth(), 200);
        // The live edit had already written 260 to the store, so cancel has to write 200 back as
        // well as reset the running value.
        QCOMPARE(stored("ui/gridCardWidth").toInt(), 200);
        QCOMPARE(controller.hdriPath(), QStringLiteral("/studio/sky.hdr"));
        QCOMPARE(controller.channelAliasesText("roughness"), QStringLiteral("mine"));
        QCOMPARE(controller.settings().preferredImageFormat, QStringLiteral("png"));
        QVERIFY(controller.settings() == kept);

        // Ended: a second cancel puts nothing back.
        controller.setHdriPath("/later.hdr");
        // The first cancel closed the session and dropped its saved state. If that state were
        // kept, this call would bring back the studio path.
        controller.cancelSettingsEdit();
        QCOMPARE(controller.hdriPath(), QStringLiteral("/later.hdr"));
    }

    // Restoring defaults resets the analyzer settings in memory only. The rescan flag and the
    // layout are outside its reach, and the store changes only at the next saveSettings().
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
        // Copies the values, because QSettings objects for the same file in one process share
        // their data; reading "before" later would show any new writes.
        QVariantMap storedBefore;
        for (const QString &key : keys)
            storedBefore.insert(key, before.value(key));

        // The earlier controller already stored the migration flag, so constructing this one adds
        // no key that would upset the comparison below.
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
        // Only the ending is compared, as the folder in front of it depends on the environment.
        QVERIFY(controller.settings().defaultDownloadLocation.endsWith("/OnlineAssets"));
        QCOMPARE(controller.settings().preferredImageFormat, QStringLiteral("jpg"));
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Win + Alt + Space"));

        // Nothing on disk until saved.
        QSettings after;
        QCOMPARE(after.allKeys(), keys);
        for (const QString &key : keys)
            QCOMPARE(after.value(key), storedBefore.value(key));

        // Once saved, the defaults must survive a restart, with the rescan flag still on.
        controller.saveSettings();
        AppController restarted;
        QCOMPARE(restarted.hdriPath(), QString());
        QVERIFY(restarted.rescanOnOpen());
        QCOMPARE(restarted.previewAliasesText(), controller.previewAliasesText());
    }
};

// Supplies main(), which creates the application object and runs the slots. The generated moc file
// has to be included after it because the Q_OBJECT class is defined in a source file rather than a
// header.
QTEST_MAIN(TestAppControllerSettings)
#include "tst_appcontrollersettings.moc"
