import QtQuick

// A main window that stays up long enough for the deferred announcements
// start (5 s after the first frame), then quits.
Window {
    width: 240
    height: 160
    visible: true
    property bool quitArmed: false

    onFrameSwapped: {
        if (!quitArmed) {
            quitArmed = true
            quitTimer.start()
        }
    }

    Timer {
        id: quitTimer
        interval: 6500
        onTriggered: Qt.quit()
    }
}
