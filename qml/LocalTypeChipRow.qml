import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The type chips over the local grid: all assets, or meshes, materials or
// HDRIs only. The scope is held by the sidebar's collection panel
// (`sidebar.collectionPanel`, or `window.collectionPanel` should the window
// publish it); without a panel the chips read and set the controller's copy
// directly, which the panel keeps equal, so they look alike either way.
RowLayout {
    id: row

    readonly property var panel: {
        if (typeof sidebar !== "undefined" && sidebar && sidebar.collectionPanel)
            return sidebar.collectionPanel
        if (window.collectionPanel)
            return window.collectionPanel
        return null
    }
    readonly property string activeType: panel ? String(panel.activeCollectionType || "")
                                               : String(appController.collectionTechnicalClass || "")
    readonly property string activeParent: panel ? String(panel.activeCollectionParent || "")
                                                 : String(appController.collectionTaxonomyPath || "")

    function chooseAll() {
        if (panel && typeof panel.clearCollection === "function")
            panel.clearCollection()
        else if (typeof appController.setCollectionScope === "function")
            appController.setCollectionScope("")
    }

    function chooseType(value) {
        if (panel && typeof panel.selectCollection === "function")
            panel.selectCollection(value, "")
        else if (typeof appController.setCollectionScope === "function")
            appController.setCollectionScope(value, "")
    }

    height: Theme.compactControlHeight
    spacing: Theme.compactGap

    Label {
        text: "Type"
        color: Theme.textSecondary
        font.pixelSize: 11
    }

    LocalTypeChip {
        objectName: "localTypeChipAll"
        text: "All"
        active: row.activeType.length === 0
        onClicked: row.chooseAll()
    }

    Repeater {
        model: [
            { label: "Meshes", value: "mesh" },
            { label: "Materials", value: "material" },
            { label: "HDRIs", value: "hdri" }
        ]
        delegate: LocalTypeChip {
            required property var modelData
            objectName: "localTypeChip_" + modelData.value
            text: modelData.label
            active: row.activeType === modelData.value && row.activeParent.length === 0
            onClicked: row.chooseType(modelData.value)
        }
    }

    Item {
        Layout.fillWidth: true
    }
}
