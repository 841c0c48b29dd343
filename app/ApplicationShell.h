#pragma once

// ApplicationShell: the application's presence in the system tray. It owns
// the tray icon and its menu ("Open Zarnith", "Quick Search", "Quit"),
// hides the main window to the tray on close and on minimise, and runs the
// quit sequence once. Where the platform has no tray it steps aside: nothing
// is hidden and closing the last window quits as usual. It knows nothing of
// the controller: the entry gives it two callables and connects its signals.
// GUI thread only.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

class ApplicationShell : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    using Handler = std::function<void()>;
    // Answers whether the platform offers a system tray; injectable so the
    // tray paths can run where no tray exists.
    using TrayCheck = std::function<bool()>;

    explicit ApplicationShell(QWindow *mainWindow, QObject *parent = nullptr);
    ~ApplicationShell() override;

    // Only before initialize(); the default asks QSystemTrayIcon.
    void setTrayCheck(TrayCheck check);

    // Once: watches the main window, detects the tray, sets
    // quit-on-last-window-closed to the opposite and creates the tray icon.
    void initialize();
    void setMainWindow(QWindow *window);
    void setQuickSearchHandler(Handler handler);
    void setQuitHandler(Handler handler);
    void hideMainWindow();
    // Window snapping needs nothing extra on this platform.
    void enableNativeSnapSupport() {}

    QWindow *mainWindow() const { return m_mainWindow; }
    bool isInitialized() const { return m_initialized; }
    bool isTrayAvailable() const { return m_trayAvailable; }
    bool isQuitting() const { return m_quitting; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    QMenu *trayMenu() const { return m_trayMenu.get(); }

    bool eventFilter(QObject *watched, QEvent *event) override;
    // Never consumes a native event; the shell is not installed as one.
    bool nativeEventFilter(const QByteArray &eventType, void *message,
                           qintptr *result) override;

public slots:
    void openMainWindow();
    void showQuickSearch();
    void quitApplication();

signals:
    void trayAvailabilityChanged(bool available);
    void mainWindowHidden();
    void openMainWindowRequested();
    void quickSearchRequested();
    void quitRequested();

private:
    void createTrayIcon();
    void hideMinimizedWindow();

    QPointer<QWindow> m_mainWindow;
    QSystemTrayIcon *m_trayIcon = nullptr; // Qt child of the shell
    std::unique_ptr<QMenu> m_trayMenu;     // a menu takes no QObject parent here
    Handler m_quickSearchHandler;
    Handler m_quitHandler;
    TrayCheck m_trayCheck;
    bool m_initialized = false;
    bool m_trayAvailable = false;
    bool m_quitting = false;
};
