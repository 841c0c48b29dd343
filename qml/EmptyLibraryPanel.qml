import QtQuick
import QtQuick.Controls
import Kolvex

// Shown over an empty local grid: an empty library, an empty favourites list
// or a scope without assets, while a scan is filling the library, and while
// the library is first read at start-up. Each says which of these it is:
// only a library without folders is invited to add some. An empty list is
// never blamed on the folders where the library could not be read or the
// last scan failed: a failed scan is said with its own reason and a Rescan,
// whatever type or workspace narrows the list, until a scan ends without one.
Column {
    id: panel

    readonly property bool loading: appController.libraryLoaded === false
    readonly property bool scanning: appController.scanning === true
    readonly property string scanCounts: panel.scanning && appController.backgroundActivityDetail
                                         ? String(appController.backgroundActivityDetail) : ""
    readonly property var foldersModel: appController.foldersModel !== undefined
                                        ? appController.foldersModel : null
    property int folderCount: 0
    readonly property string scopeClass: appController.collectionTechnicalClass !== undefined
                                         ? String(appController.collectionTechnicalClass) : ""
    readonly property string scopeName: scopeClass === "mesh" ? "meshes"
                                        : scopeClass === "material" ? "materials"
                                        : scopeClass === "hdri" ? "HDRIs" : scopeClass
    // Which empty list this is, in the order the texts below test them.
    readonly property string reason: loading ? "loading"
                                     : scanning ? "scanning"
                                     : appController.libraryDamaged === true ? "notRead"
                                     : folderCount === 0 ? "noFolders"
                                     : appController.lastScanFailed === true ? "scanFailed"
                                     : appController.favoritesOnly === true
                                       ? (scopeClass.length > 0 ? "noFavoritesInScope" : "noFavorites")
                                     : scopeClass.length > 0 ? "emptyScope"
                                     : "noAssets"
    // The widest a wrapped text may be: the area less its margins.
    readonly property real textWidth: Math.min(560, parent ? parent.width - 2 * Theme.space24 : 560)

    function countFolders() {
        folderCount = foldersModel ? foldersModel.rowCount() : 0
    }
    onFoldersModelChanged: countFolders()
    Component.onCompleted: countFolders()

    Connections {
        target: panel.foldersModel
        function onModelReset() { panel.countFolders() }
        function onRowsInserted() { panel.countFolders() }
        function onRowsRemoved() { panel.countFolders() }
    }

    spacing: 8

    Label {
        objectName: "emptyLibraryTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: ({
                   loading: "Loading library",
                   scanning: "Scanning library",
                   noFolders: "Your asset library",
                   notRead: "The library could not be read",
                   noFavorites: "No favorites yet",
                   noFavoritesInScope: "No favorite " + panel.scopeName,
                   emptyScope: "No " + panel.scopeName,
                   scanFailed: "The scan failed",
                   noAssets: "No assets found"
               })[panel.reason]
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font.pixelSize: 20
        font.bold: true
    }

    // The failed scan's own words (a folder that could not be read, a full
    // disk, ...), whole lines, as its status said them.
    Label {
        objectName: "emptyLibraryReason"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: panel.reason === "scanFailed"
        width: Math.min(implicitWidth, panel.textWidth)
        text: panel.reason === "scanFailed" ? String(appController.lastScanFailure || "") : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        maximumLineCount: 8
        elide: Text.ElideRight
        color: Theme.textPrimary
    }

    Label {
        objectName: "emptyLibrarySubtitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: ({
                   loading: "Reading your assets.",
                   scanning: "Reading folders and analyzing files.",
                   noFolders: "Add folders to start building your library.",
                   notRead: "Its assets are not shown: the notice above says why.",
                   noFavorites: "Mark an asset with its star to find it here.",
                   noFavoritesInScope: "Choose All above to see every favorite.",
                   emptyScope: "None of the library's assets is of this type.",
                   scanFailed: "Rescan once that is mended.",
                   noAssets: "The library holds no assets yet. Rescan your folders, or add another folder."
               })[panel.reason]
        textFormat: Text.PlainText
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
        visible: panel.reason === "noFolders" || panel.reason === "noAssets"
        onClicked: {
            if (typeof folderDialog !== "undefined" && folderDialog)
                folderDialog.open()
        }
    }

    Button {
        objectName: "rescanAfterFailureButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Rescan"
        visible: panel.reason === "scanFailed"
        onClicked: appController.rescanAll()
    }
}
