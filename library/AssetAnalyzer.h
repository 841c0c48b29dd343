#pragma once

#include "library/IndexedFile.h"
#include "library/Settings.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

class Taxonomy;

// The naming rules that classify one library file, and the helpers around
// them. Stateless; every member is safe on any thread.
class AssetAnalyzer
{
public:
    AssetAnalyzer() = delete;

    static Settings defaultSettings();

    static IndexedFile analyze(const QFileInfo &file, const Settings &settings);
    // The same for a caller that already has the file's size and modification
    // time (milliseconds since the epoch, UTC), as the folder scan does from
    // its walk: reads no file metadata at all.
    static IndexedFile analyze(const QFileInfo &file, qint64 size, qint64 modified,
                               const Settings &settings);
    // The same for a file given by its clean absolute path and that path's
    // folder, as the folder scan's walk lists them: no QFileInfo at all.
    static IndexedFile analyze(const QString &path, const QString &folder, qint64 size,
                               qint64 modified, const Settings &settings);
    static QStringList tokens(const QString &text);
    // The key a file's name gives when none of its words says what the image
    // is: all of them are its asset's own but those saying which copy it is
    // (resolution and format, level of detail, UDIM tile). A set's
    // bare-named picture has its maps' key so, whatever words the set's name
    // holds ("speed_bump.png" beside "speed_bump_normal.png").
    static QString bareNameKey(const IndexedFile &file);
    // Other readings of an image whose name holds a UDIM tile number, for
    // where that number may be its mesh's name's instead: with every such
    // number a word of its name ("rock_1001_albedo.png" the colour map of
    // "rock_1001", no tile), then, when it holds several, with the last
    // alone its tile ("rock_1001_1002_albedo.png" tile 1002 of "rock_1001").
    // Only readings whose key differs from the file's; none without a tile.
    static QList<IndexedFile> numberedReadings(const IndexedFile &file, const Settings &settings);

    static QString settingsSignature(const Settings &settings);
    static QString channelLabel(const QString &key);
    // The resolution label of one name token ("4k" for "4k" and "4096"), or
    // empty text when the token is no resolution word.
    static QString resolutionLabel(const QString &token);
    static QStringList resolutionTokens(const QString &text);
    static QStringList resolutionTokens(const QFileInfo &file);
    static QStringList semanticTags(const QString &text, const Taxonomy &taxonomy);
    static QStringList semanticTags(const QFileInfo &file, const Taxonomy &taxonomy);
    static IndexedFile preferredHdriRepresentation(const QList<IndexedFile> &files);
    static bool isQualifyingMesh(const IndexedFile &file, const Settings &settings);

private:
    static IndexedFile analyzeName(const QString &path, const QString &name,
                                   const QString &folder, qint64 size, qint64 modified,
                                   const Settings &settings);
};
