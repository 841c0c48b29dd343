import QtQuick
import QtQuick.Controls
import Kolvex

// Shown over an empty online grid. While the catalog itself holds nothing it
// says why, in the catalog's own status (syncing, offline, ...), and
// offers a Retry of the catalog's sync; a catalog without an address is "not
// configured" (its status says where to set it), with nothing to retry.
// With Sketchfab chosen (as the source or as the creator) the list is
// Sketchfab's, and Sketchfab's own status says why it is empty; a search typed
// is never met with an invitation to search: it is being searched, or it
// gives Sketchfab nothing to look for. Otherwise the search or the filters
// found nothing.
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
    readonly property bool searchTyped: plain(appController.onlineSearchText).trim().length > 0
    // What Sketchfab is asked for the text typed (empty: nothing).
    readonly property string sketchfabQuery: plain(appController.sketchfabQuery)
    // Sketchfab's word for a list it was never asked for.
    readonly property string invitation: "Search Sketchfab"
    readonly property string sketchfabText: {
        if (!searchTyped)
            return sketchfabStatus.length > 0 ? sketchfabStatus : invitation
        if (sketchfabStatus.length > 0 && sketchfabStatus !== invitation)
            return sketchfabStatus
        if (sketchfabQuery.length === 0)
            return "Sketchfab is not searched: it looks for 3D models by words, and this search has none for it."
        // The search waits for the typing pause, or its rows are on their way.
        return "Searching Sketchfab\u2026"
    }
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
                return TextPaths.keptWhole(panel.status)
            if (panel.sketchfabChosen)
                return panel.sketchfabText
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
