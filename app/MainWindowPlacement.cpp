/*
 * Fits the window's first size and its minimum size to the screen's available area and hands both
 * over as one property map.
 */
#include "app/MainWindowPlacement.h"

#include <QScreen>

#include <algorithm>

QRect MainWindowPlacement::initialGeometry(const QRect &available)
{
    if (!available.isValid())
        return QRect(QPoint(0, 0), preferredSize);
    const int width = std::min(preferredSize.width(), available.width());
    const int height = std::min(preferredSize.height(), available.height());
    // Centring starts from the area's own corner, which a panel can shift: in 1920x1040 at (0,
    // 40), a 1440x900 window lands at (240, 110).
    return QRect(available.left() + (available.width() - width) / 2,
                 available.top() + (available.height() - height) / 2, width, height);
}

QSize MainWindowPlacement::minimumSizeWithin(const QRect &available)
{
    if (!available.isValid())
        return minimumSize;
    // Each side is capped separately: an area of 1024x768 gives 1024x680.
    return minimumSize.boundedTo(available.size());
}

QVariantMap MainWindowPlacement::initialProperties(const QScreen *screen)
{
    if (!screen)
        return {};
    const QRect available = screen->availableGeometry();
    const QRect geometry = initialGeometry(available);
    const QSize minimum = minimumSizeWithin(available);
    return {
        {QStringLiteral("x"), geometry.x()},
        {QStringLiteral("y"), geometry.y()},
        {QStringLiteral("width"), geometry.width()},
        {QStringLiteral("height"), geometry.height()},
        {QStringLiteral("minimumWidth"), minimum.width()},
        {QStringLiteral("minimumHeight"), minimum.height()},
    };
}
