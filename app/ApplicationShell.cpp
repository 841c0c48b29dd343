/*
 * Keeps the application reachable from the system tray while its main window is closed or
 * minimised. Tray menu choices and a double click become signals, and Quick Search and Quit also
 * call a handler if one is set. An event filter on the main window turns closing and minimising
 * into hiding when TrayLifecycle decides so. None of this works before initialize(), which asks
 * once whether a tray exists, installs the filter and builds the icon. Once quitting has begun,
 * the filter lets events through untouched.
 */
#include "app/ApplicationShell.h"

#include "app/TrayLifecycle.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

ApplicationShell::ApplicationShell(QWindow *mainWindow, QObject *parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
    , m_trayCheck(&QSystemTrayIcon::isSystemTrayAvailable)
{
}

ApplicationShell::~ApplicationShell()
{
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
    if (m_trayIcon) {
        m_trayIcon->hide();
        // The icon is a child of this object and is deleted only after the members, so it must let
        // go of the menu before the menu is destroyed below.
        m_trayIcon->setContextMenu(nullptr);
    }
    m_trayMenu.reset();
    m_quickSearchHandler = nullptr;
    m_quitHandler = nullptr;
}

// Matters only before initialize(), which runs the check once. An empty check restores the
// system's own query, so m_trayCheck can always be called.
void ApplicationShell::setTrayCheck(TrayCheck check)
{
    m_trayCheck = check ? std::move(check) : TrayCheck(&QSystemTrayIcon::isSystemTrayAvailable);
}

void ApplicationShell::initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    if (m_mainWindow)
        m_mainWindow->installEventFilter(this);
    m_trayAvailable = m_trayCheck();
    // With a tray, hiding the only window must not end the program. Without one, closing the last
    // window ends it as usual.
    QGuiApplication::setQuitOnLastWindowClosed(!m_trayAvailable);
    emit trayAvailabilityChanged(m_trayAvailable);
    if (m_trayAvailable)
        createTrayIcon();
}

// Moves the event filter to the new window. Before initialize() only the pointer is stored, and
// the filter is installed there.
void ApplicationShell::setMainWindow(QWindow *window)
{
    if (window == m_mainWindow)
        return;
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
    m_mainWindow = window;
    if (m_initialized && m_mainWindow)
        m_mainWindow->installEventFilter(this);
}

void ApplicationShell::setQuickSearchHandler(Handler handler)
{
    m_quickSearchHandler = std::move(handler);
}

void ApplicationShell::setQuitHandler(Handler handler)
{
    m_quitHandler = std::move(handler);
}

void ApplicationShell::createTrayIcon()
{
    // The menu has no parent and belongs to m_trayMenu; the icon only refers to it.
    m_trayMenu = std::make_unique<QMenu>();
    connect(m_trayMenu->addAction(tr("Open Zarnith")), &QAction::triggered, this,
            &ApplicationShell::openMainWindow);
    connect(m_trayMenu->addAction(tr("Quick Search")), &QAction::triggered, this,
            &ApplicationShell::showQuickSearch);
    m_trayMenu->addSeparator();
    connect(m_trayMenu->addAction(tr("Quit")), &QAction::triggered, this,
            &ApplicationShell::quitApplication);

    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setToolTip(tr("Zarnith"));

    // The first icon that is not null wins: the window's, the application's, then a standard one
    // from the style.
    QIcon icon;
    if (m_mainWindow)
        icon = m_mainWindow->icon();
    if (icon.isNull())
        icon = QGuiApplication::windowIcon();
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    m_trayIcon->setIcon(icon);
    m_trayIcon->setContextMenu(m_trayMenu.get());

    // A single click would fight with the platform's context menu; only a
    // double click opens the window.
    connect(m_trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick)
                    emit openMainWindowRequested();
            });
    m_trayIcon->show();
}

void ApplicationShell::openMainWindow()
{
    emit openMainWindowRequested();
}

// Signal and handler both fire, so a toggle attached to both would run twice and undo itself.
void ApplicationShell::showQuickSearch()
{
    emit quickSearchRequested();
    if (m_quickSearchHandler)
        m_quickSearchHandler();
}

void ApplicationShell::quitApplication()
{
    if (m_quitting)
        return;
    // Set before anything else, so a Quit chosen again during the handler is ignored and a close
    // event is no longer turned into hiding.
    m_quitting = true;
    emit quitRequested();
    if (m_quitHandler)
        m_quitHandler();
    if (m_trayIcon)
        m_trayIcon->hide();
    QCoreApplication::quit();
}

void ApplicationShell::hideMainWindow()
{
    if (!m_mainWindow || !m_mainWindow->isVisible())
        return;
    m_mainWindow->hide();
    emit mainWindowHidden();
}

bool ApplicationShell::eventFilter(QObject *watched, QEvent *event)
{
    // Quitting is ruled out here, which is why the close check below can pass false for it.
    if (!m_mainWindow || watched != m_mainWindow || m_quitting)
        return QObject::eventFilter(watched, event);

    if (event->type() == QEvent::Close) {
        if (TrayLifecycle::actionForClose(m_trayAvailable, false) == TrayLifecycle::HideToTray) {
            hideMainWindow();
            // The event is both refused and kept from the window, so the window stays open as an
            // object and can be shown again.
            event->ignore();
            return true;
        }
    } else if (event->type() == QEvent::WindowStateChange) {
        // Hiding inside the state change would leave the platform's
        // minimise half done; hide on the next turn instead.
        if (TrayLifecycle::actionForMinimize(m_trayAvailable, m_quitting)
                == TrayLifecycle::HideToTray
            && (m_mainWindow->windowStates() & Qt::WindowMinimized)) {
            QTimer::singleShot(0, this, &ApplicationShell::hideMinimizedWindow);
        }
    }
    return QObject::eventFilter(watched, event);
}

// Checks everything again, because the window may have been restored, or quitting begun, before
// this turn came.
void ApplicationShell::hideMinimizedWindow()
{
    // Several state changes may have queued a hide; the first one does it.
    if (!m_mainWindow || m_quitting || !m_trayAvailable
        || !(m_mainWindow->windowStates() & Qt::WindowMinimized))
        return;
    hideMainWindow();
}

// Handles no native event; false passes each one on.
bool ApplicationShell::nativeEventFilter(const QByteArray &, void *, qintptr *)
{
    return false;
}
