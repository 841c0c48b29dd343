/*
 * Reads one picture by walking its path from "/" name by name, holding an O_PATH descriptor for
 * each folder on the way. run() keeps the names still to go in a list, puts a link's target at its
 * front, and passes the last name to readFile(), which reads the bytes in chunks. Both ask the
 * caller through call() first, and a refusal ends the walk. The descriptors and the result belong
 * to the Walk, so an early return leaves the closing to Descriptors.
 */
#include "app/LibraryPictureFile.h"

#include "preview/PreviewImageDecoder.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most one call asks of the file: a share answers each such call in one
// round trip.
constexpr qint64 kChunk = qint64(64) << 10;
// Links followed on the way to one picture, as the system allows.
constexpr int kMaxLinks = 40;

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder == "/" ? "/" + name : folder + '/' + name;
}

// For "/a/b" this gives "/a"; for "/a" the slash is at 0 and the answer is "/".
QByteArray parentOf(const QByteArray &folder)
{
    const qsizetype slash = folder.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : folder.left(slash);
}

// Closes the descriptors of the way taken.
struct Descriptors
{
    // From the root to the folder the next name is looked up in, which is the last.
    std::vector<int> folders;
    // First the O_PATH descriptor of the name found, later the readable one; -1 when there is
    // nothing to close.
    int file = -1;
    ~Descriptors()
    {
        for (const int fd : folders)
            ::close(fd);
        if (file >= 0)
            ::close(file);
    }
    void popFolder()
    {
        ::close(folders.back());
        folders.pop_back();
    }
};

// One walk to one file.
class Walk
{
public:
    Walk(const QString &path, const LibraryPictureFile::Call &call) : m_path(path), m_call(call) {}

