import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The settings dialog of the main window. Every setting lives in the
// controller: the dialog loads drafts of most of them each time it opens and
// writes them back only on Save, which persists them. The grid size, the HDRI
// path and the Quick Search shortcut apply at once instead, as do restored
// defaults; every way of closing other than Save (Cancel, the close button,
// Escape, a press outside) puts all of them back, so what runs is what is
// stored. Field texts go to the controller as typed: parsing, clamping and
// normalising are the controller's.
Dialog {
    id: dialog
    objectName: "settingsDialog"

    property string originalHdriPath: ""
    property real previewAutoLoadThresholdDraft: 5
    property string quickSearchShortcutDraft: ""
    property string quickSearchShortcutStatus: ""

    // --- Shortcut capture
    function controllerText(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function readQuickSearchShortcut() {
        return controllerText(appController.quickSearchShortcutDisplay)
    }

    // X11 reports Super, Hyper and AltGr as keys of their own, with or
    // without a modifier flag: pressed alone they start a combination too.
    function isModifierKey(key) {
        return key === Qt.Key_Control || key === Qt.Key_Alt || key === Qt.Key_Shift
               || key === Qt.Key_Meta || key === Qt.Key_Super_L || key === Qt.Key_Super_R
               || key === Qt.Key_Hyper_L || key === Qt.Key_Hyper_R || key === Qt.Key_AltGr
    }

    // Tab, Shift+Tab and Escape keep moving the focus and closing the dialog
    // from the shortcut field.
    function passesShortcutField(event) {
        const held = event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)
        return !held && (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab
                         || event.key === Qt.Key_Escape)
    }

    // The key's name comes from its key code, not its text: under X11 the
    // text of Ctrl+K is a control character. A printable Latin-1 key code is
    // its character (Qt's letter codes are the capitals).
    function shortcutKeyName(key) {
        if (key === Qt.Key_Space)
            return "Space"
        if ((key > 0x20 && key < 0x7f) || (key > 0xa0 && key <= 0xff && key !== 0xad))
            return String.fromCharCode(key)
        return ""
    }

    function shortcutFromKey(event) {
        if (isModifierKey(event.key))
            return ""
        const parts = []
        if (event.modifiers & Qt.MetaModifier)
            parts.push("Meta")
        if (event.modifiers & Qt.ControlModifier)
            parts.push("Ctrl")
        if (event.modifiers & Qt.AltModifier)
            parts.push("Alt")
        if (event.modifiers & Qt.ShiftModifier)
            parts.push("Shift")
        if (parts.length === 0)
            return ""
        const keyName = shortcutKeyName(event.key)
        if (keyName.length === 0)
            return ""
        parts.push(keyName)
        return parts.join("+")
    }

    function setQuickSearchShortcut(shortcut) {
        appController.setQuickSearchShortcut(shortcut)
        quickSearchShortcutDraft = readQuickSearchShortcut()
        quickSearchShortcutStatus = controllerText(appController.quickSearchShortcutError)
    }

    // Where registration fails (no hotkey backend, a conflict) the failure
    // is shown instead of a success that did not happen.
    function restoreDefaultShortcut() {
        appController.resetQuickSearchShortcut()
        quickSearchShortcutDraft = readQuickSearchShortcut()
        const error = controllerText(appController.quickSearchShortcutError)
        quickSearchShortcutStatus = error.length > 0 ? error : "Default restored."
    }

    // --- Drafts
    function commitAiEnabled(value) {
        appController.aiTaggingEnabled = value === true
    }

    function resetSettingsScrollPositions() {
        generalPage.scrollToTop()
        libraryPage.scrollToTop()
        aboutPage.scrollToTop()
    }

    // A long text shows from its start.
    function loadField(field, text) {
        if (!field)
            return
        field.text = controllerText(text)
        field.cursorPosition = 0
    }

    function resetFields(captureOriginal) {
        if (captureOriginal === undefined || captureOriginal === true)
            originalHdriPath = controllerText(appController.hdriPath)
        const rows = libraryPage.aliasRows
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].key.length > 0)
                loadField(libraryPage.aliasField(rows[i].name), appController.channelAliasesText(rows[i].key))
        }
        loadField(libraryPage.aliasField("previews"), appController.previewAliasesText)
        const maps = libraryPage.packedMapNames
        for (let j = 0; j < maps.length; ++j)
            loadField(libraryPage.packedField(maps[j]), appController.packedMappingText(maps[j]))
        generalPage.loadHdriPath(controllerText(appController.hdriPath))
        loadField(libraryPage.downloadField, appController.onlineDownloadLocation)
        libraryPage.formatCombo.currentIndex = appController.onlinePreferredImageFormat === "png" ? 1 : 0
        previewAutoLoadThresholdDraft = appController.previewAutoLoadThresholdMb
        generalPage.rescanCheck.checked = appController.rescanOnOpen === true
        libraryPage.aiCheck.checked = appController.aiTaggingEnabled === true
        quickSearchShortcutDraft = readQuickSearchShortcut()
        quickSearchShortcutStatus = controllerText(appController.quickSearchShortcutError)
    }

    function saveFields() {
        const rows = libraryPage.aliasRows
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].key.length > 0)
                appController.setChannelAliasesText(rows[i].key, libraryPage.aliasField(rows[i].name).text)
        }
        appController.previewAliasesText = libraryPage.aliasField("previews").text
        const maps = libraryPage.packedMapNames
        for (let j = 0; j < maps.length; ++j)
            appController.setPackedMappingText(maps[j], libraryPage.packedField(maps[j]).text)
        generalPage.commitHdriPath()
        appController.onlineDownloadLocation = libraryPage.downloadField.text.trim()
        appController.onlinePreferredImageFormat = libraryPage.formatCombo.currentIndex === 1 ? "png" : "jpg"
        appController.previewAutoLoadThresholdMb = Math.round(previewAutoLoadThresholdDraft)
        appController.rescanOnOpen = generalPage.rescanCheck.checked
        commitAiEnabled(libraryPage.aiCheck.checked)
        appController.saveSettings()
        close()
    }

    // Closing puts back what the session changed live (onClosed).
    function cancel() {
        close()
    }

    function restoreDefaults() {
        appController.restoreDefaultSettings()
        resetFields(false)
    }

    // The local path of a file or folder URL: "file://" dropped, escapes decoded.
    function localPath(url) {
        const text = controllerText(url)
        if (!text.startsWith("file:///"))
            return text
        const path = text.substring("file://".length)
        try {
            return decodeURIComponent(path)
        } catch (error) {
            return path
        }
    }

    // Not while a chooser opened from it is shown (itself modal, so the
    // dialog stays out of reach): with two modal popups Qt 6.4's overlay
    // gives the wheel to the lower one, and the chooser's list would not
    // scroll.
    modal: !hdriDialog.visible && !downloadLocationDialog.visible
    focus: true
    width: 760
    // Never taller than the window: the pages scroll, the footer stays.
    height: Math.min(720, Math.max(0, (Overlay.overlay ? Overlay.overlay.height : 720) - 2 * Theme.space12))
    padding: Theme.space12
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        color: Theme.panel
        border.width: 1
        border.color: Theme.borderStrong
        radius: Theme.panelRadius
    }

    onAboutToShow: appController.beginSettingsEdit()
    // After a Save the controller has ended the session: nothing goes back.
    onClosed: {
        // A path still waiting for the typing pause belongs to this session.
        generalPage.dropPendingHdriPath()
        appController.cancelSettingsEdit()
    }

    onOpened: {
        resetFields()
        Qt.callLater(resetSettingsScrollPositions)
    }

    contentItem: ColumnLayout {
        spacing: Theme.space12

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space8

            Text {
                objectName: "settingsTitle"
                text: "Settings"
                textFormat: Text.PlainText
                color: Theme.textPrimary
                font.pixelSize: 26
                font.bold: true
            }

            Item {
                Layout.fillWidth: true
            }

            ToolButton {
                id: closeButton
                objectName: "settingsCloseButton"
                Layout.preferredWidth: Theme.compactControlHeight
                Layout.preferredHeight: Theme.compactControlHeight
                Layout.alignment: Qt.AlignTop
                hoverEnabled: true
                padding: 0
                text: "✕"
                onClicked: dialog.close()

                contentItem: Text {
                    text: closeButton.text
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    color: closeButton.hovered ? Theme.textPrimary : Theme.textSecondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                background: Rectangle {
                    radius: Theme.radiusSmall
                    color: closeButton.pressed ? Theme.pressed : closeButton.hovered ? Theme.hover : "transparent"
                }
            }
        }

        Text {
            objectName: "settingsSubtitle"
            Layout.fillWidth: true
            text: "Customize how the asset browser works."
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }

        TabBar {
            id: settingsTabs
            objectName: "settingsTabs"
            Layout.fillWidth: true
            padding: Theme.space4
            spacing: Theme.space4
            currentIndex: 0

            background: Rectangle {
                color: Theme.surface
                border.width: 1
                border.color: Theme.border
                radius: Theme.capsuleRadius
            }

            SettingsTabButton {
                objectName: "generalTab"
                text: "General"
            }

            SettingsTabButton {
                objectName: "libraryTab"
                text: "Library"
            }

            SettingsTabButton {
                objectName: "aboutTab"
                text: "About & Support"
            }
        }

        StackLayout {
            id: settingsPages
            objectName: "settingsPages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: settingsTabs.currentIndex
            onCurrentIndexChanged: Qt.callLater(dialog.resetSettingsScrollPositions)

            SettingsGeneralPage {
                id: generalPage
                objectName: "generalPage"
                host: dialog
                onHdriBrowseRequested: hdriDialog.open()
            }

            SettingsLibraryPage {
                id: libraryPage
                objectName: "libraryPage"
                host: dialog
                onDownloadBrowseRequested: downloadLocationDialog.open()
            }

            SettingsAboutPage {
                id: aboutPage
                objectName: "aboutPage"
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            spacing: Theme.space8

            SettingsFooterButton {
                objectName: "restoreDefaultsButton"
                Layout.preferredWidth: 140
                text: "Restore defaults"
                onClicked: dialog.restoreDefaults()
            }

            SettingsFooterButton {
                objectName: "clearCacheButton"
                Layout.preferredWidth: 112
                text: "Clear Cache"
                onClicked: clearCacheConfirmation.open()
            }

            Item {
                Layout.fillWidth: true
            }

            SettingsFooterButton {
                objectName: "settingsCancelButton"
                Layout.preferredWidth: 92
                text: "Cancel"
                onClicked: dialog.cancel()
            }

            SettingsFooterButton {
                objectName: "settingsSaveButton"
                Layout.preferredWidth: 92
                highlighted: true
                text: "Save"
                onClicked: dialog.saveFields()
            }
        }
    }

    Dialog {
        id: clearCacheConfirmation
        objectName: "clearCacheConfirmation"

        parent: Overlay.overlay
        anchors.centerIn: Overlay.overlay
        modal: true
        focus: true
        width: 480
        padding: 0
        title: "Clear generated cache?"

        background: Rectangle {
            color: Theme.panel
            border.width: 1
            border.color: Theme.borderStrong
            radius: Theme.panelRadius
        }

        header: Text {
            text: clearCacheConfirmation.title
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font.pixelSize: 16
            font.bold: true
            leftPadding: Theme.space24
            rightPadding: Theme.space24
            topPadding: Theme.space24 - Theme.space4
            elide: Text.ElideRight
        }

        contentItem: Text {
            objectName: "clearCacheBody"
            text: "This removes generated thumbnails, analysis data, AI tags, and classifications.\n\n"
                  + "Your source files, favorites, user tags, library folders, and settings are not affected.\n\n"
                  + "You can rebuild the cache using Rescan."
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: 13
            wrapMode: Text.Wrap
            leftPadding: Theme.space24
            rightPadding: Theme.space24
            topPadding: Theme.space16
            bottomPadding: Theme.space16
        }

        footer: Item {
            implicitHeight: 60

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 1
                color: Theme.border
            }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: Theme.space24
                anchors.rightMargin: Theme.space24
                anchors.topMargin: Theme.space12
                anchors.bottomMargin: Theme.space12
                spacing: Theme.space8

                Item {
                    Layout.fillWidth: true
                }

                SettingsActionButton {
                    objectName: "clearCacheCancelButton"
                    text: "Cancel"
                    onClicked: clearCacheConfirmation.close()
                }

                SettingsActionButton {
                    objectName: "clearCacheConfirmButton"
                    primary: true
                    text: "Clear Cache"
                    onClicked: {
                        // Acts once: a click that arrives while closing does nothing.
                        if (!clearCacheConfirmation.opened)
                            return
                        clearCacheConfirmation.close()
                        appController.clearGeneratedCache()
                    }
                }
            }
        }
    }

    // The desktop's file dialog, else the window's own chooser: Qt Quick's
    // fallback draws its path bar unreadably under the dark theme.
    FileChooser {
        id: hdriDialog
        objectName: "hdriDialog"
        title: "Choose HDRI environment"
        nameFilters: ["Environment files (*.hdr *.png *.jpg *.jpeg)", "All files (*)"]
        host: dialog.Overlay.overlay
        // The setting holds a path, as one typed would be.
        onAccepted: {
            generalPage.hdriField.text = dialog.localPath(selectedFile)
            generalPage.commitHdriPath()
        }
    }

    // The desktop's folder dialog, else the window's own chooser: Qt Quick's
    // fallback would take its highlighted row for the chosen folder.
    LibraryFolderChooser {
        id: downloadLocationDialog
        objectName: "downloadLocationDialog"
        title: "Choose default online download location"
        host: dialog.Overlay.overlay
        onAccepted: libraryPage.downloadField.text = dialog.localPath(selectedFolder)
    }
}
