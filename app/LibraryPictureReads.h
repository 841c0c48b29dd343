#pragma once

#include <QImage>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Reads and decodes pictures of library files (card previews, the
// inspector's picture, Quick Search's) on threads of its own, so that no
// caller ever waits on a folder. A share that stops answering holds a
// read's thread in the kernel, where nothing ends it; so those threads are
// never joined, and a read whose file has given nothing for `heldAfter`
// (decoding, which only takes the processor, does not count) marks its
// mount as not answering: that read, every read queued under the same mount and every
// later one there is answered at once with an error, without a thread,
// until the held read comes back. A held thread no longer counts among the
// kThreads working ones, so other folders go on being read beside it; the
// threads are at most kThreads + kMaxHeld, and once all of those are held
// nothing more is read until one comes back. Reads queued behind working ones wait without a deadline: a
// busy folder is slow, not silent.
//
// Only regular files are read, whole (at most
// PreviewImageDecoder::MaxCompressedBytes), and decoded from memory by
// PreviewImageDecoder, no side past the asked-for one. Any thread; answers come on a reader
// thread, on the watch thread, or (for a mount already known as silent)
// inside read().
class LibraryPictureReads
{
public:
    static constexpr int kThreads = 4;
    static constexpr int kMaxHeld = 8;
    static constexpr std::chrono::milliseconds kHeldAfter{2000};

    struct Answer
    {
        QImage image; // null on failure
        QString error;
    };
    using Delivery = std::function<void(const Answer &)>;

    explicit LibraryPictureReads(std::chrono::milliseconds heldAfter = kHeldAfter);
    ~LibraryPictureReads();
    LibraryPictureReads(const LibraryPictureReads &) = delete;
    LibraryPictureReads &operator=(const LibraryPictureReads &) = delete;

    // Reads `path` no larger than `maxSide` on each side; `deliver` is called
    // exactly once unless cancel() comes first. Returns the read's id.
    quint64 read(const QString &path, int maxSide, Delivery deliver);
    // Drops a read: a queued one never runs, a running one's answer is
    // dropped. True when its delivery had not begun (it never comes now).
    bool cancel(quint64 id);

    // Reader threads alive now, held ones included (never past
    // kThreads + kMaxHeld).
    int threadsAlive() const;
    // Reads held past heldAfter and not back yet.
    int heldReads() const;

    // The mount point under which `path` lies, from a mount table in the
    // format of /proc/self/mountinfo (the longest mount point that is the
    // path or one of its parents; "/" when none is).
    static QString mountPointOf(const QString &path, const QByteArray &mountInfo);

private:
    struct State;
    static void readerLoop(const std::shared_ptr<State> &state);
    // The whole file, in chunks that show the read is alive.
    static bool readFile(State &state, quint64 id, const QString &path, QByteArray *bytes,
                         QString *error);
    static void watchLoop(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
    std::thread m_watch; // never touches a file, so it is joined
};
