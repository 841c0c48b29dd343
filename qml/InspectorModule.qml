import QtQuick
import Kolvex

// The frame every inspector module shares, local and online: a rounded
// panel as wide as the inspector's column, as high as its content, with the
// content stacked in an inner column.
Rectangle {
    id: module

    // Space between the panel's edge and its content.
    property int contentMargin: Theme.space12
    default property alias content: innerColumn.data
    readonly property alias contentColumn: innerColumn

    width: parent ? parent.width : implicitWidth
    implicitHeight: innerColumn.implicitHeight + 2 * Theme.space16
    color: Theme.surface
    border.color: Theme.borderSubtle
    border.width: 0
    radius: Theme.panelRadius
    clip: true

    Column {
        id: innerColumn
        anchors.fill: parent
        anchors.margins: module.contentMargin
        spacing: Theme.space8
    }
}
