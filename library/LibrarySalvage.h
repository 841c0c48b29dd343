#pragma once

#include <QString>

struct sqlite3;

// What the user made that can still be read from a damaged library file,
// carried into a sound one (the daily copy being put back): the library
// folders, favourites, removed-asset exclusions with the files each removed
// asset held, and user tags. Everything else (assets, files, derived tags,
// thumbnails, AI state) is made again by the scans.
//
// The damaged file is only read, each table on its own and row by row past
// pages that fail; nothing already in the sound file is removed or changed,
// so a row the damage hid never costs the copy one it holds.
//
// Static; any thread. Neither file may be open for writing elsewhere.
class LibrarySalvage
{
public:
    struct Carried
    {
        int folders = 0;
        int favourites = 0;
        int exclusions = 0;
        int userTags = 0;
        // Rows of the damaged file that could not be read or written:
        // what was carried may be incomplete.
        bool partial = false;
        // The damaged file could not be read at all.
        bool unreadable = false;
        // The target could not be written because its disk is full: nothing
        // was carried.
        bool full = false;

        bool any() const { return folders + favourites + exclusions + userTags > 0; }
        // "2 folders, 1 favourite, 3 tags", or empty.
        QString summary() const;
        // Counts what another carry brought as well.
        void add(const Carried &other);
    };

    // Adds to `target` the rows of `damaged` it lacks. False (with `error`)
    // when `target` could not be written, nothing carried then; a damaged
    // file that cannot be read at all carries nothing and is not an error.
    static bool carryOver(const QString &damaged, const QString &target, Carried *carried,
                          QString *error = nullptr);

    // How many of the user's rows that `source` holds (as far as it reads)
    // `library` lacks: 0 when it holds them all, or when `source` cannot be
    // read at all; -1 when `library` could not be read to tell.
    static int notFoundIn(const QString &source, const QString &library);

    // Opens a file that may be damaged for reading only: with its log, or,
    // where no index can be made beside it, as an unchanging file. Null when
    // it cannot be read at all; the caller closes it.
    static sqlite3 *openForReading(const QString &path);
};
