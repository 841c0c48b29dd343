/*
 * Runs the application's main window inside a test and gives the test ways to drive and inspect
 * it. The process is prepared first, then the application names; start() then builds a temporary
 * home, an optional library, the controller, the engine and the window, in an order where later
 * parts rely on earlier ones. A process-wide message handler collects QML warnings from early in
 * start() until the destructor, which fails the test if unexpected ones remain. Once started,
 * tests look objects up by objectName, call QML functions and send mouse events to positions read
 * after layout. Screenshots are also compared with what the X server shows, so a window that draws
 * itself but never reaches the screen is noticed.
 */
#include "MainWindowFixture.h"

#include "FakeHttpsServer.h"
#include "OnlineTestEnvironment.h"
#include "app/AppController.h"
#include "app/ApplicationEntry.h"
#include "library/AssetAnalyzer.h"
#include "library/AssetSummary.h"
#include "library/Database.h"
#include "tests/library/support/TestLibraryFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace {

// Depth-first search that returns the first match, so with duplicate names the visual order
// decides before the QObject order. The root itself can match, and a null root gives null.
QObject *findByName(QObject *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    // An item's visual parent and its QObject parent can differ, so children() alone would miss
    // items that are only placed under this one visually.
    if (auto *item = qobject_cast<QQuickItem *>(root)) {
        for (QQuickItem *child : item->childItems()) {
            if (QObject *found = findByName(child, name))
                return found;
        }
    }
    for (QObject *child : root->children()) {
        if (QObject *found = findByName(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

// Must run before the QGuiApplication is constructed, because Qt reads the platform choice from
// the environment at that point. False means that Xvfb was found but did not start; a null display
// or a missing Xvfb still returns true and leaves the platform setting as it was.
bool MainWindowFixture::prepareProcess(PrivateXServer *display)
{
    // Qt fixes the shader disk cache's folder once per process, under the
    // first fixture's home; later windows would recreate that home after it
    // is gone and leave it behind in the temporary folder.
    qputenv("QT_DISABLE_SHADER_DISK_CACHE", "1");
    if (!display)
        return true;
    // Without Xvfb the platform stays the suite's offscreen one and the
    // window tests skip (displaySkipReason).
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return true;
    if (!display->start()) {
        std::fprintf(stderr, "%s\n", qPrintable(display->error()));
        return false;
    }
    // The suite runs with the offscreen platform; real windows need X.
    qputenv("DISPLAY", display->display().toLocal8Bit());
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

// Must run before any fixture starts: the style has to be chosen before QML that uses Qt Quick
// Controls is loaded, and the organization and application names become part of the default
// settings and data paths.
void MainWindowFixture::prepareApplication()
{
    QStandardPaths::setTestModeEnabled(true);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zarnith"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0.2"));
}

// An empty string means the window tests can run; otherwise the text is the reason to skip. It
// asks the running application for its platform, so it is meaningful only after the
// QGuiApplication exists.
QString MainWindowFixture::displaySkipReason()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        return QStringLiteral("No X display: main-window tests need a real window on an X "
                              "server of their own; install Xvfb.");
    return {};
}

// The environment variable wins over the folder compiled in through the macro of the same name; an
// empty variable counts as unset.
QString MainWindowFixture::screenshotDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("KOLVEX_SCREENSHOT_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStringLiteral(KOLVEX_SCREENSHOT_DIR);
}

MainWindowFixture::MainWindowFixture()
    : MainWindowFixture(Options{})
{
}

MainWindowFixture::MainWindowFixture(const Options &options)
    : m_options(options)
{
}

namespace {

const QString kAnnouncementFeedPath = QStringLiteral("/api/announcements/v1");

} // namespace

MainWindowFixture::~MainWindowFixture()
{
    // The window goes with the engine, then the announcements service, then
    // the controller, as at the application's end.
    m_engine.reset();
    m_announcements.reset();
    // The controller is missing when start() failed before creating it, or was never called.
    if (m_controller)
        m_controller->shutdown();
    m_controller.reset();
    // Collecting goes on until here so that warnings raised while the QML objects and the
    // controller are destroyed still count.
    stopCollectingWarnings();
    const QStringList warnings = qmlWarnings();
    // A test that has already failed keeps its own message as the reported cause; the warnings are
    // not added to it.
    if (!warnings.isEmpty() && !QTest::currentTestFailed()) {
        const QByteArray message = "QML warnings in normal use:\n" + warnings.join(QLatin1Char('\n')).toUtf8();
        QTest::qFail(message.constData(), __FILE__, __LINE__);
    }
}

// --- QML warnings

namespace {

// The fixture that collects now; one window runs at a time.
QMutex warningMutex;
// Read and written under warningMutex, because log messages can arrive from any thread. Null while
// no fixture collects.
MainWindowFixture *warningCollector = nullptr;

} // namespace

// The order of the checks matters: a removed binding is reported at info level and would be
// dropped by the level check if that came first. After it, console.log() from QML is ignored as a
// debug message, while console.warn() passes the level check and counts through its category.
bool MainWindowFixture::isQmlWarning(QtMsgType type, const char *category, const QString &text)
{
    // A message without a category gets an empty name, which matches none of the categories below,
    // so the file location in its text decides.
    const QLatin1String name(category ? category : "");
    // Bindings overwritten by an assignment are reported at the info level.
    if (name == QLatin1String("qt.qml.binding.removal"))
        return true;
    if (type == QtDebugMsg || type == QtInfoMsg)
        return false;
    if (name == QLatin1String("qml") || name == QLatin1String("js") || name.startsWith(QLatin1String("qt.qml")))
        return true;
    // The engine names the file and line of the warning: "...Main.qml:12:5: ...".
    static const QRegularExpression qmlLocation(QStringLiteral("\\.qml:\\d+"));
    return qmlLocation.match(text).hasMatch();
}

// A message handler is a plain function without an object, so the fixture is reached through
// warningCollector. Messages are passed on to the previous handler whether or not they are
// collected, which keeps the normal test output complete.
void MainWindowFixture::collectMessage(QtMsgType type, const QMessageLogContext &context,
                                       const QString &text)
{
    QtMessageHandler previous = nullptr;
    {
        // The lock covers the collector and its lists only. The previous handler is copied here
        // and called after the lock is released, so its output does not hold up other threads that
        // log. With no collector there is nobody to forward to and the message is dropped.
        QMutexLocker lock(&warningMutex);
        if (warningCollector) {
            previous = warningCollector->m_previousHandler;
            if (isQmlWarning(type, context.category, text)) {
                const bool allowed = std::any_of(
                    warningCollector->m_allowedWarnings.cbegin(), warningCollector->m_allowedWarnings.cend(),
                    [&text](const QRegularExpression &pattern) { return pattern.match(text).hasMatch(); });
                if (!allowed)
                    warningCollector->m_qmlWarnings.append(text);
            }
        }
    }
    if (previous)
        previous(type, context, text);
}

void MainWindowFixture::startCollectingWarnings()
{
    QMutexLocker lock(&warningMutex);
    // A second installation would store collectMessage as its own previous handler, and forwarding
    // would then recurse without end.
    if (m_collectingWarnings)
        return;
    // Off by default: a binding that an assignment silently replaced.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.binding.removal.info=true"));
    warningCollector = this;
    m_collectingWarnings = true;
    // Installed with the mutex still held: a message from another thread that reaches
    // collectMessage at once waits there until m_previousHandler has been stored.
    m_previousHandler = qInstallMessageHandler(&MainWindowFixture::collectMessage);
}

void MainWindowFixture::stopCollectingWarnings()
{
    QMutexLocker lock(&warningMutex);
    if (!m_collectingWarnings)
        return;
    m_collectingWarnings = false;
    // The handler is restored only by the fixture that is the current collector; one that has been
    // replaced must not take the handler away from its successor.
    if (warningCollector == this) {
        qInstallMessageHandler(m_previousHandler);
        warningCollector = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
}

// Returns a copy made under the lock, since another thread may append while the caller goes
// through the list.
QStringList MainWindowFixture::qmlWarnings() const
{
    QMutexLocker lock(&warningMutex);
    return m_qmlWarnings;
}

// Works in both directions in time: later warnings that match are not collected, and matching ones
// already collected are removed. A test can therefore call it after the warning has appeared. The
// pattern may match anywhere in the text.
void MainWindowFixture::allowQmlWarnings(const QRegularExpression &pattern)
{
    QMutexLocker lock(&warningMutex);
    m_allowedWarnings.append(pattern);
    m_qmlWarnings.erase(std::remove_if(m_qmlWarnings.begin(), m_qmlWarnings.end(),
                                       [&pattern](const QString &text) { return pattern.match(text).hasMatch(); }),
                        m_qmlWarnings.end());
}

QString MainWindowFixture::announcementStorePath() const
{
    return QDir(m_home.path()).filePath(QStringLiteral("announcements.ini"));
}

// Builds the service on settings, a clock and a server that are created once and then kept. A
// service made later by restartAnnouncements() therefore finds what the earlier one stored, as
// after a restart of the application.
bool MainWindowFixture::createAnnouncements()
{
    if (!m_announcementSettings) {
        m_announcementSettings = std::make_unique<QSettings>(announcementStorePath(), QSettings::IniFormat);
        // Fixed at noon UTC, so results do not depend on the day the tests run. The service gets a
        // lambda that reads this member at each call, so a changed value is seen without
        // rebuilding the service.
        m_announcementClock = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    }
    if (m_options.announcementServer && !m_announcementServer) {
        m_announcementServer = std::make_unique<FakeHttpsServer>();
        OnlineTestEnvironment::startTrustedServer(*m_announcementServer);
        // The server helper returns nothing that is checked here; a failure shows up as a failed
        // test. A failure recorded earlier in the same test ends the setup here too.
        if (QTest::currentTestFailed()) {
            m_error = QStringLiteral("The announcements feed server did not start");
            return false;
        }
        // The feed answers "not found" until serveAnnouncements() gives it content.
        m_announcementServer->route(kAnnouncementFeedPath, FakeHttpsServer::Response::withStatus(404));
    }
    Announcements::Service::Dependencies dependencies;
    dependencies.settings = m_announcementSettings.get();
    dependencies.clock = [this] { return m_announcementClock; };
    // The same number for any requested range, which makes a choice that depends on chance
    // repeatable.
    dependencies.randomInt = [](int, int) { return 72; };
    dependencies.platform = QStringLiteral("linux");
    dependencies.installedVersion = QStringLiteral("0.1.0.2");
    // Without a server of its own the fixture points the feed at the loopback interface, so a
    // request stays on this machine.
    dependencies.feedUrl = m_announcementServer
                               ? m_announcementServer->url(kAnnouncementFeedPath).toString()
                               : QStringLiteral("https://127.0.0.1:9") + kAnnouncementFeedPath;
    // Comes after the address was chosen, so this option wins even when a feed server is running.
    if (!m_options.announcementFeedConfigured)
        dependencies.feedUrl.clear();
    // Records the link instead of opening a browser and reports success, so a test can check which
    // links were asked for.
    dependencies.openUrl = [this](const QUrl &url) {
        m_openedUrls.append(url);
        return true;
    };
    m_announcements = std::make_unique<Announcements::Service>(dependencies);
    m_announcements->setRequestTimeoutForTesting(3000);
    return true;
}

// Has an effect only when createAnnouncements() has started a server, which needs the
// announcementServer option; otherwise the call does nothing. Call it before startAnnouncements()
// if the first fetch should see this feed.
void MainWindowFixture::serveAnnouncements(const QByteArray &feed)
{
    if (m_announcementServer)
        m_announcementServer->route(kAnnouncementFeedPath, FakeHttpsServer::Response::json(feed));
}

// Separate from start(), so a test can set the feed first. True means that no fetch is in flight
// any more, not that one succeeded: a 404 reply also ends the wait. False means there is no
// service or the fetch was still running after 20 seconds.
bool MainWindowFixture::startAnnouncements()
{
    if (!m_announcements)
        return false;
    m_announcements->start();
    return QTest::qWaitFor([this] { return !m_announcements->fetchInFlight(); }, 20000);
}

bool MainWindowFixture::restartAnnouncements()
{
    if (!m_announcements || !m_engine)
        return false;
    // Destroyed before the new service is built. Assigning over the pointer in
    // createAnnouncements() would construct the new one first, and two services would briefly
    // share the same settings.
    m_announcements.reset();
    if (!createAnnouncements())
        return false;
    // The engine and the window stay, but both were given the service that has just been
    // destroyed, so the new one has to be handed to each of them again.
    ApplicationEntry::publishAnnouncements(*m_engine, m_announcements.get());
    ApplicationEntry::gateAnnouncements(m_window, m_announcements.get());
    return startAnnouncements();
}

QString MainWindowFixture::libraryPath() const
{
    return QDir(m_home.path()).filePath(QStringLiteral("Library"));
}

// Writes a small library and scans it through a database object of its own. start() calls it
// before the controller exists, so the controller's bootstrap finds a library that has already
// been scanned.
bool MainWindowFixture::generateLibrary()
{
    const QString root = libraryPath();
    using Files = TestLibraryFiles;
    // The chain stops at the first file that cannot be written, and the error then names only the
    // library's root.
    const bool written =
        Files::writeBytes(root + QStringLiteral("/Crate/crate.obj"), Files::cubeMesh())
        && Files::writePicture(root + QStringLiteral("/Crate/crate_albedo.png"), QColor(150, 110, 70))
        && Files::writePicture(root + QStringLiteral("/Brick/brick_albedo.png"), QColor(160, 60, 50))
        && Files::writePicture(root + QStringLiteral("/Brick/brick_normal.png"), QColor(128, 128, 255))
        && Files::writePicture(root + QStringLiteral("/Brick/brick_roughness.png"), QColor(90, 90, 90))
        && Files::writeBytes(root + QStringLiteral("/Props/lamp.obj"), Files::cubeMesh());
    if (!written) {
        m_error = QStringLiteral("Cannot write the test library under %1").arg(root);
        return false;
    }
    Database database(AppController::databasePath());
    QString error;
    if (!database.open(&error)) {
        m_error = error;
        return false;
    }
    m_libraryFolderId = database.addFolder(root, &error);
    // Folder ids are positive; zero or less means that the folder was not added, with the reason
    // in error.
    if (m_libraryFolderId <= 0) {
        m_error = error;
        return false;
    }
    // What the scan returns is not looked at; the asset list read back afterwards shows whether it
    // found anything.
    database.scan(m_libraryFolderId, AssetAnalyzer::defaultSettings());
    if (database.assets().isEmpty()) {
        m_error = QStringLiteral("The test library scan found no assets");
        return false;
    }
    return true;
}

// Reads through a new database connection, so a test sees what is stored and not what the window's
// models hold. A database that cannot be opened gives an empty list, just like an empty library.
QList<AssetSummary> MainWindowFixture::libraryAssets() const
{
    Database database(AppController::databasePath());
    if (!database.open())
        return {};
    return database.assets();
}

// Gives the first asset with exactly this name, or 0 when there is none or the database cannot be
// opened.
qint64 MainWindowFixture::assetIdNamed(const QString &name) const
{
    for (const AssetSummary &asset : libraryAssets()) {
        if (asset.name == name)
            return asset.id;
    }
    return 0;
}

// Brings the window up step by step; each failing step returns false and leaves its reason in
// m_error. Parts already built stay for the destructor to take down.
bool MainWindowFixture::start()
{
    if (!m_home.isValid()) {
        m_error = QStringLiteral("No temporary home");
        return false;
    }
    const QString home = m_home.path();
    // Set before the database and the controller are created, so that paths taken from the
    // environment lead into the temporary home. The variables keep these values after the fixture
    // is gone, until the next start() replaces them.
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toLocal8Bit());
    for (const char *folder : {"/.config", "/.local/share", "/.cache"})
        QDir().mkpath(home + QLatin1String(folder));
    // QSettings keeps the first store path it computed; point it at this home.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + QStringLiteral("/.config"));

    startCollectingWarnings();
    if (m_options.generateLibrary && !generateLibrary())
        return false;
    // The last point at which a test can change stored data or settings before the controller is
    // created; the generated library already exists here.
    if (m_beforeController && !m_beforeController()) {
        m_error = QStringLiteral("The preparation before the controller failed");
        return false;
    }

    m_controller = std::make_unique<AppController>();
    // Set before the bootstrap starts below, so that the gate is in place for its background work.
    if (m_options.workerGate)
        m_controller->setWorkerGate(m_options.workerGate);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    ApplicationEntry::setUpEngine(*m_engine, *m_controller);
    if (m_options.announcementService && !createAnnouncements())
        return false;
    // Published before the view loads, because bindings are evaluated during loading. Without the
    // announcementService option the pointer is null.
    ApplicationEntry::publishAnnouncements(*m_engine, m_announcements.get());

    // Collected only while the view loads: the list lives on this stack.
    QStringList warnings;
    const QMetaObject::Connection collecting = QObject::connect(
        m_engine.get(), &QQmlApplicationEngine::warnings, m_engine.get(),
        [&warnings](const QList<QQmlError> &errors) {
            for (const QQmlError &error : errors)
                warnings << error.toString();
        });
    // A test that sets the window's size places it itself; otherwise the
    // window opens where the entry opens it.
    if (m_options.windowSize.isValid())
        ApplicationEntry::loadView(*m_engine, QStringLiteral("Main"));
    else
        ApplicationEntry::loadMainView(*m_engine);
    QObject::disconnect(collecting);
    // A QML file that fails to load raises no exception; it shows only as a missing root object,
    // so the collected warnings supply the reason.
    if (m_engine->rootObjects().isEmpty()) {
        m_error = QStringLiteral("Main gave no root object: ") + warnings.join(QLatin1Char('\n'));
        return false;
    }
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    if (!m_window) {
        m_error = QStringLiteral("The root object of Main is not a window");
        return false;
    }
    m_controller->setMainWindow(m_window);
    ApplicationEntry::gateAnnouncements(m_window, m_announcements.get());
    if (m_options.windowSize.isValid()) {
        m_window->setPosition(0, 0);
        m_window->resize(m_options.windowSize);
    }
    if (!QTest::qWaitForWindowExposed(m_window)) {
        m_error = QStringLiteral("The main window was not exposed");
        return false;
    }
    // Keys go to the active window's focus item. Without a window manager
    // the window takes the input focus itself.
    m_window->requestActivate();
    if (!QTest::qWaitForWindowActive(m_window, 5000)) {
        m_error = QStringLiteral("The main window could not be activated");
        return false;
    }
    if (!waitForFrame()) {
        m_error = QStringLiteral("The main window rendered no frame");
        return false;
    }
    // As the entry does on the first frame: load the library into the models.
    m_controller->startAsyncBootstrap();
    // Without the wait a test gets the window while the library may still be loading, which lets
    // it look at the loading state.
    if (!m_options.waitForLibrary)
        return true;
    // Being idle is not enough by itself, as it does not tell whether the bootstrap's result has
    // reached the models. The result is awaited first, and then any work that is still running.
    if (!QTest::qWaitFor([this] { return m_controller->bootstrapApplied(); }, 20000)) {
        m_error = QStringLiteral("The library bootstrap did not finish");
        return false;
    }
    if (!waitForIdle()) {
        m_error = QStringLiteral("Background work did not settle");
        return false;
    }
    return true;
}

// Needs the controller, so call it only after start() has created it. Scanning and workers are
// tested together in one check: both must be quiet at the same moment.
bool MainWindowFixture::waitForIdle(int timeoutMs)
{
    return QTest::qWaitFor(
        [this] { return !m_controller->scanning() && !m_controller->workers().isAnyRunning(); },
        timeoutMs);
}

bool MainWindowFixture::waitForFrame()
{
    return waitForFrameOf(m_window);
}

bool MainWindowFixture::waitForFrameOf(QQuickWindow *window)
{
    if (!window)
        return false;
    // The render thread may have queued more swaps before the disconnect;
    // they still run later, so the flag must outlive this frame.
    const auto swapped = std::make_shared<bool>(false);
    // frameSwapped may be emitted on the render thread; the queued connection moves the write to
    // the window's thread, where the flag is read. The connection is made before update(), so the
    // requested frame cannot slip by unseen.
    const QMetaObject::Connection connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [swapped] { *swapped = true; },
        Qt::QueuedConnection);
    window->update();
    const bool ok = QTest::qWaitFor([&swapped] { return *swapped; }, 5000);
    QObject::disconnect(connection);
    return ok;
}

QObject *MainWindowFixture::findByObjectName(QObject *root, const QString &name)
{
    return findByName(root, name);
}

// Scrolls through the view index by index until a delegate with this name exists. The view stays
// where the search ended, and the tile lives only as long as the view keeps its delegate, so do
// not hold the pointer across further scrolling. A null view counts as empty.
QQuickItem *MainWindowFixture::tileNamed(QQuickItem *view, const QString &name)
{
    const int count = view ? view->property("count").toInt() : 0;
    for (int i = 0; i < count; ++i) {
        // A delegate exists only while it is in view (or in the cache).
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, i),
                                  Q_ARG(int, 2 /* ItemView.Contain */));
        QQuickItem *tile = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, tile),
                                  Q_ARG(int, i));
        if (tile && tile->property("name").toString() == name)
            return tile;
    }
    return nullptr;
}

