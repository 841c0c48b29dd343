#include "SilentShare.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

void reply(int fd, quint64 unique, int error, const void *payload = nullptr, size_t size = 0)
{
    fuse_out_header header{};
    header.len = uint32_t(sizeof header + size);
    header.error = -error;
    header.unique = unique;
    iovec parts[2] = {{&header, sizeof header}, {const_cast<void *>(payload), size}};
    [[maybe_unused]] const ssize_t written = ::writev(fd, parts, payload ? 2 : 1);
}

fuse_attr rootAttributes()
{
    fuse_attr attr{};
    attr.ino = FUSE_ROOT_ID;
    attr.mode = S_IFDIR | 0755;
    attr.nlink = 2;
    attr.blksize = 4096;
    return attr;
}

} // namespace

SilentShare::~SilentShare()
{
    release();
}

bool SilentShare::available(QString *why)
{
    QTemporaryDir folder;
    SilentShare probe;
    return folder.isValid() && probe.mount(folder.path(), why);
}

bool SilentShare::mount(const QString &folder, QString *why)
{
    m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        *why = QStringLiteral("/dev/fuse: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QByteArray options = QStringLiteral("fd=%1,rootmode=40000,user_id=%2,group_id=%3,"
                                              "allow_other")
                                   .arg(m_fd)
                                   .arg(::getuid())
                                   .arg(::getgid())
                                   .toLatin1();
    const QByteArray target = QFile::encodeName(folder);
    if (::mount("silentshare", target.constData(), "fuse.silentshare", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0) {
        *why = QStringLiteral("mount: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_folder = folder;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void SilentShare::serve()
{
    std::vector<char> buffer(1 << 20);
    while (!m_stop.load()) {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        const ssize_t size = ::read(m_fd, buffer.data(), buffer.size());
        if (size < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOENT)
                continue;
            return; // unmounted
        }
        if (size_t(size) < sizeof(fuse_in_header))
            continue;
        fuse_in_header header;
        std::memcpy(&header, buffer.data(), sizeof header);
        const char *body = buffer.data() + sizeof header;
        switch (header.opcode) {
        case FUSE_INIT: {
            fuse_init_in in{};
            std::memcpy(&in, body, std::min(sizeof in, size_t(size) - sizeof header));
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = std::min<uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = in.max_readahead;
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.max_write = 4096;
            out.time_gran = 1;
            reply(m_fd, header.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_GETATTR: {
            if (header.nodeid != FUSE_ROOT_ID) {
                reply(m_fd, header.unique, ENOENT);
                break;
            }
            fuse_attr_out out{};
            out.attr = rootAttributes();
            reply(m_fd, header.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_STATFS: {
            fuse_statfs_out out{};
            out.st.bsize = 4096;
            out.st.namelen = 255;
            reply(m_fd, header.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_ACCESS:
            reply(m_fd, header.unique, 0);
            break;
        case FUSE_LOOKUP:
            if (m_holdLooks) {
                ++m_heldLooks;
                break;
            }
            reply(m_fd, header.unique, ENOENT);
            break;
        case FUSE_OPENDIR:
            // The share goes silent: this is never answered.
            ++m_held;
            break;
        case FUSE_INTERRUPT:
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_DESTROY:
            break;
        default:
            reply(m_fd, header.unique, ENOSYS);
            break;
        }
    }
}

void SilentShare::release()
{
    if (m_fd < 0)
        return;
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // The last descriptor of the connection going aborts it: every request
    // held fails, and whoever waited on one goes on.
    ::close(m_fd);
    m_fd = -1;
    ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}
