/*
 * Checks how application settings survive the trip to and from the persistent store. Tests write
 * raw values through QSettings and look at what AppSettings::load() makes of them, or pass a
 * Settings to AppSettings::save() and look at the stored value or at a fresh load. The store is
 * shared state: initTestCase() moves it into a temporary folder before anything touches it, and
 * init() empties it again before each test. Expected defaults mostly come from
 * AssetAnalyzer::defaultSettings(), so those checks follow the defaults when they change.
 */
#include "library/AppSettings.h"
#include "library/AssetAnalyzer.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs the private slots as tests, except initTestCase() and init(), which it calls as
// set-up, and the slots ending in _data, which fill the table for the test of the same name. A
// renamed test therefore needs its _data slot renamed with it.
class TestAppSettings : public QObject
{
    Q_OBJECT

private:
    // Holds the settings files of the run; the folder is deleted with the test object, so it must
    // be a member and not a local of initTestCase().
    QTemporaryDir m_dir;

    static void clearStore()
    {
        // A default-constructed QSettings finds its file from the organization and application
        // names, so this must run after initTestCase() has set them.
        QSettings store;
        store.clear();
        store.sync();
    }

    // Worked out on each call and not kept in a constant, because the location depends on the test
    // mode and application names that initTestCase() sets.
    static QString expectedDownloadLocation()
    {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
            .filePath(QStringLiteral("OnlineAssets"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Points the standard locations at test folders, so the expected download path is not in
        // the user's real application data.
        QStandardPaths::setTestModeEnabled(true);
        // Both formats are redirected, and before the first QSettings is made, since setPath()
        // does not affect objects that already exist.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
        // Stops the run if the redirect did not take hold: when initTestCase() fails, Qt Test
        // skips the tests, and clearStore() never empties a real settings file.
        QVERIFY(QSettings().fileName().startsWith(m_dir.path()));
    }

    // Runs before every data row as well as every test, so a value stored by one row cannot reach
    // the next.
    void init() { clearStore(); }

    void emptyStoreLoadsDefaults()
    {
        const Settings loaded = AppSettings::load();
        Settings expected = AssetAnalyzer::defaultSettings();
        // The analyzer's defaults are completed with the download location and shortcut that
        // load() is expected to fill in for an empty store.
        expected.defaultDownloadLocation = expectedDownloadLocation();
        expected.quickSearchShortcut = AppSettings::normalizedQuickSearchShortcut(
            AppSettings::defaultQuickSearchShortcut());
        // Pins the literal text, because the expected value above comes from AppSettings itself
        // and would follow an accidental change of the default.
        QCOMPARE(loaded.quickSearchShortcut, QStringLiteral("Meta+Alt+Space"));
        QVERIFY(loaded == expected);
    }

    // The store holds whole mebibytes and Settings holds bytes, kept within 5 to 100 MiB. A stored
    // 3 is raised to 5 * 1048576 = 5242880 bytes, 250 is lowered to 104857600, and text that is no
    // number ends at the lower bound.
    void autoLoadThreshold_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("bytes");
        const qint64 mib = 1048576;
        QTest::newRow("3") << QVariant(3) << 5 * mib;
        QTest::newRow("5") << QVariant(5) << 5 * mib;
        QTest::newRow("6") << QVariant(6) << 6 * mib;
        QTest::newRow("100") << QVariant(100) << 100 * mib;
        QTest::newRow("250") << QVariant(250) << 100 * mib;
        QTest::newRow("negative") << QVariant(-4) << 5 * mib;
        QTest::newRow("text number") << QVariant(QStringLiteral("42")) << 42 * mib;
        QTest::newRow("not a number") << QVariant(QStringLiteral("lots")) << 5 * mib;
    }

    void autoLoadThreshold()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, bytes);
        // The temporary QSettings is gone at the end of the statement; load() still sees the value
        // because QSettings objects on the same file share their data within a process.
        QSettings().setValue(QStringLiteral("preview/autoLoadThresholdMb"), stored);
        QCOMPARE(AppSettings::load().autoLoadThresholdBytes, bytes);
    }

    void thresholdSavesWholeMebibytes()
    {
        Settings settings = AssetAnalyzer::defaultSettings();
        // 7.5 MiB, or 7864320 bytes: saving drops the half and stores 7, so loading gives 7340032
        // bytes.
        settings.autoLoadThresholdBytes = 7 * 1048576 + 524288;
        AppSettings::save(settings);
        QCOMPARE(QSettings().value(QStringLiteral("preview/autoLoadThresholdMb")).toLongLong(), 7);
        QCOMPARE(AppSettings::load().autoLoadThresholdBytes, 7 * 1048576);
    }

    void imageFormat_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("loaded");
        // Blanks and case are forgiven, so this row counts as png; the rows that are not png all
        // end as jpg.
        QTest::newRow("padded upper case png") << QStringLiteral("  PNG ") << QStringLiteral("png");
        QTest::newRow("webp") << QStringLiteral("webp") << QStringLiteral("jpg");
        QTest::newRow("jpg") << QStringLiteral("jpg") << QStringLiteral("jpg");
        QTest::newRow("empty") << QString() << QStringLiteral("jpg");
    }

    void imageFormat()
    {
        QFETCH(QString, stored);
        QFETCH(QString, loaded);
        QSettings().setValue(QStringLiteral("online/preferredImageFormat"), stored);
        QCOMPARE(AppSettings::load().preferredImageFormat, loaded);

        // The same rule must hold on the way out: save() has to replace the raw text stored above
        // with the normalized format.
        Settings settings = AssetAnalyzer::defaultSettings();
        settings.preferredImageFormat = stored;
        AppSettings::save(settings);
        QCOMPARE(QSettings().value(QStringLiteral("online/preferredImageFormat")).toString(),
                 loaded);
    }

    // An empty normalized text marks a rejected shortcut. The accepted rows have a single step, a
    // known key and at least one of Ctrl, Alt or Meta; Shift alone is not enough.
    void shortcut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("ctrl shift k") << QStringLiteral("Ctrl+Shift+K")
                                      << QStringLiteral("Ctrl+Shift+K");
        // Modifiers come back in a fixed order and case, so two spellings of one shortcut compare
        // equal.
        QTest::newRow("reordered") << QStringLiteral("shift+ctrl+k")
                                   << QStringLiteral("Ctrl+Shift+K");
        QTest::newRow("meta alt space") << QStringLiteral("Meta+Alt+Space")
                                        << QStringLiteral("Meta+Alt+Space");
        QTest::newRow("alt f1") << QStringLiteral("Alt+F1") << QStringLiteral("Alt+F1");
        QTest::newRow("shift only") << QStringLiteral("Shift+K") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("bare key") << QStringLiteral("K") << QString();
        QTest::newRow("two steps") << QStringLiteral("Ctrl+K, Ctrl+L") << QString();
        QTest::newRow("unknown key") << QStringLiteral("Ctrl+Blorp") << QString();
        QTest::newRow("modifier only") << QStringLiteral("Ctrl+") << QString();
    }

    void shortcut()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        QCOMPARE(AppSettings::normalizedQuickSearchShortcut(text), normalized);
        // Validity and display name must agree with normalization: a rejected text is invalid and
        // has no name to show.
        QCOMPARE(AppSettings::isValidQuickSearchShortcut(text), !normalized.isEmpty());
        QCOMPARE(AppSettings::quickSearchShortcutDisplayName(text).isEmpty(),
                 normalized.isEmpty());

        // A rejected text in the store loads as the default shortcut, not as an empty one.
        QSettings().setValue(QStringLiteral("ui/quickSearchShortcut"), text);
        QCOMPARE(AppSettings::load().quickSearchShortcut,
                 normalized.isEmpty() ? QStringLiteral("Meta+Alt+Space") : normalized);

        // Saving a rejected text writes the default too, so the bad text does not stay in the
        // store.
        Settings settings = AssetAnalyzer::defaultSettings();
        settings.quickSearchShortcut = text;
        AppSettings::save(settings);
        QCOMPARE(QSettings().value(QStringLiteral("ui/quickSearchShortcut")).toString(),
                 normalized.isEmpty() ? QStringLiteral("Meta+Alt+Space") : normalized);
    }

    void roundTripKeepsStoredFieldsOnly()
    {
        Settings settings = AssetAnalyzer::defaultSettings();
        settings.channelAliases[QStringLiteral("base_color")] = {QStringLiteral("tint")};
        // A channel name the defaults lack: it is written to the store, yet load() does not bring
        // it back.
        settings.channelAliases[QStringLiteral("zz_extra")] = {QStringLiteral("extra")};
        settings.packedMaps[QStringLiteral("ARM")].green = QStringLiteral("height");
        settings.packedMaps[QStringLiteral("XYZ")] = PackedMapRule{{QStringLiteral("xyz")},
                                                                   {}, {}, {}};
        settings.previewNames = {QStringLiteral("poster")};
        settings.meshExtensions = {QStringLiteral("fbx")};
        settings.imageExtensions = {QStringLiteral("png")};
        settings.lodPatterns = {QStringLiteral("L{n}")};
        // The archive extensions, ignored tokens and size threshold set here are expected to be
        // lost: after loading they read zip, empty and 10240.
        settings.archiveExtensions = {QStringLiteral("rar")};
        settings.ignoredTokens = {QStringLiteral("backup")};
        settings.sizeThreshold = 1;
        settings.hdriPath = QStringLiteral("/env/sky.hdr");
        settings.rescanOnOpen = true;
        settings.defaultDownloadLocation = QStringLiteral("  /downloads here ");
        settings.preferredImageFormat = QStringLiteral("png");
        settings.quickSearchShortcut = QStringLiteral("ctrl+alt+q");
        AppSettings::save(settings);

        const Settings loaded = AppSettings::load();
        QCOMPARE(loaded.channelAliases.value(QStringLiteral("base_color")),
                 QStringList{QStringLiteral("tint")});
        QVERIFY(!loaded.channelAliases.contains(QStringLiteral("zz_extra")));
        QVERIFY(QSettings().contains(QStringLiteral("analysis/channels/zz_extra")));
        // Still ten channels: the changed alias replaced an entry and the extra one was not added.
        QCOMPARE(loaded.channelAliases.size(), 10);
        QCOMPARE(loaded.packedMaps.value(QStringLiteral("ARM")).green, QStringLiteral("height"));
        QVERIFY(!loaded.packedMaps.contains(QStringLiteral("XYZ")));
        QCOMPARE(loaded.previewNames, QStringList{QStringLiteral("poster")});
        QCOMPARE(loaded.meshExtensions, QStringList{QStringLiteral("fbx")});
        QCOMPARE(loaded.imageExtensions, QStringList{QStringLiteral("png")});
        QCOMPARE(loaded.lodPatterns, QStringList{QStringLiteral("L{n}")});
        QCOMPARE(loaded.archiveExtensions, QStringList{QStringLiteral("zip")});
        QVERIFY(loaded.ignoredTokens.isEmpty());
        QCOMPARE(loaded.sizeThreshold, 10240);
        QCOMPARE(loaded.hdriPath, QStringLiteral("/env/sky.hdr"));
        QVERIFY(loaded.rescanOnOpen);
        // The path keeps its outer blanks, unlike the image format, which is trimmed.
        QCOMPARE(loaded.defaultDownloadLocation, QStringLiteral("  /downloads here "));
        QCOMPARE(loaded.preferredImageFormat, QStringLiteral("png"));
        QCOMPARE(loaded.quickSearchShortcut, QStringLiteral("Ctrl+Alt+Q"));
    }

    void storedListsReplaceDefaults()
    {
        {
            // The inner block ends the store's life before load() runs, so the pending values are
            // written out first.
            QSettings store;
            // An empty preview list is a valid choice and stays empty, unlike the lists that steer
            // a scan.
            store.setValue(QStringLiteral("analysis/previews"), QStringList());
            // A plain string in place of a list is read as a list of one entry.
            store.setValue(QStringLiteral("analysis/meshExtensions"), QStringLiteral("obj"));
        }
        const Settings loaded = AppSettings::load();
        QVERIFY(loaded.previewNames.isEmpty());
        QCOMPARE(loaded.meshExtensions, QStringList{QStringLiteral("obj")});
    }

    // What decides which files a scan keeps must never come back empty: a
    // damaged or hand-edited settings file would make the next rescan drop
    // every file the list no longer names.
    void scanListsFallBackWhenEmptyOrInvalid_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("expected"); // empty: the defaults
        const QString mesh = QStringLiteral("analysis/meshExtensions");
        const QString image = QStringLiteral("analysis/imageExtensions");
        const QString lod = QStringLiteral("analysis/lodPatterns");
        QTest::newRow("empty mesh list") << mesh << QVariant(QStringList()) << QStringList();
        QTest::newRow("empty text for images") << image << QVariant(QString()) << QStringList();
        QTest::newRow("blank entries only")
            << mesh << QVariant(QStringList{QStringLiteral(" "), QString()}) << QStringList();
        // A slash or a blank inside an entry makes it unusable; with both entries dropped nothing
        // is left, so the defaults return.
        QTest::newRow("nothing that can name a file")
            << image << QVariant(QStringList{QStringLiteral("p/ng"), QStringLiteral("j pg")})
            << QStringList();
        // " .FBX" becomes fbx, "obj " becomes obj, the second fbx is a duplicate and "b@d" is
        // dropped, which leaves fbx and obj in the order they first appeared.
        QTest::newRow("dots, case and blanks taken away")
            << mesh
            << QVariant(QStringList{QStringLiteral(" .FBX"), QStringLiteral("obj "),
                                    QStringLiteral("fbx"), QStringLiteral("b@d")})
            << QStringList{QStringLiteral("fbx"), QStringLiteral("obj")};
        QTest::newRow("empty LOD patterns") << lod << QVariant(QStringList()) << QStringList();
    }

    void scanListsFallBackWhenEmptyOrInvalid()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QStringList, expected);
        {
            QSettings store;
            store.setValue(key, stored);
        }
        const Settings loaded = AppSettings::load();
        const Settings defaults = AssetAnalyzer::defaultSettings();
        // Picks the field that belongs to the row's key. Any other key falls through to the LOD
        // patterns, so a row for a new list needs its own branch here.
        const auto listOf = [&key](const Settings &settings) {
            if (key.endsWith(QLatin1String("meshExtensions")))
                return settings.meshExtensions;
            if (key.endsWith(QLatin1String("imageExtensions")))
                return settings.imageExtensions;
            return settings.lodPatterns;
        };
        QCOMPARE(listOf(loaded), expected.isEmpty() ? listOf(defaults) : expected);
    }

    // The fallback works per channel and not per rule: the blank red takes its default while
    // green, stored beside it, keeps "height".
    void blankPackedChannelsFallBack()
    {
        {
            QSettings store;
            store.setValue(QStringLiteral("analysis/packed/ARM/red"), QStringLiteral(" "));
            store.setValue(QStringLiteral("analysis/packed/ARM/green"), QStringLiteral("height"));
        }
        const Settings loaded = AppSettings::load();
        const PackedMapRule defaults =
            AssetAnalyzer::defaultSettings().packedMaps.value(QStringLiteral("ARM"));
        QCOMPARE(loaded.packedMaps.value(QStringLiteral("ARM")).red, defaults.red);
        QCOMPARE(loaded.packedMaps.value(QStringLiteral("ARM")).green, QStringLiteral("height"));
    }
};

// Provides a main() with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