bool MainWindowFixture::waitForLayout(int timeoutMs) const
{
    return m_window && QQuickTest::qWaitForPolish(m_window.data(), timeoutMs);
}

// The windowing system applies a resize later, so the new size is awaited first and then a frame,
// after which a grab shows the window at that size.
bool MainWindowFixture::resizeWindow(const QSize &size)
{
    m_window->resize(size);
    if (!QTest::qWaitFor([this, size] { return m_window->size() == size; }, 5000))
        return false;
    return waitForFrame();
}

// Looks at the window, then at the visual tree under its content item, and last at the window's
// QObject children. The last step reaches objects that have no place in the visual tree.
QObject *MainWindowFixture::object(const QString &objectName) const
{
    if (!m_window)
        return nullptr;
    if (m_window->objectName() == objectName)
        return m_window;
    if (QObject *found = findByName(m_window->contentItem(), objectName))
        return found;
    return findByName(m_window, objectName);
}

// Also null when the first object with this name is not an item; the search does not go on to a
// later one.
QQuickItem *MainWindowFixture::item(const QString &objectName) const
{
    return qobject_cast<QQuickItem *>(object(objectName));
}

QObject *MainWindowFixture::object(QObject *scope, const QString &objectName) const
{
    if (!scope)
        return nullptr;
    if (QObject *found = findByName(scope, objectName))
        return found;
    // A popup is not an item itself, and its parts may hang in the visual tree without being its
    // QObject children, so they are reached through these properties. A scope without such a
    // property yields a null item and is skipped.
    for (const char *part : {"header", "contentItem", "footer"}) {
        if (auto *partItem = scope->property(part).value<QQuickItem *>()) {
            if (QObject *found = findByName(partItem, objectName))
                return found;
        }
    }
    return nullptr;
}

