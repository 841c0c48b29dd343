import QtQuick

// A main window that stays hidden until the controller brings it forward,
// then says so and quits.
Window {
    width: 240
    height: 160
    visible: false

    onVisibleChanged: {
        if (visible) {
            console.log("main window raised")
            Qt.quit()
        }
    }
}
