import QtQuick
import Kolvex

// The online grid: one tile per row of whichever list the controller offers
// as its online model. Near the end of the list it asks for the next page;
// the controller decides whether there is one.
GridView {
    id: onlineGrid

    // Within two rows of the end of the content, with a query long enough
    // for the provider to page.
    function nearEndOfList() {
        const query = appController.onlineSearchText !== undefined ? String(appController.onlineSearchText) : ""
        return query.length >= 2 && contentY + height >= contentHeight - 2 * cellHeight
    }

    cellWidth: window.gridCardWidth + Theme.gap
    cellHeight: window.gridCardHeight + Theme.gap
    model: appController.onlineModel !== undefined ? appController.onlineModel : null
    clip: true
    activeFocusOnTab: true
    keyNavigationEnabled: false
    // No tile is current until a click or a key makes one so.
    currentIndex: -1
    highlightFollowsCurrentItem: false
    flow: GridView.FlowLeftToRight
    boundsBehavior: Flickable.StopAtBounds

    delegate: OnlineAssetTile {
        ownerView: onlineGrid
    }

    // Asked at every scroll step inside the zone: the controller ignores a
    // request while one is in flight or no further page exists.
    onContentYChanged: {
        if (nearEndOfList())
            window.callController("requestNextOnlinePage", [])
    }

    Keys.onPressed: function (event) { window.handleGridKey(onlineGrid, event) }
    Keys.onReleased: function (event) { window.handleGridKeyReleased(onlineGrid, event) }

    CardSizeWheelHandler {}

    Component.onCompleted: appController.traceStartup("online grid shell ready")
}