QQuickItem *MainWindowFixture::item(QObject *scope, const QString &objectName) const
{
    return qobject_cast<QQuickItem *>(object(scope, objectName));
}

QVariant MainWindowFixture::windowProperty(const char *name) const
{
    return m_window ? m_window->property(name) : QVariant();
}

QVariant MainWindowFixture::call(const char *function, const QVariantList &arguments) const
{
    return callFunction(m_window, function, arguments);
}

// Calls a QML function by name. Untyped QML functions take and return QVariant, so the arguments
// are passed in that form, and their number must fit the function. A failed call returns an
// invalid QVariant and logs a warning in the default category, which by itself does not count as a
// QML warning.
QVariant MainWindowFixture::callFunction(QObject *target, const char *function,
                                         const QVariantList &arguments)
{
    QVariant result;
    if (!target)
        return result;
    auto a = [&arguments](int i) { return i < arguments.size() ? arguments.at(i) : QVariant(); };
    bool ok = false;
    // The argument count has to be fixed in the source for each invokeMethod() call, hence one
    // case for each count; the last one passes four.
    switch (arguments.size()) {
    case 0:
        ok = QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result));
        break;
    case 1:
        ok = QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result),
                                       Q_ARG(QVariant, a(0)));
        break;
    case 2:
        ok = QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result),
                                       Q_ARG(QVariant, a(0)), Q_ARG(QVariant, a(1)));
        break;
    case 3:
        ok = QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result),
                                       Q_ARG(QVariant, a(0)), Q_ARG(QVariant, a(1)),
                                       Q_ARG(QVariant, a(2)));
        break;
    default:
        ok = QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result),
                                       Q_ARG(QVariant, a(0)), Q_ARG(QVariant, a(1)),
                                       Q_ARG(QVariant, a(2)), Q_ARG(QVariant, a(3)));
        break;
    }
    if (!ok)
        qWarning("MainWindowFixture: no function %s with %d arguments on %s", function,
                 int(arguments.size()), target->metaObject()->className());
    return result;
}

