import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The preview of one Quick Search result, shown in place of the grid: the
// details and actions on the left, the picture or the live 3D view on the
// right. It reads the window's preview properties and the controller's
// detail map of the selected asset.
Item {
    id: pane

    required property var host

    readonly property bool online: host.previewOnline
    readonly property var details: host.previewDetails ? host.previewDetails : ({})
    readonly property var onlineDetails: appController.onlineSelectedDetails
                                         ? appController.onlineSelectedDetails : ({})
    readonly property var blenderInstances: appController.blenderInstances
                                            ? appController.blenderInstances : []
    readonly property bool nativeDownloadSupported: appController.onlineNativeDownloadSupported === true
    readonly property bool nativeDownloadAvailable: appController.onlineNativeDownloadAvailable === true
    readonly property bool downloadLoading: appController.onlineDownloadLoading === true

    readonly property string subtitle: {
        let text = host.previewCreator.length > 0 ? host.previewCreator
                 : host.previewSource.length > 0 ? host.previewSource : "Local"
        if (host.previewAssetType.length > 0)
            text += " \u00B7 " + host.previewAssetType
        return text
    }
    readonly property var tagList: details.tags !== undefined && details.tags !== null
                                   ? details.tags : host.previewTags
    readonly property string folder: textOf(details.folder)
    readonly property string localPreviewUrl: drawable(details.previewUrl, pictureAgain.round)
    readonly property string onlineThumbnailUrl: drawable(details.thumbnailUrl, pictureAgain.round)
    readonly property string rowThumbnailUrl: drawable(host.previewThumbnailUrl, pictureAgain.round)
    readonly property LibraryPictureAgain pictureAgain: LibraryPictureAgain {
        image: quickPreviewPicture
    }
    readonly property string pictureUrl: online
        ? (onlineThumbnailUrl.length > 0 ? onlineThumbnailUrl : rowThumbnailUrl)
        : (localPreviewUrl.length > 0 ? localPreviewUrl : rowThumbnailUrl)

    // Only local files and the application's own image providers are drawn:
    // a remote address waits for the online thumbnail cache's copy.
    function drawable(value, again) {
        const text = textOf(value)
        return /^(image|file):/i.test(text) ? LibraryPictures.source(text, again) : ""
    }

    // A material list that changes starts the viewport's load by itself; a
    // mesh without texture files keeps the empty list, so it is asked here.
    function loadShownMesh() {
        if (pane.visible && viewport.visible && !viewport.ready && !viewport.loading
                && viewport.error.length === 0)
            viewport.loadPreview()
    }

    onVisibleChanged: Qt.callLater(loadShownMesh)

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    visible: host.activeSearch && host.previewMode

    Rectangle {
        id: previewDetailsPanel
        objectName: "previewDetailsPanel"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: pane.width * 0.4
        color: Theme.surface
        border.color: Theme.border
        border.width: 1
        radius: Theme.cardRadius
        clip: true

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Theme.space12
            spacing: Theme.space8

            Button {
                id: backButton
                objectName: "previewBackButton"
                text: "\u2190  Back to results"
                Layout.alignment: Qt.AlignLeft
                implicitHeight: Theme.controlHeight
                leftPadding: Theme.space12
                rightPadding: Theme.space12
                hoverEnabled: true
                focusPolicy: Qt.NoFocus
                contentItem: Text {
                    text: backButton.text
                    font.pixelSize: 12
                    color: Theme.textPrimary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: Theme.chipRadius
                    color: backButton.pressed ? Theme.pressed
                           : (backButton.hovered ? Theme.hover : Theme.surfaceElevated)
                    border.width: 1
                    border.color: backButton.hovered ? Theme.borderStrong : Theme.border
                }
                onClicked: pane.host.backToResults()
            }

            Text {
                objectName: "previewName"
                Layout.fillWidth: true
                text: pane.host.previewAssetName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 22
                font.weight: Font.DemiBold
                color: Theme.textPrimary
            }

            Text {
                objectName: "previewSubtitle"
                Layout.fillWidth: true
                text: pane.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: Theme.textSecondary
            }

            Flow {
                objectName: "previewTagFlow"
                Layout.fillWidth: true
                spacing: Theme.compactGap

                Repeater {
                    model: pane.tagList

                    // Never wider than the details: a long tag is cut with
                    // an ellipsis and shown on hover.
                    Rectangle {
                        id: previewTagChip
                        required property var modelData
                        required property int index
                        readonly property string tagText: {
                            if (modelData !== null && typeof modelData === "object")
                                return pane.textOf(modelData.name)
                            return pane.textOf(modelData)
                        }
                        objectName: "previewTagChip_" + index
                        visible: index < 8
                        implicitWidth: tagLabel.implicitWidth + Theme.space12
                        width: Math.min(implicitWidth, parent ? parent.width : implicitWidth)
                        height: 24
                        radius: Theme.chipRadius
                        color: Theme.surfaceRaised
                        border.color: Theme.border

                        HoverHandler {
                            id: previewTagHover
                        }

                        Text {
                            id: tagLabel
                            objectName: "previewTagLabel"
                            anchors.centerIn: parent
                            width: Math.min(implicitWidth, parent.width - Theme.space12)
                            text: parent.tagText
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 10
                            color: Theme.textSecondary
                        }

                        PlainToolTip {
                            objectName: "previewTagToolTip"
                            visible: previewTagHover.hovered && tagLabel.truncated
                            text: previewTagChip.tagText.length > Theme.tagTipLength
                                  ? previewTagChip.tagText.slice(0, Theme.tagTipLength) + "…"
                                  : previewTagChip.tagText
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.borderSubtle
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.space4

                Text {
                    objectName: "previewFormatLine"
                    Layout.fillWidth: true
                    text: {
                        if (pane.online) {
                            const resolution = pane.textOf(pane.details.maxResolution)
                            return "Resolution: " + (resolution.length > 0 ? resolution : "See source")
                        }
                        const type = pane.host.previewAssetType
                        return "Format: " + (type.length > 0 ? type : "Asset")
                    }
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: Theme.textSecondary
                }

                Text {
                    objectName: "previewLicenseLine"
                    Layout.fillWidth: true
                    visible: pane.online && text.length > "License: ".length
                    text: "License: " + pane.textOf(pane.details.license)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: Theme.textSecondary
                }

                Text {
                    objectName: "previewFolderLine"
                    Layout.fillWidth: true
                    visible: !pane.online && pane.folder.length > 0
                    text: "Folder: " + pane.folder
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font.pixelSize: 10
                    color: Theme.textTertiary
                }
            }

            Item { Layout.fillHeight: true }

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.space8

                QuickSearchActionButton {
                    objectName: "previewWebsiteButton"
                    visible: pane.online
                    text: "Open Website"
                    enabled: pane.textOf(pane.onlineDetails.originalUrl).length > 0
                             || pane.host.previewSource.length > 0
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: pane.host.callController(["openOnlineWebsite"])
                }

                QuickSearchActionButton {
                    objectName: "previewDownloadButton"
                    visible: pane.online && (pane.nativeDownloadSupported
                                             || pane.nativeDownloadAvailable || pane.downloadLoading)
                    text: "Download"
                    enabled: pane.nativeDownloadAvailable && !pane.downloadLoading
                    subtleWhenDisabled: true
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: pane.host.callController(["downloadOnlineAsset"])
                }

                QuickSearchActionButton {
                    objectName: "previewFolderButton"
                    visible: !pane.online
                    text: "Open Folder"
                    enabled: pane.folder.length > 0
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: appController.openFolder(pane.folder)
                }

                QuickSearchActionButton {
                    objectName: "previewSendButton"
                    visible: !pane.online
                    text: pane.blenderInstances.length > 0 ? "Send to DCC" : "Connect"
                    enabled: appController.selectedAssetBlenderSupported === true
                             && pane.blenderInstances.length > 0
                    subtleWhenDisabled: true
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: {
                        appController.selectedDcc = "blender"
                        if (pane.blenderInstances.length > 0)
                            appController.sendSelectedToBlender(pane.textOf(pane.blenderInstances[0].id))
                    }
                }
            }
        }
    }

    Rectangle {
        id: previewImagePanel
        objectName: "previewImagePanel"
        anchors.left: previewDetailsPanel.right
        anchors.leftMargin: Theme.space12
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        color: Theme.previewSurface
        border.color: Theme.border
        border.width: 1
        radius: Theme.cardRadius
        clip: true
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#1A1A1A" }
            GradientStop { position: 0.5; color: Theme.previewSurface }
            GradientStop { position: 1.0; color: "#080808" }
        }

        Rectangle {
            objectName: "quickPreviewBackdrop"
            anchors.fill: parent
            anchors.margins: 1
            z: 0
            radius: Theme.cardRadius
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#1A1A1A" }
                GradientStop { position: 0.52; color: Theme.previewSurface }
                GradientStop { position: 1.0; color: "#080808" }
            }
        }

        PreviewViewport {
            id: viewport
            objectName: "quickPreviewViewport"
            anchors.fill: parent
            anchors.margins: 1
            z: 1
            gradientCenter: Theme.previewGradientCenter
            gradientEdge: Theme.previewGradientEdge
            source: pane.online ? "" : pane.textOf(pane.details.meshPreviewPath)
            materialFiles: pane.online || !pane.details.materialFiles ? [] : pane.details.materialFiles
            hdriPath: appController.hdriPath
            visible: !pane.online && String(source).length > 0
            onSourceChanged: Qt.callLater(pane.loadShownMesh)
        }

        // Decoded only while the preview shows: hidden, it would read the
        // main window's selection too.
        Image {
            id: quickPreviewPicture
            objectName: "quickPreviewPicture"
            anchors.fill: parent
            anchors.margins: 8
            z: 2
            visible: pane.online || !viewport.ready
            source: pane.visible ? pane.pictureUrl : ""
            readonly property bool shows: pane.pictureUrl.length > 0 && status !== Image.Error
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            cache: true
        }

        Rectangle {
            objectName: "quickPreviewLoadingBadge"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: Theme.space12
            z: 3
            visible: viewport.visible && viewport.loading
            width: loadingText.implicitWidth + 2 * Theme.space8
            height: loadingText.implicitHeight + 2 * Theme.space4
            radius: Theme.radiusSmall
            color: Theme.overlay

            Text {
                id: loadingText
                anchors.centerIn: parent
                text: "Loading 3D preview\u2026"
                font.pixelSize: 11
                color: Theme.textPrimary
            }
        }

        Text {
            objectName: "quickPreviewEmptyNotice"
            anchors.centerIn: parent
            z: 3
            visible: pane.online ? !quickPreviewPicture.shows
                                 : (!viewport.visible && !quickPreviewPicture.shows)
            text: "No preview available"
            font.pixelSize: 12
            color: Theme.textSecondary
        }

        DragHandler {
            id: drag
            objectName: "quickPreviewDrag"
            property real startYaw: 0
            property real startPitch: 0
            target: null
            enabled: viewport.visible && viewport.ready
            acceptedButtons: Qt.LeftButton
            grabPermissions: PointerHandler.CanTakeOverFromAnything
            cursorShape: active ? Qt.ClosedHandCursor : Qt.OpenHandCursor
            onActiveChanged: {
                if (active) {
                    startYaw = viewport.yaw
                    startPitch = viewport.pitch
                }
            }
            onTranslationChanged: {
                if (!active)
                    return
                viewport.yaw = startYaw + translation.x * 0.55
                viewport.pitch = startPitch + translation.y * 0.45
            }
        }
    }
}
