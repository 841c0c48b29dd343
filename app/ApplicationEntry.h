#pragma once

#include "announcements/Service.h"

#include <QString>
#include <QUrl>
#include <QWindow>

#include <chrono>
#include <functional>
#include <memory>

class AppController;
class QQmlApplicationEngine;

// The process entry: builds the application in its fixed order, loads the
// main view, runs the event loop and tears down in its fixed order. Nothing
// slow runs before the first frame. The QML module "Kolvex" 1.0 is registered
// statically with this library.
class ApplicationEntry
{
public:
    struct Options
    {
        // Empty: the module's "Main" and "QuickSearchWindow" views.
        QUrl mainView;
        QUrl quickSearchView;
        // Runs once the controller exists, before any view loads (tests).
        std::function<void(AppController &)> controllerReady;
        // The announcements service's collaborators; the defaults are the
        // application's own (tests point the feed elsewhere).
        Announcements::Service::Dependencies announcementDependencies;
        // Shows why the launch was refused (a hung instance holds the
        // library); empty: a message box. The launch then exits with 1.
        std::function<void(const QString &)> instanceRefused;
        // Shows that edits made before quitting were lost (neither written
        // nor kept for the next start); empty: a message box.
        std::function<void(const QString &)> editsLost;
        // Runs last before the process ends after quitting (tests: a process
        // the kernel keeps a while).
        std::function<void()> processEnding;
    };

    // Milliseconds after the main window's first frame before the
    // announcements service starts.
    static constexpr int kAnnouncementsStartDelayMs = 5000;
    // How long the teardown after quitting may take before the process ends
    // regardless (everything that must be saved is saved before it begins).
    static constexpr std::chrono::milliseconds kTeardownBound{8000};

    using WindowFactory = std::function<void()>;

    // Returns the process exit code: the event loop's result, or 1 when the
    // main view gives no root object.
    static int run(int &argc, char **argv, const Options &options = {});

    // What every engine showing the controller needs: the module's import
    // path, the "thumbnails" image provider (also handed to the controller),
    // the "online" and "librarypictures" image providers and the
    // "appController" context property. The main-window tests use it with
    // their own QApplication, controller and engine.
    static void setUpEngine(QQmlApplicationEngine &engine, AppController &controller);

    // Publishes the announcements service as "announcementService" (null:
    // a window without it, whose bell stays disabled).
    static void publishAnnouncements(QQmlApplicationEngine &engine, Announcements::Service *service);
    // Toasts may show exactly while the window is visible and not minimised:
    // set now and again on every change of the window's visibility.
    static void gateAnnouncements(QWindow *window, Announcements::Service *service);
    static bool announcementsPresentable(const QWindow *window);
    static bool announcementsPresentable(bool visible, QWindow::Visibility visibility);

    // Loads a view of the module "Kolvex" (or `url` when given) into the engine.
    static void loadView(QQmlApplicationEngine &engine, const QString &name, const QUrl &url = {});
    static QUrl moduleViewUrl(const QString &name);
    // Loads the module's "Main" (or `url`), the module's own view created
    // within the primary screen's available area (MainWindowPlacement).
    static void loadMainView(QQmlApplicationEngine &engine, const QUrl &url = {});

    // The Quick Search window factory. Every copy shares `created`, so the
    // window is loaded at most once, and a failed load is not retried.
    static WindowFactory quickSearchWindowFactory(std::shared_ptr<bool> created,
                                                  QQmlApplicationEngine *engine,
                                                  AppController *controller,
                                                  const QUrl &view = {});
};
