import QtQuick

// A press here moves the window (edges 0) or resizes it along `edges`.
// The platform does it when it can; without a window manager the start
// calls return false, so the drag itself moves or resizes the window,
// never below its minimum size.
MouseArea {
    id: area

    property var hostWindow: null
    property int edges: 0

    property bool manualDrag: false
    property point pressGlobal: Qt.point(0, 0)
    property rect startGeometry: Qt.rect(0, 0, 0, 0)

    acceptedButtons: Qt.LeftButton

    function globalPoint(mouse) {
        return area.mapToGlobal(mouse.x, mouse.y)
    }

    onPressed: function (mouse) {
        manualDrag = false
        if (!hostWindow)
            return
        const started = edges === 0 ? hostWindow.startSystemMove()
                                    : hostWindow.startSystemResize(edges)
        if (started)
            return
        manualDrag = true
        pressGlobal = globalPoint(mouse)
        startGeometry = Qt.rect(hostWindow.x, hostWindow.y, hostWindow.width, hostWindow.height)
    }

    onPositionChanged: function (mouse) {
        if (!manualDrag || !hostWindow)
            return
        const now = globalPoint(mouse)
        const dx = Math.round(now.x - pressGlobal.x)
        const dy = Math.round(now.y - pressGlobal.y)
        const start = startGeometry
        if (edges === 0) {
            hostWindow.x = start.x + dx
            hostWindow.y = start.y + dy
            return
        }
        let x = start.x, y = start.y, w = start.width, h = start.height
        const minW = Math.max(1, hostWindow.minimumWidth)
        const minH = Math.max(1, hostWindow.minimumHeight)
        if (edges & Qt.LeftEdge) {
            w = Math.max(minW, start.width - dx)
            x = start.x + start.width - w
        } else if (edges & Qt.RightEdge) {
            w = Math.max(minW, start.width + dx)
        }
        if (edges & Qt.TopEdge) {
            h = Math.max(minH, start.height - dy)
            y = start.y + start.height - h
        } else if (edges & Qt.BottomEdge) {
            h = Math.max(minH, start.height + dy)
        }
        hostWindow.setGeometry(x, y, w, h)
    }

    onReleased: manualDrag = false
    onCanceled: manualDrag = false
}
