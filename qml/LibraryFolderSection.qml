import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The library folder section under the "Local Library" entry: add a
// folder, rescan everything, and the folder list with its per-row rescan
// and removal. It keeps no state; every action goes to the controller or
// opens one of the window's dialogs.
ColumnLayout {
    id: section

    readonly property int rowHeight: 42
    readonly property int rowSpacing: 2
    readonly property int maximumListHeight: 168
    readonly property var foldersModel: appController.foldersModel !== undefined
                                        ? appController.foldersModel : null

    // Rows' total height, capped: three rows show whole, more scroll.
    function listHeight(rows) {
        if (rows <= 0)
            return 0
        return Math.min(rows * rowHeight + (rows - 1) * rowSpacing, maximumListHeight)
    }

    function rescanFolder(folderId) {
        if (typeof appController.rescanFolder === "function")
            appController.rescanFolder(folderId)
    }

    function askToRemove(folderId, folderPath) {
        removeDialog.folderId = folderId
        removeDialog.folderPath = folderPath || ""
        removeDialog.open()
    }

    // A right-click asks to remove only once it is clear that no second
    // click follows: the modal dialog would otherwise take the second press
    // of a right double-click, which rescans. The wait lives here, not in
    // the row: a folder-model reload meanwhile (a scan ending) replaces the
    // rows, and the request must outlive the row it came from.
    property var pendingRemovalFolderId: 0
    property string pendingRemovalFolderPath: ""

    function requestRemoval(folderId, folderPath) {
        pendingRemovalFolderId = folderId
        pendingRemovalFolderPath = folderPath || ""
        removalDelay.restart()
    }

    function withdrawRemoval() {
        removalDelay.stop()
        pendingRemovalFolderId = 0
        pendingRemovalFolderPath = ""
    }

    Timer {
        id: removalDelay
        objectName: "folderRemovalDelay"
        interval: Qt.styleHints.mouseDoubleClickInterval
        onTriggered: {
            const folderId = section.pendingRemovalFolderId
            const folderPath = section.pendingRemovalFolderPath
            section.pendingRemovalFolderId = 0
            section.pendingRemovalFolderPath = ""
            if (folderId)
                section.askToRemove(folderId, folderPath)
        }
    }

    spacing: Theme.space4

    Text {
        objectName: "libraryFoldersLabel"
        Layout.fillWidth: true
        Layout.preferredHeight: Theme.compactControlHeight
        leftPadding: Theme.space4
        verticalAlignment: Text.AlignVCenter
        text: "LIBRARY FOLDERS"
        textFormat: Text.PlainText
        color: Theme.textTertiary
        font.pixelSize: 10
        font.bold: true
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.preferredHeight: Theme.controlHeight
        spacing: Theme.space4

        SidebarTextButton {
            objectName: "addFolderButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: "Add Folder"
            onClicked: folderDialog.open()
        }

        SidebarTextButton {
            objectName: "rescanAllButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: "Rescan"
            enabled: appController.scanning !== true
            onClicked: {
                console.debug("Rescan click dispatched")
                if (typeof appController.rescanAll === "function")
                    appController.rescanAll()
            }
        }
    }

    ListView {
        id: localLibraryFolderList
        objectName: "localLibraryFolderList"
        Layout.fillWidth: true
        Layout.preferredHeight: section.listHeight(count)
        clip: true
        spacing: section.rowSpacing
        boundsBehavior: Flickable.StopAtBounds
        model: section.foldersModel

        // Shown whenever rows lie past the list's end: a bar that appears
        // only while scrolling never tells that there is more to reach.
        ScrollBar.vertical: ScrollBar {
            objectName: "folderListScrollBar"
            policy: localLibraryFolderList.contentHeight > localLibraryFolderList.height
                    ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        delegate: LibraryFolderRow {
            width: ListView.view.width
            height: section.rowHeight
            onRescanRequested: section.rescanFolder(folderId)
            onRemoveRequested: section.requestRemoval(folderId, folderPath)
            onRemoveWithdrawn: section.withdrawRemoval()
        }
    }
}
