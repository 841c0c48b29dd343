import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The pill-shaped search bar at the top of the Quick Search window: glyph,
// query field, filter chips and clear button. It has no logic of its own;
// its controls call the window's functions.
Rectangle {
    id: capsule
    objectName: "searchSurface"

    required property var host
    readonly property alias field: searchField

    radius: height / 2
    border.width: 1
    border.color: searchField.activeFocus ? Theme.silverEdge : Qt.rgba(0.43, 0.43, 0.43, 0.82)
    clip: true
    antialiasing: true
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#292929" }
        GradientStop { position: 0.48; color: Theme.surfaceElevated }
        GradientStop { position: 1.0; color: "#191919" }
    }

    Rectangle {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: capsule.height / 2
        anchors.rightMargin: capsule.height / 2
        height: 1
        opacity: 0.34
        gradient: Gradient {
            GradientStop { position: 0.0; color: "transparent" }
            GradientStop { position: 0.1; color: Theme.silverEdge }
            GradientStop { position: 0.3; color: Theme.silverHighlight }
            GradientStop { position: 0.62; color: Theme.silverEdge }
            GradientStop { position: 1.0; color: "transparent" }
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: capsule.height / 2
        anchors.rightMargin: capsule.height / 2
        height: 1
        opacity: 0.3
        gradient: Gradient {
            GradientStop { position: 0.0; color: "transparent" }
            GradientStop { position: 0.2; color: Theme.background }
            GradientStop { position: 0.8; color: Theme.background }
            GradientStop { position: 1.0; color: "transparent" }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.space12
        anchors.rightMargin: Theme.space8
        spacing: Theme.space8

        Text {
            objectName: "searchGlyph"
            text: "\u2315"
            font.pixelSize: 25
            color: searchField.activeFocus ? Theme.silver : Theme.silverMuted
            Layout.alignment: Qt.AlignVCenter
        }

        TextField {
            id: searchField
            objectName: "searchField"
            Layout.fillWidth: true
            Layout.fillHeight: true
            background: null
            color: Theme.textPrimary
            font.pixelSize: 13
            placeholderText: "Search local and online assets"
            placeholderTextColor: Theme.textTertiary
            selectByMouse: true
            verticalAlignment: TextInput.AlignVCenter
            leftPadding: 0
            rightPadding: 0

            // Runs before the field's own editing; the table's keys never reach it.
            Keys.onPressed: function (event) {
                event.accepted = capsule.host.handleKey(event.key)
            }
            onTextEdited: capsule.host.onQueryEdited()
        }

        Row {
            objectName: "filterRow"
            visible: capsule.host.activeSearch && !capsule.host.previewMode
            spacing: Theme.compactGap
            Layout.alignment: Qt.AlignVCenter

            Repeater {
                model: [
                    { label: "Meshes", value: "mesh" },
                    { label: "Materials", value: "material" },
                    { label: "HDRIs", value: "hdri" },
                    { label: "Local", value: "local" }
                ]

                QuickSearchFilterChip {
                    required property var modelData
                    objectName: "filterChip_" + modelData.value
                    text: modelData.label
                    value: modelData.value
                    selected: value === "local" ? appController.quickSearchLocalOnly
                                                : capsule.host.filterType === value
                    onClicked: {
                        if (value === "local")
                            appController.quickSearchLocalOnly = !selected
                        else
                            capsule.host.setFilter(value)
                    }
                }
            }
        }

        ToolButton {
            id: clearButton
            objectName: "clearButton"
            visible: searchField.text.length > 0
            text: "\u00D7"
            focusPolicy: Qt.NoFocus
            hoverEnabled: true
            Layout.preferredWidth: Theme.compactControlHeight
            Layout.preferredHeight: Theme.compactControlHeight
            Layout.alignment: Qt.AlignVCenter

            contentItem: Text {
                text: clearButton.text
                font.pixelSize: 16
                color: clearButton.hovered ? Theme.textPrimary : Theme.textSecondary
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: Theme.radius
                color: clearButton.pressed ? Theme.pressed
                                           : (clearButton.hovered ? Theme.hover : "transparent")
            }

            PlainToolTip {
                visible: clearButton.hovered
                delay: 0
                text: "Clear search"
            }

            onClicked: capsule.host.clearSearch()
        }
    }
}
