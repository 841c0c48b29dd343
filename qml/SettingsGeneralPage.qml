import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The General page of the settings dialog: application behaviour, the HDRI
// environment and the Quick Search shortcut. The grid size, the HDRI path
// and the shortcut apply at once; the rescan switch waits for Save.
SettingsPage {
    id: page

    // The SettingsDialog: its shortcut draft, status and capture functions.
    property var host: null
    property alias rescanCheck: rescanCheck
    property alias hdriField: hdriField
    property alias shortcutField: shortcutField

    signal hdriBrowseRequested()

    readonly property string shortcutUsage: "Use a shortcut with Win, Ctrl, Alt, or Shift."
    // Milliseconds of typing pause after which the typed HDRI path applies
    // (tests hold it while they type, whatever the machine's speed).
    property int hdriTypingPause: 700
    readonly property alias hdriCommitPending: hdriCommitTimer.running

    // Hands the typed HDRI path to the controller now (it ignores a path it
    // holds already). The field then shows the path as the controller holds
    // it: a file URL as the path it names, "~" as the home folder.
    function commitHdriPath() {
        hdriCommitTimer.stop()
        appController.hdriPath = hdriField.text
        const held = appController.hdriPath !== undefined ? String(appController.hdriPath) : ""
        if (hdriField.text !== held && appController.hdriPathFromText(hdriField.text) === held) {
            hdriField.text = held
            hdriField.cursorPosition = hdriField.length
        }
        hdriTypedLength = hdriField.length
    }

    // The field's length after the last edit or load: an edit that adds
    // more than one character at once is a paste.
    property int hdriTypedLength: 0

    // Shows a path the controller holds (the dialog opens, defaults are
    // restored).
    function loadHdriPath(path) {
        dropPendingHdriPath()
        hdriField.text = path
        hdriField.cursorPosition = 0
        hdriTypedLength = hdriField.length
    }
    // Why the HDRI path cannot light the previews, as the controller found
    // it; nothing while a typed path waits to apply.
    readonly property string hdriProblem: hdriCommitPending || appController.hdriError === undefined
                                          ? "" : String(appController.hdriError)

    // A typed path that has not applied yet is forgotten (the dialog closes,
    // or a chosen file replaces it).
    function dropPendingHdriPath() {
        hdriCommitTimer.stop()
    }

    Timer {
        id: hdriCommitTimer
        interval: page.hdriTypingPause
        onTriggered: page.commitHdriPath()
    }

    SettingsPanel {
        objectName: "applicationPanel"
        title: "Application"
        description: "Configure general application behavior and appearance."

        SettingsCheckBox {
            id: rescanCheck
            objectName: "rescanOnOpen"
            Layout.fillWidth: true
            text: "Rescan libraries on application open"
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space8

            Text {
                text: "Asset grid size"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Theme.textPrimary
            }

            SettingsSlider {
                id: gridSizeSlider
                objectName: "gridSize"
                Layout.fillWidth: true
                from: 140
                to: 320
                live: true
                value: appController.gridCardWidth !== undefined ? appController.gridCardWidth : Theme.assetTileWidth
                // Every move resizes the main grid's cards at once.
                onMoved: appController.gridCardWidth = Math.round(value)
            }

            Text {
                objectName: "gridSizeValue"
                Layout.preferredWidth: 52
                text: Math.round(gridSizeSlider.value) + " px"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Theme.textSecondary
                horizontalAlignment: Text.AlignRight
            }
        }
    }

    SettingsPanel {
        objectName: "hdriPanel"
        title: "HDRI environment"
        description: "Used for live mesh previews. Invalid files use the bundled neutral environment."

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space8

            SettingsTextField {
                id: hdriField
                objectName: "hdriPath"
                Layout.fillWidth: true
                placeholderText: "Optional HDRI file path"
                // The live previews follow the typed path once the user
                // pauses or accepts it: every prefix of a path typed is no
                // environment to load. A pasted file URL is whole: it shows
                // as its path and applies at once.
                onTextEdited: {
                    const pasted = length - page.hdriTypedLength > 1
                    page.hdriTypedLength = length
                    if (pasted && text.trim().toLowerCase().startsWith("file:"))
                        page.commitHdriPath()
                    else
                        hdriCommitTimer.restart()
                }
                onEditingFinished: page.commitHdriPath()
            }

            SettingsActionButton {
                objectName: "hdriBrowseButton"
                text: "Browse…"
                onClicked: page.hdriBrowseRequested()
            }
        }

        Text {
            objectName: "hdriStatus"
            Layout.fillWidth: true
            visible: text.length > 0
            // The reason names the file: shown as plain text, and a long
            // path breaks where it must rather than overflowing.
            text: page.hdriProblem
            textFormat: Text.PlainText
            font.pixelSize: 13
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: Theme.textError
        }
    }

    SettingsPanel {
        objectName: "quickSearchPanel"
        title: "Quick Search"
        description: "Customize the global shortcut for opening Quick Search."

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space8

            SettingsTextField {
                id: shortcutField
                objectName: "quickSearchShortcut"
                Layout.fillWidth: true
                readOnly: true
                text: page.host ? page.host.quickSearchShortcutDraft : ""
                placeholderText: "Press a modified shortcut"

                Keys.onPressed: function (event) {
                    if (!page.host) {
                        event.accepted = false
                        return
                    }
                    const shortcut = page.host.shortcutFromKey(event)
                    if (shortcut.length > 0) {
                        page.host.setQuickSearchShortcut(shortcut)
                        event.accepted = true
                    } else if (page.host.isModifierKey(event.key) || page.host.passesShortcutField(event)) {
                        // A modifier alone, or a key that moves focus or
                        // closes the dialog, goes on.
                        event.accepted = false
                    } else {
                        page.host.quickSearchShortcutStatus = page.shortcutUsage
                        event.accepted = true
                    }
                }
            }

            SettingsActionButton {
                objectName: "shortcutResetButton"
                text: "Reset"
                onClicked: {
                    if (page.host)
                        page.host.restoreDefaultShortcut()
                }
            }
        }

        Text {
            objectName: "shortcutStatus"
            Layout.fillWidth: true
            visible: text.length > 0
            // The controller's registration message: shown as it is.
            text: page.host ? page.host.quickSearchShortcutStatus : ""
            textFormat: Text.PlainText
            font.pixelSize: 13
            wrapMode: Text.Wrap
            color: text.indexOf("could not") >= 0 || text.indexOf("unavailable") >= 0
                   ? Theme.textError : Theme.textSecondary
        }
    }
}
