#pragma once

#include <QImage>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Reads and decodes pictures of library files (card previews, the
// inspector's picture, Quick Search's) on threads of its own, so that no
// caller ever waits on a folder.
//
// A picture is reached one name at a time from "/", each call to the system
// touching one name, and links are followed as the system follows them: so
// what is being waited on is always known where it really lies (a library
// folder that is a link to a share lies on the share, not on the disk that
// holds the link), and a share that answers each call slowly is seen
// answering at every call. A share that stops answering holds a read's
// thread in the kernel, where nothing ends it; so those threads are never
// joined, and a read whose one call has given nothing for `heldAfter`
// (decoding, which only takes the processor, does not count) marks the mount
// that call waits on as not answering: that read, every read queued under the
// same mount and every later one that reaches it is answered at once with an
// error, without waiting there, until the share answers again: a held read
// comes back, or a read that was already under way there ends. A held thread
// no longer counts among the kThreads working ones, so other folders go on
// being read beside it; the threads are at most kThreads + kMaxHeld, and
// once all of those are held nothing more is read until one comes back.
// Reads queued behind working ones wait without a deadline: a busy folder is
// slow, not silent.
//
// A picture answered "not answering" is remembered until its share answers
// again; then it is released for another try: its retry number rises
// (retryOf), and the listeners are told, so that views ask for it anew.
// Pictures whose content cannot be shown (not decodable, too large) are
// remembered as such (undecodable) until they are read well.
//
// Only regular files are read, whole (at most
// PreviewImageDecoder::MaxCompressedBytes), and decoded from memory by
// PreviewImageDecoder, no side past the asked-for one. Any thread; answers
// come on a reader thread, on the watch thread, or (for a path known to lie
// on a silent mount) inside read(); listeners are called on those threads
// too, never under a lock.
class LibraryPictureReads
{
public:
    static constexpr int kThreads = 4;
    static constexpr int kMaxHeld = 8;
    static constexpr std::chrono::milliseconds kHeldAfter{2000};
    // Pictures remembered as not answered, or as undecodable, at most.
    static constexpr int kMaxRemembered = 8192;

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

    // How many times `path` has been released for another try after it was
    // answered "not answering" (0: never). It only rises.
    quint64 retryOf(const QString &path) const;
    // Whether the last read of `path` found content that cannot be shown.
    bool undecodable(const QString &path) const;
    // `released` is called whenever pictures are released for another try.
    quint64 addRetryListener(std::function<void()> released);
    void removeRetryListener(quint64 id);

private:
    struct State;
    enum class Outcome { Read, Failed, Unshowable, Refused };
    static void readerLoop(const std::shared_ptr<State> &state);
    // The whole file, reached one name at a time; `mount` is where the last
    // call went (Refused: the silent mount it would have gone to).
    static Outcome readFile(State &state, quint64 id, const QString &path, QByteArray *bytes,
                            QString *error, QString *mount);
    static void watchLoop(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
    std::thread m_watch; // never touches a file, so it is joined
};
