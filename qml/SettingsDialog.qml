import QtQuick
import QtQuick.Controls
import Kolvex

// The settings view. Its pages come with the settings work; until then it
// opens as an empty modal dialog that the window can show and read.
Dialog {
    id: dialog

    modal: true
    focus: true
    title: "Settings"
    width: 480
    anchors.centerIn: Overlay.overlay
    padding: Theme.space24
    standardButtons: Dialog.Close

    background: Rectangle {
        color: Theme.panel
        border.color: Theme.borderStrong
        radius: Theme.panelRadius
    }

    contentItem: Label {
        text: "No settings can be changed here yet."
        color: Theme.textSecondary
        wrapMode: Text.Wrap
    }
}
