#include "library/FolderWalker.h"

#include "library/ListingWatch.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FolderWalker::DeviceProbe &deviceProbe()
{
    static FolderWalker::DeviceProbe probe;
    return probe;
}

FolderWalker::ListingOrder &listingOrder()
{
    static FolderWalker::ListingOrder order;
    return order;
}

FolderWalker::ListingProbe &listingProbe()
{
    static FolderWalker::ListingProbe probe;
    return probe;
}

// One directory's listing: its files and its subdirectories, each sorted by
// name once read, so the listings can be put back together in walk order
// whichever thread read them and whatever order the directory listed them in.
struct Node
{
    QString prefix;       // the directory's path with a trailing slash
    QString folder;       // the same without it (but "/")
    QByteArray native;    // the same as the system spells it
    bool lossy = false;   // some part of the name does not survive decoding
    int fd = -1;          // opened already beside its parent's listing, or not
    int error = 0;        // why its listing failed or stopped short
    bool deviceKnown = false;
    quint64 device = 0;   // the device the directory lies on
    std::vector<FolderWalker::Entry> files;
    std::vector<std::unique_ptr<Node>> children;
};

// Directories waiting to be read; the walk ends when none waits and no
// thread is still reading one (which could add more).
class WorkQueue
{
public:
    void push(Node *node)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_pending.push_back(node);
        }
        m_changed.notify_one();
    }

    Node *take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_pending.empty() || m_busy == 0; });
        if (m_pending.empty())
            return nullptr;
        Node *node = m_pending.back();
        m_pending.pop_back();
        ++m_busy;
        return node;
    }

    void finished()
    {
        bool idle;
        {
            const std::lock_guard lock(m_mutex);
            idle = --m_busy == 0 && m_pending.empty();
        }
        if (idle)
            m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Node *> m_pending;
    int m_busy = 0;
};

