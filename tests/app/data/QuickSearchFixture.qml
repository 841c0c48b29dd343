import QtQuick

Window {
    width: 100
    height: 60
    visible: false
}