// Gives the item's centre in window coordinates: an item 80 wide and 30 high is hit at its local
// point (40, 15). The layout must settle before the size is read, and a null item gives (0, 0).
QPoint MainWindowFixture::windowPoint(QQuickItem *item) const
{
    if (!item)
        return {};
    // The centre of the laid-out item: its size may change in that pass too.
    if (!waitForLayout())
        qWarning("MainWindowFixture: the window's layout did not settle");
    return windowPoint(item, QPointF(item->width() / 2, item->height() / 2));
}

QPoint MainWindowFixture::windowPoint(QQuickItem *item, const QPointF &local) const
{
    if (!item)
        return {};
    // Bindings apply at once but layouts run on the window's next polish; a
    // point read before it would send the click to where the item was.
    if (!waitForLayout())
        qWarning("MainWindowFixture: the window's layout did not settle");
    return item->mapToScene(local).toPoint();
}

void MainWindowFixture::click(QQuickItem *item, Qt::MouseButton button)
{
    clickAt(windowPoint(item), button);
}

void MainWindowFixture::clickAt(const QPoint &windowPosition, Qt::MouseButton button)
{
    // The pointer moves there first, as a real one would, so that hover handling has run before
    // the button goes down.
    QTest::mouseMove(m_window, windowPosition);
    QTest::mouseClick(m_window, button, Qt::NoModifier, windowPosition);
}

