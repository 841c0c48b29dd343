import QtQuick
import QtQuick.Controls
import Kolvex

// A push button of the settings dialog and its confirmation; `primary` draws
// it silver, for the action a dialog is there for.
Button {
    id: button

    property bool primary: false

    implicitWidth: Math.max(88, label.implicitWidth + Theme.space24)
    implicitHeight: 36
    hoverEnabled: true
    padding: 0

    contentItem: Text {
        id: label
        text: button.text
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: button.primary ? Font.DemiBold : Font.Normal
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: !button.enabled ? Theme.textDisabled
               : button.primary ? Theme.background
               : button.pressed ? (button.hovered ? Theme.textPrimary : Theme.textSecondary)
               : button.hovered ? Theme.textPrimary
               : Theme.textSecondary
    }

    background: Rectangle {
        radius: Theme.radius
        border.width: 1
        color: !button.enabled ? Theme.surfaceRaised
               : button.primary ? (button.pressed ? Theme.silverMuted
                                   : button.hovered ? Theme.silverHighlight
                                   : Theme.silver)
               : button.pressed ? Theme.pressed
               : button.hovered ? Theme.hover
               : Theme.surface
        border.color: !button.enabled ? Theme.borderSubtle
                      : button.primary ? Theme.borderStrong
                      : button.pressed ? (button.hovered ? Theme.borderStrong : Theme.border)
                      : button.hovered ? Theme.borderStrong
                      : Theme.border
    }
}
