import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The window's one search field: a capsule floating over the bottom of the
// browser column. It edits the controller's main search text, or the online
// search text in the online workspace, and offers the type chips and the
// "Local" chip once some text is typed. It holds no state of its own.
Rectangle {
    id: searchIsland

    // The field, for the window's shortcuts and type-to-search.
    readonly property alias field: search
    readonly property string activeText: {
        const value = window.onlineMode ? appController.onlineSearchText : appController.searchText
        return value === undefined || value === null ? "" : String(value)
    }
    readonly property bool hasText: search.text.trim().length > 0
    readonly property string typeFilter: appController.searchTypeFilter !== undefined
                                         ? String(appController.searchTypeFilter) : ""
    readonly property var typeChips: [
        { label: "Meshes", value: "mesh" },
        { label: "Materials", value: "material" },
        { label: "HDRIs", value: "hdri" }
    ]

    // The user's edit goes to whichever text is active.
    function writeActiveText(text) {
        if (window.onlineMode)
            appController.onlineSearchText = text
        else
            appController.searchText = text
    }

    // Takes the controller's text only when it differs, so the user's own
    // keystrokes never come back as a reset that moves the cursor.
    function showActiveText() {
        if (search.text !== activeText)
            search.text = activeText
    }

    onActiveTextChanged: showActiveText()

    height: Theme.searchHeight + Theme.space8
    radius: height / 2
    color: "transparent"
    border.width: 0
    clip: true
    antialiasing: true
    z: 10

    Rectangle {
        id: searchSurface
        objectName: "searchSurface"
        anchors.fill: parent
        radius: height / 2
        clip: true
        antialiasing: true
        border.width: 1
        border.color: search.activeFocus ? Theme.silverEdge : Theme.borderStrong
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#292929" }
            GradientStop { position: 0.48; color: Theme.surfaceElevated }
            GradientStop { position: 1.0; color: "#191919" }
        }

        // The capsule is one control: a press anywhere on it that no chip
        // or the field itself takes (the glyph, the gaps between the items,
        // the margins) goes to the field, never to a result card beneath.
        MouseArea {
            objectName: "searchSurfaceMouse"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.IBeamCursor
            onPressed: {
                search.forceActiveFocus()
                search.cursorPosition = search.length
            }
        }

        RowLayout {
            id: searchContents
            objectName: "searchContents"
            anchors.fill: parent
            anchors.margins: Theme.space4
            spacing: Theme.space8

            Text {
                objectName: "searchGlyph"
                Layout.leftMargin: Theme.space12
                Layout.alignment: Qt.AlignVCenter
                text: "\u2315"
                textFormat: Text.PlainText
                font.pixelSize: 25
                color: search.activeFocus ? Theme.silver : Theme.silverMuted
            }

            TextField {
                id: search
                objectName: "search"
                Layout.fillWidth: true
                Layout.fillHeight: true
                placeholderText: window.onlineMode ? "Search online assets..."
                                                   : "Search assets, folders, or tags..."
                placeholderTextColor: Theme.textTertiary
                color: Theme.textPrimary
                font.pixelSize: 13
                selectByMouse: true
                verticalAlignment: TextInput.AlignVCenter
                leftPadding: 0
                rightPadding: 0
                background: Rectangle {
                    color: "transparent"
                    border.width: 0
                }

                onTextEdited: searchIsland.writeActiveText(text)

                Keys.onEscapePressed: function (event) {
                    if (searchIsland.activeText.length > 0)
                        searchIsland.writeActiveText("")
                    else
                        search.focus = false
                    event.accepted = true
                }
                // The search follows every change; Enter starts nothing, and
                // the arrows do not move through a grid from here.
                Keys.onReturnPressed: function (event) { event.accepted = true }
                Keys.onEnterPressed: function (event) { event.accepted = true }
                Keys.onUpPressed: function (event) { event.accepted = true }
                Keys.onDownPressed: function (event) { event.accepted = true }
            }

            Repeater {
                model: searchIsland.typeChips

                SearchChip {
                    required property var modelData
                    objectName: "typeChip_" + modelData.value
                    Layout.alignment: Qt.AlignVCenter
                    visible: searchIsland.hasText
                    text: modelData.label
                    selected: searchIsland.typeFilter === modelData.value
                    onClicked: appController.searchTypeFilter = selected ? "" : modelData.value
                }
            }

            SearchChip {
                objectName: "localChip"
                Layout.alignment: Qt.AlignVCenter
                visible: !window.onlineMode && searchIsland.hasText
                text: "Local"
                selected: appController.localSearchOnly === true
                onClicked: appController.localSearchOnly = !selected
            }

            Item {
                Layout.preferredWidth: Theme.space4
            }
        }
    }

    Component.onCompleted: {
        showActiveText()
        appController.traceStartup("search area ready")
    }
}
