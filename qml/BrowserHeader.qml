import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The browser column's header strip: where the user is (breadcrumb and
// title), how many assets the shown list holds, and at the right end the
// background activity and the latest notification. It keeps no state: the
// column binds every input below.
Rectangle {
    id: header

    property bool onlineMode: false
    property bool unifiedSearchMode: false
    property bool favoritesOnly: false
    property string collectionClass: ""
    property string collectionPath: ""
    property int localCount: 0
    property int onlineCount: 0
    property int unifiedTotal: 0
    property string notificationText: ""
    property bool activityActive: false
    property string activityLabel: "Library up to date"
    property int activityCompleted: 0
    property int activityTotal: 0
    property bool activityIndeterminate: false
    property string activityDetail: ""

    readonly property string separator: "  \u203A  "
    readonly property string capitalisedClass: collectionClass.length > 0
                                               ? collectionClass.charAt(0).toUpperCase() + collectionClass.slice(1)
                                               : ""
    readonly property string breadcrumbText: {
        if (onlineMode)
            return "Workspace" + separator + "Online"
        if (collectionClass.length > 0)
            return "Workspace" + separator + "Local Library" + separator + capitalisedClass
                    + (collectionPath.length > 0 ? separator + collectionPath : "")
        if (favoritesOnly)
            return "Workspace" + separator + "Favorites"
        return "Workspace" + separator + "Local Library"
    }
    readonly property string titleText: {
        if (onlineMode)
            return "Online assets"
        if (collectionClass.length > 0)
            return capitalisedClass
        return "All assets"
    }
    readonly property string countText: {
        if (onlineMode)
            return onlineCount + " online assets"
        if (unifiedSearchMode)
            return unifiedTotal + " local + online results"
        return localCount + " assets"
    }

    implicitHeight: 68
    color: Theme.workspace
    border.width: 1
    border.color: Theme.borderSubtle

    RowLayout {
        objectName: "headerTextRow"
        anchors.fill: parent
        anchors.leftMargin: Theme.space24
        anchors.rightMargin: notificationPanel.visible
                             ? notificationPanel.width + Theme.space24 + Theme.gap
                             : Theme.space24
        spacing: Theme.gap

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Text {
                objectName: "breadcrumbLabel"
                text: header.breadcrumbText
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: 11
            }

            Text {
                objectName: "titleLabel"
                text: header.titleText
                textFormat: Text.PlainText
                color: Theme.textPrimary
                font.pixelSize: 19
                font.weight: Font.DemiBold
            }

            Text {
                objectName: "countLabel"
                text: header.countText
                textFormat: Text.PlainText
                color: Theme.textTertiary
                font.pixelSize: 11
            }
        }
    }

    Item {
        id: notificationPanel
        objectName: "notificationPanel"
        anchors.right: parent.right
        anchors.rightMargin: Theme.space24
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(148, 0.235 * header.width)
        height: header.activityActive ? (header.notificationText.length > 0 ? 62 : 48) : 30
        visible: header.activityActive || header.notificationText.length > 0

        ColumnLayout {
            anchors.fill: parent
            spacing: 2

            BackgroundActivityIndicator {
                objectName: "backgroundActivityIndicator"
                Layout.fillWidth: true
                Layout.preferredHeight: 30
                active: header.activityActive
                label: header.activityLabel
                completed: header.activityCompleted
                total: header.activityTotal
                indeterminate: header.activityIndeterminate
                detail: header.activityDetail
            }

            Text {
                objectName: "notificationLabel"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: header.notificationText.length > 0
                text: header.notificationText
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: 11
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }

        // Hover only: clicks pass through to what lies below.
        MouseArea {
            id: panelMouse
            objectName: "notificationMouse"
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
        }

        PlainToolTip {
            objectName: "notificationToolTip"
            visible: panelMouse.containsMouse && header.notificationText.length > 0
            text: header.notificationText
        }
    }
}
