import QtQuick
import QtQuick.Controls
import Kolvex

// The announcements service's current toast. It calls nothing: its host
// binds the three texts and answers the two signals. Feed texts are plain
// text (markup would be drawn, and <img> sources fetched), wrapped anywhere
// so one unbroken word stays inside the card.
Item {
    id: toast

    property string title: ""
    property string body: ""
    property bool critical: false
    property bool entered: false

    signal dismissRequested()
    signal whatsNewRequested()

    implicitWidth: 480
    implicitHeight: toastCard.height
    width: parent ? Math.min(480, parent.width) : implicitWidth
    height: implicitHeight

    // Fades in while sliding 10 px down to its place; no exit animation:
    // the host destroys it.
    opacity: entered ? 1 : 0
    transform: Translate {
        y: toast.entered ? 0 : -10
        Behavior on y {
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }
    }
    Behavior on opacity {
        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
    }

    // Started once: a later change of `critical` neither starts nor stops it.
    Timer {
        id: dismissTimer
        objectName: "dismissTimer"
        interval: 10000
        onTriggered: toast.dismissRequested()
    }

    Component.onCompleted: {
        if (!toast.critical)
            dismissTimer.start()
        // The host may have destroyed it by then (the service withdrew it).
        Qt.callLater(function () {
            if (toast)
                toast.entered = true
        })
    }

    Rectangle {
        id: toastCard
        objectName: "toastCard"
        width: toast.width
        height: column.implicitHeight + 2 * Theme.space12
        color: Theme.panel
        border.width: 1
        border.color: toast.critical ? Theme.silverHighlight : Theme.borderStrong
        radius: Theme.panelRadius
        antialiasing: true

        Column {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: Theme.space12
            spacing: Theme.space8

            Row {
                width: parent.width
                spacing: Theme.space8

                Text {
                    objectName: "toastTitle"
                    width: parent.width - dismissButton.width - parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    text: toast.title
                    textFormat: Text.PlainText
                    color: Theme.textPrimary
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }

                AbstractButton {
                    id: dismissButton
                    objectName: "announcementDismissButton"
                    width: 26
                    height: 26
                    hoverEnabled: true
                    Accessible.name: "Dismiss announcement"
                    onClicked: toast.dismissRequested()

                    contentItem: Text {
                        text: "\u00D7"
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font.pixelSize: 18
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: Theme.radiusSmall
                        color: dismissButton.hovered ? Theme.hover : "transparent"
                    }
                }
            }

            Text {
                objectName: "toastBody"
                width: parent.width
                text: toast.body
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }

            Button {
                id: whatsNewButton
                objectName: "announcementInboxButton"
                height: Theme.compactControlHeight
                implicitHeight: Theme.compactControlHeight
                leftPadding: Theme.space12
                rightPadding: Theme.space12
                topPadding: 0
                bottomPadding: 0
                hoverEnabled: true
                text: "See what's new"
                onClicked: toast.whatsNewRequested()

                contentItem: Text {
                    text: whatsNewButton.text
                    textFormat: Text.PlainText
                    font: whatsNewButton.font
                    color: Theme.textPrimary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: Theme.radius
                    color: whatsNewButton.hovered ? Theme.hover : Theme.surfaceRaised
                    border.width: 1
                    border.color: Theme.borderSubtle
                }
            }
        }
    }
}
