import QtQuick
import QtQuick.Controls
import Kolvex

// A button of the settings dialog's footer; `highlighted` is Save.
Button {
    id: button

    implicitHeight: 36
    hoverEnabled: true
    padding: 0

    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.bold: button.highlighted
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: button.highlighted ? (button.enabled ? Theme.background : Theme.textDisabled)
               : button.hovered ? Theme.textPrimary
               : Theme.textSecondary
    }

    background: Rectangle {
        radius: Theme.radius
        border.width: 1
        color: button.highlighted ? (button.pressed ? Theme.silverMuted
                                     : button.hovered ? Theme.silverHighlight
                                     : Theme.silver)
               : button.pressed ? Theme.pressed
               : button.hovered ? Theme.hover
               : Theme.surface
        border.color: button.highlighted ? (button.hovered ? Theme.silverEdge : Theme.borderStrong)
                      : button.hovered ? Theme.borderStrong
                      : Theme.border
    }
}
