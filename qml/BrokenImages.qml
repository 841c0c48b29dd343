pragma Singleton
import QtQuick

// Pictures that could not be decoded, by address, for every window of the
// engine. A tile built again for one of them (the grid scrolls, a search
// shows the asset again) shows its placeholder without reading the file:
// each read would decode in vain and log Qt's decode warning once more. A
// finished scan forgets them all, so a repaired file shows again.
QtObject {
    // Past this many addresses new failures are no longer remembered.
    readonly property int limit: 4096
    // Rises at every change: bindings that ask `known` read it.
    property int revision: 0
    property var failed: ({})
    property int count: 0

    function note(url) {
        const key = url === undefined || url === null ? "" : String(url)
        if (key.length === 0 || failed[key] === true || count >= limit)
            return
        failed[key] = true
        ++count
        ++revision
    }

    function known(url) {
        return failed[String(url)] === true
    }

    function forget() {
        if (count === 0)
            return
        failed = ({})
        count = 0
        ++revision
    }
}
