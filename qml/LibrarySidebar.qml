import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The library sidebar: workspace entries, the folder section and the
// collection scope, as an expanded column or a 60-px icon rail.
Rectangle {
    id: sidebar

    // The folder section under "Local Library"; not stored.
    property bool localLibraryExpanded: false
    // The local browse scope the type chips drive (other files reach it as
    // `sidebar.collectionPanel`).
    readonly property alias collectionPanel: collectionScope

    readonly property var entries: [
        { key: "Library", value: "library", glyph: "\u25A6", title: "Local Library" },
        { key: "Online", value: "online", glyph: "\u25C9", title: "Online" },
        { key: "Favorites", value: "favorites", glyph: "\u2605", title: "Favorites" }
    ]

    function isActive(value) {
        if (value === "online")
            return window.onlineMode
        return appController.currentWorkspace === value
    }

    // The controller ignores the workspace already shown.
    function chooseWorkspace(value) {
        appController.currentWorkspace = value
    }

    color: Theme.sidebar
    border.color: Theme.border
    border.width: 1

    QtObject {
        id: collectionScope
        objectName: "collectionPanel"

        property string activeCollectionType: ""
        property string activeCollectionParent: ""

        function selectCollection(type, path) {
            activeCollectionType = type === undefined || type === null ? "" : String(type)
            activeCollectionParent = path === undefined || path === null ? "" : String(path)
            if (typeof appController.setCollectionScope === "function")
                appController.setCollectionScope(activeCollectionType, activeCollectionParent)
        }

        function clearCollection() {
            activeCollectionType = ""
            activeCollectionParent = ""
            if (typeof appController.setCollectionScope === "function")
                appController.setCollectionScope("")
        }
    }

    // --- Expanded column
    ColumnLayout {
        id: expandedSidebar
        objectName: "expandedSidebar"
        anchors.fill: parent
        anchors.margins: Theme.space16
        spacing: Theme.space8
        visible: !window.sidebarCollapsed

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space8

            Rectangle {
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                radius: Theme.radius
                color: Theme.surfaceRaised
                border.color: Theme.borderStrong

                Text {
                    anchors.centerIn: parent
                    text: "3D"
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.bold: true
                    color: Theme.textPrimary
                }
            }

            Text {
                objectName: "sidebarProductName"
                Layout.fillWidth: true
                Layout.minimumWidth: implicitWidth
                text: "Zarnith"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.textPrimary
            }

            SidebarIconButton {
                objectName: "collapseSidebarButton"
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                iconName: "collapse"
                toolTipText: "Collapse sidebar"
                onClicked: appController.sidebarCollapsed = true
            }
        }

        Text {
            Layout.fillWidth: true
            Layout.topMargin: Theme.space8
            leftPadding: Theme.space4
            text: "WORKSPACE"
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.bold: true
            color: Theme.textTertiary
        }

        SidebarWorkspaceEntry {
            objectName: "libraryEntry"
            Layout.fillWidth: true
            glyph: sidebar.entries[0].glyph
            title: sidebar.entries[0].title
            active: sidebar.isActive(sidebar.entries[0].value)
            disclosable: true
            disclosed: sidebar.localLibraryExpanded
            showsBelow: sidebar.localLibraryExpanded
            onChosen: sidebar.chooseWorkspace(sidebar.entries[0].value)
            onDisclosureToggled: sidebar.localLibraryExpanded = !sidebar.localLibraryExpanded

            LibraryFolderSection {
                objectName: "libraryFolderSection"
                Layout.fillWidth: true
            }
        }

        SidebarWorkspaceEntry {
            objectName: "onlineEntry"
            Layout.fillWidth: true
            glyph: sidebar.entries[1].glyph
            title: sidebar.entries[1].title
            active: sidebar.isActive(sidebar.entries[1].value)
            onChosen: sidebar.chooseWorkspace(sidebar.entries[1].value)
        }

        SidebarWorkspaceEntry {
            objectName: "favoritesEntry"
            Layout.fillWidth: true
            glyph: sidebar.entries[2].glyph
            title: sidebar.entries[2].title
            active: sidebar.isActive(sidebar.entries[2].value)
            onChosen: sidebar.chooseWorkspace(sidebar.entries[2].value)
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        SidebarTextButton {
            objectName: "settingsButton"
            Layout.fillWidth: true
            text: "\u2699  Settings"
            onClicked: window.openSettings()
        }
    }

    // --- Icon rail
    ColumnLayout {
        id: collapsedSidebar
        objectName: "collapsedSidebar"
        anchors.fill: parent
        anchors.margins: Theme.space4
        spacing: Theme.space8
        visible: window.sidebarCollapsed

        RowLayout {
            Layout.fillWidth: true
            spacing: 0

            Rectangle {
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                radius: Theme.radius
                color: Theme.surfaceRaised
                border.color: Theme.borderStrong

                Text {
                    anchors.centerIn: parent
                    text: "3D"
                    textFormat: Text.PlainText
                    font.pixelSize: 9
                    font.bold: true
                    color: Theme.textPrimary
                }
            }

            // The wrapper keeps the tooltip working while the button is
            // disabled: it tells the user why the sidebar cannot expand.
            Item {
                objectName: "expandSidebarHolder"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 28

                SidebarIconButton {
                    id: expandButton
                    objectName: "expandSidebarButton"
                    anchors.fill: parent
                    iconName: "expand"
                    toolTipText: ""
                    enabled: !window.autoCollapseSidebar
                    readonly property string hint: window.autoCollapseSidebar
                                                   ? "Widen window to expand sidebar" : "Expand sidebar"
                    onClicked: appController.sidebarCollapsed = false
                }

                HoverHandler {
                    id: expandHover
                }

                ToolTip {
                    objectName: "expandToolTip"
                    visible: expandHover.hovered
                    delay: Theme.tooltipDelay
                    text: expandButton.hint
                }
            }
        }

        Item {
            Layout.preferredHeight: Theme.space4
        }

        SidebarRailTile {
            objectName: "libraryRailTile"
            Layout.fillWidth: true
            iconName: "library"
            toolTipText: sidebar.entries[0].title
            active: sidebar.isActive(sidebar.entries[0].value)
            onChosen: sidebar.chooseWorkspace(sidebar.entries[0].value)
        }

        SidebarRailTile {
            objectName: "onlineRailTile"
            Layout.fillWidth: true
            iconName: "online"
            toolTipText: sidebar.entries[1].title
            active: sidebar.isActive(sidebar.entries[1].value)
            onChosen: sidebar.chooseWorkspace(sidebar.entries[1].value)
        }

        SidebarRailTile {
            objectName: "favoritesRailTile"
            Layout.fillWidth: true
            iconName: "favorites"
            toolTipText: sidebar.entries[2].title
            active: sidebar.isActive(sidebar.entries[2].value)
            onChosen: sidebar.chooseWorkspace(sidebar.entries[2].value)
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        SidebarIconButton {
            objectName: "collapsedSettingsButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            iconName: "settings"
            iconSize: 18
            framed: true
            cornerRadius: Theme.radius
            toolTipText: "Settings"
            onClicked: window.openSettings()
        }
    }

    Component.onCompleted: appController.traceStartup("sidebar shell ready")
}
