import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// One library folder: its name over its path, both elided in the middle,
// and a rescan button. A double-click rescans, a right-click asks to
// remove; a single left click does nothing (folders have no selection).
Rectangle {
    id: row

    required property var folderId
    required property string folderName
    required property string folderPath

    signal rescanRequested()
    signal removeRequested()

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
                removeDelay.restart()
        }
        onDoubleClicked: {
            removeDelay.stop()
            row.rescanRequested()
        }
    }

    // A right-click asks to remove only once it is clear that no second
    // click follows: the modal dialog would otherwise take the second press
    // of a right double-click, which rescans.
    Timer {
        id: removeDelay
        interval: Qt.styleHints.mouseDoubleClickInterval
        onTriggered: row.removeRequested()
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
