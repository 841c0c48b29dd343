#pragma once

// The tray's decision rules as pure functions: whether closing or minimising
// the main window hides it to the tray or takes its normal course, and how a
// hidden or minimised window is brought back.
class TrayLifecycle
{
public:
    enum WindowAction {
        HideToTray = 0,  // hide the window, keep the process running
        CloseWindow = 1, // normal close or minimise; the shut-down path
    };

    struct RestorePlan
    {
        bool show = false;
        bool clearMinimized = false;
        bool raise = true;
        bool activate = true;

        bool operator==(const RestorePlan &other) const = default;
    };

    static WindowAction actionForClose(bool trayAvailable, bool quitting);
    static WindowAction actionForMinimize(bool trayAvailable, bool quitting);
    static bool keepsProcessRunning(WindowAction action);
    static bool shouldCleanupForShutdown(WindowAction action);
    static RestorePlan planRestore(bool visible, bool minimized);
};
