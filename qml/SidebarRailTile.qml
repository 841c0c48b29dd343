import QtQuick
import QtQuick.Controls
import Kolvex

// One workspace entry of the sidebar's icon rail: a 40-px tile with a
// centred line icon; the whole tile is its click area.
Rectangle {
    id: tile

    property string iconName: ""
    property string toolTipText: ""
    property bool active: false
    readonly property bool hovered: collapsedNavMouse.containsMouse

    signal chosen()

    implicitHeight: 40
    radius: Theme.radius
    color: active ? Theme.selected : (hovered ? Theme.hover : "transparent")
    border.width: active ? 1 : 0
    border.color: Theme.borderStrong

    SidebarIcon {
        objectName: "railIcon"
        anchors.centerIn: parent
        width: 20
        height: 20
        iconName: tile.iconName
        strokeColor: tile.active || tile.hovered ? Theme.accent : Theme.textSecondary
    }

    MouseArea {
        id: collapsedNavMouse
        objectName: "collapsedNavMouse"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: tile.chosen()

        ToolTip.visible: containsMouse
        ToolTip.delay: Theme.tooltipDelay
        ToolTip.text: tile.toolTipText
    }
}
