#pragma once

// The main-window test harness: a temporary home, a small generated library,
// the real AppController, the engine set up by the application entry, the
// view "Main" loaded and shown under X (QT_QPA_PLATFORM=xcb, set here, since
// the offscreen platform draws no layer effects). Tests find items by
// objectName, drive them with QTest events, sample grabbed pixels and save
// named screenshots to screenshotDirectory().
//
// A test file uses KOLVEX_MAIN_WINDOW_TEST_MAIN(TestClass) instead of
// QTEST_MAIN, checks MainWindowFixture::displaySkipReason() in initTestCase,
// and makes one fixture per test function:
//     MainWindowFixture fixture;
//     QVERIFY2(fixture.start(), qPrintable(fixture.error()));
//
// Announcements: the real service, published and gated on the window's
// visibility as the entry does, but not started (the entry starts it 5 s
// after the first frame). It reads a fixed clock (announcementClock(), moved
// by the test), window hours of 72, the platform "linux", the version
// "0.1.0.2", a store of its own (an INI file in the temporary home), and
// records the links it opens instead of opening them. With
// Options::announcementServer its feed comes from a local HTTPS server:
//     fixture.serveAnnouncements(AnnouncementTestFeed::document(...));
//     QVERIFY(fixture.startAnnouncements());
//
// QML warnings: from start() on, every warning of the QML engine (a script
// error, a binding that failed or was overwritten, console.warn, an image that
// could not be read) is collected, and the fixture's end fails the running
// test when any was seen. A test that provokes one on purpose names it first:
//     fixture.allowQmlWarnings(QRegularExpression("Error decoding"));

#include "PrivateXServer.h"
#include "announcements/Service.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMessageLogContext>
#include <QPoint>
#include <QPointer>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>

class AppController;
class FakeHttpsServer;
class QSettings;
class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;
struct AssetSummary;

class MainWindowFixture
{
public:
    struct Options
    {
        // An invalid size: the place and size the window opens with.
        QSize windowSize{1440, 900};
        // False publishes "announcementService" as null (a window without
        // the service).
        bool announcementService = true;
        // Writes a small library folder and scans it into the database
        // before the controller starts.
        bool generateLibrary = true;
        // Serves the announcements feed from a local HTTPS server; without
        // it the feed address is a closed local port.
        bool announcementServer = false;
        // False: the service keeps its built-in feed address, which names
        // no feed (nothing is configured).
        bool announcementFeedConfigured = true;
        // Handed to the controller before anything starts (see
        // AppController::setWorkerGate): holds its workers at their start.
        std::function<void(const QString &kind)> workerGate = {};
        // start() waits for the first library read and for the background
        // work to settle; false returns as soon as the read has started.
        bool waitForLibrary = true;
    };

    // Before the QApplication. With `display`: starts that X server (Xvfb) and
    // shows every window on it, so window tests running side by side never
    // share input focus, stacking or key grabs; false when it cannot start.
    // Without: the platform is left as the environment chose it.
    static bool prepareProcess(PrivateXServer *display = nullptr);
    // After the QApplication: names, style, standard-path test mode.
    static void prepareApplication();
    // Empty when windows can be shown; otherwise why the test must skip.
    static QString displaySkipReason();
    // Where saveScreenshot writes (build/screenshots unless
    // KOLVEX_SCREENSHOT_DIR is set).
    static QString screenshotDirectory();

    MainWindowFixture();
    explicit MainWindowFixture(const Options &options);
    ~MainWindowFixture();
    MainWindowFixture(const MainWindowFixture &) = delete;
    MainWindowFixture &operator=(const MainWindowFixture &) = delete;

    // Builds everything and waits for the window to be exposed and for the
    // controller's background work to settle. False with error() on failure.
    bool start();
    // Runs in start() after the library is generated and before the
    // controller is built (a test damages the library file, say); false
    // fails start().
    void setBeforeController(std::function<bool()> step) { m_beforeController = std::move(step); }
    QString error() const { return m_error; }

    AppController &controller() { return *m_controller; }
    QQmlApplicationEngine &engine() { return *m_engine; }
    QQuickWindow *window() const { return m_window; }
    // Null with Options::announcementService false.
    Announcements::Service *announcements() const { return m_announcements.get(); }
    FakeHttpsServer *announcementServer() const { return m_announcementServer.get(); }
    // Answers the feed path with this document (needs announcementServer).
    void serveAnnouncements(const QByteArray &feed);
    // Starts the service and waits until the fetch it may begin has ended.
    bool startAnnouncements();
    // Destroys the service and builds, publishes, gates and starts a new one
    // on the same store, as a restart of the application would.
    bool restartAnnouncements();
    QDateTime announcementClock() const { return m_announcementClock; }
    void setAnnouncementClock(const QDateTime &time) { m_announcementClock = time; }
    QList<QUrl> openedUrls() const { return m_openedUrls; }
    QString announcementStorePath() const;

    QString homePath() const { return m_home.path(); }
    QString libraryPath() const;
    qint64 libraryFolderId() const { return m_libraryFolderId; }
    // Read through a connection of its own: what the library holds now.
    QList<AssetSummary> libraryAssets() const;
    // The id of the library's asset named `name`; 0 when there is none.
    qint64 assetIdNamed(const QString &name) const;

