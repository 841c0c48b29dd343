import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The strip under the Quick Search results: the match count, why the online
// results are missing if they are, and the button that hands the query over
// to the main window.
Item {
    id: footer
    objectName: "footer"

    required property var host

    visible: host.activeSearch

    Rectangle {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.borderSubtle
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.space4
        anchors.rightMargin: Theme.space4
        spacing: 0

        Text {
            objectName: "resultCountLabel"
            Layout.alignment: Qt.AlignVCenter
            text: Number(footer.host.totalResultCount).toLocaleString(Qt.locale("en_US"), "f", 0)
                  + (footer.host.totalResultCount === 1 ? " result" : " results")
            font.pixelSize: 11
            color: Theme.textSecondary
        }

        // Why the online results are missing (a failed Sketchfab search);
        // the local ones above stand.
        Text {
            id: onlineError
            objectName: "onlineErrorLabel"
            Layout.alignment: Qt.AlignVCenter
            Layout.fillWidth: true
            Layout.leftMargin: Theme.space12
            visible: text.length > 0
            text: appController.quickSearchOnlineError
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 11
            color: Theme.textError

            // Cut short in a narrow window: the whole text under the pointer.
            HoverHandler { id: onlineErrorHover }
            PlainToolTip {
                visible: onlineErrorHover.hovered && onlineError.truncated
                text: onlineError.text
            }
        }

        Item {
            Layout.fillWidth: true
            visible: !onlineError.visible
        }

        ToolButton {
            id: openMainButton
            objectName: "openMainWindowButton"
            text: "\u2922"
            focusPolicy: Qt.NoFocus
            hoverEnabled: true
            Layout.preferredWidth: Theme.compactControlHeight
            Layout.preferredHeight: Theme.compactControlHeight
            Layout.alignment: Qt.AlignVCenter

            contentItem: Text {
                text: openMainButton.text
                font.pixelSize: 18
                color: openMainButton.hovered ? Theme.textPrimary : Theme.textSecondary
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: Theme.radius
                color: openMainButton.pressed ? Theme.pressed
                                              : (openMainButton.hovered ? Theme.hover : "transparent")
            }

            PlainToolTip {
                visible: openMainButton.hovered
                text: "Open Zarnith"
            }

            onClicked: {
                // The text as typed: the filter chip's suffix stays behind.
                appController.searchText = footer.host.queryText()
                appController.bringMainWindowForward()
                footer.host.hideQuickSearch()
            }
        }
    }
}
