import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// Every announcement of the service's inbox model with its read state and
// action. Read state and links are the service's: a row only asks. Without
// a service everything reads as empty and nothing is called. Feed texts are
// plain text, wrapped anywhere so an unbroken word stays inside its row.
Popup {
    id: inbox

    property var announcementService: null
    readonly property bool serviceAvailable: announcementService !== null
                                             && announcementService !== undefined
    readonly property int unreadCount: serviceAvailable && announcementService.unreadCount !== undefined
                                       ? announcementService.unreadCount : 0
    readonly property bool feedUnreachable: serviceAvailable && announcementService.feedUnreachable === true
    readonly property bool feedMissing: serviceAvailable && announcementService.feedConfigured === false

    function markRead(itemId) {
        if (serviceAvailable)
            announcementService.markRead(itemId)
    }

    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? Math.min(440, parent.width - 24) : 440
    height: parent ? Math.min(560, parent.height - 56) : 560
    // Only the frame's own pixel: rows reaching the edge would paint over
    // the border and the rounded corners.
    padding: 1

    background: Rectangle {
        color: Theme.panel
        border.width: 1
        border.color: Theme.border
        radius: Theme.panelRadius
        antialiasing: true
    }

    contentItem: ColumnLayout {
        spacing: 0
        Accessible.name: "What's new"

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.space12
            spacing: Theme.space8

            Text {
                Layout.fillWidth: true
                text: "What's new"
                textFormat: Text.PlainText
                color: Theme.textPrimary
                font.pixelSize: 14
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }

            Button {
                id: markAllButton
                objectName: "announcementMarkAllRead"
                visible: inbox.serviceAvailable && inbox.unreadCount > 0
                Layout.preferredHeight: Theme.compactControlHeight
                leftPadding: Theme.space12
                rightPadding: Theme.space12
                topPadding: 0
                bottomPadding: 0
                hoverEnabled: true
                text: "Mark all read"
                onClicked: {
                    if (inbox.serviceAvailable)
                        inbox.announcementService.markAllRead()
                }

                contentItem: Text {
                    text: markAllButton.text
                    textFormat: Text.PlainText
                    font: markAllButton.font
                    color: Theme.textPrimary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: Theme.radius
                    color: markAllButton.hovered ? Theme.hover : "transparent"
                    border.width: 1
                    border.color: Theme.borderSubtle
                }
            }

            AbstractButton {
                id: closeButton
                objectName: "announcementCloseButton"
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                hoverEnabled: true
                Accessible.name: "Close announcements"
                onClicked: inbox.close()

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
                    color: closeButton.hovered ? Theme.hover : "transparent"
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.borderSubtle
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Keeps the last row clear of the rounded bottom corners.
            Layout.bottomMargin: Theme.radiusSmall

            ListView {
                id: announcementList
                objectName: "announcementList"
                anchors.fill: parent
                clip: true
                model: inbox.serviceAvailable ? inbox.announcementService.model : null
                boundsBehavior: Flickable.StopAtBounds
                spacing: 0
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                delegate: Item {
                    id: row

                    required property string itemId
                    required property string title
                    required property string body
                    required property var publishedAt
                    required property bool unread
                    required property string actionLabel
                    required property string priority

                    objectName: itemId
                    width: ListView.view ? ListView.view.width : 0
                    height: card.height
                    // Only unread rows are Tab stops. Qt refuses to drop the
                    // stop while the row has the focus (a row read by its
                    // keys), so that waits until the focus moves on.
                    function syncTabStop() {
                        if (unread || !activeFocus)
                            activeFocusOnTab = unread
                    }
                    onUnreadChanged: syncTabStop()
                    onActiveFocusChanged: syncTabStop()
                    Component.onCompleted: syncTabStop()
                    Accessible.role: Accessible.ListItem
                    Accessible.name: title
                    Accessible.description: body

                    Keys.onPressed: function (event) {
                        const marks = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                                      || event.key === Qt.Key_Space
                        if (marks && row.unread) {
                            inbox.markRead(row.itemId)
                            event.accepted = true
                        } else {
                            event.accepted = false
                        }
                    }

                    HoverHandler {
                        id: rowHover
                    }

                    Rectangle {
                        id: card
                        objectName: "announcementCard"
                        width: row.width
                        height: column.implicitHeight + 2 * Theme.space12
                        color: rowHover.hovered ? Theme.hover : Theme.panel

                        MouseArea {
                            objectName: "announcementClickArea"
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.LeftButton
                            cursorShape: row.unread ? Qt.PointingHandCursor : Qt.ArrowCursor
                            onClicked: {
                                if (row.unread)
                                    inbox.markRead(row.itemId)
                            }
                        }

                        Column {
                            id: column
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.margins: Theme.space12
                            spacing: Theme.space8

                            Row {
                                width: parent.width
                                spacing: Theme.space4

                                Rectangle {
                                    id: unreadDot
                                    objectName: "announcementUnreadDot"
                                    visible: row.unread
                                    width: 6
                                    height: 6
                                    radius: 3
                                    color: Theme.accent
                                    // Centred on the title's first line.
                                    y: Math.round((titleMetrics.height - height) / 2)
                                }

                                Text {
                                    id: titleText
                                    objectName: "announcementTitle"
                                    width: parent.width - (unreadDot.visible ? unreadDot.width + parent.spacing : 0)
                                           - (importantTag.visible ? importantTag.width + parent.spacing : 0)
                                    text: row.title
                                    textFormat: Text.PlainText
                                    color: Theme.textPrimary
                                    font.pixelSize: 12
                                    font.weight: row.unread ? Font.DemiBold : Font.Medium
                                    wrapMode: Text.Wrap
                                }

                                Text {
                                    id: importantTag
                                    objectName: "announcementImportant"
                                    visible: row.priority === "critical"
                                    text: "Important"
                                    textFormat: Text.PlainText
                                    color: Theme.silverHighlight
                                    font.pixelSize: 10
                                    y: Math.round((titleMetrics.height - height) / 2)
                                }

                                FontMetrics {
                                    id: titleMetrics
                                    font: titleText.font
                                }
                            }

                            Text {
                                objectName: "announcementBody"
                                width: parent.width
                                text: row.body
                                textFormat: Text.PlainText
                                color: Theme.textSecondary
                                font.pixelSize: 11
                                wrapMode: Text.Wrap
                            }

                            RowLayout {
                                width: parent.width
                                spacing: Theme.space8

                                Text {
                                    objectName: "announcementDate"
                                    Layout.fillWidth: true
                                    text: row.publishedAt === undefined || row.publishedAt === null
                                          ? "" : String(row.publishedAt)
                                    textFormat: Text.PlainText
                                    color: Theme.textTertiary
                                    font.pixelSize: 10
                                    elide: Text.ElideRight
                                }

                                Button {
                                    id: actionButton
                                    objectName: "announcementAction"
                                    visible: row.actionLabel.length > 0
                                    Layout.preferredHeight: Theme.compactControlHeight
                                    Layout.maximumWidth: column.width / 2
                                    leftPadding: Theme.space12
                                    rightPadding: Theme.space12
                                    topPadding: 0
                                    bottomPadding: 0
                                    hoverEnabled: true
                                    text: row.actionLabel
                                    onClicked: {
                                        // Taken before markRead: the read
                                        // state changes the row under us.
                                        const id = row.itemId
                                        if (!inbox.serviceAvailable)
                                            return
                                        if (row.unread)
                                            inbox.announcementService.markRead(id)
                                        inbox.announcementService.openAction(id)
                                    }

                                    contentItem: Text {
                                        text: actionButton.text
                                        textFormat: Text.PlainText
                                        font: actionButton.font
                                        color: Theme.textPrimary
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                        elide: Text.ElideRight
                                    }
                                    background: Rectangle {
                                        radius: Theme.radius
                                        color: actionButton.hovered ? Theme.hover : Theme.surfaceRaised
                                        border.width: 1
                                        border.color: Theme.borderSubtle
                                    }
                                }
                            }
                        }
                    }

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: Theme.borderSubtle
                    }
                }
            }

            Text {
                objectName: "announcementEmptyState"
                visible: announcementList.count === 0
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: Theme.space24
                // An empty list after a failed fetch means nothing is known,
                // not that nothing is new.
                text: inbox.feedMissing ? "No announcements feed is configured."
                      : inbox.feedUnreachable ? "The announcements feed could not be reached. It is tried again later."
                      : "You're all caught up."
                textFormat: Text.PlainText
                color: Theme.textSecondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }
}