    // Waits until no scan or background task runs.
    bool waitForIdle(int timeoutMs = 20000);
    bool waitForFrame();
    // Shared with the other window harnesses: a frame of `window` swapped
    // after this call, and an object found by name under `root`.
    static bool waitForFrameOf(QQuickWindow *window);
    static QObject *findByObjectName(QObject *root, const QString &name);
    // The delegate of a grid or list `view` whose `name` is `name`, scrolled
    // into view; null when no row has that name.
    static QQuickItem *tileNamed(QQuickItem *view, const QString &name);
    // Waits until the window has run its pending layout pass: a state change
    // (the sidebar collapsing, a pane resizing) moves items only there.
    bool waitForLayout(int timeoutMs = 5000) const;
    bool resizeWindow(const QSize &size);

    // Items and objects by objectName (the window itself is "window").
    QObject *object(const QString &objectName) const;
    QQuickItem *item(const QString &objectName) const;
    // The same within one object: an item, or a popup (its header, content
    // and footer), e.g. the "actionButton" of one of two dialogs.
    QObject *object(QObject *scope, const QString &objectName) const;
    QQuickItem *item(QObject *scope, const QString &objectName) const;
    QVariant windowProperty(const char *name) const;
    // Calls a function of the root window with up to four arguments.
    QVariant call(const char *function, const QVariantList &arguments = {}) const;
    // Calls a QML function of `target` (up to four QVariant arguments).
    static QVariant callFunction(QObject *target, const char *function,
                                 const QVariantList &arguments = {});

    // Window coordinates of a point of an item (its centre by default), taken
    // after the pending layout pass: where the item is drawn and hit, not
    // where it stood before a state change that has not been laid out yet.
    QPoint windowPoint(QQuickItem *item) const;
    QPoint windowPoint(QQuickItem *item, const QPointF &local) const;
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton);
    void clickAt(const QPoint &windowPosition, Qt::MouseButton button = Qt::LeftButton);
    void hover(QQuickItem *item);
    // Presses at a window point, moves the pointer by `delta` on screen in
    // `steps` moves and releases: what a user's drag does.
    void drag(const QPoint &windowPosition, const QPoint &delta, int steps = 6);

    QImage grab() const;
    static QColor averageColor(const QImage &image, const QRect &region);
    // Pixels of `region` within `tolerance` (per channel) of `colour`.
    static int countPixels(const QImage &image, const QRect &region, const QColor &colour,
                           int tolerance = 24);
    // Grabs the window and saves it as <screenshotDirectory>/<name>.png;
    // returns the path (empty when it could not be written, or when the X
    // server does not show the window as drawn: see showsOnScreen).
    QString saveScreenshot(const QString &name) const;
    // Whether the X server shows what `window` draws: grabWindow() renders
    // the scene again and would picture a window the server never painted
    // (Qt's basic render loop once left a window mapped but unpainted).
    // Compares the window's opaque pixels with the screen's where no other
    // window of the application lies over it, a few frames apart while they
    // differ (an animation may be between frames). On failure `why` says how
    // much differs and `onScreen` holds the server's picture of the window.
    static bool showsOnScreen(QQuickWindow *window, QString *why, QImage *onScreen = nullptr);
    // saveScreenshot for any window: the picture as <name>.png and, when the
    // screen differs, the server's as <name>-onscreen.png (with a warning
    // saying why); empty when either fails.
    static QString saveWindowScreenshot(QQuickWindow *window, const QString &name);

    // The QML warnings seen since start(), less the allowed ones.
    QStringList qmlWarnings() const;
    void allowQmlWarnings(const QRegularExpression &pattern);
    // Whether a log message is one of the QML engine's warnings.
    static bool isQmlWarning(QtMsgType type, const char *category, const QString &text);

private:
    static void collectMessage(QtMsgType type, const QMessageLogContext &context,
                               const QString &text);
    void startCollectingWarnings();
    void stopCollectingWarnings();

    bool generateLibrary();
    bool createAnnouncements();

    Options m_options;
    std::function<bool()> m_beforeController;
    QTemporaryDir m_home;
    QString m_error;
    qint64 m_libraryFolderId = 0;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<FakeHttpsServer> m_announcementServer;
    std::unique_ptr<QSettings> m_announcementSettings;
    QDateTime m_announcementClock;
    QList<QUrl> m_openedUrls;
    std::unique_ptr<Announcements::Service> m_announcements;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    bool m_collectingWarnings = false;
    QtMessageHandler m_previousHandler = nullptr;
    QList<QRegularExpression> m_allowedWarnings;
    QStringList m_qmlWarnings;
};

#define KOLVEX_MAIN_WINDOW_TEST_MAIN(TestObject)                                                   \
    KOLVEX_MAIN_WINDOW_TEST_MAIN_ON_SCREEN(TestObject, "1280x1024x24")

// The same on a screen of the given size ("1280x800x24").
#define KOLVEX_MAIN_WINDOW_TEST_MAIN_ON_SCREEN(TestObject, screen)                                 \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        PrivateXServer display{QStringLiteral(screen)};                                            \
        if (!MainWindowFixture::prepareProcess(&display))                                          \
            return 1;                                                                              \
        QApplication app(argc, argv);                                                              \
        MainWindowFixture::prepareApplication();                                                   \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