void MainWindowFixture::hover(QQuickItem *item)
{
    QTest::mouseMove(m_window, windowPoint(item));
}

// Drags with the left button in even steps. A delta of (100, 0) in 4 steps visits 25, 50, 75 and
// 100 pixels from the start. Each point is worked out from the start, so rounding does not add up.
void MainWindowFixture::drag(const QPoint &windowPosition, const QPoint &delta, int steps)
{
    QTest::mouseMove(m_window, windowPosition);
    QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, windowPosition);
    // Positions are kept on screen: the window may move under the pointer.
    const QPoint start = m_window->mapToGlobal(windowPosition);
    for (int i = 1; i <= steps; ++i) {
        const QPoint screenPoint = start + delta * i / steps;
        // Converted back to window coordinates at each step, because the previous move may have
        // shifted the window.
        QTest::mouseMove(m_window, m_window->mapFromGlobal(screenPoint));
    }
    QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier,
                        m_window->mapFromGlobal(start + delta));
}

QImage MainWindowFixture::grab() const
{
    return m_window ? m_window->grabWindow() : QImage();
}

// Averages each channel over the part of the region inside the image, in image pixels and without
// regard to alpha. The division drops the remainder: reds of 10 and 15 give 12. A region outside
// the image gives an invalid colour, which also avoids a division by zero.
QColor MainWindowFixture::averageColor(const QImage &image, const QRect &region)
{
    const QRect area = region.intersected(image.rect());
    if (area.isEmpty())
        return {};
    qint64 red = 0, green = 0, blue = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            red += qRed(pixel);
            green += qGreen(pixel);
            blue += qBlue(pixel);
        }
    }
    const qint64 count = qint64(area.width()) * area.height();
    return QColor(int(red / count), int(green / count), int(blue / count));
}

