import QtQuick
import Kolvex

// The right-hand pane: the selected asset's preview, overview, tags, files
// and the action bar.
Rectangle {
    id: inspector

    color: Theme.panel
    border.color: Theme.border
}
