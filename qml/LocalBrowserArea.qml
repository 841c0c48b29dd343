import QtQuick
import Kolvex

// The library and favourites list area: type chips, the local grid, the
// unified search results and their empty panels, stacked.
Rectangle {
    id: area

    color: Theme.workspace
}
