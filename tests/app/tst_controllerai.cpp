/*
 * Checks how the application controller handles local AI tagging: where it looks for its files,
 * how the stored switch and those files give the reported status, which image is picked for an
 * asset, and what request and fingerprint are built from it. The controller tests build an AI
 * folder in a temporary home, optionally store the switch, create a controller on that folder and
 * read its state back. The resolver, builder and signature tests call static or free functions
 * directly, with hand-made assets and real files on disk. Tables give enum values as plain
 * integers, so a renumbered enumerator fails here too. Every test function and data row gets a new
 * temporary home, so no test may rely on files or settings left by another.
 */
#include "app/AppController.h"

#include "TagVectorFileWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The fixed head of the model signature. signatures() expects the model file's path, size and time
// after it, and this text alone once the file is gone.
const QString kModelSignaturePrefix =
    QStringLiteral("facet-policy-v3.2-material-semantics|TinyCLIP-ResNet-19M-Text-19M|");

// Fills just the fields that the resolver and the request builder are tested on. The id is fixed
// at 7; buildAiRequest() overwrites it with 42 to show that the id is taken from the asset.
AssetSummary makeAsset(const QString &key, bool mesh, bool hdri, const QString &previewSource,
                       const QString &preview)
{
    AssetSummary asset;
    asset.id = 7;
    asset.key = key;
    asset.hasMesh = mesh;
    asset.hasHdri = hdri;
    asset.previewSource = previewSource;
    asset.preview = preview;
    return asset;
}

} // namespace

// Qt Test runs the private slots in order of declaration and pairs each test with the slot of the
// same name plus "_data". A renamed test therefore needs its table renamed with it, or QFETCH
// finds no data.
class TestControllerAi : public QObject
{
    Q_OBJECT

private:
    // Owned here and replaced by init(). Dropping the old object deletes its whole tree, so paths
    // from an earlier test or row are dead.
    std::unique_ptr<QTemporaryDir> m_home;

    // Reads through a new QSettings object, which finds the store by the organization and
    // application names set in initTestCase(). A key that was not written comes back as an invalid
    // QVariant, and the tests use that to prove that nothing was stored.
    static QVariant stored(const QString &key) { return QSettings().value(key); }

    // Builds a path below the temporary home without creating anything, so it also serves for
    // files that are meant to be missing.
    QString file(const QString &name) const { return m_home->filePath(name); }

    // Creates missing parent folders, replaces existing content and fills the file with exactly
    // size bytes. The size matters because it is part of the file signatures. The file is closed
    // on return, so callers can read its final size at once.
    bool writeFile(const QString &path, qint64 size = 100) const
    {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        QFile out(path);
        return out.open(QIODevice::WriteOnly) && out.write(QByteArray(size, 'x')) == size;
    }

    // The AI resource folder with a placeholder model and a written vocabulary.
    QString aiFolder(bool model = true, bool vectors = true) const
    {
        // The path is the same on each call within a test, and the flags can only add files. A
        // second call with other flags completes the folder; it does not remove what an earlier
        // call wrote.
        const QString folder = m_home->filePath(QStringLiteral("AiResources"));
        QDir(folder).mkpath(QStringLiteral("Plugins/SmartTagging"));
        // The 64 bytes reappear as "|64|" in the model signature that signatures() expects, so
        // change both together.
        if (model)
            writeFile(folder + QStringLiteral("/Plugins/SmartTagging/ImageTagging.onnx"), 64);
        if (vectors) {
            TagVectorFileWriter::writeFile(folder + QStringLiteral("/Plugins/SmartTagging/TagVectors.bin"),
                                           TagVectorFileWriter::binary(TagVectorFileWriter::vocabulary(3)));
        }
        return folder;
    }

    // Hands over the folder explicitly, so the result does not depend on what lies beside the test
    // program. The render function is default-constructed, as these tests do not produce
    // thumbnails.
    std::unique_ptr<AppController> controllerWith(const QString &folder)
    {
        return std::make_unique<AppController>(nullptr, AppController::ThumbnailRenderFunction{},
                                               OnlineServiceBases::processDefault(), folder);
    }

private slots:
    void initTestCase()
    {
        // This slot runs once, before the first init(). The two names below must be set before a
        // default-constructed QSettings is used, because they decide which settings file it opens.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    }

    // Runs before each test function and, for tests with a table, before each row. It has to
    // finish before a controller or a QSettings object is created, since both would otherwise pick
    // up the previous location.
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        // The home and XDG variables move together, so a path derived from one of them also ends
        // up in the temporary home.
        qputenv("HOME", m_home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home->path() + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (m_home->path() + QStringLiteral("/.cache")).toLocal8Bit());
        // QSettings keeps its own idea of where user settings live, so it is redirected explicitly
        // as well. Otherwise an "ai/enabled" key written by one test could decide the starting
        // state of the next.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_home->path() + QStringLiteral("/.config"));
    }

