import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The Quick Search result grid and its one-line status label. The window
// owns the selection and the preview; a tile click opens the preview.
ColumnLayout {
    id: section

    required property var host
    readonly property alias grid: results

    visible: host.activeSearch && !host.previewMode
    spacing: Theme.space12

    GridView {
        id: results
        objectName: "results"

        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 0
        // One gap past the column: the last column's gap falls outside.
        Layout.rightMargin: -Theme.gap

        model: section.host.resultModel
        // Follows the window's selectedIndex (set there, so that going back
        // from the preview may place it on the previewed row).
        currentIndex: -1
        cellWidth: Math.max(1, width / section.host.gridColumnCount)
        cellHeight: Math.max(1, (cellWidth - Theme.gap) * Theme.assetTileHeight
                                / Theme.assetTileWidth + Theme.gap)
        clip: true
        // Keys stay with the search field.
        focus: false
        activeFocusOnTab: false
        keyNavigationEnabled: false
        highlightFollowsCurrentItem: false
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {
            id: scrollBar
            objectName: "quickSearchScrollBar"
            policy: ScrollBar.AsNeeded
            width: 6
            background: Rectangle {
                color: "transparent"
                radius: Theme.chipRadius
            }
            contentItem: Rectangle {
                implicitWidth: 4
                visible: scrollBar.size < 1.0
                radius: Theme.chipRadius
                color: scrollBar.pressed ? Theme.silverMuted
                                         : (scrollBar.hovered ? Theme.borderStrong : Theme.borderSubtle)
            }
        }

        delegate: QuickSearchResultTile {
            host: section.host
            width: results.cellWidth - Theme.gap
            height: results.cellHeight - Theme.gap
        }
    }

    Label {
        objectName: "statusLabel"
        Layout.fillWidth: true
        visible: section.host.errorText.length > 0
                 || (results.count === 0 && !section.host.searching)
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.PlainText
        color: section.host.errorText.length > 0 ? Theme.textError : Theme.textSecondary
        text: section.host.errorText.length > 0 ? section.host.errorText
              : (section.host.statusText.length > 0 ? section.host.statusText
                                                           : "No matching assets")
    }
}
