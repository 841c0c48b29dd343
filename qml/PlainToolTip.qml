import QtQuick
import QtQuick.Controls
import Kolvex

// A tooltip that shows its text as plain text, for texts that come from
// files, the library or the network.
ToolTip {
    id: tip

    delay: Theme.tooltipDelay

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
