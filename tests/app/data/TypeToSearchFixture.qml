import QtQuick
import QtQuick.Controls

// Stands in for the main window: a focusable grid, the text controls the
// filter must leave alone, and the two members the filter uses.
Window {
    id: root
    width: 480
    height: 360
    visible: true

    property bool typeToSearchBlocked: false
    property int focusCalls: 0
    property string gridKeys: ""

    function focusMainSearch() {
        focusCalls += 1
    }

    Item {
        objectName: "grid"
        width: 200
        height: 100
        focus: true
        Keys.onPressed: (event) => { root.gridKeys += event.key + ";" }
    }

    Column {
        y: 110
        TextField { objectName: "field" }
        ComboBox {
            objectName: "combo"
            model: ["one", "two"]
            Item {
                objectName: "comboChild"
                width: 10
                height: 10
            }
        }
        SpinBox { objectName: "spin" }
        TextArea { objectName: "area" }
    }
}
