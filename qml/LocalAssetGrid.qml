import QtQuick
import QtQuick.Controls
import Kolvex

// The local asset grid: one tile per row of the controller's asset model.
// It never filters: favourites, type and collection scope are the model's.
// The current index is only the keyboard position; the tiles' look follows
// the controller's selection.
GridView {
    id: grid

    cellWidth: window.gridCardWidth + Theme.gap
    cellHeight: window.gridCardHeight + Theme.gap
    model: appController.assetsModel
    clip: true
    activeFocusOnTab: true
    keyNavigationEnabled: false
    // No tile is current until a click or a key makes one so.
    currentIndex: -1
    highlightFollowsCurrentItem: false
    flow: GridView.FlowLeftToRight
    boundsBehavior: Flickable.StopAtBounds

    delegate: LocalAssetTile {
        ownerView: grid
    }

    Keys.onPressed: function (event) { window.handleGridKey(grid, event) }
    Keys.onReleased: function (event) { window.handleGridKeyReleased(grid, event) }

    CardSizeWheelHandler {}

    ScrollBar.vertical: ScrollBar {
        id: gridScrollBar
        objectName: "gridScrollBar"
        policy: ScrollBar.AsNeeded
        width: 6

        background: Rectangle {
            color: "transparent"
            radius: Theme.chipRadius
        }
        // The handle shows only while the content is taller than the view, and
        // fades out when the bar is idle, as the style's own handle does.
        contentItem: Rectangle {
            implicitWidth: 4
            radius: Theme.chipRadius
            visible: gridScrollBar.size < 1.0
            opacity: gridScrollBar.policy === ScrollBar.AlwaysOn || gridScrollBar.active ? 0.75 : 0.0
            color: gridScrollBar.pressed ? Theme.silverMuted
                                         : gridScrollBar.hovered ? Theme.borderStrong : Theme.borderSubtle

            Behavior on opacity {
                SequentialAnimation {
                    PauseAnimation { duration: gridScrollBar.active ? 0 : 450 }
                    NumberAnimation { duration: 200 }
                }
            }
        }
    }

    Component.onCompleted: appController.traceStartup("local grid shell ready")
}
