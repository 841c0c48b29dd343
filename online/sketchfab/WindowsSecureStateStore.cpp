#include "online/sketchfab/WindowsSecureStateStore.h"

#include "library/AtomicFile.h"
#include "online/RegularFileReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <utility>

namespace {

// A login is a few hundred bytes; a larger file is not ours to read.
constexpr qint64 maxStateFileBytes = 1024 * 1024;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

WindowsSecureStateStore::WindowsSecureStateStore(QString fileName, QString description)
    : m_fileName(std::move(fileName))
    , m_description(std::move(description))
{
}

QString WindowsSecureStateStore::unavailableMessage()
{
    return QStringLiteral("Secure local storage is unavailable.");
}

QString WindowsSecureStateStore::path() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(m_fileName);
}

// No data-protection service is bound on this platform. Both directions
// refuse rather than pass bytes through, so nothing secret reaches the disk
// in clear and nothing on the disk is mistaken for protected data.
QByteArray WindowsSecureStateStore::protect(const QByteArray &bytes, QString *error) const
{
    Q_UNUSED(bytes);
    setError(error, unavailableMessage());
    return {};
}

QByteArray WindowsSecureStateStore::unprotect(const QByteArray &bytes, QString *error) const
{
    Q_UNUSED(bytes);
    setError(error, unavailableMessage());
    return {};
}

bool WindowsSecureStateStore::load(QJsonObject *object, QString *error) const
{
    // Opened without waiting and read only when it is a regular file: a pipe
    // at this path would otherwise stop the program's start for good.
    QByteArray stored;
    QString readError;
    switch (RegularFileReader::read(path(), maxStateFileBytes, &stored, &readError)) {
    case RegularFileReader::Result::Missing:
        if (object)
            *object = QJsonObject();
        return true;
    case RegularFileReader::Result::NotRegular:
        setError(error, QStringLiteral("The secure state file is not a regular file."));
        return false;
    case RegularFileReader::Result::TooLarge:
        setError(error, QStringLiteral("The secure state file is too large."));
        return false;
    case RegularFileReader::Result::Failed:
        setError(error, QStringLiteral("Cannot open the secure state file: %1").arg(readError));
        return false;
    case RegularFileReader::Result::Read:
        break;
    }
    const QByteArray plain = unprotect(stored, error);
    if (plain.isEmpty())
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(plain, &parseError);
    if (!document.isObject()) {
        setError(error, QStringLiteral("The secure state file does not hold a JSON object."));
        return false;
    }
    if (object)
        *object = document.object();
    return true;
}

bool WindowsSecureStateStore::save(const QJsonObject &object, QString *error) const
{
    const QByteArray protectedBytes = protect(QJsonDocument(object).toJson(QJsonDocument::Compact), error);
    if (protectedBytes.isEmpty())
        return false;

    const QString filePath = path();
    if (!QDir().mkpath(QFileInfo(filePath).absolutePath())) {
        setError(error, QStringLiteral("Cannot create the folder of the secure state file."));
        return false;
    }
    QString reason;
    if (!AtomicFile::write(filePath, protectedBytes, &reason)) {
        setError(error, QStringLiteral("Cannot save the secure state file: %1").arg(reason));
        return false;
    }
    return true;
}

bool WindowsSecureStateStore::clear(QString *error) const
{
    const QString filePath = path();
    QFileInfo info(filePath);
    // A dangling link counts as a file here, so it is removed too.
    if (!info.exists() && !info.isSymLink())
        return true;
    QFile file(filePath);
    if (file.remove())
        return true;
    setError(error, QStringLiteral("Cannot remove the secure state file: %1").arg(file.errorString()));
    return false;
}
