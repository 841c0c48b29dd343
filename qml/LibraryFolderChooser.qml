import QtQuick
import QtQuick.Dialogs
import Kolvex

// The window's folder chooser for adding a library folder: the desktop's
// native folder dialog where the platform offers one, else the window's own
// (FolderChooserDialog). Qt Quick's fallback dialog is never used: it takes
// its highlighted row in place of the folder typed or shown. Callers see one
// interface: open(), close(), reject(), `visible`, `selectedFolder` and the
// `accepted` and `rejected` signals.
QtObject {
    id: chooser

    property string title: ""
    // The item the window's own chooser is shown over.
    property Item host: null
    property url selectedFolder: ""
    readonly property bool usesPlatformDialog: ownDialog.model.platformDialogAvailable
    readonly property bool visible: ownDialog.visible || platformDialog.visible

    signal accepted()
    signal rejected()

    function open() {
        if (usesPlatformDialog)
            platformDialog.open()
        else
            ownDialog.open()
    }

    function close() {
        if (platformDialog.visible)
            platformDialog.close()
        if (ownDialog.visible)
            ownDialog.close()
    }

    function reject() {
        if (platformDialog.visible)
            platformDialog.reject()
        if (ownDialog.visible)
            ownDialog.reject()
    }

    property FolderChooserDialog ownDialog: FolderChooserDialog {
        objectName: "folderChooserDialog"
        parent: chooser.host
        title: chooser.title
        onChosen: function (folder) {
            chooser.selectedFolder = folder
            chooser.accepted()
        }
        onRejected: chooser.rejected()
    }

    property FolderDialog platformDialog: FolderDialog {
        title: chooser.title
        parentWindow: chooser.host ? chooser.host.Window.window : null
        onAccepted: {
            chooser.selectedFolder = selectedFolder
            chooser.accepted()
        }
        onRejected: chooser.rejected()
    }
}
