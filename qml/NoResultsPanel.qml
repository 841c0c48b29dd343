import QtQuick
import QtQuick.Controls
import Kolvex

// Shown while a search is active and the unified results are empty.
Column {
    spacing: 8

    Label {
        objectName: "noResultsTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "No matching assets"
        color: Theme.textPrimary
        font.pixelSize: 20
        font.bold: true
    }

    Label {
        objectName: "noResultsSubtitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Search uses cached local and online catalog metadata."
        color: Theme.textSecondary
    }
}
