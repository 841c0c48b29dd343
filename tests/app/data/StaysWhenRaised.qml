import QtQuick

// A main window that stays hidden, says each time it is brought forward and
// hides again, and keeps running until the process is told to quit.
Window {
    width: 240
    height: 160
    visible: false

    onVisibleChanged: {
        if (visible) {
            console.log("main window raised")
            visible = false
        }
    }
}
