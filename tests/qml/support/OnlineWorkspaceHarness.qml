import QtQuick
import QtQuick.Controls
import Kolvex

// The browser column and the inspector as the main window lays them out,
// under a root with the id `window` that offers the window state and
// functions these views use. The controller is the test's stand-in.
ApplicationWindow {
    id: window
    objectName: "window"

    visible: true
    width: 1240
    height: 860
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

    readonly property var selectedDetails: appController.selectedDetails || ({})
    readonly property bool onlineMode: appController.currentWorkspace === "online"
    readonly property bool unifiedSearchMode: false
    readonly property int controllerInspectorWidth: appController.inspectorWidth
    readonly property int gridCardWidth: appController.gridCardWidth
    readonly property int gridCardHeight: gridCardWidth + Theme.assetTileHeight - Theme.assetTileWidth
    property var onlineGridItem: null
    property var onlineCreatorComboItem: null
    property var unifiedGridItem: null
    property var searchField: null
    property var tagInputField: null
    property var localGrid: null
    property string notificationText: ""
    readonly property string shownNotification: notificationText
    property int gridKeyPresses: 0
    property int wheelSteps: 0

    function callController(name, args) {
        if (typeof appController[name] === "function")
            appController[name].apply(appController, args)
    }
    function handleGridKey(view, event) { gridKeyPresses += 1; return false }
    function handleGridKeyReleased(view, event) { return false }
    function resizeGridFromWheel(delta) { wheelSteps += delta > 0 ? 1 : -1 }
    function openAssetContextMenu(assetId, source, x, y) {}

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        handle: Rectangle {
            implicitWidth: 7
            color: SplitHandle.hovered ? Theme.accent : Theme.border
        }

        BrowserColumn {
            objectName: "browser"
            SplitView.minimumWidth: 420
            SplitView.fillWidth: true
            SplitView.fillHeight: true
        }

        Inspector {
            objectName: "inspector"
            SplitView.minimumWidth: 280
            SplitView.maximumWidth: 560
            SplitView.preferredWidth: window.controllerInspectorWidth
            SplitView.fillHeight: true
        }
    }
}
