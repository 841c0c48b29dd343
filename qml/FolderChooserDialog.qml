import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kolvex

// The window's own folder chooser, for desktops that offer no native folder
// dialog: a path field that completes as it is typed, the subfolders of the
// folder it names, and Open. Open (or Return in the field) takes the folder
// the field names, never a highlighted row; a click on a row goes into that
// folder, so the field always shows what Open will add.
//
// With `nameFilters` given it chooses a file instead: the rows also show the
// folder's files that match the chosen filter, a click on one puts its path in
// the field, and Open, Return or a double click take the file the field names.
// With more than one filter the footer offers them to choose from (for
// instance "All files (*)" beside the formats a caller expects); the first is
// chosen at the start.
Dialog {
    id: dialog

    property alias model: folders
    // Name filters such as "Images (*.png *.jpg)"; none chooses a folder.
    property var nameFilters: []
    // Which of them lists the files.
    property int filterIndex: 0
    readonly property string fileFilter: folders.fileFilter
    readonly property bool fileMode: fileFilter.length > 0
    // The folder or, in file mode, the file the user chose, as a file URL.
    signal chosen(url location)

    readonly property string chosenPath: fileMode ? folders.chosenFile : folders.chosenFolder
    readonly property bool canOpen: chosenPath.length > 0
    // Set when Return or Open found nothing to take at the typed path;
    // cleared by the next edit.
    property bool refused: false
    // Why the typed path was refused.
    readonly property string refusal: {
        if (!refused)
            return ""
        if (!fileMode)
            return "No folder at this path."
        switch (folders.pathKind()) {
        case FolderChooserModel.FolderPath:
            return "This is a folder. Choose a file in it."
        case FolderChooserModel.OtherFile:
            return "Only " + fileFilter + " can be chosen."
        default:
            return "No file at this path."
        }
    }
    // Tab pressed while the folder was still being read: completed when the
    // names arrive, unless the text changes first.
    property bool completionPending: false
    // Open or Return while the typed path was still being looked at: taken
    // (or refused) when the answer comes, unless the text changes first.
    property bool acceptPending: false

    function complete() {
        completionPending = folders.loading
        if (!completionPending)
            showText(folders.completion())
    }

    function acceptChosen() {
        if (!opened)
            return
        acceptPending = folders.checking
        if (acceptPending)
            return
        // Read from the model: called from its chosenChanged, the bindings
        // above may not have caught up yet.
        const path = fileMode ? folders.chosenFile : folders.chosenFolder
        if (path.length === 0) {
            refused = true
            return
        }
        const location = folders.urlOf(path)
        close()
        chosen(location)
    }

    function showText(text) {
        folders.text = text
        pathField.forceActiveFocus()
        pathField.cursorPosition = pathField.length
    }

    function enterRow(row) {
        if (row >= 0 && row < folders.count)
            showText(folders.textForRow(row))
    }

    // Return on a row: into its folder, or take its file.
    function activateRow(row, isFile) {
        enterRow(row)
        if (isFile)
            acceptChosen()
    }

    // The footer's buttons: a disabled Open must look disabled.
    component FooterButton: Button {
        id: footerButton
        implicitWidth: Math.max(88, implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: Theme.controlHeight
        padding: Theme.space12
        topPadding: 0
        bottomPadding: 0
        hoverEnabled: true
        focusPolicy: Qt.NoFocus

        contentItem: Text {
            text: footerButton.text
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: footerButton.enabled ? Theme.textPrimary : Theme.textDisabled
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: Theme.radius
            color: !footerButton.enabled ? Theme.surface
                   : footerButton.pressed ? Theme.pressed
                   : footerButton.hovered ? Theme.hover
                   : footerButton.highlighted ? Theme.surfaceElevated : Theme.surface
            border.color: footerButton.highlighted && footerButton.enabled ? Theme.silverEdge : Theme.border
        }
    }

    modal: true
    focus: true
    width: Math.min(560, parent ? parent.width - 64 : 560)
    height: Math.min(480, parent ? parent.height - 64 : 480)
    anchors.centerIn: Overlay.overlay
    padding: 18
    topPadding: Theme.space12
    closePolicy: Popup.CloseOnEscape

    onAboutToShow: {
        refused = false
        completionPending = false
        acceptPending = false
        if (folders.text.length === 0)
            folders.text = folders.homeText()
        else
            folders.refresh()
        folderList.currentIndex = -1
    }
    onOpened: showText(folders.text)

    FolderChooserModel {
        id: folders
        fileFilter: dialog.nameFilters.length > 0
                    ? dialog.nameFilters[Math.max(0, Math.min(dialog.filterIndex, dialog.nameFilters.length - 1))]
                    : ""
        onTextChanged: {
            dialog.refused = false
            dialog.completionPending = false
            dialog.acceptPending = false
            if (pathField.text !== text)
                pathField.text = text
        }
        onChosenChanged: {
            if (dialog.acceptPending && !checking)
                dialog.acceptChosen()
        }
        onListingChanged: {
            if (dialog.completionPending && !loading)
                dialog.complete()
        }
    }

    background: Rectangle {
        color: Theme.panel
        border.color: Theme.border
        radius: Theme.radius
    }

    header: Label {
        text: dialog.title
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font.pixelSize: 14
        font.weight: Font.DemiBold
        padding: 18
        bottomPadding: 0
        elide: Text.ElideRight
    }

    contentItem: ColumnLayout {
        spacing: Theme.space8

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space8

            ToolButton {
                id: upButton
                objectName: "folderUpButton"
                Layout.preferredWidth: Theme.controlHeight
                Layout.preferredHeight: Theme.controlHeight
                padding: 0
                hoverEnabled: true
                focusPolicy: Qt.NoFocus
                onClicked: dialog.showText(folders.parentText())

                contentItem: Text {
                    text: "\u2191"
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    color: Theme.textPrimary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: Theme.radius
                    color: upButton.hovered ? Theme.hover : Theme.surface
                    border.color: Theme.border
                }

                ToolTip.visible: hovered
                ToolTip.delay: Theme.tooltipDelay
                ToolTip.text: "Up one folder"
            }

            TextField {
                id: pathField
                objectName: "folderPathField"
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.controlHeight
                color: Theme.textPrimary
                placeholderText: dialog.fileMode ? "Type a file path" : "Type a folder path"
                placeholderTextColor: Theme.textTertiary
                selectionColor: Theme.borderStrong
                selectedTextColor: Theme.textPrimary
                font.pixelSize: 13
                selectByMouse: true
                leftPadding: Theme.space8
                rightPadding: Theme.space8
                verticalAlignment: TextInput.AlignVCenter
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                background: Rectangle {
                    radius: Theme.radius
                    color: Theme.surface
                    border.color: pathField.activeFocus ? Theme.silverEdge : Theme.border
                }

                onTextEdited: folders.text = text

                Keys.onReturnPressed: function (event) {
                    dialog.acceptChosen()
                    event.accepted = true
                }
                Keys.onEnterPressed: function (event) {
                    dialog.acceptChosen()
                    event.accepted = true
                }
                // Tab completes the folder name being typed.
                Keys.onTabPressed: function (event) {
                    dialog.complete()
                    event.accepted = true
                }
                Keys.onDownPressed: function (event) {
                    if (folders.count > 0) {
                        folderList.currentIndex = 0
                        folderList.forceActiveFocus()
                    }
                    event.accepted = true
                }
            }
        }

        Label {
            objectName: "folderChooserStatus"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 11
            color: dialog.refused ? "#E2A9A9" : Theme.textSecondary
            text: {
                if (dialog.refused)
                    return dialog.refusal
                if (dialog.acceptPending)
                    return "Looking at this path\u2026"
                if (folders.loading)
                    return "Reading folder\u2026"
                if (folders.unreadable && folders.listedFolder.length > 0)
                    return "This folder cannot be read."
                if (folders.truncated)
                    return "Showing the first " + folders.maxRows.toLocaleString(Qt.locale("en_US"), "f", 0)
                           + (dialog.fileMode ? " entries" : " folders")
                           + ". Type more of a name to narrow the list."
                if (folders.count === 0 && dialog.fileMode)
                    return folders.chosenFolder.length > 0 ? "No subfolders or matching files."
                                                           : "Nothing matches."
                if (folders.count === 0 && dialog.canOpen)
                    return "No subfolders."
                if (folders.count === 0)
                    return "No folder matches."
                return ""
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Theme.surfaceRaised
            border.color: Theme.borderSubtle
            radius: Theme.radius

            ListView {
                id: folderList
                objectName: "folderChooserList"
                anchors.fill: parent
                anchors.margins: Theme.space4
                clip: true
                model: folders
                currentIndex: -1
                keyNavigationEnabled: true
                boundsBehavior: Flickable.StopAtBounds
                highlightMoveDuration: 0

                ScrollBar.vertical: ScrollBar {
                    policy: folderList.contentHeight > folderList.height ? ScrollBar.AsNeeded
                                                                         : ScrollBar.AlwaysOff
                }

                Keys.onReturnPressed: dialog.activateRow(currentIndex, currentItem && currentItem.isFile)
                Keys.onEnterPressed: dialog.activateRow(currentIndex, currentItem && currentItem.isFile)
                Keys.onUpPressed: function (event) {
                    if (currentIndex <= 0) {
                        currentIndex = -1
                        pathField.forceActiveFocus()
                    } else {
                        decrementCurrentIndex()
                    }
                    event.accepted = true
                }
                Keys.onPressed: function (event) {
                    if (event.key === Qt.Key_Backspace) {
                        dialog.showText(folders.parentText())
                        event.accepted = true
                    }
                }

                delegate: Rectangle {
                    id: folderRow

                    required property int index
                    required property string name
                    required property string path
                    required property bool isFile
                    // The file the field names shows as picked.
                    readonly property bool picked: isFile && path === folders.chosenFile
                    readonly property bool marked: ListView.isCurrentItem || picked

                    objectName: "folderChooserRow_" + index
                    width: ListView.view.width
                    height: Theme.controlHeight
                    radius: Theme.radiusSmall
                    color: marked ? Theme.selected
                                  : rowMouse.containsMouse ? Theme.hover : "transparent"
                    border.width: marked ? 1 : 0
                    border.color: Theme.borderStrong

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: Theme.space8
                        anchors.rightMargin: Theme.space8
                        spacing: Theme.space8

                        Text {
                            objectName: "folderChooserRowIcon"
                            text: folderRow.isFile ? "\u25C7" : "\u25B0"
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: Theme.textSecondary
                        }

                        Text {
                            objectName: "folderChooserRowName"
                            Layout.fillWidth: true
                            text: folderRow.name
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.pixelSize: 12
                            color: Theme.textPrimary
                        }
                    }

                    MouseArea {
                        id: rowMouse
                        objectName: "folderChooserRowMouse"
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: dialog.enterRow(folderRow.index)
                        onDoubleClicked: {
                            if (folderRow.isFile)
                                dialog.acceptChosen()
                        }
                    }
                }
            }
        }
    }

    footer: Item {
        implicitHeight: footerRow.implicitHeight + 2 * Theme.space12

        SettingsComboBox {
            id: filterCombo
            objectName: "fileFilterCombo"
            anchors.left: parent.left
            anchors.leftMargin: 18
            anchors.right: footerRow.left
            anchors.rightMargin: Theme.space12
            anchors.verticalCenter: parent.verticalCenter
            implicitHeight: Theme.controlHeight
            visible: dialog.fileMode && dialog.nameFilters.length > 1
            focusPolicy: Qt.NoFocus
            model: dialog.nameFilters
            currentIndex: dialog.filterIndex
            onActivated: function (index) {
                dialog.filterIndex = index
            }
        }

        Row {
            id: footerRow
            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.compactGap

            FooterButton {
                objectName: "folderCancelButton"
                text: "Cancel"
                onClicked: dialog.reject()
            }

            FooterButton {
                objectName: "folderOpenButton"
                text: "Open"
                highlighted: true
                enabled: dialog.canOpen
                onClicked: dialog.acceptChosen()
            }
        }
    }
}
