import QtQuick
import QtQuick.Controls
import Kolvex

// A titled choice of the online inspector (resolution or format). The
// entries are the controller's maps of `label` and `value`; the shown entry
// is the one whose value is the controller's current choice. Only a user's
// pick writes: `chosen` carries the entry's value, and the controller's new
// choice flows back through `currentValue`.
Column {
    id: choice

    property string title: ""
    property var entries: []
    property string currentValue: ""
    property string comboName: ""

    signal chosen(string value)

    function indexOfCurrent() {
        const list = entries || []
        for (let i = 0; i < list.length; ++i) {
            if (list[i] && String(list[i].value) === currentValue)
                return i
        }
        return -1
    }

    spacing: Theme.space4

    Label {
        width: choice.width
        text: choice.title
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: 12
    }

    ComboBox {
        id: combo
        objectName: choice.comboName
        width: choice.width
        implicitHeight: Theme.controlHeight
        font.pixelSize: 12
        model: choice.entries || []
        textRole: "label"
        currentIndex: choice.indexOfCurrent()
        // The labels are the provider's: plain text only.
        delegate: ItemDelegate {
            required property var modelData
            required property int index
            width: ListView.view ? ListView.view.width : implicitWidth
            highlighted: combo.highlightedIndex === index
            contentItem: Text {
                text: modelData && modelData.label !== undefined ? String(modelData.label) : ""
                textFormat: Text.PlainText
                font: combo.font
                color: Theme.textPrimary
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
        }
        onActivated: function (index) {
            const list = choice.entries || []
            // The pick moved the index by itself: hand it back to the
            // controller's choice, which the call is about to change.
            combo.currentIndex = Qt.binding(function () { return choice.indexOfCurrent() })
            if (index >= 0 && index < list.length && list[index])
                choice.chosen(String(list[index].value))
        }
    }
}
