#include "app/KeptEdits.h"

#include "library/AppSettings.h"
#include "library/Database.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>

#include <cerrno>
#include <optional>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file of edits a user could make by hand in one session is a few KB; one
// past this is not ours, and is set aside unread.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
// Where a loss at a quit is noted, and how much of it is said.
const QString kLossNoteKey = QStringLiteral("library/editsLostAtLastQuit");
constexpr qsizetype kMaxNoteChars = 4096;

QByteArray nameOf(const QString &path)
{
    return QFile::encodeName(path);
}

// Opened as a file of ours or not at all: never through a link (O_NOFOLLOW
// fails on one), never waiting on a FIFO (O_NONBLOCK).
int openNoFollow(const QString &path, int flags, mode_t mode = 0)
{
    return ::open(nameOf(path).constData(),
                  flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
}

QString openFailure(int code)
{
    return code == ELOOP ? QStringLiteral("it is not a regular file") : qt_error_string(code);
}

// A file with other names is shared with something else (a hard link made
// to it, or from it to a file elsewhere): what is written to it is written
// there too, so it is no place for our lines, as a link is not.
const QString kOtherNames = QStringLiteral("it is hard-linked to another name");

// Why an open file is no place to read or write our lines; empty when it is.
QString unfitFile(const struct stat &status)
{
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("it is not a regular file");
    if (status.st_nlink > 1)
        return kOtherNames;
    return QString();
}

bool writeAll(int fd, const QByteArray &bytes, int *code)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            *code = put < 0 ? errno : ENOSPC;
            return false;
        }
        done += put;
    }
    return true;
}

void syncFolderOf(const QString &path)
{
    const int dir = ::open(nameOf(QFileInfo(path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Reads what an open file holds, up to `bound` bytes from `from`.
bool readFrom(int fd, off_t from, qint64 bound, QByteArray *bytes, QString *error)
{
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, from + off_t(bytes->size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *error = qt_error_string(errno);
            return false;
        }
        if (got == 0)
            return true;
        if (bytes->size() + got > bound) {
            *error = QStringLiteral("it is larger than any such file can be");
            return false;
        }
        bytes->append(chunk, got);
    }
}

// A new file beside `path` that takes its name once it is on the disk:
// `path` itself, a file or a link, is replaced, never written through.
class Replacement
{
public:
    explicit Replacement(const QString &path)
        : m_path(path)
    {
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_temporary = QStringLiteral("%1.new-%2-%3")
                              .arg(path)
                              .arg(::getpid())
                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
            m_fd = openNoFollow(m_temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0)
            m_code = errno;
    }
    ~Replacement()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            if (!m_renamed)
                ::unlink(nameOf(m_temporary).constData());
        }
    }
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    bool write(const QByteArray &bytes) { return m_fd >= 0 && writeAll(m_fd, bytes, &m_code); }
    bool sync()
    {
        if (m_fd >= 0 && ::fdatasync(m_fd) == 0)
            return true;
        m_code = m_fd >= 0 ? errno : m_code;
        return false;
    }
    bool rename()
    {
        if (::rename(nameOf(m_temporary).constData(), nameOf(m_path).constData()) == 0)
            return m_renamed = true;
        m_code = errno;
        return false;
    }
    QString error() const { return qt_error_string(m_code); }

private:
    QString m_path;
    QString m_temporary;
    int m_fd = -1;
    int m_code = 0;
    bool m_renamed = false;
};

bool replace(const QString &path, const QByteArray &bytes, QString *error)
{
    Replacement replacement(path);
    if (!replacement.write(bytes) || !replacement.sync() || !replacement.rename()) {
        if (error)
            *error = replacement.error();
        return false;
    }
    syncFolderOf(path);
    return true;
}

struct Snapshot
{
    QByteArray bytes;
    dev_t device = 0;
    ino_t inode = 0;
    bool missing = false;
    QString error;
};

Snapshot snapshot(const QString &path)
{
    Snapshot result;
    const int fd = openNoFollow(path, O_RDONLY);
    if (fd < 0) {
        result.missing = errno == ENOENT;
        result.error = openFailure(errno);
        return result;
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result.error = qt_error_string(errno);
        return result;
    }
    result.error = unfitFile(status);
    if (!result.error.isEmpty())
        return result;
    result.device = status.st_dev;
    result.inode = status.st_ino;
    readFrom(fd, 0, kMaxFileBytes, &result.bytes, &result.error);
    return result;
}

// One line of the file as the edit it holds; nothing when it holds none.
std::optional<QJsonObject> editOnLine(const QByteArray &line)
{
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject()
        || !KeptEdits::isEdit(document.object()))
        return std::nullopt;
    return document.object();
}

} // namespace