// Whether a name is left out: hidden, or (split at backslashes too, as
// paths written on Windows are) a part named like an ignored token.
bool isSkippedName(QStringView name, const QStringList &ignoredTokens)
{
    const auto tokenLike = [&ignoredTokens](QStringView part) {
        if (part.startsWith(QLatin1Char('.')))
            return true;
        for (const QString &token : ignoredTokens) {
            if (part.compare(token, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    if (!name.contains(QLatin1Char('\\')))
        return tokenLike(name);
    const QList<QStringView> parts = name.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return std::any_of(parts.cbegin(), parts.cend(), tokenLike);
}

bool isAscii(const char *text)
{
    for (; *text; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    }
    return true;
}

// Subfolders are opened relative to their parent while its listing is open:
// one name to look up instead of the whole path. Only so many wait opened at
// a time; the others are opened by path when their turn comes, so a wide
// folder never holds more descriptors than this.
constexpr int kOpenAhead = 64;

void readDirectory(Node &node, const QStringList &ignoredTokens, WorkQueue &queue,
                   std::atomic<int> &openAhead)
{
    int fd = node.fd;
    if (fd >= 0)
        openAhead.fetch_sub(1, std::memory_order_relaxed);
    else
        fd = ::open(node.native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    node.fd = -1;
    if (fd < 0) {
        node.error = errno;
        return;
    }
    // Its device tells a drive mounted here from a folder of its parent's.
    struct stat own;
    if (::fstat(fd, &own) == 0) {
        node.device = quint64(own.st_dev);
        if (const FolderWalker::DeviceProbe &probe = deviceProbe())
            node.device = probe(node.folder, node.device);
        node.deviceKnown = true;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        node.error = errno;
        ::close(fd);
        return;
    }
    // An entry that vanished meanwhile is simply gone; any other failure to
    // look at one leaves the directory read only in part.
    const auto lookFailed = [&node](int error) {
        if (error != ENOENT && node.error == 0)
            node.error = error;
    };
    const auto take = [&](const char *name, unsigned char type) {
        if (name[0] == '.') // hidden, and the "." and ".." entries
            return;
        // The entry's path, made at once: an ASCII name (nearly every one)
        // widens straight into it, anything else is decoded first.
        const bool ascii = isAscii(name);
        QString path;
        QString decodedName;
        if (ascii) {
            const qsizetype length = qsizetype(std::strlen(name));
            path = QString(node.prefix.size() + length, Qt::Uninitialized);
            char16_t *out = reinterpret_cast<char16_t *>(path.data());
            std::copy_n(reinterpret_cast<const char16_t *>(node.prefix.constData()),
                        node.prefix.size(), out);
            out += node.prefix.size();
            for (qsizetype i = 0; i < length; ++i)
                out[i] = char16_t(static_cast<unsigned char>(name[i]));
        } else {
            decodedName = QFile::decodeName(name);
            path = node.prefix + decodedName;
        }
        const QStringView decoded = QStringView(path).mid(node.prefix.size());
        if (isSkippedName(decoded, ignoredTokens))
            return;
        // A name that does not survive decoding cannot be opened by its
        // decoded path later: it is listed, but with no size or time.
        const bool lossy = node.lossy || (!ascii && QFile::encodeName(decodedName) != name);

        struct stat st;
        bool haveStat = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                lookFailed(errno);
                return;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR
                : S_ISREG(st.st_mode)  ? DT_REG
                : S_ISLNK(st.st_mode)  ? DT_LNK
                                       : DT_FIFO; // any other kind is left out below
            haveStat = type == DT_REG;
        }
        if (type == DT_DIR) {
            auto child = std::make_unique<Node>();
            child->folder = std::move(path);
            child->prefix = child->folder + QLatin1Char('/');
            child->native = node.native;
            if (!child->native.endsWith('/'))
                child->native += '/';
            child->native += name;
            child->lossy = lossy;
            if (openAhead.fetch_add(1, std::memory_order_relaxed) < kOpenAhead)
                child->fd = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child->fd < 0)
                openAhead.fetch_sub(1, std::memory_order_relaxed);
            queue.push(child.get());
            node.children.push_back(std::move(child));
            return;
        }
        if (type != DT_REG && type != DT_LNK)
            return;
        if (!haveStat) {
            haveStat = ::fstatat(fd, name, &st, 0) == 0;
            if (!haveStat) {
                // A dangling link (or a loop of them) is no file; a file that
                // cannot be looked at is left to its stored record.
                const int error = errno;
                if (type == DT_REG || (error != ENOENT && error != ELOOP))
                    lookFailed(error);
                return;
            }
        }
        if (type == DT_LNK && S_ISDIR(st.st_mode))
            return; // a link to a directory
        FolderWalker::Entry entry;
        entry.path = std::move(path);
        entry.folder = node.folder;
        if (!lossy) {
            entry.size = S_ISDIR(st.st_mode) ? 0 : qint64(st.st_size);
            entry.modified = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        }
        node.files.push_back(std::move(entry));
    };
    // Where a test stands in for another file system's order, the whole
    // listing is read first and handed over in the order it chooses.
    const FolderWalker::ListingOrder &reorder = listingOrder();
    std::vector<std::pair<QByteArray, unsigned char>> listing;
    for (;;) {
        errno = 0;
        const dirent *item = ::readdir(dir);
        if (!item) {
            if (errno != 0 && node.error == 0)
                node.error = errno;
            break;
        }
        if (reorder)
            listing.emplace_back(QByteArray(item->d_name), item->d_type);
        else
            take(item->d_name, item->d_type);
    }
    if (reorder) {
        QList<QByteArray> names;
        for (const auto &entry : listing)
            names.append(entry.first);
        reorder(node.folder, names);
        // Each name's type by hash: a flat folder lists thousands.
        QHash<QByteArray, unsigned char> types;
        types.reserve(qsizetype(listing.size()));
        for (const auto &entry : listing)
            types.insert(entry.first, entry.second);
        for (const QByteArray &name : std::as_const(names)) {
            const auto found = types.constFind(name);
            if (found != types.cend())
                take(found.key().constData(), found.value());
        }
    }
    ::closedir(dir);
    // Directories list their entries in no promised order (a hash of the
    // names, the newest first, whatever a server sends): the walk gives them
    // by name, so that nothing built on it can depend on that order.
    // The names alone are compared: every path here starts with the prefix.
    const qsizetype prefix = node.prefix.size();
    const auto name = [prefix](const QString &path) { return QStringView(path).mid(prefix); };
    std::sort(node.files.begin(), node.files.end(),
              [&name](const FolderWalker::Entry &a, const FolderWalker::Entry &b) {
                  return name(a.path) < name(b.path);
              });
    std::sort(node.children.begin(), node.children.end(),
              [&name](const std::unique_ptr<Node> &a, const std::unique_ptr<Node> &b) {
                  return name(a->folder) < name(b->folder);
              });
}

size_t countFiles(const Node &node)
{
    size_t count = node.files.size();
    for (const auto &child : node.children)
        count += countFiles(*child);
    return count;
}

void flatten(Node &node, std::vector<FolderWalker::Entry> &out,
             std::vector<FolderWalker::Failure> *failures, QStringList *mountPoints)
{
    if (node.error != 0 && failures)
        failures->push_back({node.folder, node.error, out.size()});
    // Files and subfolders by name, as one sorted listing of the directory.
    size_t next = 0;
    for (auto &child : node.children) {
        for (; next < node.files.size() && node.files[next].path < child->folder; ++next)
            out.push_back(std::move(node.files[next]));
        if (mountPoints && node.deviceKnown && child->deviceKnown
            && child->device != node.device)
            mountPoints->append(child->folder);
        flatten(*child, out, failures, mountPoints);
        child.reset();
    }
    for (; next < node.files.size(); ++next)
        out.push_back(std::move(node.files[next]));
    std::vector<FolderWalker::Entry>().swap(node.files);
}

} // namespace

std::vector<FolderWalker::Entry> FolderWalker::walk(const QString &folderPath,
                                                    const QStringList &ignoredTokens, int threads,
                                                    std::vector<Failure> *failures,
                                                    std::atomic<qint64> *listed,
                                                    QStringList *mountPoints, ListingWatch *watch)
{
    Node root;
    root.prefix = folderPath.endsWith(QLatin1Char('/')) ? folderPath
                                                        : folderPath + QLatin1Char('/');
    root.folder = root.prefix.size() > 1 ? root.prefix.chopped(1) : root.prefix;
    root.native = QFile::encodeName(folderPath);
    WorkQueue queue;
    std::atomic<int> openAhead{0};
    queue.push(&root);
    const auto run = [&] {
        while (Node *node = queue.take()) {
            {
                const ListingWatch::Scope listing(watch, node->folder);
                if (const FolderWalker::ListingProbe &probe = listingProbe())
                    probe(node->folder);
                readDirectory(*node, ignoredTokens, queue, openAhead);
            }
            if (listed)
                listed->fetch_add(qint64(node->files.size()), std::memory_order_relaxed);
            queue.finished();
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(run);
    run();
    for (std::thread &helper : helpers)
        helper.join();

    std::vector<Entry> entries;
    entries.reserve(countFiles(root));
    flatten(root, entries, failures, mountPoints);
    return entries;
}

void FolderWalker::setDeviceProbe(DeviceProbe probe)
{
    deviceProbe() = std::move(probe);
}

void FolderWalker::setListingOrder(ListingOrder order)
{
    listingOrder() = std::move(order);
}

void FolderWalker::setListingProbe(ListingProbe probe)
{
    listingProbe() = std::move(probe);
}
