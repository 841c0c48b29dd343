import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// A titled group of settings: its title, a description, then the rows given
// as its children.
Rectangle {
    id: panel

    property string title: ""
    property string description: ""
    property alias columnSpacing: column.spacing
    default property alias rows: column.data

    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight + 2 * Theme.space12
    color: Theme.surfaceRaised
    border.width: 1
    border.color: Theme.border
    radius: Theme.panelRadius

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.space12
        spacing: Theme.space8

        Text {
            Layout.fillWidth: true
            text: panel.title
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font.pixelSize: 16
            font.bold: true
            elide: Text.ElideRight
        }

        Text {
            Layout.fillWidth: true
            text: panel.description
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }
}
