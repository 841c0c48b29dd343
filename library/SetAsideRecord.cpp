#include "library/SetAsideRecord.h"

#include "library/LibraryFile.h"
#include "library/LibraryLineage.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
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
const QString kLetGo = QStringLiteral("letgo");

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
        else if (fields.value(0) == kLetGo && fields.size() == 2)
            lines.append({kLetGo, {}, fields.at(1)});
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
        else if (each.kind == kNew || each.kind == kLetGo)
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

bool SetAsideRecord::noteCopyLetGo(const QString &library, QString *error)
{
    return append(library, {kLetGo, {}, copyIdentity(library)}, error);
}

bool SetAsideRecord::copyIsLastOfReplaced(const QString &library, QString *setAsideAs)
{
    // The same file, whatever its time says (a copy is only ever replaced
    // whole, by a new file renamed over it: a new inode).
    const auto fileOf = [](const QString &identity) {
        return identity.section(QLatin1Char(':'), 0, 1);
    };
    const QString copy = fileOf(copyIdentity(library));
    if (copy.isEmpty())
        return false;
    bool last = false;
    QString lastAside;
    QString replaced;
    for (const Line &line : readLines(library)) {
        if (line.kind == kAside) {
            lastAside = line.name;
        } else if (line.kind == kNew) {
            // Started beside this very copy: the copy is of the library the
            // new one replaced, set aside by the line before (if any).
            if (fileOf(line.copy) == copy) {
                last = true;
                replaced = lastAside;
            }
            lastAside.clear();
        } else if (line.kind == kRestored || (line.kind == kLetGo && fileOf(line.copy) == copy)) {
            last = false;
            lastAside.clear();
        }
    }
    if (setAsideAs)
        *setAsideAs = last ? replaced : QString();
    return last;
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

namespace {

const QString kBeforeCopy = QStringLiteral("set aside before this copy was made");
const QString kCarriedAlready = QStringLiteral("carried over by an earlier restore");
const QString kLeftForNew = QStringLiteral("left behind when a new library was started");
const QString kOtherLibrary = QStringLiteral("set aside from another library");
const QString kUnreadable = QStringLiteral("unreadable");
const QString kNotShownNewer = QStringLiteral("not shown to be set aside since this copy was made");
const QString kUnmarkedOlder =
    QStringLiteral("holding no marks of its history and last written before this copy was made");

// What the record says of each file it names: why a file set aside before
// the last completed restore or new library is not carried (by name), and
// the file it would carry by itself (the copy's identity unchanged).
struct RecordReading
{
    QHash<QString, QString> vetoed;
    QHash<QString, int> notedAt; // the line that set it aside last
    QString chosen;
};

RecordReading readRecord(const QString &library, const QList<Line> &lines)
{
    RecordReading reading;
    const QDir folder = QFileInfo(library).absoluteDir();
    const QString copy = SetAsideRecord::copyIdentity(library);
    // The copy a new library was started beside: what is set aside after
    // that, while it is still the copy, is the new library's, not its.
    QString startedBeside;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line &line = lines.at(i);
        if (line.kind == kRestored || line.kind == kNew) {
            reading.chosen.clear();
            startedBeside = line.kind == kNew ? line.copy : QString();
            for (auto it = reading.notedAt.cbegin(); it != reading.notedAt.cend(); ++it) {
                if (!reading.vetoed.contains(it.key()))
                    reading.vetoed.insert(it.key(), line.kind == kNew ? kLeftForNew
                                                                      : kCarriedAlready);
            }
            continue;
        }
        if (line.kind != kAside)
            continue; // a copy let go says nothing of the files set aside
        const QString file = folder.filePath(line.name);
        reading.vetoed.remove(file);
        reading.notedAt.insert(file, int(i));
        if (!copy.isEmpty() && line.copy == copy && line.copy != startedBeside
            && isUsableFile(file))
            reading.chosen = file;
    }
    return reading;
}

} // namespace

