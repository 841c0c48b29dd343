import QtQuick
import QtQuick.Controls
import Kolvex

// A tooltip that shows its text as plain text, for texts that come from
// files, the library or the network.
ToolTip {
    id: tip

    delay: Theme.tooltipDelay

    // A long text (a restore summary, a folder's full path) wraps at a
    // readable measure and stays inside the window, however long it is.
    readonly property real windowWidth: parent && parent.Window.window ? parent.Window.width : 0
    readonly property real widest: Math.min(480, windowWidth > 0 ? windowWidth - 2 * Theme.space8 : 480)
    margins: Theme.space8
    width: Math.min(implicitWidth, Math.max(120, widest))
    // Centred on its item by the width it is shown at: the style centres the
    // unwrapped width, which put a long text's box far to the item's left.
    x: parent ? (parent.width - width) / 2 : 0

    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.textPrimary
        font.pixelSize: 11
    }

    background: Rectangle {
        color: Theme.surfaceElevated
        border.color: Theme.border
        radius: Theme.radiusSmall
    }
}