// Counts pixels whose three channels all lie within the tolerance, limits included: a red of 150
// with tolerance 10 accepts 140 to 160. Alpha is ignored, and a region outside the image counts 0.
int MainWindowFixture::countPixels(const QImage &image, const QRect &region, const QColor &colour,
                                   int tolerance)
{
    const QRect area = region.intersected(image.rect());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAbs(qRed(pixel) - colour.red()) <= tolerance
                && qAbs(qGreen(pixel) - colour.green()) <= tolerance
                && qAbs(qBlue(pixel) - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

QString MainWindowFixture::saveScreenshot(const QString &name) const
{
    return saveWindowScreenshot(m_window, name);
}

// Returns the path only if the picture was saved and the screen shows the same. On a mismatch the
// saved picture stays beside an "-onscreen" one so that the two can be compared, and the result is
// empty.
QString MainWindowFixture::saveWindowScreenshot(QQuickWindow *window, const QString &name)
{
    const QString folder = screenshotDirectory();
    if (!window || !QDir().mkpath(folder))
        return {};
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!window->grabWindow().save(path))
        return {};
    QString why;
    QImage onScreen;
    if (showsOnScreen(window, &why, &onScreen))
        return path;
    onScreen.save(QDir(folder).filePath(name + QStringLiteral("-onscreen.png")));
    qWarning("%s: %s", qPrintable(name), qPrintable(why));
    return {};
}

namespace {

// Pixels of the window's picture the screen must show: opaque ones, on the
// screen, not under another window of the application stacked above it. Every
// second pixel of every second row is enough to see a window that is not
// there.
struct ScreenComparison
{
    // Counts only sampled pixels that passed all the filters; differing is the part of them
    // outside the tolerance, so it never exceeds compared.
    qint64 compared = 0;
    qint64 differing = 0;
};

// Where the application's other windows lie over `window`: those the X
// server stacks above it among their common parent's children (listed from
// the bottom up).
QList<QRect> windowsAbove(QWindow *window)
{
    // Null on a platform other than X11; no window is then treated as lying above.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return {};
    xcb_connection_t *connection = x11->connection();
    const auto tree = [connection](xcb_window_t id) {
        // xcb hands the reply over as malloc'ed memory, so it is released with free(). The result
        // is null when the query failed.
        return std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)>(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr), &std::free);
    };
    const auto own = tree(xcb_window_t(window->winId()));
    if (!own)
        return {};
    const auto siblings = tree(own->parent);
    if (!siblings)
        return {};
    // Points into the reply's own memory and is valid only while siblings lives.
    const xcb_window_t *children = xcb_query_tree_children(siblings.get());
    const int count = xcb_query_tree_children_length(siblings.get());
    const auto stackIndex = [children, count](WId id) {
        for (int i = 0; i < count; ++i) {
            if (children[i] == xcb_window_t(id))
                return i;
        }
        // A window that is not among the siblings gets -1, which is below the index of our own
        // window, so it is never taken as lying above.
        return -1;
    };
    const int ownIndex = stackIndex(window->winId());
    QList<QRect> above;
    for (QWindow *other : QGuiApplication::topLevelWindows()) {
        if (other != window && other->isVisible() && other->isExposed()
            && stackIndex(other->winId()) > ownIndex)
            above.append(other->geometry());
    }
    return above;
}

