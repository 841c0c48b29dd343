import QtQuick
import QtTest
import Kolvex

Rectangle {
    width: 240
    height: 120
    color: "black"

    Column {
        id: column
        x: 10
        y: 10
        width: 200

        AssetContextMenuItem {
            id: plain
            text: "Favorite"
            glyph: "\u2606"
        }

        AssetContextMenuItem {
            id: danger
            text: "Remove Asset"
            glyph: "\u2212"
            danger: true
            helpText: "Removes this asset from Zarnith. Source files are not deleted."
        }
    }

    TestCase {
        name: "AssetContextMenuItem"
        when: windowShown

        function labels(entry) {
            return { glyph: findChild(entry, "glyphLabel"), text: findChild(entry, "textLabel") }
        }

        function cleanup() {
            mouseMove(column, 230, 110)
            plain.enabled = true
            danger.enabled = true
        }

        function test_form() {
            compare(plain.width, 200)
            compare(plain.implicitHeight, Theme.compactControlHeight)
            compare(plain.leftPadding, Theme.space8)
            compare(plain.rightPadding, Theme.space8)
            compare(labels(plain).glyph.text, "\u2606")
            compare(labels(plain).glyph.font.pixelSize, 14)
            compare(labels(plain).text.font.pixelSize, 11)
            compare(labels(plain).text.textFormat, Text.PlainText)
        }

        function test_colours() {
            compare(String(labels(plain).glyph.color), String(Theme.textSecondary))
            compare(String(labels(plain).text.color), String(Theme.textPrimary))
            compare(plain.background.color.a, 0)
            compare(plain.background.border.width, 0)

            mouseMove(plain, plain.width / 2, plain.height / 2)
            tryCompare(plain, "hovered", true)
            compare(String(plain.background.color), String(Theme.hover))
            compare(plain.background.border.width, 1)
            compare(String(plain.background.border.color), String(Theme.borderStrong))
            compare(String(labels(plain).text.color), String(Theme.textPrimary))

            mouseMove(danger, danger.width / 2, danger.height / 2)
            tryCompare(danger, "hovered", true)
            compare(String(labels(danger).glyph.color), "#e2a9a9")
            compare(String(labels(danger).text.color), "#e2a9a9")

            danger.enabled = false
            compare(String(labels(danger).glyph.color), String(Theme.textDisabled))
            compare(String(labels(danger).text.color), String(Theme.textDisabled))
        }

        function test_pressedFill() {
            mousePress(plain, 20, 10)
            compare(String(plain.background.color), String(Theme.pressed))
            mouseRelease(plain, 20, 10)
        }

        function test_tooltip() {
            const tip = findChild(danger, "helpToolTip")
            verify(tip)
            compare(tip.text, danger.helpText)
            compare(tip.delay, Theme.tooltipDelay)
            mouseMove(danger, 20, 10)
            tryCompare(tip, "visible", true)
            mouseMove(plain, 20, 10)
            tryCompare(tip, "visible", false)
            // No help text, no tooltip.
            verify(!findChild(plain, "helpToolTip").visible)
        }
    }
}
