import QtQuick
import QtQuick.Controls
import Kolvex

// One entry of the asset context menu: a glyph, a label and an optional tooltip.
Button {
    id: entry

    property string glyph: ""
    property bool danger: false
    property string helpText: ""

    readonly property color dangerColor: "#E2A9A9"
    readonly property color glyphColor: !enabled ? Theme.textDisabled
                                        : (danger && hovered ? dangerColor : Theme.textSecondary)
    readonly property color labelColor: !enabled ? Theme.textDisabled
                                        : (danger && hovered ? dangerColor : Theme.textPrimary)

    width: parent ? parent.width : implicitWidth
    implicitHeight: Theme.compactControlHeight
    leftPadding: Theme.space8
    rightPadding: Theme.space8
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true

    contentItem: Row {
        spacing: Theme.space8

        Label {
            objectName: "glyphLabel"
            width: 16
            height: parent.height
            text: entry.glyph
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: entry.glyphColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }

        Label {
            objectName: "textLabel"
            width: parent.width - 16 - parent.spacing
            height: parent.height
            text: entry.text
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: entry.labelColor
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }

    background: Rectangle {
        radius: Theme.radiusSmall
        color: entry.pressed ? Theme.pressed : (entry.hovered ? Theme.hover : "transparent")
        border.width: entry.hovered ? 1 : 0
        border.color: Theme.borderStrong
    }

    ToolTip {
        objectName: "helpToolTip"
        visible: entry.hovered && entry.helpText.length > 0
        delay: Theme.tooltipDelay
        text: entry.helpText
    }
}