    // What the QML (and the settings dialog) binds to.
    void qmlInterface()
    {
        AppController controller;
        const QMetaObject *meta = controller.metaObject();
        for (const char *name : {"aiTaggingEnabled", "aiTaggingAvailable", "aiTaggingBusy", "aiTaggingStatus"}) {
            // An unknown name gives index -1 and so an invalid property, which the next check
            // reports by name. Only the switch may be written from outside; the other three are
            // results. All four share one notify signal.
            const QMetaProperty property = meta->property(meta->indexOfProperty(name));
            QVERIFY2(property.isValid(), name);
            QCOMPARE(property.isWritable(), qstrcmp(name, "aiTaggingEnabled") == 0);
            QCOMPARE(property.notifySignal().name(), QByteArray("aiTaggingChanged"));
        }
        // Signal indexes follow the order of declaration, so this pins the place of the signal
        // between two others. A missing signal has index -1: without aiTaggingChanged() the first
        // comparison fails, without backgroundActivityChanged() the second.
        const int changed = meta->indexOfSignal("aiTaggingChanged()");
        QVERIFY(changed > meta->indexOfSignal("collectionChanged()"));
        QVERIFY(changed < meta->indexOfSignal("backgroundActivityChanged()"));
    }

    void resourceFolderRule_data()
    {
        // Only the last folder name counts, in any letter case. "MacOS" is swapped for its sibling
        // "Resources", "Binaries" is dropped in favour of its parent, and any other folder is used
        // as it is.
        QTest::addColumn<QString>("executableFolder");
        QTest::addColumn<QString>("base");

        QTest::newRow("macOS bundle") << "/Applications/Zarnith.app/Contents/MacOS"
                                      << "/Applications/Zarnith.app/Contents/Resources";
        QTest::newRow("macos, any case") << "/x/Z.app/Contents/macos" << "/x/Z.app/Contents/Resources";
        QTest::newRow("Binaries") << "/opt/zarnith/Binaries" << "/opt/zarnith";
        QTest::newRow("binaries, any case") << "/opt/zarnith/BINARIES" << "/opt/zarnith";
        QTest::newRow("any other folder") << "/opt/zarnith/bin" << "/opt/zarnith/bin";
        QTest::newRow("trailing slash") << "/opt/zarnith/Binaries/" << "/opt/zarnith";
        // The whole name has to match: "MacOSX" merely starts with "MacOS", so the folder stays
        // unchanged.
        QTest::newRow("a name that only begins so") << "/opt/MacOSX" << "/opt/MacOSX";
        // A relative folder is made absolute against the current directory. The expected value is
        // computed the same way, so the row holds wherever the tests are started.
        QTest::newRow("relative") << "build/app" << QDir::current().absoluteFilePath(QStringLiteral("build/app"));
    }

    void resourceFolderRule()
    {
        QFETCH(QString, executableFolder);
        QFETCH(QString, base);
        QCOMPARE(AppController::aiResourceFolderFor(executableFolder), base);
    }

    // Without a folder of its own the controller looks beside the program.
    void filesBesideTheProgram()
    {
        AppController controller;
        const QString base = AppController::aiResourceFolderFor(QCoreApplication::applicationDirPath());
        QCOMPARE(controller.aiModelPath(), base + QStringLiteral("/Plugins/SmartTagging/ImageTagging.onnx"));
        QCOMPARE(controller.aiVectorPath(), base + QStringLiteral("/Plugins/SmartTagging/TagVectors.bin"));
        // No model ships with the build.
        QCOMPARE(controller.aiTaggingStatus(), QStringLiteral("Local AI unavailable"));
        // Availability and the switch are separate: with no key stored the switch is on, even
        // though there are no files to work with.
        QVERIFY(!controller.aiTaggingAvailable());
        QVERIFY(controller.aiTaggingEnabled());
    }

