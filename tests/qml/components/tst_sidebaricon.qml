import QtQuick
import QtTest
import Kolvex

Rectangle {
    id: root
    width: 120
    height: 40
    color: "black"

    SidebarIcon {
        id: icon
        x: 10
        y: 10
        width: 20
        height: 20
        strokeColor: "white"
    }

    TestCase {
        name: "SidebarIcon"
        when: windowShown

        function litPixels(image, x0, y0, x1, y1) {
            let lit = 0
            for (let y = y0; y < y1; ++y) {
                for (let x = x0; x < x1; ++x) {
                    if (image.red(x, y) > 60)
                        ++lit
                }
            }
            return lit
        }

        function drawn(name) {
            icon.iconName = name
            let image = null
            // The canvas paints asynchronously: wait for the picture to settle.
            tryVerify(function () {
                image = grabImage(icon)
                return name === "" ? litPixels(image, 0, 0, 20, 20) === 0
                                   : litPixels(image, 0, 0, 20, 20) > 0
            }, 3000, "icon " + name)
            return image
        }

        function test_defaults() {
            const fresh = Qt.createQmlObject("import Kolvex; SidebarIcon {}", root)
            compare(String(fresh.strokeColor), String(Theme.textSecondary))
            compare(fresh.strokeWidth, 1.5)
            compare(fresh.iconName, "")
            fresh.destroy()
        }

        function test_figures_data() {
            return [
                // Points inside the 20 x 20 item where each figure has a stroke.
                { tag: "library", x: 10, y: 8 },
                { tag: "favorites", x: 10, y: 3 },
                { tag: "online", x: 10, y: 10 },
                { tag: "settings", x: 17, y: 10 },
                { tag: "collapse", x: 8, y: 10 },
                { tag: "expand", x: 12, y: 10 },
            ]
        }

        function test_figures(data) {
            const image = drawn(data.tag)
            // The 16 x 16 design box is centred: 2 pixels of margin all round.
            compare(litPixels(image, 0, 0, 20, 1), 0)
            compare(litPixels(image, 0, 19, 20, 20), 0)
            compare(litPixels(image, 0, 0, 1, 20), 0)
            compare(litPixels(image, 19, 0, 20, 20), 0)
            verify(litPixels(image, data.x - 1, data.y - 1, data.x + 2, data.y + 2) > 0,
                   "stroke near " + data.x + "," + data.y)
        }

        function test_chevronsPointTheirWay() {
            let image = drawn("collapse")
            verify(litPixels(image, 7, 9, 9, 11) > 0)
            compare(litPixels(image, 11, 9, 13, 11), 0)
            image = drawn("expand")
            verify(litPixels(image, 11, 9, 13, 11) > 0)
            compare(litPixels(image, 7, 9, 9, 11), 0)
        }

        function test_unknownNamesLeaveItBlank_data() {
            return [{ tag: "empty", name: "" }, { tag: "unlisted", name: "trash" }]
        }

        function test_unknownNamesLeaveItBlank(data) {
            drawn("library")
            icon.iconName = data.name
            tryVerify(function () {
                return litPixels(grabImage(icon), 0, 0, 20, 20) === 0
            }, 3000)
        }

        function test_colourFollows() {
            drawn("settings")
            icon.strokeColor = "#00ff00"
            tryVerify(function () {
                const image = grabImage(icon)
                return image.green(17, 10) > 60 && image.red(17, 10) < 40
            }, 3000)
            icon.strokeColor = "white"
        }
    }
}
