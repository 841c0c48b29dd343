import QtQuick
import Kolvex

// What one image adds to its library picture's address so that a failed
// picture is asked for again when failed pictures too many to remember by
// name may read now (LibraryPictureRetries.everyFailed: their share answers
// again, one is mounted again, or a scan finished). Only an image that shows
// a failure takes the new round, so a picture shown well keeps its address
// and its cached copy. Give `round` to LibraryPictures.source.
QtObject {
    // The image element whose picture this is.
    property Item image: null
    // The round the address carries (0: none).
    property int round: 0

    readonly property int everyFailed: LibraryPictureRetries.everyFailed
    onEveryFailedChanged: {
        if (image !== null && image.status === Image.Error)
            round = everyFailed
    }
}
