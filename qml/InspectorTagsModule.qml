import QtQuick
import QtQuick.Controls
import Kolvex

// The selected asset's tags as chips, and an editor that adds the user's
// own tags with suggestions from the library's tags.
InspectorModule {
    id: tagsModule

    property var details: ({})
    property real selectedAssetId: 0
    readonly property alias editor: tagEditor

    contentMargin: Theme.space12

    // A tag typed for one asset never lands on the next one selected; a
    // refresh of the same asset (after adding a tag) keeps the editor.
    Connections {
        target: appController
        function onSelectedAssetChanged() {
            if (tagEditor.editing && Number(appController.selectedAssetId) !== tagEditor.editorAssetId)
                tagEditor.close()
        }
    }

    Component.onCompleted: window.tagInputField = tagInput

    Label {
        width: parent.width
        text: "TAGS"
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: 10
        font.bold: true
    }

    Flow {
        objectName: "tagFlow"
        width: parent.width
        spacing: 3

        Repeater {
            objectName: "tagRepeater"
            model: tagsModule.details && tagsModule.details.tags ? tagsModule.details.tags : []
            delegate: InspectorTagChip {
                required property var modelData
                objectName: "tagChip"
                tag: modelData
            }
        }

        Rectangle {
            id: addTagChip
            objectName: "addTagChip"
            width: 24
            height: 24
            radius: Theme.chipRadius
            border.width: 1
            border.color: Theme.border
            color: addTagMouse.containsMouse ? Theme.hover : Theme.surfaceRaised

            Text {
                anchors.centerIn: parent
                text: "+"
                textFormat: Text.PlainText
                color: Theme.textPrimary
                font.pixelSize: 13
            }

            MouseArea {
                id: addTagMouse
                objectName: "addTagMouse"
                anchors.fill: parent
                enabled: tagsModule.selectedAssetId > 0
                hoverEnabled: true
                onClicked: tagEditor.open()
            }

            PlainToolTip {
                objectName: "addTagToolTip"
                visible: addTagMouse.containsMouse
                text: "Add tag"
            }
        }
    }

    Item {
        id: tagEditor
        objectName: "tagEditor"

        property bool editing: false
        property var tagSuggestions: []
        // The asset the editor was opened for.
        property real editorAssetId: 0

        function open() {
            editorAssetId = Number(appController.selectedAssetId)
            editing = true
            tagInput.text = ""
            Qt.callLater(function () {
                if (tagEditor.editing)
                    tagInput.forceActiveFocus()
            })
        }

        function close() {
            tagInput.text = ""
            editing = false
            tagSuggestions = []
        }

        function add(text) {
            appController.addUserTag(text)
            close()
        }

        width: parent.width
        visible: editing
        height: editing ? tagInput.height + (tagSuggestions.length > 0 ? 30 : 0) : 0

        TextField {
            id: tagInput
            objectName: "tagInput"
            width: parent.width
            height: 30
            placeholderText: "Add a tag…"
            selectByMouse: true
            onTextChanged: tagEditor.tagSuggestions = typeof appController.autocompleteTags === "function"
                           ? appController.autocompleteTags(text) : []
            Keys.onReturnPressed: function (event) {
                tagEditor.add(tagInput.text)
                event.accepted = true
            }
            Keys.onEnterPressed: function (event) {
                tagEditor.add(tagInput.text)
                event.accepted = true
            }
            Keys.onEscapePressed: function (event) {
                tagEditor.close()
                event.accepted = true
            }
        }

        Row {
            objectName: "tagSuggestionRow"
            y: tagInput.height + 3
            spacing: 3

            Repeater {
                model: tagEditor.tagSuggestions
                delegate: Button {
                    id: suggestion
                    required property var modelData
                    objectName: "tagSuggestion"
                    text: String(modelData)
                    implicitHeight: 25
                    padding: 7
                    font.pixelSize: 11
                    onClicked: tagEditor.add(suggestion.text)

                    background: Rectangle {
                        radius: Theme.radiusSmall
                        color: suggestion.down ? Theme.pressed : (suggestion.hovered ? Theme.hover : Theme.surfaceRaised)
                        border.width: 1
                        border.color: suggestion.hovered ? Theme.borderStrong : Theme.border
                    }
                    // Tag names come from file names: shown as they are.
                    contentItem: Text {
                        text: suggestion.text
                        textFormat: Text.PlainText
                        font: suggestion.font
                        color: Theme.textPrimary
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }
}
