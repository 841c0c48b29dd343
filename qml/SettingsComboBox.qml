import QtQuick
import QtQuick.Controls
import Kolvex

// A combo box of the settings dialog over a list of texts, drawn in the
// dialog's own colours.
ComboBox {
    id: combo

    hoverEnabled: true
    font.pixelSize: 13

    contentItem: Text {
        leftPadding: Theme.space8
        rightPadding: Theme.space24
        text: combo.displayText
        textFormat: Text.PlainText
        font: combo.font
        color: Theme.textPrimary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Text {
        objectName: "comboIndicator"
        x: combo.width - width - Theme.space8
        width: 16
        height: combo.height
        text: "⌄"
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: combo.hovered ? Theme.textPrimary : Theme.textSecondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: Theme.radius
        color: combo.pressed ? Theme.pressed : combo.hovered ? Theme.hover : Theme.surface
        border.width: 1
        border.color: combo.hovered ? Theme.borderStrong : Theme.border
    }

    delegate: ItemDelegate {
        id: entry
        required property var modelData
        required property int index

        objectName: "comboEntry" + index
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: Theme.compactControlHeight
        highlighted: combo.highlightedIndex === index
        hoverEnabled: true

        contentItem: Text {
            text: String(entry.modelData)
            textFormat: Text.PlainText
            font: combo.font
            color: entry.highlighted ? Theme.textPrimary : Theme.textSecondary
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        background: Rectangle {
            radius: Theme.radius
            color: entry.highlighted ? Theme.hover : Theme.surface
        }
    }

    popup: Popup {
        objectName: "comboPopup"
        y: combo.height - 1
        width: combo.width
        padding: Theme.space4
        implicitHeight: list.contentHeight + Theme.space8

        contentItem: ListView {
            id: list
            clip: true
            implicitHeight: contentHeight
            model: combo.popup.visible ? combo.delegateModel : null
            currentIndex: combo.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
        }

        background: Rectangle {
            radius: Theme.radius
            color: Theme.surface
            border.width: 1
            border.color: Theme.border
        }
    }
}
