import QtQuick
import QtQuick.Controls
import Kolvex

// A modal confirmation with a word-wrapped body and Cancel beside one action.
Dialog {
    id: dialog

    property string bodyText: ""
    property string actionText: ""
    property bool actionHighlighted: false
    signal actionChosen()

    modal: true
    focus: true
    width: 390
    anchors.centerIn: Overlay.overlay
    padding: 0
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: Theme.panel
        border.color: Theme.border
        radius: Theme.radius
    }

    header: Label {
        text: dialog.title
        color: Theme.textPrimary
        font.pixelSize: 14
        font.weight: Font.DemiBold
        padding: 18
        bottomPadding: 0
        elide: Text.ElideRight
    }

    contentItem: Label {
        objectName: "confirmationBody"
        text: dialog.bodyText
        // The body may carry an asset's name, which is file data.
        textFormat: Text.PlainText
        color: Theme.textPrimary
        wrapMode: Text.Wrap
        padding: 18
    }

    footer: Item {
        implicitHeight: footerRow.implicitHeight + 2 * Theme.space12

        Row {
            id: footerRow
            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.compactGap

            Button {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: dialog.close()
            }

            Button {
                objectName: "actionButton"
                text: dialog.actionText
                highlighted: dialog.actionHighlighted
                onClicked: {
                    // Acts once: a click that arrives while closing does nothing.
                    if (!dialog.opened)
                        return
                    dialog.actionChosen()
                    dialog.close()
                }
            }
        }
    }
}
