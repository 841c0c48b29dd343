import QtQuick
import Kolvex

// The Quick Search window's panel: transparent and borderless while the
// query is blank, so the capsule floats alone; a rounded panel with a silver
// top edge while a search is under way.
Rectangle {
    id: panel
    objectName: "panelSurface"

    property bool activeSearch: false
    // The panel's own rounding, rounder than the dialogs' Theme.panelRadius.
    property int panelRadius: 24

    radius: panelRadius
    color: activeSearch ? Theme.panel : "transparent"
    border.color: Qt.rgba(0.43, 0.43, 0.43, 0.58)
    border.width: activeSearch ? 2 : 0
    clip: true
    antialiasing: true

    Behavior on color {
        ColorAnimation { duration: 200; easing.type: Easing.OutCubic }
    }

    Rectangle {
        objectName: "panelTopEdge"
        visible: panel.activeSearch
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: panel.panelRadius
        anchors.rightMargin: panel.panelRadius
        height: 1
        opacity: 0.15
        gradient: Gradient {
            GradientStop { position: 0.0; color: "transparent" }
            GradientStop { position: 0.1; color: Theme.silverEdge }
            GradientStop { position: 0.3; color: Theme.silverHighlight }
            GradientStop { position: 0.62; color: Theme.silverEdge }
            GradientStop { position: 1.0; color: "transparent" }
        }
    }
}
