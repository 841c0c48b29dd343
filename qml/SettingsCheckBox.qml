import QtQuick
import QtQuick.Controls
import Kolvex

// A check box of the settings dialog.
CheckBox {
    id: box

    hoverEnabled: true
    spacing: Theme.space8
    padding: 0

    indicator: Rectangle {
        implicitWidth: 18
        implicitHeight: 18
        x: box.leftPadding
        y: box.topPadding + (box.availableHeight - height) / 2
        radius: Theme.radiusSmall
        color: box.checked ? Theme.silver : box.pressed ? Theme.pressed : Theme.surface
        border.width: 1
        border.color: box.checked || box.hovered ? Theme.borderStrong : Theme.border

        Text {
            anchors.centerIn: parent
            visible: box.checked
            text: "✓"
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.bold: true
            color: Theme.background
        }
    }

    contentItem: Text {
        leftPadding: box.indicator.width + box.spacing
        text: box.text
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: Theme.textPrimary
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
}