// The area is in screen coordinates, while each picture has its own origin. With the window at
// (-20, 0) the visible area starts at (0, 0), and screen point (10, 0) is pixel (30, 0) of drawn
// but (10, 0) of onScreen.
ScreenComparison compareWithScreen(QQuickWindow *window, const QImage &drawn,
                                   const QImage &onScreen, const QRect &area)
{
    constexpr int tolerance = 8;
    const QList<QRect> others = windowsAbove(window);
    const QPoint origin = window->geometry().topLeft();
    ScreenComparison result;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QPoint global(x, y);
            if (std::any_of(others.cbegin(), others.cend(),
                            [&global](const QRect &rect) { return rect.contains(global); }))
                continue;
            const QPoint local = global - origin;
            if (!drawn.rect().contains(local))
                continue;
            const QRgb want = drawn.pixel(local);
            // What lies behind shines through a translucent pixel, so its colour on screen cannot
            // be predicted from the window's picture.
            if (qAlpha(want) != 255)
                continue;
            const QRgb seen = onScreen.pixel(global - area.topLeft());
            ++result.compared;
            if (qAbs(qRed(want) - qRed(seen)) > tolerance
                || qAbs(qGreen(want) - qGreen(seen)) > tolerance
                || qAbs(qBlue(want) - qBlue(seen)) > tolerance)
                ++result.differing;
        }
    }
    return result;
}

} // namespace

