import QtQuick
import QtQuick.Controls
import Kolvex

// The inspector's online view: the selected online asset's module in a
// scroll area. It keeps no state and is rebuilt on every visit to the
// online workspace.
Flickable {
    id: onlineInspector

    // The inspector pane: its width sets the column's.
    property var pane: null
    property var details: ({})

    clip: true
    contentWidth: width
    contentHeight: onlineModuleColumn.implicitHeight
    boundsBehavior: Flickable.StopAtBounds

    ScrollBar.vertical: ScrollBar {
        id: onlineScrollBar
        objectName: "onlineInspectorScrollBar"
        policy: ScrollBar.AsNeeded
        width: 6
        padding: 1
        background: Rectangle {
            color: "transparent"
            radius: Theme.chipRadius
        }
        // A custom handle drops the style's own rule: shown only while the
        // content is taller than the view.
        contentItem: Rectangle {
            implicitWidth: 4
            radius: Theme.chipRadius
            visible: onlineScrollBar.size < 1.0
            color: onlineScrollBar.pressed ? Theme.silverMuted
                                           : (onlineScrollBar.hovered ? Theme.borderStrong : Theme.borderSubtle)
        }
    }

    Column {
        id: onlineModuleColumn
        objectName: "onlineModuleColumn"
        width: onlineInspector.pane ? onlineInspector.pane.width - 28 : onlineInspector.width
        spacing: Theme.gap

        OnlineAssetDetailsModule {
            objectName: "previewModule"
            details: onlineInspector.details
        }
    }
}
