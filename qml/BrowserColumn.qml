import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The middle pane: the header strip over the current workspace's list area,
// with the search island floating over its bottom.
Item {
    id: browser

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        LocalBrowserArea {
            id: localBrowserArea
            objectName: "localBrowserArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !window.onlineMode
        }
    }

    // Until the header strip lands the latest notification shows here.
    Label {
        objectName: "placeholderNotification"
        visible: window.notificationText.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.space24
        text: window.notificationText
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: 12
    }
}
