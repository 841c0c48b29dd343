/*
 * Drives the settings dialog with simulated clicks, keys and direct property writes, then compares
 * three places: what the dialog shows, what the running AppController holds and what QSettings
 * keeps. Each test starts its own MainWindowFixture, opens the dialog through the driver and
 * reaches its parts by object name. Drafts must leave the controller alone until Save, while live
 * settings must be put back on Cancel, so the checks stand on both sides of the closing step. To
 * show that a value was stored and not just remembered, a test builds a second AppController or
 * reads QSettings itself. Tests that type an HDRI path hold the dialog's typing pause first, so
 * that slow key events cannot change the result.
 */
#include "MainWindowFixture.h"

#include "SettingsDialogDriver.h"

#include "app/AppController.h"
#include "library/AssetAnalyzer.h"
#include "library/AssetSummary.h"
#include "preview/PreviewThumbnailCache.h"
#include "preview/viewport/PreviewEnvironmentStore.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <utility>

// The settings dialog in the main window on the real controller, in a
// temporary home: its frame and pages, the drafts it loads and saves, what it
// writes at once (grid size, HDRI path), Cancel and the other ways of
// closing, Restore defaults, the cache confirmation and the online catalog
// row. The shortcut field has tests of its own (tst_settingsshortcut).
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private:
    using Driver = SettingsDialogDriver;

    // The channel keys of the alias rows, top to bottom, with their fields.
    struct AliasRow
    {
        // Passed to the controller's channelAliasesText, and also appended to the row's text in
        // roundTrip.
        const char *key;
        // The object name of the text field in the dialog. It can differ from the key:
        // "ambient_occlusion" is edited in "ao", and "height" in "heightMap".
        const char *field;
    };
    static constexpr AliasRow kAliasRows[] = {
        {"base_color", "baseColor"},   {"roughness", "roughness"}, {"metallic", "metallic"},
        {"normal", "normal"},          {"ambient_occlusion", "ao"}, {"height", "heightMap"},
        {"opacity", "opacity"},        {"emissive", "emissive"},   {"specular", "specular"},
        {"glossiness", "glossiness"}};
    // What the platform settings store holds, key by key.
    static QVariantMap storedSettings()
    {
        // A default-built QSettings takes its place from the application's organisation and name,
        // so this reads the same store as the QSettings() calls in the tests below. Comparing two
        // of these maps also catches a key that was added or removed, not just a changed value.
        QSettings store;
        QVariantMap values;
        for (const QString &key : store.allKeys())
            values.insert(key, store.value(key));
        return values;
    }

    // Counts the .webp files lying directly in the cache folder. Subfolders are not searched, and
    // a folder that does not exist yet counts as 0, so callers can poll this from the start.
    static int thumbnailFiles()
    {
        return QDir(PreviewThumbnailCache::cacheDirectory())
            .entryList({QStringLiteral("*.webp")}, QDir::Files)
            .size();
    }

    // Builds the text from the analyzer's own defaults, joined the way the dialog's fields show a
    // list, so a change to the defaults needs no change here. A channel name the defaults lack
    // gives an empty string and no failure, so the name must be spelled exactly.
    static QString defaultAliases(const char *channel)
    {
        return AssetAnalyzer::defaultSettings().channelAliases.value(QLatin1String(channel)).join(
            QStringLiteral(", "));
    }

    // Gives a packed map in its one-line form: the aliases, a bar, then the channel names in red,
    // green, blue order. A rule with the alias "x" and the channels a, b and c becomes "x | a, b,
    // c", the form that packedMappingText is compared with.
    static QString defaultPacked(const char *name)
    {
        const PackedMapRule rule = AssetAnalyzer::defaultSettings().packedMaps.value(QLatin1String(name));
        return rule.aliases.join(QStringLiteral(", ")) + QStringLiteral(" | ")
               + QStringList{rule.red, rule.green, rule.blue}.join(QStringLiteral(", "));
    }

    // Browse… opens the folder chooser (the window's own under Xvfb, which
    // has no desktop); the folder is typed into it and opened with Return.
    // A status as the dialog shows it, less the word joiners that keep its
    // paths on one line.
    static QString shownText(QObject *label)
    {
        // The word joiner is U+2060, which has no width. Left in, it would make the comparison
        // with the controller's plain status fail although both look the same on screen.
        return label->property("text").toString().remove(QChar(0x2060));
    }

    // A failed check in here returns from this helper only, and the calling test runs on. The
    // caller therefore compares the download field with the folder right afterwards, which also
    // catches a choice that did not arrive.
    static void chooseFolder(MainWindowFixture &fixture, QObject *dialog, const QString &folder)
    {
        QObject *chooser = Driver::part(fixture, dialog, QStringLiteral("downloadLocationDialog"));
        QVERIFY(chooser);
        // The keys below are sent to the test window. A platform dialog would be a window of its
        // own that they never reach, so the dialog's own chooser has to be in use.
        QVERIFY(!chooser->property("usesPlatformDialog").toBool());
        Driver::click(fixture, dialog, QStringLiteral("downloadBrowseButton"));
        QObject *own = chooser->property("ownDialog").value<QObject *>();
        QTRY_VERIFY(own->property("opened").toBool());
        QCOMPARE(own->property("title").toString(), QStringLiteral("Choose default online download location"));
        QQuickItem *path = fixture.item(own, QStringLiteral("folderPathField"));
        // Key events go to whichever item has the focus. Typing before the path field has it would
        // send Ctrl+A and the folder name elsewhere.
        QTRY_VERIFY(path->hasActiveFocus());
        // Selects whatever the field was opened with, so that the typed folder replaces it and is
        // not added to it.
        QTest::keyClick(fixture.window(), Qt::Key_A, Qt::ControlModifier);
        Driver::typeText(fixture.window(), folder);
        QTRY_COMPARE(path->property("text").toString(), folder);
        // The helper runs once for each row of roundTrip, but one picture is enough. Wrapping the
        // name in a QByteArray makes this a comparison of the text and not of two pointers.
        if (QTest::currentDataTag() == QByteArray("plain")) {
            QVERIFY(fixture.waitForFrame());
            QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-download-folder")).isEmpty());
        }
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QTRY_VERIFY(!chooser->property("visible").toBool());
        // The Return that accepts the chooser must stop there. If the settings dialog took it as
        // well, it could close before the remaining fields are filled in.
        QVERIFY(dialog->property("visible").toBool());
    }

    // The alias text a field should read back as, when the test typed some aliases and then one
    // extra name. "Albedo, diffuse" with "roughness" gives "Albedo, diffuse, roughness". When
    // nothing survived the parsing, the extra name stands alone, with no leading comma.
    static QString expectedAliases(const QString &parsed, const QString &extra)
    {
        return parsed.isEmpty() ? extra : parsed + QStringLiteral(", ") + extra;
    }