    void configuration_data()
    {
        // Each row pairs a state of the folder with a stored value. Both files are needed for
        // availability, while the switch alone decides enabled.
        QTest::addColumn<QString>("folder"); // "both", "no model", "no vectors", "a file"
        QTest::addColumn<QVariant>("setting"); // invalid: no key
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("status");

        QTest::newRow("both files, no key") << "both" << QVariant() << true << true << "Up to date";
        QTest::newRow("no model") << "no model" << QVariant() << true << false << "Local AI unavailable";
        QTest::newRow("no tag vectors") << "no vectors" << QVariant() << true << false << "Local AI unavailable";
        QTest::newRow("folder is a file") << "a file" << QVariant() << true << false << "Local AI unavailable";
        QTest::newRow("switched off") << "both" << QVariant(false) << false << true << "Disabled";
        // With the switch off and the model missing, "Disabled" wins over "Local AI unavailable",
        // so the user's own choice is what gets shown.
        QTest::newRow("switched off, no files") << "no model" << QVariant(false) << false << false << "Disabled";
        // Settings files hold text, so the switch may come back as a string. The word "false" has
        // to turn it off and must not count as true for being non-empty.
        QTest::newRow("text false") << "both" << QVariant(QStringLiteral("false")) << false << true << "Disabled";
        QTest::newRow("text true") << "both" << QVariant(QStringLiteral("true")) << true << true << "Up to date";
        // Text that is no boolean leaves the switch on, which is also what QVariant::toBool()
        // makes of it.
        QTest::newRow("garbage") << "both" << QVariant(QStringLiteral("banana")) << true << true << "Up to date";
    }

    // The status follows the files and the switch; nothing is written.
    void configuration()
    {
        QFETCH(QString, folder);
        QFETCH(QVariant, setting);
        QFETCH(bool, enabled);
        QFETCH(bool, available);
        QFETCH(QString, status);

        QString path;
        if (folder == QLatin1String("a file")) {
            // The path exists but is a plain file, so nothing can be found below it. This must end
            // as unavailable, just like a missing file.
            path = file(QStringLiteral("not-a-folder"));
            QVERIFY(writeFile(path));
        } else {
            path = aiFolder(folder != QLatin1String("no model"), folder != QLatin1String("no vectors"));
        }
        // The value goes in before the controller is built, because the test expects the switch to
        // be right straight after construction. An invalid setting is skipped, which leaves the
        // key absent.
        if (setting.isValid())
            QSettings().setValue(QStringLiteral("ai/enabled"), setting);

        auto controller = controllerWith(path);
        QCOMPARE(controller->aiTaggingEnabled(), enabled);
        QCOMPARE(controller->aiTaggingAvailable(), available);
        QCOMPARE(controller->aiTaggingStatus(), status);
        QVERIFY(!controller->aiTaggingBusy());
        QCOMPARE(controller->aiTaggingService().isEnabled(), enabled);
        // Building the controller must not write the default back: for a row without a key the
        // stored value is still invalid here.
        QCOMPARE(stored(QStringLiteral("ai/enabled")), setting);
        QCOMPARE(controller->aiModelPath(), path + QStringLiteral("/Plugins/SmartTagging/ImageTagging.onnx"));
    }

    void equalWriteDoesNothing()
    {
        // No key is stored, so the switch is already on and writing true changes nothing. The
        // setter and the property are both tried, as C++ and QML come in by different ways.
        auto controller = controllerWith(aiFolder());
        QSignalSpy changed(controller.get(), &AppController::aiTaggingChanged);
        controller->setAiTaggingEnabled(true);
        // setProperty() reports that the property could be written, not that its value changed, so
        // true is expected here as well.
        QVERIFY(controller->setProperty("aiTaggingEnabled", true));
        QCOMPARE(changed.count(), 0);
        QVERIFY(!stored(QStringLiteral("ai/enabled")).isValid());
        QVERIFY(!controller->aiCoordinatorTimerActive());
    }

