#pragma once

#include "library/Database.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <sqlite3.h>

// Damage done to a library file on purpose, as a failing disk would leave it.
class LibraryFileDamage
{
public:
    // Every page of the library's tables but the schema overwritten: SQLite
    // opens the file, and its check finds the damage.
    static bool damagePagesPastTheSchema(const QString &path)
    {
        {
            Database database(path);
            if (!database.open() || !database.checkpoint())
                return false;
        }
        QList<qint64> pages;
        {
            sqlite3 *handle = nullptr;
            if (sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, SQLITE_OPEN_READONLY,
                                nullptr)
                != SQLITE_OK) {
                sqlite3_close(handle);
                return false;
            }
            sqlite3_stmt *statement = nullptr;
            if (sqlite3_prepare_v2(handle,
                                   "SELECT pageno FROM dbstat WHERE name NOT IN "
                                   "('sqlite_schema','sqlite_master')",
                                   -1, &statement, nullptr)
                == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW)
                    pages.append(sqlite3_column_int64(statement, 0));
            }
            sqlite3_finalize(statement);
            sqlite3_close(handle);
        }
        QFile file(path);
        if (pages.size() < 4 || !file.open(QIODevice::ReadWrite))
            return false;
        for (const qint64 page : std::as_const(pages)) {
            if (!file.seek((page - 1) * 4096) || file.write(QByteArray(4096, char(0x5a))) != 4096)
                return false;
        }
        return true;
    }
};
