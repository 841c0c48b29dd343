import QtQuick
import QtQuick.Dialogs
import Kolvex

// The window's file chooser: the desktop's native file dialog where the
// platform offers one, else the window's own (FolderChooserDialog in its file
// mode), drawn in the window's colours. Qt Quick's fallback dialog is never
// used: its path bar draws the dark theme's light text on a white strip. Callers see
// one interface: open(), close(), reject(), `visible`, `selectedFile` and the
// `accepted` and `rejected` signals. Both offer every one of `nameFilters`,
// the first chosen at the start.
QtObject {
    id: chooser

    property string title: ""
    property var nameFilters: []
    // The item the window's own chooser is shown over.
    property Item host: null
    property url selectedFile: ""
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
        objectName: "fileChooserDialog"
        parent: chooser.host
        title: chooser.title
        // A file is chosen even when the caller names no filter.
        nameFilters: chooser.nameFilters.length > 0 ? chooser.nameFilters : ["All files (*)"]
        onChosen: function (location) {
            chooser.selectedFile = location
            chooser.accepted()
        }
        onRejected: chooser.rejected()
    }

    property FileDialog platformDialog: FileDialog {
        title: chooser.title
        nameFilters: chooser.nameFilters
        parentWindow: chooser.host ? chooser.host.Window.window : null
        onAccepted: {
            chooser.selectedFile = selectedFile
            chooser.accepted()
        }
        onRejected: chooser.rejected()
    }
}
