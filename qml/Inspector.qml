import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The right-hand pane: the selected asset's preview, overview, tags, files
// and the action bar. It keeps no data of its own beyond what it presents:
// the width the user gave it (written back to the controller) and the file
// the user chose in the file list for the preview.
Item {
    id: inspector

    // Read from the window, so every module sees one copy.
    readonly property var selectedDetails: window.selectedDetails || ({})
    readonly property bool onlineMode: window.onlineMode === true
    readonly property var onlineDetails: appController.onlineSelectedDetails !== undefined
                                         ? (appController.onlineSelectedDetails || ({})) : ({})
    readonly property real selectedAssetId: appController.selectedAssetId !== undefined
                                            ? Number(appController.selectedAssetId) : 0

    // Widths the split view sets during the first layout passes are not the
    // user's choice; writing starts once the timer has fired.
    property bool persistWidth: false

    // The preview selection: empty (type "", size -1) or one previewable file
    // of the selected asset.
    property string previewSelectionPath: ""
    property string previewSelectionType: ""
    property string previewSelectionName: ""
    property var previewSelectionUrl: ""
    property real previewSelectionSize: -1
    // Not an int: asset ids may pass 2^31.
    property real previewSelectionAssetId: 0

    // Read from the controller itself: called from its change handlers,
    // where a binding may not have caught up yet.
    function currentAssetId() {
        return appController.selectedAssetId !== undefined ? Number(appController.selectedAssetId) : 0
    }

    // The preview's source follows the type and the URL, and a new source
    // runs the size rule at once, so the order of the writes below matters:
    // the preview must never see one file's URL with another's size or type.
    function resetPreviewSelection() {
        previewSelectionType = ""
        previewSelectionPath = ""
        previewSelectionName = ""
        previewSelectionUrl = ""
        previewSelectionSize = -1
        previewSelectionAssetId = currentAssetId()
    }

    function selectPreviewFile(file) {
        if (!file || (file.type !== "Texture" && file.type !== "Mesh"))
            return
        // A texture empties the viewport's source before anything else moves.
        if (file.type === "Texture")
            previewSelectionType = "Texture"
        const size = Number(file.size)
        previewSelectionSize = size > 0 ? size : -1
        previewSelectionPath = file.path !== undefined ? String(file.path) : ""
        previewSelectionName = file.name !== undefined ? String(file.name) : ""
        previewSelectionAssetId = currentAssetId()
        previewSelectionUrl = file.url !== undefined ? file.url : ""
        previewSelectionType = file.type
    }

    // The fit test reads the stored width, not the new one: while the window
    // cannot hold the stored width beside the browser's minimum, widths the
    // split view forces on the pane are not the user's.
    function widthMayPersist(newWidth, workspaceWidth, sidebarWidth, storedWidth) {
        if (!persistWidth || newWidth < 280 || newWidth > 560)
            return false
        return workspaceWidth - sidebarWidth - 14 >= storedWidth + 420
    }

    function persistCurrentWidth() {
        if (appController.inspectorWidth === undefined)
            return
        const view = SplitView.view
        if (!view)
            return
        const side = view.itemAt(0)
        if (widthMayPersist(width, view.width, side ? side.width : 0, appController.inspectorWidth))
            appController.inspectorWidth = Math.round(width)
    }

    onWidthChanged: persistCurrentWidth()
    // Another asset starts at its preview, not where the last one was left.
    onSelectedAssetIdChanged: inspectorScroll.contentY = 0

    Timer {
        id: widthPersistenceTimer
        objectName: "widthPersistenceTimer"
        interval: 250
        onTriggered: inspector.persistWidth = true
    }

    Component.onCompleted: {
        appController.traceStartup("inspector shell ready")
        widthPersistenceTimer.start()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.inspector
        border.width: 1
        border.color: Theme.border
    }

    ColumnLayout {
        id: inspectorColumn
        anchors.fill: parent
        anchors.margins: 14
        spacing: Theme.gap

        Label {
            objectName: "inspectorKindLabel"
            Layout.fillWidth: true
            text: inspector.onlineMode ? "ONLINE ASSET" : "ASSET INSPECTOR"
            textFormat: Text.PlainText
            color: Theme.textTertiary
            font.pixelSize: 10
            font.bold: true
        }

        Label {
            objectName: "inspectorTitle"
            Layout.fillWidth: true
            text: {
                const source = inspector.onlineMode ? inspector.onlineDetails : inspector.selectedDetails
                const name = source && source.name !== undefined && source.name !== null ? String(source.name) : ""
                return name.length > 0 ? name : "Select an asset"
            }
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font.pixelSize: 20
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }

        // The online asset's view: built on entering the online workspace,
        // dropped on leaving it.
        Loader {
            id: onlineInspectorLoader
            objectName: "onlineInspectorLoader"
            Layout.fillWidth: true
            Layout.fillHeight: inspector.onlineMode
            active: inspector.onlineMode
            visible: inspector.onlineMode
            sourceComponent: Component {
                OnlineInspector {
                    objectName: "onlineInspector"
                    pane: inspector
                    details: inspector.onlineDetails
                }
            }
        }

        // Hidden, never destroyed, in the online workspace: the preview's
        // bindings and handlers keep following the local selection.
        Flickable {
            id: inspectorScroll
            objectName: "inspectorScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !inspector.onlineMode
            clip: true
            contentWidth: width
            contentHeight: moduleColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds

            ScrollBar.vertical: ScrollBar {
                id: inspectorScrollBar
                objectName: "inspectorScrollBar"
                policy: ScrollBar.AsNeeded
                width: 6
                padding: 1
                background: Rectangle {
                    color: "transparent"
                    radius: Theme.chipRadius
                }
                // A custom handle drops the style's own rule: shown only
                // while the modules are taller than the pane.
                contentItem: Rectangle {
                    implicitWidth: 4
                    radius: Theme.chipRadius
                    visible: inspectorScrollBar.size < 1.0
                    color: inspectorScrollBar.pressed ? Theme.silverMuted
                                                      : (inspectorScrollBar.hovered ? Theme.borderStrong
                                                                                    : Theme.borderSubtle)
                }
            }

            Column {
                id: moduleColumn
                objectName: "inspectorModuleColumn"
                width: inspector.width - 28
                spacing: Theme.gap

                InspectorPreviewModule {
                    objectName: "previewModule"
                    pane: inspector
                }

                InspectorOverviewModule {
                    objectName: "overviewModule"
                    details: inspector.selectedDetails
                }

                InspectorTagsModule {
                    objectName: "tagsModule"
                    details: inspector.selectedDetails
                    selectedAssetId: inspector.selectedAssetId
                    scrollArea: inspectorScroll
                }

                InspectorFilesModule {
                    objectName: "filesModule"
                    pane: inspector
                }
            }
        }

        InspectorActionBar {
            objectName: "inspectorActionBar"
            Layout.fillWidth: true
            onlineMode: inspector.onlineMode
            details: inspector.selectedDetails
            selectedAssetId: inspector.selectedAssetId
        }
    }
}
