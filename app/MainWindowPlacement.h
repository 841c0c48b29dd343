#pragma once

#include <QRect>
#include <QSize>
#include <QVariantMap>

class QScreen;

// Where the main window first opens: its preferred size, or the screen's
// available area where that is smaller (a 1280x800 laptop), centred in that
// area, so that the title bar's buttons, Settings and the search field are
// never past the screen's edge. The minimum size shrinks the same way.
// Given to the view as initial properties, so the window is created at that
// geometry instead of being shown too large and moved.
class MainWindowPlacement
{
public:
    MainWindowPlacement() = delete;

    static constexpr QSize preferredSize{1440, 900};
    static constexpr QSize minimumSize{1050, 680};

    // `available`: the screen's area without panels and docks.
    static QRect initialGeometry(const QRect &available);
    static QSize minimumSizeWithin(const QRect &available);
    // "x", "y", "width", "height", "minimumWidth" and "minimumHeight" for the
    // screen the window opens on; empty without a screen.
    static QVariantMap initialProperties(const QScreen *screen);
};
