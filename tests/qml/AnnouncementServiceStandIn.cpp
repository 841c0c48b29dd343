/*
 * Keeps announcement state for tests; a store that alters what the window reads emits the shared
 * changed() signal, which makes bound QML reread the properties.
 */
#include "AnnouncementServiceStandIn.h"

void AnnouncementServiceStandIn::setUnreadCount(int count)
{
    m_unreadCount = count;
    emit changed();
}

void AnnouncementServiceStandIn::showToast(const QString &title, const QString &body, bool critical)
{
    m_toastVisible = true;
    m_toastTitle = title;
    m_toastBody = body;
    m_toastCritical = critical;
    emit changed();
}

void AnnouncementServiceStandIn::dismissToast()
{
    // Counted even with no toast up.
    ++m_dismissCalls;
    if (!m_toastVisible)
        return;
    m_toastVisible = false;
    m_toastTitle.clear();
    m_toastBody.clear();
    m_toastCritical = false;
    emit changed();
}
