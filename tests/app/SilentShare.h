#pragma once

#include <QString>

#include <atomic>
#include <thread>

// A file system that stops answering, as a network share does when its
// server goes away: a FUSE mount served by a thread of this process that
// answers the look at its root (so it can be added as a folder) but never
// answers a listing. A process listing it waits in the kernel, where no
// signal ends it, until the share is let go (the destructor), which fails
// every request held.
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
    // Listings received and never answered.
    int heldListings() const { return m_held.load(); }
    // Looks at names received and never answered (holdLooks()).
    int heldLooks() const { return m_heldLooks.load(); }
    // Fails every held request and unmounts.
    void release();

    // Whether this process can mount one at all.
    static bool available(QString *why);

private:
    void serve();

    QString m_folder;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_held{0};
    std::atomic<int> m_heldLooks{0};
    bool m_holdLooks = false;
    std::thread m_thread;
};
