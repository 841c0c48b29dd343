import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// One workspace entry of the expanded sidebar: a 38-px row (glyph, title
// and, when `disclosable`, a disclosure mark with its own click area) and
// whatever the entry holds below it (the library's folder section).
ColumnLayout {
    id: entry

    property string glyph: ""
    property string title: ""
    property bool active: false
    property bool disclosable: false
    property bool disclosed: false
    // Whether the content below the row (the folder section) is shown.
    property bool showsBelow: false
    readonly property bool hovered: mouse.containsMouse || arrowMouse.containsMouse
    readonly property bool lit: active || hovered
    default property alias below: belowHolder.data

    signal chosen()
    signal disclosureToggled()

    spacing: Theme.space4

    Rectangle {
        id: row
        objectName: "entryRow"
        Layout.fillWidth: true
        Layout.preferredHeight: 38
        radius: Theme.radius
        color: entry.active ? Theme.selected : (entry.hovered ? Theme.hover : "transparent")
        border.width: entry.active ? 1 : 0
        border.color: Theme.borderStrong

        Rectangle {
            objectName: "activeBar"
            visible: entry.active
            x: 4
            anchors.verticalCenter: parent.verticalCenter
            width: 2
            height: 18
            radius: 1
            color: Theme.silverEdge
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: Theme.space12
            anchors.rightMargin: Theme.space8
            spacing: Theme.space8

            Text {
                objectName: "entryGlyph"
                text: entry.glyph
                textFormat: Text.PlainText
                font.pixelSize: 16
                color: entry.lit ? Theme.accent : Theme.textSecondary
            }

            Text {
                objectName: "entryTitle"
                Layout.fillWidth: true
                text: entry.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                color: entry.lit ? Theme.textPrimary : Theme.textSecondary
            }

            Text {
                objectName: "disclosureMark"
                visible: entry.disclosable
                text: entry.disclosed ? "\u25BE" : "\u25B8"
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.bold: true
                color: entry.lit ? Theme.textPrimary : Theme.textSecondary
            }
        }

        MouseArea {
            id: mouse
            objectName: "mouse"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: entry.disclosable ? parent.width - arrowMouse.width : parent.width
            hoverEnabled: true
            onClicked: entry.chosen()
        }

        MouseArea {
            id: arrowMouse
            objectName: "arrowMouse"
            visible: entry.disclosable
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: entry.disclosable ? 32 : 0
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: entry.disclosureToggled()

            // An own tooltip: its text follows the section while it shows.
            ToolTip {
                objectName: "arrowToolTip"
                visible: arrowMouse.containsMouse
                delay: Theme.tooltipDelay
                text: entry.disclosed ? "Hide library folders" : "Show library folders"
            }
        }
    }

    ColumnLayout {
        id: belowHolder
        Layout.fillWidth: true
        spacing: 0
        visible: entry.showsBelow
    }
}