QString KeptEdits::pathFor(const QString &libraryPath)
{
    return libraryPath + QStringLiteral(".unsaved-edits");
}

QString KeptEdits::reason(const QString &error, const QString &heldBy,
                          const QString &databasePath)
{
    if (Database::isDiskFull(error) || error == qt_error_string(ENOSPC))
        return QStringLiteral("the disk holding %1 is full")
            .arg(QDir::toNativeSeparators(QFileInfo(databasePath).absolutePath()));
    for (const int code : {SQLITE_BUSY, SQLITE_LOCKED}) {
        if (error.contains(QString::fromUtf8(sqlite3_errstr(code)), Qt::CaseInsensitive))
            return QStringLiteral("%1 held the library")
                .arg(heldBy.isEmpty() ? QStringLiteral("another program") : heldBy);
    }
    const QString said = error.trimmed();
    return said.endsWith(QLatin1Char('.')) ? said.chopped(1) : said;
}

bool KeptEdits::isEdit(const QJsonObject &edit)
{
    return edit.value(QStringLiteral("edit")).isString()
           && !edit.value(QStringLiteral("edit")).toString().isEmpty();
}

QByteArray KeptEdits::lineOf(const QJsonObject &edit)
{
    return QJsonDocument(edit).toJson(QJsonDocument::Compact);
}

KeptEdits::Read KeptEdits::read(const QString &path)
{
    Read result;
    // What is read is counted, whatever size the file claims: one that grows
    // while it is read stops at the bound as one that was larger would.
    const Snapshot file = snapshot(path);
    if (file.missing)
        return result;
    result.missing = false;
    if (!file.error.isEmpty()) {
        result.error = file.error;
        return result;
    }
    for (const QByteArray &line : file.bytes.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const std::optional<QJsonObject> edit = editOnLine(line);
        if (!edit) {
            ++result.unreadable;
            continue;
        }
        result.edits.append(*edit);
    }
    return result;
}

bool KeptEdits::write(const QString &path, const QList<QJsonObject> &edits, QString *error)
{
    if (edits.isEmpty()) {
        if (::unlink(nameOf(path).constData()) == 0 || errno == ENOENT)
            return true;
        if (error)
            *error = QStringLiteral("%1 could not be removed").arg(path);
        return false;
    }
    QByteArray bytes;
    for (const QJsonObject &edit : edits)
        bytes += lineOf(edit) + '\n';
    return replace(path, bytes, error);
}

