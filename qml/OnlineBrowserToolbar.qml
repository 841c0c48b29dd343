import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The row over the online grid: the creator filter (catalog) or the
// Sketchfab account button (Sketchfab), then the type chips. Every choice is
// written to the controller at once; the row remembers only the combo's
// index, which starts at "All creators" each time the browser is built.
RowLayout {
    id: toolbar

    readonly property alias creatorCombo: onlineCreatorCombo
    readonly property bool sketchfabSource: appController.onlineSource === "sketchfab"
    readonly property bool sketchfabConnected: appController.sketchfabConnected === true
    readonly property string connectedUser: appController.sketchfabConnectedUser !== undefined
                                            && appController.sketchfabConnectedUser !== null
                                            ? String(appController.sketchfabConnectedUser) : ""
    readonly property string typeFilter: appController.searchTypeFilter !== undefined
                                         ? String(appController.searchTypeFilter) : ""

    spacing: Theme.compactGap

    ComboBox {
        id: onlineCreatorCombo
        objectName: "onlineCreatorCombo"

        // Sketchfab first, then the catalog's creators in its order; combo
        // entry i stands for creators[i - 1].
        property var creators: []

        function rebuild() {
            const list = [{ name: "Sketchfab", slug: "sketchfab" }]
            const fromController = appController.onlineCreators !== undefined
                    ? (appController.onlineCreators || []) : []
            for (let i = 0; i < fromController.length; ++i) {
                const entry = fromController[i] || ({})
                list.push({ name: entry.name !== undefined ? String(entry.name) : "",
                            slug: entry.slug !== undefined ? String(entry.slug) : "" })
            }
            const kept = currentIndex
            creators = list
            const names = ["All creators"]
            for (let j = 0; j < list.length; ++j)
                names.push(list[j].name)
            model = names
            currentIndex = Math.max(0, Math.min(kept, names.length - 1))
        }

        Layout.preferredWidth: 120
        // Set apart from the chips, which are one group.
        Layout.rightMargin: Theme.space8
        implicitHeight: Theme.compactControlHeight
        visible: !toolbar.sketchfabSource
        font.pixelSize: 12
        // Creator names come from the network: plain text only.
        delegate: ItemDelegate {
            required property var modelData
            required property int index
            objectName: "onlineCreatorEntry_" + index
            width: ListView.view ? ListView.view.width : implicitWidth
            highlighted: onlineCreatorCombo.highlightedIndex === index
            contentItem: Text {
                text: String(modelData)
                textFormat: Text.PlainText
                font: onlineCreatorCombo.font
                color: Theme.textPrimary
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
        }
        onActivated: function (index) {
            const slug = index >= 1 && index - 1 < creators.length ? creators[index - 1].slug : ""
            window.callController("setOnlineCreator", [slug])
        }

        Connections {
            target: appController
            ignoreUnknownSignals: true
            function onOnlineCreatorsChanged() {
                onlineCreatorCombo.rebuild()
            }
        }

        Component.onCompleted: {
            currentIndex = 0
            rebuild()
        }
    }

    OnlineAccountButton {
        objectName: "connectSketchfabButton"
        Layout.rightMargin: Theme.space8
        visible: toolbar.sketchfabSource && !toolbar.sketchfabConnected
        text: "Connect Sketchfab"
        onClicked: window.callController("connectSketchfab", [])
    }

    OnlineAccountButton {
        objectName: "disconnectSketchfabButton"
        Layout.rightMargin: Theme.space8
        visible: toolbar.sketchfabSource && toolbar.sketchfabConnected
        text: "Disconnect " + (toolbar.connectedUser.length > 0 ? toolbar.connectedUser : "Sketchfab")
        onClicked: window.callController("disconnectSketchfab", [])
    }

    Repeater {
        model: [
            { label: "All", value: "" },
            { label: "Meshes", value: "mesh" },
            { label: "Materials", value: "material" },
            { label: "HDRIs", value: "hdri" }
        ]
        delegate: LocalTypeChip {
            required property var modelData
            objectName: "onlineTypeChip_" + (modelData.value.length > 0 ? modelData.value : "all")
            text: modelData.label
            active: toolbar.typeFilter === modelData.value
            onClicked: appController.searchTypeFilter = modelData.value
        }
    }

    Item {
        Layout.fillWidth: true
    }
}
