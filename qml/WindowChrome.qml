import QtQuick
import QtQuick.Controls
import Kolvex

// The frameless window's own title bar: badge, product and location labels,
// the announcements bell and the window buttons. A press on anything that is
// not a button moves the window.
Rectangle {
    id: chrome

    property var hostWindow: null
    readonly property bool announcementsAvailable: hostWindow ? hostWindow.announcementApiAvailable : false
    readonly property var announcements: hostWindow ? hostWindow.announcements : null
    readonly property bool bellHovered: announcementButton.hovered
    readonly property int unreadCount: announcements && announcements.unreadCount !== undefined
                                       ? announcements.unreadCount : 0

    height: 42
    color: Theme.panel
    border.width: 1
    border.color: Theme.borderSubtle
    z: 100

    WindowDragArea {
        objectName: "windowMoveArea"
        anchors.fill: parent
        hostWindow: chrome.hostWindow
    }

    Row {
        id: content
        anchors.fill: parent
        anchors.leftMargin: Theme.space12
        spacing: Theme.space8

        Rectangle {
            objectName: "titleBadge"
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            radius: Theme.radiusSmall
            color: Theme.surfaceRaised
            border.color: Theme.borderStrong

            Label {
                anchors.centerIn: parent
                text: "3D"
                color: Theme.textPrimary
                font.pixelSize: 9
                font.weight: Font.DemiBold
            }
        }

        Label {
            id: productLabel
            objectName: "productLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: "Zarnith"
            color: Theme.textPrimary
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }

        Item {
            // Takes what the badge, the product label and the buttons leave.
            width: Math.max(0, content.width - x - content.spacing - buttons.width)
            height: parent.height

            Label {
                objectName: "locationLabel"
                anchors.fill: parent
                anchors.leftMargin: Theme.space8
                verticalAlignment: Text.AlignVCenter
                // The page the window shows, as the sidebar names it.
                text: "Workspace  \u203A  " + (chrome.hostWindow && chrome.hostWindow.onlineMode ? "Online"
                                              : appController.favoritesOnly === true ? "Favorites"
                                              : "Local Library")
                color: Theme.textTertiary
                font.pixelSize: 11
                elide: Text.ElideRight
            }
        }

        Row {
            id: buttons
            height: parent.height
            spacing: 0

            TitleBarButton {
                id: announcementButton
                objectName: "announcementBellButton"
                width: 42
                height: parent.height
                enabled: chrome.announcementsAvailable
                toolTipText: "What's new"
                Accessible.name: "What's new"
                onClicked: chrome.hostWindow.toggleAnnouncementInbox()

                BellGlyph {
                    objectName: "bellGlyph"
                    anchors.centerIn: parent
                    strokeColor: announcementButton.glyphColor
                }

                Rectangle {
                    objectName: "unreadDot"
                    width: 7
                    height: 7
                    radius: 4
                    color: Theme.accent
                    visible: chrome.announcementsAvailable && chrome.unreadCount > 0
                    x: parent.width / 2 + 8 - width
                    y: parent.height / 2 - 8
                }
            }

            TitleBarButton {
                id: minimizeButton
                objectName: "minimizeButton"
                width: 46
                height: parent.height
                toolTipText: "Minimize"
                onClicked: chrome.hostWindow.showMinimized()

                Rectangle {
                    anchors.centerIn: parent
                    width: 12
                    height: 1
                    color: minimizeButton.glyphColor
                }
            }

            TitleBarButton {
                id: maximizeButton
                objectName: "maximizeButton"
                readonly property bool maximized: chrome.hostWindow
                                                  ? chrome.hostWindow.visibility === Window.Maximized
                                                  : false
                width: 46
                height: parent.height
                toolTipText: maximized ? "Restore" : "Maximize"
                onClicked: maximized ? chrome.hostWindow.showNormal() : chrome.hostWindow.showMaximized()

                Rectangle {
                    objectName: "maximizeGlyph"
                    visible: !maximizeButton.maximized
                    anchors.centerIn: parent
                    width: 11
                    height: 10
                    color: "transparent"
                    border.width: 1
                    border.color: maximizeButton.glyphColor
                }

                Rectangle {
                    objectName: "restoreGlyphBack"
                    visible: maximizeButton.maximized
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: 2
                    anchors.verticalCenterOffset: -2
                    width: 10
                    height: 8
                    color: "transparent"
                    border.width: 1
                    border.color: maximizeButton.glyphColor
                }

                Rectangle {
                    objectName: "restoreGlyphFront"
                    visible: maximizeButton.maximized
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: -2
                    anchors.verticalCenterOffset: 2
                    width: 10
                    height: 8
                    color: maximizeButton.hovered ? Theme.hover : Theme.panel
                    border.width: 1
                    border.color: maximizeButton.glyphColor
                }
            }

            TitleBarButton {
                id: closeButton
                objectName: "closeButton"
                width: 46
                height: parent.height
                hoverColor: "#7D3034"
                toolTipText: "Close"
                onClicked: chrome.hostWindow.close()

                Rectangle {
                    anchors.centerIn: parent
                    width: 15
                    height: 1
                    rotation: 45
                    antialiasing: true
                    color: closeButton.glyphColor
                }

                Rectangle {
                    anchors.centerIn: parent
                    width: 15
                    height: 1
                    rotation: -45
                    antialiasing: true
                    color: closeButton.glyphColor
                }
            }
        }
    }
}
