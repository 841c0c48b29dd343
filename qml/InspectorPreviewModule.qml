import QtQuick
import QtQuick.Controls
import Kolvex

// The selected asset's 3D preview: its mesh in an interactive viewport when
// one can be loaded, otherwise a still image (its thumbnail, or a texture
// chosen in the file list). Small meshes load by themselves, larger ones
// wait for the button; dragging orbits the view, and the current view can
// become the asset's thumbnail.
InspectorModule {
    id: previewModule

    // The inspector pane: its preview selection decides what is shown.
    property var pane: null
    readonly property var details: pane ? pane.selectedDetails : ({})
    readonly property alias viewport: previewViewport
    // The controller answers from a look at the asset's files taken on a
    // worker: it is asked when the selection or the settings change and when
    // a look answers, never while the view turns.
    property bool thumbnailRegenerable: false

    function evaluateRegeneration() {
        const assetId = appController.selectedAssetId !== undefined ? Number(appController.selectedAssetId) : 0
        thumbnailRegenerable = assetId > 0 && typeof appController.canRegenerateThumbnail === "function"
                && appController.canRegenerateThumbnail(assetId) === true
    }

    // The grab arrives later; it is dropped when the selection moved on, so
    // one asset's picture never becomes another's thumbnail.
    function captureThumbnail() {
        const assetId = appController.selectedAssetId !== undefined ? Number(appController.selectedAssetId) : 0
        if (!(assetId > 0) || typeof appController.updateThumbnailFromPreview !== "function")
            return
        previewViewport.grabToImage(function (result) {
            if (Number(appController.selectedAssetId) !== assetId)
                return
            appController.updateThumbnailFromPreview(assetId, result.image)
        })
    }

    contentMargin: Theme.space8

    Connections {
        target: appController
        function onSelectedAssetChanged() {
            const pane = previewModule.pane
            if (pane && pane.previewSelectionAssetId !== Number(appController.selectedAssetId))
                pane.resetPreviewSelection()
            previewModule.evaluateRegeneration()
            previewViewport.maybeAutoLoad()
        }
        function onSettingsChanged() {
            previewModule.evaluateRegeneration()
            previewViewport.maybeAutoLoad()
        }
    }

    // Stand-in controllers of the online views have no file look to report.
    Connections {
        target: appController
        ignoreUnknownSignals: true
        function onAssetFilesLooked() {
            previewModule.evaluateRegeneration()
        }
    }

    Rectangle {
        id: previewFrame
        objectName: "previewFrame"
        width: parent.width
        height: width
        color: Theme.previewSurface
        border.width: 1
        border.color: Theme.borderSubtle
        radius: Theme.cardRadius
        clip: true
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#1A1A1A" }
            GradientStop { position: 0.52; color: Theme.previewSurface }
            GradientStop { position: 1.0; color: "#080808" }
        }

        PreviewViewport {
            id: previewViewport
            objectName: "previewViewport"
            anchors.fill: parent
            anchors.margins: 1
            gradientCenter: Theme.previewGradientCenter
            gradientEdge: Theme.previewGradientEdge
            source: {
                const pane = previewModule.pane
                if (pane && pane.previewSelectionType === "Mesh")
                    return pane.previewSelectionUrl
                if (pane && pane.previewSelectionType === "Texture")
                    return ""
                const details = previewModule.details
                return details && details.meshPreviewPath ? details.meshPreviewPath : ""
            }
            hdriPath: appController.hdriPath !== undefined ? appController.hdriPath : ""
            materialFiles: previewModule.details && previewModule.details.materialFiles
                           ? previewModule.details.materialFiles : []
            visible: String(source).length > 0 && (loading || ready)

            // Loads the mesh by itself only when its size is known and below
            // the user's threshold; anything else waits for the button.
            function maybeAutoLoad() {
                const pane = previewModule.pane
                let size = -1
                if (pane && pane.previewSelectionType === "Mesh") {
                    size = pane.previewSelectionSize
                } else {
                    const details = appController.selectedDetails || ({})
                    const value = Number(details.meshPreviewSize)
                    size = value > 0 ? value : -1
                }
                const megabytes = appController.previewAutoLoadThresholdMb !== undefined
                        ? Number(appController.previewAutoLoadThresholdMb) : 5
                const threshold = megabytes * 1024 * 1024
                if (String(source).length > 0 && size >= 0 && size < threshold
                        && !loading && !ready && error.length === 0)
                    loadPreview()
            }

            onSourceChanged: maybeAutoLoad()
        }

        Image {
            id: staticPreview
            objectName: "staticPreview"
            anchors.fill: parent
            anchors.margins: 5
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            // Bounds the memory a very large texture takes here.
            sourceSize: Qt.size(1024, 1024)
            source: {
                const pane = previewModule.pane
                if (pane && pane.previewSelectionType === "Texture")
                    return LibraryPictures.source(pane.previewSelectionUrl, staticAgain.round)
                return LibraryPictures.source(appController.selectedThumbnailUrl, staticAgain.round)
            }
            visible: !previewViewport.ready

            readonly property LibraryPictureAgain again: LibraryPictureAgain {
                id: staticAgain
                image: staticPreview
            }
        }

        Rectangle {
            id: loadingBadge
            objectName: "previewLoadingBadge"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: Theme.space12
            visible: previewViewport.loading
            width: loadingText.implicitWidth + 2 * Theme.space8
            height: loadingText.implicitHeight + 2 * Theme.space4
            radius: Theme.radiusSmall
            color: Theme.overlay

            Label {
                id: loadingText
                anchors.centerIn: parent
                text: "Loading 3D preview…"
                textFormat: Text.PlainText
                color: Theme.textPrimary
                font.pixelSize: 11
            }
        }

        ToolButton {
            id: updateThumbnailButton
            objectName: "updateThumbnailButton"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: Theme.space8
            width: Theme.compactControlHeight
            height: Theme.compactControlHeight
            padding: 0
            hoverEnabled: true
            visible: previewViewport.visible && previewViewport.ready
                     && (Math.abs(previewViewport.yaw) > 0.1 || Math.abs(previewViewport.pitch) > 0.1)
                     && previewModule.thumbnailRegenerable
            onClicked: previewModule.captureThumbnail()

            contentItem: Text {
                text: "↻"
                textFormat: Text.PlainText
                font.pixelSize: 16
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: updateThumbnailButton.hovered ? Theme.textPrimary : Theme.textSecondary
            }
            background: Rectangle {
                radius: Theme.radius
                color: updateThumbnailButton.hovered ? Theme.hover : Theme.surfaceRaised
                border.width: 1
                border.color: updateThumbnailButton.hovered ? Theme.borderStrong : Theme.border
            }

            PlainToolTip {
                objectName: "updateThumbnailToolTip"
                visible: updateThumbnailButton.hovered
                text: "Update thumbnail"
            }
        }

        Button {
            id: loadPreviewButton
            objectName: "loadPreviewButton"
            anchors.centerIn: parent
            text: "Load 3D Preview"
            visible: String(previewViewport.source).length > 0 && !previewViewport.loading
                     && !previewViewport.ready && previewViewport.error.length === 0
            onClicked: previewViewport.loadPreview()
        }

        Label {
            id: previewMessage
            objectName: "previewMessage"
            anchors.centerIn: parent
            width: parent.width - 24
            visible: !previewViewport.visible && !previewViewport.loading && !loadPreviewButton.visible
                     && (String(staticPreview.source).length === 0 || staticPreview.status === Image.Error)
            text: previewViewport.error.length > 0 ? previewViewport.error
                : staticPreview.status === Image.Error && LibraryPictures.unreadable(staticPreview.source)
                ? "This picture cannot be read." : "No preview image"
            textFormat: Text.PlainText
            color: Theme.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }

        Label {
            id: environmentMessage
            objectName: "environmentMessage"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
            visible: previewViewport.visible && previewViewport.hdriError.length > 0
            text: previewViewport.hdriError
            textFormat: Text.PlainText
            color: Theme.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }

        DragHandler {
            id: previewDrag
            objectName: "previewDrag"
            // The view turns; no item moves.
            target: null
            enabled: previewViewport.visible && previewViewport.ready
            acceptedButtons: Qt.LeftButton
            grabPermissions: PointerHandler.CanTakeOverFromAnything
            cursorShape: Qt.ClosedHandCursor

            property real startYaw: 0
            property real startPitch: 0

            onActiveChanged: {
                if (active) {
                    startYaw = previewViewport.yaw
                    startPitch = previewViewport.pitch
                }
            }
            onTranslationChanged: {
                if (!active)
                    return
                previewViewport.yaw = startYaw + 0.55 * translation.x
                previewViewport.pitch = startPitch + 0.45 * translation.y
            }
        }
    }

    Label {
        objectName: "previewCaption"
        width: parent.width
        // An empty caption takes no line.
        visible: text.length > 0
        text: {
            const pane = previewModule.pane
            if (pane && pane.previewSelectionType.length > 0)
                return "Preview: " + pane.previewSelectionName
            const source = previewModule.details && previewModule.details.previewSource
                    ? String(previewModule.details.previewSource) : ""
            return source.length > 0 ? "Preview: " + source : ""
        }
        textFormat: Text.PlainText
        color: Theme.textSecondary
        wrapMode: Text.Wrap
    }

    Label {
        objectName: "aliasCaption"
        width: parent.width
        visible: text.length > 0
        text: previewModule.details && previewModule.details.previewAlias
              ? "Matched alias: " + String(previewModule.details.previewAlias) : ""
        textFormat: Text.PlainText
        color: Theme.textTertiary
        font.pixelSize: 10
    }
}
