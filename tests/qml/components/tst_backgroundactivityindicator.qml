import QtQuick
import QtTest
import Kolvex

Item {
    id: root
    width: 300
    height: 80

    BackgroundActivityIndicator {
        id: indicator
        width: 200
        height: 30
    }

    TestCase {
        name: "BackgroundActivityIndicator"
        when: windowShown

        function child(name) {
            return findChild(indicator, name)
        }

        function setState(active, label, completed, total, indeterminate, detail) {
            indicator.active = active
            indicator.label = label
            indicator.completed = completed
            indicator.total = total
            indicator.indeterminate = indeterminate
            indicator.detail = detail === undefined ? "" : detail
        }

        function init() {
            setState(false, "Library up to date", 0, 0, false)
        }

        function test_defaults() {
            const fresh = Qt.createQmlObject("import Kolvex; BackgroundActivityIndicator {}", root)
            compare(fresh.active, false)
            compare(fresh.label, "Library up to date")
            compare(fresh.completed, 0)
            compare(fresh.total, 0)
            compare(fresh.indeterminate, false)
            compare(fresh.implicitWidth, 190)
            compare(fresh.implicitHeight, 40)
            compare(fresh.visible, false)
            fresh.destroy()
        }

        function test_compactLabel_data() {
            return [
                { tag: "thumbnails", name: "Generating thumbnails", expected: "Thumbnails" },
                { tag: "scan", name: "Scanning library", expected: "Scanning" },
                { tag: "regroup", name: "Regrouping library", expected: "Regrouping" },
                { tag: "catalog", name: "Updating online catalog", expected: "Online sync" },
                { tag: "other", name: "AI tagging", expected: "AI tagging" },
                { tag: "idle", name: "Library up to date", expected: "Library up to date" },
                { tag: "empty", name: "", expected: "" }
            ]
        }

        function test_compactLabel(data) {
            compare(indicator.compactLabel(data.name), data.expected)
        }

        // Each row: the inputs, then what shows: counter (null when hidden),
        // label text, bar width as a share of the track, sweep running.
        function test_states_data() {
            return [
                { tag: "inactive with counts", active: false, label: "Generating thumbnails",
                  completed: 5, total: 10, indeterminate: true,
                  visible: false, counter: null, shown: "Thumbnails", share: 0.5, sweeping: false },
                { tag: "scan, indeterminate", active: true, label: "Scanning library",
                  completed: 0, total: 0, indeterminate: true,
                  visible: true, counter: null, shown: "Scanning", share: 0.3, sweeping: true },
                { tag: "determinate without a total", active: true, label: "Generating thumbnails",
                  completed: 4, total: 0, indeterminate: false,
                  visible: true, counter: null, shown: "Thumbnails", share: 0, sweeping: false },
                { tag: "twelve of forty", active: true, label: "Generating thumbnails",
                  completed: 12, total: 40, indeterminate: false,
                  visible: true, counter: "12 / 40", shown: "Thumbnails", share: 0.3, sweeping: false },
                { tag: "over-full", active: true, label: "AI tagging",
                  completed: 15, total: 10, indeterminate: false,
                  visible: true, counter: "15 / 10", shown: "AI tagging", share: 1, sweeping: false },
                { tag: "negative", active: true, label: "AI tagging",
                  completed: -3, total: 10, indeterminate: false,
                  visible: true, counter: "-3 / 10", shown: "AI tagging", share: 0, sweeping: false },
                { tag: "catalog sync", active: true, label: "Updating online catalog",
                  completed: 120, total: 3000, indeterminate: false,
                  visible: true, counter: "120 / 3,000", shown: "Online sync", share: 0.04,
                  sweeping: false },
                { tag: "thumbnails of a large library", active: true, label: "Generating thumbnails",
                  completed: 1200, total: 14710, indeterminate: false,
                  visible: true, counter: "1,200 / 14,710", shown: "Thumbnails", share: 1200 / 14710,
                  sweeping: false },
                // A scan has no total: its counts come in words, beside the sweep.
                { tag: "scan with its counts", active: true, label: "Scanning library",
                  completed: 0, total: 0, indeterminate: true, detail: "48,210 files \u00b7 8,514 assets",
                  visible: true, counter: "48,210 files \u00b7 8,514 assets", shown: "Scanning",
                  share: 0.3, sweeping: false },
                { tag: "counts while inactive", active: false, label: "Scanning library",
                  completed: 0, total: 0, indeterminate: true, detail: "12 files",
                  visible: false, counter: null, shown: "Scanning", share: 0.3, sweeping: false }
            ]
        }

        function test_states(data) {
            setState(data.active, data.label, data.completed, data.total, data.indeterminate,
                     data.detail)
            compare(indicator.visible, data.visible)
            const counter = child("activityCounter")
            const label = child("activityLabel")
            const track = child("progressTrack")
            const bar = child("progressIndicator")
            const sweep = child("progressSweep")
            compare(counter.visible, data.counter !== null)
            if (data.counter !== null)
                compare(counter.text, data.counter)
            compare(label.text, data.shown)
            compare(String(label.color), String(data.active ? Theme.textPrimary : Theme.textSecondary))
            compare(track.visible, data.active)
            if (data.active)
                tryCompare(track, "height", 2)
            compare(track.clip, true)
            if (data.active)
                tryVerify(function () { return Math.abs(bar.width - track.width * data.share) < 0.01 })
            compare(sweep.running, data.sweeping)
            compare(String(bar.color), String(Theme.accent))
            compare(String(track.color), String(Theme.surfaceRaised))
            if (!data.sweeping && !data.indeterminate)
                compare(bar.x, 0)
        }

        // Thumbnails may finish a dozen times a second: the first new count
        // shows at once, the next ones at most four times a second, the last
        // one always.
        function test_countsArePaced() {
            setState(true, "Generating thumbnails", 0, 100, false)
            const counter = child("activityCounter")
            indicator.completed = 1
            compare(counter.text, "1 / 100")
            indicator.completed = 2
            indicator.completed = 3
            compare(counter.text, "1 / 100")
            tryCompare(counter, "text", "3 / 100", 1000)
            // Done: the work stops, the indicator shows the final count as it goes.
            indicator.completed = 100
            indicator.active = false
            compare(indicator.shownCompleted, 100)
        }

        function test_sweepCrossesTheTrackAndStops() {
            setState(true, "Scanning library", 0, 0, true)
            const track = child("progressTrack")
            const bar = child("progressIndicator")
            const sweep = child("progressSweep")
            verify(sweep.running)
            compare(sweep.duration, 950)
            compare(sweep.easing.type, Easing.InOutQuad)
            // An endless animation reads back as a negative loop count.
            verify(sweep.loops < 0)
            // The bar passes through the middle of the track.
            tryVerify(function () { return bar.x > 0 && bar.x < track.width - bar.width }, 2000)

            // Determinate: no sweep, the bar at the left edge with its share.
            indicator.total = 8
            indicator.completed = 2
            indicator.indeterminate = false
            verify(!sweep.running)
            compare(bar.x, 0)
            fuzzyCompare(bar.width, track.width * 0.25, 0.01)
            const x = bar.x
            wait(100)
            compare(bar.x, x)

            // Inactive indeterminate work animates nothing either.
            indicator.indeterminate = true
            verify(sweep.running)
            indicator.active = false
            verify(!sweep.running)
            compare(bar.x, -bar.width)
        }
    }
}
