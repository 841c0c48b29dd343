import QtQuick
import QtQuick.Controls
import Kolvex

// Shown over an empty local grid: an empty library, an empty favourites list
// or a scope without assets, and while a scan is filling the library.
Column {
    id: panel

    readonly property bool scanning: appController.scanning === true

    spacing: 8

    Label {
        objectName: "emptyLibraryTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: panel.scanning ? "Scanning library" : "Your asset library"
        color: Theme.textPrimary
        font.pixelSize: 20
        font.bold: true
    }

    Label {
        objectName: "emptyLibrarySubtitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: panel.scanning ? "Reading folders and analyzing files."
                             : "Add folders to start building your library."
        color: Theme.textSecondary
    }

    Button {
        objectName: "addLibraryFolderButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Add Library Folder"
        enabled: !panel.scanning
        onClicked: {
            if (typeof folderDialog !== "undefined" && folderDialog)
                folderDialog.open()
        }
    }
}
