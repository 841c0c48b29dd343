import QtQuick
import QtQuick.Controls
import Kolvex

// The selected asset's tags as chips, and an editor that adds the user's
// own tags with suggestions from the library's tags.
InspectorModule {
    id: tagsModule

    property var details: ({})
    property real selectedAssetId: 0
    // The inspector's scroll area: the editor is scrolled into it when it
    // opens, and the suggestions open on the side of the field it can show.
    property Flickable scrollArea: null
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
        // What had the keys when the editor opened (the search field, a
        // grid): they go back there when the field is hidden.
        property var keysBefore: null

        function open() {
            editorAssetId = Number(appController.selectedAssetId)
            const focused = window.activeFocusItem
            if (focused && focused !== tagInput)
                keysBefore = focused
            editing = true
            tagInput.text = ""
            Qt.callLater(function () {
                if (!tagEditor.editing)
                    return
                tagEditor.showInput()
                tagInput.forceActiveFocus()
            })
        }

        // A hidden field never keeps the keys (it closed, or the local
        // modules were hidden): what typing meant for the search would
        // become a tag at the next Return. They go back where they were,
        // or to the window, whose typing goes to the search.
        function giveKeysBack() {
            if (!tagInput.activeFocus)
                return
            const before = keysBefore
            keysBefore = null
            if (before && before.visible && before.enabled) {
                before.forceActiveFocus()
                if (!tagInput.activeFocus)
                    return
            }
            const grid = window.keyboardGrid()
            if (grid && grid.visible)
                grid.forceActiveFocus()
            if (tagInput.activeFocus)
                tagInput.focus = false
        }

        // Scrolls the inspector by the least amount that shows the whole
        // field (it may open below the fold, under the action bar).
        function showInput() {
            const area = tagsModule.scrollArea
            if (!area)
                return
            const top = tagInput.mapToItem(area.contentItem, 0, 0).y
            const bottom = top + tagInput.height
            const maximum = Math.max(0, area.contentHeight - area.height)
            if (bottom > area.contentY + area.height)
                area.contentY = Math.min(maximum, bottom - area.height)
            else if (top < area.contentY)
                area.contentY = Math.max(0, top)
        }

        function close() {
            tagInput.text = ""
            editing = false
            tagSuggestions = []
        }

        // A refused tag stays in the field to be mended; the status says why.
        function add(text) {
            if (appController.addUserTag(text) === false)
                return
            close()
        }

        // Where the field lies in the inspector's visible area (re-read as
        // it scrolls or the modules above it change height).
        readonly property real inputTopInView: {
            const area = tagsModule.scrollArea
            if (!area || !editing)
                return 0
            // Dependencies: the mapping below is not a binding of its own.
            void (area.contentY + area.height + tagsModule.y + tagEditor.y)
            return tagInput.mapToItem(area, 0, 0).y
        }
        readonly property bool inputInView: !tagsModule.scrollArea
                                            || (inputTopInView >= 0
                                                && inputTopInView + tagInput.height <= tagsModule.scrollArea.height)
        // The suggestions go below the field where they fit in the visible
        // area, else above it: never under the action bar.
        readonly property bool suggestionsAbove: tagsModule.scrollArea !== null
                                                 && inputTopInView + tagInput.height + suggestionPopup.gap
                                                    + suggestionPopup.height > tagsModule.scrollArea.height
                                                 && inputTopInView - suggestionPopup.gap - suggestionPopup.height >= 0

        width: parent.width
        visible: editing
        height: editing ? tagInput.height : 0

        TextField {
            id: tagInput
            objectName: "tagInput"
            width: parent.width
            height: 30
            placeholderText: "Add a tag…"
            selectByMouse: true
            onVisibleChanged: {
                if (!visible)
                    tagEditor.giveKeysBack()
            }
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

        // Over the modules, not in their flow: shown whole, on whichever side
        // of the field the inspector shows. It never takes the focus, so the
        // field keeps its keys.
        Popup {
            id: suggestionPopup
            objectName: "tagSuggestionPopup"

            readonly property real gap: 3

            parent: tagInput
            x: 0
            y: tagEditor.suggestionsAbove ? -height - gap : tagInput.height + gap
            width: tagInput.width
            padding: Theme.space4
            focus: false
            modal: false
            closePolicy: Popup.NoAutoClose
            // Not while the field is hidden (the online workspace hides the
            // local modules without closing the editor).
            visible: tagEditor.editing && tagEditor.tagSuggestions.length > 0 && tagInput.visible
                     && tagEditor.inputInView

            background: Rectangle {
                color: Theme.surface
                radius: Theme.radius
                border.width: 1
                border.color: Theme.borderStrong
            }

            contentItem: Flow {
                objectName: "tagSuggestionRow"
                spacing: 3

                Repeater {
                    model: tagEditor.tagSuggestions
                    delegate: Button {
                        id: suggestion
                        required property var modelData
                        objectName: "tagSuggestion"
                        text: String(modelData)
                        // A long tag is cut, not wider than the pop-up.
                        width: Math.min(implicitWidth, suggestionPopup.availableWidth)
                        implicitHeight: 25
                        padding: 7
                        font.pixelSize: 11
                        focusPolicy: Qt.NoFocus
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
                            elide: Text.ElideRight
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
}
