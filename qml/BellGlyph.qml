import QtQuick

// The bell of the announcements button, stroked in `strokeColor`.
Canvas {
    id: bell

    property color strokeColor: "white"

    width: 17
    height: 17
    antialiasing: true

    onStrokeColorChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.clearRect(0, 0, width, height)
        ctx.strokeStyle = strokeColor
        ctx.lineWidth = 1.4
        ctx.lineCap = "round"
        ctx.beginPath()
        ctx.moveTo(5, 12.5)
        ctx.lineTo(12, 12.5)
        ctx.quadraticCurveTo(10.5, 10.5, 10.5, 7.5)
        ctx.arc(8.5, 7.5, 2, 0, Math.PI, true)
        ctx.quadraticCurveTo(6.5, 10.5, 5, 12.5)
        ctx.stroke()
        ctx.beginPath()
        ctx.moveTo(7, 14.5)
        ctx.lineTo(10, 14.5)
        ctx.stroke()
    }
}
