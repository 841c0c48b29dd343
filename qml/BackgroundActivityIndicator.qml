import QtQuick
import QtQuick.Layouts
import Kolvex

// What runs in the background: a short label, a count when the total is
// known (or the counts in words, such as a scan's files and assets) and a
// thin progress bar. It only presents; the host binds the inputs to the
// controller's summary. Hidden while nothing runs.
Item {
    id: indicator

    property bool active: false
    property string label: "Library up to date"
    property int completed: 0
    property int total: 0
    property bool indeterminate: false
    property string detail: ""

    // The completed count as shown: a new count shows at once, then at most
    // four times a second. Each shown count redraws the whole window, and
    // thumbnails may finish a dozen times a second.
    property int shownCompleted: 0

    readonly property bool showsCounter: active && (detail.length > 0 || (!indeterminate && total > 0))
    readonly property real fraction: total > 0 ? Math.max(0, Math.min(1, shownCompleted / total)) : 0
    // Counts that move say the work moves: no sweep beside them. Every frame
    // of the sweep redraws the whole window, which on a software renderer
    // keeps two cores busy for as long as the work runs.
    readonly property bool sweeping: active && indeterminate && detail.length === 0

    // Digit groups as the window's English texts write them: 1,471.
    function count(value) {
        return Number(value).toLocaleString(Qt.locale("en_US"), "f", 0)
    }

    function compactLabel(value) {
        switch (value) {
        case "Generating thumbnails":
            return "Thumbnails"
        case "Scanning library":
            return "Scanning"
        case "Regrouping library":
            return "Regrouping"
        case "Updating online catalog":
            return "Online sync"
        default:
            return value
        }
    }

    onCompletedChanged: {
        if (!active) {
            countPacer.stop()
            shownCompleted = completed
        } else if (!countPacer.running) {
            shownCompleted = completed
            countPacer.start()
        }
    }
    onActiveChanged: {
        countPacer.stop()
        shownCompleted = completed
    }
    Component.onCompleted: shownCompleted = completed

    Timer {
        id: countPacer
        interval: 250
        onTriggered: {
            if (indicator.shownCompleted !== indicator.completed) {
                indicator.shownCompleted = indicator.completed
                start()
            }
        }
    }

    implicitWidth: 190
    implicitHeight: 40
    visible: active

    ColumnLayout {
        anchors.fill: parent
        spacing: 1

        Text {
            objectName: "activityCounter"
            Layout.fillWidth: true
            visible: indicator.showsCounter
            horizontalAlignment: Text.AlignRight
            text: indicator.detail.length > 0 ? indicator.detail
                                              : indicator.count(indicator.shownCompleted) + " / "
                                                + indicator.count(indicator.total)
            elide: Text.ElideRight
            textFormat: Text.PlainText
            font.pixelSize: 10
            color: Theme.textSecondary
        }

        Text {
            objectName: "activityLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            text: indicator.compactLabel(indicator.label)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 10
            color: indicator.active ? Theme.textPrimary : Theme.textSecondary
        }

        Rectangle {
            id: progressTrack
            objectName: "progressTrack"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignRight
            Layout.preferredHeight: 2
            visible: indicator.active
            color: Theme.surfaceRaised
            clip: true

            Rectangle {
                id: progressIndicator
                objectName: "progressIndicator"
                height: parent.height
                color: Theme.accent
                width: indicator.indeterminate ? progressTrack.width * 0.3
                                               : progressTrack.width * indicator.fraction
                // At rest the sweeping bar waits just left of the track;
                // the determinate bar starts at the track's left edge.
                x: indicator.indeterminate ? -width : 0
            }

            NumberAnimation {
                id: sweep
                objectName: "progressSweep"
                target: progressIndicator
                property: "x"
                from: -progressIndicator.width
                to: progressTrack.width
                duration: 950
                easing.type: Easing.InOutQuad
                loops: Animation.Infinite
                running: indicator.sweeping
                // A stopped sweep leaves x where it was; give the position
                // back to the binding above.
                onRunningChanged: {
                    if (!running)
                        progressIndicator.x = Qt.binding(function () {
                            return indicator.indeterminate ? -progressIndicator.width : 0
                        })
                }
            }
        }
    }
}
