import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The Library page of the settings dialog: preview and AI preferences, the
// online catalog and download folder, and the naming rules (channel aliases,
// preview names, packed maps). Its fields are drafts the dialog loads and
// saves; only the catalog buttons act at once.
SettingsPage {
    id: page

    // The SettingsDialog: its threshold draft.
    property var host: null
    property alias aiCheck: aiCheck
    property alias downloadField: downloadField
    property alias formatCombo: formatCombo

    signal downloadBrowseRequested()

    // The alias rows top to bottom: their labels, the controller's channel
    // keys (none for the preview names) and the fields' names.
    readonly property var aliasRows: [
        { label: "Base Color", key: "base_color", name: "baseColor" },
        { label: "Roughness", key: "roughness", name: "roughness" },
        { label: "Metallic", key: "metallic", name: "metallic" },
        { label: "Normal", key: "normal", name: "normal" },
        { label: "Ambient Occlusion", key: "ambient_occlusion", name: "ao" },
        { label: "Height / Displacement", key: "height", name: "heightMap" },
        { label: "Opacity", key: "opacity", name: "opacity" },
        { label: "Emissive", key: "emissive", name: "emissive" },
        { label: "Specular", key: "specular", name: "specular" },
        { label: "Glossiness", key: "glossiness", name: "glossiness" },
        { label: "Preview aliases", key: "", name: "previews" }
    ]
    readonly property var packedMapNames: ["ARM", "ORM", "RMA", "MRA"]

    // The alias field of a row's name ("baseColor" ... "previews").
    function aliasField(name) {
        for (let i = 0; i < aliasRepeater.count; ++i) {
            const row = aliasRepeater.itemAt(i)
            if (row && row.field.objectName === name)
                return row.field
        }
        return null
    }

    function packedField(mapName) {
        return ({ ARM: armField, ORM: ormField, RMA: rmaField, MRA: mraField })[mapName] || null
    }

    SettingsPanel {
        objectName: "previewPanel"
        title: "Preview and analysis"
        description: "Configure local asset analysis, previews, and aliases."

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space8

            Text {
                text: "Auto-load 3D previews"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Theme.textSecondary
            }

            SettingsSlider {
                id: thresholdSlider
                objectName: "previewAutoLoadThreshold"
                Layout.fillWidth: true
                from: 5
                to: 50
                stepSize: 1
                snapMode: Slider.SnapAlways
                live: true
                value: page.host ? page.host.previewAutoLoadThresholdDraft : 5
                onMoved: {
                    if (page.host)
                        page.host.previewAutoLoadThresholdDraft = Math.round(value)
                }
            }

            Text {
                objectName: "previewAutoLoadThresholdValue"
                Layout.preferredWidth: 48
                text: Math.round(thresholdSlider.value) + " MB"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Theme.textSecondary
                horizontalAlignment: Text.AlignRight
            }
        }

        SettingsCheckBox {
            id: aiCheck
            objectName: "aiTagging"
            Layout.fillWidth: true
            text: "Automatically tag assets using local AI"
        }

        Text {
            objectName: "aiStatus"
            Layout.fillWidth: true
            readonly property string controllerStatus: appController.aiTaggingStatus || ""
            // The controller's state as it changes; the switch's own reading
            // only before the controller has one.
            text: "Status: " + (controllerStatus.length > 0 ? controllerStatus
                                : aiCheck.checked ? "Up to date" : "Disabled")
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.textSecondary
            wrapMode: Text.Wrap
        }
    }

    SettingsPanel {
        id: catalogPanel
        objectName: "onlineCatalogPanel"
        title: "Online Catalog"
        description: "Manage catalog updates and downloaded asset storage."

        // A catalog without an address has nothing to refresh or rebuild:
        // its status says where to set one.
        readonly property bool catalogConfigured: appController.onlineCatalogConfigured !== false

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space8

            SettingsActionButton {
                objectName: "catalogRefreshButton"
                text: "Refresh"
                enabled: catalogPanel.catalogConfigured
                onClicked: appController.refreshOnline()
            }

            SettingsActionButton {
                objectName: "catalogRebuildButton"
                text: "Rebuild"
                enabled: catalogPanel.catalogConfigured
                onClicked: appController.rebuildOnlineCatalog()
            }

            Item {
                Layout.fillWidth: true
            }
        }

        // Read whole: without an address it is the catalog's own status,
        // which names the settings file to edit (kept on one line where it
        // fits), never a provider's failure shared with the header.
        Text {
            objectName: "onlineStatus"
            Layout.fillWidth: true
            visible: text.length > 0
            text: TextPaths.keptWhole(catalogPanel.catalogConfigured ? appController.onlineStatus
                                                                     : appController.onlineCatalogStatus)
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.textSecondary
            wrapMode: Text.Wrap
        }

        Text {
            text: "Default download location"
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.textPrimary
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space8

            SettingsTextField {
                id: downloadField
                objectName: "downloadLocation"
                Layout.fillWidth: true
                placeholderText: "Online asset download folder"
            }

            SettingsActionButton {
                objectName: "downloadBrowseButton"
                text: "Browse…"
                onClicked: page.downloadBrowseRequested()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space8

            Text {
                text: "Preferred image format"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Theme.textPrimary
            }

            SettingsComboBox {
                id: formatCombo
                objectName: "imageFormat"
                Layout.preferredWidth: 120
                Layout.preferredHeight: Theme.compactControlHeight
                model: ["JPG", "PNG"]

                PlainToolTip {
                    objectName: "imageFormatToolTip"
                    visible: formatCombo.hovered
                    text: "Used when both JPG and PNG are available; otherwise an available format is used."
                }
            }

            Item {
                Layout.fillWidth: true
            }
        }
    }

    SettingsPanel {
        objectName: "aliasPanel"
        title: "Texture and preview aliases"
        description: "Comma-separated aliases. Matching remains case-insensitive and separator-aware."
        // The layout's own spacing between the alias rows.
        columnSpacing: 5

        Repeater {
            id: aliasRepeater
            model: page.aliasRows

            delegate: RowLayout {
                required property var modelData
                property alias field: aliasTextField

                Layout.fillWidth: true
                spacing: Theme.space8

                Text {
                    Layout.preferredWidth: 130
                    text: modelData.label
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Theme.textSecondary
                    // "Height / Displacement" takes two lines beside its field.
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }

                SettingsTextField {
                    id: aliasTextField
                    objectName: modelData.name
                    Layout.fillWidth: true
                }
            }
        }

        Text {
            Layout.topMargin: Theme.space8
            text: "Packed map mappings"
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.bold: true
            color: Theme.textPrimary
        }

        Text {
            text: "Format: aliases | red, green, blue"
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Theme.textSecondary
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space8

            SettingsTextField {
                id: armField
                objectName: "packedARM"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                placeholderText: "ARM"
            }

            SettingsTextField {
                id: ormField
                objectName: "packedORM"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                placeholderText: "ORM"
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space8

            SettingsTextField {
                id: rmaField
                objectName: "packedRMA"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                placeholderText: "RMA"
            }

            SettingsTextField {
                id: mraField
                objectName: "packedMRA"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                placeholderText: "MRA"
            }
        }
    }
}
