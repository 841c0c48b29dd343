import QtQuick
import QtQuick.Controls
import Kolvex

// What the inspector shows of the selected online asset: its preview image,
// the source's details and, where the system downloads the asset itself,
// the resolution, format and package. Everything follows the controller;
// texts from the network are shown as plain text.
InspectorModule {
    id: detailsModule

    property var details: ({})

    function detailText(key) {
        const value = details ? details[key] : undefined
        return value === undefined || value === null ? "" : String(value)
    }

    readonly property string imageUrl: detailText("thumbnailUrl")
    // Only local files and the application's own image providers are drawn:
    // the engine never fetches a remote address by itself. The controller
    // swaps in the cached copy's address once it has fetched the image.
    readonly property string shownImageUrl: /^(image|file):/i.test(imageUrl)
                                           ? LibraryPictures.source(imageUrl) : ""
    readonly property bool nativeSupported: appController.onlineNativeDownloadSupported === true
    readonly property bool downloadLoading: appController.onlineDownloadLoading === true
    readonly property bool nativeAvailable: appController.onlineNativeDownloadAvailable === true
    readonly property var resolutions: appController.onlineDownloadResolutions !== undefined
                                       ? (appController.onlineDownloadResolutions || []) : []
    readonly property var formats: appController.onlineDownloadFormats !== undefined
                                   ? (appController.onlineDownloadFormats || []) : []
    readonly property string sizeLabel: appController.onlineDownloadSizeLabel !== undefined
                                        && appController.onlineDownloadSizeLabel !== null
                                        ? String(appController.onlineDownloadSizeLabel) : ""

    contentMargin: Theme.space8

    Rectangle {
        id: onlinePreviewFrame
        objectName: "onlinePreviewFrame"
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

        Image {
            objectName: "onlinePreviewImage"
            anchors.fill: parent
            anchors.margins: 5
            source: detailsModule.shownImageUrl
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            cache: true
            smooth: true
            mipmap: true
        }

        Text {
            objectName: "onlinePreviewPlaceholder"
            anchors.centerIn: parent
            visible: detailsModule.shownImageUrl.length === 0
            text: "\u25C9"
            color: Theme.textSecondary
            font.pixelSize: 26
        }
    }

    // Lines without content take no room.
    component DetailLabel: Label {
        width: parent ? parent.width : implicitWidth
        visible: text.length > 0
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    DetailLabel {
        objectName: "onlineCreatorLabel"
        text: detailsModule.detailText("creatorName").length > 0
              ? "Creator: " + detailsModule.detailText("creatorName") : ""
    }

    DetailLabel {
        objectName: "onlineNoteLabel"
        text: detailsModule.detailText("providerNote").length > 0
              ? "Note: " + detailsModule.detailText("providerNote") : ""
    }

    DetailLabel {
        objectName: "onlineLoadingLabel"
        visible: detailsModule.nativeSupported && detailsModule.downloadLoading
        text: "Loading download options\u2026"
    }

    DetailLabel {
        objectName: "onlineUnavailableLabel"
        visible: detailsModule.nativeSupported && !detailsModule.downloadLoading
                 && !detailsModule.nativeAvailable
        text: "Native download options are unavailable. Use the original source."
    }

    DetailLabel {
        objectName: "onlineTypeLabel"
        text: detailsModule.detailText("assetType").length > 0
              ? "Type: " + detailsModule.detailText("assetType") : ""
    }

    DetailLabel {
        objectName: "onlineLicenseLabel"
        text: "License: " + (detailsModule.detailText("license").length > 0
                             ? detailsModule.detailText("license") : "See original source")
    }

    DetailLabel {
        objectName: "onlineTagsLabel"
        text: {
            const tags = detailsModule.details ? detailsModule.details.tags : undefined
            if (tags === undefined || tags === null || typeof tags.length !== "number"
                    || typeof tags === "string")
                return ""
            const names = []
            for (let i = 0; i < tags.length; ++i)
                names.push(String(tags[i]))
            return "Tags: " + names.join(", ")
        }
    }

    DetailLabel {
        objectName: "onlineDescriptionLabel"
        text: detailsModule.detailText("description")
    }

    OnlineDownloadChoice {
        objectName: "onlineResolutionChoice"
        comboName: "onlineResolutionCombo"
        width: detailsModule.contentColumn.width
        visible: appController.onlineSource !== "sketchfab" && detailsModule.nativeAvailable
        title: "Resolution"
        entries: detailsModule.resolutions
        currentValue: appController.onlineDownloadResolution !== undefined
                      && appController.onlineDownloadResolution !== null
                      ? String(appController.onlineDownloadResolution) : ""
        onChosen: function (value) { window.callController("setOnlineDownloadResolution", [value]) }
    }

    OnlineDownloadChoice {
        objectName: "onlineFormatChoice"
        comboName: "onlineFormatCombo"
        width: detailsModule.contentColumn.width
        visible: detailsModule.formats.length > 1
        title: "Format"
        entries: detailsModule.formats
        currentValue: appController.onlineDownloadFormat !== undefined
                      && appController.onlineDownloadFormat !== null
                      ? String(appController.onlineDownloadFormat) : ""
        onChosen: function (value) { window.callController("setOnlineDownloadFormat", [value]) }
    }

    DetailLabel {
        objectName: "onlinePackageLabel"
        visible: detailsModule.nativeAvailable && detailsModule.sizeLabel.length > 0
        text: "Selected package: " + detailsModule.sizeLabel
    }
}
