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
    // A count as the window writes every count: with the thousands separator.
    function countText(key) {
        return count(key).toLocaleString(Qt.locale("en_US"), "f", 0)
    }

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
        spacing: Theme.space12

        Label {
            objectName: "meshCountLabel"
            text: overview.countText("meshes") + " meshes"
            textFormat: Text.PlainText
            color: Theme.textSecondary
        }
        Label {
            objectName: "textureCountLabel"
            text: overview.countText("textures") + " textures"
            textFormat: Text.PlainText
            color: Theme.textSecondary
        }
        Label {
            objectName: "hdriLabel"
            visible: overview.details !== undefined && overview.details !== null
                     && overview.details.hasHdri === true
            text: "HDRI"
            textFormat: Text.PlainText
            color: Theme.textSecondary
        }
        Label {
            objectName: "archiveCountLabel"
            text: overview.countText("archives") + " archives"
            textFormat: Text.PlainText
            color: Theme.textSecondary
        }
    }
}
