import QtQuick
import QtQuick.Controls
import Kolvex

// Shown in place of the first-run panel while the library file cannot be
// opened: which file, why (whole, as plain text), and what can be done.
// Nothing here makes a new library unless the user asks for one.
Column {
    id: panel

    width: Math.min(560, parent ? parent.width - 2 * Theme.space24 : 560)
    spacing: Theme.space12

    Label {
        objectName: "libraryUnavailableTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Your library could not be opened"
        color: Theme.textPrimary
        font.pixelSize: 20
        font.bold: true
    }

    Label {
        objectName: "libraryProblemText"
        width: parent.width
        text: appController.libraryProblem || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Theme.textSecondary
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Theme.space8

        Button {
            objectName: "restoreLibraryButton"
            visible: (appController.libraryBackupLabel || "") !== ""
            text: appController.libraryBackupLabel || ""
            onClicked: appController.restoreLibraryBackup()
        }
        Button {
            objectName: "startNewLibraryButton"
            visible: appController.libraryCanStartNew === true
            text: "Start a New Library"
            onClicked: appController.startNewLibrary()
        }
        Button {
            objectName: "retryLibraryButton"
            visible: appController.libraryCanRetry === true
            text: "Try Again"
            onClicked: appController.retryOpenLibrary()
        }
    }
}
