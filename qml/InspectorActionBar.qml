import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The bar under the inspector's modules. Locally it opens the asset's folder
// and sends the asset to Blender; online it opens the asset's page and runs
// the download. Labels, enabled states and what the primary action does are
// the controller's footer state: the bar decides nothing itself.
Rectangle {
    id: actionBar

    property bool onlineMode: false
    property var details: ({})
    property real selectedAssetId: 0

    readonly property var footer: appController.inspectorFooterState !== undefined
                                  ? (appController.inspectorFooterState || ({})) : ({})
    readonly property var instances: appController.blenderInstances !== undefined
                                     ? (appController.blenderInstances || []) : []
    readonly property string primaryLabel: appController.inspectorPrimaryActionLabel !== undefined
                                           ? String(appController.inspectorPrimaryActionLabel) : "Connect"
    readonly property bool primaryEnabled: appController.inspectorPrimaryActionEnabled === true

    // The menu's choice: remember Blender, then send to the first running
    // instance (the instances come sorted by id).
    function sendToBlender() {
        appController.selectedDcc = "blender"
        if (instances.length > 0)
            appController.sendSelectedToBlender(String(instances[0].id))
    }

    function openDestinations() {
        blenderDestinations.popup(dccArrowButton, -primaryActionButton.width,
                                  -blenderDestinations.implicitHeight - Theme.space8)
    }

    implicitHeight: Theme.controlHeight + Theme.space16
    color: Theme.surfaceRaised
    border.width: 1
    border.color: Theme.borderSubtle
    radius: Theme.panelRadius

    RowLayout {
        anchors.fill: parent
        anchors.margins: Theme.space8
        spacing: Theme.space8

        Button {
            id: folderButton
            objectName: "folderButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: Theme.controlHeight
            hoverEnabled: true
            text: actionBar.onlineMode ? "Open in Website" : "Open Folder"
            enabled: actionBar.onlineMode ? actionBar.footer.openWebsiteEnabled === true
                                          : actionBar.footer.openFolderEnabled === true
            onClicked: {
                if (actionBar.onlineMode) {
                    if (typeof appController.openOnlineWebsite === "function")
                        appController.openOnlineWebsite()
                } else {
                    const folder = actionBar.details && actionBar.details.folder
                            ? String(actionBar.details.folder) : ""
                    appController.openFolder(folder)
                }
            }

            contentItem: Text {
                text: folderButton.text
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: folderButton.enabled ? Theme.textPrimary : Theme.textDisabled
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            background: Rectangle {
                radius: Theme.radius
                color: folderButton.hovered ? Theme.hover : Theme.surface
                border.width: 1
                border.color: Theme.border
            }
        }

        RowLayout {
            id: primaryGroup
            objectName: "primaryGroup"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 0
            visible: !actionBar.onlineMode || appController.inspectorDownloadActionVisible === true

            Button {
                id: primaryActionButton
                objectName: "primaryActionButton"
                Layout.fillWidth: true
                implicitHeight: Theme.controlHeight
                hoverEnabled: true
                text: actionBar.primaryLabel
                enabled: actionBar.primaryEnabled
                onClicked: {
                    if (typeof appController.executeInspectorPrimaryAction === "function")
                        appController.executeInspectorPrimaryAction()
                }

                contentItem: Text {
                    text: primaryActionButton.text
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    // Online, a disabled action reports progress ("Loading…",
                    // "Downloading 42%"): it must stay readable.
                    color: primaryActionButton.enabled ? Theme.textPrimary
                                                       : actionBar.onlineMode ? Theme.textSecondary
                                                                              : Theme.textDisabled
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                background: Rectangle {
                    radius: Theme.radius
                    color: !primaryActionButton.enabled ? Theme.borderSubtle
                           : primaryActionButton.pressed ? Theme.pressed
                           : primaryActionButton.hovered ? Theme.hover : Theme.surfaceElevated
                    border.width: 1
                    border.color: primaryActionButton.hovered ? Theme.borderStrong : Theme.borderSubtle
                }

                PlainToolTip {
                    objectName: "primaryActionToolTip"
                    visible: primaryActionButton.hovered
                    text: primaryActionButton.text
                }
            }

            Button {
                id: dccArrowButton
                objectName: "dccArrowButton"
                visible: !actionBar.onlineMode && actionBar.selectedAssetId > 0
                enabled: visible
                implicitWidth: 30
                implicitHeight: Theme.controlHeight
                Layout.preferredWidth: 30
                hoverEnabled: true
                onClicked: actionBar.openDestinations()

                contentItem: Text {
                    text: "▾"
                    textFormat: Text.PlainText
                    color: Theme.textPrimary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: Theme.radius
                    color: !dccArrowButton.enabled ? Theme.borderSubtle
                           : dccArrowButton.pressed ? Theme.pressed
                           : dccArrowButton.hovered ? Theme.hover : Theme.surfaceElevated
                    border.width: 1
                    border.color: dccArrowButton.hovered ? Theme.borderStrong : Theme.borderSubtle
                }
            }
        }
    }

    Menu {
        id: blenderDestinations
        objectName: "blenderDestinations"
        width: Math.max(180, primaryActionButton.width + dccArrowButton.width)

        MenuItem {
            id: sendToBlenderItem
            objectName: "sendToBlenderItem"
            text: "Send to Blender"
            checkable: true
            checked: appController.selectedDcc === "blender" || actionBar.instances.length > 0
            enabled: actionBar.instances.length > 0 && appController.selectedAssetBlenderSupported === true
            onTriggered: {
                // A click toggles the mark; it shows the state, not the click.
                checked = Qt.binding(function () {
                    return appController.selectedDcc === "blender" || actionBar.instances.length > 0
                })
                actionBar.sendToBlender()
            }
        }

        MenuSeparator {}

        MenuItem {
            objectName: "sendToUnrealItem"
            text: "Send to Unreal"
            enabled: false
        }
    }
}
