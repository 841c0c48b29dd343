#include "library/SetAsideRecord.h"

#include "library/LibraryFile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Enough for every event a user meets; older ones are settled long since.
constexpr int kKeptLines = 64;
// A record is a few lines: anything larger is not one this wrote.
constexpr qint64 kReadLimit = 64 * 1024;

const QString kAside = QStringLiteral("aside");
const QString kRestored = QStringLiteral("restored");
const QString kNew = QStringLiteral("new");

QString damagedPrefix(const QString &library)
{
    return QFileInfo(library).fileName() + QStringLiteral(".damaged-");
}

// A name the record may hold: a set-aside file beside this library, never a
// path elsewhere.
bool isSetAsideName(const QString &library, const QString &name)
{
    return name.startsWith(damagedPrefix(library)) && name.size() > damagedPrefix(library).size()
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0))
           && !name.endsWith(QStringLiteral("-wal")) && !name.endsWith(QStringLiteral("-shm"));
}

struct Line
{
    QString kind;
    QString name; // aside: the file's name
    QString copy; // aside, new: the copy's identity then
};

QList<Line> readLines(const QString &library)
{
    QList<Line> lines;
    QFile file(SetAsideRecord::recordPath(library));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray bytes = file.read(kReadLimit);
    for (const QByteArray &raw : bytes.split('\n')) {
        const QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
        if (fields.value(0) == kAside && fields.size() == 3 && isSetAsideName(library, fields.at(1)))
            lines.append({kAside, fields.at(1), fields.at(2)});
        else if (fields.value(0) == kRestored && fields.size() == 1)
            lines.append({kRestored, {}, {}});
        else if (fields.value(0) == kNew && fields.size() == 2)
            lines.append({kNew, {}, fields.at(1)});
    }
    return lines;
}

bool append(const QString &library, const Line &line, QString *error)
{
    QList<Line> lines = readLines(library);
    lines.append(line);
    if (lines.size() > kKeptLines)
        lines.remove(0, lines.size() - kKeptLines);
    QByteArray bytes;
    for (const Line &each : std::as_const(lines)) {
        QStringList fields{each.kind};
        if (each.kind == kAside)
            fields << each.name << each.copy;
        else if (each.kind == kNew)
            fields << each.copy;
        bytes += fields.join(QLatin1Char('\t')).toUtf8() + '\n';
    }
    QSaveFile file(SetAsideRecord::recordPath(library));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const QString text = QStringLiteral("Could not write %1: %2")
                                 .arg(SetAsideRecord::recordPath(library), file.errorString());
        qWarning().noquote() << "Library:" << text;
        if (error)
            *error = text;
        return false;
    }
    return true;
}

bool isUsableFile(const QString &path)
{
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile() && info.size() > 0;
}

// When a file was last written; its log counts, as it may be newer.
QDateTime writtenAt(const QString &path)
{
    QDateTime when = QFileInfo(path).lastModified();
    const QFileInfo log(path + QStringLiteral("-wal"));
    if (log.isFile() && log.size() > 0 && log.lastModified() > when)
        when = log.lastModified();
    return when;
}

} // namespace

QString SetAsideRecord::recordPath(const QString &library)
{
    return library + QStringLiteral(".set-aside");
}

QString SetAsideRecord::copyIdentity(const QString &library)
{
    struct stat info;
    const QByteArray copy = QFile::encodeName(LibraryFile::backupPath(library));
    if (::stat(copy.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return QString();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(quint64(info.st_ino))
        .arg(qint64(info.st_size))
        .arg(qint64(info.st_mtim.tv_sec))
        .arg(qint64(info.st_mtim.tv_nsec));
}

bool SetAsideRecord::noteSetAside(const QString &library, const QString &target, QString *error)
{
    return append(library, {kAside, QFileInfo(target).fileName(), copyIdentity(library)}, error);
}

bool SetAsideRecord::noteRestored(const QString &library, QString *error)
{
    return append(library, {kRestored, {}, {}}, error);
}

bool SetAsideRecord::noteNewLibrary(const QString &library, QString *error)
{
    return append(library, {kNew, {}, copyIdentity(library)}, error);
}

bool SetAsideRecord::exists(const QString &library)
{
    return !readLines(library).isEmpty();
}

QString SetAsideRecord::lastEventSetAside(const QString &library)
{
    const QList<Line> lines = readLines(library);
    if (lines.isEmpty() || lines.constLast().kind != kAside)
        return QString();
    return QFileInfo(library).absoluteDir().filePath(lines.constLast().name);
}

QStringList SetAsideRecord::setAsideFiles(const QString &library)
{
    const QFileInfo info(library);
    const QDir folder = info.absoluteDir();
    QStringList files;
    for (const QString &name :
         folder.entryList({damagedPrefix(library) + QLatin1Char('*')}, QDir::Files | QDir::Hidden,
                          QDir::Name)) {
        if (isSetAsideName(library, name))
            files.append(folder.filePath(name));
    }
    return files;
}

QString SetAsideRecord::carrySource(const QString &library, QStringList *passedOver)
{
    const QDir folder = QFileInfo(library).absoluteDir();
    QString chosen;
    const QList<Line> lines = readLines(library);
    if (!lines.isEmpty()) {
        const QString copy = copyIdentity(library);
        // The copy a new library was started beside: what is set aside after
        // that, while it is still the copy, is the new library's, not its.
        QString startedBeside;
        for (const Line &line : lines) {
            if (line.kind == kRestored || line.kind == kNew) {
                chosen.clear();
                startedBeside = line.kind == kNew ? line.copy : QString();
                continue;
            }
            const QString file = folder.filePath(line.name);
            if (!copy.isEmpty() && line.copy == copy && line.copy != startedBeside
                && isUsableFile(file))
                chosen = file;
        }
    } else {
        // Set aside by an earlier version, which noted nothing.
        const QDateTime copyWritten = LibraryFile::backupTime(library);
        QDateTime newest;
        for (const QString &file : setAsideFiles(library)) {
            if (!isUsableFile(file))
                continue;
            const QDateTime written = writtenAt(file);
            if (!copyWritten.isValid() || written <= copyWritten)
                continue;
            if (chosen.isEmpty() || written > newest || (written == newest && file > chosen)) {
                chosen = file;
                newest = written;
            }
        }
    }
    if (passedOver) {
        for (const QString &file : setAsideFiles(library)) {
            if (file != chosen && isUsableFile(file))
                passedOver->append(file);
        }
    }
    return chosen;
}
