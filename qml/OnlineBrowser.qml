import QtQuick
import QtQuick.Layouts
import Kolvex

// The online workspace's list area: the toolbar over the online grid. It
// lives only while the online workspace is shown, so scroll position and
// the creator combo start afresh on every visit; the lists, filters and
// selection are the controller's and outlast it.
Item {
    id: onlineBrowserContent

    // Read by the window as `onlineGridItem` and `onlineCreatorComboItem`.
    readonly property alias grid: onlineGrid
    readonly property alias creatorCombo: toolbar.creatorCombo

    readonly property bool searchFieldFocused: window.searchField !== null && window.searchField !== undefined
                                               && window.searchField.activeFocus === true

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        OnlineBrowserToolbar {
            id: toolbar
            objectName: "onlineToolbar"
            Layout.fillWidth: true
            // Level with the header's text and the grid's first column.
            Layout.leftMargin: Theme.space24
            Layout.rightMargin: Theme.space24
            Layout.topMargin: Theme.space8
            Layout.bottomMargin: Theme.space8
        }

        OnlineAssetGrid {
            id: onlineGrid
            objectName: "onlineGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: Theme.space24
            // A little above the search island floating over the column's
            // bottom (LocalBrowserArea.qml keeps the local grids the same way).
            Layout.bottomMargin: Theme.space16 + (Theme.searchHeight + Theme.space8) + Theme.space8
        }
    }

    OnlineEmptyPanel {
        objectName: "onlineEmptyPanel"
        anchors.centerIn: parent
        width: Math.min(480, parent.width - 2 * Theme.space24)
        visible: onlineGrid.count === 0
    }

    // Written each time the wish changes, not bound: Escape in the grid
    // assigns `focus` directly, and the grid must take it back the next time
    // the search field lets it go. (A Binding element does the same but warns
    // whenever the focus chain writes the property itself.)
    readonly property bool gridWantsFocus: window.onlineMode && !onlineBrowserContent.searchFieldFocused
    onGridWantsFocusChanged: onlineGrid.focus = gridWantsFocus

    Component.onCompleted: {
        onlineGrid.focus = gridWantsFocus
        appController.traceStartup("online shell ready")
    }
}