// Compares the window's own rendering with the server's picture of the same place. why must not be
// null and is written only on failure; onScreen may be null and otherwise receives the picture of
// the latest attempt.
bool MainWindowFixture::showsOnScreen(QQuickWindow *window, QString *why, QImage *onScreen)
{
    if (!window || !window->isVisible()) {
        *why = QStringLiteral("the window is not shown");
        return false;
    }
    QScreen *screen = window->screen();
    const QRect area = screen ? window->geometry().intersected(screen->geometry()) : QRect();
    // A window entirely off the screen has nothing to compare and passes, with onScreen left
    // untouched.
    if (area.isEmpty())
        return true;
    ScreenComparison last;
    // The server may show a frame a little after it was drawn, so up to ten comparisons are made,
    // 100 ms apart.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0)
            QTest::qWait(100);
        // The server's picture of the root window where this one stands.
        const QImage seen = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        // Kept with its alpha channel, which the comparison needs to leave out translucent pixels.
        const QImage drawn = window->grabWindow().convertToFormat(QImage::Format_ARGB32);
        if (onScreen)
            *onScreen = seen;
        last = compareWithScreen(window, drawn, seen, area);
        // Anti-aliased edges and a blinking text cursor may differ; a window
        // the server does not show differs almost everywhere.
        if (last.differing * 100 <= last.compared)
            return true;
    }
    *why = QStringLiteral("the screen differs from the window's picture at %1 of %2 compared pixels")
               .arg(last.differing)
               .arg(last.compared);
    return false;
}
