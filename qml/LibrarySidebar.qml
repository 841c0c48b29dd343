import QtQuick
import QtQuick.Controls
import Kolvex

// The library sidebar: workspace entries, the folder section and the
// collection scope, as an expanded column or a 60-px icon rail.
Rectangle {
    id: sidebar

    color: Theme.sidebar
    border.color: Theme.border
}
