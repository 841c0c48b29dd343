import QtQuick
import QtQuick.Controls
import Kolvex

// Where the selected asset lives and what it is made of.
InspectorModule {
    id: overview

    property var details: ({})

    function count(key) {
        const value = details ? Number(details[key]) : 0
        return isFinite(value) ? value : 0
    }
    // A count as the window writes every count: with the thousands separator,
    // and one of a thing in the singular.
    function countText(key, one, many) {
        const value = count(key)
        return value.toLocaleString(Qt.locale("en_US"), "f", 0) + " " + (value === 1 ? one : many)
    }
    readonly property bool isHdri: details !== undefined && details !== null && details.hasHdri === true
    // Nothing selected: no counts at all (0 of each would describe an asset).
    readonly property bool hasAsset: details !== undefined && details !== null
                                     && details.id !== undefined && Number(details.id) !== 0
    // An asset shows the counts it has; one with none shows them all at 0,
    // except an HDRI, whose label says what it is.
    readonly property bool showsZeroCounts: hasAsset && !isHdri && count("meshes") === 0
                                            && count("textures") === 0 && count("archives") === 0

    contentMargin: Theme.space12

    Label {
        width: parent.width
        text: "OVERVIEW"
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: 10
        font.bold: true
    }

    Label {
        width: parent.width
        text: "SOURCE FOLDER"
        textFormat: Text.PlainText
        color: Theme.textTertiary
        font.pixelSize: 10
        font.bold: true
    }

    Label {
        id: sourceFolderLink
        objectName: "sourceFolderLink"
        width: parent.width
        text: overview.details && overview.details.folder ? String(overview.details.folder) : ""
        textFormat: Text.PlainText
        color: Theme.accent
        font.underline: true
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere

        MouseArea {
            id: sourceFolderMouse
            objectName: "sourceFolderMouse"
            anchors.fill: parent
            enabled: sourceFolderLink.text.length > 0
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: appController.openFolder(sourceFolderLink.text)
        }
    }

    Row {
        objectName: "overviewCounts"
        width: parent.width
        visible: overview.hasAsset
        spacing: Theme.space12

        Label {
            objectName: "meshCountLabel"
            visible: overview.showsZeroCounts || overview.count("meshes") > 0
            text: overview.countText("meshes", "mesh", "meshes")
            textFormat: Text.PlainText
            color: Theme.textSecondary
        }
        Label {
            objectName: "textureCountLabel"
            visible: overview.showsZeroCounts || overview.count("textures") > 0
            text: overview.countText("textures", "texture", "textures")
            textFormat: Text.PlainText
            color: Theme.textSecondary
        }
        Label {
            objectName: "hdriLabel"
            visible: overview.isHdri
            text: "HDRI"
            textFormat: Text.PlainText
            color: Theme.textSecondary
        }
        Label {
            objectName: "archiveCountLabel"
            visible: overview.showsZeroCounts || overview.count("archives") > 0
            text: overview.countText("archives", "archive", "archives")
            textFormat: Text.PlainText
            color: Theme.textSecondary
        }
    }
}
