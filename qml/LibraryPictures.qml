pragma Singleton
import QtQuick
import Kolvex

// The address an image element is given for a picture: a file URL becomes
// the application's own "image://librarypictures/…", which reads the file off
// the window's thread. Given a file URL, the engine itself would look for a
// style variant beside the file on the window's thread, where a share that
// stopped answering held the whole window. Other addresses pass unchanged;
// a file URL of another form (no "///") is not drawn.
//
// A picture not read for its share's sake (the share did not answer, or
// answered with an error) is given a new address once the share answers
// again, and any failed one after a scan (LibraryPictureRetries), so that
// every view showing it asks for it anew: an image keeps its failure while
// its address stays. `again` is the round of its image's
// LibraryPictureAgain (omitted: none): failed pictures too many to remember
// by name are asked again through it.
QtObject {
    function source(url, again) {
        const text = url === undefined || url === null ? "" : String(url)
        if (!/^file:/i.test(text))
            return text
        if (!/^file:\/\/\//i.test(text))
            return ""
        const id = text.substring(8)
        // Read here so that every binding calling this follows the retries.
        const retried = LibraryPictureRetries.revision > 0 ? LibraryPictureRetries.retryQuery(id) : ""
        const round = again === undefined || again === null ? 0 : Number(again)
        const asked = round > 0 ? ((id + retried).indexOf("?") >= 0 ? "&again=" : "?again=") + round : ""
        return "image://librarypictures/" + id + retried + asked
    }

    // Whether a failed image is worth remembering as broken (BrokenImages):
    // a library picture only when its content cannot be shown, not when its
    // share did not answer or the file was missing; any other address always.
    function failureLasts(address) {
        const text = address === undefined || address === null ? "" : String(address)
        const prefix = "image://librarypictures/"
        if (text.substring(0, prefix.length).toLowerCase() !== prefix)
            return true
        return LibraryPictureRetries.undecodable(text.substring(prefix.length))
    }

    // Whether a library picture's address names one left broken: its own
    // reads kept failing (said to the user as a picture that cannot be read).
    function unreadable(address) {
        const text = address === undefined || address === null ? "" : String(address)
        const prefix = "image://librarypictures/"
        if (text.substring(0, prefix.length).toLowerCase() !== prefix)
            return false
        return LibraryPictureRetries.unreadable(text.substring(prefix.length))
    }
}
