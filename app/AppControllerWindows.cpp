#include "app/AppController.h"

void AppController::setMainWindow(QWindow *window)
{
    m_mainWindow = window;
}

void AppController::setQuickSearchWindow(QWindow *window)
{
    m_quickSearchWindow = window;
}

void AppController::setQuickSearchWindowFactory(WindowFactory factory)
{
    m_quickSearchWindowFactory = std::move(factory);
}

void AppController::setThumbnailImageProvider(PreviewThumbnailImageProvider *provider)
{
    m_thumbnailImageProvider = provider;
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
    m_workers.shutdown();
    shutDownThumbnails();
}
