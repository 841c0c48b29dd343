#include "app/AppController.h"

#include "app/KeptEdits.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <utility>

void AppController::setMainWindow(QWindow *window)
{
    m_mainWindow = window;
}

void AppController::setQuickSearchWindow(QWindow *window)
{
    if (window == m_quickSearchWindow.data())
        return;
    const bool wasVisible = quickSearchVisible();
    if (m_quickSearchWindow)
        disconnect(m_quickSearchWindow, nullptr, this, nullptr);
    m_quickSearchWindow = window;
    if (window)
        connect(window, &QWindow::visibleChanged, this,
                &AppController::onQuickSearchVisibleChanged);
    if (quickSearchVisible() != wasVisible)
        emit quickSearchVisibleChanged();
}

void AppController::onQuickSearchVisibleChanged()
{
    // Also reached when the view hides itself (Escape, focus loss).
    emit quickSearchVisibleChanged();
    if (quickSearchVisible())
        emit quickSearchShown();
    else
        emit quickSearchHidden();
}

bool AppController::quickSearchVisible() const
{
    return m_quickSearchWindow && m_quickSearchWindow->isVisible();
}

void AppController::setQuickSearchWindowFactory(WindowFactory factory)
{
    m_quickSearchWindowFactory = std::move(factory);
}

void AppController::setThumbnailImageProvider(PreviewThumbnailImageProvider *provider)
{
    m_thumbnailImageProvider = provider;
}

QRect AppController::quickSearchGeometry(const QRect &availableGeometry)
{
    const int width = std::min(820, availableGeometry.width());
    const int height = std::min(520, availableGeometry.height());
    return QRect(availableGeometry.left() + (availableGeometry.width() - width) / 2,
                 availableGeometry.top() + (availableGeometry.height() - height) / 2, width,
                 height);
}

void AppController::showQuickSearch()
{
    if (!m_quickSearchWindow && m_quickSearchWindowFactory) {
        // Taken out of the slot: the window is made at most once.
        const WindowFactory factory = std::exchange(m_quickSearchWindowFactory, WindowFactory());
        factory();
    }
    if (!m_quickSearchWindow)
        return;
    if (m_quickSearchWindow->isVisible()) {
        hideQuickSearch();
        return;
    }
    // Every opening starts from an empty query.
    setQuickSearchText(QString());

    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect frame = quickSearchGeometry(screen->availableGeometry());
    m_quickSearchWindow->setMinimumSize(frame.size());
    m_quickSearchWindow->setMaximumSize(frame.size());
    m_quickSearchWindow->setGeometry(frame);
    m_quickSearchWindow->show();
    m_quickSearchWindow->raise();
    m_quickSearchWindow->requestActivate();
}

void AppController::hideQuickSearch()
{
    if (!m_quickSearchWindow || !m_quickSearchWindow->isVisible())
        return;
    m_quickSearchWindow->hide();
    setQuickSearchText(QString());
}

void AppController::bringMainWindowForward()
{
    if (!m_mainWindow)
        return;
    if (m_mainWindow->windowStates() & Qt::WindowMinimized)
        m_mainWindow->setWindowState(Qt::WindowNoState);
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->requestActivate();
}

void AppController::shutdown()
{
    if (m_shutDownStarted)
        return;
    m_shutDownStarted = true;
    hideQuickSearch();
    // The service stops; the user's switch and its stored value stay.
    m_aiTaggingService.setEnabled(false);
    m_aiCoordinatorTimer.stop();
    m_aiSearchIndexTimer.stop();
    // Nothing new starts, and what runs is asked to stop; it is waited for
    // only once the library is let go.
    m_workers.close();
    m_thumbnailCatchUpTimer.stop();
    // The process may end without running the destructors (work was
    // abandoned), so what must be saved is written now, or kept for the
    // next start.
    m_libraryWrites.finish();
    const LibraryWriteQueue::Quit &quit = m_libraryWrites.quit();
    m_lostEdits = quitEditsReport(quit);
    if (quit.kept > 0)
        qInfo().noquote() << QStringLiteral("Quit: %1 edits wait for the next start (%2); %3 "
                                            "written while quitting")
                                 .arg(quit.kept)
                                 .arg(keptAtQuitReason(quit))
                                 .arg(quit.written);
    // Nothing more of the library is written: a later launch may open it
    // from now on, even should this process never end (a thread held in the
    // kernel by a share that stopped answering).
    if (m_libraryReleaseHandler)
        std::exchange(m_libraryReleaseHandler, {})();
    m_workers.shutdown();
    shutDownThumbnails();
    m_hotkeyService.unregisterShortcut();
}
