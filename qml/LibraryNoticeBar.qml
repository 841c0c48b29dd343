import QtQuick
import QtQuick.Controls
import Kolvex

// A strip above the grid while the library is open but not whole: opened
// read-only, found damaged, or its copy kept for the library it replaced.
// The text is the controller's, shown whole.
Rectangle {
    id: bar

    implicitHeight: visible ? content.implicitHeight + 2 * Theme.space8 : 0
    radius: Theme.radius
    color: Theme.surfaceElevated
    border.color: Theme.borderStrong
    border.width: 1

    Row {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: Theme.space12
        anchors.rightMargin: Theme.space12
        spacing: Theme.space12

        Label {
            objectName: "libraryNoticeText"
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - (restore.visible ? restore.width + content.spacing : 0)
                   - (letGo.visible ? letGo.width + content.spacing : 0)
            text: appController.libraryProblem || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.textPrimary
        }
        Button {
            id: restore
            objectName: "libraryNoticeRestoreButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: (appController.libraryBackupLabel || "") !== ""
            text: appController.libraryBackupLabel || ""
            onClicked: appController.restoreLibraryBackup()
        }
        Button {
            id: letGo
            objectName: "libraryNoticeLetCopyGoButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: appController.libraryCopyCanGo === true
            text: "Let the Copy Go"
            onClicked: appController.letLibraryCopyGo()
        }
    }
}
