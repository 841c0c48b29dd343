import QtQuick
import QtTest
import Kolvex

Item {
    id: root
    width: 700
    height: 400

    Item {
        id: wide
        width: 600
        height: 200
    }

    Item {
        id: narrow
        width: 300
        height: 200
    }

    Component {
        id: toastComponent
        AnnouncementToast {}
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "AnnouncementToast"
        when: windowShown

        function makeToast(parentItem, properties) {
            const toast = createTemporaryObject(toastComponent, parentItem, properties)
            verify(toast)
            return toast
        }

        function spy(target, signalName) {
            return createTemporaryObject(spyComponent, root, { target: target, signalName: signalName })
        }

        function test_width_data() {
            return [
                { tag: "600 px parent", parentItem: wide, expected: 480 },
                { tag: "300 px parent", parentItem: narrow, expected: 300 }
            ]
        }

        function test_width(data) {
            const toast = makeToast(data.parentItem, { title: "Title", body: "Body" })
            compare(toast.implicitWidth, 480)
            compare(toast.width, data.expected)
            compare(findChild(toast, "toastCard").width, data.expected)
            compare(toast.height, toast.implicitHeight)
            verify(toast.height > 0)
        }

        function test_entersOnTheNextTurn() {
            const toast = makeToast(wide, { title: "Title", body: "Body" })
            compare(toast.entered, false)
            compare(toast.opacity, 0)
            tryCompare(toast, "entered", true)
            tryCompare(toast, "opacity", 1)
        }

        function test_buttons() {
            const toast = makeToast(wide, { title: "Title", body: "Body" })
            const dismissed = spy(toast, "dismissRequested")
            const whatsNew = spy(toast, "whatsNewRequested")
            tryCompare(toast, "opacity", 1)

            const close = findChild(toast, "announcementDismissButton")
            compare(close.Accessible.name, "Dismiss announcement")
            compare(close.width, 26)
            compare(close.height, 26)
            mouseClick(close)
            compare(dismissed.count, 1)
            compare(whatsNew.count, 0)

            const inboxButton = findChild(toast, "announcementInboxButton")
            compare(inboxButton.text, "See what's new")
            compare(inboxButton.height, Theme.compactControlHeight)
            mouseClick(inboxButton)
            compare(whatsNew.count, 1)
            compare(dismissed.count, 1)
        }

        function test_markupShowsItsCharacters() {
            const toast = makeToast(wide, { title: "<b>x</b>", body: "<img src=\"https://127.0.0.1:9/p.png\">&amp;" })
            const title = findChild(toast, "toastTitle")
            const body = findChild(toast, "toastBody")
            compare(title.textFormat, Text.PlainText)
            compare(body.textFormat, Text.PlainText)
            compare(title.text, "<b>x</b>")
            // Seven characters drawn, not one bold x.
            const plainX = createTemporaryQmlObject("import QtQuick; Text { text: 'x'; font.pixelSize: 13 }", root)
            verify(title.contentWidth > 4 * plainX.contentWidth)
            verify(body.contentWidth > 20 * plainX.contentWidth)
        }

        function test_unbrokenWordStaysInside() {
            const toast = makeToast(narrow, { title: "T".repeat(300), body: "w".repeat(3000) })
            const body = findChild(toast, "toastBody")
            compare(body.wrapMode, Text.Wrap)
            verify(body.lineCount > 10)
            verify(body.contentWidth <= body.width + 0.5)
            verify(body.width <= narrow.width)
        }

        function test_criticalBorder() {
            const normal = makeToast(wide, { title: "a", critical: false })
            const critical = makeToast(wide, { title: "b", critical: true })
            compare(String(findChild(normal, "toastCard").border.color), String(Theme.borderStrong))
            compare(String(findChild(critical, "toastCard").border.color), String(Theme.silverHighlight))
            compare(findChild(critical, "toastCard").radius, Theme.panelRadius)
        }

        function test_timerStartsOnceAtCreation() {
            const normal = makeToast(wide, { title: "n", critical: false })
            const critical = makeToast(wide, { title: "c", critical: true })
            compare(findChild(normal, "dismissTimer").running, true)
            compare(findChild(normal, "dismissTimer").interval, 10000)
            compare(findChild(critical, "dismissTimer").running, false)
            normal.critical = true
            critical.critical = false
            compare(findChild(normal, "dismissTimer").running, true)
            compare(findChild(critical, "dismissTimer").running, false)
        }

        // The one long wait: a normal toast asks once after 10 s, a critical
        // one never does.
        function test_dismissesItselfAfterTenSeconds() {
            const normal = makeToast(wide, { title: "n", critical: false })
            const critical = makeToast(wide, { title: "c", critical: true })
            const normalSpy = spy(normal, "dismissRequested")
            const criticalSpy = spy(critical, "dismissRequested")
            const started = Date.now()
            normalSpy.wait(12000)
            verify(Date.now() - started >= 9500)
            compare(normalSpy.count, 1)
            wait(800)
            compare(normalSpy.count, 1)
            compare(criticalSpy.count, 0)
        }
    }
}