bool KeptEdits::append(const QString &path, const QJsonObject &edit, std::mutex &appends,
                       QString *error)
{
    const QByteArray line = lineOf(edit) + '\n';
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const std::lock_guard lock(appends);
    const int fd = openNoFollow(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        return fail(errno == ELOOP ? QStringLiteral("%1 is not a regular file").arg(path)
                                   : qt_error_string(errno));
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return fail(qt_error_string(errno));
    if (const QString unfit = unfitFile(status); !unfit.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(path, unfit));
    const off_t before = status.st_size;
    // A line cut short (the disk filled in the middle) would join the next
    // one into a line that does not read: it is cut off again, and what the
    // failed write created goes with it.
    int code = 0;
    if (writeAll(fd, line, &code))
        return true;
    if (before == 0)
        ::unlink(nameOf(path).constData());
    else
        [[maybe_unused]] const int truncated = ::ftruncate(fd, before);
    return fail(qt_error_string(code));
}

void KeptEdits::sync(const QString &path)
{
    const int fd = openNoFollow(path, O_RDONLY);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::close(fd);
    // A new file's name is on the disk only once its folder is.
    syncFolderOf(path);
}

bool KeptEdits::remove(const QString &path, const std::function<Judge()> &judgeAsRead,
                       std::mutex &appends, QString *error)
{
    // The new file is written and synced without holding the appends back;
    // under the lock, what was appended meanwhile joins it before it takes
    // the name. Replaced under its feet (set aside), it is read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Snapshot file;
        Judge gone;
        {
            // Judged by what was known as the file was read: a line appended
            // a moment before is known to the judge, never taken for an old
            // one.
            const std::lock_guard lock(appends);
            file = snapshot(path);
            gone = judgeAsRead();
        }
        if (file.missing || !file.error.isEmpty())
            return true;
        QByteArray left;
        bool removed = false;
        for (const QByteArray &line : file.bytes.split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const std::optional<QJsonObject> edit = editOnLine(line);
            if (!edit)
                return true; // set aside whole at the next start
            if (gone(*edit)) {
                removed = true;
                continue;
            }
            left += line + '\n';
        }
        if (!removed)
            return true;
        Replacement replacement(path);
        if (!left.isEmpty() && (!replacement.write(left) || !replacement.sync())) {
            if (error)
                *error = replacement.error();
            return false;
        }
        QByteArray tail;
        {
            const std::lock_guard lock(appends);
            const int fd = openNoFollow(path, O_RDONLY);
            if (fd < 0) {
                if (errno == ENOENT)
                    continue;
                if (error)
                    *error = openFailure(errno);
                return false;
            }
            const auto closeFile = qScopeGuard([fd] { ::close(fd); });
            struct stat status {};
            if (::fstat(fd, &status) != 0 || status.st_dev != file.device
                || status.st_ino != file.inode || status.st_size < file.bytes.size())
                continue;
            QString failure;
            if (!readFrom(fd, off_t(file.bytes.size()), kMaxFileBytes, &tail, &failure))
                continue;
            if (left.isEmpty() && tail.isEmpty()) {
                if (::unlink(nameOf(path).constData()) != 0 && errno != ENOENT) {
                    if (error)
                        *error = qt_error_string(errno);
                    return false;
                }
                return true;
            }
            if (!replacement.write(tail) || !replacement.rename()) {
                if (error)
                    *error = replacement.error();
                return false;
            }
        }
        if (!tail.isEmpty())
            replacement.sync();
        syncFolderOf(path);
        return true;
    }
    if (error)
        *error = QStringLiteral("%1 kept changing").arg(path);
    return false;
}

QString KeptEdits::setAside(const QString &path, QString *error)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    struct stat status {};
    for (int number = 0; number < 1000; ++number) {
        QString aside = QStringLiteral("%1.unreadable-%2").arg(path, stamp);
        if (number > 0)
            aside += QStringLiteral("-%1").arg(number);
        if (::lstat(nameOf(aside).constData(), &status) == 0)
            continue;
        // The name itself moves, a link as a link: what it points at is
        // never touched.
        if (::rename(nameOf(path).constData(), nameOf(aside).constData()) == 0)
            return aside;
        if (error)
            *error = qt_error_string(errno);
        return QString();
    }
    if (error)
        *error = QStringLiteral("no free name beside it");
    return QString();
}

bool KeptEdits::noteLoss(const QString &text, QString *error)
{
    QSettings store;
    store.setValue(kLossNoteKey, text);
    return AppSettings::written(store, error);
}

QString KeptEdits::takeLossNote()
{
    QSettings store;
    if (!store.contains(kLossNoteKey))
        return QString();
    // Said once: it goes whatever it held.
    const QString text = store.value(kLossNoteKey).toString().left(kMaxNoteChars).trimmed();
    store.remove(kLossNoteKey);
    return text;
}
