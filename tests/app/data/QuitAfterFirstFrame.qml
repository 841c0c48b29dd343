import QtQuick

// A main window that keeps rendering frames and quits shortly after its first.
Window {
    width: 240
    height: 160
    visible: true
    property bool quitArmed: false

    Component.onCompleted: appController.traceStartup("Main root constructed %1")
    onFrameSwapped: {
        if (!quitArmed) {
            quitArmed = true
            quitTimer.start()
        }
    }

    Rectangle {
        width: 40
        height: 40
        color: "steelblue"
        RotationAnimation on rotation { from: 0; to: 360; duration: 500; loops: Animation.Infinite }
    }

    Timer {
        id: quitTimer
        interval: 400
        onTriggered: Qt.quit()
    }
}
