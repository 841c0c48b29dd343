import QtQuick
import QtQuick.Controls
import Kolvex

// Shown over an empty local grid: an empty library, an empty favourites list
// or a scope without assets, while a scan is filling the library, and while
// the library is first read at start-up (then it says so, rather than
// inviting the user to add folders to a library that has them).
Column {
    id: panel

    readonly property bool loading: appController.libraryLoaded === false
    readonly property bool scanning: appController.scanning === true
    readonly property string scanCounts: panel.scanning && appController.backgroundActivityDetail
                                         ? String(appController.backgroundActivityDetail) : ""

    spacing: 8

    Label {
        objectName: "emptyLibraryTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: panel.loading ? "Loading library"
                            : panel.scanning ? "Scanning library" : "Your asset library"
        color: Theme.textPrimary
        font.pixelSize: 20
        font.bold: true
    }

    Label {
        objectName: "emptyLibrarySubtitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: panel.loading ? "Reading your assets."
                            : panel.scanning ? "Reading folders and analyzing files."
                                             : "Add folders to start building your library."
        color: Theme.textSecondary
    }

    Label {
        objectName: "emptyLibraryCounts"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !panel.loading && panel.scanCounts.length > 0
        text: panel.scanCounts
        textFormat: Text.PlainText
        color: Theme.textTertiary
    }

    // Nothing to offer while the library is read or a scan fills it.
    Button {
        objectName: "addLibraryFolderButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Add Library Folder"
        visible: !panel.loading && !panel.scanning
        onClicked: {
            if (typeof folderDialog !== "undefined" && folderDialog)
                folderDialog.open()
        }
    }
}
