import QtQuick
import QtQuick.Controls
import Kolvex

// A short notice from the announcements feed. A non-critical toast asks to
// be dismissed by itself after 10 s.
Rectangle {
    id: toast

    property string title: ""
    property string body: ""
    property bool critical: false
    signal dismissRequested()
    signal whatsNewRequested()

    width: parent ? Math.min(480, parent.width) : 480
    implicitHeight: column.implicitHeight + 2 * Theme.space16
    radius: Theme.panelRadius
    color: Theme.panel
    border.width: 1
    border.color: critical ? Theme.silverHighlight : Theme.borderStrong

    Timer {
        interval: 10000
        running: !toast.critical
        onTriggered: toast.dismissRequested()
    }

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.space16
        spacing: Theme.space8

        Label {
            width: parent.width
            text: toast.title
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font.pixelSize: 13
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }

        Label {
            width: parent.width
            text: toast.body
            textFormat: Text.PlainText
            color: Theme.textSecondary
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
        }

        Row {
            anchors.right: parent.right
            spacing: Theme.compactGap

            Button {
                objectName: "whatsNewButton"
                text: "See what's new"
                onClicked: toast.whatsNewRequested()
            }

            Button {
                objectName: "dismissButton"
                text: "Dismiss"
                onClicked: toast.dismissRequested()
            }
        }
    }
}
