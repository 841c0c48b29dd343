import QtQuick
import QtQuick.Controls
import Kolvex

// The context menu of an asset tile. `contextAssetId` is the asset under the
// menu while it is open and 0 otherwise; ids are 64-bit, so never an int.
Popup {
    id: menu

    property real contextAssetId: 0
    signal removeRequested(real assetId, string assetName)

    readonly property var details: appController.selectedDetails || ({})
    readonly property bool hasAsset: contextAssetId > 0
    readonly property bool isFavorite: details.favorite === true
    readonly property var footerState: appController.inspectorFooterState || ({})
    // The controller answers from a look at the asset's files taken on a
    // worker: asked when the menu's asset changes and again when a look answers.
    property bool regenerable: false

    function evaluateRegeneration() {
        regenerable = hasAsset && typeof appController.canRegenerateThumbnail === "function"
                && appController.canRegenerateThumbnail(contextAssetId) === true
    }

    onContextAssetIdChanged: evaluateRegeneration()

    width: 200
    focus: true
    padding: Theme.space4
    z: 200
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onClosed: contextAssetId = 0

    background: Rectangle {
        color: Theme.surfaceRaised
        border.width: 1
        border.color: Theme.border
        radius: Theme.radius
        antialiasing: true
    }

    contentItem: Column {
        spacing: Theme.space4

        Connections {
            target: appController
            ignoreUnknownSignals: true
            function onAssetFilesLooked() {
                menu.evaluateRegeneration()
            }
        }

        AssetContextMenuItem {
            objectName: "openFolderEntry"
            text: "Open Folder"
            glyph: "\u25A1"
            enabled: menu.hasAsset && Number(menu.details.id) === menu.contextAssetId
                     && menu.footerState.openFolderEnabled === true
            onClicked: {
                const folder = menu.details.folder || ""
                menu.close()
                if (typeof appController.openFolder === "function")
                    appController.openFolder(folder)
            }
        }

        AssetContextMenuItem {
            objectName: "favoriteEntry"
            text: menu.isFavorite ? "Remove Favorite" : "Favorite"
            glyph: menu.isFavorite ? "\u2605" : "\u2606"
            enabled: menu.hasAsset
            onClicked: {
                const assetId = menu.contextAssetId
                menu.close()
                if (typeof appController.toggleFavorite === "function")
                    appController.toggleFavorite(assetId)
            }
        }

        AssetContextMenuItem {
            objectName: "regenerateThumbnailEntry"
            text: "Regenerate Thumbnail"
            glyph: "\u21BB"
            enabled: menu.regenerable
            onClicked: {
                const assetId = menu.contextAssetId
                menu.close()
                if (typeof appController.regenerateThumbnail === "function")
                    appController.regenerateThumbnail(assetId)
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.borderSubtle
        }

        AssetContextMenuItem {
            objectName: "removeAssetEntry"
            text: "Remove Asset"
            glyph: "\u2212"
            danger: true
            helpText: "Removes this asset from Zarnith. Source files are not deleted."
            enabled: menu.hasAsset
            onClicked: {
                const assetId = menu.contextAssetId
                const name = menu.details.name || ""
                menu.close()
                menu.removeRequested(assetId, name)
            }
        }
    }
}
