import QtQuick
import QtQuick.Controls
import Kolvex

// A title bar button: transparent until hovered, its glyph children drawn
// in `glyphColor`, a tooltip after the theme's delay.
ToolButton {
    id: button

    property color hoverColor: Theme.hover
    property string toolTipText: ""
    readonly property color glyphColor: hovered ? Theme.textPrimary : Theme.textSecondary
    default property alias glyphData: glyphHolder.data

    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    contentItem: Item {
        id: glyphHolder
    }

    background: Rectangle {
        color: button.hovered ? button.hoverColor : "transparent"
    }

    ToolTip.visible: hovered && toolTipText.length > 0
    ToolTip.delay: Theme.tooltipDelay
    ToolTip.text: toolTipText
}
