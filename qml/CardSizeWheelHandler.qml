import QtQuick

// Ctrl+wheel over a grid resizes the cards, one 12-pixel step per event;
// the wheel with no modifier (or with others as well) scrolls as usual.
WheelHandler {
    objectName: "cardSizeWheelHandler"
    target: null
    acceptedModifiers: Qt.ControlModifier
    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad

    onWheel: function (event) {
        if (event.modifiers !== Qt.ControlModifier) {
            event.accepted = false
            return
        }
        const delta = event.angleDelta.y !== 0 ? event.angleDelta.y : event.pixelDelta.y
        window.resizeGridFromWheel(delta)
        event.accepted = true
    }
}
