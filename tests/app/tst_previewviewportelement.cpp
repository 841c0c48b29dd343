/*
 * Builds small QML snippets in an engine prepared by ApplicationEntry::setUpEngine and inspects
 * the PreviewViewport each one creates. One test proves that the type resolves and that its
 * properties convert and clamp; the other drives hdriPath through a binding and follows a failing
 * load to its error and fallback. The environment is pointed at a temporary home first, before a
 * controller exists.
 */
#include "app/AppController.h"
#include "app/ApplicationEntry.h"
#include "preview/PreviewEnvironmentLoader.h"
#include "preview/viewport/PreviewViewport.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The QML views reach the interactive preview as `PreviewViewport` of the
// module "Kolvex", in an engine set up as the process entry sets it up.
class TestPreviewViewportElement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The folder must exist before its path goes into the environment; the member keeps it
        // alive until the test object is destroyed, after the last test.
        QVERIFY(m_home.isValid());
        QStandardPaths::setTestModeEnabled(true);
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (m_home.path() + QStringLiteral("/.cache")).toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    }

    void elementResolvesInTheModule_data()
    {
        // The import line is the only thing that varies; both spellings must find the same type.
        QTest::addColumn<QByteArray>("import");
        QTest::newRow("unversioned") << QByteArray("import Kolvex\n");
        QTest::newRow("1.0") << QByteArray("import Kolvex 1.0\n");
    }

    void elementResolvesInTheModule()
    {
        QFETCH(QByteArray, import);
        // Declared in this order so that destruction runs backwards: the created object goes
        // first, then the component and the engine, and the controller outlives the QML that can
        // refer to it.
        AppController controller;
        QQmlApplicationEngine engine;
        ApplicationEntry::setUpEngine(engine, controller);
        QQmlComponent component(&engine);
        // The source is compiled from memory; the URL only gives it a base address and a name in
        // error messages.
        component.setData("import QtQuick\n" + import
                              + "PreviewViewport { width: 64; height: 64; yaw: 30; pitch: 120;"
                                " gradientCenter: \"#102030\" }",
                          QUrl(QStringLiteral("qrc:/element-test.qml")));
        std::unique_ptr<QObject> object(component.create());
        // create() returns null when the import or a property fails, and errorString() then says
        // which.
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *viewport = qobject_cast<PreviewViewport *>(object.get());
        QVERIFY(viewport);
        QCOMPARE(viewport->yaw(), 30.0f);
        // The snippet asks for a pitch of 120, which is clamped to 82, while the yaw of 30 passes
        // unchanged.
        QCOMPARE(viewport->pitch(), 82.0f);
        QCOMPARE(viewport->gradientCenter(), QColor(QStringLiteral("#102030")));
        QVERIFY(!viewport->loading());
    }

    // The binding's path is taken at once; the file loads off the GUI thread and
    // its error comes when that load ends.
    void hdriErrorFollowsTheLoad()
    {
        const QString broken = m_home.filePath(QStringLiteral("broken sky.hdr"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The header is well formed and announces 8 rows of 16 pixels, but no pixel data follows,
        // so the file opens and then fails to decode.
        file.write("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 16\n");
        file.close();
        AppController controller;
        QQmlApplicationEngine engine;
        ApplicationEntry::setUpEngine(engine, controller);
        QQmlComponent component(&engine);
        // hdriPath is bound to a property that starts empty, so creating the object names no file;
        // setting "sky" later starts the load through the binding.
        component.setData("import QtQuick\nimport Kolvex\nPreviewViewport { property string sky; hdriPath: sky }",
                          QUrl(QStringLiteral("qrc:/element-hdri-test.qml")));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *viewport = qobject_cast<PreviewViewport *>(object.get());
        QVERIFY(viewport);
        // The spy and the expected warning are set up before the path changes, so neither can be
        // missed. The test also fails if the warning never comes.
        QSignalSpy errors(viewport, &PreviewViewport::hdriErrorChanged);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be loaded")));
        QVERIFY(object->setProperty("sky", broken));
        QCOMPARE(viewport->hdriPath(), broken);
        // The event loop has not run since the path was set, so the outcome cannot have been
        // delivered yet: no error, and still loading.
        QCOMPARE(viewport->hdriError(), QString());
        QVERIFY(viewport->environmentLoading());
        // Runs the event loop until the error arrives, or fails after 20 seconds.
        QVERIFY(errors.wait(20000));
        QCOMPARE(viewport->hdriError(),
                 QStringLiteral("HDRI could not be decoded. Using the bundled environment."));
        // A failed load must leave a usable environment in the snapshot, not an empty one.
        QCOMPARE(viewport->snapshot().environment, PreviewEnvironmentLoader::defaultEnvironment());
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(TestPreviewViewportElement)
#include "tst_previewviewportelement.moc"
