import QtQuick
import QtTest
import Kolvex

Item {
    id: root
    width: 1000
    height: 120

    BrowserHeader {
        id: header
        width: 900
        height: 68
    }

    TestCase {
        name: "BrowserHeader"
        when: windowShown

        readonly property string sep: "  \u203A  "

        function child(name) {
            return findChild(header, name)
        }

        function init() {
            header.width = 900
            header.onlineMode = false
            header.unifiedSearchMode = false
            header.favoritesOnly = false
            header.collectionClass = ""
            header.collectionPath = ""
            header.localCount = 0
            header.onlineCount = 0
            header.unifiedTotal = 0
            header.notificationText = ""
            header.activityActive = false
            header.libraryLoading = false
            header.scanAssetsFound = -1
            header.onlineAnswered = true
        }

        function test_breadcrumbAndTitle_data() {
            return [
                { tag: "library", online: false, cls: "", path: "", favorites: false,
                  crumb: "Workspace" + sep + "Local Library", title: "All assets" },
                { tag: "favourites", online: false, cls: "", path: "", favorites: true,
                  crumb: "Workspace" + sep + "Favorites", title: "Favorites" },
                // A type scope is named as its chip: Meshes, Materials, HDRIs.
                { tag: "meshes among the favourites", online: false, cls: "mesh", path: "",
                  favorites: true, crumb: "Workspace" + sep + "Favorites" + sep + "Meshes",
                  title: "Meshes" },
                { tag: "meshes", online: false, cls: "mesh", path: "", favorites: false,
                  crumb: "Workspace" + sep + "Local Library" + sep + "Meshes", title: "Meshes" },
                { tag: "hdris", online: false, cls: "hdri", path: "",
                  favorites: false, crumb: "Workspace" + sep + "Local Library" + sep + "HDRIs",
                  title: "HDRIs" },
                { tag: "path after the class", online: false, cls: "material", path: "wood/oak",
                  favorites: false,
                  crumb: "Workspace" + sep + "Local Library" + sep + "Materials" + sep + "wood/oak",
                  title: "Materials" },
                { tag: "online wins", online: true, cls: "material", path: "wood/oak",
                  favorites: true, crumb: "Workspace" + sep + "Online", title: "Online assets" }
            ]
        }

        function test_breadcrumbAndTitle(data) {
            header.onlineMode = data.online
            header.collectionClass = data.cls
            header.collectionPath = data.path
            header.favoritesOnly = data.favorites
            compare(child("breadcrumbLabel").text, data.crumb)
            compare(child("titleLabel").text, data.title)
            compare(child("breadcrumbLabel").elide, Text.ElideNone)
            compare(child("titleLabel").font.pixelSize, 19)
        }

        function test_countLine() {
            header.localCount = 7
            header.unifiedTotal = 240
            header.onlineCount = 12
            compare(child("countLabel").text, "7 assets")
            // A scan has found assets the list takes only when it ends.
            header.scanAssetsFound = 17647
            compare(child("countLabel").text, "7 assets · 17,647 found by the scan so far")
            header.favoritesOnly = true
            compare(child("countLabel").text, "7 assets")
            header.favoritesOnly = false
            header.scanAssetsFound = 7
            compare(child("countLabel").text, "7 assets")
            header.scanAssetsFound = -1
            header.unifiedSearchMode = true
            compare(child("countLabel").text, "240 local + online results")
            // Nothing online answered: every result counted is local.
            header.onlineAnswered = false
            compare(child("countLabel").text, "240 local results")
            header.onlineAnswered = true
            header.onlineMode = true
            compare(child("countLabel").text, "12 online assets")
        }

        // One of a thing is named in the singular, on every count line.
        function test_countLineSingular_data() {
            return [
                { tag: "library", online: false, unified: false, answered: true, count: 1,
                  text: "1 asset" },
                { tag: "search", online: false, unified: true, answered: true, count: 1,
                  text: "1 local + online result" },
                { tag: "search, local only", online: false, unified: true, answered: false,
                  count: 1, text: "1 local result" },
                { tag: "online", online: true, unified: false, answered: true, count: 1,
                  text: "1 online asset" },
                { tag: "none", online: false, unified: false, answered: true, count: 0,
                  text: "0 assets" },
                { tag: "none found", online: false, unified: true, answered: false, count: 0,
                  text: "0 local results" }
            ]
        }

        function test_countLineSingular(data) {
            header.localCount = data.count
            header.unifiedTotal = data.count
            header.onlineCount = data.count
            header.unifiedSearchMode = data.unified
            header.onlineMode = data.online
            header.onlineAnswered = data.answered
            compare(child("countLabel").text, data.text)
        }

        // Every count of the line with the thousands separator.
        function test_countLineSeparatesThousands_data() {
            return [
                { tag: "library", online: false, unified: false, count: 17647,
                  text: "17,647 assets" },
                { tag: "search", online: false, unified: true, count: 1234567,
                  text: "1,234,567 local + online results" },
                { tag: "online", online: true, unified: false, count: 2500,
                  text: "2,500 online assets" },
                { tag: "under a thousand", online: false, unified: false, count: 999,
                  text: "999 assets" }
            ]
        }

        function test_countLineSeparatesThousands(data) {
            header.localCount = data.count
            header.unifiedTotal = data.count
            header.onlineCount = data.count
            header.unifiedSearchMode = data.unified
            header.onlineMode = data.online
            compare(child("countLabel").text, data.text)
        }

        // While the library is first read, the grid's count is not the
        // library's: the line says it is counting, not "0 assets".
        function test_countLineWhileTheLibraryLoads() {
            header.libraryLoading = true
            compare(child("countLabel").text, "Counting assets\u2026")
            header.scanAssetsFound = 17647
            compare(child("countLabel").text, "Counting assets\u2026")
            // A search or the online list counts its own rows meanwhile.
            header.unifiedSearchMode = true
            header.unifiedTotal = 3
            compare(child("countLabel").text, "3 local + online results")
            header.unifiedSearchMode = false
            header.libraryLoading = false
            header.localCount = 17647
            header.scanAssetsFound = -1
            compare(child("countLabel").text, "17,647 assets")
        }

        // Activity, notification: panel height, or hidden (-1).
        function test_panelHeight_data() {
            return [
                { tag: "both", active: true, text: "Library folder removed.", height: 62 },
                { tag: "activity only", active: true, text: "", height: 48 },
                { tag: "notification only", active: false, text: "Scan finished.", height: 30 },
                { tag: "neither", active: false, text: "", height: -1 }
            ]
        }

        function test_panelHeight(data) {
            header.activityActive = data.active
            header.activityLabel = "Scanning library"
            header.activityIndeterminate = true
            header.notificationText = data.text
            const panel = child("notificationPanel")
            const row = child("headerTextRow")
            compare(panel.visible, data.height >= 0)
            if (data.height >= 0) {
                compare(panel.height, data.height)
                compare(row.anchors.rightMargin, panel.width + Theme.space24 + Theme.gap)
                compare(child("backgroundActivityIndicator").visible, data.active)
                compare(child("notificationLabel").visible, data.text.length > 0)
                // Centred vertically, 24 px from the right edge.
                compare(panel.x + panel.width, header.width - 24)
                compare(panel.y, (header.height - panel.height) / 2)
            } else {
                compare(row.anchors.rightMargin, Theme.space24)
            }
        }

        function test_panelWidth_data() {
            return [
                { tag: "900", width: 900, expected: 148 },
                { tag: "630", width: 630, expected: 148 },
                { tag: "500", width: 500, expected: 117.5 }
            ]
        }

        function test_panelWidth(data) {
            header.width = data.width
            header.notificationText = "Scan finished."
            compare(child("notificationPanel").width, data.expected)
        }

        function test_notificationIsPlainAndElided() {
            header.width = 900
            // A sentence the old fixed-width panel cut now fits whole.
            header.notificationText = "<b>bold</b> and a rather long notification text that fits"
            const label = child("notificationLabel")
            compare(label.textFormat, Text.PlainText)
            tryVerify(function () { return label.lineCount >= 1 && !label.truncated })
            // Past two lines it is elided; the tooltip keeps the whole text.
            header.notificationText = "<b>bold</b> and" + " a notification text that goes on".repeat(30)
            compare(label.elide, Text.ElideRight)
            compare(label.maximumLineCount, 2)
            compare(label.horizontalAlignment, Text.AlignRight)
            tryVerify(function () { return label.truncated })
            compare(child("notificationToolTip").text, header.notificationText)
            // Hovering shows the whole text after the delay; clicks pass through.
            compare(child("notificationMouse").acceptedButtons, Qt.NoButton)
            compare(child("notificationToolTip").delay, Theme.tooltipDelay)
        }
    }
}
