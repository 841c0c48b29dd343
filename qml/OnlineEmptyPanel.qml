import QtQuick
import QtQuick.Controls
import Kolvex

// Shown over an empty online grid. While the catalog itself holds nothing it
// says why, in the catalog's own status (syncing, offline, ...), and
// offers a Retry of the catalog's sync; a catalog without an address is "not
// configured" (its status says where to set it), with nothing to retry.
// With Sketchfab chosen (as the source or as the creator) the list is
// Sketchfab's, and Sketchfab's own status says why it is empty; otherwise the
// search or the filters found nothing.
Column {
    id: panel

    function plain(value) {
        return value !== undefined && value !== null ? String(value) : ""
    }

    readonly property bool sketchfabSource: appController.onlineSource === "sketchfab"
    readonly property bool sketchfabChosen: sketchfabSource || appController.onlineCreator === "sketchfab"
    readonly property bool catalogEmpty: appController.onlineCatalogEmpty === true
    readonly property bool configured: appController.onlineCatalogConfigured !== false
    readonly property bool updating: appController.onlineCatalogUpdating === true
    readonly property string status: plain(appController.onlineCatalogStatus)
    readonly property string sketchfabStatus: plain(appController.sketchfabStatus)
    readonly property bool catalogUnavailable: !sketchfabChosen && catalogEmpty
    // Before the catalog starts (the first moments of a run) it has said nothing yet.
    readonly property bool catalogStarting: catalogUnavailable && configured && status.length === 0

    spacing: 8

    Label {
        objectName: "onlineEmptyTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: {
            if (panel.catalogUnavailable) {
                if (!panel.configured)
                    return "Online catalog not configured"
                return panel.updating || panel.catalogStarting ? "Updating online catalog"
                                                               : "Online catalog unavailable"
            }
            return panel.sketchfabChosen ? "No Sketchfab models" : "No matching online assets"
        }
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
        text: {
            if (panel.catalogUnavailable)
                return panel.status
            if (panel.sketchfabChosen)
                return panel.sketchfabStatus.length > 0 ? panel.sketchfabStatus : "Search Sketchfab"
            return "Try other words or another filter."
        }
        color: Theme.textSecondary
    }

    Button {
        objectName: "onlineRetryButton"
        anchors.horizontalCenter: parent.horizontalCenter
        // Nothing to retry while the sync runs, before it first ran, or
        // without an address to ask.
        visible: panel.catalogUnavailable && panel.configured && !panel.catalogStarting && !panel.updating
        text: "Retry"
        onClicked: window.callController("refreshOnline", [])
    }
}
