#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

// A file system that stops answering, as a network share does when its
// server goes away: a FUSE mount served by a thread of this process that
// answers the look at its root (so it can be added as a folder) but never
// answers a listing. A process listing it waits in the kernel, where no
// signal ends it, until the share is let go (the destructor), which fails
// every request held.
//
// It can also show the files of a folder of the test's (read only), and then
// be a share that wakes late (nothing is answered until wake(), as a server
// spinning up its disks), one that answers every call slowly, each after
// its own delay, whatever else it is asked meanwhile, or one that answers
// every call with an error for a while (a soft network mount whose server
// is away).
//
// Needs /dev/fuse and the right to mount (root); mount() says why when it
// cannot.
class SilentShare
{
public:
    SilentShare() = default;
    ~SilentShare();
    SilentShare(const SilentShare &) = delete;
    SilentShare &operator=(const SilentShare &) = delete;

    bool mount(const QString &folder, QString *why);
    // Before mount(): every look at a name below the root goes unanswered
    // too (a share silent from the start: no file of it can even be looked
    // at), instead of finding nothing.
    void holdLooks() { m_holdLooks = true; }
    // Before mount(): the share shows the files and folders of `backing`,
    // listings included, instead of nothing.
    void serveFrom(const QString &backing);
    // Before mount(): nothing but the mount itself is answered until wake().
    void sleep() { m_asleep = true; }
    // Answers everything held while asleep, and serves from then on (any
    // thread).
    void wake() { m_wake = true; }
    // Before mount(): each answer leaves this long after its request came.
    void answerAfter(std::chrono::milliseconds delay) { m_delay = delay; }
    // From now on every request (those held while asleep too, once woken)
    // is answered with `error` (an errno value), until failWith(0); any
    // thread.
    void failWith(int error) { m_failWith = error; }
    // Requests answered with failWith()'s error.
    int failed() const { return m_failed.load(); }
    // Before mount(): the file `relative` (below the root, served from the
    // backing folder) is the one badFileFails() concerns.
    void setBadFile(const QByteArray &relative) { m_badFile = relative; }
    // From now on every read of the bad file's content is answered with
    // `error` (a bad sector: EIO), until badFileFails(0); its opens and
    // looks still answer. Any thread.
    void badFileFails(int error) { m_badError = error; }
    // Times the bad file was opened through the share.
    int badFileOpened() const { return m_badOpened.load(); }
    // Listings received and never answered.
    int heldListings() const { return m_held.load(); }
    // Looks at names received and never answered (holdLooks()).
    int heldLooks() const { return m_heldLooks.load(); }
    // Requests held while asleep and not answered yet.
    int heldAsleep() const { return m_heldAsleep.load(); }
    // Files opened through the share.
    int opened() const { return m_opened.load(); }
    // Fails every held request and unmounts.
    void release();

    // Whether this process can mount one at all.
    static bool available(QString *why);

private:
    using Clock = std::chrono::steady_clock;
    void serve();
    void handle(const QByteArray &request);
    void reply(quint64 unique, int error, const void *payload = nullptr, size_t size = 0);
    void sendDue(bool all);
    QByteArray backingPath(quint64 node) const;
    quint64 nodeFor(const QByteArray &relative);

    QString m_folder;
    QByteArray m_backing;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_wake{false};
    std::atomic<int> m_held{0};
    std::atomic<int> m_heldLooks{0};
    std::atomic<int> m_heldAsleep{0};
    std::atomic<int> m_opened{0};
    std::atomic<int> m_failWith{0};
    std::atomic<int> m_failed{0};
    QByteArray m_badFile;
    std::atomic<int> m_badError{0};
    std::atomic<int> m_badOpened{0};
    bool m_holdLooks = false;
    bool m_asleep = false;
    std::chrono::milliseconds m_delay{0};
    std::thread m_thread;
    // Served thread only.
    std::vector<QByteArray> m_asleepRequests;
    std::multimap<Clock::time_point, QByteArray> m_replies;
    std::vector<QByteArray> m_nodes{QByteArray()}; // node id - 1 → path below the root
    QHash<QByteArray, quint64> m_nodeIds;
    std::map<quint64, std::vector<std::pair<QByteArray, unsigned>>> m_listings;
    quint64 m_nextHandle = 1;
    std::vector<quint64> m_badHandles; // open handles of the bad file
};
