#include "library/SqliteConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>

namespace SqliteConnection {

bool open(QSqlDatabase &connection, const QString &name, const QString &path, const QString &folderError,
          QString *error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = folderError;
        return false;
    }
    if (!connection.isValid())
        connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    connection.setDatabaseName(path);
    if (!connection.open()) {
        if (error)
            *error = connection.lastError().text();
        return false;
    }
    return true;
}

} // namespace SqliteConnection
