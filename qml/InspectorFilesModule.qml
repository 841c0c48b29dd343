import QtQuick
import QtQuick.Controls
import Kolvex

// The selected asset's files and what the analysis found in each.
InspectorModule {
    id: filesModule

    // The inspector pane: its selected details and preview selection.
    property var pane: null

    contentMargin: Theme.space12

    Label {
        width: parent.width
        text: "FILES / ANALYSIS"
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: 10
        font.bold: true
    }

    Repeater {
        objectName: "fileRepeater"
        model: filesModule.pane && filesModule.pane.selectedDetails.files
               ? filesModule.pane.selectedDetails.files : []
        delegate: InspectorFileRow {
            required property var modelData
            objectName: "fileRow"
            file: modelData
            chosenPath: filesModule.pane ? filesModule.pane.previewSelectionPath : ""
            onChosen: function (entry) {
                if (filesModule.pane)
                    filesModule.pane.selectPreviewFile(entry)
            }
        }
    }
}
