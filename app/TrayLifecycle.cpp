/*
 * Decides from the passed flags alone how the window hides, closes and returns; minimising follows
 * the close rule.
 */
#include "app/TrayLifecycle.h"

TrayLifecycle::WindowAction TrayLifecycle::actionForClose(bool trayAvailable, bool quitting)
{
    return (!trayAvailable || quitting) ? CloseWindow : HideToTray;
}

TrayLifecycle::WindowAction TrayLifecycle::actionForMinimize(bool trayAvailable, bool quitting)
{
    return actionForClose(trayAvailable, quitting);
}

bool TrayLifecycle::keepsProcessRunning(WindowAction action)
{
    return action == HideToTray;
}

bool TrayLifecycle::shouldCleanupForShutdown(WindowAction action)
{
    return action == CloseWindow;
}

TrayLifecycle::RestorePlan TrayLifecycle::planRestore(bool visible, bool minimized)
{
    RestorePlan plan;
    // Raise and activate keep their default of true, so a visible window is still brought forward.
    plan.show = !visible;
    plan.clearMinimized = minimized;
    return plan;
}
