import QtQuick

// A main window without "typeToSearchBlocked" and "focusMainSearch".
Window {
    width: 200
    height: 100
    visible: true

    Item {
        objectName: "grid"
        anchors.fill: parent
        focus: true
    }
}
