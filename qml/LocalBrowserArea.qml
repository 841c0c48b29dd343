import QtQuick
import Kolvex

// The library and favourites list area: type chips, the local grid, the
// unified search results and their empty panels, stacked.
Rectangle {
    id: area

    readonly property bool searchFieldFocused: window.searchField !== null && window.searchField !== undefined
                                               && window.searchField.activeFocus === true

    color: Theme.workspace

    LocalTypeChipRow {
        id: localLibraryTypeRow
        objectName: "localLibraryTypeRow"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: Theme.space8
        anchors.leftMargin: Theme.space24
        anchors.rightMargin: Theme.space24
        visible: !window.unifiedSearchMode && appController.favoritesOnly !== true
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
        anchors.bottomMargin: Theme.space24
        anchors.topMargin: localLibraryTypeRow.visible ? localLibraryTypeRow.height + Theme.space16
                                                       : Theme.space24
        visible: !window.unifiedSearchMode
    }

    // Binding elements rather than plain bindings: Escape in a grid assigns
    // `focus` directly, and the grid must still take focus back the next time
    // the search field lets it go.
    Binding {
        target: grid
        property: "focus"
        value: !window.onlineMode && !window.unifiedSearchMode && !area.searchFieldFocused
    }
    Binding {
        target: unifiedGridLoader
        property: "focus"
        value: window.unifiedSearchMode && !area.searchFieldFocused
    }

    EmptyLibraryPanel {
        objectName: "emptyLibraryPanel"
        anchors.centerIn: parent
        visible: !window.unifiedSearchMode && grid.count === 0
    }

    NoResultsPanel {
        objectName: "noResultsPanel"
        anchors.centerIn: parent
        visible: window.unifiedSearchMode
                 && (!window.unifiedGridItem || window.unifiedGridItem.count === 0)
    }

    Component.onCompleted: window.localGrid = grid
}