private slots:
    void initTestCase()
    {
        // Qt Test runs initTestCase before the other tests, and a skip in it skips them all. An
        // empty reason means that the window can be shown.
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void frameAndPages()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        QVERIFY(fixture.waitForFrame());

        // 760 by 720, centred in the 1440 by 900 window.
        const auto *background = dialog->property("background").value<QQuickItem *>();
        QVERIFY(background);
        const QPointF topLeft = background->mapToScene(QPointF(0, 0));
        // Centring gives (1440 - 760) / 2 = 340 across and (900 - 720) / 2 = 90 down. A change to
        // the fixture's default window size or to the dialog's size has to be carried into these
        // numbers.
        QCOMPARE(topLeft, QPointF(340, 90));
        QCOMPARE(QSizeF(background->width(), background->height()), QSizeF(760, 720));
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("settingsTitle")), QStringLiteral("Settings"));
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("settingsSubtitle")),
                 QStringLiteral("Customize how the asset browser works."));
        // The shortcut opens Quick Search, and says so.
        QCOMPARE(Driver::part(fixture, dialog, QStringLiteral("quickSearchPanel"))
                     ->property("description").toString(),
                 QStringLiteral("Customize the global shortcut for opening Quick Search."));
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("generalTab")), QStringLiteral("General"));
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("libraryTab")), QStringLiteral("Library"));
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("aboutTab")), QStringLiteral("About & Support"));
        QCOMPARE(Driver::part(fixture, dialog, QStringLiteral("settingsTabs"))->property("currentIndex").toInt(), 0);

        // One picture serves both colour checks below. It is taken after waitForFrame, so the open
        // dialog has been drawn by then.
        QImage image = fixture.grab();
        // The panel colour inside the frame, the silver Save button.
        QCOMPARE(MainWindowFixture::averageColor(image, QRect(360, 640, 40, 30)), QColor("#161616"));
        QQuickItem *save = Driver::item(fixture, dialog, QStringLiteral("settingsSaveButton"));
        const QPoint saveCentre = fixture.windowPoint(save);
        // The sampled area is 20 by 28 pixels, 560 in all, and begins 40 pixels left of the
        // button's centre, so it stays clear of the centre itself. More than 400 of them must
        // match, which leaves room for some pixels of another colour.
        QVERIFY(MainWindowFixture::countPixels(image, QRect(saveCentre - QPoint(40, 14), QSize(20, 28)),
                                               QColor("#DCDCDC"), 8)
                > 400);
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-general")).isEmpty());

        Driver::showTab(fixture, dialog, QStringLiteral("libraryTab"));
        QCOMPARE(Driver::part(fixture, dialog, QStringLiteral("settingsPages"))->property("currentIndex").toInt(), 1);
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-library")).isEmpty());
        // The alias rows and packed maps further down.
        QObject *libraryPage = Driver::part(fixture, dialog, QStringLiteral("libraryPage"));
        // Content height less visible height is the furthest the page can scroll, so this shows
        // its very end. The position is set directly, with no wheel or drag events, and the wait
        // for a frame after it lets the picture show the new position.
        libraryPage->setProperty("contentY", libraryPage->property("contentHeight").toReal()
                                                  - libraryPage->property("height").toReal());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-library-aliases")).isEmpty());

        // The controller's texts show as plain text, never as markup.
        for (const char *name : {"shortcutStatus", "aiStatus", "onlineStatus"})
            QCOMPARE(Driver::part(fixture, dialog, QLatin1String(name))->property("textFormat").toInt(), int(Qt::PlainText));

        Driver::showTab(fixture, dialog, QStringLiteral("aboutTab"));
        QObject *about = Driver::part(fixture, dialog, QStringLiteral("aboutPanel"));
        QCOMPARE(about->property("title").toString(), QStringLiteral("Zarnith"));
        // The version is written out here, so raising the application's version means changing
        // this line too.
        QCOMPARE(about->property("description").toString(), QStringLiteral("Version 0.1.0.2"));
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-about")).isEmpty());
    }

    void smallWindowKeepsTheFooterInside()
    {
        // The dialog is normally 720 high, more than this window's 680, so it has to give way. The
        // size goes into the options before the fixture is built, because the fixture takes them
        // in its constructor.
        MainWindowFixture::Options options;
        options.windowSize = QSize(1050, 680);
        MainWindowFixture fixture(options);
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        QQuickItem *save = Driver::item(fixture, dialog, QStringLiteral("settingsSaveButton"));
        // The button's place is read from the scene, which is only meaningful once the items have
        // been laid out.
        QVERIFY(fixture.waitForLayout());
        const QRectF saveRect(save->mapToScene(QPointF(0, 0)), save->size());
        // The lower edge of Save may lie at 668 at most, 12 pixels above the window's bottom. The
        // position found is printed on failure.
        QVERIFY2(saveRect.bottom() <= 680 - 12, qPrintable(QString::number(saveRect.bottom())));
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-1050x680")).isEmpty());
    }

    void roundTrip_data()
    {
        // The columns come in pairs of input and result. aliasText is typed into the alias fields,
        // and parsedAliases is what must be left of it, before the name the test appends.
        // packedText goes into the ARM field, and storedPacked is what a new controller must
        // return for it. folderName is a folder made in the temporary home and picked as the
        // download location.
        QTest::addColumn<QString>("aliasText");
        QTest::addColumn<QString>("parsedAliases");
        QTest::addColumn<QString>("packedText");
        QTest::addColumn<QString>("storedPacked");
        QTest::addColumn<QString>("folderName");

        // When the packed text does not name its three channels, the ARM rule falls back to these.
        // The leading bar belongs to the stored form, so with no aliases left the whole text is
        // just this string.
        const QString defaultChannels = QStringLiteral(" | ambient_occlusion, roughness, metallic");
        // Aliases are trimmed, and a repeat that differs only in case is dropped with the first
        // spelling kept: "Albedo, diffuse ,albedo" becomes "Albedo, diffuse". The packed text
        // keeps its M and its channel names as typed.
        QTest::newRow("plain") << "Albedo, diffuse ,albedo" << "Albedo, diffuse"
                               << "mask, M | ao, rough, metal" << "mask, M | ao, rough, metal"
                               << "Downloads";
        QTest::newRow("commas only") << ",,, ," << "" << ",,," << defaultChannels << "my assets";
        // The bar means different things in the two kinds of field. Among aliases it is an
        // ordinary character, so "|||" is kept as a name. In a packed map it separates aliases
        // from channels, so "|||" leaves neither and the default channels come back.
        QTest::newRow("bars only") << "|||" << "|||" << "|||" << defaultChannels << "100% done";
        // Checks that long text is neither cut nor refused on its way through the field, the
        // controller and the store. The folder of this row adds accented letters and a space to
        // the path.
        const QString longText(10000, QLatin1Char('x'));
        QTest::newRow("10,000 characters")
            << longText << longText << longText + QStringLiteral(" | r, g, b")
            << longText + QStringLiteral(" | r, g, b") << QStringLiteral("Éléments é");
        // Text that looks percent-encoded must come back unchanged, and the folder name holds
        // signs with a meaning in URLs (%, # and ?), so a path wrongly handled as a URL would be
        // altered. The packed text names two channels where three are needed: "arm" is kept and
        // the channels are the defaults.
        QTest::newRow("escape lookalike") << "a%20b" << "a%20b" << "arm | a, b" << "arm" + defaultChannels
                                          << "a%20b #1?";
    }

    // Every field changed and saved: a controller started afresh over the
    // same home reads them back.
    void roundTrip()
    {
        QFETCH(QString, aliasText);
        QFETCH(QString, parsedAliases);
        QFETCH(QString, packedText);
        QFETCH(QString, storedPacked);
        QFETCH(QString, folderName);

        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);

        // General page.
        Driver::click(fixture, dialog, QStringLiteral("rescanOnOpen"));
        // The choice starts switched off, so a single click turns it on. A checked box here also
        // shows that the click landed on the right item.
        QTRY_VERIFY(Driver::part(fixture, dialog, QStringLiteral("rescanOnOpen"))->property("checked").toBool());
        // The text is written with a space or two at each end, and the restarted controller must
        // hold the bare "/missing/studio.hdr". The file need not exist: a missing one is saved and
        // then reported.
        Driver::part(fixture, dialog, QStringLiteral("hdriPath"))
            ->setProperty("text", QStringLiteral("  /missing/studio.hdr "));

        // Library page: every alias field, the preview names, the packed maps.
        Driver::showTab(fixture, dialog, QStringLiteral("libraryTab"));
        // Each row gets its own key as the last alias. Without that, all ten fields would hold the
        // same text, and two fields wired to each other's channel would go unnoticed. The text is
        // set directly, as 10,000 simulated key presses for each field would take long.
        for (const AliasRow &row : kAliasRows)
            Driver::part(fixture, dialog, QLatin1String(row.field))
                ->setProperty("text", aliasText + QLatin1Char(',') + QLatin1String(row.key));
        Driver::part(fixture, dialog, QStringLiteral("previews"))->setProperty("text", aliasText + QStringLiteral(",still"));
        Driver::part(fixture, dialog, QStringLiteral("packedARM"))->setProperty("text", packedText);
        // The three remaining packed maps get different aliases and different channel orders, so
        // that a mix-up between maps or between colour channels shows when they are read back.
        Driver::part(fixture, dialog, QStringLiteral("packedORM"))->setProperty("text", QStringLiteral("orm2 | r, g, b"));
        Driver::part(fixture, dialog, QStringLiteral("packedRMA"))->setProperty("text", QStringLiteral("rma2 | g, b, r"));
        Driver::part(fixture, dialog, QStringLiteral("packedMRA"))->setProperty("text", QStringLiteral("mra2 | b, r, g"));

        // The download folder, chosen in the folder dialog: its local path.
        const QString folder = QDir(fixture.homePath()).filePath(folderName);
        // The folder is made before the chooser opens, so that the chooser is given a place that
        // exists.
        QVERIFY(QDir().mkpath(folder));
        chooseFolder(fixture, dialog, folder);
        QObject *download = Driver::part(fixture, dialog, QStringLiteral("downloadLocation"));
        QCOMPARE(download->property("text").toString(), folder);
        // Puts blanks and a tab around the chosen path. The restarted controller must return the
        // folder without them, so the trimming is tested together with the saving.
        download->setProperty("text", QStringLiteral("  ") + folder + QStringLiteral("\t "));

        // Entry 1 is PNG, which the restarted controller reports as "png". Setting the index is
        // enough here, since imageFormatComboBox works the drawn pop-up.
        Driver::part(fixture, dialog, QStringLiteral("imageFormat"))->setProperty("currentIndex", 1);
        // The AI switch is on by default; turned off, it waits for Save.
        QObject *ai = Driver::part(fixture, dialog, QStringLiteral("aiTagging"));
        QCOMPARE(ai->property("checked").toBool(), true);
        Driver::click(fixture, dialog, QStringLiteral("aiTagging"));
        QTRY_VERIFY(!ai->property("checked").toBool());
        // The switch in the dialog is off by now, yet the controller still says on: the change is
        // a draft.
        QCOMPARE(controller.aiTaggingEnabled(), true);

        // The threshold by the keyboard: seven steps up from 5.
        QQuickItem *threshold = Driver::item(fixture, dialog, QStringLiteral("previewAutoLoadThreshold"));
        // Arrow keys move the slider only while it has the focus, and nothing has clicked it.
        threshold->forceActiveFocus();
        for (int i = 0; i < 7; ++i)
            QTest::keyClick(fixture.window(), Qt::Key_Right);
        // One key press is one megabyte, so seven of them from the default 5 give 12. The draft
        // and the label beside the slider are both checked, as the label is a text of its own.
        QCOMPARE(dialog->property("previewAutoLoadThresholdDraft").toReal(), 12.0);
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("previewAutoLoadThresholdValue")), QStringLiteral("12 MB"));

        // Saving produces two messages, and the second replaces the first on the status line.
        // Recording each change keeps "Settings saved." available after the HDRI message has taken
        // its place.
        QStringList said;
        QObject::connect(&controller, &AppController::statusMessageChanged, &controller,
                         [&] { said << controller.statusMessage(); });
        Driver::click(fixture, dialog, QStringLiteral("settingsSaveButton"));
        QVERIFY(Driver::waitClosed(dialog));
        // Saved, and the saved HDRI path cannot light the previews: said too.
        const QString missing =
            QStringLiteral("HDRI file not found: /missing/studio.hdr. Using the bundled environment.");
        // This message may come some time after the dialog has closed, so it is waited for. Once
        // it is there, the first recorded message can be checked without waiting.
        QTRY_COMPARE(controller.statusMessage(), missing);
        QCOMPARE(said.constFirst(), QStringLiteral("Settings saved."));

        // A second controller built next to the running one. It has been given none of the edits,
        // so whatever it returns below was read from what Save stored.
        AppController restarted;
        for (const AliasRow &row : kAliasRows)
            QCOMPARE(restarted.channelAliasesText(QLatin1String(row.key)),
                     expectedAliases(parsedAliases, QLatin1String(row.key)));
        QCOMPARE(restarted.previewAliasesText(), expectedAliases(parsedAliases, QStringLiteral("still")));
        QCOMPARE(restarted.packedMappingText(QStringLiteral("ARM")), storedPacked);
        QCOMPARE(restarted.packedMappingText(QStringLiteral("ORM")), QStringLiteral("orm2 | r, g, b"));
        QCOMPARE(restarted.packedMappingText(QStringLiteral("RMA")), QStringLiteral("rma2 | g, b, r"));
        QCOMPARE(restarted.packedMappingText(QStringLiteral("MRA")), QStringLiteral("mra2 | b, r, g"));
        QCOMPARE(restarted.hdriPath(), QStringLiteral("/missing/studio.hdr"));
        QCOMPARE(restarted.onlineDownloadLocation(), folder);
        QCOMPARE(restarted.onlinePreferredImageFormat(), QStringLiteral("png"));
        QCOMPARE(restarted.previewAutoLoadThresholdMb(), 12);
        QCOMPARE(restarted.rescanOnOpen(), true);
        QCOMPARE(restarted.aiTaggingEnabled(), false);

        // Opened again, the dialog shows what was saved.
        QObject *reopened = Driver::open(fixture);
        // The dialog is the same object at every opening here, not a new one, so the pointers
        // taken earlier still hold. It also means that the drafts must be filled again on opening,
        // which the next checks look at.
        QCOMPARE(reopened, dialog);
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("baseColor")),
                 expectedAliases(parsedAliases, QStringLiteral("base_color")));
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("downloadLocation")), folder);
        QCOMPARE(Driver::part(fixture, dialog, QStringLiteral("imageFormat"))->property("currentIndex").toInt(), 1);
    }

    void cancelAndClosing_data()
    {
        // edit says how the new path gets in: "typed", "typed at once" (closed while the commit is
        // still pending) or "browsed". restoreDefaultsFirst presses Restore defaults before the
        // edit. closeBy names the way out, and keepsEdit tells whether the new path must survive
        // it.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("restoreDefaultsFirst");
        QTest::addColumn<QString>("closeBy");
        QTest::addColumn<bool>("keepsEdit");

        QTest::newRow("typed, Cancel") << "typed" << false << "cancel" << false;
        QTest::newRow("browsed, Cancel") << "browsed" << false << "cancel" << false;
        QTest::newRow("typed after Restore defaults, Cancel") << "typed" << true << "cancel" << false;
        QTest::newRow("browsed after Restore defaults, Cancel") << "browsed" << true << "cancel" << false;
        QTest::newRow("typed, close button") << "typed" << false << "close" << false;
        QTest::newRow("typed, Escape") << "typed" << false << "escape" << false;
        QTest::newRow("browsed, press outside") << "browsed" << false << "outside" << false;
        QTest::newRow("typed after Restore defaults, Escape") << "typed" << true << "escape" << false;
        // The one row that keeps its edit. It guards against a dialog that puts the opening path
        // back on every closing, Save included.
        QTest::newRow("typed, Save") << "typed" << false << "save" << true;
        // Closed before the typing pause: the path never applies.
        QTest::newRow("typed, Cancel at once") << "typed at once" << false << "cancel" << false;
        QTest::newRow("typed, Escape at once") << "typed at once" << false << "escape" << false;
    }

    // Every way of closing but Save writes nothing and puts back what ran
    // live: the HDRI path held at opening and, after Restore defaults, the
    // settings that were in use. An HDRI path may name a missing file or one
    // that is no picture: the dialog hands it on.
    void cancelAndClosing()
    {
        QFETCH(QString, edit);
        QFETCH(bool, restoreDefaultsFirst);
        QFETCH(QString, closeBy);
        QFETCH(bool, keepsEdit);

        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        // A picture that lights the previews: saving it says nothing more
        // than "Settings saved.".
        const QString opening = QDir(fixture.homePath()).filePath(QStringLiteral("opening.png"));
        QImage openingPicture(16, 8, QImage::Format_RGB32);
        openingPicture.fill(Qt::darkGray);
        QVERIFY(openingPicture.save(opening));
        // These values are in force and stored before the dialog opens. "mine" is not a default,
        // so it shows later whether a cancelled Restore defaults really gave the old aliases back.
        controller.setHdriPath(opening);
        controller.setChannelAliasesText(QStringLiteral("base_color"), QStringLiteral("mine"));
        controller.saveSettings();
        // Taken after saveSettings, so that the setup's own writes are part of the picture that
        // the end of the test compares with.
        const QVariantMap stored = storedSettings();

        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        // The dialog keeps this copy for putting the path back. It must be the value at opening,
        // whatever is typed, browsed or reset afterwards.
        QCOMPARE(dialog->property("originalHdriPath").toString(), opening);
        QQuickItem *hdri = Driver::item(fixture, dialog, QStringLiteral("hdriPath"));
        QCOMPARE(hdri->property("text").toString(), opening);

        // Restore defaults works on the running controller and leaves the dialog open. The field
        // goes empty, but originalHdriPath must not follow it, or Cancel would have nothing to go
        // back to.
        if (restoreDefaultsFirst) {
            Driver::click(fixture, dialog, QStringLiteral("restoreDefaultsButton"));
            QTRY_COMPARE(controller.statusMessage(), QStringLiteral("Default analyzer settings restored."));
            QVERIFY(dialog->property("visible").toBool());
            QCOMPARE(hdri->property("text").toString(), QString());
            QCOMPARE(dialog->property("originalHdriPath").toString(), opening);
        }

        QObject *generalPage = Driver::part(fixture, dialog, QStringLiteral("generalPage"));
        QVERIFY(generalPage);
        QString edited;
        // Matches both "typed" and "typed at once", which enter the path the same way and part
        // only when the pause is released further down.
        if (edit.startsWith(QStringLiteral("typed"))) {
            // A file that does not exist, typed while the pause is held: no
            // prefix applies, however slowly the keys come.
            edited = QDir(fixture.homePath()).filePath(QStringLiteral("gone/sky.hdr"));
            // After Restore defaults the controller no longer holds the opening path, so the value
            // in force at this moment is the one that typing must leave alone.
            const QString beforeTyping = controller.hdriPath();
            Driver::holdHdriTypingPause(generalPage, true);
            Driver::typeInto(fixture, hdri, edited);
            QVERIFY(generalPage->property("hdriCommitPending").toBool());
            QCOMPARE(controller.hdriPath(), beforeTyping);
        } else {
            // A file that is no picture, chosen in the file dialog.
            const QString notesPath = QDir(fixture.homePath()).filePath(QStringLiteral("notes.txt"));
            QFile notes(notesPath);
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("not an image\n");
            notes.close();
            // The chooser gives a file URL; the setting holds its path.
            edited = notesPath;
            // The file dialog is not shown. Setting its selected file and raising its accepted
            // signal by hand runs what the settings dialog does after a choice, without depending
            // on a chooser of the platform.
            QObject *fileDialog = Driver::part(fixture, dialog, QStringLiteral("hdriDialog"));
            QVERIFY(fileDialog);
            fileDialog->setProperty("selectedFile", QUrl::fromLocalFile(notesPath));
            QVERIFY(QMetaObject::invokeMethod(fileDialog, "accepted"));
        }
        // Holds for both ways of entering the path. For a browsed file it shows that the URL was
        // turned into a local path before it reached the field.
        QCOMPARE(hdri->property("text").toString(), edited);
        if (edit == QStringLiteral("typed at once")) {
            // Closed before the pause ends: it stays held until then.
            QVERIFY(generalPage->property("hdriCommitPending").toBool());
            QCOMPARE(controller.hdriPath(), opening);
        } else {
            // A typed path applies after the pause.
            Driver::holdHdriTypingPause(generalPage, false);
            QTRY_COMPARE(controller.hdriPath(), edited);
        }

        // The last branch serves "outside": the point (120, 450) lies well left of the dialog,
        // whose frame begins at x = 340. A new value of closeBy needs a branch of its own, or it
        // would end up there.
        if (closeBy == QStringLiteral("cancel"))
            Driver::click(fixture, dialog, QStringLiteral("settingsCancelButton"));
        else if (closeBy == QStringLiteral("close"))
            Driver::click(fixture, dialog, QStringLiteral("settingsCloseButton"));
        else if (closeBy == QStringLiteral("escape"))
            QTest::keyClick(fixture.window(), Qt::Key_Escape);
        else if (closeBy == QStringLiteral("save"))
            Driver::click(fixture, dialog, QStringLiteral("settingsSaveButton"));
        else
            fixture.clickAt(QPoint(120, 450));
        QVERIFY(Driver::waitClosed(dialog));

        // Closing must also drop a commit that is still waiting. Otherwise the pause would run out
        // after Cancel and apply the abandoned path over the one just put back.
        QVERIFY(!generalPage->property("hdriCommitPending").toBool());
        QCOMPARE(controller.hdriPath(), keepsEdit ? edited : opening);
        if (keepsEdit)
            return;
        // Nothing reached the store, and what runs is what is stored.
        QCOMPARE(storedSettings(), stored);
        // The store alone would not show whether the controller still runs on the defaults, so a
        // live value is checked as well. It matters most in the rows that pressed Restore
        // defaults.
        QCOMPARE(controller.channelAliasesText(QStringLiteral("base_color")), QStringLiteral("mine"));
    }

    // Restore defaults shows the defaults in every draft, keeps the grid
    // width and the opening HDRI path, and persists nothing until Save.
    void restoreDefaultsThenSave()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        // Moves the settings away from their defaults, so that a reset can be told from a value
        // that was never touched: the threshold is 30 and not 5, the format "png" and not "jpg".
        // The grid width, the rescan choice and the AI switch are changed too, but to show that
        // the reset leaves them alone.
        controller.setGridCardWidth(250);
        controller.setChannelAliasesText(QStringLiteral("roughness"), QStringLiteral("mine"));
        controller.setPreviewAliasesText(QStringLiteral("cover"));
        controller.setPackedMappingText(QStringLiteral("ORM"), QStringLiteral("x | a, b, c"));
        controller.setProperty("onlinePreferredImageFormat", QStringLiteral("png"));
        controller.setPreviewAutoLoadThresholdMb(30);
        controller.setRescanOnOpen(true);
        controller.setAiTaggingEnabled(false);
        controller.saveSettings();
        // The baseline for showing that Restore defaults writes nothing. It has to come after
        // saveSettings, which stores the changed values.
        const QVariantMap stored = storedSettings();

        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("roughness")), QStringLiteral("mine"));
        Driver::click(fixture, dialog, QStringLiteral("restoreDefaultsButton"));
        QVERIFY(dialog->property("visible").toBool());

        // Taken from the analyzer and joined as the field shows it, so the expected text follows
        // the defaults if they change.
        const QString defaultPreviews =
            AssetAnalyzer::defaultSettings().previewNames.join(QStringLiteral(", "));
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("roughness")), defaultAliases("roughness"));
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("previews")), defaultPreviews);
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("packedORM")), defaultPacked("ORM"));
        QCOMPARE(Driver::part(fixture, dialog, QStringLiteral("imageFormat"))->property("currentIndex").toInt(), 0);
        QCOMPARE(dialog->property("previewAutoLoadThresholdDraft").toReal(), 5.0);
        // The field shows the full default folder and not an empty text, so the controller's own
        // answer is the thing to compare with.
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("downloadLocation")), AppController::defaultDownloadRoot());
        // Kept: the rescan choice and the grid size.
        QCOMPARE(Driver::part(fixture, dialog, QStringLiteral("rescanOnOpen"))->property("checked").toBool(), true);
        QCOMPARE(Driver::part(fixture, dialog, QStringLiteral("gridSize"))->property("value").toReal(), 250.0);
        QCOMPARE(Driver::part(fixture, dialog, QStringLiteral("aiTagging"))->property("checked").toBool(), false);
        // Nothing written yet.
        QCOMPARE(storedSettings(), stored);

        Driver::click(fixture, dialog, QStringLiteral("settingsSaveButton"));
        QVERIFY(Driver::waitClosed(dialog));
        // Read from the store by a new controller: aliases, packed map, format and threshold are
        // the defaults, while rescan, grid width and AI tagging keep the values from the setup.
        AppController restarted;
        QCOMPARE(restarted.channelAliasesText(QStringLiteral("roughness")), defaultAliases("roughness"));
        QCOMPARE(restarted.previewAliasesText(), defaultPreviews);
        QCOMPARE(restarted.packedMappingText(QStringLiteral("ORM")), defaultPacked("ORM"));
        QCOMPARE(restarted.onlinePreferredImageFormat(), QStringLiteral("jpg"));
        QCOMPARE(restarted.previewAutoLoadThresholdMb(), 5);
        QCOMPARE(restarted.rescanOnOpen(), true);
        QCOMPARE(restarted.gridCardWidth(), 250);
        QCOMPARE(restarted.aiTaggingEnabled(), false);
    }

    void imageFormatComboBox_data()
    {
        // held is the format the controller has before the dialog opens, pick the index of the
        // entry clicked (0 for JPG, 1 for PNG), and saved the text that Save must write.
        QTest::addColumn<QString>("held");
        QTest::addColumn<int>("pick");
        QTest::addColumn<QString>("saved");
        QTest::newRow("JPG to PNG") << "jpg" << 1 << "png";
        QTest::newRow("PNG to JPG") << "png" << 0 << "jpg";
        // Picks the entry that is already current. The index does not change, but the pop-up must
        // still close, and Save must not fall back to "jpg".
        QTest::newRow("PNG kept") << "png" << 1 << "png";
    }

    // The drawn combo box: PNG only for the controller's "png", its pop-up
    // under the box, a pick by the pointer, and Save writes "png" or "jpg".
    void imageFormatComboBox()
    {
        QFETCH(QString, held);
        QFETCH(int, pick);
        QFETCH(QString, saved);

        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        // Set on the controller and not saved. The dialog takes its drafts from the running
        // controller, so that is enough for the box to open on the right entry.
        controller.setProperty("onlinePreferredImageFormat", held);
        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        Driver::showTab(fixture, dialog, QStringLiteral("libraryTab"));
        QQuickItem *combo = Driver::item(fixture, dialog, QStringLiteral("imageFormat"));
        QCOMPARE(combo->property("currentIndex").toInt(), held == QStringLiteral("png") ? 1 : 0);
        QCOMPARE(QSizeF(combo->width(), combo->height()), QSizeF(120, 28));

        // The hint is checked before the box is clicked, while the pop-up is still closed.
        fixture.hover(combo);
        QObject *tip = Driver::part(fixture, dialog, QStringLiteral("imageFormatToolTip"));
        QTRY_VERIFY(tip->property("visible").toBool());
        QCOMPARE(tip->property("text").toString(),
                 QStringLiteral("Used when both JPG and PNG are available; otherwise an available format is used."));

        fixture.click(combo);
        auto *popup = combo->property("popup").value<QObject *>();
        QTRY_VERIFY(popup->property("opened").toBool());
        auto *popupBackground = popup->property("background").value<QQuickItem *>();
        QVERIFY(fixture.waitForLayout());
        const QPointF boxBottomLeft = combo->mapToScene(QPointF(0, combo->height()));
        // The pop-up starts one pixel above the bottom of the box, so their edges overlap by one
        // line. With the bottom of the box at y = 300, the pop-up's top is at 299.
        QCOMPARE(popupBackground->mapToScene(QPointF(0, 0)), boxBottomLeft - QPointF(0, 1));
        QCOMPARE(popupBackground->width(), combo->width());
        QVERIFY(fixture.waitForFrame());
        if (QTest::currentDataTag() == QByteArray("JPG to PNG"))
            QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-image-format-open")).isEmpty());

        QQuickItem *entry = fixture.item(popup, QStringLiteral("comboEntry%1").arg(pick));
        QVERIFY(entry);
        // An entry fills the inner width of the pop-up, so a click anywhere along the row hits it.
        QCOMPARE(entry->property("width").toReal(), popup->property("availableWidth").toReal());
        fixture.click(entry);
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(combo->property("currentIndex").toInt(), pick);
        // The box already shows the pick, but the controller must keep the old format until Save.
        QCOMPARE(controller.onlinePreferredImageFormat(), held);

        Driver::click(fixture, dialog, QStringLiteral("settingsSaveButton"));
        QVERIFY(Driver::waitClosed(dialog));
        QCOMPARE(controller.onlinePreferredImageFormat(), saved);
        // The temporary controller reads the store afresh, so this shows that the format was
        // written and not only set on the running one.
        QCOMPARE(AppController().onlinePreferredImageFormat(), saved);
    }

    // The footer's Clear Cache only asks; the confirmation's Clear Cache
    // clears the generated thumbnails and keeps the favourites.
    void clearCacheConfirmation()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        // Every mesh asset's thumbnail is rendered and stored first.
        int meshes = 0;
        // The number of thumbnails to expect, as only assets with a mesh are counted on to get a
        // file. The check after it makes sure there is at least one: with none, finding no files
        // after the clearing would prove nothing.
        for (const AssetSummary &asset : fixture.libraryAssets())
            meshes += asset.hasMesh ? 1 : 0;
        QVERIFY(meshes > 0);
        // Rendering takes its time, hence up to 60 seconds. The wait for idle that follows keeps a
        // late thumbnail from upsetting the counts taken afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(thumbnailFiles(), meshes, 60000);
        QVERIFY(fixture.waitForIdle());
        const qint64 favourite = fixture.libraryAssets().constFirst().id;
        controller.setAssetFavorite(favourite, true);
        const int thumbnails = thumbnailFiles();

        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        QObject *confirmation = Driver::part(fixture, dialog, QStringLiteral("clearCacheConfirmation"));
        QVERIFY(confirmation);
        // Opens the confirmation on top of the settings dialog, which must stay open beneath it.
        // Up to the confirming click further down, the number of thumbnails has to stay the same.
        Driver::click(fixture, dialog, QStringLiteral("clearCacheButton"));
        QTRY_VERIFY(confirmation->property("opened").toBool());
        QVERIFY(dialog->property("visible").toBool());
        QCOMPARE(confirmation->property("title").toString(), QStringLiteral("Clear generated cache?"));
        QCOMPARE(confirmation->property("width").toReal(), 480.0);
        QCOMPARE(Driver::text(fixture, confirmation, QStringLiteral("clearCacheBody")),
                 QStringLiteral("This removes generated thumbnails, analysis data, AI tags, and classifications.\n\n"
                                "Your source files, favorites, user tags, library folders, and settings are not affected.\n\n"
                                "You can rebuild the cache using Rescan."));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-clear-cache-confirmation")).isEmpty());
        QVERIFY(!controller.scanning());
        QCOMPARE(thumbnailFiles(), thumbnails);

        fixture.click(fixture.item(confirmation, QStringLiteral("clearCacheCancelButton")));
        // Cancelling closes the confirmation alone. The settings dialog stays, so the same button
        // can open the question a second time.
        QVERIFY(Driver::waitClosed(confirmation));
        QVERIFY(dialog->property("visible").toBool());
        QCOMPARE(thumbnailFiles(), thumbnails);

        Driver::click(fixture, dialog, QStringLiteral("clearCacheButton"));
        QTRY_VERIFY(confirmation->property("opened").toBool());
        fixture.click(fixture.item(confirmation, QStringLiteral("clearCacheConfirmButton")));
        QVERIFY(Driver::waitClosed(confirmation));
        // The clearing may go on after the confirmation has closed. This message marks its end, so
        // the files are counted only after it.
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(),
                                  QStringLiteral("Generated cache cleared. Rescan when ready."), 20000);
        QCOMPARE(thumbnailFiles(), 0);
        bool kept = false;
        // The asset is looked up by id in a list asked for after the clearing. Both must hold: the
        // asset is still in the library under the same id, and it still carries the favourite
        // mark.
        for (const AssetSummary &asset : fixture.libraryAssets())
            kept = kept || (asset.id == favourite && asset.favorite);
        QVERIFY(kept);
    }

    void clearCacheWaitsForTheScan()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        QObject *confirmation = Driver::part(fixture, dialog, QStringLiteral("clearCacheConfirmation"));
        // The question is opened while nothing is being scanned, and the scan starts behind it.
        // This covers a state that changes between asking and answering.
        Driver::click(fixture, dialog, QStringLiteral("clearCacheButton"));
        QTRY_VERIFY(confirmation->property("opened").toBool());

        controller.rescanFolder(fixture.libraryFolderId());
        QVERIFY(controller.scanning());
        // Chosen while the scan runs, before the event loop turns again.
        QVERIFY(QMetaObject::invokeMethod(fixture.object(confirmation, QStringLiteral("clearCacheConfirmButton")),
                                          "clicked"));
        // Compared without waiting: the refusal must come from the click itself, before the scan
        // can finish.
        QCOMPARE(controller.statusMessage(), QStringLiteral("Wait for the current scan to finish."));
        QVERIFY(Driver::waitClosed(confirmation));
        // Lets the scan run out before looking again. A request that had been put aside and not
        // refused would clear the cache about now, and its message would show in the last check.
        QVERIFY(fixture.waitForIdle());
        QVERIFY(controller.statusMessage() != QStringLiteral("Generated cache cleared. Rescan when ready."));
    }

    // Every move of the grid-size slider resizes the main grid's cards at
    // once; Cancel puts the size held at opening back.
    void gridSizeSliderIsLive()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        auto *grid = fixture.windowProperty("localGrid").value<QObject *>();
        QVERIFY(grid);
        // A grid cell is the card plus 12 pixels, so the default card width of 188 makes a cell of
        // 200. The same 12 comes back in the checks below.
        QCOMPARE(grid->property("cellWidth").toReal(), 188.0 + 12);

        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        QQuickItem *slider = Driver::item(fixture, dialog, QStringLiteral("gridSize"));
        auto *handle = slider->property("handle").value<QQuickItem *>();
        // Taken once, before the drag. The handle moves along with the pointer, so the steps are
        // measured from this fixed point and not from where the handle is at the time.
        const QPoint start = fixture.windowPoint(handle);
        QTest::mouseMove(fixture.window(), start);
        QTest::mousePress(fixture.window(), Qt::LeftButton, Qt::NoModifier, start);
        int previous = controller.gridCardWidth();
        // Six steps of 15 pixels take the pointer 90 pixels to the right, and the release below
        // happens at that same point, so letting go adds no movement. The width must grow at each
        // step, which shows that it follows the drag and is not set only at the end.
        for (int step = 1; step <= 6; ++step) {
            QTest::mouseMove(fixture.window(), start + QPoint(step * 15, 0));
            const int width = controller.gridCardWidth();
            QVERIFY2(width > previous, qPrintable(QString::number(width)));
            // The slider holds a fraction while the controller holds whole pixels, so its value is
            // rounded before comparing.
            QCOMPARE(width, qRound(slider->property("value").toReal()));
            QCOMPARE(grid->property("cellWidth").toReal(), width + 12.0);
            QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("gridSizeValue")), QStringLiteral("%1 px").arg(width));
            previous = width;
        }
        QTest::mouseRelease(fixture.window(), Qt::LeftButton, Qt::NoModifier, start + QPoint(90, 0));
        const int dragged = controller.gridCardWidth();
        // The dragged width is in the store although Save was not pressed. Cancel must therefore
        // write as well as reset, which the second look at this key checks.
        QCOMPARE(QSettings().value(QStringLiteral("ui/gridCardWidth")).toInt(), dragged);

        Driver::click(fixture, dialog, QStringLiteral("settingsCancelButton"));
        QVERIFY(Driver::waitClosed(dialog));
        QCOMPARE(controller.gridCardWidth(), 188);
        QCOMPARE(grid->property("cellWidth").toReal(), 188.0 + 12);
        QCOMPARE(QSettings().value(QStringLiteral("ui/gridCardWidth")).toInt(), 188);
        // The slider follows the width put back.
        QVERIFY(Driver::open(fixture) == dialog);
        QCOMPARE(qRound(slider->property("value").toReal()), 188);
        QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("gridSizeValue")), QStringLiteral("188 px"));
    }

    // A typed HDRI path reaches the controller once: after a pause in the
    // typing, or at once when Return accepts it; never its prefixes, each of
    // which the previews would try to load.
    void hdriTypedPathAppliesOnce()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        QObject *generalPage = Driver::part(fixture, dialog, QStringLiteral("generalPage"));
        QVERIFY(generalPage);
        // Collects the path at each change signal. The final value alone would hide a prefix that
        // was applied and then overwritten.
        QStringList written;
        QObject::connect(&controller, &AppController::hdriPathChanged, &controller,
                         [&] { written << controller.hdriPath(); });
        QQuickItem *field = Driver::item(fixture, dialog, QStringLiteral("hdriPath"));
        // Held before the first key. On a slow machine the pause could otherwise run out between
        // two keys and apply half a path.
        Driver::holdHdriTypingPause(generalPage, true);
        Driver::typeInto(fixture, field, QStringLiteral("/é/a.hdr"));
        QVERIFY(written.isEmpty());
        QVERIFY(generalPage->property("hdriCommitPending").toBool());
        Driver::holdHdriTypingPause(generalPage, false);
        // The whole list is compared, so one extra write would fail the test just as a missing one
        // would. The path holds an é to take a letter outside ASCII through the typing and the
        // setting.
        QTRY_COMPARE(written, QStringList{"/é/a.hdr"});
        QVERIFY(!generalPage->property("hdriCommitPending").toBool());

        // The field still has the focus and the cursor is at the end, so the x makes "/é/a.hdrx".
        // Return applies it at once, which is why the next check does not wait.
        Driver::typeText(fixture.window(), QStringLiteral("x"));
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QCOMPARE(written, (QStringList{"/é/a.hdr", "/é/a.hdrx"}));
        QVERIFY(!generalPage->property("hdriCommitPending").toBool());
    }

    // An HDRI path that cannot light the previews says why under the field
    // once it applies, and on the status line when it is saved; "~/" is the
    // home folder. A file that can be used says nothing.
    void unusableHdriIsSaid_data()
    {
        QTest::addColumn<QString>("typed");    // "~/" as typed, the home folder's files below
        QTest::addColumn<QString>("problem");  // <path>: the expanded path; empty: none
        const QString bundled = QStringLiteral(" Using the bundled environment.");
        // The message must name the expanded path: for "~/HDRI/gone.hdr" it is the home folder
        // followed by "/HDRI/gone.hdr".
        QTest::newRow("missing, typed from home")
            << "~/HDRI/gone.hdr" << QStringLiteral("HDRI file not found: <path>.") + bundled;
        QTest::newRow("OpenEXR")
            << "~/HDRI/sky.exr"
            << QStringLiteral("HDRI format not supported: <path>. The preview reads Radiance .hdr "
                              "files and pictures such as PNG and JPEG, not .exr files.")
                   + bundled;
        QTest::newRow("a folder") << "~/HDRI" << QStringLiteral("HDRI path is a folder, not a file: <path>.") + bundled;
        // This message names no file, so putting the path into it changes nothing.
        QTest::newRow("damaged picture") << "~/HDRI/broken.png" << QStringLiteral("HDRI could not be decoded.") + bundled;
        // An empty problem marks the working case. The test then waits for the picture to load and
        // expects no error, no text under the field and the ordinary message on saving.
        QTest::newRow("a picture that works") << "~/HDRI/studio.png" << QString();
    }

    void unusableHdriIsSaid()
    {
        QFETCH(QString, typed);
        QFETCH(QString, problem);
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        const QDir home(fixture.homePath());
        // The folder holds the files of the other rows and is itself the path typed in the "a
        // folder" row. gone.hdr is deliberately not made.
        QVERIFY(home.mkpath(QStringLiteral("HDRI")));
        QImage studio(64, 32, QImage::Format_RGB32);
        studio.fill(QColor(200, 180, 160));
        QVERIFY(studio.save(home.filePath(QStringLiteral("HDRI/studio.png"))));
        // The first content gives its length, 16, because it has zero bytes in it: without the
        // length, QByteArray would stop at the first one. The second has none, so its length can
        // be found from the text.
        for (const auto &[name, bytes] : {std::pair{"HDRI/sky.exr", QByteArray("v/1\x01\x02\0\0\0channels", 16)},
                                          std::pair{"HDRI/broken.png", QByteArray("\x89PNG\r\n\x1a\n broken")}}) {
            QFile file(home.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        // Dropping the first two characters removes "~/", and the rest is joined to the home
        // folder. This is the form that the controller and the field must hold after Return.
        const QString path = QDir::cleanPath(home.filePath(typed.mid(2)));
        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        QQuickItem *field = Driver::item(fixture, dialog, QStringLiteral("hdriPath"));
        QQuickItem *status = Driver::item(fixture, dialog, QStringLiteral("hdriStatus"));
        // With nothing typed there is nothing to report, so the line under the field starts
        // hidden. Its appearance later is then due to the typed path.
        QVERIFY(!status->isVisible());

        // Return applies the path; no prefix of it does on the way.
        QObject *generalPage = Driver::part(fixture, dialog, QStringLiteral("generalPage"));
        QVERIFY(generalPage);
        Driver::holdHdriTypingPause(generalPage, true);
        Driver::typeInto(fixture, field, typed);
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QCOMPARE(controller.hdriPath(), path);
        // The field shows the path as held.
        QCOMPARE(field->property("text").toString(), path);
        // replace changes the string it is called on, so it works on a copy and the fetched column
        // stays as it was.
        const QString expected = QString(problem).replace(QStringLiteral("<path>"), path);
        // No error could simply mean that loading has not finished. The working case therefore
        // waits until the environment store has the picture, and only then checks that nothing was
        // reported.
        if (expected.isEmpty()) {
            // Loaded: the store holds it, and nothing is said.
            QTRY_VERIFY_WITH_TIMEOUT(PreviewEnvironmentStore::shared().find(path).has_value(), 20000);
            QCOMPARE(controller.hdriError(), QString());
            QVERIFY(!status->isVisible());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(controller.hdriError(), expected, 20000);
            QTRY_VERIFY(status->isVisible());
            QCOMPARE(status->property("text").toString(), expected);
            // The message contains a path that the user typed, and it must be shown letter by
            // letter, not read as markup.
            QCOMPARE(status->property("textFormat").toInt(), int(Qt::PlainText));
        }
        if (QTest::currentDataTag() == QByteArray("OpenEXR")) {
            QVERIFY(fixture.waitForFrame());
            QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-hdri-unusable")).isEmpty());
        }

        Driver::click(fixture, dialog, QStringLiteral("settingsSaveButton"));
        QVERIFY(Driver::waitClosed(dialog));
        // With a usable file, the plain confirmation stays on the status line. With an unusable
        // one, the status line ends up showing the reason, the same text as under the field.
        if (expected.isEmpty()) {
            QCOMPARE(controller.statusMessage(), QStringLiteral("Settings saved."));
        } else {
            QCOMPARE(controller.statusMessage(), expected);
            QVERIFY(fixture.waitForFrame());
            if (QTest::currentDataTag() == QByteArray("OpenEXR"))
                QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-hdri-unusable-status")).isEmpty());
        }
    }

    // A file URL pasted into the HDRI field shows as the path it names at
    // once, and applies at once: a paste is whole, no typing to wait for.
    void pastedFileUrlShowsAsItsPath()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        QObject *generalPage = Driver::part(fixture, dialog, QStringLiteral("generalPage"));
        QQuickItem *field = Driver::item(fixture, dialog, QStringLiteral("hdriPath"));
        fixture.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QGuiApplication::clipboard()->setText(QStringLiteral("file:///studio/night%20sky.hdr"));
        // Selecting all first makes the paste replace the content. An insertion into existing text
        // would not leave a whole URL in the field.
        QTest::keyClick(fixture.window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(fixture.window(), Qt::Key_V, Qt::ControlModifier);
        // Checked without waiting, as the conversion belongs to the paste itself: the scheme is
        // gone and %20 has become a space. The controller must have the same path already, with no
        // commit left pending.
        QCOMPARE(field->property("text").toString(), QStringLiteral("/studio/night sky.hdr"));
        QVERIFY(!generalPage->property("hdriCommitPending").toBool());
        QCOMPARE(controller.hdriPath(), QStringLiteral("/studio/night sky.hdr"));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-hdri-pasted-url")).isEmpty());

        // Typed by hand, a URL applies after the pause and then shows as its path.
        Driver::holdHdriTypingPause(generalPage, true);
        Driver::typeInto(fixture, field, QStringLiteral("file:///studio/dawn.hdr"));
        QVERIFY(generalPage->property("hdriCommitPending").toBool());
        // While the pause is held, the pasted path stays in force. A typed URL is not whole until
        // the typing stops, so it must be neither converted nor applied before that.
        QCOMPARE(controller.hdriPath(), QStringLiteral("/studio/night sky.hdr"));
        Driver::holdHdriTypingPause(generalPage, false);
        QTRY_COMPARE(controller.hdriPath(), QStringLiteral("/studio/dawn.hdr"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("/studio/dawn.hdr"));
    }

    // The threshold never leaves 5..50 and moves in whole steps.
    void thresholdSliderStaysInRange()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        Driver::showTab(fixture, dialog, QStringLiteral("libraryTab"));
        QQuickItem *slider = Driver::item(fixture, dialog, QStringLiteral("previewAutoLoadThreshold"));
        QCOMPARE(slider->property("value").toReal(), 5.0);

        // Right to the upper end, back to the lower one, then right again, so both limits are met
        // and the test ends at 50, a value different from the 5 it began with. The handle's
        // position is read anew for each pass, as the last one moved it.
        for (const int direction : {1, -1, 1}) {
            const QPoint start = fixture.windowPoint(slider->property("handle").value<QQuickItem *>());
            QTest::mouseMove(fixture.window(), start);
            QTest::mousePress(fixture.window(), Qt::LeftButton, Qt::NoModifier, start);
            // Twelve steps of 67 pixels make 804, more than the dialog's full width of 760, so
            // each pass ends beyond the slider's track. The value has to stop at the limit while
            // the pointer goes on.
            for (int step = 1; step <= 12; ++step) {
                QTest::mouseMove(fixture.window(), start + QPoint(direction * step * 67, 0));
                const qreal value = slider->property("value").toReal();
                // Looks at each step and not only at the ends: the value must lie within 5 and 50
                // and equal its own rounding, so 7.5 would fail.
                QVERIFY2(value >= 5 && value <= 50 && value == qRound(value), qPrintable(QString::number(value)));
                QCOMPARE(dialog->property("previewAutoLoadThresholdDraft").toReal(), value);
                QCOMPARE(Driver::text(fixture, dialog, QStringLiteral("previewAutoLoadThresholdValue")),
                         QStringLiteral("%1 MB").arg(qRound(value)));
            }
            QTest::mouseRelease(fixture.window(), Qt::LeftButton, Qt::NoModifier,
                                start + QPoint(direction * 12 * 67, 0));
            QCOMPARE(slider->property("value").toReal(), direction > 0 ? 50.0 : 5.0);
        }
        // The draft reaches the controller only by Save.
        QCOMPARE(fixture.controller().previewAutoLoadThresholdMb(), 5);
        // The last pass left the draft at 50, and the controller must take exactly that over once
        // the dialog has closed.
        Driver::click(fixture, dialog, QStringLiteral("settingsSaveButton"));
        QVERIFY(Driver::waitClosed(dialog));
        QCOMPARE(fixture.controller().previewAutoLoadThresholdMb(), 50);
    }

    // The tab stays between openings; the pages are back at their top at
    // every opening and every tab change.
    void tabAndScrollPositions()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        QObject *library = Driver::part(fixture, dialog, QStringLiteral("libraryPage"));
        // Scrolls to the end and reports whether the page really moved by more than 100. On a page
        // too short to scroll, the later checks for position 0 would pass without testing
        // anything.
        const auto scrollDown = [library] {
            library->setProperty("contentY", library->property("contentHeight").toReal()
                                                 - library->property("height").toReal());
            return library->property("contentY").toReal() > 100;
        };

        Driver::showTab(fixture, dialog, QStringLiteral("libraryTab"));
        QVERIFY(scrollDown());
        Driver::click(fixture, dialog, QStringLiteral("settingsCloseButton"));
        QVERIFY(Driver::waitClosed(dialog));
        QCOMPARE(Driver::open(fixture), dialog);
        // Index 1 is the Library tab that was showing when the dialog closed. The tab is
        // remembered while the scroll position is not, so both are checked after the same
        // reopening.
        QCOMPARE(Driver::part(fixture, dialog, QStringLiteral("settingsTabs"))->property("currentIndex").toInt(), 1);
        QTRY_COMPARE(library->property("contentY").toReal(), 0.0);

        QVERIFY(scrollDown());
        // Here the dialog stays open and only the tab changes. The Library page has to return to
        // its top even though it is no longer the one shown.
        Driver::showTab(fixture, dialog, QStringLiteral("generalTab"));
        QTRY_COMPARE(library->property("contentY").toReal(), 0.0);
    }

    // Refresh and Rebuild reach the catalog, and the status beside them
    // follows the controller's.
    void onlineCatalogRow()
    {
        // The catalog's requests as the network service logs them, from the
        // controller's start on.
        static int started = 0;
        // Qt takes the message handler as a plain function pointer, so the lambda cannot capture
        // anything. The counters and the earlier handler are static for that reason.
        static int ended = 0;
        // Statics keep their values from one run of the function to the next, so the counts are
        // reset before the handler is installed.
        started = ended = 0;
        static QtMessageHandler previous = nullptr;
        // Installed before the fixture exists, so that requests made while the controller starts
        // are counted too. The counting depends on the wording of these log lines: if it changes,
        // the waits below run out.
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (text.startsWith(QStringLiteral("Online request start endpoint=")))
                ++started;
            else if (text.startsWith(QStringLiteral("Online request end endpoint=")))
                ++ended;
            // Each message is handed on to the earlier handler, so the test's log output is not
            // swallowed.
            previous(type, context, text);
        });
        // Puts the earlier handler back on every way out, including a failed check that returns
        // early. It is declared before the fixture and so destroyed after it, which keeps the
        // counting handler in place while the fixture shuts down.
        const auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });

        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        Driver::showTab(fixture, dialog, QStringLiteral("libraryTab"));
        QObject *status = Driver::part(fixture, dialog, QStringLiteral("onlineStatus"));
        // The catalog's first fetch at start has ended.
        QTRY_VERIFY_WITH_TIMEOUT(started > 0 && ended == started, 20000);
        QTRY_VERIFY(!controller.onlineStatus().isEmpty());
        QCOMPARE(shownText(status), controller.onlineStatus());

        // The starting count for the Refresh click. The requests from the start have ended by now,
        // so a higher count comes from after this point.
        const int before = started;
        Driver::click(fixture, dialog, QStringLiteral("catalogRefreshButton"));
        QTRY_VERIFY(started > before);
        // Rebuild waits for a catalog that is not busy.
        QTRY_COMPARE_WITH_TIMEOUT(ended, started, 20000);
        QCOMPARE(shownText(status), controller.onlineStatus());

        // Each status the controller reports is the one shown at that moment.
        QStringList reported;
        QStringList shown;
        // Notes the controller's status and the label's text at the same signal. The two lists
        // must match entry by entry, so a label that lags one message behind would be caught even
        // if it ended up right.
        QObject::connect(&controller, &AppController::onlineStatusChanged, status, [&] {
            reported << controller.onlineStatus();
            shown << shownText(status);
        });
        Driver::click(fixture, dialog, QStringLiteral("catalogRebuildButton"));
        // At least two changes are waited for, the opening message and one that follows it, so the
        // label is seen to move on and not just to show the first text.
        QTRY_VERIFY(reported.size() >= 2);
        QCOMPARE(reported.constFirst(), QStringLiteral("Rebuilding online catalog..."));
        QCOMPARE(shown, reported);
        QCOMPARE(shownText(status), controller.onlineStatus());
    }

    // The AI status follows the controller while the dialog is open; the
    // switch itself is a draft until Save.
    void aiSwitchAndStatus()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QObject *dialog = Driver::open(fixture);
        QVERIFY(dialog);
        Driver::showTab(fixture, dialog, QStringLiteral("libraryTab"));
        QObject *ai = Driver::part(fixture, dialog, QStringLiteral("aiTagging"));
        QObject *status = Driver::part(fixture, dialog, QStringLiteral("aiStatus"));
        // This build has no model files.
        QCOMPARE(ai->property("checked").toBool(), true);
        QCOMPARE(status->property("text").toString(), QStringLiteral("Status: Local AI unavailable"));

        Driver::click(fixture, dialog, QStringLiteral("aiTagging"));
        QTRY_VERIFY(!ai->property("checked").toBool());
        // The status tells what the controller is doing and not where the switch stands. The draft
        // is off, but the text must not say "Disabled" yet.
        QCOMPARE(status->property("text").toString(), QStringLiteral("Status: Local AI unavailable"));
        QCOMPARE(controller.aiTaggingEnabled(), true);
        // Nothing has stored this choice so far, so the key must not exist at all. A draft written
        // too early would create it.
        QVERIFY(!QSettings().contains(QStringLiteral("ai/enabled")));

        // Changed elsewhere while the dialog is open.
        controller.setAiTaggingEnabled(false);
        QCOMPARE(status->property("text").toString(), QStringLiteral("Status: Disabled"));
        // Back to on before Save. The off found afterwards can then only come from the dialog's
        // draft, which must have outlived both changes made on the controller.
        controller.setAiTaggingEnabled(true);
        QCOMPARE(status->property("text").toString(), QStringLiteral("Status: Local AI unavailable"));

        Driver::click(fixture, dialog, QStringLiteral("settingsSaveButton"));
        QVERIFY(Driver::waitClosed(dialog));
        QCOMPARE(controller.aiTaggingEnabled(), false);
        QCOMPARE(controller.aiTaggingStatus(), QStringLiteral("Disabled"));
        QCOMPARE(QSettings().value(QStringLiteral("ai/enabled")).toBool(), false);

        // On reopening, the switch is loaded from the controller and shows the saved choice, and
        // now the status agrees with it.
        QCOMPARE(Driver::open(fixture), dialog);
        QCOMPARE(ai->property("checked").toBool(), false);
        QCOMPARE(status->property("text").toString(), QStringLiteral("Status: Disabled"));
    }
};

// The .moc file is included at the end because the class with Q_OBJECT is defined in this source
// file and not in a header. Its generated code needs the full class above it, and without it the
// test would not link.
KOLVEX_MAIN_WINDOW_TEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
