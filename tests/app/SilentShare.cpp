#include "SilentShare.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

fuse_attr rootAttributes()
{
    fuse_attr attr{};
    attr.ino = FUSE_ROOT_ID;
    attr.mode = S_IFDIR | 0755;
    attr.nlink = 2;
    attr.blksize = 4096;
    return attr;
}

fuse_attr attributesOf(const struct stat &status, quint64 node)
{
    fuse_attr attr{};
    attr.ino = node;
    attr.size = quint64(status.st_size);
    attr.blocks = quint64(status.st_blocks);
    attr.atime = quint64(status.st_atim.tv_sec);
    attr.mtime = quint64(status.st_mtim.tv_sec);
    attr.ctime = quint64(status.st_ctim.tv_sec);
    attr.atimensec = uint32_t(status.st_atim.tv_nsec);
    attr.mtimensec = uint32_t(status.st_mtim.tv_nsec);
    attr.ctimensec = uint32_t(status.st_ctim.tv_nsec);
    attr.mode = status.st_mode;
    attr.nlink = uint32_t(status.st_nlink);
    attr.uid = status.st_uid;
    attr.gid = status.st_gid;
    attr.blksize = 4096;
    return attr;
}

// How long the kernel may keep what it was told of a name or its attributes,
// as a network share lets it: a second.
constexpr quint64 kValidSeconds = 1;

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

void SilentShare::serveFrom(const QString &backing)
{
    m_backing = QFile::encodeName(QDir::cleanPath(backing));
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

void SilentShare::reply(quint64 unique, int error, const void *payload, size_t size)
{
    fuse_out_header header{};
    header.len = uint32_t(sizeof header + size);
    header.error = -error;
    header.unique = unique;
    QByteArray message(reinterpret_cast<const char *>(&header), sizeof header);
    if (payload)
        message.append(static_cast<const char *>(payload), qsizetype(size));
    m_replies.emplace(Clock::now() + m_delay, message);
}

void SilentShare::sendDue(bool all)
{
    const Clock::time_point now = Clock::now();
    while (!m_replies.empty() && (all || m_replies.begin()->first <= now)) {
        const QByteArray &message = m_replies.begin()->second;
        [[maybe_unused]] const ssize_t written = ::write(m_fd, message.constData(), size_t(message.size()));
        m_replies.erase(m_replies.begin());
    }
}

QByteArray SilentShare::backingPath(quint64 node) const
{
    if (node == 0 || node > m_nodes.size())
        return {};
    const QByteArray &relative = m_nodes.at(node - 1);
    return relative.isEmpty() ? m_backing : m_backing + '/' + relative;
}

quint64 SilentShare::nodeFor(const QByteArray &relative)
{
    const auto known = m_nodeIds.constFind(relative);
    if (known != m_nodeIds.constEnd())
        return known.value();
    m_nodes.push_back(relative);
    const quint64 node = m_nodes.size();
    m_nodeIds.insert(relative, node);
    return node;
}

void SilentShare::serve()
{
    std::vector<char> buffer(1 << 20);
    while (!m_stop.load()) {
        if (m_wake.load() && !m_asleepRequests.empty()) {
            const std::vector<QByteArray> held = std::move(m_asleepRequests);
            m_asleepRequests.clear();
            m_asleep = false;
            for (const QByteArray &request : held) {
                --m_heldAsleep;
                handle(request);
            }
        } else if (m_wake.load()) {
            m_asleep = false;
        }
        sendDue(false);
        int wait = 50;
        if (!m_replies.empty()) {
            const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(
                m_replies.begin()->first - Clock::now());
            wait = int(std::clamp<qint64>(until.count() + 1, 0, 50));
        }
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, wait) <= 0)
            continue;
        const ssize_t size = ::read(m_fd, buffer.data(), buffer.size());
        if (size < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOENT)
                continue;
            return; // unmounted
        }
        if (size_t(size) < sizeof(fuse_in_header))
            continue;
        handle(QByteArray(buffer.data(), qsizetype(size)));
    }
}