QString SetAsideRecord::carrySource(const QString &library, QList<PassedOver> *passedOver)
{
    QStringList files;
    for (const QString &file : setAsideFiles(library)) {
        if (isUsableFile(file))
            files.append(file);
    }
    const QList<Line> lines = readLines(library);
    const RecordReading record = readRecord(library, lines);
    QList<PassedOver> passed;
    QString chosen;

    const QDateTime copyWritten = LibraryFile::backupTime(library);
    QList<LibraryLineage::Judged> judged;
    if (LibraryLineage::judge(LibraryFile::backupPath(library), files, &judged)) {
        // The file holding the most marks was set aside last; among equals
        // the one the record noted last, then by name, so that the answer
        // never hangs on a listing's order.
        const auto later = [&record](const LibraryLineage::Judged &a,
                                     const LibraryLineage::Judged &b) {
            if (a.marks != b.marks)
                return a.marks > b.marks;
            // Files without marks: the one written last.
            if (a.verdict == LibraryLineage::Verdict::Unmarked
                && b.verdict == LibraryLineage::Verdict::Unmarked) {
                const QDateTime writtenA = writtenAt(a.file);
                const QDateTime writtenB = writtenAt(b.file);
                if (writtenA != writtenB)
                    return writtenA > writtenB;
            }
            const int noteA = record.notedAt.value(a.file, -1);
            const int noteB = record.notedAt.value(b.file, -1);
            if (noteA != noteB)
                return noteA > noteB;
            return a.file > b.file;
        };
        QList<LibraryLineage::Judged> candidates;
        for (const LibraryLineage::Judged &one : std::as_const(judged)) {
            const auto veto = record.vetoed.constFind(one.file);
            if (veto != record.vetoed.cend()) {
                passed.append({one.file, *veto});
                continue;
            }
            switch (one.verdict) {
            case LibraryLineage::Verdict::Carry:
                candidates.append(one);
                break;
            case LibraryLineage::Verdict::BeforeCopy:
                passed.append({one.file, kBeforeCopy});
                break;
            case LibraryLineage::Verdict::CarriedSince:
                passed.append({one.file, kCarriedAlready});
                break;
            case LibraryLineage::Verdict::Unrelated:
                passed.append({one.file, kOtherLibrary});
                break;
            case LibraryLineage::Verdict::Unmarked:
                // Judged as an earlier version's file is: by its file time,
                // unless the record names it.
                if (one.file == record.chosen
                    || (copyWritten.isValid() && writtenAt(one.file) > copyWritten))
                    candidates.append(one);
                else
                    passed.append({one.file, kUnmarkedOlder});
                break;
            case LibraryLineage::Verdict::Unreadable:
                // Its content cannot tell; the record can, while the copy is
                // the one it was set aside beside.
                if (one.file == record.chosen)
                    candidates.append(one);
                else
                    passed.append({one.file, kUnreadable});
                break;
            }
        }
        std::sort(candidates.begin(), candidates.end(), later);
        if (!candidates.isEmpty())
            chosen = candidates.constFirst().file;
        for (qsizetype i = 1; i < candidates.size(); ++i)
            passed.append({candidates.at(i).file,
                           QStringLiteral("%1 was carried instead")
                               .arg(QFileInfo(chosen).fileName())});
    } else if (!lines.isEmpty()) {
        chosen = record.chosen;
        for (const QString &file : std::as_const(files)) {
            if (file != chosen)
                passed.append({file, record.vetoed.value(file, kNotShownNewer)});
        }
    } else {
        // Set aside by an earlier version, which noted nothing.
        QDateTime newest;
        for (const QString &file : std::as_const(files)) {
            const QDateTime written = writtenAt(file);
            if (!copyWritten.isValid() || written <= copyWritten)
                continue;
            if (chosen.isEmpty() || written > newest || (written == newest && file > chosen)) {
                chosen = file;
                newest = written;
            }
        }
        for (const QString &file : std::as_const(files)) {
            if (file != chosen)
                passed.append({file, kNotShownNewer});
        }
    }
    if (passedOver) {
        // In the files' order, whatever order they were judged in.
        std::sort(passed.begin(), passed.end(),
                  [](const PassedOver &a, const PassedOver &b) { return a.file < b.file; });
        passedOver->append(passed);
    }
    return chosen;
}
