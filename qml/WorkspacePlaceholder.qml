import QtQuick
import QtQuick.Controls
import Kolvex

// Holds the workspace's place under the title bar until the sidebar, the
// grids and the inspector are built: a calm empty state that still shows the
// window's transient notification.
Rectangle {
    id: placeholder

    property string notificationText: ""

    color: Theme.workspace

    Column {
        anchors.centerIn: parent
        spacing: Theme.space12

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56
            radius: Theme.panelRadius
            color: Theme.surfaceRaised
            border.color: Theme.border

            SidebarIcon {
                anchors.centerIn: parent
                width: 32
                height: 32
                scale: 1.75
                iconName: "library"
                strokeColor: Theme.textSecondary
                strokeWidth: 1.1
            }
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Zarnith"
            color: Theme.textPrimary
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Your asset library will be shown here."
            color: Theme.textTertiary
            font.pixelSize: 12
        }
    }

    Rectangle {
        objectName: "placeholderNotification"
        visible: placeholder.notificationText.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.space24
        width: Math.min(parent.width - 2 * Theme.space24, notificationLabel.implicitWidth + 2 * Theme.space16)
        height: Theme.controlHeight
        radius: Theme.radius
        color: Theme.surfaceElevated
        border.color: Theme.border

        Label {
            id: notificationLabel
            anchors.fill: parent
            anchors.leftMargin: Theme.space16
            anchors.rightMargin: Theme.space16
            text: placeholder.notificationText
            // Status texts can carry file names and provider replies.
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: 12
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