    LibraryPictureFile::Result run()
    {
        // cleanPath takes "." and ".." out of an absolute path by its text, so the ones met below
        // come from link targets.
        QList<QByteArray> names = QFile::encodeName(QDir::cleanPath(m_path)).split('/');
        names.removeAll(QByteArray());
        // The path's own names are the last `original` of `names`: a link's
        // target goes before them.
        qsizetype original = names.size();
        QByteArray consumed("/");
        QByteArray folder("/");
        if (!call(folder, consumed))
            return refused();
        const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            return failed(errno);
        m_way.folders.push_back(root);
        int links = 0;
        while (!names.isEmpty()) {
            const QByteArray name = names.takeFirst();
            // With "/lib/a.jpg" where lib links to "/mnt/s", `original` is 1 once lib is taken.
            // Taking mnt and s leaves 2 and then 1 names, so `consumed` stays "/lib"; taking a.jpg
            // leaves 0, and it becomes "/lib/a.jpg".
            if (names.size() < original) {
                original = names.size();
                consumed = joined(consumed, name);
            }
            if (name == ".")
                continue;
            if (name == "..") {
                // The root descriptor is kept, so ".." at "/" stays there. `folder` and the
                // descriptors must move together, or the names told to the caller would be wrong.
                if (m_way.folders.size() > 1) {
                    m_way.popFolder();
                    folder = parentOf(folder);
                }
                continue;
            }
            const QByteArray about = joined(folder, name);
            if (!call(about, consumed))
                return refused();
            // O_NOFOLLOW together with O_PATH opens a link itself instead of failing, so the walk
            // can follow it by its own steps.
            const int fd = ::openat(m_way.folders.back(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return failed(errno);
            struct stat status;
            if (!call(about, consumed)) {
                ::close(fd);
                return refused();
            }
            if (::fstat(fd, &status) != 0) {
                // close() may change errno, so it is kept first.
                const int saved = errno;
                ::close(fd);
                return failed(saved);
            }
            if (S_ISLNK(status.st_mode)) {
                // Followed as the system would: an absolute target starts
                // again from "/", a relative one from the link's folder.
                if (++links > kMaxLinks) {
                    ::close(fd);
                    // The 41st link ends here, which also stops links that lead in a circle.
                    return failed(ELOOP);
                }
                if (!call(about, consumed)) {
                    ::close(fd);
                    return refused();
                }
                QByteArray target(PATH_MAX, '\0');
                // The empty name makes readlinkat read the link `fd` stands for. No terminating
                // zero is written, so the length alone says where the target ends.
                const ssize_t length = ::readlinkat(fd, "", target.data(), size_t(target.size()));
                const int saved = errno;
                ::close(fd);
                if (length < 0)
                    return failed(saved);
                target.truncate(length);
                if (target.startsWith('/')) {
                    while (m_way.folders.size() > 1)
                        m_way.popFolder();
                    folder = "/";
                }
                QList<QByteArray> more = target.split('/');
                more.removeAll(QByteArray());
                // `original` is left as it is: the path's own names are still the last ones in the
                // list.
                names = more + names;
                continue;
            }
            if (!names.isEmpty()) {
                if (!S_ISDIR(status.st_mode)) {
                    ::close(fd);
                    return notAPicture();
                }
                // From here m_way owns the descriptor and closes it.
                m_way.folders.push_back(fd);
                folder = about;
                continue;
            }
            m_way.file = fd;
            return readFile(about, consumed, name, status);
        }
        // The names ran out without a last one to read: the path was "/", or a link's target ended
        // in "/", "." or "..".
        return notAPicture();
    }

private:
    // The picture itself, its name looked at (`status`). Only regular
    // files: a device or a pipe would block or never end.
    LibraryPictureFile::Result readFile(const QByteArray &about, const QByteArray &consumed,
                                        const QByteArray &name, const struct stat &status)
    {
        if (!S_ISREG(status.st_mode))
            return notAPicture();
        if (status.st_size > PreviewImageDecoder::MaxCompressedBytes)
            return tooLarge();
        if (!call(about, consumed))
            return refused();
        // Opened again from the name already found, so the open is one call.
        int file = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(m_way.file)).constData(),
                          O_RDONLY | O_CLOEXEC);
        if (file < 0 && errno == ENOENT) {
            // No /proc: the name is opened again.
            if (!call(about, consumed))
                return refused();
            // The name was no link when looked at; if it has become one since, O_NOFOLLOW makes
            // the open fail.
            file = ::openat(m_way.folders.back(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (file < 0)
            return failed(errno);
        ::close(m_way.file);
        // The O_PATH descriptor cannot be read from, so the readable one takes its place.
        m_way.file = file;
        // The size the look gave, and no further: a file that shrank since
        // ends early, one that grew is read as it was.
        const qint64 size = qint64(status.st_size);
        m_result.bytes.resize(size);
        qint64 got = 0;
        while (got < size) {
            if (!call(about, consumed))
                return refused();
            // A file of 150 KiB takes reads of 64, 64 and 22 KiB when each is answered in full; a
            // shorter answer just moves `got` on less. An empty file is not read at all and ends
            // as Read with no bytes.
            const ssize_t piece = ::read(file, m_result.bytes.data() + got, size_t(std::min(kChunk, size - got)));
            if (piece < 0 && errno == EINTR)
                continue;
            if (piece < 0)
                return failed(errno);
            if (piece == 0)
                break;
            got += piece;
        }
        m_result.bytes.truncate(got);
        // Closing a file of a share asks the share too.
        if (!call(about, consumed))
            return refused();
        ::close(m_way.file);
        // Otherwise the destructor would close the number again, which another thread may have
        // been given meanwhile.
        m_way.file = -1;
        m_result.outcome = LibraryPictureFile::Outcome::Read;
        // Moved out of the member to spare a copy of the bytes, so a Walk is good for one run.
        return std::move(m_result);
    }

    bool call(const QByteArray &about, const QByteArray &consumed)
    {
        // Set before asking, so that `where` also names a call that was refused.
        m_result.where = QFile::decodeName(about);
        return m_call(about, consumed);
    }

    LibraryPictureFile::Result ended(LibraryPictureFile::Outcome outcome, const QString &error)
    {
        m_result.outcome = outcome;
        m_result.error = error;
        // Bytes read before a failure or a refusal are dropped, even when only the close was
        // refused.
        m_result.bytes.clear();
        return std::move(m_result);
    }

    LibraryPictureFile::Result failed(int error)
    {
        // Disk errors are sorted out first; of the rest, ENOENT and ENOTDIR mean a missing name,
        // and others such as EACCES or ELOOP are plain failures.
        const LibraryPictureFile::Outcome outcome =
            LibraryPictureFile::isDiskError(error)       ? LibraryPictureFile::Outcome::DiskFailed
            : error == ENOENT || error == ENOTDIR ? LibraryPictureFile::Outcome::Missing
                                                  : LibraryPictureFile::Outcome::Failed;
        return ended(outcome, QStringLiteral("The picture \"%1\" could not be read: %2")
                                  .arg(m_path, QString::fromLocal8Bit(std::strerror(error))));
    }

    LibraryPictureFile::Result refused() { return ended(LibraryPictureFile::Outcome::Refused, QString()); }

    LibraryPictureFile::Result notAPicture()
    {
        return ended(LibraryPictureFile::Outcome::Failed,
                     QStringLiteral("\"%1\" is not a picture file.").arg(m_path));
    }

    LibraryPictureFile::Result tooLarge()
    {
        return ended(LibraryPictureFile::Outcome::Unshowable,
                     QStringLiteral("The picture \"%1\" is too large to show.").arg(m_path));
    }

    // Held by reference: the path and the callback must outlive the Walk, as they do in read().
    const QString &m_path;
    const LibraryPictureFile::Call &m_call;
    Descriptors m_way;
    LibraryPictureFile::Result m_result;
};

} // namespace

LibraryPictureFile::Result LibraryPictureFile::read(const QString &path, const Call &call)
{
    return Walk(path, call).run();
}

bool LibraryPictureFile::isDiskError(int error)
{
    // An error listed here has LibraryPictureReads ask the mount again by probes; one left out,
    // unless it means a missing name, waits for releaseAll().
    switch (error) {
    case EIO:
    case ESTALE:
    case ENOTCONN:
    case ECONNABORTED:
    case ECONNRESET:
    case ECONNREFUSED:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ETIMEDOUT:
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
    case EREMOTEIO:
    case ENOLINK:
    case ECOMM:
    case EPROTO:
    case ESHUTDOWN:
    case EKEYEXPIRED:
        return true;
    default:
        return false;
    }
}
