import QtQuick
import Kolvex

// A small stroked vector icon drawn in a 16 x 16 design box centred in the item.
Canvas {
    id: icon

    property string iconName: ""
    property color strokeColor: Theme.textSecondary
    property real strokeWidth: 1.5

    antialiasing: true

    onIconNameChanged: requestPaint()
    onStrokeColorChanged: requestPaint()
    onStrokeWidthChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    function drawLibrary(ctx) {
        ctx.beginPath()
        ctx.moveTo(1.5, 5)
        ctx.lineTo(6, 5)
        ctx.lineTo(7.5, 6.5)
        ctx.lineTo(14.5, 6.5)
        ctx.lineTo(14.5, 13.5)
        ctx.lineTo(1.5, 13.5)
        ctx.closePath()
        ctx.stroke()
        ctx.beginPath()
        ctx.moveTo(1.5, 6.5)
        ctx.lineTo(14.5, 6.5)
        ctx.stroke()
    }

    function drawFavorites(ctx) {
        ctx.beginPath()
        for (let i = 0; i < 10; ++i) {
            const angle = -Math.PI / 2 + i * Math.PI / 5
            const radius = i % 2 === 0 ? 7 : 3.1
            const x = 8 + radius * Math.cos(angle)
            const y = 8 + radius * Math.sin(angle)
            if (i === 0)
                ctx.moveTo(x, y)
            else
                ctx.lineTo(x, y)
        }
        ctx.closePath()
        ctx.stroke()
    }

    function drawOnline(ctx) {
        ctx.beginPath()
        ctx.moveTo(14.5, 8)
        ctx.arc(8, 8, 6.5, 0, Math.PI * 2, false)
        ctx.moveTo(1.5, 8)
        ctx.lineTo(14.5, 8)
        ctx.moveTo(8, 1.5)
        ctx.bezierCurveTo(5.5, 3.5, 5.5, 12.5, 8, 14.5)
        ctx.bezierCurveTo(10.5, 12.5, 10.5, 3.5, 8, 1.5)
        ctx.stroke()
    }

    function drawSettings(ctx) {
        ctx.beginPath()
        ctx.arc(8, 8, 2.4, 0, Math.PI * 2, false)
        ctx.stroke()
        for (let k = 0; k < 8; ++k) {
            const angle = k * Math.PI / 4
            ctx.beginPath()
            ctx.moveTo(8 + 5.1 * Math.cos(angle), 8 + 5.1 * Math.sin(angle))
            ctx.lineTo(8 + 7.2 * Math.cos(angle), 8 + 7.2 * Math.sin(angle))
            ctx.stroke()
        }
    }

    function drawChevron(ctx, tipX, sideX) {
        ctx.beginPath()
        ctx.moveTo(sideX, 3)
        ctx.lineTo(tipX, 8)
        ctx.lineTo(sideX, 13)
        ctx.stroke()
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.clearRect(0, 0, width, height)
        ctx.save()
        ctx.translate((width - 16) / 2, (height - 16) / 2)
        ctx.strokeStyle = strokeColor
        ctx.fillStyle = strokeColor
        ctx.lineWidth = strokeWidth
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        switch (iconName) {
        case "library": drawLibrary(ctx); break
        case "favorites": drawFavorites(ctx); break
        case "online": drawOnline(ctx); break
        case "settings": drawSettings(ctx); break
        case "collapse": drawChevron(ctx, 6, 10); break
        case "expand": drawChevron(ctx, 10, 6); break
        default: break
        }
        ctx.restore()
    }
}
