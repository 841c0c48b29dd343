import QtQuick
import QtQuick.Controls
import Kolvex

// A horizontal slider of the settings dialog.
Slider {
    id: slider

    implicitHeight: Theme.controlHeight
    hoverEnabled: true

    background: Rectangle {
        x: slider.leftPadding
        y: slider.topPadding + (slider.availableHeight - height) / 2
        width: slider.availableWidth
        height: 4
        radius: 2
        color: Theme.surfaceElevated

        Rectangle {
            width: slider.visualPosition * parent.width
            height: parent.height
            radius: parent.radius
            color: Theme.accent
        }
    }

    handle: Rectangle {
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + (slider.availableHeight - height) / 2
        implicitWidth: 16
        implicitHeight: 16
        radius: 8
        color: slider.pressed ? Theme.silverMuted : slider.hovered ? Theme.silverHighlight : Theme.silver
        border.width: 1
        border.color: Theme.borderStrong
    }
}
