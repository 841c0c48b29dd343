#pragma once

#include <QSqlDatabase>
#include <QString>

// Opening the named QSQLITE connection a database object owns (the library's
// and the online catalog's). Each object registers its own connection name,
// so several objects can use one file from one thread.
namespace SqliteConnection {

// Creates the folder of path (failing with folderError), registers the
// connection under name unless it already is, and opens it on path. On
// failure *error (when given) says why and the connection stays closed.
bool open(QSqlDatabase &connection, const QString &name, const QString &path, const QString &folderError,
          QString *error);

} // namespace SqliteConnection
