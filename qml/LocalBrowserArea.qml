import QtQuick
import Kolvex

// The library and favourites list area: type chips, the local grid, the
// unified search results and their empty panels, stacked.
Rectangle {
    id: area

    readonly property bool searchFieldFocused: window.searchField !== null && window.searchField !== undefined
                                               && window.searchField.activeFocus === true

    // The search island floats over the bottom of the browser column
    // (BrowserColumn.qml): the grids end a little above it (its distance from
    // the bottom, its height, a gap), so their last row, reached by wheel,
    // scroll bar or keys, is never under it.
    readonly property int islandClearance: Theme.space16 + (Theme.searchHeight + Theme.space8) + Theme.space8

    color: Theme.workspace

    // The library is open but read-only or damaged: said above the grid.
    LibraryNoticeBar {
        id: libraryNotice
        objectName: "libraryNoticeBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: visible ? Theme.space8 : 0
        anchors.leftMargin: Theme.space24
        anchors.rightMargin: Theme.space24
        visible: !window.unifiedSearchMode && appController.libraryOpen === true
                 && (appController.libraryProblem || "") !== ""
    }

    LocalTypeChipRow {
        id: localLibraryTypeRow
        objectName: "localLibraryTypeRow"
        anchors.top: libraryNotice.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: Theme.space8
        anchors.leftMargin: Theme.space24
        anchors.rightMargin: Theme.space24
        // Also over the favourites: a type chosen in the library still
        // narrows them, and the chips say so and offer All.
        visible: !window.unifiedSearchMode && appController.libraryOpen !== false
    }

    Loader {
        id: unifiedGridLoader
        objectName: "unifiedGridLoader"
        anchors.fill: parent
        active: window.unifiedSearchMode
        sourceComponent: Component {
            UnifiedResultsGrid {
                id: unifiedGrid
                objectName: "unifiedGrid"
                anchors.fill: parent
                anchors.margins: Theme.space24
                anchors.bottomMargin: area.islandClearance
                focus: true
            }
        }
        onItemChanged: window.unifiedGridItem = item
    }

    LocalAssetGrid {
        id: grid
        objectName: "grid"
        anchors.fill: parent
        anchors.leftMargin: Theme.space24
        anchors.rightMargin: Theme.space24
        anchors.bottomMargin: area.islandClearance
        anchors.topMargin: libraryNotice.height + libraryNotice.anchors.topMargin
                           + (localLibraryTypeRow.visible ? localLibraryTypeRow.height + Theme.space16
                                                          : Theme.space24)
        visible: !window.unifiedSearchMode
    }

    // Written each time the wish changes, not bound: Escape in a grid assigns
    // `focus` directly, and the grid must still take focus back the next time
    // the search field lets it go. (A Binding element does the same but warns
    // whenever the focus chain writes the property itself.)
    readonly property bool gridWantsFocus: !window.onlineMode && !window.unifiedSearchMode
                                           && !area.searchFieldFocused
    readonly property bool unifiedGridWantsFocus: window.unifiedSearchMode && !area.searchFieldFocused
    onGridWantsFocusChanged: grid.focus = gridWantsFocus
    onUnifiedGridWantsFocusChanged: unifiedGridLoader.focus = unifiedGridWantsFocus

    EmptyLibraryPanel {
        objectName: "emptyLibraryPanel"
        anchors.centerIn: parent
        visible: !window.unifiedSearchMode && grid.count === 0
                 && appController.libraryOpen !== false
    }

    // A library file that cannot be opened is never shown as an empty one.
    LibraryUnavailablePanel {
        objectName: "libraryUnavailablePanel"
        anchors.centerIn: parent
        visible: !window.unifiedSearchMode && appController.libraryOpen === false
    }

    NoResultsPanel {
        objectName: "noResultsPanel"
        anchors.centerIn: parent
        visible: window.unifiedSearchMode
                 && (!window.unifiedGridItem || window.unifiedGridItem.count === 0)
    }

    Component.onCompleted: {
        window.localGrid = grid
        grid.focus = gridWantsFocus
        unifiedGridLoader.focus = unifiedGridWantsFocus
    }
}
