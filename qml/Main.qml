import QtQuick
import QtQuick.Controls
import Kolvex

// The main window: a frameless window with its own title bar and resize
// edges, the window-wide state every part of the view binds to, the keyboard
// gates and shortcuts, and the dialogs and overlays shown over the workspace.
//
// The workspace split view holds the sidebar (LibrarySidebar.qml), the
// browser column (BrowserColumn.qml, which hosts LocalBrowserArea.qml) and the
// inspector (Inspector.qml). Those files hand their items to the window
// through `searchField`, `tagInputField`, `localGrid`, `unifiedGridItem`,
// `onlineGridItem` and `onlineCreatorComboItem`; all of them are null until then and every
// function below copes with that. Controller members that are not there yet
// are tested before use.
ApplicationWindow {
    id: window
    objectName: "window"

    visible: true
    width: 1440
    height: 900
    minimumWidth: 1050
    minimumHeight: 680
    title: "Zarnith"
    flags: Qt.FramelessWindowHint | Qt.Window
    color: Theme.background

    palette.window: Theme.panel
    palette.windowText: Theme.textPrimary
    palette.base: Theme.surface
    palette.alternateBase: Theme.surfaceRaised
    palette.text: Theme.textPrimary
    palette.button: Theme.surfaceRaised
    palette.buttonText: Theme.textPrimary
    palette.brightText: Theme.textPrimary
    palette.light: Theme.borderStrong
    palette.midlight: Theme.border
    palette.mid: Theme.border
    palette.dark: Theme.background
    palette.shadow: Theme.background
    palette.highlight: Theme.selected
    palette.highlightedText: Theme.textPrimary
    palette.placeholderText: Theme.textSecondary

    // --- State
    readonly property var selectedDetails: appController.selectedDetails || ({})
    readonly property bool onlineMode: appController.currentWorkspace === "online"
    readonly property bool unifiedSearchMode: !onlineMode && (appController.searchText || "").length > 0
    readonly property int controllerInspectorWidth: appController.inspectorWidth !== undefined
                                                    ? appController.inspectorWidth : 442
    readonly property bool autoCollapseSidebar: width < 245 + 420 + controllerInspectorWidth + 14
    readonly property bool sidebarCollapsed: appController.sidebarCollapsed === true || autoCollapseSidebar
    readonly property int gridCardWidth: appController.gridCardWidth !== undefined
                                         ? appController.gridCardWidth : Theme.assetTileWidth
    readonly property int gridCardHeight: gridCardWidth + Theme.assetTileHeight - Theme.assetTileWidth
    readonly property bool announcementApiAvailable: typeof announcementService !== "undefined"
                                                     && announcementService !== null
    readonly property var announcements: announcementApiAvailable ? announcementService : null
    property var onlineGridItem: null
    property var onlineCreatorComboItem: null
    property var unifiedGridItem: null
    property string notificationText: ""
    // A notice that stays as long as its cause (a folder that does not
    // answer): shown below the passing text, or alone once that has gone.
    readonly property string standingNotice: appController.standingNotice !== undefined
                                             ? String(appController.standingNotice) : ""
    readonly property string shownNotification: joinNotices(notificationText, standingNotice)
    // The pointer rests on the header's notification (BrowserColumn).
    property bool notificationHeld: false
    property var pageScrollView: null
    property int pageScrollDirection: 0

    // Items of the workspace the window's functions use.
    property var searchField: null
    property var tagInputField: null
    property var localGrid: null

    readonly property bool settingsVisible: settingsDialogLoader.item !== null
                                            && settingsDialogLoader.item.visible
    readonly property bool inboxVisible: announcementInboxLoader.item !== null
                                         && announcementInboxLoader.item.visible
    readonly property bool typeToSearchBlocked: inboxVisible || settingsVisible || folderDialog.visible
                                                || removeDialog.visible || removeAssetDialog.visible
                                                || assetContextMenu.visible

    // --- Notifications
    // How long a text stays: 3 s for a short one, about 60 ms more for each
    // further character (a reading pace), at most 15 s.
    function notificationDuration(text) {
        return Math.min(15000, Math.max(3000, 1000 + 60 * String(text).length))
    }

    function joinNotices(passing, standing) {
        if (standing.length === 0)
            return passing
        if (passing.length === 0)
            return standing
        const lines = passing.split("\n")
        for (const line of standing.split("\n")) {
            if (lines.indexOf(line) < 0)
                lines.push(line)
        }
        return lines.join("\n")
    }

    function showNotification(message) {
        if (message === undefined || message === null || String(message).length === 0)
            return
        notificationText = String(message)
        notificationTimer.interval = notificationDuration(notificationText)
        notificationTimer.restart()
    }

    Timer {
        id: notificationTimer
        objectName: "notificationTimer"
        interval: 3000
        // A text under the pointer is being read: it stays until the pointer
        // leaves and one more period has passed.
        onTriggered: {
            if (window.notificationHeld)
                restart()
            else
                window.notificationText = ""
        }
    }

    Connections {
        target: appController
        function onStatusMessageChanged() {
            window.showNotification(appController.statusMessage)
        }
        function onOnlineStatusChanged() {
            if (window.onlineMode)
                window.showNotification(appController.onlineStatus)
        }
        // A scan may have found a broken picture repaired, or a picture that
        // failed there again.
        function onScanningChanged() {
            if (appController.scanning !== true) {
                BrokenImages.forget()
                LibraryPictureRetries.askAgain()
            }
        }
    }

    // --- Selection under a tile and grid keys
    function declares(item, name) {
        return item !== null && item !== undefined && item[name] !== undefined
    }

    function callController(name, args) {
        if (typeof appController[name] === "function")
            appController[name].apply(appController, args)
    }

    // `view` is the grid the delegate belongs to. A keyboard choice in the
    // online grid follows that tile's own click path (its `activateTile()`),
    // never the global activation, which would overwrite the online query.
    function selectGridDelegate(item, view) {
        if (!item)
            return
        const inOnlineGrid = view !== undefined && view !== null && view === onlineGridItem
        if (inOnlineGrid && typeof item.activateTile === "function") {
            item.activateTile()
            return
        }
        if (!inOnlineGrid) {
            if (item.keyboardResultType === "remote" && item.keyboardProviderId === "sketchfab") {
                callController("activateGlobalOnlineResult",
                               ["remote", "", String(item.keyboardProviderId),
                                String(item.keyboardProviderAssetId)])
                return
            }
            if (item.keyboardResultType === "online") {
                callController("activateGlobalOnlineResult",
                               ["online", String(item.keyboardCatalogAssetId), "", ""])
                return
            }
        }
        if (declares(item, "keyboardLocalAssetId"))
            callController("selectAsset", [item.keyboardLocalAssetId])
        else if (declares(item, "keyboardAssetId"))
            callController("selectAsset", [item.keyboardAssetId])
        else if (declares(item, "keyboardCatalogAssetId"))
            callController("selectOnlineAsset", [String(item.keyboardCatalogAssetId)])
    }

    function gridColumnCount(view) {
        if (!view || !(view.cellWidth > 0))
            return 1
        return Math.max(1, Math.floor(view.width / view.cellWidth))
    }

    function keyboardGrid() {
        if (onlineMode)
            return onlineGridItem
        if (unifiedSearchMode)
            return unifiedGridItem
        return localGrid
    }

    // A combo box (the inspector's resolution and format choices) takes its
    // own arrow keys, open or closed; known by the members only it has.
    function comboBoxHasFocus() {
        for (let item = window.activeFocusItem; item; item = item.parent) {
            if (item.popup !== undefined && item.highlightedIndex !== undefined
                    && item.displayText !== undefined)
                return true
        }
        return false
    }

    function keyboardNavigationAllowed() {
        if (searchField && searchField.activeFocus)
            return false
        if (tagInputField && tagInputField.activeFocus)
            return false
        if (onlineCreatorComboItem && (onlineCreatorComboItem.activeFocus
                                       || (onlineCreatorComboItem.popup && onlineCreatorComboItem.popup.visible)))
            return false
        if (comboBoxHasFocus())
            return false
        return !(inboxVisible || settingsVisible || removeDialog.visible || removeAssetDialog.visible
                 || assetContextMenu.visible)
    }

    function focusMainSearch() {
        if (!searchField)
            return
        searchField.forceActiveFocus()
        searchField.cursorPosition = searchField.length
    }

    function focusAndSelectSearch() {
        if (!searchField)
            return
        searchField.forceActiveFocus()
        searchField.selectAll()
    }

    function moveFocusedAsset(direction) {
        const view = keyboardGrid()
        if (!view || !view.visible || view.count <= 0)
            return
        const start = view.currentIndex >= 0 ? view.currentIndex : 0
        const columns = gridColumnCount(view)
        const step = direction === "up" ? -columns : direction === "down" ? columns
                                                   : direction === "left" ? -1 : 1
        setGridIndex(view, start + step)
    }

    function setGridIndex(view, targetIndex) {
        if (!view || view.count <= 0)
            return
        const target = Math.max(0, Math.min(targetIndex, view.count - 1))
        view.currentIndex = target
        view.positionViewAtIndex(target, GridView.Contain)
        view.forceActiveFocus()
        Qt.callLater(function () {
            if (view.currentIndex === target)
                window.selectGridDelegate(view.currentItem, view)
        })
    }

    function handleGridKey(view, event) {
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
            return false
        switch (event.key) {
        case Qt.Key_PageUp:
            startPageScroll(view, -1)
            break
        case Qt.Key_PageDown:
            startPageScroll(view, 1)
            break
        case Qt.Key_Home:
            setGridIndex(view, 0)
            break
        case Qt.Key_End:
            setGridIndex(view, view ? view.count - 1 : 0)
            break
        case Qt.Key_Return:
        case Qt.Key_Enter:
            setGridIndex(view, view && view.currentIndex >= 0 ? view.currentIndex : 0)
            break
        case Qt.Key_Space: {
            const current = view ? view.currentItem : null
            if (declares(current, "keyboardAssetId"))
                callController("toggleFavorite", [current.keyboardAssetId])
            else if (current && current.keyboardResultType === "local")
                callController("toggleFavorite", [current.keyboardLocalAssetId])
            else
                selectGridDelegate(current, view)
            break
        }
        case Qt.Key_Escape: {
            const textName = onlineMode ? "onlineSearchText" : "searchText"
            const text = appController[textName]
            if (text !== undefined && String(text).length > 0)
                appController[textName] = ""
            else if (view)
                view.focus = false
            break
        }
        default:
            return false
        }
        event.accepted = true
        return true
    }

    function handleGridKeyReleased(view, event) {
        if (event.key === Qt.Key_PageUp || event.key === Qt.Key_PageDown) {
            stopPageScroll(view)
            event.accepted = true
        }
    }

    function startPageScroll(view, direction) {
        if (!view || !view.visible || view.count <= 0)
            return
        pageScrollView = view
        pageScrollDirection = direction
        view.forceActiveFocus()
        pageScrollTimer.restart()
    }

    function stopPageScroll(view) {
        if (view !== pageScrollView)
            return
        pageScrollTimer.stop()
        pageScrollView = null
        pageScrollDirection = 0
    }

    Timer {
        id: pageScrollTimer
        objectName: "pageScrollTimer"
        interval: 16
        repeat: true
        onTriggered: {
            const view = window.pageScrollView
            if (!view || !view.visible) {
                window.stopPageScroll(view)
                return
            }
            const maximum = Math.max(0, view.contentHeight - view.height)
            const step = Math.max(6, Math.round(view.height / 45))
            const next = Math.max(0, Math.min(view.contentY + window.pageScrollDirection * step, maximum))
            view.contentY = next
            if (next === 0 || next === maximum)
                window.stopPageScroll(view)
        }
    }

    function resizeGridFromWheel(delta) {
        if (!delta || appController.gridCardWidth === undefined)
            return
        appController.gridCardWidth = appController.gridCardWidth + (delta > 0 ? 12 : -12)
    }

    // --- Dialogs and overlays
    function openSettings() {
        settingsDialogLoader.active = true
        if (settingsDialogLoader.item)
            settingsDialogLoader.item.open()
    }

    function toggleAnnouncementInbox() {
        if (!announcementInboxLoader.active) {
            announcementInboxLoader.active = true
            Qt.callLater(function () {
                if (announcementInboxLoader.item)
                    announcementInboxLoader.item.open()
            })
        } else if (announcementInboxLoader.item && announcementInboxLoader.item.visible) {
            announcementInboxLoader.item.close()
        } else if (announcementInboxLoader.item) {
            announcementInboxLoader.item.open()
        }
    }

    function openAssetContextMenu(assetId, source, localX, localY) {
        if (!assetId || !source)
            return
        callController("selectAsset", [assetId])
        assetContextMenu.contextAssetId = assetId
        const point = source.mapToItem(window.contentItem, localX, localY)
        const content = window.contentItem
        const x = Math.max(8, Math.min(point.x, content.width - assetContextMenu.width - 8))
        const y = Math.max(8, Math.min(point.y, content.height - assetContextMenu.implicitHeight - 8))
        assetContextMenu.parent = content
        assetContextMenu.x = x
        assetContextMenu.y = y
        assetContextMenu.open()
    }

    // --- Shortcuts
    Shortcut {
        objectName: "searchShortcutK"
        sequence: "Ctrl+K"
        enabled: !window.inboxVisible
        onActivated: window.focusAndSelectSearch()
    }
    Shortcut {
        objectName: "searchShortcutF"
        sequence: "Ctrl+F"
        enabled: !window.inboxVisible
        onActivated: window.focusAndSelectSearch()
    }
    // Settings and quitting from the keyboard. Not while the settings dialog
    // is open: its shortcut field takes any modified key as the new shortcut.
    Shortcut {
        objectName: "settingsShortcut"
        sequence: "Ctrl+,"
        enabled: !window.typeToSearchBlocked
        onActivated: window.openSettings()
    }
    // As the tray's Quit: the application's about-to-quit runs the shutdown.
    Shortcut {
        objectName: "quitShortcut"
        sequence: "Ctrl+Q"
        enabled: !window.settingsVisible
        onActivated: Qt.quit()
    }
    Shortcut {
        sequence: "Left"
        enabled: window.keyboardNavigationAllowed()
        onActivated: window.moveFocusedAsset("left")
    }
    Shortcut {
        sequence: "Right"
        enabled: window.keyboardNavigationAllowed()
        onActivated: window.moveFocusedAsset("right")
    }
    Shortcut {
        sequence: "Up"
        enabled: window.keyboardNavigationAllowed()
        onActivated: window.moveFocusedAsset("up")
    }
    Shortcut {
        sequence: "Down"
        enabled: window.keyboardNavigationAllowed()
        onActivated: window.moveFocusedAsset("down")
    }

    // --- Content
    WindowChrome {
        id: windowChrome
        objectName: "windowChrome"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        hostWindow: window
    }

    // The workspace: sidebar, browser column and inspector side by side.
    SplitView {
        id: workspace
        objectName: "workspace"
        anchors.top: windowChrome.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        orientation: Qt.Horizontal

        handle: Rectangle {
            implicitWidth: 7
            color: SplitHandle.hovered ? Theme.accent : Theme.border
        }

        LibrarySidebar {
            id: sidebar
            objectName: "sidebar"
            SplitView.minimumWidth: window.sidebarCollapsed ? 60 : 210
            SplitView.maximumWidth: window.sidebarCollapsed ? 60 : 300
            SplitView.preferredWidth: window.sidebarCollapsed ? 60 : 245
            SplitView.fillHeight: true
        }

        BrowserColumn {
            id: browser
            objectName: "browser"
            SplitView.minimumWidth: 420
            SplitView.fillWidth: true
            SplitView.fillHeight: true
        }

        Inspector {
            id: inspector
            objectName: "inspector"
            SplitView.minimumWidth: 280
            SplitView.maximumWidth: 560
            SplitView.preferredWidth: window.controllerInspectorWidth
            SplitView.fillHeight: true
        }
    }

    WindowResizeFrame {
        anchors.fill: parent
        hostWindow: window
    }

    Loader {
        id: settingsDialogLoader
        objectName: "settingsDialogLoader"
        active: false
        sourceComponent: Component {
            SettingsDialog {}
        }
    }

    Loader {
        id: announcementToastLoader
        objectName: "announcementToastLoader"
        active: window.announcementApiAvailable && window.announcements !== null
                && window.announcements.toastVisible === true
        z: 150
        width: Math.min(480, window.width - 32)
        x: Math.round((window.width - width) / 2)
        y: 130
        sourceComponent: Component {
            AnnouncementToast {
                title: window.announcements ? window.announcements.toastTitle : ""
                body: window.announcements ? window.announcements.toastBody : ""
                critical: window.announcements ? window.announcements.toastCritical === true : false
                onDismissRequested: window.announcements.dismissToast()
                onWhatsNewRequested: {
                    window.announcements.dismissToast()
                    window.toggleAnnouncementInbox()
                }
            }
        }
    }

    Loader {
        id: announcementInboxLoader
        objectName: "announcementInboxLoader"
        active: false
        sourceComponent: Component {
            AnnouncementInbox {
                parent: window.contentItem
                // A press on the bell must reach its click, which closes the
                // inbox; closing on that press would let the click reopen it.
                closePolicy: windowChrome.bellHovered ? Popup.CloseOnEscape
                                                      : Popup.CloseOnEscape | Popup.CloseOnPressOutside
                announcementService: window.announcements
                x: Math.round((window.contentItem.width - width) / 2)
                y: windowChrome.height + 8
            }
        }
    }

    LibraryFolderChooser {
        id: folderDialog
        objectName: "folderDialog"
        title: "Add library folder"
        host: window.contentItem
        onAccepted: window.callController("addLibraryFolder", [selectedFolder])
    }

    ConfirmationDialog {
        id: removeDialog
        objectName: "removeDialog"
        property var folderId: 0
        // The folder's path as stored, so the question names what goes.
        property string folderPath: ""
        title: "Remove library folder"
        bodyText: (folderPath.length > 0 ? "Remove the folder " + folderPath + " from the index?"
                                         : "Remove this folder from the index?")
                  + " Source files will not be deleted."
        actionText: "Remove"
        actionHighlighted: true
        onActionChosen: window.callController("removeLibraryFolder", [folderId])
    }

    ConfirmationDialog {
        id: removeAssetDialog
        objectName: "removeAssetDialog"
        property real assetId: 0
        property string assetName: ""
        title: "Remove asset?"
        bodyText: "This removes " + (assetName.length > 0 ? assetName : "the asset") + " from Zarnith.\n"
                  + "Source files will not be deleted."
        actionText: "Remove Asset"
        onActionChosen: window.callController("removeAsset", [assetId])
    }

    AssetContextMenu {
        id: assetContextMenu
        objectName: "assetContextMenu"
        onRemoveRequested: function (assetId, assetName) {
            removeAssetDialog.assetId = assetId
            removeAssetDialog.assetName = assetName
            removeAssetDialog.open()
        }
    }

    // --- Start-up markers
    Component.onCompleted: {
        appController.traceStartup("Main root constructed")
        showNotification(appController.statusMessage)
    }

    onVisibleChanged: {
        if (visible)
            appController.traceStartup("main window visible")
    }
}
