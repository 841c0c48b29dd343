pragma Singleton
import QtQuick

// The address an image element is given for a picture: a file URL becomes
// the application's own "image://librarypictures/…", which reads the file off
// the window's thread. Given a file URL, the engine itself would look for a
// style variant beside the file on the window's thread, where a share that
// stopped answering held the whole window. Other addresses pass unchanged;
// a file URL of another form (no "///") is not drawn.
QtObject {
    function source(url) {
        const text = url === undefined || url === null ? "" : String(url)
        if (!/^file:/i.test(text))
            return text
        return /^file:\/\/\//i.test(text) ? "image://librarypictures/" + text.substring(8) : ""
    }
}
