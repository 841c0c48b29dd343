import QtQuick
import Kolvex

// One file of the selected asset with what the analysis found in it. Mesh
// and texture rows can be clicked to show that file in the preview.
Rectangle {
    id: row

    // A `selectedDetails.files` entry.
    property var file: ({})
    // The path of the file chosen for the preview.
    property string chosenPath: ""
    signal chosen(var file)

    function text(key) {
        return file && file[key] !== undefined && file[key] !== null ? String(file[key]) : ""
    }
    function number(key) {
        const value = file ? Number(file[key]) : NaN
        return isFinite(value) ? value : -1
    }

    readonly property bool previewable: !!file && (file.type === "Texture" || file.type === "Mesh")
    readonly property bool isChosen: text("path").length > 0 && text("path") === chosenPath
    readonly property bool hovered: fileMouse.containsMouse

    readonly property string analysisLine: {
        let line = text("type")
        if (text("channel").length > 0)
            line += " · " + text("channel")
        if (text("packed").length > 0)
            line += " · " + text("packed")
        if (text("normalVariant").length > 0)
            line += " " + text("normalVariant")
        return line
    }
    readonly property string aliasLine: {
        if (text("previewAlias").length > 0)
            return "Preview alias: " + text("previewAlias")
        if (text("alias").length > 0)
            return "Matched alias: " + text("alias")
        return text("path")
    }
    readonly property bool hasDetail: text("packedChannels").length > 0 || number("lod") >= 0 || number("udim") >= 0
    readonly property string detailLine: {
        let line = text("packedChannels")
        if (number("lod") >= 0)
            line += " · LOD " + number("lod")
        if (number("udim") >= 0)
            line += " · UDIM " + number("udim")
        return line
    }

    width: parent ? parent.width : implicitWidth
    implicitHeight: rowColumn.implicitHeight + 16
    radius: Theme.radius
    color: previewable && hovered ? Theme.hover : Theme.surface
    border.color: isChosen ? Theme.accent : (previewable && hovered ? Theme.borderStrong : "transparent")
    border.width: isChosen || (previewable && hovered) ? 1 : 0

    Column {
        id: rowColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 3

        Text {
            objectName: "fileNameText"
            width: parent.width
            text: row.text("name")
            textFormat: Text.PlainText
            color: Theme.textPrimary
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        }
        Text {
            objectName: "fileAnalysisText"
            width: parent.width
            text: row.analysisLine
            textFormat: Text.PlainText
            color: Theme.accent
            font.pixelSize: 10
            elide: Text.ElideRight
        }
        Text {
            objectName: "fileAliasText"
            width: parent.width
            text: row.aliasLine
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: 10
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        }
        Text {
            objectName: "fileDetailText"
            width: parent.width
            visible: row.hasDetail
            text: row.detailLine
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: 10
            elide: Text.ElideRight
        }
    }

    MouseArea {
        id: fileMouse
        objectName: "fileMouse"
        anchors.fill: parent
        enabled: row.previewable
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.chosen(row.file)
    }
}