    // Off: the key is written, the service refuses work, the queues are empty.
    // On: the files are tested again and the coordinator runs next turn.
    void switchingOffAndOn()
    {
        auto controller = controllerWith(aiFolder());
        QSignalSpy changed(controller.get(), &AppController::aiTaggingChanged);

        // The switch goes off through the property and on again through the setter, so both ways
        // are tested with a real change.
        QVERIFY(controller->setProperty("aiTaggingEnabled", false));
        QCOMPARE(changed.count(), 2); // the status, then the switch
        QCOMPARE(stored(QStringLiteral("ai/enabled")), QVariant(false));
        QCOMPARE(controller->aiTaggingStatus(), QStringLiteral("Disabled"));
        QVERIFY(!controller->aiTaggingBusy());
        QVERIFY(!controller->aiTaggingService().isEnabled());
        QVERIFY(!controller->aiTaggingService().canAcceptRequest());
        QVERIFY(controller->aiBacklog().isEmpty());
        QVERIFY(controller->aiInFlight().isEmpty());
        QVERIFY(controller->aiPendingResults().isEmpty());
        QVERIFY(!controller->aiCoordinatorTimerActive());

        // Emptying the spy lets the next count cover the switching on alone; without it the total
        // would be 4.
        changed.clear();
        controller->setAiTaggingEnabled(true);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(stored(QStringLiteral("ai/enabled")), QVariant(true));
        // No event loop has run since the setter, so the coordinator's timer is started but has
        // not fired. The status and the timer can be checked here without a race. QTRY_COMPARE
        // below then runs the event loop.
        QCOMPARE(controller->aiTaggingStatus(), QStringLiteral("Waiting for thumbnails"));
        QVERIFY(controller->aiTaggingAvailable());
        QVERIFY(controller->aiTaggingService().isEnabled());
        QVERIFY(controller->aiCoordinatorTimerActive());
        // Nothing renders and there is no backlog yet: the coordinator settles.
        QTRY_COMPARE(controller->aiTaggingStatus(), QStringLiteral("Up to date"));
    }

    // Switching on without the files says so and leaves the coordinator alone;
    // the files are looked for again at every switching on.
    void switchingOnWithoutFiles()
    {
        const QString folder = aiFolder(false, true);
        // Starting switched off makes the later switching on a real change. With the default of
        // on, the setter would see an equal value and do nothing.
        QSettings().setValue(QStringLiteral("ai/enabled"), false);
        auto controller = controllerWith(folder);
        QVERIFY(!controller->aiTaggingAvailable());

        controller->setAiTaggingEnabled(true);
        QCOMPARE(controller->aiTaggingStatus(), QStringLiteral("Local AI unavailable"));
        QVERIFY(!controller->aiTaggingAvailable());
        QVERIFY(!controller->aiCoordinatorTimerActive());

        // The switch has to go off first, since a second write of true would be ignored and the
        // files not looked for. The model is then added to the same folder while the controller
        // lives, and the next switching on must find it.
        controller->setAiTaggingEnabled(false);
        aiFolder(true, true);
        controller->setAiTaggingEnabled(true);
        QVERIFY(controller->aiTaggingAvailable());
        QCOMPARE(controller->aiTaggingStatus(), QStringLiteral("Waiting for thumbnails"));
    }

    // Quitting stops the service but keeps the user's switch.
    void shutdownStopsTheServiceOnly()
    {
        auto controller = controllerWith(aiFolder());
        QSignalSpy changed(controller.get(), &AppController::aiTaggingChanged);
        controller->shutdown();
        QVERIFY(!controller->aiTaggingService().isEnabled());
        // Asking the service directly shows that it refuses by itself, not merely because the
        // controller has stopped sending work.
        QVERIFY(!controller->aiTaggingService().request(QStringLiteral("k"), QStringLiteral("/a.png"),
                                                        AiPreviewMetadata{AiPreviewSource::ExplicitPreview, true,
                                                                          true, AiAssetKind::Material, false}));
        QVERIFY(controller->aiTaggingEnabled());
        QVERIFY(!stored(QStringLiteral("ai/enabled")).isValid());
        // The status follows the switch and the files, not the stopped service, so it must neither
        // turn to "Disabled" nor emit a change during shutdown.
        QCOMPARE(controller->aiTaggingStatus(), QStringLiteral("Up to date"));
        QCOMPARE(changed.count(), 0);
        // A repeated shutdown has to be tolerated. There is no result to compare; the call only
        // has to return.
        controller->shutdown();
    }

    void signatures()
    {
        const QString folder = aiFolder();
        const QString model = folder + QStringLiteral("/Plugins/SmartTagging/ImageTagging.onnx");
        const QString vectors = folder + QStringLiteral("/Plugins/SmartTagging/TagVectors.bin");
        // A fixed modification time makes the expected text exact. The odd 123 milliseconds show
        // that the signature does not round to whole seconds.
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(1700000000123);
        for (const QString &path : {model, vectors}) {
            QFile f(path);
            // The file must be open for its time to be set, and ReadWrite keeps the content, so
            // the size stays as written. It is closed at the end of each pass, before a signature
            // is taken.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(time, QFileDevice::FileModificationTime));
        }
        auto controller = controllerWith(folder);
        QCOMPARE(controller->aiModelSignature(), kModelSignaturePrefix + model + QStringLiteral("|64|1700000000123"));
        QCOMPARE(controller->aiVectorSignature(),
                 QStringLiteral("%1|%2|1700000000123").arg(vectors).arg(QFileInfo(vectors).size()));

        // The same controller is asked again after the files are gone, which shows that signatures
        // are read from disk at each call. The model signature shrinks to its prefix, while the
        // vector signature becomes empty.
        QVERIFY(QFile::remove(model));
        QVERIFY(QFile::remove(vectors));
        QCOMPARE(controller->aiModelSignature(), kModelSignaturePrefix);
        QCOMPARE(controller->aiVectorSignature(), QString());
    }

