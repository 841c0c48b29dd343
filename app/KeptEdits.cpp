#include "app/KeptEdits.h"

#include "library/AtomicFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace {

// A file of edits a user could make by hand in one session is a few KB; one
// past this is not ours, and is set aside unread.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

} // namespace

QString KeptEdits::pathFor(const QString &libraryPath)
{
    return libraryPath + QStringLiteral(".unsaved-edits");
}

bool KeptEdits::isEdit(const QJsonObject &edit)
{
    return edit.value(QStringLiteral("edit")).isString()
           && !edit.value(QStringLiteral("edit")).toString().isEmpty();
}

KeptEdits::Read KeptEdits::read(const QString &path)
{
    Read result;
    QFile file(path);
    if (!file.exists())
        return result;
    result.missing = false;
    if (file.size() > kMaxFileBytes) {
        result.error = QStringLiteral("it is larger than any such file can be");
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = file.errorString();
        return result;
    }
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError parsed;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parsed);
        if (parsed.error != QJsonParseError::NoError || !document.isObject()
            || !isEdit(document.object())) {
            ++result.unreadable;
            continue;
        }
        result.edits.append(document.object());
    }
    return result;
}

bool KeptEdits::write(const QString &path, const QList<QJsonObject> &edits, QString *error)
{
    if (edits.isEmpty()) {
        if (!QFile::exists(path) || QFile::remove(path))
            return true;
        if (error)
            *error = QStringLiteral("%1 could not be removed").arg(path);
        return false;
    }
    QByteArray bytes;
    for (const QJsonObject &edit : edits) {
        bytes += QJsonDocument(edit).toJson(QJsonDocument::Compact);
        bytes += '\n';
    }
    return AtomicFile::write(path, bytes, error);
}

QString KeptEdits::setAside(const QString &path, QString *error)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int number = 0; number < 1000; ++number) {
        QString aside = QStringLiteral("%1.unreadable-%2").arg(path, stamp);
        if (number > 0)
            aside += QStringLiteral("-%1").arg(number);
        if (QFileInfo::exists(aside))
            continue;
        QFile file(path);
        if (file.rename(aside))
            return aside;
        if (error)
            *error = file.errorString();
        return QString();
    }
    if (error)
        *error = QStringLiteral("no free name beside it");
    return QString();
}
