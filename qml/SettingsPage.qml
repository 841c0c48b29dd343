import QtQuick
import QtQuick.Controls
import Kolvex

// A page of the settings dialog: its panels in one column as wide as the
// page, scrolling vertically.
Flickable {
    id: page

    default property alias panels: column.data

    function scrollToTop() {
        contentY = 0
    }

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    Column {
        id: column
        width: page.width
        spacing: Theme.space12
    }
}
