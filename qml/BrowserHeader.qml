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
    // Assets a running scan has found so far (-1: none, or no scan). The list
    // takes them only when the scan ends: until then the count says so.
    property real scanAssetsFound: -1
    // Something online answered the search (the catalog holds assets, or a
    // provider's rows came): otherwise every result counted is local.
    property bool onlineAnswered: true
    // The library is being read at start-up: the grid's count is not yet
    // the library's.
    property bool libraryLoading: false
    property string notificationText: ""
    property bool activityActive: false
    property string activityLabel: "Library up to date"
    property int activityCompleted: 0
    property int activityTotal: 0
    property bool activityIndeterminate: false
    property string activityDetail: ""
    // The pointer rests on the notification: it is being read.
    readonly property bool notificationHovered: panelMouse.containsMouse

    readonly property string separator: "  \u203A  "
    // A type scope is named as its chip names it.
    readonly property string classTitle: collectionClass === "mesh" ? "Meshes"
                                         : collectionClass === "material" ? "Materials"
                                         : collectionClass === "hdri" ? "HDRIs"
                                         : collectionClass.length > 0
                                           ? collectionClass.charAt(0).toUpperCase() + collectionClass.slice(1)
                                           : ""
    readonly property string workspaceName: favoritesOnly ? "Favorites" : "Local Library"
    readonly property string breadcrumbText: {
        if (onlineMode)
            return "Workspace" + separator + "Online"
        if (collectionClass.length > 0)
            return "Workspace" + separator + workspaceName + separator + classTitle
                    + (collectionPath.length > 0 ? separator + collectionPath : "")
        return "Workspace" + separator + workspaceName
    }
    readonly property string titleText: {
        if (onlineMode)
            return "Online assets"
        if (collectionClass.length > 0)
            return classTitle
        if (favoritesOnly)
            return "Favorites"
        return "All assets"
    }
    // Counts read with the thousands separator, as every count of the window.
    function count(value) {
        return Number(value).toLocaleString(Qt.locale("en_US"), "f", 0)
    }
    // "1 asset", "2 assets".
    function counted(value, one, many) {
        return count(value) + " " + (Number(value) === 1 ? one : many)
    }
    readonly property string countText: {
        if (onlineMode)
            return counted(onlineCount, "online asset", "online assets")
        if (unifiedSearchMode)
            return onlineAnswered ? counted(unifiedTotal, "local + online result", "local + online results")
                                  : counted(unifiedTotal, "local result", "local results")
        if (libraryLoading)
            return "Counting assets\u2026"
        if (scanAssetsFound > localCount && !favoritesOnly && collectionClass.length === 0)
            return counted(localCount, "asset", "assets") + " · " + count(scanAssetsFound)
                    + " found by the scan so far"
        return counted(localCount, "asset", "assets")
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
                id: breadcrumbLabel
                objectName: "breadcrumbLabel"
                text: header.breadcrumbText
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: 11
            }

            Text {
                id: titleLabel
                objectName: "titleLabel"
                text: header.titleText
                textFormat: Text.PlainText
                color: Theme.textPrimary
                font.pixelSize: 19
                font.weight: Font.DemiBold
            }

            Text {
                id: countLabel
                objectName: "countLabel"
                text: header.countText
                textFormat: Text.PlainText
                color: Theme.textTertiary
                font.pixelSize: 11
            }
        }
    }

    // The notification's one-line width, measured apart from the label so
    // that the panel's width never depends on the label's own layout.
    TextMetrics {
        id: notificationMetrics
        font.pixelSize: 11
        text: header.notificationText
    }

    Item {
        id: notificationPanel
        objectName: "notificationPanel"

        // The activity indicator keeps this width; a notification widens the
        // panel into whatever the texts on the left leave free, and wraps
        // onto a second line where even that is too narrow.
        readonly property real baseWidth: Math.min(148, 0.235 * header.width)
        readonly property real textBlockWidth: Math.max(breadcrumbLabel.implicitWidth,
                                                        titleLabel.implicitWidth,
                                                        countLabel.implicitWidth)
        readonly property real freeWidth: header.width - 2 * Theme.space24 - Theme.gap - textBlockWidth
        readonly property real wantedWidth: header.notificationText.length > 0
                                            ? Math.ceil(notificationMetrics.advanceWidth) + 2 : 0

        anchors.right: parent.right
        anchors.rightMargin: Theme.space24
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(baseWidth, Math.min(wantedWidth, freeWidth))
        height: header.activityActive ? (header.notificationText.length > 0 ? 62 : 48) : 30
        visible: header.activityActive || header.notificationText.length > 0

        ColumnLayout {
            anchors.fill: parent
            spacing: 2

            BackgroundActivityIndicator {
                objectName: "backgroundActivityIndicator"
                Layout.preferredWidth: notificationPanel.baseWidth
                Layout.alignment: Qt.AlignRight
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
                wrapMode: Text.Wrap
                maximumLineCount: 2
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
