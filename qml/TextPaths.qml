pragma Singleton
import QtQuick

// How a text that names files is laid out. A line may break after a "/" or a
// "-", so a settings file's path in a status ("… in /tmp/Kolvex-x/.config/…")
// broke inside the path and read as two. In each word that holds a "/", an
// invisible word joiner after every punctuation mark keeps the path on one
// line where it fits (where it does not, the text still breaks anywhere).
QtObject {
    function keptWhole(text) {
        const plain = text === undefined || text === null ? "" : String(text)
        return plain.split(" ").map(function (word) {
            return word.indexOf("/") < 0 ? word
                                         : word.replace(/([!-\/:-@\[-`{-~])/g, "$1\u2060")
        }).join(" ")
    }
}
