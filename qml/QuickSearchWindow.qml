import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Kolvex

// The floating Quick Search window. It runs no search of its own: the query
// goes to the controller, whose quickSearchModel it shows; it keeps the
// selection and the preview state. The controller creates it once, then
// sizes, places, shows and hides it.
Window {
    id: quickSearch
    objectName: "quickSearch"

    width: 820
    height: 520
    // The controller fixes the size before every show; the user cannot resize.
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false
    color: "transparent"
    title: "Quick Search"
    flags: Qt.FramelessWindowHint | Qt.Tool | Qt.WindowStaysOnTopHint

    property var resultModel: appController.quickSearchModel
    // The controller publishes no Quick Search status, error or busy state.
    property string statusText: ""
    property string errorText: ""
    property bool searching: false
    property int selectedIndex: -1
    property int gridColumnCount: 4
    property int totalResultCount: resultModel ? resultModel.totalMatchCount : 0
    property string filterType: ""
    readonly property bool activeSearch: capsule.field.text.trim().length > 0
    property point capsuleWorldPosition: Qt.point(-1, -1)

    property bool previewMode: false
    property int previewIndex: -1
    property real savedGridContentY: 0
    property string previewResultType: ""
    property string previewAssetName: ""
    property string previewAssetType: ""
    property string previewThumbnailUrl: ""
    property string previewSource: ""
    property string previewCreator: ""
    property var previewTags: []
    readonly property bool previewOnline: previewResultType === "online"
                                          || previewResultType === "remote"
    readonly property var previewDetails: previewOnline ? appController.onlineSelectedDetails
                                                        : appController.selectedDetails

    // Calls the first named controller member that is a function; members of
    // the online side may not exist in every build of the controller.
    function callController(names, args) {
        for (let i = 0; i < names.length; ++i) {
            const member = appController[names[i]]
            if (typeof member === "function") {
                member.apply(appController, args === undefined ? [] : args)
                return true
            }
        }
        return false
    }

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function setQuery(value) {
        const query = textOf(value)
        let text = query
        if (filterType.length > 0 && query.trim().length > 0)
            text = query + " type:" + filterType
        appController.quickSearchText = text
    }

    // The field's text as typed, without the filter chip's suffix.
    function queryText() {
        return capsule.field.text
    }

    function setFilter(value) {
        filterType = filterType === value ? "" : value
        setQuery(capsule.field.text)
    }

    function clearSearch() {
        filterType = ""
        appController.quickSearchLocalOnly = false
        previewMode = false
        previewIndex = -1
        capsule.field.text = ""
        selectedIndex = -1
        setQuery("")
    }

    // The user changed the field's text (not an assignment by a function).
    function onQueryEdited() {
        if (previewMode)
            backToResults()
        selectedIndex = -1
        setQuery(capsule.field.text)
    }

    function showQuickSearch() {
        clearSearch()
        quickSearch.visible = true
        quickSearch.raise()
        quickSearch.requestActivate()
        Qt.callLater(function () { capsule.field.forceActiveFocus() })
    }

    function hideQuickSearch() {
        callController(["hideQuickSearch"])
        quickSearch.visible = false
        clearSearch()
    }

    function focusSearchField() {
        Qt.callLater(function () { capsule.field.forceActiveFocus() })
    }

    function resultCount() {
        return resultModel ? resultModel.rowCount() : 0
    }

    function gridColumns() {
        return gridColumnCount
    }

    function enterPreview(index, type, localId, catalogId, providerId, providerAssetId, name,
                          assetType, thumbnail, source, creator, tags) {
        if (index < 0 || index >= resultCount())
            return
        selectedIndex = index
        previewIndex = index
        savedGridContentY = resultsSection.grid.contentY
        previewResultType = textOf(type)
        previewAssetName = textOf(name)
        previewAssetType = textOf(assetType)
        previewThumbnailUrl = textOf(thumbnail)
        previewSource = textOf(source)
        previewCreator = textOf(creator)
        previewTags = tags ? tags : []
        if (previewResultType === "remote" && textOf(providerId) === "sketchfab") {
            callController(["selectQuickSketchfabAsset"], [textOf(providerAssetId)])
        } else if (previewResultType === "online") {
            callController(["setOnlineSource"], ["catalog"])
            callController(["selectOnlineAsset"], [textOf(catalogId)])
        } else {
            appController.selectAsset(Number(localId))
        }
        previewMode = true
    }

    function activateIndex(index) {
        if (index < 0 || index >= resultCount())
            return
        const grid = resultsSection.grid
        const tile = grid.itemAtIndex(index)
        if (!tile) {
            // Tiles exist only near the view: bring the row in, then retry.
            grid.positionViewAtIndex(index, GridView.Contain)
            Qt.callLater(function () { quickSearch.activateIndex(index) })
            return
        }
        enterPreview(index, tile.resultType, tile.localAssetId, tile.catalogAssetId,
                     tile.providerId, tile.providerAssetId, tile.assetName, tile.assetType,
                     tile.thumbnailUrl, tile.source, tile.creator, tile.tags)
    }

    function backToResults() {
        previewMode = false
        Qt.callLater(function () {
            resultsSection.grid.contentY = quickSearch.savedGridContentY
            resultsSection.grid.currentIndex = quickSearch.previewIndex
        })
    }

    function setSelectedIndex(index) {
        const count = resultCount()
        if (count <= 0) {
            selectedIndex = -1
            return
        }
        selectedIndex = Math.max(0, Math.min(count - 1, index))
        resultsSection.grid.positionViewAtIndex(selectedIndex, GridView.Contain)
    }

    function moveSelection(delta) {
        const count = resultCount()
        if (count <= 0)
            return
        let target
        if (selectedIndex < 0)
            target = delta > 0 ? 0 : count - 1
        else
            target = selectedIndex + delta
        setSelectedIndex(target)
    }

    function captureCapsuleWorldPosition() {
        if (!quickSearch.visible)
            return
        capsuleWorldPosition = capsule.mapToGlobal(0, 0)
    }

    function preserveCapsuleWorldPosition() {
        if (!quickSearch.visible || capsuleWorldPosition.x < 0 || capsuleWorldPosition.y < 0)
            return
        const current = capsule.mapToGlobal(0, 0)
        quickSearch.x += capsuleWorldPosition.x - current.x
        quickSearch.y += capsuleWorldPosition.y - current.y
    }

    // The field's keys; true when the key was used here.
    function handleKey(key) {
        switch (key) {
        case Qt.Key_Up:
            moveSelection(-gridColumns())
            return true
        case Qt.Key_Down:
            moveSelection(gridColumns())
            return true
        case Qt.Key_PageUp:
            moveSelection(-2 * gridColumns())
            return true
        case Qt.Key_PageDown:
            moveSelection(2 * gridColumns())
            return true
        case Qt.Key_Return:
        case Qt.Key_Enter:
            activateIndex(selectedIndex)
            return true
        case Qt.Key_Escape:
            if (previewMode)
                backToResults()
            else
                hideQuickSearch()
            return true
        }
        return false
    }

    onVisibleChanged: {
        if (visible) {
            focusSearchField()
            Qt.callLater(captureCapsuleWorldPosition)
        } else {
            clearSearch()
        }
    }

    onSelectedIndexChanged: resultsSection.grid.currentIndex = selectedIndex

    onActiveSearchChanged: Qt.callLater(preserveCapsuleWorldPosition)

    onActiveChanged: {
        if (active || !visible)
            return
        // A loss undone within the same turn (a popup, a re-activation) keeps it.
        Qt.callLater(function () {
            if (!quickSearch.active && quickSearch.visible)
                quickSearch.hideQuickSearch()
        })
    }

    Connections {
        target: appController
        function onQuickSearchShown() {
            quickSearch.clearSearch()
            quickSearch.focusSearchField()
        }
        function onQuickSearchHidden() {
            quickSearch.clearSearch()
        }
    }

    Item {
        anchors.fill: parent

        QuickSearchPanel {
            id: panelSurface
            anchors.fill: parent
            anchors.margins: 6
            activeSearch: quickSearch.activeSearch

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 26
                anchors.rightMargin: 26
                anchors.topMargin: 26
                anchors.bottomMargin: 8
                spacing: Theme.space12

                QuickSearchCapsule {
                    id: capsule
                    host: quickSearch
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.searchHeight
                    Layout.alignment: Qt.AlignTop
                }

                QuickSearchPreview {
                    id: previewRow
                    host: quickSearch
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0
                    Layout.maximumHeight: visible ? Number.POSITIVE_INFINITY : 0
                }

                QuickSearchResults {
                    id: resultsSection
                    host: quickSearch
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0
                    Layout.maximumHeight: visible ? Number.POSITIVE_INFINITY : 0
                }

                QuickSearchFooter {
                    id: footer
                    host: quickSearch
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.compactControlHeight
                }

                // Keeps the capsule at the top while everything below is hidden.
                Item {
                    visible: !quickSearch.activeSearch
                    Layout.fillHeight: true
                }
            }
        }
    }
}