    void fileSignature_data()
    {
        QTest::addColumn<QString>("kind");
        // True means that an empty signature is expected, not that the file is empty.
        QTest::addColumn<bool>("empty");
        QTest::newRow("file") << "file" << false;
        QTest::newRow("uncleaned relative path") << "relative" << false;
        QTest::newRow("missing") << "missing" << true;
        QTest::newRow("folder") << "folder" << true;
        QTest::newRow("empty path") << "empty" << true;
    }

    void fileSignature()
    {
        QFETCH(QString, kind);
        QFETCH(bool, empty);
        // This file is written for every row. The "missing" row asks for a neighbour in the same
        // folder, and the "folder" row for the folder itself.
        const QString real = file(QStringLiteral("t/a.webp"));
        QVERIFY(writeFile(real, 18432));
        QFile f(real);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch(1234567890987), QFileDevice::FileModificationTime));
        f.close();

        QString path = real;
        const QString current = QDir::currentPath();
        if (kind == QLatin1String("relative")) {
            // The relative row depends on the current directory. "t/./../t/a.webp" has to be
            // cleaned and made absolute, so that it gives the same signature as the full path;
            // otherwise one file could have several signatures.
            QDir::setCurrent(m_home->path());
            path = QStringLiteral("t/./../t/a.webp");
        } else if (kind == QLatin1String("missing")) {
            path = file(QStringLiteral("t/b.webp"));
        } else if (kind == QLatin1String("folder")) {
            path = file(QStringLiteral("t"));
        } else if (kind == QLatin1String("empty")) {
            path.clear();
        }
        const QString signature = aiFileSignature(path);
        // The directory is restored before the comparison, because a failing QCOMPARE returns at
        // once and would leave later tests in a temporary folder.
        QDir::setCurrent(current);
        QCOMPARE(signature, empty ? QString() : real + QStringLiteral("|18432|1234567890987"));
    }

    void classifyPreviewSource_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("source");
        // The match ignores case and looks for words inside the text: "explicit" gives 1, while
        // "base color", "albedo" or "diffuse" gives 4. Anything else gives 0, which is no usable
        // source. "explicit base color" holds both and must give 1.
        QTest::newRow("library wording, explicit") << "Explicit preview" << 1;
        QTest::newRow("upper case") << "EXPLICIT" << 1;
        QTest::newRow("library wording, base colour") << "Base Color fallback" << 4;
        QTest::newRow("albedo") << "Albedo map" << 4;
        QTest::newRow("diffuse") << "diffuse" << 4;
        QTest::newRow("explicit wins") << "explicit base color" << 1;
        QTest::newRow("British spelling is not the wording") << "Base colour fallback" << 0;
        QTest::newRow("other") << "Folder image" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void classifyPreviewSource()
    {
        QFETCH(QString, text);
        QFETCH(int, source);
        // The leading "::" is needed, since this slot has the same name as the free function and
        // would hide it.
        QCOMPARE(int(::classifyPreviewSource(makeAsset(QStringLiteral("k"), false, false, text, {}))), source);
    }

    void resolveAiInput_data()
    {
        QTest::addColumn<bool>("mesh");
        QTest::addColumn<bool>("hdri");
        QTest::addColumn<QString>("previewSource");
        QTest::addColumn<QString>("preview");    // "file", "missing", "folder", ""
        QTest::addColumn<QString>("thumbnail");  // "resolved", "unresolved", "vanished", ""
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("path");       // "preview", "thumbnail", ""
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<bool>("resolved");

        // For a mesh, an explicit preview comes first, then its generated thumbnail, and the base
        // colour only once that thumbnail is gone or has failed. Materials and HDRIs use just
        // their own preview, and only if its wording is explicit or base colour.
        const QString explicitText = QStringLiteral("Explicit preview");
        const QString baseColor = QStringLiteral("Base Color fallback");
        QTest::newRow("mesh, explicit preview beats its thumbnail")
            << true << false << explicitText << "file" << "resolved" << false << 1 << "preview" << "" << false << false;
        QTest::newRow("mesh, explicit preview gone: thumbnail")
            << true << false << explicitText << "missing" << "resolved" << false << 2 << "thumbnail" << "" << false
            << true;
        // A thumbnail whose materials are unresolved still beats an existing base-colour file.
        // Only the resolved flag stays false, and buildAiRequest() reacts to that.
        QTest::newRow("mesh, unresolved thumbnail")
            << true << false << baseColor << "file" << "unresolved" << false << 2 << "thumbnail" << "" << false
            << false;
        // The candidate is listed but its file is gone, so source 4 is chosen. The reason is
        // filled in although an image was found, so an empty path and not a reason marks a
        // refusal.
        QTest::newRow("mesh, thumbnail gone: base colour")
            << true << false << baseColor << "file" << "vanished" << false << 4 << "preview"
            << "generated thumbnail unavailable; using Base Color fallback" << false << false;
        QTest::newRow("mesh, thumbnail failed: base colour")
            << true << false << baseColor << "file" << "" << true << 4 << "preview"
            << "generated thumbnail failed; using Base Color fallback" << false << false;
        QTest::newRow("mesh, thumbnail pending")
            << true << false << QString() << "" << "" << false << 0 << "" << "generated thumbnail pending" << true
            << false;
        // Compare with the next row: with no image at all, the mesh waits as long as its thumbnail
        // has not failed. Once its key is among the failed ones, the answer is a refusal without
        // waiting.
        QTest::newRow("mesh, base colour file gone, pending")
            << true << false << baseColor << "missing" << "" << false << 0 << "" << "generated thumbnail pending"
            << true << false;
        QTest::newRow("mesh, thumbnail failed, nothing else")
            << true << false << baseColor << "missing" << "" << true << 0 << "" << "no legitimate AI preview"
            << false << false;
        QTest::newRow("material, base colour")
            << false << false << baseColor << "file" << "" << false << 4 << "preview" << "" << false << false;
        QTest::newRow("material, explicit preview")
            << false << false << explicitText << "file" << "" << false << 1 << "preview" << "" << false << false;
        // The file exists, but "Folder image" is classified as 0. A readable image of unknown
        // origin is not enough.
        QTest::newRow("material, no legitimate preview")
            << false << false << "Folder image" << "file" << "" << false << 0 << "" << "no legitimate AI preview"
            << false << false;
        QTest::newRow("material, preview is a folder")
            << false << false << baseColor << "folder" << "" << false << 0 << "" << "no legitimate AI preview"
            << false << false;
        // An asset with both flags counts as an HDRI, so even a resolved thumbnail is passed over
        // and nothing is waited for.
        QTest::newRow("HDRI with a mesh ignores the thumbnail")
            << true << true << QString() << "" << "resolved" << false << 0 << "" << "no legitimate AI preview"
            << false << false;
        QTest::newRow("HDRI, explicit preview")
            << false << true << explicitText << "file" << "" << false << 1 << "preview" << "" << false << false;
    }

    void resolveAiInput()
    {
        QFETCH(bool, mesh);
        QFETCH(bool, hdri);
        QFETCH(QString, previewSource);
        QFETCH(QString, preview);
        QFETCH(QString, thumbnail);
        QFETCH(bool, failed);
        QFETCH(int, source);
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QFETCH(bool, waiting);
        QFETCH(bool, resolved);

        QString previewPath;
        if (preview == QLatin1String("file")) {
            previewPath = file(QStringLiteral("asset/preview.png"));
            QVERIFY(writeFile(previewPath));
        } else if (preview == QLatin1String("missing")) {
            previewPath = file(QStringLiteral("asset/gone.png"));
        } else if (preview == QLatin1String("folder")) {
            // A folder with an image's name shows that the path must lead to a file, not merely
            // exist.
            previewPath = file(QStringLiteral("asset/folder.png"));
            QVERIFY(QDir().mkpath(previewPath));
        }
        const AssetSummary asset = makeAsset(QStringLiteral("asset|key"), mesh, hdri, previewSource, previewPath);

        QHash<QString, AppController::AiPreviewCandidate> candidates;
        // A candidate for another asset, with a real file, is present in every row. A lookup that
        // ignored the key would pick it up and fail the rows that expect no thumbnail.
        AppController::AiPreviewCandidate other;
        other.previewPath = file(QStringLiteral("thumbs/other.webp"));
        QVERIFY(writeFile(other.previewPath));
        candidates.insert(QStringLiteral("other|key"), other);
        const QString thumbnailPath = file(QStringLiteral("thumbs/asset.webp"));
        // An empty word means no candidate at all, whereas "vanished" means a candidate whose file
        // was never written. The resolver has to tell these two apart.
        if (!thumbnail.isEmpty()) {
            AppController::AiPreviewCandidate candidate;
            candidate.previewPath = thumbnailPath;
            candidate.materialAppearanceResolved = thumbnail == QLatin1String("resolved");
            if (thumbnail != QLatin1String("vanished"))
                QVERIFY(writeFile(thumbnailPath));
            candidates.insert(asset.key, candidate);
        }
        const QSet<QString> failedKeys = failed ? QSet<QString>{asset.key} : QSet<QString>{};

        const AiResolvedInput input = AppController::resolveAiInput(asset, candidates, failedKeys);
        QCOMPARE(int(input.source), source);
        QCOMPARE(input.previewPath, path == QLatin1String("preview")     ? previewPath
                                    : path == QLatin1String("thumbnail") ? thumbnailPath
                                                                         : QString());
        QCOMPARE(input.reason, reason);
        QCOMPARE(input.waitingForThumbnail, waiting);
        QCOMPARE(input.materialAppearanceResolved, resolved);
    }

    // The request builder: facets, the second image, the kind and the
    // fingerprint, whose text is stored and must not drift.
    void buildAiRequest_data()
    {
        QTest::addColumn<bool>("mesh");
        QTest::addColumn<bool>("hdri");
        QTest::addColumn<QString>("previewSource");
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("resolved");
        // The kind is 1 for a mesh, 2 for a material and 3 for an HDRI, and the HDRI flag wins
        // when both are set.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<int>>("facets");
        // Each input adds a block of source, file signature and facets, blocks are joined by "||",
        // and the appearance comes last. In "2|%1|9||4|%2|6||appearance=unresolved" the thumbnail
        // has source 2 and facets 9, and the base-colour map source 4 and facets 6.
        QTest::addColumn<QString>("fingerprint"); // %1 the image, %2 the base-colour map

        const QString baseColor = QStringLiteral("Base Color fallback");
        QTest::newRow("mesh, resolved thumbnail") << true << false << baseColor << 2 << true << 1 << QList<int>{15}
                                                  << "2|%1|15||appearance=resolved";
        // The facets are split between the two images: 9 and 6 share no bit and together make the
        // 15 that a resolved thumbnail covers alone.
        QTest::newRow("mesh, unresolved thumbnail and its base colour")
            << true << false << baseColor << 2 << false << 1 << QList<int>{9, 6}
            << "2|%1|9||4|%2|6||appearance=unresolved";
        // The asset's preview is not classified as base colour, so there is no second image and
        // the facets 6 are left out.
        QTest::newRow("mesh, unresolved thumbnail alone")
            << true << false << QStringLiteral("Folder image") << 2 << false << 1 << QList<int>{9}
            << "2|%1|9||appearance=unresolved";
        // Here the chosen source is already the base colour, so the map is not added a second
        // time, and the single input has facets 0.
        QTest::newRow("mesh from its base colour") << true << false << baseColor << 4 << false << 1
                                                   << QList<int>{0} << "4|%1|0||appearance=unresolved";
        QTest::newRow("material") << false << false << baseColor << 4 << false << 2 << QList<int>{0}
                                  << "4|%1|0||appearance=unresolved";
        QTest::newRow("HDRI") << false << true << QStringLiteral("Explicit preview") << 1 << false << 3
                              << QList<int>{0} << "1|%1|0||appearance=unresolved";
        QTest::newRow("HDRI with a mesh is no mesh asset") << true << true << baseColor << 2 << true << 3
                                                           << QList<int>{0} << "2|%1|0||appearance=resolved";
    }

    void buildAiRequest()
    {
        QFETCH(bool, mesh);
        QFETCH(bool, hdri);
        QFETCH(QString, previewSource);
        QFETCH(int, source);
        QFETCH(bool, resolved);
        QFETCH(int, kind);
        QFETCH(QList<int>, facets);
        QFETCH(QString, fingerprint);

        const QString image = file(QStringLiteral("img/chosen.webp"));
        const QString baseColor = file(QStringLiteral("img/base_color.png"));
        // The two files differ in size as well as in name, so mixed-up signatures would show in
        // the fingerprint.
        QVERIFY(writeFile(image, 300));
        QVERIFY(writeFile(baseColor, 500));
        AssetSummary asset = makeAsset(QStringLiteral("a|key"), mesh, hdri, previewSource, baseColor);
        asset.id = 42;
        AiResolvedInput input;
        input.source = static_cast<AiPreviewSource>(source);
        input.previewPath = image;
        input.materialAppearanceResolved = resolved;

        const AppController::AiPreviewCandidate candidate = AppController::buildAiRequest(asset, input);
        QCOMPARE(candidate.assetId, qint64(42));
        QCOMPARE(candidate.assetKey, asset.key);
        QCOMPARE(candidate.previewPath, image);
        QCOMPARE(int(candidate.source), source);
        QCOMPARE(int(candidate.kind), kind);
        QCOMPARE(candidate.materialAppearanceResolved, resolved);
        // This check comes before the loop because a mismatch ends the test here, which keeps the
        // index below within the list of inputs.
        QCOMPARE(candidate.inputs.size(), facets.size());
        for (int i = 0; i < facets.size(); ++i) {
            const AiTaggingInput &in = candidate.inputs[i];
            QCOMPARE(int(in.facets.toInt()), facets[i]);
            // The chosen image is always the first input. A second one can only be the base-colour
            // map, with source 4 and never marked as resolved, whatever the flag of the request.
            QCOMPARE(in.previewPath, i == 0 ? image : baseColor);
            QCOMPARE(int(in.metadata.source), i == 0 ? source : 4);
            QCOMPARE(int(in.metadata.kind), kind);
            QVERIFY(in.metadata.fileExists);
            QVERIFY(in.metadata.usable);
            QCOMPARE(in.metadata.materialAppearanceResolved, i == 0 && resolved);
            QVERIFY(in.metadata.isEligible());
        }
        // The form of arg() with two arguments fills both places in one pass, so a "%2" inside the
        // first path would be left alone. File times need not be fixed, as both sides read the
        // same files.
        QCOMPARE(candidate.inputFingerprint,
                 fingerprint.arg(aiFileSignature(image), aiFileSignature(baseColor)));
    }

    // The stored format, on the example of a 18432-byte thumbnail. A path
    // holding "%1".."%99" is taken as it is written.
    void fingerprintExample_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain name") << QStringLiteral("a.webp");
        // If the builder filled its text by one arg() call after another, the "%1" or "%2" in this
        // name would be replaced by a later value and the fingerprint would no longer name the
        // file.
        QTest::newRow("a name holding placeholders") << QStringLiteral("%2 a %1 %12.webp");
    }

    void fingerprintExample()
    {
        QFETCH(QString, name);
        const QString thumbnail = file(QStringLiteral("t/") + name);
        QVERIFY(writeFile(thumbnail, 18432));
        QFile f(thumbnail);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch(1712345678901), QFileDevice::FileModificationTime));
        f.close();

        AiResolvedInput input;
        input.source = AiPreviewSource::GeneratedThumbnail;
        input.previewPath = thumbnail;
        input.materialAppearanceResolved = true;
        // The asset has no preview of its own and the thumbnail is resolved, so a single input
        // with facets 15 is expected.
        const auto candidate = AppController::buildAiRequest(
            makeAsset(QStringLiteral("k"), true, false, QString(), QString()), input);
        QCOMPARE(aiFileSignature(thumbnail), thumbnail + QStringLiteral("|18432|1712345678901"));
        // Source 2, then the signature of path, 18432 bytes and 1712345678901 ms, then facets 15
        // and the appearance. The text is spelled out instead of calling aiFileSignature(), so a
        // change of either format fails here.
        QCOMPARE(candidate.inputFingerprint,
                 QStringLiteral("2|%1|18432|1712345678901|15||appearance=resolved").arg(thumbnail));
    }

    // An image gone before the request is built: no fingerprint, so the
    // asset is not requested in this pass.
    void vanishedImage()
    {
        // The path is only named and the file never written, which stands for an image that was
        // deleted after it had been chosen.
        const QString thumbnail = file(QStringLiteral("t/a.webp"));
        AiResolvedInput input;
        input.source = AiPreviewSource::GeneratedThumbnail;
        input.previewPath = thumbnail;
        input.materialAppearanceResolved = true;
        const auto candidate =
            AppController::buildAiRequest(makeAsset(QStringLiteral("k"), true, false, QString(), QString()), input);
        QCOMPARE(candidate.inputFingerprint, QString());
        // The input is still listed, with its metadata saying that the file is missing. Callers
        // must therefore go by the empty fingerprint, not by the number of inputs.
        QCOMPARE(candidate.inputs.size(), 1);
        QVERIFY(!candidate.inputs.first().metadata.fileExists);
    }
};

// Creates the application object and runs all the slots. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestControllerAi)
#include "tst_controllerai.moc"
