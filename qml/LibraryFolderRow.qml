import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// One library folder: its name over its path, both elided in the middle,
// and a rescan button. A double-click rescans, a right-click asks to
// remove; a single left click does nothing (folders have no selection).
// Rows come and go with every reload of the folder model (a scan ending),
// so a row keeps no pending state of its own.
Rectangle {
    id: row

    required property var folderId
    required property string folderName
    required property string folderPath

    signal rescanRequested()
    // A right-click; the section waits out the double-click interval before
    // it asks, since a second click would make it a rescan.
    signal removeRequested()
    // The first click of a double-click already asked to remove.
    signal removeWithdrawn()

    objectName: "folderRow"
    radius: Theme.radius
    color: folderMouse.containsMouse || rescanButton.hovered ? Theme.hover : "transparent"

    MouseArea {
        id: folderMouse
        objectName: "folderMouse"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: function (mouse) {
            if (mouse.button === Qt.RightButton)
                row.removeRequested()
        }
        onDoubleClicked: {
            row.removeWithdrawn()
            row.rescanRequested()
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.space8
        anchors.rightMargin: Theme.space4
        spacing: Theme.space8

        Text {
            text: "\u25B0"
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.textSecondary
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Text {
                objectName: "folderNameText"
                Layout.fillWidth: true
                text: row.folderName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 12
                color: Theme.textPrimary
            }

            Text {
                objectName: "folderPathText"
                Layout.fillWidth: true
                text: row.folderPath
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 9
                color: Theme.textTertiary
            }
        }

        ToolButton {
            id: rescanButton
            objectName: "folderRescanButton"
            Layout.preferredWidth: Theme.compactControlHeight
            Layout.preferredHeight: Theme.compactControlHeight
            padding: 0
            hoverEnabled: true
            focusPolicy: Qt.NoFocus
            onClicked: row.rescanRequested()

            contentItem: Text {
                text: "\u21BB"
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: rescanButton.hovered ? Theme.textPrimary : Theme.textSecondary
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            background: Rectangle {
                radius: Theme.radius
                color: rescanButton.hovered ? Theme.hover : "transparent"
            }

            ToolTip.visible: hovered
            ToolTip.delay: Theme.tooltipDelay
            ToolTip.text: "Rescan folder"
        }
    }
}
