import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The middle pane: the header strip over the current workspace's list area,
// with the search island floating over its bottom.
Rectangle {
    id: browser

    color: Theme.workspace

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        BrowserHeader {
            id: inspectorFooter
            objectName: "inspectorFooter"
            Layout.fillWidth: true
            Layout.preferredHeight: 68

            onlineMode: window.onlineMode
            unifiedSearchMode: window.unifiedSearchMode
            favoritesOnly: appController.favoritesOnly === true
            collectionClass: appController.collectionTechnicalClass !== undefined
                             ? String(appController.collectionTechnicalClass) : ""
            collectionPath: appController.collectionTaxonomyPath !== undefined
                            ? String(appController.collectionTaxonomyPath) : ""
            localCount: window.localGrid ? window.localGrid.count : 0
            libraryLoading: appController.libraryLoaded === false
            scanAssetsFound: appController.scanning === true && appController.scanAssetsFound !== undefined
                             ? Number(appController.scanAssetsFound) : -1
            // The online grid arrives with the online browser; until it is
            // loaded there is nothing to count.
            onlineCount: window.onlineGridItem ? window.onlineGridItem.count : 0
            unifiedTotal: appController.unifiedSearchModel
                          && appController.unifiedSearchModel.totalMatchCount !== undefined
                          ? appController.unifiedSearchModel.totalMatchCount : 0
            onlineAnswered: appController.localSearchOnly !== true
                            && (appController.onlineCatalogEmpty === false
                                || (appController.unifiedSearchModel
                                    && appController.unifiedSearchModel.remoteResultCount > 0))
            notificationText: window.shownNotification
            activityActive: appController.backgroundActivityActive === true
            activityLabel: appController.backgroundActivityLabel !== undefined
                           ? String(appController.backgroundActivityLabel) : "Library up to date"
            activityCompleted: appController.backgroundActivityCompleted !== undefined
                               ? appController.backgroundActivityCompleted : 0
            activityTotal: appController.backgroundActivityTotal !== undefined
                           ? appController.backgroundActivityTotal : 0
            activityIndeterminate: appController.backgroundActivityIndeterminate === true
            activityDetail: appController.backgroundActivityDetail
                            ? String(appController.backgroundActivityDetail) : ""
            onNotificationHoveredChanged: window.notificationHeld = notificationHovered
        }

        // Built only while the online workspace is shown: its grid, tiles
        // and thumbnail requests cost nothing elsewhere.
        Loader {
            id: onlineBrowserLoader
            objectName: "onlineBrowserLoader"
            Layout.fillWidth: true
            Layout.fillHeight: window.onlineMode
            Layout.preferredHeight: 0
            visible: window.onlineMode
            active: window.onlineMode
            sourceComponent: Component {
                OnlineBrowser {
                    objectName: "onlineBrowserContent"
                }
            }
            onItemChanged: {
                window.onlineGridItem = item ? item.grid : null
                window.onlineCreatorComboItem = item ? item.creatorCombo : null
            }
        }

        LocalBrowserArea {
            id: localBrowserArea
            objectName: "localBrowserArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !window.onlineMode
        }
    }

    SearchIsland {
        id: searchIsland
        objectName: "searchIsland"
        width: Math.min(520, Math.max(0, browser.width - 2 * Theme.space16))
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.space16
    }

    // The loader is a focus scope: the grid inside takes focus only while
    // the loader holds it. Written when the wish changes, not bound, as in
    // LocalBrowserArea.
    readonly property bool onlineBrowserWantsFocus: window.onlineMode
                                                    && !(window.searchField && window.searchField.activeFocus)
    onOnlineBrowserWantsFocusChanged: onlineBrowserLoader.focus = onlineBrowserWantsFocus

    Component.onCompleted: {
        onlineBrowserLoader.focus = onlineBrowserWantsFocus
        window.searchField = searchIsland.field
        appController.traceStartup("library content shell ready")
    }
}
