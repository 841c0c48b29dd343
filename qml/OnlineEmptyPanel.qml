import QtQuick
import QtQuick.Controls
import Kolvex

// Shown over an empty online grid. While the catalog itself holds nothing it
// says why, in the online status's own words (syncing, offline, ...), and
// offers a Retry of the catalog's sync; otherwise the search or the filters
// found nothing, or Sketchfab's status says why its list is empty.
Column {
    id: panel

    readonly property bool sketchfabSource: appController.onlineSource === "sketchfab"
    readonly property bool catalogEmpty: appController.onlineCatalogEmpty === true
    readonly property bool updating: appController.onlineCatalogUpdating === true
    readonly property string status: appController.onlineStatus !== undefined
                                     && appController.onlineStatus !== null
                                     ? String(appController.onlineStatus) : ""
    readonly property bool catalogUnavailable: !sketchfabSource && catalogEmpty
    // Before the catalog starts (the first moments of a run) it has said nothing yet.
    readonly property bool catalogStarting: catalogUnavailable && status.length === 0

    spacing: 8

    Label {
        objectName: "onlineEmptyTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: panel.catalogUnavailable ? (panel.updating || panel.catalogStarting
                                          ? "Updating online catalog" : "Online catalog unavailable")
                                       : panel.sketchfabSource ? "No Sketchfab models"
                                                               : "No matching online assets"
        color: Theme.textPrimary
        font.pixelSize: 20
        font.bold: true
    }

    Label {
        objectName: "onlineEmptyStatus"
        width: panel.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        visible: text.length > 0
        // The status may carry a service's words: plain text only.
        textFormat: Text.PlainText
        text: panel.catalogUnavailable || panel.sketchfabSource ? panel.status
                                                                : "Try other words or another filter."
        color: Theme.textSecondary
    }

    Button {
        objectName: "onlineRetryButton"
        anchors.horizontalCenter: parent.horizontalCenter
        // Nothing to retry while the sync runs or before it first ran.
        visible: panel.catalogUnavailable && !panel.catalogStarting && !panel.updating
        text: "Retry"
        onClicked: window.callController("refreshOnline", [])
    }
}
