import QtQuick
import Kolvex

// The unified search results: local, catalog and Sketchfab rows of the main
// search in one grid. It exists only while a search text is active.
GridView {
    id: unifiedGrid

    cellWidth: window.gridCardWidth + Theme.gap
    cellHeight: window.gridCardHeight + Theme.gap
    model: appController.unifiedSearchModel
    clip: true
    activeFocusOnTab: true
    keyNavigationEnabled: false
    // No tile is current until a click or a key makes one so.
    currentIndex: -1
    highlightFollowsCurrentItem: false
    interactive: true
    boundsBehavior: Flickable.StopAtBounds

    delegate: UnifiedResultCard {
        ownerView: unifiedGrid
    }

    Keys.onPressed: function (event) { window.handleGridKey(unifiedGrid, event) }
    Keys.onReleased: function (event) { window.handleGridKeyReleased(unifiedGrid, event) }

    CardSizeWheelHandler {}

    Component.onCompleted: appController.traceStartup("unified grid shell ready")
}
