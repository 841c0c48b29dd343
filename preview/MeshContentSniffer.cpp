#include "preview/MeshContentSniffer.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isText(const QByteArray &head)
{
    return !head.contains('\0');
}

QByteArray withoutLeadingSpace(QByteArray head)
{
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    qsizetype i = 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n'))
        ++i;
    return head.mid(i);
}

} // namespace

QString MeshContentSniffer::mismatch(const QString &path, const QString &extension)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return QStringLiteral("the file cannot be opened.");
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return QStringLiteral("the file is not a regular file.");
    }
    QByteArray head(headBytes, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < head.size()) {
        const ssize_t n = ::read(fd, head.data() + done, size_t(head.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    head.truncate(done);
    return mismatch(head, extension);
}

QString MeshContentSniffer::mismatch(const QByteArray &head, const QString &extension)
{
    if (extension == QLatin1String("glb")) {
        if (!head.startsWith("glTF"))
            return QStringLiteral("the content is not a binary glTF file.");
    } else if (extension == QLatin1String("gltf")) {
        if (!withoutLeadingSpace(head).startsWith('{'))
            return QStringLiteral("the content is not a glTF JSON file.");
    } else if (extension == QLatin1String("fbx")) {
        const bool binary = head.startsWith(QByteArrayLiteral("Kaydara FBX Binary  \0"));
        // ASCII FBX: text made of comments and "Name: value" records, starting with
        // either a comment or the header block.
        const QByteArray text = withoutLeadingSpace(head);
        const bool ascii = isText(head)
            && (text.startsWith(';') || text.startsWith("FBXHeaderExtension"));
        if (!binary && !ascii)
            return QStringLiteral("the content is not an FBX file.");
    } else if (extension == QLatin1String("obj")) {
        const QByteArray text = withoutLeadingSpace(head);
        // Starts as text (its first line has no NUL byte), and not as one of the other
        // formats Assimp would recognise by content.
        const qsizetype lineEnd = head.indexOf('\n');
        if (head.isEmpty() || !isText(lineEnd < 0 ? head : head.left(lineEnd))
            || text.startsWith("glTF") || text.startsWith("Kaydara") || text.startsWith("ply")
            || text.startsWith("OFF") || text.startsWith("solid") || text.startsWith('{') || text.startsWith('<'))
            return QStringLiteral("the content is not an OBJ text file.");
    }
    // USD has no reader in this Assimp: its files fail in the reader lookup.
    return QString();
}
