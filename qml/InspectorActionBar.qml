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
    // With no Blender running: how to connect one (the add-on and its install command).
    readonly property string connectHint: !onlineMode && appController.blenderConnectHint !== undefined
                                          ? String(appController.blenderConnectHint || "") : ""
    // The selected asset's last send, in full: Blender's message, warnings or error.
    readonly property string sendOutcome: !onlineMode && appController.blenderSendOutcome !== undefined
                                          ? String(appController.blenderSendOutcome || "") : ""
    // Why the selected asset cannot be sent (its mesh file is gone, say); it
    // goes before an older outcome, which it makes out of date.
    readonly property string unsendableReason: !onlineMode && footer.reason !== undefined
                                               ? String(footer.reason || "") : ""
    readonly property string outcomeText: unsendableReason.length > 0 ? unsendableReason
                                                                       : sendOutcome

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

    implicitHeight: barColumn.implicitHeight + Theme.space16
    color: Theme.surfaceRaised
    border.width: 1
    border.color: Theme.borderSubtle
    radius: Theme.panelRadius

    ColumnLayout {
        id: barColumn
        anchors.fill: parent
        anchors.margins: Theme.space8
        spacing: Theme.space8

        // Above the buttons: the bar grows upwards with a long outcome, so the
        // buttons stay where they are and a second click lands on them.
        TextEdit {
            objectName: "blenderSendOutcome"
            Layout.fillWidth: true
            visible: actionBar.outcomeText.length > 0
            text: actionBar.outcomeText
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            font.pixelSize: 11
            color: Theme.textSecondary
            selectionColor: Theme.borderStrong
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.controlHeight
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

                // A disabled button gets no hover of its own: the group tells
                // why it cannot send.
                HoverHandler {
                    id: primaryHover
                }

                PlainToolTip {
                    objectName: "primaryActionToolTip"
                    visible: primaryHover.hovered && text.length > 0
                    width: Math.min(implicitWidth, 320)
                    text: actionBar.connectHint.length > 0 && !primaryActionButton.enabled
                          ? actionBar.connectHint : primaryActionButton.text
                }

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
    }

    // An entry of the destinations menu, drawn dimmed when disabled.
    component DestinationItem: MenuItem {
        id: entry
        hoverEnabled: true
        implicitHeight: Theme.compactControlHeight
        leftPadding: Theme.space8 + 18
        rightPadding: Theme.space8
        indicator: Text {
            x: Theme.space8
            anchors.verticalCenter: parent.verticalCenter
            text: entry.checkable && entry.checked ? "\u2713" : ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: entry.enabled ? Theme.textPrimary : Theme.textDisabled
        }
        contentItem: Text {
            text: entry.text
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: entry.enabled ? Theme.textPrimary : Theme.textDisabled
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: Theme.radiusSmall
            color: entry.enabled && entry.highlighted ? Theme.hover : "transparent"
        }
    }

    Menu {
        id: blenderDestinations
        objectName: "blenderDestinations"
        width: Math.max(180, primaryActionButton.width + dccArrowButton.width)
        padding: Theme.space4

        // The menu's height is known only once its entries are laid out (the
        // wrapped hint): it stays above the button whatever its height.
        onHeightChanged: {
            if (visible && parent === dccArrowButton)
                y = -height - Theme.space8
        }

        background: Rectangle {
            color: Theme.surfaceRaised
            border.width: 1
            border.color: Theme.border
            radius: Theme.radius
        }

        DestinationItem {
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

        MenuItem {
            id: connectHintItem
            objectName: "blenderConnectHintItem"
            enabled: false
            visible: actionBar.connectHint.length > 0
            height: visible ? implicitHeight : 0
            leftPadding: Theme.space8 + 18
            rightPadding: Theme.space8
            topPadding: Theme.space4
            bottomPadding: Theme.space4
            text: actionBar.connectHint
            contentItem: Text {
                // Wraps at the menu's width before the menu is laid out, so
                // the menu's height is right when it opens above the button.
                width: blenderDestinations.width - blenderDestinations.leftPadding
                       - blenderDestinations.rightPadding - connectHintItem.leftPadding
                       - connectHintItem.rightPadding
                text: connectHintItem.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: Theme.textSecondary
            }
            background: Item {}
        }

        MenuSeparator {
            contentItem: Rectangle {
                implicitHeight: 1
                color: Theme.borderSubtle
            }
        }

        DestinationItem {
            objectName: "sendToUnrealItem"
            text: "Send to Unreal"
            enabled: false
        }
    }
}
