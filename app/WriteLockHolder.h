#pragma once

#include <QString>

// Who holds the library's write lock, for what is said to the user: SQLite
// (in WAL mode) takes it as a POSIX lock on one byte of the shared-memory
// file beside the library, which the kernel lists with its process.
//
// Static; any thread. Reads /proc only.
class WriteLockHolder
{
public:
    // "another program (sqlite3, process 4242)", "this program's own library
    // work" or, when the holder cannot be seen (gone meanwhile, another
    // machine over a share), "another program".
    static QString describe(const QString &databasePath);
};
