import QtQuick
import QtQuick.Controls
import Kolvex

// The announcements inbox. Its list comes with the announcements work; until
// then it opens as an empty panel tied to the service it is given.
Popup {
    id: inbox

    property var announcementService: null

    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? Math.min(440, parent.width - 24) : 440
    height: parent ? Math.min(560, parent.height - 56) : 560
    padding: Theme.space16

    background: Rectangle {
        color: Theme.panel
        border.color: Theme.borderStrong
        radius: Theme.panelRadius
    }

    contentItem: Column {
        spacing: Theme.space8

        Label {
            text: "What's new"
            color: Theme.textPrimary
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }

        Label {
            width: parent.width
            text: "No announcements yet."
            color: Theme.textSecondary
            wrapMode: Text.Wrap
        }
    }
}
