import QtQuick
import Kolvex

// The eight invisible edge and corner areas of the frameless window. Corners
// sit above edges, and both above the title bar.
Item {
    id: frame

    property var hostWindow: null
    readonly property int edgeSize: 4
    readonly property int cornerSize: 6

    z: 101

    WindowDragArea {
        objectName: "resizeTop"
        hostWindow: frame.hostWindow
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: frame.edgeSize
        cursorShape: Qt.SizeVerCursor
        edges: Qt.TopEdge
    }
    WindowDragArea {
        objectName: "resizeBottom"
        hostWindow: frame.hostWindow
        anchors { bottom: parent.bottom; left: parent.left; right: parent.right }
        height: frame.edgeSize
        cursorShape: Qt.SizeVerCursor
        edges: Qt.BottomEdge
    }
    WindowDragArea {
        objectName: "resizeLeft"
        hostWindow: frame.hostWindow
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        width: frame.edgeSize
        cursorShape: Qt.SizeHorCursor
        edges: Qt.LeftEdge
    }
    WindowDragArea {
        objectName: "resizeRight"
        hostWindow: frame.hostWindow
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        width: frame.edgeSize
        cursorShape: Qt.SizeHorCursor
        edges: Qt.RightEdge
    }
    WindowDragArea {
        objectName: "resizeTopLeft"
        hostWindow: frame.hostWindow
        z: 1
        anchors { top: parent.top; left: parent.left }
        width: frame.cornerSize
        height: frame.cornerSize
        cursorShape: Qt.SizeFDiagCursor
        edges: Qt.TopEdge | Qt.LeftEdge
    }
    WindowDragArea {
        objectName: "resizeTopRight"
        hostWindow: frame.hostWindow
        z: 1
        anchors { top: parent.top; right: parent.right }
        width: frame.cornerSize
        height: frame.cornerSize
        cursorShape: Qt.SizeBDiagCursor
        edges: Qt.TopEdge | Qt.RightEdge
    }
    WindowDragArea {
        objectName: "resizeBottomLeft"
        hostWindow: frame.hostWindow
        z: 1
        anchors { bottom: parent.bottom; left: parent.left }
        width: frame.cornerSize
        height: frame.cornerSize
        cursorShape: Qt.SizeBDiagCursor
        edges: Qt.BottomEdge | Qt.LeftEdge
    }
    WindowDragArea {
        objectName: "resizeBottomRight"
        hostWindow: frame.hostWindow
        z: 1
        anchors { bottom: parent.bottom; right: parent.right }
        width: frame.cornerSize
        height: frame.cornerSize
        cursorShape: Qt.SizeFDiagCursor
        edges: Qt.BottomEdge | Qt.RightEdge
    }
}
