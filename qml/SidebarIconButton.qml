import QtQuick
import QtQuick.Controls
import Kolvex

// A sidebar tool button showing one line icon: the icon brightens and a
// hover fill appears under the pointer. `framed` gives it the resting
// surface and border of the settings button.
ToolButton {
    id: button

    property string iconName: ""
    property int iconSize: 16
    property string toolTipText: ""
    property bool framed: false
    property real cornerRadius: Theme.radiusSmall

    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    contentItem: Item {
        SidebarIcon {
            objectName: "icon"
            anchors.centerIn: parent
            width: button.iconSize
            height: button.iconSize
            iconName: button.iconName
            strokeColor: !button.enabled ? Theme.textDisabled
                                         : button.hovered ? Theme.textPrimary : Theme.textSecondary
        }
    }

    background: Rectangle {
        radius: button.cornerRadius
        color: button.hovered && button.enabled ? Theme.hover
                                                : (button.framed ? Theme.surface : "transparent")
        border.width: button.framed ? 1 : 0
        border.color: Theme.border
    }

    ToolTip.visible: hovered && toolTipText.length > 0
    ToolTip.delay: Theme.tooltipDelay
    ToolTip.text: toolTipText
}