void SilentShare::handle(const QByteArray &request)
{
    fuse_in_header header;
    std::memcpy(&header, request.constData(), sizeof header);
    const char *body = request.constData() + sizeof header;
    const size_t bodySize = size_t(request.size()) - sizeof header;
    const auto in = [body, bodySize](auto *record) {
        std::memset(record, 0, sizeof *record);
        std::memcpy(record, body, std::min(sizeof *record, bodySize));
    };
    switch (header.opcode) {
    case FUSE_INTERRUPT:
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_DESTROY:
        return; // never answered
    default:
        break;
    }
    if (header.opcode != FUSE_INIT && m_asleep && !m_wake.load()) {
        m_asleepRequests.push_back(request);
        ++m_heldAsleep;
        return;
    }
    const int failure = m_failWith.load();
    if (failure != 0 && header.opcode != FUSE_INIT && header.opcode != FUSE_RELEASE
        && header.opcode != FUSE_RELEASEDIR) {
        ++m_failed;
        return reply(header.unique, failure);
    }
    const bool serving = !m_backing.isEmpty();
    switch (header.opcode) {
    case FUSE_INIT: {
        fuse_init_in init{};
        in(&init);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = 4096;
        out.time_gran = 1;
        // As a share served through libfuse has it: reads and looks in one
        // folder go side by side, not one after another.
        out.flags = init.flags & (FUSE_ASYNC_READ | FUSE_PARALLEL_DIROPS);
        // The mount itself waits for this: never held or delayed.
        fuse_out_header head{};
        head.len = uint32_t(sizeof head + sizeof out);
        head.unique = header.unique;
        iovec parts[2] = {{&head, sizeof head}, {&out, sizeof out}};
        [[maybe_unused]] const ssize_t written = ::writev(m_fd, parts, 2);
        return;
    }
    case FUSE_GETATTR: {
        fuse_attr_out out{};
        if (!serving) {
            if (header.nodeid != FUSE_ROOT_ID)
                return reply(header.unique, ENOENT);
            out.attr = rootAttributes();
            return reply(header.unique, 0, &out, sizeof out);
        }
        struct stat status;
        if (::lstat(backingPath(header.nodeid).constData(), &status) != 0)
            return reply(header.unique, errno);
        out.attr = attributesOf(status, header.nodeid);
        out.attr_valid = kValidSeconds;
        return reply(header.unique, 0, &out, sizeof out);
    }
    case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.namelen = 255;
        return reply(header.unique, 0, &out, sizeof out);
    }
    case FUSE_ACCESS:
    case FUSE_FLUSH:
        return reply(header.unique, 0);
    case FUSE_LOOKUP: {
        if (m_holdLooks) {
            ++m_heldLooks;
            return;
        }
        if (!serving)
            return reply(header.unique, ENOENT);
        const QByteArray name(body, qsizetype(strnlen(body, bodySize)));
        if (header.nodeid == 0 || header.nodeid > m_nodes.size())
            return reply(header.unique, ENOENT);
        const QByteArray parent = m_nodes.at(header.nodeid - 1);
        const QByteArray relative = parent.isEmpty() ? name : parent + '/' + name;
        struct stat status;
        if (::lstat((m_backing + '/' + relative).constData(), &status) != 0)
            return reply(header.unique, errno);
        fuse_entry_out out{};
        out.nodeid = nodeFor(relative);
        out.attr = attributesOf(status, out.nodeid);
        out.entry_valid = kValidSeconds;
        out.attr_valid = kValidSeconds;
        return reply(header.unique, 0, &out, sizeof out);
    }
    case FUSE_READLINK: {
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(backingPath(header.nodeid).constData(), target.data(),
                                          size_t(target.size()));
        if (length < 0)
            return reply(header.unique, errno);
        return reply(header.unique, 0, target.constData(), size_t(length));
    }
    case FUSE_OPENDIR: {
        if (!serving) {
            // The share goes silent: this is never answered.
            ++m_held;
            return;
        }
        DIR *folder = ::opendir(backingPath(header.nodeid).constData());
        if (!folder)
            return reply(header.unique, errno);
        std::vector<std::pair<QByteArray, unsigned>> entries;
        while (const dirent *entry = ::readdir(folder))
            entries.emplace_back(QByteArray(entry->d_name), unsigned(entry->d_type));
        ::closedir(folder);
        fuse_open_out out{};
        out.fh = m_nextHandle++;
        m_listings.emplace(out.fh, std::move(entries));
        return reply(header.unique, 0, &out, sizeof out);
    }
    case FUSE_READDIR: {
        fuse_read_in read{};
        in(&read);
        const auto listing = m_listings.find(read.fh);
        if (listing == m_listings.end())
            return reply(header.unique, EBADF);
        QByteArray out;
        for (size_t i = size_t(read.offset); i < listing->second.size(); ++i) {
            const auto &[name, type] = listing->second.at(i);
            fuse_dirent entry{};
            entry.ino = quint64(i) + 2;
            entry.off = quint64(i) + 1;
            entry.namelen = uint32_t(name.size());
            entry.type = type;
            const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + size_t(name.size()));
            if (size_t(out.size()) + size > read.size)
                break;
            QByteArray record(qsizetype(size), '\0');
            std::memcpy(record.data(), &entry, FUSE_NAME_OFFSET);
            std::memcpy(record.data() + FUSE_NAME_OFFSET, name.constData(), size_t(name.size()));
            out += record;
        }
        return reply(header.unique, 0, out.constData(), size_t(out.size()));
    }
    case FUSE_RELEASEDIR: {
        fuse_release_in release{};
        in(&release);
        m_listings.erase(release.fh);
        return reply(header.unique, 0);
    }
    case FUSE_OPEN: {
        if (!serving)
            return reply(header.unique, ENOENT);
        const int file = ::open(backingPath(header.nodeid).constData(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return reply(header.unique, errno);
        ++m_opened;
        fuse_open_out out{};
        out.fh = quint64(file);
        if (!m_badFile.isEmpty() && backingPath(header.nodeid) == m_backing + '/' + m_badFile) {
            ++m_badOpened;
            m_badHandles.push_back(out.fh);
        }
        return reply(header.unique, 0, &out, sizeof out);
    }
    case FUSE_READ: {
        fuse_read_in read{};
        in(&read);
        const int bad = m_badError.load();
        if (bad != 0 && std::find(m_badHandles.cbegin(), m_badHandles.cend(), read.fh) != m_badHandles.cend())
            return reply(header.unique, bad);
        QByteArray out(qsizetype(read.size), '\0');
        const ssize_t got = ::pread(int(read.fh), out.data(), read.size, off_t(read.offset));
        if (got < 0)
            return reply(header.unique, errno);
        return reply(header.unique, 0, out.constData(), size_t(got));
    }
    case FUSE_RELEASE: {
        fuse_release_in release{};
        in(&release);
        m_badHandles.erase(std::remove(m_badHandles.begin(), m_badHandles.end(), release.fh),
                           m_badHandles.end());
        ::close(int(release.fh));
        return reply(header.unique, 0);
    }
    default:
        return reply(header.unique, ENOSYS);
    }
}

void SilentShare::release()
{
    if (m_fd < 0)
        return;
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    sendDue(true);
    // The last descriptor of the connection going aborts it: every request
    // held fails, and whoever waited on one goes on.
    ::close(m_fd);
    m_fd = -1;
    ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}
