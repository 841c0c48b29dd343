import QtQuick

// A root object that is not a window.
Item {
    Timer {
        interval: 300
        running: true
        onTriggered: Qt.quit()
    }
}
